#pragma once

#include <span>

#include "block_table.hpp"
#include "simd.hpp"

// What each processor family's source provides: the vector levels the running processor
// supports, each with its table of block kernels.
namespace tarnwell::simd::detail {

struct LevelKernels {
    Level level;
    const BlockTable* blocks;
};

// The vector levels of this build that the running processor supports, slowest first.
std::span<const LevelKernels> platform_levels() noexcept;

}  // namespace tarnwell::simd::detail
