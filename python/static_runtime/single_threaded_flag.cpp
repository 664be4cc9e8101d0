// The C++ runtime linked into the module, when built against glibc 2.32 or newer, reads
// glibc's __libc_single_threaded flag to skip atomic reference counts while a process has
// one thread; that alone would make the module need glibc 2.32. This definition, local to
// the module and always 0, is the one the runtime's references bind to: the runtime then
// counts atomically every time, which is correct in any process and needs no newer glibc.
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
