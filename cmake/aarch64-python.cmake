# Cross build of the Python module for 64-bit Arm against an arm64 Python and NumPy unpacked
# into the sysroot TARNWELL_AARCH64_SYSROOT (tools/aarch64-python-sysroot.sh). The
# interpreter is given as Python_EXECUTABLE: a launcher that runs it under qemu-aarch64.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

if(TARNWELL_AARCH64_SYSROOT)
  # The interpreter reports paths as it sees them inside the sysroot; the host needs them
  # under the sysroot's directory.
  file(GLOB python_include LIST_DIRECTORIES true ${TARNWELL_AARCH64_SYSROOT}/usr/include/python3.*)
  file(GLOB numpy_include LIST_DIRECTORIES true
       ${TARNWELL_AARCH64_SYSROOT}/usr/local/lib/python3.*/dist-packages/numpy/_core/include)
  set(Python_INCLUDE_DIR ${python_include} CACHE PATH "arm64 Python headers")
  set(Python_NumPy_INCLUDE_DIR ${numpy_include} CACHE PATH "arm64 NumPy headers")
  # Debian's pyconfig.h includes the processor's own from <aarch64-linux-gnu/python3.x/>.
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${TARNWELL_AARCH64_SYSROOT}/usr/include")
endif()
