#pragma once

#include <cstddef>
#include <type_traits>

#include "lanes.hpp"
#include "lanes_x86.hpp"

// AVX-512 (F, BW, DQ, VL): 512-bit vectors, rounding in a named direction, binary16
// widening.
namespace tarnwell::simd::lanes {

struct Avx512 {
    static constexpr std::size_t bytes = 64;
    static constexpr bool has_64_bit_compare = true;
    static constexpr bool narrows_float16 = true;
    // Narrowing int32 lanes to 8 and 16 bits goes through pack_int32 (lanes_x86.hpp).
    static constexpr bool packs_int32 = false;
    static constexpr bool has_float16 = true;
    static constexpr bool converts_int32_rounded = true;
    static constexpr bool adds_to_nearest = true;
    static constexpr int nearest_even = x86_rounding_imm<RoundingMode::NearestEven>;
    // The zero-masked forms with every lane selected: the unmasked ones start from an
    // undefined vector that GCC 12 reports as possibly uninitialised.
    static constexpr __mmask16 all_lanes = 0xffff;

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<float, 16> round(Vec<float, 16> x) noexcept {
        return (Vec<float, 16>)_mm512_maskz_roundscale_ps(all_lanes, (__m512)x, x86_rounding_imm<M>);
    }

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<double, 8> round(Vec<double, 8> x) noexcept {
        return (Vec<double, 8>)_mm512_maskz_roundscale_pd(__mmask8{0xff}, (__m512d)x, x86_rounding_imm<M>);
    }

    // Sixteen 32-bit integers converted to binary32 rounded in the mode, named in the
    // instruction.
    template <RoundingMode M, class V>
    [[gnu::always_inline]] static Vec<float, 16> to_float32(V x) noexcept {
        static_assert(sizeof(V) == bytes && sizeof(x[0]) == 4);
        if constexpr (std::is_signed_v<std::remove_cvref_t<decltype(x[0])>>) {
            return (Vec<float, 16>)_mm512_maskz_cvt_roundepi32_ps(all_lanes, (__m512i)x, x86_rounding_imm<M>);
        } else {
            return (Vec<float, 16>)_mm512_maskz_cvt_roundepu32_ps(all_lanes, (__m512i)x, x86_rounding_imm<M>);
        }
    }

    // a + b rounded to nearest even by the instruction, whatever the control register holds.
    [[gnu::always_inline]] static Vec<float, 16> add_nearest_even(Vec<float, 16> a, Vec<float, 16> b) noexcept {
        return (Vec<float, 16>)_mm512_maskz_add_round_ps(all_lanes, (__m512)a, (__m512)b, nearest_even);
    }

    [[gnu::always_inline]] static Vec<double, 8> add_nearest_even(Vec<double, 8> a, Vec<double, 8> b) noexcept {
        return (Vec<double, 8>)_mm512_maskz_add_round_pd(__mmask8{0xff}, (__m512d)a, (__m512d)b, nearest_even);
    }

    // Binary64 lanes rounded to binary32 to nearest even by the instruction.
    [[gnu::always_inline]] static Vec<float, 8> narrow_nearest_even(Vec<double, 8> x) noexcept {
        return (Vec<float, 8>)_mm512_maskz_cvt_roundpd_ps(__mmask8{0xff}, (__m512d)x, nearest_even);
    }

    template <class M>
    [[gnu::always_inline]] static bool any(M mask) noexcept {
        if constexpr (sizeof(M) == 16) {
            return _mm_testz_si128((__m128i)mask, (__m128i)mask) == 0;
        } else if constexpr (sizeof(M) == 32) {
            return _mm256_testz_si256((__m256i)mask, (__m256i)mask) == 0;
        } else {
            static_assert(sizeof(M) == bytes);
            return _mm512_test_epi64_mask((__m512i)mask, (__m512i)mask) != 0;
        }
    }

    // Eight binary32 values rounded to binary16, to nearest even by the immediate (never
    // the control register), and eight binary16 patterns widened back: the lanes of an
    // integer-to-float kernel, which computes in binary64.
    [[gnu::always_inline]] static Vec<std::uint16_t, 8> narrow_float16(Vec<float, 8> x) noexcept {
        return (Vec<std::uint16_t, 8>)_mm256_cvtps_ph((__m256)x, _MM_FROUND_TO_NEAREST_INT);
    }

    [[gnu::always_inline]] static Vec<float, 8> widen_float16(Vec<std::uint16_t, 8> h) noexcept {
        return (Vec<float, 8>)_mm256_cvtph_ps((__m128i)h);
    }

    // The same on sixteen lanes: the float narrowing and widening kernels.
    [[gnu::always_inline]] static Vec<std::uint16_t, 16> narrow_float16(Vec<float, 16> x) noexcept {
        return (Vec<std::uint16_t, 16>)_mm512_maskz_cvtps_ph(all_lanes, (__m512)x, _MM_FROUND_TO_NEAREST_INT);
    }

    [[gnu::always_inline]] static Vec<float, 16> widen_float16(Vec<std::uint16_t, 16> h) noexcept {
        return (Vec<float, 16>)_mm512_maskz_cvtph_ps(all_lanes, (__m256i)h);
    }

    // Sixteen binary16 bit patterns widened exactly to binary32.
    [[gnu::always_inline]] static Vec<float, 16> widen_float16(const void* p) noexcept {
        return (Vec<float, 16>)_mm512_maskz_cvtph_ps(all_lanes, _mm256_loadu_si256(static_cast<const __m256i*>(p)));
    }
};

}  // namespace tarnwell::simd::lanes
