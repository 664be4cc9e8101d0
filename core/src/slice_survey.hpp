#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "cast_error.hpp"

namespace tarnwell {

// What a conversion does to one element, in the order it decides: a map hit first, then
// the family's rounding and range rules.
enum class Outcome : std::uint8_t { Mapped, Exact, Rounded, Clamped, Wrapped, Nan, Failed };

inline constexpr std::size_t outcome_count = 7;

// What a conversion would do to every element of a slice: the number of elements of each
// outcome, and the first element it would fail at with the element loop's error for it.
struct SliceSurvey {
    std::array<std::uint64_t, outcome_count> counts{};
    std::optional<std::size_t> first_failure;
    std::optional<CastError> error;

    std::uint64_t count(Outcome outcome) const noexcept { return counts[static_cast<std::size_t>(outcome)]; }
    std::uint64_t& count(Outcome outcome) noexcept { return counts[static_cast<std::size_t>(outcome)]; }
};

}  // namespace tarnwell
