#pragma once

#include <cstddef>

#include "lanes.hpp"
#include "lanes_x86.hpp"

// AVX2 with F16C: 256-bit vectors, rounding in a named direction, binary16 widening.
namespace tarnwell::simd::lanes {

struct Avx2 : X86Lanes<32> {
    static constexpr bool has_64_bit_compare = true;
    static constexpr bool narrows_float16 = true;
    // Narrowing int32 lanes to 8 and 16 bits goes through pack_int32 (lanes_x86.hpp).
    static constexpr bool packs_int32 = true;
    static constexpr bool looks_up_bytes = false;
    static constexpr bool has_float16 = true;
    static constexpr bool converts_int32_rounded = false;
    static constexpr bool embeds_rounding = false;

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<float, 8> round(Vec<float, 8> x) noexcept {
        return (Vec<float, 8>)_mm256_round_ps((__m256)x, x86_rounding_imm<M>);
    }

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<double, 4> round(Vec<double, 4> x) noexcept {
        return (Vec<double, 4>)_mm256_round_pd((__m256d)x, x86_rounding_imm<M>);
    }

    template <class D, std::size_t L>
    [[gnu::always_inline]] static Vec<D, L> pack_int32(Vec<std::int32_t, L> x) noexcept {
        return lanes::pack_int32<Avx2, D, L>(x);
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

    // Four binary32 values rounded to binary16 in the mode named by the immediate
    // (never the control register), and four binary16 patterns widened back: the lanes of an
    // integer-to-float kernel, which computes in binary64.
    template <RoundingMode M = RoundingMode::NearestEven>
    [[gnu::always_inline]] static Vec<std::uint16_t, 4> narrow_float16(Vec<float, 4> x) noexcept {
        const __m128i h = _mm_cvtps_ph((__m128)x, x86_half_rounding_imm<M>);
        Vec<std::uint16_t, 4> r;
        __builtin_memcpy(&r, &h, sizeof r);
        return r;
    }

    [[gnu::always_inline]] static Vec<float, 4> widen_float16(Vec<std::uint16_t, 4> h) noexcept {
        __m128i v = _mm_setzero_si128();
        __builtin_memcpy(&v, &h, sizeof h);
        return (Vec<float, 4>)_mm_cvtph_ps(v);
    }

    // The same on eight lanes: the float narrowing and widening kernels.
    template <RoundingMode M = RoundingMode::NearestEven>
    [[gnu::always_inline]] static Vec<std::uint16_t, 8> narrow_float16(Vec<float, 8> x) noexcept {
        return (Vec<std::uint16_t, 8>)_mm256_cvtps_ph((__m256)x, x86_half_rounding_imm<M>);
    }

    [[gnu::always_inline]] static Vec<float, 8> widen_float16(Vec<std::uint16_t, 8> h) noexcept {
        return (Vec<float, 8>)_mm256_cvtph_ps((__m128i)h);
    }
};

}  // namespace tarnwell::simd::lanes
