#include "block_kernels.hpp"
#include "lanes_neon.hpp"

// The block kernels built for one instruction-set level (see block_kernels.hpp); this
// source and its survey sibling alone are compiled with the level's flags.
namespace tarnwell::simd::detail {

constinit const BlockTable neon_block_kernels = BlockKernels<lanes::Neon>::table();

}  // namespace tarnwell::simd::detail
