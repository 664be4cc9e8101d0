#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../policy.hpp"
#include "lanes.hpp"

// The round-to-integral immediate shared by the x86 levels: the same encoding serves
// roundps/roundpd and vrndscale (with a scale of zero). The direction is named in the
// instruction, never taken from the control register, and exceptions are suppressed
// since nothing reads the flags.
namespace tarnwell::simd::lanes {

template <RoundingMode M>
constexpr int x86_rounding_imm = [] {
    switch (M) {
        case RoundingMode::TowardsZero:
            return _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
        case RoundingMode::TowardsPositive:
            return _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC;
        case RoundingMode::TowardsNegative:
            return _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC;
        default:
            return _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    }
}();

// The same direction for the binary16 narrowing, whose immediate has no exception bit.
template <RoundingMode M>
constexpr int x86_half_rounding_imm = x86_rounding_imm<M> & 3;

// int32 lanes whose values are inside D's range narrowed to D (8 or 16 bits) with the
// saturating packs, which are exact there. Below AVX-512 the generic lane conversion
// narrows with shuffles instead: float32 to uint8 on AVX2 ran at a quarter of the speed.
// Templated on the level so that each level's copy is its own symbol.
template <class Ops, class D, std::size_t L>
[[gnu::always_inline]] inline Vec<D, L> pack_int32(Vec<std::int32_t, L> x) noexcept {
    static_assert(sizeof(D) <= 2 && L <= 8);
    __m128i lo = _mm_setzero_si128();
    __m128i hi = _mm_setzero_si128();
    if constexpr (L == 8) {
        __builtin_memcpy(&lo, &x, 16);
        __builtin_memcpy(&hi, reinterpret_cast<const char*>(&x) + 16, 16);
    } else {
        __builtin_memcpy(&lo, &x, sizeof x);
    }
    __m128i packed;
    if constexpr (sizeof(D) == 2 && std::is_unsigned_v<D>) {
        packed = _mm_packus_epi32(lo, hi);
    } else {
        packed = _mm_packs_epi32(lo, hi);
    }
    if constexpr (sizeof(D) == 1) {
        packed = std::is_unsigned_v<D> ? _mm_packus_epi16(packed, packed) : _mm_packs_epi16(packed, packed);
    }
    Vec<D, L> r;
    __builtin_memcpy(&r, &packed, sizeof r);
    return r;
}

}  // namespace tarnwell::simd::lanes
