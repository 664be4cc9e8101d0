#include "block_kernels.hpp"
#include "survey_kernels.hpp"
#include "lanes_sse41.hpp"

// The block and survey kernels built for one instruction-set level (see block_kernels.hpp); this
// source alone is compiled with the level's flags.
namespace tarnwell::simd::detail {

constinit const BlockTable sse41_block_kernels = BlockKernels<lanes::Sse41>::table();
constinit const SurveyTable sse41_survey_kernels = SurveyKernels<lanes::Sse41>::table();

}  // namespace tarnwell::simd::detail
