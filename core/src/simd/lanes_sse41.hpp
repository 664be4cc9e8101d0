#pragma once

#include <cstddef>

#include "lanes.hpp"
#include "lanes_x86.hpp"

// SSE4.1: 128-bit vectors with rounding in a named direction; no binary16 conversions.
namespace tarnwell::simd::lanes {

struct Sse41 : X86Lanes<16> {
    // SSE4.1 compares 64-bit lanes only in SSE4.2; emulated, the integer kernels of
    // 64-bit sources ran at half the element loop's speed.
    static constexpr Capabilities capabilities{
        .compares_64_bit = false, .widens_float16 = false, .narrows_float16 = false};

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<float, 4> round(Vec<float, 4> x) noexcept {
        return (Vec<float, 4>)_mm_round_ps((__m128)x, x86_rounding_imm<M>);
    }

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<double, 2> round(Vec<double, 2> x) noexcept {
        return (Vec<double, 2>)_mm_round_pd((__m128d)x, x86_rounding_imm<M>);
    }
};

}  // namespace tarnwell::simd::lanes
