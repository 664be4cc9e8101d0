// One build serves NumPy 1.x and 2.x: compiled against the 2.x headers, but restricted to
// the C interface that NumPy 1.23 already offers.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define NPY_TARGET_VERSION NPY_1_23_API_VERSION
#include "numpy_api.hpp"

#include <numpy/arrayobject.h>

#include <array>
#include <string>

#include "element_index.hpp"
#include "errors.hpp"
#include "internal_failure.hpp"
#include "py_ref.hpp"

namespace tarnwell::py::numpy {
namespace {

// NumPy type numbers in type-list order; NPY_HALF is binary16.
constexpr std::array<int, element_names.size()> type_numbers{
    NPY_INT8, NPY_INT16, NPY_INT32, NPY_INT64, NPY_UINT8, NPY_UINT16, NPY_UINT32, NPY_UINT64, NPY_HALF, NPY_FLOAT, NPY_DOUBLE,
};
static_assert(element_index<float16> == 8 && element_index<double> == 10);

// NumPy's descriptor of one of its built-in type numbers, as this process's NumPy made
// it: an array's descriptor of exactly this class and kind has NumPy's name for it.
struct BuiltinDescriptor {
    const PyTypeObject* descriptor_type = nullptr;
    char kind = 0;
    std::optional<std::size_t> element;  // nothing for types outside the eleven
};

// Filled once by ensure_imported and kept for the life of the process.
std::array<PyArray_Descr*, element_names.size()> native_descriptors{};
std::array<BuiltinDescriptor, NPY_NTYPES_LEGACY> builtin_descriptors{};

PyArrayObject* as_array(PyObject* object) noexcept { return reinterpret_cast<PyArrayObject*>(object); }

std::string pending_error_text() {
    const PyRef error = take_exception();
    const PyRef text = PyRef::steal(error ? PyObject_Str(error.get()) : nullptr);
    Py_ssize_t size = 0;
    const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
    PyErr_Clear();
    return utf8 != nullptr ? std::string(utf8, static_cast<std::size_t>(size)) : std::string("unknown error");
}

PyArray_Descr* descriptor_of(int type_number) {
    PyArray_Descr* descriptor = PyArray_DescrFromType(type_number);
    if (descriptor == nullptr) {
        throw InternalFailure("NumPy has no descriptor for type number " + std::to_string(type_number) + ": " +
                              pending_error_text());
    }
    return descriptor;
}

// The element type NumPy's name gives a descriptor of this kind and item size: "int",
// "uint" or "float" followed by the size in bits, as the traits table states them.
std::optional<std::size_t> element_named_by(char kind, std::intptr_t item_size) {
    std::optional<std::size_t> found;
    std::size_t position = 0;
    for_each_type(ElementTypes{}, [&]<class T>() {
        constexpr Kind element_kind = ElementTraits<T>::kind;
        const char numpy_kind = element_kind == Kind::SignedInteger ? 'i' : element_kind == Kind::UnsignedInteger ? 'u' : 'f';
        if (numpy_kind == kind && ElementTraits<T>::bits == item_size * 8) {
            found = position;
        }
        ++position;
    });
    return found;
}

void cache_descriptors() {
    for (std::size_t element = 0; element < type_numbers.size(); ++element) {
        native_descriptors[element] = descriptor_of(type_numbers[element]);
    }
    for (int type_number = 0; type_number < NPY_NTYPES_LEGACY; ++type_number) {
        const PyRef owner = PyRef::steal(reinterpret_cast<PyObject*>(descriptor_of(type_number)));
        const auto* descriptor = reinterpret_cast<const PyArray_Descr*>(owner.get());
        builtin_descriptors[static_cast<std::size_t>(type_number)] = {
            Py_TYPE(owner.get()), descriptor->kind, element_named_by(descriptor->kind, PyDataType_ELSIZE(descriptor))};
    }
}

}  // namespace

void ensure_imported() {
    if (PyArray_API != nullptr) {
        return;
    }
    // NumPy's own import reads the interface table from numpy._core (numpy.core before
    // NumPy 2) and checks that the running NumPy offers what this build uses.
    if (_import_array() < 0) {
        PyArray_API = nullptr;
        throw InternalFailure("NumPy's C interface could not be obtained: " + pending_error_text());
    }
    try {
        cache_descriptors();
    } catch (...) {
        PyArray_API = nullptr;
        throw;
    }
}

bool is_array(PyObject* object) { return PyArray_Check(object); }

ArrayLayout layout_of(PyObject* array) {
    PyArrayObject* a = as_array(array);
    const auto rank = static_cast<std::size_t>(PyArray_NDIM(a));
    return ArrayLayout{
        .data = static_cast<std::byte*>(PyArray_DATA(a)),
        .shape = {PyArray_DIMS(a), rank},
        .strides = {PyArray_STRIDES(a), rank},
        .item_size = PyArray_ITEMSIZE(a),
        .c_contiguous = PyArray_IS_C_CONTIGUOUS(a) != 0,
        .writeable = PyArray_ISWRITEABLE(a) != 0,
    };
}

namespace {

std::optional<std::size_t> builtin_element_of(const PyArray_Descr* descriptor) {
    const int type_number = descriptor->type_num;
    if (type_number < 0 || type_number >= NPY_NTYPES_LEGACY) {
        return std::nullopt;
    }
    const BuiltinDescriptor& builtin = builtin_descriptors[static_cast<std::size_t>(type_number)];
    if (Py_TYPE(descriptor) != builtin.descriptor_type || descriptor->kind != builtin.kind) {
        return std::nullopt;
    }
    return builtin.element;
}

}  // namespace

std::optional<std::size_t> builtin_element(PyObject* array) {
    if (Py_TYPE(array) != &PyArray_Type) {
        return std::nullopt;
    }
    return builtin_element_of(PyArray_DESCR(as_array(array)));
}

PyObject* descriptor_from(PyObject* spelling) {
    if (PyArray_DescrCheck(spelling)) {
        Py_INCREF(spelling);
        return spelling;
    }
    PyArray_Descr* descriptor = nullptr;
    if (PyArray_DescrConverter(spelling, &descriptor) != NPY_SUCCEED) {
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(descriptor);
}

bool is_native(PyObject* descriptor) {
    return PyArray_ISNBO(reinterpret_cast<const PyArray_Descr*>(descriptor)->byteorder);
}

std::optional<std::size_t> builtin_element_of_descriptor(PyObject* descriptor) {
    return builtin_element_of(reinterpret_cast<const PyArray_Descr*>(descriptor));
}

std::optional<std::size_t> element_of_scalar_type(PyObject* object) {
    for (std::size_t element = 0; element < native_descriptors.size(); ++element) {
        if (object == reinterpret_cast<PyObject*>(native_descriptors[element]->typeobj)) {
            return element;
        }
    }
    return std::nullopt;
}

bool holds_native(PyObject* array, std::size_t element) {
    PyArray_Descr* descriptor = PyArray_DESCR(as_array(array));
    PyArray_Descr* native = native_descriptors.at(element);
    return descriptor == native || PyArray_EquivTypes(descriptor, native) != 0;
}

PyObject* new_unset_array(std::span<const std::intptr_t> shape, std::size_t element) {
    PyArray_Descr* descriptor = native_descriptors.at(element);
    Py_INCREF(descriptor);  // PyArray_NewFromDescr takes over one reference, on failure too
    return PyArray_NewFromDescr(&PyArray_Type, descriptor, static_cast<int>(shape.size()),
                                const_cast<npy_intp*>(shape.data()), nullptr, nullptr, 0, nullptr);
}

}  // namespace tarnwell::py::numpy
