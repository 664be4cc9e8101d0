#pragma once

#include <bit>
#include <cstdint>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "convert_slice.hpp"
#include "float16.hpp"
#include "simd/simd.hpp"

namespace tarnwell::test_support {

// A value of F from a binary64 literal; binary16 through binary32 (exact for the literals
// the tests use).
template <class F>
F float_from(double value) {
    if constexpr (std::is_same_v<F, float16>) {
        return float16(static_cast<float>(value));
    } else {
        return static_cast<F>(value);
    }
}

// Errors compare by the bits of their numbers, so that a NaN's sign and payload count.
inline bool same_bits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

inline bool same_error(const CastError& a, const CastError& b) {
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* x = std::get_if<NanOrInf>(&a)) {
        return same_bits(x->value, std::get<NanOrInf>(b).value);
    }
    const auto& x = std::get<OutOfRange>(a);
    const auto& y = std::get<OutOfRange>(b);
    return same_bits(x.value, y.value) && same_bits(x.lo, y.lo) && same_bits(x.hi, y.hi);
}

// Hexadecimal floats, so that a failure shows every bit.
// Byte equality of two ranges; memcmp must not be given a null pointer, even for size 0.
inline bool same_bytes(const void* a, const void* b, std::size_t size) {
    return size == 0 || std::memcmp(a, b, size) == 0;
}

inline std::string describe(const CastError& error) {
    char text[160];
    if (const auto* e = std::get_if<NanOrInf>(&error)) {
        std::snprintf(text, sizeof text, "NanOrInf(%a)", e->value);
    } else {
        const auto& o = std::get<OutOfRange>(error);
        std::snprintf(text, sizeof text, "OutOfRange(%a, %a, %a)", o.value, o.lo, o.hi);
    }
    return text;
}

// The element loop's conversion: the dispatching one at the declining level, which has no
// kernels, compiled once in the core library like every level's.
template <Element S, Element D>
CastResult element_loop_conversion(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config) {
    const simd::ScopedLevel declining(simd::Level::Declining);
    return convert_slice<S, D>(src, dst, config);
}

// A destination prefilled with a pattern that no conversion writes in these tests, so that
// untouched elements show.
template <class D>
std::vector<D> untouched(std::size_t n) {
    std::vector<D> v(n);
    if (n != 0) {  // an empty vector's data() may be null, which memset must not be given
        std::memset(static_cast<void*>(v.data()), 0x5a, v.size() * sizeof(D));
    }
    return v;
}

}  // namespace tarnwell::test_support
