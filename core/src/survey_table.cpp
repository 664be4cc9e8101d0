#include "simd/survey_table.hpp"

#include "simd/simd.hpp"

// The survey kernels of the active vector level: the level that the conversions use,
// pinned or chosen at run time.
namespace tarnwell::simd::detail {

const SurveyTable* active_survey_table() noexcept {
    switch (active_level()) {
#if defined(__x86_64__)
        case Level::Sse41:
            return &sse41_survey_kernels;
        case Level::Avx2:
            return &avx2_survey_kernels;
        case Level::Avx512:
            return &avx512_survey_kernels;
#elif defined(__aarch64__)
        case Level::Neon:
            return &neon_survey_kernels;
#endif
        default:
            return nullptr;
    }
}

}  // namespace tarnwell::simd::detail
