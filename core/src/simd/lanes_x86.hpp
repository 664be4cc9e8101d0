#pragma once

#include <immintrin.h>

#include "../policy.hpp"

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

}  // namespace tarnwell::simd::lanes
