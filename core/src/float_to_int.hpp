#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "cast_float.hpp"
#include "element_types.hpp"
#include "float16.hpp"
#include "float_bits.hpp"
#include "float_to_int_range.hpp"
#include "nan_keyed_map.hpp"
#include "simd/block_path.hpp"
#include "simd/block_table.hpp"
#include "whole_unit_outcome.hpp"

namespace tarnwell {

template <FloatElement F, IntegerElement D>
OutOfRange float_to_int_out_of_range(double value) noexcept {
    using Range = FloatToIntRange<F, D>;
    return OutOfRange{value, static_cast<double>(Range::lo), static_cast<double>(Range::hi)};
}

namespace detail {

// An integral or infinite value truncated to D with saturation at both ends, without
// branches: the value is clamped to the powers of two around D (the upper one minus one
// unit, so that the conversion is defined), and where D's maximum is not a value of the
// arithmetic type a select puts it in. Unless `any_value`, only the limits that values
// inside [lo, hi] can pass are applied.
template <FloatElement F, IntegerElement D, bool any_value>
constexpr D saturating_truncate(ArithmeticFloat<F> v) noexcept {
    using Range = FloatToIntRange<F, D>;
    constexpr bool clamp_low = any_value || Range::low_may_overflow;
    constexpr bool clamp_high = any_value || Range::high_may_overflow;
    auto clamped = v;
    if constexpr (clamp_low) {
        clamped = std::max(clamped, Range::low_limit);
    }
    if constexpr (clamp_high) {
        clamped = std::min(clamped, Range::below_high_limit);
    }
    const auto converted = static_cast<D>(clamped);
    if constexpr (clamp_high && !Range::max_is_exact) {
        return v >= Range::high_limit ? ElementTraits<D>::max : converted;
    }
    return converted;
}

// Wrap of a finite rounded value r outside [lo, hi]: a = r - lo, m = rem_euclid(a, 2^w),
// v = m + lo, each rounded to nearest even in the arithmetic type, then saturated. A
// large r loses low bits in these steps (float64 1e300 wraps to int8 -128), so the
// steps are kept as they are, with sums that ignore the environment's rounding
// direction.
template <FloatElement F, IntegerElement D>
[[gnu::noinline]] D wrap_out_of_range(ArithmeticFloat<F> r) noexcept {
    using Range = FloatToIntRange<F, D>;
    using Arithmetic = ArithmeticFloat<F>;
    if constexpr (Range::lo == 0) {
        return saturating_truncate<F, D, true>(rem_euclid(r, Range::modulus));  // both sums with 0 are exact
    } else {
        const Arithmetic a = nearest_even_sum(r, -Range::lo);
        const Arithmetic m = rem_euclid(a, Range::modulus);
        return saturating_truncate<F, D, true>(nearest_even_sum(m, Range::lo));
    }
}

// Converts one unmapped element into `out`. Returns false, writing nothing, when the
// element fails; the error is then rebuilt off the hot path by float_to_int_error.
template <FloatElement F, IntegerElement D, RoundingMode Mode, RangePolicy Policy>
[[gnu::always_inline]] inline bool convert_element(F element, D& out) noexcept {
    using Range = FloatToIntRange<F, D>;
    const auto x = widen_for_arithmetic(element);
    if (x != x) {
        return false;
    }
    if constexpr (Policy == RangePolicy::Clamp && Range::max_is_exact) {
        // Rounding is monotonic and D's limits are integral values of the arithmetic
        // type, below its precision limit, so clamping before rounding gives the same
        // result; in this order the rounding needs no test for large values and the
        // compiler keeps the clamp free of branches.
        constexpr auto min = static_cast<ArithmeticFloat<F>>(ElementTraits<D>::min);
        constexpr auto max = static_cast<ArithmeticFloat<F>>(ElementTraits<D>::max);
        out = static_cast<D>(round_below_precision<Mode>(std::min(std::max(x, min), max)));
        return true;
    }
    const auto r = round_with_mode<Mode>(x);
    if constexpr (Policy == RangePolicy::Check) {
        if (r < Range::lo || r > Range::hi) {
            return false;
        }
        out = saturating_truncate<F, D, false>(r);
    } else if constexpr (Policy == RangePolicy::Clamp) {
        // The bounds are D's limits rounded outward to F, so clamping to them and
        // truncating is a saturating truncation.
        out = saturating_truncate<F, D, true>(r);
    } else {
        using Arithmetic = ArithmeticFloat<F>;
        constexpr int p = precision<Arithmetic>;
        // With 2^w <= 2^(p-1) and |r| < 2^(p-1), the steps of the reduction never round
        // (|r - lo|, |m| + 2^w and |m + lo| stay below 2^p), so the result is r modulo
        // 2^w, except for a rounded-up upper bound, which is in range and saturates.
        if constexpr (ElementTraits<D>::bits < p) {
            if (magnitude(r) < power_of_two<Arithmetic>(p - 1)) {
                if constexpr (Range::high_may_overflow) {
                    if (r == Range::hi) {
                        out = ElementTraits<D>::max;
                        return true;
                    }
                }
                out = static_cast<D>(static_cast<TruncatedInteger<Arithmetic>>(r));
                return true;
            }
        }
        if (is_infinite(r)) {
            return false;  // even inside infinite bounds, an infinity never wraps
        }
        if (r >= Range::lo && r <= Range::hi) {
            out = saturating_truncate<F, D, false>(r);
        } else {
            out = wrap_out_of_range<F, D>(r);
        }
    }
    return true;
}

// The error of an element that convert_element refused.
template <FloatElement F, IntegerElement D>
[[gnu::cold]] CastError float_to_int_error(F element, RoundingMode mode, RangePolicy policy) {
    const auto x = widen_for_arithmetic(element);
    if (x != x) {
        return NanOrInf{static_cast<double>(x)};
    }
    const auto r = static_cast<double>(round_with_mode(x, mode));
    if (policy == RangePolicy::Wrap) {
        return NanOrInf{r};
    }
    return float_to_int_out_of_range<F, D>(r);
}

template <FloatElement F, IntegerElement D, RoundingMode Mode, RangePolicy Policy>
CastResult float_to_int_loop(std::span<const F> src, std::span<D> dst) {
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (!convert_element<F, D, Mode, Policy>(src[i], dst[i])) {
            return Unexpected{float_to_int_error<F, D>(src[i], Mode, Policy)};
        }
    }
    return {};
}

template <FloatElement F, IntegerElement D>
CastResult float_to_int_mapped_loop(std::span<const F> src, std::span<D> dst, const CastConfig<F, D>& config) {
    const std::span<const MapEntry<F, D>> entries(config.entries);
    const RangePolicy policy = range_policy(config.out_of_range);
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (const auto* hit = find_entry(entries, src[i])) {
            dst[i] = hit->target;
            continue;
        }
        const bool converted = with_rounding_mode(config.rounding, [&]<RoundingMode Mode>() {
            return with_range_policy(policy, [&]<RangePolicy Policy>() {
                return convert_element<F, D, Mode, Policy>(src[i], dst[i]);
            });
        });
        if (!converted) {
            return Unexpected{float_to_int_error<F, D>(src[i], config.rounding, policy)};
        }
    }
    return {};
}

