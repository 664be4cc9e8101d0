// The module _tarnwell: initialisation, the two entry functions, and the private entries
// that the package tarnwell publishes as its own.
#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "arguments.hpp"
#include "dispatch.hpp"
#include "errors.hpp"
#include "numpy_api.hpp"
#include "package_docs.hpp"
#include "policy.hpp"
#include "py_ref.hpp"
#include "survey_driver.hpp"
#include "target_dtype.hpp"

namespace tarnwell::py {
namespace {

// A policy read from a Python str by its exact text.
template <class Mode>
struct PyMode {
    static std::optional<Mode> from_py(PyObject* object);
};
using PyRoundingMode = PyMode<RoundingMode>;
using PyOutOfRangeMode = PyMode<OutOfRangeMode>;

// The UTF-8 text of a str (or subclass); a text that UTF-8 cannot carry raises the
// interpreter's encoding error.
std::optional<std::string_view> text_of(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        raise_type_check(object, text_kind);
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object, &size);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string_view(text, static_cast<std::size_t>(size));
}

// The modes that recent calls spelled, by the identity of the str objects: a call site
// passes the same constant each time, so a repeated call skips reading the text. Only
// exact str objects are kept (their text cannot change), each with a reference, so that
// no other object can take its address while it is listed.
template <class Mode>
class RecentSpellings {
public:
    std::optional<Mode> find(PyObject* object) const noexcept {
        for (std::size_t i = 0; i < size; ++i) {
            if (objects_[i] == object) {
                return modes_[i];
            }
        }
        return std::nullopt;
    }

