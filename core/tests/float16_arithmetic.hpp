#pragma once

#include <cstdint>

#include "float16.hpp"

// binary16 arithmetic for the tests' reference computations.
namespace tarnwell {

// binary32 carries 24 >= 2 * 11 + 2 significand bits, so rounding the binary32 sum of two
// binary16 values to binary16 is the correctly rounded binary16 sum.
inline float16 operator+(float16 a, float16 b) noexcept { return float16(float(a) + float(b)); }
inline float16 operator-(float16 a, float16 b) noexcept { return float16(float(a) - float(b)); }
constexpr float16 abs(float16 h) noexcept { return float16::from_bits(static_cast<std::uint16_t>(h.bits() & 0x7fffu)); }

}  // namespace tarnwell
