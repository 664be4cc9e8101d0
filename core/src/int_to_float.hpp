#pragma once

#include <limits>
#include <span>
#include <type_traits>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "element_loop.hpp"
#include "element_types.hpp"
#include "rounding_step.hpp"
#include "simd/block_path.hpp"
#include "simd/block_table.hpp"

namespace tarnwell {

// The nearest value of D, ties to even. binary16 goes through binary32: every integer
// below 2^24 in magnitude is exact there, and every larger one overflows binary16 either
// way, so the two steps round only once.
template <IntegerElement S, FloatElement D>
constexpr D nearest_float(S x) noexcept {
    if constexpr (std::is_same_v<D, float16>) {
        return float16(static_cast<float>(x));
    } else {
        return static_cast<D>(x);
    }
}

// Whether every rounding mode gives the nearest value: S fits D's significand, or D is
// binary64, where the exactness test compares the binary64 rounding of x with itself.
template <IntegerElement S, FloatElement D>
inline constexpr bool int_to_float_always_nearest =
    std::is_same_v<D, double> || std::numeric_limits<S>::digits <= ElementTraits<D>::fraction_bits + 1;

// Whether a pair converts by the block kernels in every mode, a map or none: binary16
// targets (the element loop narrows in software) and uint64 sources (the element loop
// converts with a branch on the top bit; random sources: 5.5x a copy of the same bytes).
// Other pairs take them where the mode can move a value off the nearest, or with a map.
template <IntegerElement S, FloatElement D>
inline constexpr bool int_to_float_always_by_blocks = std::is_same_v<D, float16> || std::is_same_v<S, std::uint64_t>;

namespace detail {

template <RoundingMode Mode, IntegerElement S, FloatElement D>
void int_to_float_rounded(std::span<const S> src, std::span<D> dst, std::span<const MapEntry<S, D>> entries) noexcept {
    for (std::size_t i = 0; i < src.size(); ++i) {
        const S x = src[i];
        if (!entries.empty()) {
            if (const auto* hit = find_entry(entries, x)) {
                dst[i] = hit->target;
                continue;
            }
        }
        // The binary64 test is exact up to 2^53; beyond that x is judged by its binary64
        // rounding, and is left as it is when that rounding equals the nearest value.
        dst[i] = apply_rounding_mode<Mode>(to_double(x), nearest_float<S, D>(x));
    }
}

}  // namespace detail

// Converts src into dst, of the same length: map lookup first, then the
// nearest value stepped once when the rounding mode wants the neighbour. Never fails: a
// value beyond binary16's range becomes an infinity or the largest finite value. A map of
// up to block_map_capacity entries, or a mode that can step, goes to the pair's block
// kernel, which converts whole blocks by the same rule; the element loop converts what
// remains.
template <IntegerElement S, FloatElement D>
CastResult convert_slice_int_to_float(std::span<const S> src, std::span<D> dst,
                                      const CastConfig<S, D>& config) noexcept {
    const std::span<const MapEntry<S, D>> entries(config.entries);
    const bool nearest_only = int_to_float_always_nearest<S, D> || config.rounding == RoundingMode::NearestEven;
    const bool by_blocks = int_to_float_always_by_blocks<S, D> || !nearest_only || !entries.empty();
    if (!by_blocks) {
        transform_elements(src, dst, nearest_float<S, D>);
        return {};
    }
    const auto convert = [&]<RoundingMode Mode>() {
        const auto map = simd::block_map_of(entries);
        const simd::BlockKernel<S, D> kernel = map ? simd::block_kernel<S, D>() : nullptr;
        if (kernel == nullptr) {
            detail::int_to_float_rounded<Mode>(src, dst, entries);
            return;
        }
        (void)simd::convert_by_blocks(kernel, {Mode, *map}, src, dst,
                                      [&](std::size_t from, std::size_t count) -> CastResult {
                                          detail::int_to_float_rounded<Mode>(src.subspan(from, count),
                                                                             dst.subspan(from, count), entries);
                                          return {};
                                      });
    };
    if (nearest_only && !std::is_same_v<D, float16>) {
        convert.template operator()<RoundingMode::NearestEven>();
    } else {
        with_rounding_mode(config.rounding, convert);
    }
    return {};
}

}  // namespace tarnwell