    void remember(PyObject* object, Mode mode) noexcept {
        if (!PyUnicode_CheckExact(object)) {
            return;
        }
        Py_INCREF(object);
        PyObject* const replaced = objects_[next_];
        objects_[next_] = object;
        modes_[next_] = mode;
        next_ = (next_ + 1) % size;
        Py_XDECREF(replaced);
    }

private:
    static constexpr std::size_t size = 4;
    std::array<PyObject*, size> objects_{};
    std::array<Mode, size> modes_{};
    std::size_t next_ = 0;
};

template <class Mode>
std::optional<Mode> PyMode<Mode>::from_py(PyObject* object) {
    static RecentSpellings<Mode> recent;  // kept for the life of the process
    if (const auto known = recent.find(object)) {
        return known;
    }
    const auto text = text_of(object);
    if (!text) {
        return std::nullopt;
    }
    const auto mode = from_str<Mode>(*text);
    if (!mode) {
        raise(PyExc_ValueError, mode.error());
        return std::nullopt;
    }
    recent.remember(object, *mode);
    return *mode;
}

bool is_array(PyObject* object) {
    numpy::ensure_imported();
    if (!numpy::is_array(object)) {
        raise_type_check(object, array_kind);
        return false;
    }
    return true;
}

// Ends a call whose parameter `name` could not be read; a TypeError is relabelled with
// the name.
PyObject* failed_reading(const char* name) {
    relabel_type_error(name);
    return nullptr;
}

// The policy is absent when the argument is missing or None. False with an exception
// pending when the argument cannot be read.
bool read_out_of_range(PyObject* object, std::optional<OutOfRangeMode>& policy) {
    if (object == nullptr || object == Py_None) {
        policy.reset();
        return true;
    }
    const auto mode = PyOutOfRangeMode::from_py(object);
    policy = mode;
    return mode.has_value();
}

PyObject* optional_object(PyObject* object) { return object == Py_None ? nullptr : object; }

// The layouts are read once the element types are known: identifying a subclass's type
// runs its Python code, which could change the array.
PyObject* cast_array(PyObject* arr, std::string_view target_dtype, const CallPolicies& policies) {
    const auto source = array_dtype_key(arr);
    if (!source) {
        return nullptr;
    }
    return dispatch_alloc({arr, numpy::layout_of(arr)}, *source, target_dtype, policies);
}

PyObject* survey(PyObject* arr, std::string_view target_dtype, const CallPolicies& policies) {
    const auto source = array_dtype_key(arr);
    if (!source) {
        return nullptr;
    }
    return dispatch_survey({arr, numpy::layout_of(arr)}, *source, target_dtype, policies);
}

PyObject* cast_array_into(PyObject* arr, PyObject* out, const CallPolicies& policies) {
    const auto source = array_dtype_key(arr);
    if (!source) {
        return nullptr;
    }
    const auto target = array_dtype_key(out);
    if (!target) {
        return nullptr;
    }
    const ArrayArgument input{arr, numpy::layout_of(arr)}, output{out, numpy::layout_of(out)};
    if (!same_shape(input, output)) {
        return nullptr;
    }
    return dispatch_into(input, output, *source, *target, policies);
}

constexpr Parameter cast_array_parameters[] = {
    {"arr", false, true},
    {"target_dtype", true, true},
    {"rounding_mode", true, true},
    {"out_of_range_mode", true, false},
    {"scalar_map_entries", true, false},
};

constexpr Parameter cast_array_into_parameters[] = {
    {"arr", false, true},
    {"out", false, true},
    {"rounding_mode", true, true},
    {"out_of_range_mode", true, false},
    {"scalar_map_entries", true, false},
};

Signature cast_array_signature{"cast_array()", cast_array_parameters};
// The survey takes cast_array's parameters and reads them in the same order.
Signature survey_signature{"survey()", cast_array_parameters};
Signature cast_array_into_signature{"cast_array_into()", cast_array_into_parameters};

// The kernel reads target_dtype as the text given.
PyRef as_given(PyObject* spelling) { return PyRef::borrow(spelling); }

// Reads cast_array's arguments, in its order and with its messages, and hands them to
// `Run` (cast_array or survey), with the object that `TargetName` gives for target_dtype
// read as its text: the argument itself for the kernel, NumPy's name of the type it
// spells for the package.
template <PyObject* (*Run)(PyObject*, std::string_view, const CallPolicies&), PyRef (*TargetName)(PyObject*)>
PyObject* array_and_target_entry(const Signature& signature, PyObject* const* args, Py_ssize_t nargsf,
                                 PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* slots[Signature::max_parameters];
        if (!signature.match(args, nargsf, kwnames, slots)) {
            return nullptr;
        }
        PyObject* const arr = slots[0];
        if (!is_array(arr)) {
            return failed_reading("arr");
        }
        const PyRef target_name = TargetName(slots[1]);
        if (!target_name) {
            return nullptr;
        }
        const auto target_dtype = text_of(target_name.get());
        if (!target_dtype) {
            return failed_reading("target_dtype");
        }
        const auto rounding = PyRoundingMode::from_py(slots[2]);
        if (!rounding) {
            return failed_reading("rounding_mode");
        }
        std::optional<OutOfRangeMode> out_of_range;
        if (!read_out_of_range(slots[3], out_of_range)) {
            return failed_reading("out_of_range_mode");
        }
        return Run(arr, *target_dtype, {*rounding, out_of_range, optional_object(slots[4])});
    });
}

template <PyRef (*TargetName)(PyObject*)>
PyObject* cast_array_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return array_and_target_entry<cast_array, TargetName>(cast_array_signature, args, nargsf, kwnames);
}

PyObject* survey_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return array_and_target_entry<survey, as_given>(survey_signature, args, nargsf, kwnames);
}

PyObject* cast_array_into_entry(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* slots[Signature::max_parameters];
        if (!cast_array_into_signature.match(args, nargsf, kwnames, slots)) {
            return nullptr;
        }
        PyObject* const arr = slots[0];
        PyObject* const out = slots[1];
        if (!is_array(arr)) {
            return failed_reading("arr");
        }
        if (!is_array(out)) {
            return failed_reading("out");
        }
        const auto rounding = PyRoundingMode::from_py(slots[2]);
        if (!rounding) {
            return failed_reading("rounding_mode");
        }
        std::optional<OutOfRangeMode> out_of_range;
        if (!read_out_of_range(slots[3], out_of_range)) {
            return failed_reading("out_of_range_mode");
        }
        return cast_array_into(arr, out, {*rounding, out_of_range, optional_object(slots[4])});
    });
}

