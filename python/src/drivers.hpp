#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "convert_slice.hpp"
#include "element_index.hpp"
#include "numpy_api.hpp"
#include "policy.hpp"
#include "py_ref.hpp"
#include "scalar_map.hpp"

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

namespace detail {

bool overlaps(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) noexcept;

template <class T>
bool is_aligned(const void* address) noexcept {
    return reinterpret_cast<std::uintptr_t>(address) % alignof(T) == 0;
}

// Runs the conversion on memory the core may address as S and D. An input that shares
// any memory with the destination is converted from a copy, so no element is read after
// it has been overwritten (the same array passed twice is an identity pair, for which
// the copy changes nothing). An array that NumPy holds misaligned is moved through an
// aligned copy; destination elements that the conversion does not reach keep their
// contents either way.
template <Element S, Element D>
CastResult convert_checked(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config) {
    std::vector<S> src_copy;
    if (!is_aligned<S>(src.data()) || overlaps(src.data(), src.size_bytes(), dst.data(), dst.size_bytes())) {
        src_copy.resize(src.size());
        std::memcpy(src_copy.data(), src.data(), src.size_bytes());
        src = src_copy;
    }
    if (is_aligned<D>(dst.data())) {
        return convert_slice<S, D>(src, dst, config);
    }
    std::vector<D> dst_copy(dst.size());
    std::memcpy(dst_copy.data(), dst.data(), dst.size_bytes());
    const CastResult result = convert_slice<S, D>(src, std::span<D>(dst_copy), config);
    std::memcpy(dst.data(), dst_copy.data(), dst.size_bytes());
    return result;
}

}  // namespace detail

// The one driver, for every (S, D) pair and both functions: the input's checks, the
// scalar map, the destination (the caller's `out`, or a new array), the conversion.
// Gives None (into `out`), the new array, or null with an exception pending.
template <Element S, Element D>
PyObject* convert_pair(Call& call) {
    if (!check_input(call.arr, element_index<S>)) {
        return nullptr;
    }
    auto entries = parse_map_entries<S, D>(call.policies.scalar_map);
    if (!entries || !recheck_after_map(call, element_index<S>)) {
        return nullptr;
    }
    PyRef result;
    const auto destination = call.out ? caller_destination(*call.out, element_index<D>)
                                      : new_destination(call.arr.layout.shape, element_index<D>, result);
    if (!destination) {
        return nullptr;
    }
    if (destination->count > 0) {
        const CastConfig<S, D> config{std::move(*entries), call.policies.out_of_range, call.policies.rounding};
        const CastResult converted = detail::convert_checked<S, D>(
            {reinterpret_cast<const S*>(call.arr.layout.data), destination->count},
            {reinterpret_cast<D*>(destination->data), destination->count}, config);
        if (!converted) {
            cast_error_to_pyerr(converted.error());
            return nullptr;  // a new array is released with `result`
        }
    }
    if (call.out) {
        Py_RETURN_NONE;
    }
    return result.release();
}

}  // namespace tarnwell::py
