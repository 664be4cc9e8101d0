#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "drivers.hpp"
#include "element_index.hpp"

namespace tarnwell::py {

// One of the eleven element types, by its position in the type list.
struct DtypeKey {
    std::size_t index;

    std::string_view name() const noexcept { return element_names[index]; }
};

// The element type of an array. An ndarray with one of NumPy's own numeric descriptors
// is identified from the descriptor; any other array by NumPy's name for its type
// ("dtype" then "name"). Nothing with a TypeError (unsupported type) or the attribute
// lookup's exception pending.
std::optional<DtypeKey> array_dtype_key(PyObject* array);

// Runs the conversion of (source, target) into a new array: the new array, or null with
// an exception (TypeError "Unsupported target dtype: ..." for a text that names none of
// the eleven types).
PyObject* dispatch_alloc(const ArrayArgument& arr, DtypeKey source, std::string_view target,
                         const CallPolicies& policies);

// Runs the conversion of (source, target) into `out`: None, or null with an exception.
PyObject* dispatch_into(const ArrayArgument& arr, const ArrayArgument& out, DtypeKey source, DtypeKey target,
                        const CallPolicies& policies);

}  // namespace tarnwell::py
