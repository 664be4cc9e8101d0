#include "target_dtype.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "element_index.hpp"
#include "numpy_api.hpp"

namespace tarnwell::py {
namespace {

// The eleven names as interned str objects, made on first use and kept for the life of
// the process, so that a spelling read from a type or descriptor allocates nothing.
PyObject* name_object(std::size_t element) {
    static std::array<PyObject*, element_names.size()> names{};
    PyObject*& name = names.at(element);
    if (name == nullptr) {
        const std::string_view text = element_names[element];
        name = PyUnicode_InternFromString(std::string(text).c_str());
    }
    return name;
}

// Whether the spelling is a str holding one of the eleven names exactly, the common
// spelling, which needs no descriptor.
bool is_exact_name(PyObject* spelling) {
    if (!PyUnicode_CheckExact(spelling)) {
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(spelling, &size);
    if (text == nullptr) {
        PyErr_Clear();  // NumPy reads no such text either; the kernel reports it
        return false;
    }
    return find_element(std::string_view(text, static_cast<std::size_t>(size))).has_value();
}

// Whether the spelling is one of the interned names itself: a name written in code is
// interned by the interpreter, so the common spelling is found without reading its text.
bool is_interned_name(PyObject* spelling) {
    for (std::size_t element = 0; element < element_names.size(); ++element) {
        PyObject* const name = name_object(element);
        if (name == nullptr) {
            PyErr_Clear();  // the comparison by text still finds the name
            return false;
        }
        if (spelling == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

PyRef kernel_dtype_name(PyObject* spelling) {
    if (spelling == Py_None || is_interned_name(spelling) || is_exact_name(spelling)) {
        return PyRef::borrow(spelling);
    }
    numpy::ensure_imported();
    if (const auto element = numpy::element_of_scalar_type(spelling)) {
        return PyRef::borrow(name_object(*element));
    }
    const PyRef descriptor = PyRef::steal(numpy::descriptor_from(spelling));
    if (!descriptor) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
            return PyRef::borrow(spelling);
        }
        return {};
    }
    if (!numpy::is_native(descriptor.get())) {
        return PyUnicode_Check(spelling) ? PyRef::borrow(spelling) : PyRef::steal(PyObject_Str(descriptor.get()));
    }
    if (const auto element = numpy::builtin_element_of_descriptor(descriptor.get())) {
        return PyRef::borrow(name_object(*element));
    }
    return PyRef::steal(PyObject_GetAttrString(descriptor.get(), "name"));
}

}  // namespace tarnwell::py
