#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The few NumPy operations the binding needs, behind plain types so that NumPy's own
// headers and their import machinery stay inside one source file.
namespace tarnwell::py::numpy {

// Obtains NumPy's C interface on first use and keeps it, with the native descriptors of
// the eleven element types, for the life of the process. Throws InternalFailure, with
// the import error's text, when NumPy cannot be imported.
void ensure_imported();

// After ensure_imported: whether the object is an ndarray or an instance of a subclass.
bool is_array(PyObject* object);

struct ArrayLayout {
    std::byte* data;
    std::span<const std::intptr_t> shape;    // valid until Python code next runs
    std::span<const std::intptr_t> strides;  // in bytes; likewise
    std::intptr_t item_size;
    bool c_contiguous;  // NumPy's own flag
    bool writeable;
};

ArrayLayout layout_of(PyObject* array);

// The position in the type list of the element type of an array whose type is exactly
// ndarray and whose descriptor is NumPy's own descriptor of a sized integer or float:
// NumPy names those by kind and size alone, so the name follows from the descriptor.
// Nothing for every other array (a subclass may override dtype, a user-defined
// descriptor names itself), which is then identified by its dtype's name.
std::optional<std::size_t> builtin_element(PyObject* array);

// The descriptor NumPy reads from a spelling of a type, as numpy.dtype(spelling) does
// (None included, which NumPy reads as float64): a new reference, or null with NumPy's
// exception pending.
PyObject* descriptor_from(PyObject* spelling);

// For a descriptor from descriptor_from: whether it is in the machine's byte order (or
// has none), and the position in the type list of the type it denotes when NumPy's
// name for it is one of the eleven names. Nothing for every other descriptor, whose
// name NumPy computes.
bool is_native(PyObject* descriptor);
std::optional<std::size_t> builtin_element_of_descriptor(PyObject* descriptor);

// The position in the type list when the object is the scalar type of one of the
// native descriptors (numpy.uint8 and the like), which NumPy reads as that descriptor.
// Nothing for every other object, including subclasses of those types.
std::optional<std::size_t> element_of_scalar_type(PyObject* object);

// Whether the array's elements are, by NumPy's type equivalence, the element type at
// `element` of the type list in the machine's byte order.
bool holds_native(PyObject* array, std::size_t element);

// A new C-ordered array of that element type whose elements are not set, or null with
// NumPy's exception pending. The caller writes every element before any Python code
// can see the array, or drops it.
PyObject* new_unset_array(std::span<const std::intptr_t> shape, std::size_t element);

}  // namespace tarnwell::py::numpy
