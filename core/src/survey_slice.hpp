#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "element_outcome.hpp"
#include "element_types.hpp"
#include "float_to_int_range.hpp"
#include "policy.hpp"

namespace tarnwell {

// What a conversion would do to every element of a slice: the number of elements of each
// outcome, and the first element it would fail at with the element loop's error for it.
struct SliceSurvey {
    std::array<std::uint64_t, outcome_count> counts{};
    std::optional<std::size_t> first_failure;
    std::optional<CastError> error;

    std::uint64_t count(Outcome outcome) const noexcept { return counts[static_cast<std::size_t>(outcome)]; }
    std::uint64_t& count(Outcome outcome) noexcept { return counts[static_cast<std::size_t>(outcome)]; }
};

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
    const RangePolicy policy = range_policy(config.out_of_range);
    const auto by_policy = [&]<RoundingMode Mode>() {
        switch (policy) {
            case RangePolicy::Check:
                return visit.template operator()<Mode, RangePolicy::Check>();
            case RangePolicy::Clamp:
                return visit.template operator()<Mode, RangePolicy::Clamp>();
            case RangePolicy::Wrap:
                break;
        }
        return visit.template operator()<Mode, RangePolicy::Wrap>();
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

// The survey of a slice of any (S, D) pair: what convert_slice with the same configuration
// would do to each element, without writing anything.
template <Element S, Element D>
SliceSurvey survey_slice(std::span<const S> src, const CastConfig<S, D>& config) {
    return survey_slice_elements(src, config);
}

}  // namespace tarnwell
