#include "survey_kernels.hpp"
#include "lanes_avx512.hpp"

// The survey kernels built for one instruction-set level (see survey_kernels.hpp), apart
// from its block kernels so that the two halves compile in parallel.
namespace tarnwell::simd::detail {

constinit const SurveyTable avx512_survey_kernels = SurveyKernels<lanes::Avx512>::table();

}  // namespace tarnwell::simd::detail
