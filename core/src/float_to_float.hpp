#pragma once

#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "element_loop.hpp"
#include "element_types.hpp"
#include "float_bits.hpp"
#include "float_to_int_range.hpp"
#include "nan_keyed_map.hpp"
#include "rounding_step.hpp"
#include "simd/block_path.hpp"
#include "simd/block_table.hpp"

namespace tarnwell {

// The nearest value of D, ties to even: exact when widening (a NaN comes out quiet with its
// fraction at the top), rounded once when narrowing, and binary64 to binary16 rounded twice,
// through binary32.
template <FloatElement S, FloatElement D>
constexpr D float_to_float_nearest(S x) noexcept {
    if constexpr (std::is_same_v<S, D>) {
        return x;
    } else if constexpr (std::is_same_v<D, float16>) {
        return float16(static_cast<float>(x));
    } else {
        return static_cast<D>(x);
    }
}

// A finite source whose result is infinite has overflowed the target.
template <FloatElement S, FloatElement D>
constexpr bool float_overflowed(S x, D result) noexcept {
    return is_infinite(result) && !is_infinite(x) && !is_nan(x);
}

template <FloatElement S, FloatElement D>
constexpr OutOfRange float_out_of_range(S x) noexcept {
    return OutOfRange{to_double(x), -ElementTraits<D>::max_finite, ElementTraits<D>::max_finite};
}

namespace detail {

template <RoundingMode Mode, FloatElement S, FloatElement D>
CastResult narrow_floats(std::span<const S> src, std::span<D> dst, std::span<const MapEntry<S, D>> entries,
                         bool clamp) noexcept {
    for (std::size_t i = 0; i < src.size(); ++i) {
        const S x = src[i];
        if (!entries.empty()) {
            if (const auto* hit = find_entry(entries, x)) {
                dst[i] = hit->target;
                continue;
            }
        }
        D result = float_to_float_nearest<S, D>(x);
        if (!is_nan(x)) {
            // Every float is exact in binary64, so this step is exact for every pair.
            result = apply_rounding_mode<Mode>(to_double(x), result);
        }
        if (!clamp && float_overflowed(x, result)) {
            return Unexpected{float_out_of_range<S, D>(x)};
        }
        dst[i] = result;
    }
    return {};
}

// A slice under a NaN-keyed map, for the pairs and modes the unmapped loops serve in
// branch-free blocks (all but narrowing in a directed mode): NaN elements take the target
// and the rest the unmapped conversion. Empty for the others, which the general loop
// converts.
template <FloatElement S, FloatElement D>
std::optional<CastResult> convert_nan_keyed_floats(std::span<const S> src, std::span<D> dst,
                                                   const CastConfig<S, D>& config, D nan_target) noexcept {
    const auto convert = [nan_target](S x) { return is_nan(x) ? nan_target : float_to_float_nearest<S, D>(x); };
    if constexpr (float_narrowing<S, D>) {
        if (config.rounding != RoundingMode::NearestEven) {
            return std::nullopt;
        }
        if (config.out_of_range != OutOfRangeMode::Clamp) {
            // A NaN is never an overflow, even when its target is an infinity.
            const std::size_t failed =
                transform_elements_until(src, dst, convert, is_infinite<D>, float_overflowed<S, D>);
            if (failed != src.size()) {
                return CastResult{Unexpected{float_out_of_range<S, D>(src[failed])}};
            }
            return CastResult{};
        }
    }
    transform_elements(src, dst, convert);
    return CastResult{};
}

}  // namespace detail

// The element loops alone over src and dst, of the same length, with no block kernel;
// convert_slice_float_to_float gives the same results.
template <FloatElement S, FloatElement D>
CastResult convert_slice_float_to_float_scalar(std::span<const S> src, std::span<D> dst,
                                               const CastConfig<S, D>& config) noexcept {
    const std::span<const MapEntry<S, D>> entries(config.entries);
    if constexpr (!float_narrowing<S, D>) {
        // Identity copies keep every bit (signalling NaNs, -0); widening is exact. Neither
        // rounds nor overflows, so the mode and the policy play no part.
        if (entries.empty()) {
            if constexpr (std::is_same_v<S, D>) {
                if (!src.empty()) {
                    std::memcpy(dst.data(), src.data(), src.size_bytes());
                }
            } else {
                transform_elements(src, dst, float_to_float_nearest<S, D>);
            }
            return {};
        }
        for (std::size_t i = 0; i < src.size(); ++i) {
            const auto* hit = find_entry(entries, src[i]);
            dst[i] = hit ? hit->target : float_to_float_nearest<S, D>(src[i]);
        }
        return {};
    } else {
        const bool clamp = config.out_of_range == OutOfRangeMode::Clamp;
        if (entries.empty() && config.rounding == RoundingMode::NearestEven) {
            if (clamp) {
                transform_elements(src, dst, float_to_float_nearest<S, D>);
                return {};
            }
            const std::size_t failed = transform_elements_until(src, dst, float_to_float_nearest<S, D>,
                                                                is_infinite<D>, float_overflowed<S, D>);
            if (failed != src.size()) {
                return Unexpected{float_out_of_range<S, D>(src[failed])};
            }
            return {};
        }
        return with_rounding_mode(config.rounding, [&]<RoundingMode Mode>() {
            return detail::narrow_floats<Mode>(src, dst, entries, clamp);
        });
    }
}

namespace detail {

// Whether a slice keeps float64 to float32's own outcome: without a map, to nearest even,
// the whole destination is written before the first overflow is reported.
template <FloatElement S, FloatElement D>
bool writes_all_before_reporting(const CastConfig<S, D>& config) noexcept {
    if constexpr (std::is_same_v<S, double> && std::is_same_v<D, float>) {
        return config.entries.empty() && config.rounding == RoundingMode::NearestEven;
    } else {
        return false;
    }
}

// Offers a slice to the pair's block kernel, which applies a map of up to
// block_map_capacity entries itself and hands every block holding an unmapped overflow
// (unless the policy is Clamp) back: to the element loop, so that the outcome is the
// element loop's, or where the slice writes everything before reporting, to a loop that
// writes the block and notes its first overflow. Empty where the level has no kernel for
// the pair or the map is larger.
template <FloatElement S, FloatElement D>
std::optional<CastResult> try_block_kernel(std::span<const S> src, std::span<D> dst,
                                           const CastConfig<S, D>& config) noexcept {
    const auto map = simd::block_map_of(std::span<const MapEntry<S, D>>(config.entries));
    const simd::BlockKernel<S, D> kernel = simd::block_kernel<S, D>();
    if (!map || kernel == nullptr) {
        return std::nullopt;
    }
    const bool write_all = writes_all_before_reporting(config);
    const bool report_overflow = config.out_of_range != OutOfRangeMode::Clamp;
    std::optional<CastError> first_overflow;
    const auto rule = [&]() -> simd::BlockRule<S, D> {
        if constexpr (float_narrowing<S, D>) {
            return {config.rounding, range_policy(config.out_of_range), *map};
        } else {
            return {*map};
        }
    }();
    const auto convert_flagged = [&](std::size_t from, std::size_t count) -> CastResult {
        const auto part = src.subspan(from, count);
        const auto out = dst.subspan(from, count);
        if (!write_all) {
            return convert_slice_float_to_float_scalar(part, out, config);
        }
        transform_elements(part, out, float_to_float_nearest<S, D>);
        for (std::size_t k = 0; report_overflow && !first_overflow && k < count; ++k) {
            if (float_overflowed(part[k], out[k])) {
                first_overflow = float_out_of_range<S, D>(part[k]);
            }
        }
        return {};
    };
    const CastResult result = simd::convert_by_blocks(kernel, rule, src, dst, convert_flagged);
    if (result && first_overflow) {
        return CastResult{Unexpected{*first_overflow}};
    }
    return result;
}

}  // namespace detail

// Converts src into dst, of the same length: map lookup first, then a bit copy (same
// type), an exact widening, or a narrowing under the rounding mode. A finite value that
// becomes infinite is written under Clamp and is an OutOfRange error otherwise.
template <FloatElement S, FloatElement D>
CastResult convert_slice_float_to_float(std::span<const S> src, std::span<D> dst,
                                        const CastConfig<S, D>& config) noexcept {
    const bool mapped = !config.entries.empty();
    const auto nan_target = nan_keyed_target(config.entries);
    // Without a map, identity copies and float32 to float64 run as plain loops.
    constexpr bool plain_copy = std::is_same_v<S, D> || (!float_narrowing<S, D> && !std::is_same_v<S, float16>);
    if (mapped || !plain_copy) {
        if (auto converted = detail::try_block_kernel(src, dst, config)) {
            return *converted;
        }
    }
    if (nan_target) {
        if (auto converted = detail::convert_nan_keyed_floats(src, dst, config, *nan_target)) {
            return *converted;
        }
    }
    return convert_slice_float_to_float_scalar(src, dst, config);
}

}  // namespace tarnwell
