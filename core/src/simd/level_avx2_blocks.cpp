#include "block_kernels.hpp"
#include "lanes_avx2.hpp"

// The block kernels built for one instruction-set level (see block_kernels.hpp); this
// source and its survey sibling alone are compiled with the level's flags.
namespace tarnwell::simd::detail {

constinit const BlockTable avx2_block_kernels = BlockKernels<lanes::Avx2>::table();

}  // namespace tarnwell::simd::detail
