#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <xmmintrin.h>
#elif !defined(__aarch64__)
#include <cfenv>
#endif

namespace tarnwell {

// Holds the thread in the default floating-point environment for its lifetime and gives
// the caller's back when it ends, errors and exceptions included. Every value the core
// computes assumes round to nearest with subnormals kept; a caller (or a library loaded
// into the process) may have set a rounding direction or flush-to-zero. Reading the
// control register is cheap, so the register is written only when it differs.
//
// The compiler does not treat the floating-point environment as state that arithmetic
// depends on, so the barriers keep memory accesses from being moved across the switch;
// work that must run inside it belongs in a function that is not inlined into the
// guard's scope (see convert_slice), or has its input and result pinned.
class DefaultFloatEnvironment {
public:
    DefaultFloatEnvironment() noexcept {
        saved_ = read_control();
        changed_ = (saved_ & control_mask) != default_control;
        if (changed_) {
            write_control((saved_ & ~control_mask) | default_control);
        }
        asm volatile("" ::: "memory");
    }

    ~DefaultFloatEnvironment() {
        asm volatile("" ::: "memory");
        if (changed_) {
            write_control(saved_);
        }
    }

    DefaultFloatEnvironment(const DefaultFloatEnvironment&) = delete;
    DefaultFloatEnvironment& operator=(const DefaultFloatEnvironment&) = delete;

private:
#if defined(__x86_64__)
    // MXCSR: every field but the sticky exception flags (bits 0 to 5) is control, and the
    // default has all exceptions masked, round to nearest, FTZ and DAZ clear. The x87 unit
    // is not used: x86-64 code converts and rounds with SSE only (no long double here).
    using Control = std::uint32_t;
    static constexpr Control control_mask = 0xffc0u;
    static constexpr Control default_control = 0x1f80u;
    static Control read_control() noexcept { return _mm_getcsr(); }
    static void write_control(Control value) noexcept { _mm_setcsr(value); }
#elif defined(__aarch64__)
    // FPCR: the default is all zero. Clearing it all clears FZ, FZ16 and RMode, and with
    // them the fields that would also change results: default NaN (DN, which would drop
    // NaN payloads), the alternative half-precision format (AHP), the alternate handling
    // and input flushing of FEAT_AFP (AH, FIZ, NEP), and any trap enables.
    using Control = std::uint64_t;
    static constexpr Control control_mask = ~Control{0};
    static constexpr Control default_control = 0;
    static Control read_control() noexcept {
        Control value;
        asm volatile("mrs %0, fpcr" : "=r"(value));
        return value;
    }
    static void write_control(Control value) noexcept { asm volatile("msr fpcr, %0" : : "r"(value) : "memory"); }
#else
    // Elsewhere only the rounding direction is portable to read and set.
    using Control = int;
    static constexpr Control control_mask = ~Control{0};
    static constexpr Control default_control = FE_TONEAREST;
    static Control read_control() noexcept { return std::fegetround(); }
    static void write_control(Control value) noexcept { std::fesetround(value); }
#endif

    Control saved_;
    bool changed_;
};

// Pins a value in memory at this point of the program: the compiler must assume it is
// read and rewritten here, so work on it can be held inside a DefaultFloatEnvironment's
// scope by pinning its input after the guard and its result before the guard ends.
template <class T>
void pin_in_environment(T& value) noexcept {
    asm volatile("" : "+m"(value));
}

}  // namespace tarnwell
