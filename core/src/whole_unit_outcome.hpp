#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

#include "cast_error.hpp"
#include "cast_float.hpp"
#include "element_types.hpp"
#include "float16.hpp"
#include "policy.hpp"

// The outcome a few float-to-integer pairs keep after an error, documented and relied on:
// units of a few elements are written all or nothing, the NaN test of a unit comes before
// any rounding or range test, a checked unit reports its failing element as it was before
// rounding, and the elements after the last whole unit go one at a time. On a vector level
// these pairs hand the blocks their kernel flags here instead of to the element loop.
namespace tarnwell::detail {

// The unit of each pair with that outcome, by policy: Clamp, or none (checked). Zero where
// the pair takes the element loop's outcome.
template <FloatElement F, IntegerElement D>
struct WholeUnits {
    static constexpr std::size_t clamp = 0;
    static constexpr std::size_t check = 0;
};
// float32 and float64 to uint8 under Clamp, in units of 8.
template <FloatElement F>
    requires(!std::is_same_v<F, float16>)
struct WholeUnits<F, std::uint8_t> {
    static constexpr std::size_t clamp = 8;
    static constexpr std::size_t check = 0;
};
// float64 to int32 under Clamp or checked, in units of 2.
template <>
struct WholeUnits<double, std::int32_t> {
    static constexpr std::size_t clamp = 2;
    static constexpr std::size_t check = 2;
};

template <FloatElement F, IntegerElement D>
inline constexpr bool has_whole_units = WholeUnits<F, D>::clamp != 0 || WholeUnits<F, D>::check != 0;

// The integer range of a unit, and whether leaving it is an error (checked) or saturates.
struct IntegerRule {
    double lo;
    double hi;
    bool checked;
};

template <IntegerElement D>
constexpr IntegerRule integer_rule(bool checked) noexcept {
    return {static_cast<double>(ElementTraits<D>::min), static_cast<double>(ElementTraits<D>::max), checked};
}

// The error a unit raises: its first NaN, else, when checked, its first element whose
// rounded value is out of range, carrying the value as it was before rounding.
template <FloatElement S>
std::optional<CastError> unit_error(std::span<const S> unit, RoundingMode mode, IntegerRule rule) noexcept {
    for (const S x : unit) {
        if (std::isnan(x)) {
            return NanOrInf{static_cast<double>(x)};
        }
    }
    if (rule.checked) {
        for (const S x : unit) {
            const double r = round_with_mode(x, mode);
            if (r < rule.lo || r > rule.hi) {
                return OutOfRange{static_cast<double>(x), rule.lo, rule.hi};
            }
        }
    }
    return std::nullopt;
}

// Converts a slice in units of `unit` elements and then one at a time, and reports the
// first unit's error; the units before it stay written. The slice starts on a unit's
// boundary.
template <FloatElement S, IntegerElement D>
CastResult convert_in_whole_units(std::span<const S> src, std::span<D> dst, RoundingMode mode, IntegerRule rule,
                                  std::size_t unit) {
    const auto convert_unit = [&](std::size_t start, std::size_t size) -> std::optional<CastError> {
        const auto part = src.subspan(start, size);
        if (auto error = unit_error(part, mode, rule)) {
            return error;
        }
        for (std::size_t k = 0; k < size; ++k) {
            const double r = round_with_mode(part[k], mode);
            dst[start + k] = static_cast<D>(std::min(std::max(r, rule.lo), rule.hi));
        }
        return std::nullopt;
    };
    std::size_t i = 0;
    for (; src.size() - i >= unit; i += unit) {
        if (auto error = convert_unit(i, unit)) {
            return Unexpected{*error};
        }
    }
    for (; i < src.size(); ++i) {
        if (auto error = convert_unit(i, 1)) {
            return Unexpected{*error};
        }
    }
    return {};
}

}  // namespace tarnwell::detail
