#pragma once

#include <arm_neon.h>

#include <cstddef>

#include "../policy.hpp"
#include "lanes.hpp"

// NEON on 64-bit Arm: 128-bit vectors, rounding in a named direction (the frint
// instructions that name one, never the current direction), binary16 widening.
namespace tarnwell::simd::lanes {

struct Neon {
    static constexpr std::size_t bytes = 16;
    // The binary16 narrowing rounds in the current direction, not in one named in the
    // instruction.
    static constexpr Capabilities capabilities{
        .compares_64_bit = true, .widens_float16 = true, .narrows_float16 = false};

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<float, 4> round(Vec<float, 4> x) noexcept {
        const auto v = (float32x4_t)x;
        if constexpr (M == RoundingMode::TowardsZero) {
            return (Vec<float, 4>)vrndq_f32(v);
        } else if constexpr (M == RoundingMode::TowardsPositive) {
            return (Vec<float, 4>)vrndpq_f32(v);
        } else if constexpr (M == RoundingMode::TowardsNegative) {
            return (Vec<float, 4>)vrndmq_f32(v);
        } else {
            return (Vec<float, 4>)vrndnq_f32(v);
        }
    }

    template <RoundingMode M>
    [[gnu::always_inline]] static Vec<double, 2> round(Vec<double, 2> x) noexcept {
        const auto v = (float64x2_t)x;
        if constexpr (M == RoundingMode::TowardsZero) {
            return (Vec<double, 2>)vrndq_f64(v);
        } else if constexpr (M == RoundingMode::TowardsPositive) {
            return (Vec<double, 2>)vrndpq_f64(v);
        } else if constexpr (M == RoundingMode::TowardsNegative) {
            return (Vec<double, 2>)vrndmq_f64(v);
        } else {
            return (Vec<double, 2>)vrndnq_f64(v);
        }
    }

    template <class M>
    [[gnu::always_inline]] static bool any(M mask) noexcept {
        static_assert(sizeof(M) == bytes);
        return vmaxvq_u32((uint32x4_t)mask) != 0;
    }

    // Four binary16 bit patterns widened exactly to binary32, and two (the lanes of a
    // conversion to 64-bit integers, which computes in binary64).
    [[gnu::always_inline]] static Vec<float, 4> widen_float16(Vec<std::uint16_t, 4> h) noexcept {
        return (Vec<float, 4>)vcvt_f32_f16(vreinterpret_f16_u16((uint16x4_t)h));
    }

    [[gnu::always_inline]] static Vec<float, 2> widen_float16(Vec<std::uint16_t, 2> h) noexcept {
        const Vec<float, 4> four = widen_float16(Vec<std::uint16_t, 4>{h[0], h[1]});
        return Vec<float, 2>{four[0], four[1]};
    }
};

}  // namespace tarnwell::simd::lanes
