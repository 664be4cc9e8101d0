#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "element_outcome.hpp"
#include "element_types.hpp"
#include "float_to_int_range.hpp"
#include "fp_environment.hpp"
#include "int_to_float.hpp"
#include "int_to_int.hpp"
#include "nan_keyed_map.hpp"
#include "pair_road.hpp"
#include "policy.hpp"
#include "simd/block_table.hpp"
#include "simd/survey_table.hpp"

namespace tarnwell {

namespace detail {

// Classifies src (which starts at `base` in the surveyed slice) element by element, as the
// conversion's element loop decides each element, and adds the outcomes to `survey`.
template <Element S, Element D, RoundingMode Mode, RangePolicy Policy>
void survey_elements(std::span<const S> src, std::size_t base, const CastConfig<S, D>& config,
                     SliceSurvey& survey) {
    const std::span<const MapEntry<S, D>> entries(config.entries);
    for (std::size_t i = 0; i < src.size(); ++i) {
        const bool mapped = !entries.empty() && find_entry(entries, src[i]) != nullptr;
        const Outcome outcome = mapped ? Outcome::Mapped : unmapped_outcome<S, D, Mode, Policy>(src[i]);
        ++survey.count(outcome);
        if (outcome == Outcome::Failed && !survey.first_failure) {
            survey.first_failure = base + i;
            survey.error = element_error<S, D>(src[i], config.rounding, config.out_of_range);
        }
    }
}

// Whether the family reads the rounding mode; the others take one instantiation.
template <Element S, Element D>
inline constexpr bool survey_reads_mode = !(IntegerElement<S> && IntegerElement<D>);

// Calls visit.template operator()<Mode, Policy>() with the configured mode and policy as
// compile-time constants.
template <Element S, Element D, class Visitor>
void with_survey_rule(const CastConfig<S, D>& config, Visitor&& visit) {
    const auto by_policy = [&]<RoundingMode Mode>() {
        with_range_policy(range_policy(config.out_of_range),
                          [&]<RangePolicy Policy>() { visit.template operator()<Mode, Policy>(); });
    };
    if constexpr (survey_reads_mode<S, D>) {
        with_rounding_mode(config.rounding, by_policy);
    } else {
        by_policy.template operator()<RoundingMode::NearestEven>();
    }
}

}  // namespace detail

// Surveys a slice by the element loop's rules alone, one element at a time.
template <Element S, Element D>
SliceSurvey survey_slice_elements(std::span<const S> src, const CastConfig<S, D>& config) {
    SliceSurvey survey;
    detail::with_survey_rule(config, [&]<RoundingMode Mode, detail::RangePolicy Policy>() {
        detail::survey_elements<S, D, Mode, Policy>(src, 0, config, survey);
    });
    return survey;
}

namespace detail {

// Runs the survey kernel over the slice and hands every block it stops at, and the
// elements after the last whole block, to the element survey; the kernel resumes after
// each handed block.
template <Element S, Element D>
void survey_by_blocks(simd::SurveyKernel<S, D> kernel, std::span<const S> src, const CastConfig<S, D>& config,
                      SliceSurvey& survey) {
    simd::SurveyRule rule{range_policy(config.out_of_range), false, config.rounding};
    if constexpr (FloatElement<S>) {
        rule.nan_mapped = nan_keyed_target(config.entries).has_value();
    }
    if (!rule.nan_mapped) {
        rule.map = *simd::block_map_of(std::span<const MapEntry<S, D>>(config.entries));
    }
    simd::SurveyTally tally;
    const std::size_t n = src.size();
    std::size_t i = 0, tallied = 0;
    with_survey_rule(config, [&]<RoundingMode Mode, RangePolicy Policy>() {
        while (true) {
            const std::size_t done = kernel.run(src.data() + i, n - i, rule, tally);
            i += done;
            tallied += done;
            if (i == n) {
                return;
            }
            const std::size_t count = std::min(simd::block_elements, n - i);
            survey_elements<S, D, Mode, Policy>(src.subspan(i, count), i, config, survey);
            i += count;
        }
    });
    survey.count(Outcome::Mapped) += tally.mapped;
    survey.count(Outcome::Exact) += tally.exact;
    survey.count(rule.nan_mapped ? Outcome::Mapped : Outcome::Nan) += tally.nan;
    // A float target is never wrapped: what overflows it is clamped.
    const bool clamped = FloatElement<D> || rule.policy == RangePolicy::Clamp;
    survey.count(clamped ? Outcome::Clamped : Outcome::Wrapped) += tally.beyond;
    survey.count(Outcome::Rounded) += tallied - tally.mapped - tally.exact - tally.nan - tally.beyond;
}

}  // namespace detail

namespace detail {

// Slices with no map, a map of up to block_map_capacity entries or a NaN-keyed map of a
// float source go to the pair's survey kernel; larger maps to the element survey. The
// pair's road in the core library (pair_road.hpp) holds it.
template <Element S, Element D>
SliceSurvey survey_slice_by_kind(std::span<const S> src, const CastConfig<S, D>& config) {
    bool by_kernel = config.entries.size() <= simd::block_map_capacity;
    if constexpr (FloatElement<S>) {
        by_kernel = by_kernel || nan_keyed_target(config.entries).has_value();
    }
    if (!by_kernel) {
        return survey_slice_elements(src, config);
    }
    SliceSurvey survey;
    if constexpr (simd::every_value_exact<S, D>()) {
        if (config.entries.empty()) {
            survey.count(Outcome::Exact) = src.size();
            return survey;
        }
    }
    const simd::SurveyKernel<S, D> kernel = simd::survey_kernel<S, D>();
    if (kernel.run == nullptr) {
        return survey_slice_elements(src, config);
    }
    survey_by_blocks(kernel, src, config, survey);
    return survey;
}

}  // namespace detail

// The survey of a slice of any (S, D) pair: what convert_slice with the same configuration
// would do to each element, without writing anything. Like the conversion, it runs in the
// default floating-point environment whatever the calling thread's, through the pair's road.
template <Element S, Element D>
SliceSurvey survey_slice(std::span<const S> src, const CastConfig<S, D>& config) {
    const DefaultFloatEnvironment environment;
    return detail::pair_road<S, D>().survey(src, config);
}

}  // namespace tarnwell