// The element loop under a NaN-keyed map: a NaN element becomes `nan_target` and every
// other element takes the unmapped rule, exactly as the general mapped loop would do it,
// without a map search per element.
template <FloatElement F, IntegerElement D, RoundingMode Mode, RangePolicy Policy>
CastResult float_to_int_nan_keyed_loop(std::span<const F> src, std::span<D> dst, D nan_target) {
    for (std::size_t i = 0; i < src.size(); ++i) {
        if (is_nan(src[i])) {
            dst[i] = nan_target;
        } else if (!convert_element<F, D, Mode, Policy>(src[i], dst[i])) {
            return Unexpected{float_to_int_error<F, D>(src[i], Mode, Policy)};
        }
    }
    return {};
}

template <FloatElement F, IntegerElement D>
CastResult float_to_int_nan_keyed_loop(std::span<const F> src, std::span<D> dst, const CastConfig<F, D>& config,
                                       D nan_target) {
    return with_rounding_mode(config.rounding, [&]<RoundingMode Mode>() {
        return with_range_policy(range_policy(config.out_of_range), [&]<RangePolicy Policy>() {
            return float_to_int_nan_keyed_loop<F, D, Mode, Policy>(src, dst, nan_target);
        });
    });
}

// The unit of the pair's whole-unit outcome under this configuration, or 0 for the
// element loop's outcome: whole units hold without a map, in every mode but nearest-away.
template <FloatElement F, IntegerElement D>
std::size_t whole_unit_of(const CastConfig<F, D>& config) noexcept {
    using Units = WholeUnits<F, D>;
    static_assert(Units::clamp == 0 || simd::block_elements % Units::clamp == 0);
    static_assert(Units::check == 0 || simd::block_elements % Units::check == 0);
    if (!config.entries.empty() || config.rounding == RoundingMode::NearestAway) {
        return 0;
    }
    if (!config.out_of_range) {
        return Units::check;
    }
    return *config.out_of_range == OutOfRangeMode::Clamp ? Units::clamp : 0;
}

}  // namespace detail

