#include "survey_kernels.hpp"
#include "lanes_neon.hpp"

// The survey kernels built for one instruction-set level (see survey_kernels.hpp), apart
// from its block kernels so that the two halves compile in parallel.
namespace tarnwell::simd::detail {

constinit const SurveyTable neon_survey_kernels = SurveyKernels<lanes::Neon>::table();

}  // namespace tarnwell::simd::detail
