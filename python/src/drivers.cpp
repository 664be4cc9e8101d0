/*
 * Carries one conversion from checked arrays to a Python result. convert_pair checks the input,
 * reads the scalar map, checks again, obtains a destination and only then converts, because
 * reading the map can run Python code that changes the arrays. The conversion itself works on raw
 * bytes, going through aligned scratch copies where memory is misaligned or shared. Failures
 * travel up as null, false or an empty optional with a Python exception pending.
 */
#include "drivers.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "element_index.hpp"
#include "errors.hpp"
#include "scalar_map.hpp"

namespace tarnwell::py {
namespace {

// Lengths 2 and 3 give "[2, 3]"; a zero-dimensional shape gives "[]".
std::string shape_text(std::span<const std::intptr_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

// Treats both as half-open ranges, so neighbours that merely touch do not overlap: with a at 0 to
// 8 and b at 8 to 16, the test 8 < 8 fails. An empty range overlaps nothing.
bool overlaps(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) noexcept {
    const auto a_begin = reinterpret_cast<std::uintptr_t>(a), b_begin = reinterpret_cast<std::uintptr_t>(b);
    return a_bytes != 0 && b_bytes != 0 && a_begin < b_begin + b_bytes && b_begin < a_begin + a_bytes;
}

bool is_aligned_for(const void* address, std::size_t element) noexcept {
    return reinterpret_cast<std::uintptr_t>(address) % element_sizes[element] == 0;
}

std::byte* copied(const std::byte* bytes, std::size_t size, AlignedScratch& scratch) {
    // Rounds the byte count up to whole 8-byte words: 12 bytes need (12 + 7) / 8 = 2 words. The
    // returned pointer refers into `scratch`, so it lasts only until that vector is resized or
    // destroyed.
    scratch.resize((size + sizeof(scratch[0]) - 1) / sizeof(scratch[0]));
    std::byte* const copy = reinterpret_cast<std::byte*>(scratch.data());
    std::memcpy(copy, bytes, size);
    return copy;
}

// Runs the pair's conversion on memory the core may address as its element types. An
// input that shares any memory with the destination is converted from a copy, so no
// element is read after it has been overwritten (the same array passed twice is an
// identity pair, for which the copy changes nothing). An array that NumPy holds
// misaligned is moved through an aligned copy; destination elements that the conversion
// does not reach keep their contents either way.
CastResult convert_checked(const PairConversion& pair, const std::byte* src, const Destination& destination,
                           const ErasedConfig& config) {
    const std::size_t count = destination.count;
    // Both sizes come from the destination's count, so the source must hold at least that many
    // elements.
    const std::size_t src_bytes = count * element_sizes[pair.source], dst_bytes = count * element_sizes[pair.target];
    AlignedScratch src_copy;
    if (!is_aligned_for(src, pair.source) || overlaps(src, src_bytes, destination.data, dst_bytes)) {
        src = copied(src, src_bytes, src_copy);
    }
    AlignedScratch dst_copy;
    std::byte* const dst =
        is_aligned_for(destination.data, pair.target) ? destination.data : copied(destination.data, dst_bytes, dst_copy);
    const CastResult result = pair.convert(src, dst, count, config);
    // The copy goes back even when the conversion failed, so elements written before the error
    // appear in the caller's array just as they do when it is written directly.
    if (dst != destination.data) {
        std::memcpy(destination.data, dst, dst_bytes);
    }
    return result;
}

}  // namespace

void cast_error_to_pyerr(const CastError& error) { raise(PyExc_ValueError, message(error)); }

// Any axis of length 0 makes the product 0, which the destination functions use to recognise an
// empty array.
std::size_t element_count(std::span<const std::intptr_t> shape) noexcept {
    std::size_t count = 1;
    for (const std::intptr_t length : shape) {
        count *= static_cast<std::size_t>(length);
    }
    return count;
}

// Walks from the last axis to the first. For shape (2, 3) with 4-byte items it expects stride 4,
// then 4 * 3 = 12. An axis of length 1 is skipped because its stride is never stepped. A zero
// length would turn the later expected strides into 0, so the callers here deal with empty arrays
// first.
bool is_row_major(const numpy::ArrayLayout& layout) noexcept {
    std::intptr_t expected = layout.item_size;
    for (std::size_t axis = layout.shape.size(); axis-- > 0;) {
        if (layout.shape[axis] == 1) {
            continue;
        }
        if (layout.strides[axis] != expected) {
            return false;
        }
        expected *= layout.shape[axis];
    }
    return true;
}

// The four-iterator comparison also covers the number of axes, so shapes of different rank are
// unequal and neither is read past its end.
bool same_shape(const ArrayArgument& arr, const ArrayArgument& out) {
    const auto in_shape = arr.layout.shape, out_shape = out.layout.shape;
    if (std::equal(in_shape.begin(), in_shape.end(), out_shape.begin(), out_shape.end())) {
        return true;
    }
    raise(PyExc_ValueError,
          "Shape mismatch: input shape " + shape_text(in_shape) + " != output shape " + shape_text(out_shape));
    return false;
}

bool check_input(const ArrayArgument& arr, std::size_t element) {
    if (!arr.layout.c_contiguous) {
        raise(PyExc_ValueError, "Input array must be row-major (C-contiguous)");
        return false;
    }
    if (!numpy::holds_native(arr.object, element)) {
        raise_type_check(arr.object, typed_array_kind);
        return false;
    }
    return true;
}

bool recheck_after_map(Call& call, std::size_t source) {
    if (call.policies.scalar_map == nullptr) {
        return true;  // no Python code has run since the layouts were read
    }
    // The data pointer, shape and strides read earlier may no longer describe the array, so the
    // whole layout is replaced before anything relies on it.
    call.arr.layout = numpy::layout_of(call.arr.object);
    if (!check_input(call.arr, source)) {
        return false;
    }
    if (!call.out) {
        return true;
    }
    // Only the shape is compared here; the output's element type, writeability and strides are
    // checked in caller_destination, which convert_pair calls after this.
    call.out->layout = numpy::layout_of(call.out->object);
    return same_shape(call.arr, *call.out);
}

std::optional<Destination> caller_destination(const ArrayArgument& out, std::size_t element) {
    if (!numpy::holds_native(out.object, element)) {
        raise_type_check(out.object, typed_array_kind);
        return std::nullopt;
    }
    const std::size_t count = element_count(out.layout.shape);
    // Returning before the next check lets an empty output pass even when it is read-only or has
    // unusual strides, since nothing will be written to it.
    if (count == 0) {
        return Destination{nullptr, 0};
    }
    if (!out.layout.writeable || !is_row_major(out.layout)) {
        raise(PyExc_ValueError, "Output array must be row-major (C-contiguous) and writeable");
        return std::nullopt;
    }
    return Destination{out.layout.data, count};
}

// `array` receives ownership before any later check, so on a failure the caller's reference
// releases the new array.
std::optional<Destination> new_destination(std::span<const std::intptr_t> shape, std::size_t element, PyRef& array) {
    array = PyRef::steal(numpy::new_unset_array(shape, element));
    if (!array) {
        return std::nullopt;
    }
    const numpy::ArrayLayout layout = numpy::layout_of(array.get());
    const std::size_t count = element_count(layout.shape);
    if (count == 0) {
        return Destination{nullptr, 0};
    }
    if (!is_row_major(layout)) {
        raise(PyExc_ValueError, "Failed to get mutable slice from output array");
        return std::nullopt;
    }
    return Destination{layout.data, count};
}

// When a copy is made the result points into `scratch`, which must outlive its use.
const std::byte* aligned_elements(const std::byte* bytes, std::size_t count, std::size_t element,
                                  AlignedScratch& scratch) {
    return is_aligned_for(bytes, element) ? bytes : copied(bytes, count * element_sizes[element], scratch);
}

// Checking the input first means that an unsuitable array is reported before the map is read.
std::optional<std::vector<std::byte>> checked_map_entries(Call& call, const PairConversion& pair) {
    if (!check_input(call.arr, pair.source)) {
        return std::nullopt;
    }
    std::vector<std::byte> entries;
    // The order matters: the second check must follow the read, and it is skipped when the read
    // has failed, leaving that exception pending.
    if (!read_map_entries(call.policies.scalar_map, pair.source, pair.target, pair.entry, entries) ||
        !recheck_after_map(call, pair.source)) {
        return std::nullopt;
    }
    return entries;
}

PyObject* convert_pair(Call& call, const PairConversion& pair) {
    const auto entries = checked_map_entries(call, pair);
    if (!entries) {
        return nullptr;
    }
    // Declared outside the branches so that it owns a new array until the end; it stays empty when
    // the caller supplied the output.
    PyRef result;
    // Must come after the map has been read: the output's layout and the input's shape used here
    // are the refreshed ones.
    const auto destination = call.out ? caller_destination(*call.out, pair.target)
                                      : new_destination(call.arr.layout.shape, pair.target, result);
    if (!destination) {
        return nullptr;
    }
    // An empty destination has a null data pointer, so the conversion is skipped and the call
    // still succeeds.
    if (destination->count > 0) {
        const ErasedConfig config{*entries, call.policies.out_of_range, call.policies.rounding};
        const CastResult converted = convert_checked(pair, call.arr.layout.data, *destination, config);
        if (!converted) {
            cast_error_to_pyerr(converted.error());
            return nullptr;  // a new array is released with `result`
        }
    }
    if (call.out) {
        Py_RETURN_NONE;
    }
    // Hands the reference to the caller; without the release, the array would be dropped when
    // `result` goes out of scope.
    return result.release();
}

}  // namespace tarnwell::py
