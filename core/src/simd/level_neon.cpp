#include "block_kernels.hpp"
#include "survey_kernels.hpp"
#include "lanes_neon.hpp"

// The block and survey kernels built for one instruction-set level (see block_kernels.hpp); this
// source alone is compiled with the level's flags.
namespace tarnwell::simd::detail {

constinit const BlockTable neon_block_kernels = BlockKernels<lanes::Neon>::table();
constinit const SurveyTable neon_survey_kernels = SurveyKernels<lanes::Neon>::table();

}  // namespace tarnwell::simd::detail
