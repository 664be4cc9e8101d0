#include <array>

#include "levels.hpp"

// Every 64-bit Arm processor has 128-bit NEON vectors, so the NEON level is always there.
namespace tarnwell::simd::detail {
namespace {

constexpr std::array<LevelKernels, 1> levels = {{{Level::Neon, &neon_block_kernels}}};

}  // namespace

std::span<const LevelKernels> platform_levels() noexcept { return levels; }

}  // namespace tarnwell::simd::detail
