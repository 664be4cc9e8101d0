#pragma once

#include <cstddef>

#include "lanes.hpp"
#include "lanes_x86.hpp"

// AVX2 with F16C: 256-bit vectors, rounding in a named direction, binary16 widening.
namespace tarnwell::simd::lanes {

struct Avx2 {
    static constexpr std::size_t bytes = 32;
    static constexpr bool has_64_bit_compare = true;
    static constexpr bool has_float16 = true;

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<float, 8> round(Vec<float, 8> x) noexcept {
        return (Vec<float, 8>)_mm256_round_ps((__m256)x, x86_rounding_imm<M>);
    }

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<double, 4> round(Vec<double, 4> x) noexcept {
        return (Vec<double, 4>)_mm256_round_pd((__m256d)x, x86_rounding_imm<M>);
    }

    template <class M>
    [[gnu::always_inline]] static bool any(M mask) noexcept {
        if constexpr (sizeof(M) == 16) {
            return _mm_testz_si128((__m128i)mask, (__m128i)mask) == 0;
        } else {
            static_assert(sizeof(M) == bytes);
            return _mm256_testz_si256((__m256i)mask, (__m256i)mask) == 0;
        }
    }

    // Eight binary16 bit patterns widened exactly to binary32.
    [[gnu::always_inline]] static Vec<float, 8> widen_float16(const void* p) noexcept {
        return (Vec<float, 8>)_mm256_cvtph_ps(_mm_loadu_si128(static_cast<const __m128i*>(p)));
    }
};

}  // namespace tarnwell::simd::lanes
