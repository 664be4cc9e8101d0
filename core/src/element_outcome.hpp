#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "element_types.hpp"
#include "float_to_float.hpp"
#include "float_to_int.hpp"
#include "float_to_int_range.hpp"
#include "int_to_float.hpp"
#include "int_to_int.hpp"
#include "policy.hpp"
#include "rounding_step.hpp"
#include "slice_survey.hpp"

namespace tarnwell {

namespace detail {

// Whether the float `value` (integral, as every integer-to-float result is) equals the
// integer x. The bounds are powers of two, exact in binary64, so the truncation is
// defined wherever it is taken.
template <IntegerElement S>
constexpr bool float_equals_integer(double value, S x) noexcept {
    constexpr int bits = ElementTraits<S>::bits;
    constexpr bool is_signed = ElementTraits<S>::min < 0;
    constexpr double below = is_signed ? -power_of_two<double>(bits - 1) : 0.0;
    constexpr double above = power_of_two<double>(is_signed ? bits - 1 : bits);
    return value >= below && value < above && static_cast<S>(value) == x;
}

// The outcome of one unmapped element under a compile-time mode and policy, by the rules
// the family's element loop converts it with.
template <Element S, Element D, RoundingMode Mode, RangePolicy Policy>
constexpr Outcome unmapped_outcome(S x) noexcept {
    constexpr auto beyond_range = [] {
        switch (Policy) {
            case RangePolicy::Clamp:
                return Outcome::Clamped;
            case RangePolicy::Wrap:
                return Outcome::Wrapped;
            case RangePolicy::Check:
                break;
        }
        return Outcome::Failed;
    }();
    if constexpr (IntegerElement<S> && IntegerElement<D>) {
        using Range = IntegerRange<S, D>;
        return x >= Range::lo && x <= Range::hi ? Outcome::Exact : beyond_range;
    } else if constexpr (FloatElement<S> && IntegerElement<D>) {
        using Range = FloatToIntRange<S, D>;
        const auto a = widen_for_arithmetic(x);
        if (a != a) {
            return Outcome::Failed;
        }
        const auto r = round_with_mode<Mode>(a);
        if (Policy == RangePolicy::Wrap && is_infinite(r)) {
            return Outcome::Failed;  // an infinity never wraps
        }
        if (r < Range::lo || r > Range::hi) {
            return beyond_range;
        }
        // Inside the allowed range but outside D: a rounded-up or infinite bound, which
        // the conversion saturates.
        if (r < Range::low_limit || r >= Range::high_limit) {
            return Outcome::Clamped;
        }
        return r == a ? Outcome::Exact : Outcome::Rounded;
    } else if constexpr (IntegerElement<S> && FloatElement<D>) {
        const D nearest = nearest_float<S, D>(x);
        const D result = int_to_float_always_nearest<S, D> ? nearest : apply_rounding_mode<Mode>(to_double(x), nearest);
        if (is_infinite(result)) {
            return Outcome::Clamped;  // the value is lost as a float narrowing's overflow is
        }
        return float_equals_integer(to_double(result), x) ? Outcome::Exact : Outcome::Rounded;
    } else {
        if (is_nan(x)) {
            return Outcome::Nan;
        }
        if constexpr (!float_narrowing<S, D>) {
            return Outcome::Exact;
        } else {
            const D result = apply_rounding_mode<Mode>(to_double(x), float_to_float_nearest<S, D>(x));
            if (float_overflowed(x, result)) {
                return Policy == RangePolicy::Clamp ? Outcome::Clamped : Outcome::Failed;
            }
            return to_double(result) == to_double(x) ? Outcome::Exact : Outcome::Rounded;
        }
    }
}

}  // namespace detail

// The error the element loop raises for an element whose outcome is Failed.
template <Element S, Element D>
CastError element_error(S x, RoundingMode mode, std::optional<OutOfRangeMode> out_of_range) {
    if constexpr (IntegerElement<S> && IntegerElement<D>) {
        return integer_out_of_range<S, D>(x);
    } else if constexpr (FloatElement<S> && IntegerElement<D>) {
        return detail::float_to_int_error<S, D>(x, mode, detail::range_policy(out_of_range));
    } else if constexpr (FloatElement<S> && FloatElement<D>) {
        return float_out_of_range<S, D>(x);
    } else {
        throw InternalFailure("integer-to-float conversion has no failing element");
    }
}

}  // namespace tarnwell
