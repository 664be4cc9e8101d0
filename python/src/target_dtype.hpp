#pragma once

#include <Python.h>

#include "py_ref.hpp"

namespace tarnwell::py {

// What the kernel reads as target_dtype for a spelling the package accepts: NumPy's name
// of the type the spelling denotes, so that "u1", numpy.uint8 and numpy.dtype("uint8")
// all give "uint8". A spelling NumPy cannot read, None (which numpy.dtype reads as
// float64 but names no type) and a byte order other than the machine's are passed on
// as written (a non-native descriptor by its text), for the kernel to refuse with its
// own message. Null with an exception pending only when reading the spelling raised
// something other than TypeError or ValueError.
PyRef kernel_dtype_name(PyObject* spelling);

}  // namespace tarnwell::py
