#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lanes.hpp"
#include "lanes_x86.hpp"

// AVX-512 (F, BW, DQ, VL): 512-bit vectors, rounding and conversions in a direction
// named in the instruction, binary16 conversions, 16-bit table lookups by byte.
namespace tarnwell::simd::lanes {

struct Avx512 : X86Lanes<64>, X86Halves<64> {
    static constexpr Capabilities capabilities{
        .compares_64_bit = true, .widens_float16 = true, .narrows_float16 = true};
    // The zero-masked forms with every lane selected: the unmasked ones start from an
    // undefined vector that GCC 12 reports as possibly uninitialised.
    static constexpr __mmask16 all_lanes = 0xffff;

    using X86Halves::narrow_float16;
    using X86Halves::widen_float16;

    // int32 lanes inside D's range (8 or 16 bits) narrowed with the saturating vpmov forms,
    // which are exact there. GCC 12 narrows lane conversions and the truncating forms,
    // which it folds into them, element by element in some kernels (int32 to uint8
    // under clamp: 5.2x NumPy's cast; uint32 to uint8 with a map: 32 byte inserts a block).
    template <class D, std::size_t L, std::size_t N>
        requires(sizeof(D) <= 2 && (N * L == 4 || N * L == 8 || N * L == 16))
    [[gnu::always_inline]] static Vec<D, N * L> narrow_int32(const Vec<std::int32_t, L> (&parts)[N]) noexcept {
        Vec<std::int32_t, N * L> x;
        __builtin_memcpy(&x, parts, sizeof x);
        constexpr bool s = std::is_signed_v<D>, bytes = sizeof(D) == 1;
        [[maybe_unused]] constexpr __mmask8 eight{0xff};
        const auto narrowed = [&] {
            if constexpr (N * L == 16) {
                const __m512i v = (__m512i)x;
                if constexpr (bytes) {
                    return s ? _mm512_maskz_cvtsepi32_epi8(all_lanes, v) : _mm512_maskz_cvtusepi32_epi8(all_lanes, v);
                } else {
                    return s ? _mm512_maskz_cvtsepi32_epi16(all_lanes, v) : _mm512_maskz_cvtusepi32_epi16(all_lanes, v);
                }
            } else if constexpr (N * L == 8) {
                const __m256i v = (__m256i)x;
                return bytes ? (s ? _mm256_maskz_cvtsepi32_epi8(eight, v) : _mm256_maskz_cvtusepi32_epi8(eight, v))
                             : (s ? _mm256_maskz_cvtsepi32_epi16(eight, v) : _mm256_maskz_cvtusepi32_epi16(eight, v));
            } else {
                const __m128i v = (__m128i)x;
                return bytes ? (s ? _mm_maskz_cvtsepi32_epi8(eight, v) : _mm_maskz_cvtusepi32_epi8(eight, v))
                             : (s ? _mm_maskz_cvtsepi32_epi16(eight, v) : _mm_maskz_cvtusepi32_epi16(eight, v));
            }
        }();
        Vec<D, N * L> r;
        __builtin_memcpy(&r, &narrowed, sizeof r);
        return r;
    }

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

    // Binary64 lanes rounded to binary32 in the mode named in the instruction, which has
    // no nearest-away.
    template <RoundingMode M>
        requires(M != RoundingMode::NearestAway)
    [[gnu::always_inline]] static Vec<float, 8> narrow_float32(Vec<double, 8> x) noexcept {
        return (Vec<float, 8>)_mm512_maskz_cvt_roundpd_ps(__mmask8{0xff}, (__m512d)x, x86_rounding_imm<M>);
    }

    // A table of 256 16-bit values in eight registers, and 32 of them looked up by byte:
    // each pair of registers serves 64 entries by the index's low six bits, and bits 6
    // and 7 choose among the pairs.
    struct ByteTable {
        __m512i part[8];
    };

    [[gnu::always_inline]] static ByteTable byte_table(const std::uint16_t* values) noexcept {
        ByteTable t;
        for (int k = 0; k < 8; ++k) {
            t.part[k] = _mm512_loadu_si512(values + 32 * k);
        }
        return t;
    }

    [[gnu::always_inline]] static Vec<std::uint16_t, 32> look_up(const ByteTable& t, Vec<std::uint8_t, 32> bytes) noexcept {
        const __m512i index = _mm512_cvtepu8_epi16((__m256i)bytes);
        __m512i quarter[4];
        for (int k = 0; k < 4; ++k) {
            quarter[k] = _mm512_permutex2var_epi16(t.part[2 * k], index, t.part[2 * k + 1]);
        }
        const __mmask32 bit6 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x40));
        const __mmask32 bit7 = _mm512_test_epi16_mask(index, _mm512_set1_epi16(0x80));
        const __m512i low = _mm512_mask_blend_epi16(bit6, quarter[0], quarter[1]);
        const __m512i high = _mm512_mask_blend_epi16(bit6, quarter[2], quarter[3]);
        return (Vec<std::uint16_t, 32>)_mm512_mask_blend_epi16(bit7, low, high);
    }

    // Sixteen binary32 values rounded to binary16 in the mode named by the immediate, and
    // sixteen binary16 patterns widened back: the float narrowing and widening kernels.
    template <RoundingMode M = RoundingMode::NearestEven>
    [[gnu::always_inline]] static Vec<std::uint16_t, 16> narrow_float16(Vec<float, 16> x) noexcept {
        return (Vec<std::uint16_t, 16>)_mm512_maskz_cvtps_ph(all_lanes, (__m512)x, x86_half_rounding_imm<M>);
    }

    [[gnu::always_inline]] static Vec<float, 16> widen_float16(Vec<std::uint16_t, 16> h) noexcept {
        return (Vec<float, 16>)_mm512_maskz_cvtph_ps(all_lanes, (__m256i)h);
    }
};

}  // namespace tarnwell::simd::lanes