// The first lines give the signature that introspection reads.
constexpr const char cast_array_doc[] =
    "cast_array(arr, *, target_dtype, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)\n"
    "--\n"
    "\n"
    "Cast a numpy array to a new dtype, allocating a new output array.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `arr` - Input numpy array\n"
    "* `target_dtype` - Target dtype string (e.g. \"uint8\", \"float32\")\n"
    "* `rounding_mode` - Rounding mode string (e.g. \"nearest-even\")\n"
    "* `out_of_range_mode` - Optional out-of-range handling (\"clamp\" or \"wrap\")\n"
    "* `scalar_map_entries` - Optional list of [source, target] pairs\n"
    "\n"
    "# Returns\n"
    "\n"
    "A new numpy array with the target dtype.\n"
    "\n"
    "# Errors\n"
    "\n"
    "Raises ValueError for an invalid rounding or out-of-range mode and for conversion\n"
    "errors, and TypeError for unsupported element types.";

constexpr const char cast_array_into_doc[] =
    "cast_array_into(arr, out, *, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)\n"
    "--\n"
    "\n"
    "Cast a numpy array into a pre-allocated output array.\n"
    "\n"
    "# Arguments\n"
    "\n"
    "* `arr` - Input numpy array\n"
    "* `out` - Pre-allocated output numpy array (must match input shape)\n"
    "* `rounding_mode` - Rounding mode string (e.g. \"nearest-even\")\n"
    "* `out_of_range_mode` - Optional out-of-range handling (\"clamp\" or \"wrap\")\n"
    "* `scalar_map_entries` - Optional list of [source, target] pairs\n"
    "\n"
    "# Returns\n"
    "\n"
    "None on success.\n"
    "\n"
    "# Errors\n"
    "\n"
    "Raises ValueError for a shape mismatch, an invalid rounding or out-of-range mode and\n"
    "for conversion errors, and TypeError for unsupported element types.";

constexpr const char survey_doc[] =
    "_survey(arr, *, target_dtype, rounding_mode, out_of_range_mode=None, scalar_map_entries=None)\n"
    "--\n"
    "\n"
    "Count what cast_array with the same arguments would do to each element, writing nothing.\n"
    "\n"
    "Takes cast_array's arguments, checks them in its order and raises its errors for them;\n"
    "never raises for a value. Returns a tuple of nine items: the numbers of elements mapped,\n"
    "exact, rounded, clamped, wrapped, kept as NaN and failed, then the flat index of the\n"
    "first failing element and the message cast_array raises for it (both None when\n"
    "nothing fails). tarnwell.survey builds its Survey from it.";

constexpr const char package_dtype_name_doc[] =
    "_package_dtype_name(spelling, /)\n"
    "--\n"
    "\n"
    "NumPy's name of the element type that `spelling` denotes, as tarnwell.cast_array reads\n"
    "target_dtype: \"u1\", numpy.uint8 and numpy.dtype(\"uint8\") all give \"uint8\". A\n"
    "spelling NumPy cannot read, None and a byte order other than the machine's come back\n"
    "as written (a descriptor as its text).";

PyObject* package_dtype_name_entry(PyObject*, PyObject* spelling) {
    return guarded([&]() -> PyObject* { return kernel_dtype_name(spelling).release(); });
}

// Fast-call functions are stored under the generic function pointer type.
template <class Function>
PyCFunction as_method(Function* function) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

PyMethodDef cast_array_def{"cast_array", as_method(cast_array_entry<as_given>), METH_FASTCALL | METH_KEYWORDS, cast_array_doc};
PyMethodDef cast_array_into_def{"cast_array_into", as_method(cast_array_into_entry), METH_FASTCALL | METH_KEYWORDS,
                                cast_array_into_doc};

// The package's functions under their public names and docstrings; the module keeps
// them as private attributes outside __all__.
PyMethodDef package_cast_array_def{"cast_array", as_method(cast_array_entry<kernel_dtype_name>),
                                   METH_FASTCALL | METH_KEYWORDS, package_cast_array_doc};