template <FloatElement F, IntegerElement D>
CastResult convert_slice_float_to_int_scalar(std::span<const F> src, std::span<D> dst,
                                             const CastConfig<F, D>& config);

namespace detail {

// Offers the whole slice to the pair's block kernel, which applies a map of up to
// block_map_capacity entries itself and hands every block holding an unmapped failing
// element back: to the element loop, or where the pair keeps a whole-unit outcome, to the
// unit rules (blocks start on a unit's boundary, since a block holds whole units). Empty
// when the level has no kernel for the pair or the map is larger, so that the element loop
// converts everything.
template <FloatElement F, IntegerElement D>
std::optional<CastResult> try_fast_path(std::span<const F> src, std::span<D> dst, const CastConfig<F, D>& config) {
    const auto map = simd::block_map_of(std::span<const MapEntry<F, D>>(config.entries));
    const simd::BlockKernel<F, D> kernel = simd::block_kernel<F, D>();
    if (!map || kernel == nullptr) {
        return std::nullopt;
    }
    const auto convert_flagged = [&](std::size_t from, std::size_t count) -> CastResult {
        const auto part = src.subspan(from, count);
        const auto out = dst.subspan(from, count);
        if constexpr (has_whole_units<F, D>) {
            if (const std::size_t unit = whole_unit_of(config); unit != 0) {
                return convert_in_whole_units(part, out, config.rounding, integer_rule<D>(!config.out_of_range), unit);
            }
        }
        return convert_slice_float_to_int_scalar(part, out, config);
    };
    return simd::convert_by_blocks(kernel, {config.rounding, range_policy(config.out_of_range), *map}, src, dst,
                                   convert_flagged);
}

}  // namespace detail

// Converts src into dst, of the same length, by the element loop alone: map lookup (a
// NaN test for a NaN-keyed map), NaN error, rounding with the configured mode, then the
// range test with Clamp, Wrap or an OutOfRange error, and a saturating truncation to D.
// The mode and policy branches are taken once per slice.
template <FloatElement F, IntegerElement D>
CastResult convert_slice_float_to_int_scalar(std::span<const F> src, std::span<D> dst,
                                             const CastConfig<F, D>& config) {
    using detail::RangePolicy;
    if (!config.entries.empty()) {
        if (const auto nan_target = nan_keyed_target(config.entries)) {
            return detail::float_to_int_nan_keyed_loop(src, dst, config, *nan_target);
        }
        return detail::float_to_int_mapped_loop(src, dst, config);
    }
    return with_rounding_mode(config.rounding, [&]<RoundingMode Mode>() {
        return detail::with_range_policy(detail::range_policy(config.out_of_range), [&]<RangePolicy Policy>() {
            return detail::float_to_int_loop<F, D, Mode, Policy>(src, dst);
        });
    });
}

// The float-to-integer slice conversion of src into dst, of the same length: the level's
// block kernel when it has one for the pair and the map, otherwise the element loop.
template <FloatElement F, IntegerElement D>
CastResult convert_slice_float_to_int(std::span<const F> src, std::span<D> dst, const CastConfig<F, D>& config) {
    if (auto handled = detail::try_fast_path(src, dst, config)) {
        return *std::move(handled);
    }
    return convert_slice_float_to_int_scalar(src, dst, config);
}

}  // namespace tarnwell
