#include "block_kernels.hpp"
#include "survey_kernels.hpp"
#include "lanes_avx2.hpp"

// The block and survey kernels built for one instruction-set level (see block_kernels.hpp); this
// source alone is compiled with the level's flags.
namespace tarnwell::simd::detail {

constinit const BlockTable avx2_block_kernels = BlockKernels<lanes::Avx2>::table();
constinit const SurveyTable avx2_survey_kernels = SurveyKernels<lanes::Avx2>::table();

}  // namespace tarnwell::simd::detail
