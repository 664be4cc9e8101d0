#include "dispatch.hpp"

#include <array>
#include <string>

#include "errors.hpp"
#include "numpy_api.hpp"
#include "pair_drivers.hpp"
#include "py_ref.hpp"

namespace tarnwell::py {
namespace {

static_assert(driver_part_start(driver_parts) == element_names.size());

// The driver of a pair, from the part of the table that holds its source's row.
PairDriver pair_driver(std::size_t source, std::size_t target) noexcept {
    static const std::array<const DriverRow*, driver_parts> parts{driver_rows<0>(), driver_rows<1>(), driver_rows<2>()};
    const std::size_t part = source_part_of(driver_parts, source);
    return parts[part][source - driver_part_start(part)][target];
}

// The element type NumPy names the array's dtype: the general road, which asks the
// array object itself and so honours whatever a subclass reports.
std::optional<DtypeKey> named_dtype_key(PyObject* array) {
    const PyRef dtype = PyRef::steal(PyObject_GetAttrString(array, "dtype"));
    const PyRef name = PyRef::steal(dtype ? PyObject_GetAttrString(dtype.get(), "name") : nullptr);
    if (!name) {
        return std::nullopt;
    }
    if (!PyUnicode_Check(name.get())) {
        raise_type_check(name.get(), text_kind);
        return std::nullopt;
    }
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
    Call call{arr, std::nullopt, policies};
    return pair_driver(source.index, *target_index)(call);
}

PyObject* dispatch_into(const ArrayArgument& arr, const ArrayArgument& out, DtypeKey source, DtypeKey target,
                        const CallPolicies& policies) {
    Call call{arr, out, policies};
    return pair_driver(source.index, target.index)(call);
}

}  // namespace tarnwell::py
