#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cast_error.hpp"
#include "numpy_api.hpp"
#include "pair_conversion.hpp"
#include "policy.hpp"
#include "py_ref.hpp"

namespace tarnwell::py {

// The policies of one call; each family's conversion reads the ones that apply to it.
struct CallPolicies {
    RoundingMode rounding;
    std::optional<OutOfRangeMode> out_of_range;
    PyObject* scalar_map;  // borrowed; null when absent
};

// An array argument (borrowed from the call) and its layout as last read.
struct ArrayArgument {
    PyObject* object;
    numpy::ArrayLayout layout;
};

// Everything one conversion works on.
struct Call {
    ArrayArgument arr;
    std::optional<ArrayArgument> out;  // absent for cast_array, which allocates its result
    CallPolicies policies;
};

// Raises the error's message text as a ValueError.
void cast_error_to_pyerr(const CastError& error);

// The product of the dimension lengths: 1 for a zero-dimensional array.
std::size_t element_count(std::span<const std::intptr_t> shape) noexcept;

// Whether the array's elements form one run in row-major order: each axis longer than 1
// steps by exactly the item size times the number of elements of the axes after it.
// Comparing byte strides (not strides divided by the item size) refuses a record field
// whose stride is no multiple of its size, which would interleave with its neighbours.
bool is_row_major(const numpy::ArrayLayout& layout) noexcept;

// Whether the two arrays have equal shapes; otherwise raises the shape-mismatch ValueError.
bool same_shape(const ArrayArgument& arr, const ArrayArgument& out);

// The input's checks, in order: C-contiguous, then native elements of the type at
// `element`. False with the exception pending.
bool check_input(const ArrayArgument& arr, std::size_t element);

// Reading a scalar map may run Python code (__index__, __len__, ...) that resizes,
// reshapes or retypes either array. After a map has been read, the layouts are read
// anew and the checks made before it are made again, so the conversion only ever
// touches the arrays as they are now. False with the exception pending.
bool recheck_after_map(Call& call, std::size_t source);

// What every driver does before it converts or surveys: the input's checks, the scalar
// map read into the pair's entries, then the checks made again. The entries' bytes, or
// nothing with the exception pending.
std::optional<std::vector<std::byte>> checked_map_entries(Call& call, const PairConversion& pair);

// Where the conversion writes: the first element and the element count (0: nothing to do).
struct Destination {
    std::byte* data;
    std::size_t count;
};

// The caller's `out`, checked in order: native elements of the type at `element`, then,
// unless it is empty, writeable and row-major. Nothing with the exception pending.
std::optional<Destination> caller_destination(const ArrayArgument& out, std::size_t element);

// A new C-ordered array of the shape and the type at `element`, held in `array`, its
// elements not yet set: convert_pair writes them all before returning it, and drops it
// on an error. Nothing with the exception pending.
std::optional<Destination> new_destination(std::span<const std::intptr_t> shape, std::size_t element, PyRef& array);

// The one driver, for every pair and both functions: the input's checks, the scalar map,
// the destination (the caller's `out`, or a new array), the conversion. Gives None (into
// `out`), the new array, or null with an exception pending.
PyObject* convert_pair(Call& call, const PairConversion& pair);

// Scratch memory aligned for every element type (each type's alignment is its size, at
// most eight bytes).
using AlignedScratch = std::vector<std::uint64_t>;

// The bytes of `count` elements of the type at `element` where the core may address them
// as that type: `bytes` itself when aligned for it, else a copy held in `scratch`.
const std::byte* aligned_elements(const std::byte* bytes, std::size_t count, std::size_t element,
                                  AlignedScratch& scratch);

}  // namespace tarnwell::py
