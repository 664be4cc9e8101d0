#pragma once

#include <immintrin.h>

#include <bit>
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

// Operations every x86 level does the same way, with registers up to `Bytes` wide; each
// level's struct derives from this, and the generic layer takes them in place of its own.
template <std::size_t Bytes>
struct X86Lanes {
    static constexpr std::size_t bytes = Bytes;

    // Whether any lane of a mask of 16 bytes up to the level's width is set.
    template <class M>
        requires(sizeof(M) <= Bytes)
    [[gnu::always_inline]] static bool any(M mask) noexcept {
        if constexpr (sizeof(M) == 16) {
            return _mm_testz_si128((__m128i)mask, (__m128i)mask) == 0;
        } else if constexpr (sizeof(M) == 32) {
            return _mm256_testz_si256((__m256i)mask, (__m256i)mask) == 0;
        } else {
            static_assert(sizeof(M) == 64);
            return _mm512_test_epi64_mask((__m512i)mask, (__m512i)mask) != 0;
        }
    }

    // int32 lanes whose values are inside D's range, up to eight in N vectors, narrowed
    // to D (8 or 16 bits) with the saturating packs, which are exact there; vectors of
    // two lanes are paired in registers first. Up to AVX2 the lane conversion narrows
    // with shuffles instead (float32 to uint8 on AVX2 ran at a quarter of the speed);
    // AVX-512 narrows lanes in one instruction of its own (`Avx512::narrow_int32`).
    template <class D, std::size_t L, std::size_t N>
        requires(Bytes <= 32 && sizeof(D) <= 2 && N * L <= 8 && L >= 2)
    [[gnu::always_inline]] static Vec<D, N * L> narrow_int32(const Vec<std::int32_t, L> (&parts)[N]) noexcept {
        // Whole registers, never an array of them: GCC 12 keeps such an array in memory.
        __m128i lo = _mm_setzero_si128();
        __m128i hi = _mm_setzero_si128();
        if constexpr (L == 2) {
            const auto pair = [&](std::size_t k) {
                __m128i low = _mm_setzero_si128();
                __m128i high = _mm_setzero_si128();
                __builtin_memcpy(&low, &parts[k], sizeof parts[k]);
                if (k + 1 < N) {
                    __builtin_memcpy(&high, &parts[k + 1], sizeof parts[k]);
                }
                return _mm_unpacklo_epi64(low, high);
            };
            lo = pair(0);
            if constexpr (N > 2) {
                hi = pair(2);
            }
        } else if constexpr (L == 4) {
            lo = (__m128i)parts[0];
            if constexpr (N == 2) {
                hi = (__m128i)parts[N - 1];
            }
        } else {
            __builtin_memcpy(&lo, &parts[0], 16);
            __builtin_memcpy(&hi, reinterpret_cast<const char*>(&parts[0]) + 16, 16);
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
        Vec<D, N * L> r;
        __builtin_memcpy(&r, &packed, sizeof r);
        return r;
    }

    // 8- and 16-bit integer lanes widened to int32 with one sign or zero extension
    // (pmovsx/pmovzx): the lane conversion widens in steps, in halves where the result
    // fills a 256-bit register (uint8 to float64 on AVX-512: six instructions for eight
    // lanes, against two). Wider lanes, and lane counts with no register, are left to it.
    template <class V>
        requires(sizeof(V{}[0]) <= 2 && sizeof(V) / sizeof(V{}[0]) * 4 <= Bytes &&
                 (sizeof(V) == 4 * sizeof(V{}[0]) || sizeof(V) == 8 * sizeof(V{}[0]) ||
                  sizeof(V) == 16 * sizeof(V{}[0])))
    [[gnu::always_inline]] static auto to_int32(V x) noexcept {
        using S = std::remove_cvref_t<decltype(x[0])>;
        constexpr std::size_t L = sizeof(V) / sizeof(S);
        constexpr bool bytes = sizeof(S) == 1;
        constexpr bool is_signed = std::is_signed_v<S>;
        // The zero-masked forms with every lane selected: GCC 12 reports the unmasked
        // ones' undefined starting vector as possibly uninitialised.
        [[maybe_unused]] constexpr __mmask16 all = 0xffff;
        if constexpr (L == 16 && !bytes) {
            __m256i lanes;
            __builtin_memcpy(&lanes, &x, sizeof x);
            return (Vec<std::int32_t, 16>)(is_signed ? _mm512_maskz_cvtepi16_epi32(all, lanes)
                                                     : _mm512_maskz_cvtepu16_epi32(all, lanes));
        } else {
            __m128i lanes = _mm_setzero_si128();
            __builtin_memcpy(&lanes, &x, sizeof x);
            if constexpr (L == 4) {
                return (Vec<std::int32_t, 4>)(bytes ? (is_signed ? _mm_cvtepi8_epi32(lanes) : _mm_cvtepu8_epi32(lanes))
                                                    : (is_signed ? _mm_cvtepi16_epi32(lanes) : _mm_cvtepu16_epi32(lanes)));
            } else if constexpr (L == 8) {
                return (Vec<std::int32_t, 8>)(bytes ? (is_signed ? _mm256_cvtepi8_epi32(lanes) : _mm256_cvtepu8_epi32(lanes))
                                                    : (is_signed ? _mm256_cvtepi16_epi32(lanes)
                                                                 : _mm256_cvtepu16_epi32(lanes)));
            } else {
                return (Vec<std::int32_t, 16>)(is_signed ? _mm512_maskz_cvtepi8_epi32(all, lanes)
                                                         : _mm512_maskz_cvtepu8_epi32(all, lanes));
            }
        }
    }

    // min and max of float lanes: `a < b ? a : b` and `a > b ? a : b`, which is what
    // minps/maxps and their siblings compute, the second operand coming back where the
    // lanes are equal or unordered. GCC 12 compiles the generic form to a compare and a
    // blend on AVX-512 (float32 to int16 clamp: four instructions per vector for two).
    template <class V>
        requires(std::is_floating_point_v<std::remove_cvref_t<decltype(V{}[0])>> && sizeof(V) <= Bytes &&
                 sizeof(V) >= 16)
    [[gnu::always_inline]] static V min(V a, V b) noexcept {
        return extreme<false>(a, b);
    }

    template <class V>
        requires(std::is_floating_point_v<std::remove_cvref_t<decltype(V{}[0])>> && sizeof(V) <= Bytes &&
                 sizeof(V) >= 16)
    [[gnu::always_inline]] static V max(V a, V b) noexcept {
        return extreme<true>(a, b);
    }

    // 32-bit lanes widened to 64-bit ones that fill a 512-bit register, and binary32
    // lanes to binary64 ones that fill a 256-bit one, in one instruction: GCC 12 converts
    // the two halves apart and joins them, an extract, two conversions and an insert
    // (float64 to float32 nearest-away widens twice a vector; float16 to float64 on AVX2
    // took 1.9x the time of one conversion).
    template <class W, class V>
        requires((Bytes == 64 && sizeof(V) == 32 && sizeof(W) == 64 && sizeof(V{}[0]) == 4 &&
                  (std::is_same_v<std::remove_cvref_t<decltype(W{}[0])>, double> ||
                   std::is_integral_v<std::remove_cvref_t<decltype(V{}[0])>>)) ||
                 (Bytes >= 32 && sizeof(V) == 16 && std::is_same_v<std::remove_cvref_t<decltype(V{}[0])>, float> &&
                  std::is_same_v<W, Vec<double, 4>>))
    [[gnu::always_inline]] static W convert(V x) noexcept {
        using S = std::remove_cvref_t<decltype(x[0])>;
        using T = std::remove_cvref_t<decltype(W{}[0])>;
        // The zero-masked forms with every lane selected, as in to_int32.
        constexpr __mmask8 all = 0xff;
        if constexpr (sizeof(V) == 16) {
            return (W)_mm256_cvtps_pd((__m128)x);
        } else if constexpr (std::is_same_v<S, float>) {
            return (W)_mm512_maskz_cvtps_pd(all, (__m256)x);
        } else if constexpr (std::is_same_v<T, double>) {
            return (W)(std::is_signed_v<S> ? _mm512_maskz_cvtepi32_pd(all, (__m256i)x)
                                           : _mm512_maskz_cvtepu32_pd(all, (__m256i)x));
        } else {
            return (W)(std::is_signed_v<S> ? _mm512_maskz_cvtepi32_epi64(all, (__m256i)x)
                                           : _mm512_maskz_cvtepu32_epi64(all, (__m256i)x));
        }
    }

    // 64-bit integer lanes to binary64 below AVX-512, which has no instruction for it: the
    // high and low halves are placed exactly in the significands of 2^84 (2^84 + 2^83 for
    // a signed high half) and 2^52 and summed with one rounding, to nearest in the default
    // environment every conversion runs in. GCC 12 converts lane by lane, uint64 with a
    // branch on the top bit (random sources: 5.5x a copy of the same bytes); int64 in
    // SSE4.1's two lanes is as fast that way (int64 to float32 took 1.28x its time here).
    template <class W, class V>
        requires(Bytes < 64 && sizeof(W) == sizeof(V) && std::is_integral_v<std::remove_cvref_t<decltype(V{}[0])>> &&
                 sizeof(V{}[0]) == 8 && std::is_same_v<std::remove_cvref_t<decltype(W{}[0])>, double> &&
                 (Bytes == 32 || std::is_unsigned_v<std::remove_cvref_t<decltype(V{}[0])>>))
    [[gnu::always_inline]] static W convert(V x) noexcept {
        using U = Vec<std::uint64_t, sizeof(V) / 8>;
        constexpr bool is_signed = std::is_signed_v<std::remove_cvref_t<decltype(x[0])>>;
        constexpr double high_base = is_signed ? 0x1.8p84 : 0x1p84;
        // The signed half is added to the pattern, moving the value by whole units of 2^32.
        const U high_bits = is_signed ? (U)(x >> 32) + std::bit_cast<std::uint64_t>(high_base)
                                      : ((U)x >> 32) | std::bit_cast<std::uint64_t>(high_base);
        const W high = (W)high_bits - (high_base + 0x1p52);
        const W low = (W)(((U)x & 0xffffffff) | std::bit_cast<std::uint64_t>(0x1p52));
        return high + low;
    }

    // uint64 lanes to binary32 below AVX-512, rounded to nearest once: a value from 2^53
    // on keeps its bits from 2^11 up, the lowest of them set if any below it is (binary32
    // rounds such a value at 2^29 or higher, so the rounding is unchanged), and is then
    // exact in binary64, which narrows with the one rounding. GCC 12 converts lane by lane
    // with a branch on the top bit (uint64 to float32: 5.9x a copy of the same bytes).
    // int64 lanes keep GCC's conversion, which measured faster than this form (int64 to
    // float32 in a directed mode took 1.1-1.2x its time this way).
    template <class W, class V>
        requires(Bytes < 64 && sizeof(W) * 2 == sizeof(V) && std::is_same_v<std::remove_cvref_t<decltype(V{}[0])>, std::uint64_t> &&
                 std::is_same_v<std::remove_cvref_t<decltype(W{}[0])>, float>)
    [[gnu::always_inline]] static W convert(V x) noexcept {
        constexpr std::size_t L = sizeof(V) / 8;
        using U = Vec<std::uint64_t, L>;
        constexpr std::uint64_t dropped = 0x7ff;
        const U wide = (U)((x >> 53) != 0);
        const U sticky = (U)((x & dropped) != 0) & (dropped + 1);
        const U kept = (x & ~(wide & dropped)) | (wide & sticky);
        return __builtin_convertvector(convert<Vec<double, L>>(kept), W);
    }

    // Binary64 lanes to 64-bit integer lanes below AVX-512, which has no instruction for
    // it, truncating as the lane conversion does, for values inside the target's range:
    // the truncated value t splits exactly into floor(t / 2^32) and t less 2^32 times
    // that, and each half is read off the significand of 2^52 (2^52 + 2^51 for a signed
    // high half) added to it. GCC 12 converts lane by lane, and to uint64 with a branch
    // on each element (float32 to uint64: 12.8x a copy of the same bytes); to int64 in
    // SSE4.1's two lanes that is faster (float64 to int64 took 1.26x its time here).
    template <class W, class V>
        requires(Bytes < 64 && sizeof(W) == sizeof(V) && std::is_same_v<std::remove_cvref_t<decltype(V{}[0])>, double> &&
                 std::is_integral_v<std::remove_cvref_t<decltype(W{}[0])>> && sizeof(W{}[0]) == 8 &&
                 (Bytes == 32 || std::is_unsigned_v<std::remove_cvref_t<decltype(W{}[0])>>))
    [[gnu::always_inline]] static W convert(V x) noexcept {
        using T = std::remove_cvref_t<decltype(W{}[0])>;
        using U = Vec<std::uint64_t, sizeof(V) / 8>;
        const auto round = [](V v, auto direction) {
            constexpr int imm = decltype(direction)::value | _MM_FROUND_NO_EXC;
            if constexpr (sizeof(V) == 16) {
                return (V)_mm_round_pd((__m128d)v, imm);
            } else {
                return (V)_mm256_round_pd((__m256d)v, imm);
            }
        };
        const V t = round(x, std::integral_constant<int, _MM_FROUND_TO_ZERO>{});
        const V high = round(t * 0x1p-32, std::integral_constant<int, _MM_FROUND_TO_NEG_INF>{});
        const V low = t - high * 0x1p32;
        constexpr double low_base = 0x1p52;
        constexpr double high_base = std::is_signed_v<T> ? 0x1.8p52 : 0x1p52;
        const U low_bits = (U)(low + low_base) - std::bit_cast<std::uint64_t>(low_base);
        const U high_bits = (U)(high + high_base) - std::bit_cast<std::uint64_t>(high_base);
        return (W)((high_bits << 32) + low_bits);
    }

    // 16-bit integer lanes extended to 64-bit ones that fill a register of 256 or 512
    // bits, within their signedness, in one instruction: GCC 12 extends them element by
    // element through general registers (int8 to int64 with a one-entry map on AVX-512:
    // 2.8x the conversion without one; on AVX2 without a map: 2.6x NumPy's cast).
    template <class W, class V>
        requires(Bytes >= 32 && sizeof(V) * 4 == Bytes && sizeof(W) == Bytes && sizeof(V{}[0]) == 2 &&
                 std::is_integral_v<std::remove_cvref_t<decltype(V{}[0])>> &&
                 std::is_integral_v<std::remove_cvref_t<decltype(W{}[0])>>)
    [[gnu::always_inline]] static W convert(V x) noexcept {
        using S = std::remove_cvref_t<decltype(x[0])>;
        if constexpr (Bytes == 32) {
            __m128i lanes = _mm_setzero_si128();
            __builtin_memcpy(&lanes, &x, sizeof x);
            return (W)(std::is_signed_v<S> ? _mm256_cvtepi16_epi64(lanes) : _mm256_cvtepu16_epi64(lanes));
        } else {
            constexpr __mmask8 all = 0xff;
            return (W)(std::is_signed_v<S> ? _mm512_maskz_cvtepi16_epi64(all, (__m128i)x)
                                           : _mm512_maskz_cvtepu16_epi64(all, (__m128i)x));
        }
    }

private:
    template <bool Larger, class V>
    [[gnu::always_inline]] static V extreme(V a, V b) noexcept {
        constexpr bool single = sizeof(a[0]) == 4;
        if constexpr (sizeof(V) == 16) {
            if constexpr (single) {
                return (V)(Larger ? _mm_max_ps((__m128)a, (__m128)b) : _mm_min_ps((__m128)a, (__m128)b));
            } else {
                return (V)(Larger ? _mm_max_pd((__m128d)a, (__m128d)b) : _mm_min_pd((__m128d)a, (__m128d)b));
            }
        } else if constexpr (sizeof(V) == 32) {
            if constexpr (single) {
                return (V)(Larger ? _mm256_max_ps((__m256)a, (__m256)b) : _mm256_min_ps((__m256)a, (__m256)b));
            } else {
                return (V)(Larger ? _mm256_max_pd((__m256d)a, (__m256d)b) : _mm256_min_pd((__m256d)a, (__m256d)b));
            }
        } else if constexpr (single) {
            constexpr __mmask16 all = 0xffff;
            return (V)(Larger ? _mm512_maskz_max_ps(all, (__m512)a, (__m512)b)
                              : _mm512_maskz_min_ps(all, (__m512)a, (__m512)b));
        } else {
            constexpr __mmask8 all = 0xff;
            return (V)(Larger ? _mm512_maskz_max_pd(all, (__m512d)a, (__m512d)b)
                              : _mm512_maskz_min_pd(all, (__m512d)a, (__m512d)b));
        }
    }
};

// The binary16 conversions of the x86 levels with F16C (AVX2 and AVX-512) on four and
// eight lanes: binary32 rounded to binary16 in the mode named by the immediate (never the
// control register), and binary16 patterns widened back exactly. Four lanes serve the
// integer-to-float kernels, which compute in binary64; eight the float kernels. Each
// level's width makes its copy a distinct symbol.
template <std::size_t Bytes>
struct X86Halves {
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

    template <RoundingMode M = RoundingMode::NearestEven>
    [[gnu::always_inline]] static Vec<std::uint16_t, 8> narrow_float16(Vec<float, 8> x) noexcept {
        return (Vec<std::uint16_t, 8>)_mm256_cvtps_ph((__m256)x, x86_half_rounding_imm<M>);
    }

    [[gnu::always_inline]] static Vec<float, 8> widen_float16(Vec<std::uint16_t, 8> h) noexcept {
        return (Vec<float, 8>)_mm256_cvtph_ps((__m128i)h);
    }
};

}  // namespace tarnwell::simd::lanes
