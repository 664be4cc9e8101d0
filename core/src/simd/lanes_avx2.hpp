/*
 * Rounds 256-bit float and double vectors itself and inherits integer narrowing, widening, min and
 * max from X86Lanes and binary16 conversions from X86Halves.
 */
#pragma once

#include <cstddef>

#include "lanes.hpp"
#include "lanes_x86.hpp"

// AVX2 with F16C: 256-bit vectors, rounding in a named direction, binary16 conversions.
namespace tarnwell::simd::lanes {

struct Avx2 : X86Lanes<32>, X86Halves<32> {
    static constexpr Capabilities capabilities{
        .compares_64_bit = true, .widens_float16 = true, .narrows_float16 = true};

    // NearestAway has no case of its own in x86_rounding_imm, so it rounds ties to even here: 2.5
    // gives 2.
    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<float, 8> round(Vec<float, 8> x) noexcept {
        return (Vec<float, 8>)_mm256_round_ps((__m256)x, x86_rounding_imm<M>);
    }

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<double, 4> round(Vec<double, 4> x) noexcept {
        return (Vec<double, 4>)_mm256_round_pd((__m256d)x, x86_rounding_imm<M>);
    }
};

}  // namespace tarnwell::simd::lanes
