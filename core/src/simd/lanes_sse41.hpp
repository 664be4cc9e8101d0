#pragma once

#include <cstddef>

#include "lanes.hpp"
#include "lanes_x86.hpp"

// SSE4.1: 128-bit vectors with rounding in a named direction; no binary16 conversions.
namespace tarnwell::simd::lanes {

struct Sse41 : X86Lanes<16> {
    // SSE4.1 compares 64-bit lanes only in SSE4.2; emulated, the
    // integer kernels of 64-bit sources ran at half the element loop's speed.
    static constexpr bool has_64_bit_compare = false;
    static constexpr bool narrows_float16 = false;
    // Narrowing int32 lanes to 8 and 16 bits goes through pack_int32 (lanes_x86.hpp).
    static constexpr bool packs_int32 = true;
    static constexpr bool looks_up_bytes = false;
    static constexpr bool has_float16 = false;
    static constexpr bool converts_int32_rounded = false;
    static constexpr bool embeds_rounding = false;

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<float, 4> round(Vec<float, 4> x) noexcept {
        return (Vec<float, 4>)_mm_round_ps((__m128)x, x86_rounding_imm<M>);
    }

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<double, 2> round(Vec<double, 2> x) noexcept {
        return (Vec<double, 2>)_mm_round_pd((__m128d)x, x86_rounding_imm<M>);
    }

    template <class D, std::size_t L>
    [[gnu::always_inline]] static Vec<D, L> pack_int32(Vec<std::int32_t, L> x) noexcept {
        return lanes::pack_int32<Sse41, D, L>(x);
    }

    template <class M>
    [[gnu::always_inline]] static bool any(M mask) noexcept {
        static_assert(sizeof(M) == bytes);
        return _mm_testz_si128((__m128i)mask, (__m128i)mask) == 0;
    }
};

}  // namespace tarnwell::simd::lanes
