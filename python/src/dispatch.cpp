/*
 * Turns array dtypes and target names into element indices, and uses a pair of indices to pick the
 * conversion that convert_pair runs. An array's type comes from its descriptor where possible and
 * otherwise from the name its dtype reports. Both entry points build a Call and differ in whether
 * it carries an output array.
 */
#include "dispatch.hpp"

#include <string>

#include "errors.hpp"
#include "numpy_api.hpp"
#include "pair_conversion.hpp"
#include "py_ref.hpp"

namespace tarnwell::py {
namespace {

// The element type NumPy names the array's dtype: the general road, which asks the
// array object itself and so honours whatever a subclass reports.
std::optional<DtypeKey> named_dtype_key(PyObject* array) {
    const PyRef dtype = PyRef::steal(PyObject_GetAttrString(array, "dtype"));
    // A failed dtype lookup passes null on, so its exception stays pending and one test covers
    // both lookups.
    const PyRef name = PyRef::steal(dtype ? PyObject_GetAttrString(dtype.get(), "name") : nullptr);
    if (!name) {
        return std::nullopt;
    }
    if (!PyUnicode_Check(name.get())) {
        raise_type_check(name.get(), text_kind);
        return std::nullopt;
    }
    // The text is owned by the name object, so the view below is valid only while `name` is held.
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view view(text, static_cast<std::size_t>(size));
    if (const auto index = find_element(view)) {
        return DtypeKey{*index};
    }
    raise(PyExc_TypeError, "Unsupported numpy dtype: " + std::string(view));
    return std::nullopt;
}

}  // namespace

std::optional<DtypeKey> array_dtype_key(PyObject* array) {
    if (const auto element = numpy::builtin_element(array)) {
        return DtypeKey{*element};
    }
    return named_dtype_key(array);
}

PyObject* dispatch_alloc(const ArrayArgument& arr, DtypeKey source, std::string_view target,
                         const CallPolicies& policies) {
    const auto target_index = find_element(target);
    if (!target_index) {
        raise(PyExc_TypeError, "Unsupported target dtype: " + std::string(target));
        return nullptr;
    }
    // The absent output makes convert_pair allocate the result. The Call holds its own copies of
    // the arguments, so layouts read anew during the conversion do not change the caller's.
    Call call{arr, std::nullopt, policies};
    return convert_pair(call, pair_conversion(source.index, *target_index));
}

PyObject* dispatch_into(const ArrayArgument& arr, const ArrayArgument& out, DtypeKey source, DtypeKey target,
                        const CallPolicies& policies) {
    Call call{arr, out, policies};
    return convert_pair(call, pair_conversion(source.index, target.index));
}

}  // namespace tarnwell::py