PyMethodDef package_cast_array_into_def{"cast_array_into", as_method(cast_array_into_entry),
                                        METH_FASTCALL | METH_KEYWORDS, package_cast_array_into_doc};
PyMethodDef package_dtype_name_def{"_package_dtype_name", package_dtype_name_entry, METH_O, package_dtype_name_doc};
// The package's survey is its public face.
PyMethodDef survey_def{"_survey", as_method(survey_entry), METH_FASTCALL | METH_KEYWORDS, survey_doc};

PyModuleDef module_def{PyModuleDef_HEAD_INIT, "_tarnwell", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

// Adds a function bound to the module as the attribute `attribute`, reporting
// `module_name` as its __module__.
bool add_function(PyObject* module, PyMethodDef* definition, PyObject* module_name, PyObject* attribute) {
    const PyRef function = PyRef::steal(PyCFunction_NewEx(definition, module, module_name));
    return function && PyObject_SetAttr(module, attribute, function.get()) == 0;
}

// Adds a function of the module's own under its __name__ and lists that name in __all__.
bool add_public_function(PyObject* module, PyMethodDef* definition) {
    const PyRef module_name = PyRef::steal(PyObject_GetAttrString(module, "__name__"));
    const PyRef name = PyRef::steal(PyUnicode_FromString(definition->ml_name));
    if (!module_name || !name || !add_function(module, definition, module_name.get(), name.get())) {
        return false;
    }
    PyObject* module_dict = PyModule_GetDict(module);  // borrowed
    PyRef all = PyRef::borrow(PyDict_GetItemString(module_dict, "__all__"));
    if (!all) {
        all = PyRef::steal(PyList_New(0));
        if (!all || PyDict_SetItemString(module_dict, "__all__", all.get()) < 0) {
            return false;
        }
    }
    return PyList_Append(all.get(), name.get()) == 0;
}

// Adds a function under a private attribute, outside __all__. The functions that the
// package tarnwell publishes report it as their module, where they are found under their
// __name__.
bool add_private_function(PyObject* module, PyMethodDef* definition, const char* attribute, const char* module_name) {
    const PyRef reported_module = PyRef::steal(PyUnicode_FromString(module_name));
    const PyRef name = PyRef::steal(PyUnicode_FromString(attribute));
    return reported_module && name && add_function(module, definition, reported_module.get(), name.get());
}

// The module's documentation is the empty string. It is set after creation as well:
// PyPy takes an empty one in the definition for none and shows the module type's own.
bool set_documentation(PyObject* module) {
    const PyRef empty = PyRef::steal(PyUnicode_FromStringAndSize("", 0));
    return empty && PyObject_SetAttrString(module, "__doc__", empty.get()) == 0;
}

PyObject* initialise() {
    static PyObject* module = nullptr;  // created once per process, kept for its life
    if (module != nullptr) {
        Py_INCREF(module);
        return module;
    }
    PyObject* const internal_failure = internal_failure_type();
    if (internal_failure == nullptr || !cast_array_signature.intern_names() ||
        !cast_array_into_signature.intern_names() || !survey_signature.intern_names()) {
        return nullptr;
    }
    PyRef created = PyRef::steal(PyModule_Create(&module_def));
    if (!created || !set_documentation(created.get()) || !add_public_function(created.get(), &cast_array_def) ||
        !add_public_function(created.get(), &cast_array_into_def) ||
        !add_private_function(created.get(), &package_cast_array_def, "_package_cast_array", "tarnwell") ||
        !add_private_function(created.get(), &package_cast_array_into_def, "_package_cast_array_into", "tarnwell") ||
        !add_private_function(created.get(), &package_dtype_name_def, "_package_dtype_name", "_tarnwell") ||
        !add_private_function(created.get(), &survey_def, "_survey", "_tarnwell") ||
        PyObject_SetAttrString(created.get(), "InternalFailure", internal_failure) < 0) {
        return nullptr;
    }
    module = created.get();
    Py_INCREF(module);
    return created.release();
}

}  // namespace
}  // namespace tarnwell::py

PyMODINIT_FUNC PyInit__tarnwell() {
    return tarnwell::py::guarded(tarnwell::py::initialise);
}
