#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "element_types.hpp"
#include "float_to_float.hpp"
#include "float_to_int.hpp"
#include "fp_environment.hpp"
#include "int_to_float.hpp"
#include "int_to_int.hpp"

namespace tarnwell {

namespace detail {

// The family is chosen here, at compile time, from the kinds of the two types, and
// nowhere else; src and dst have the same length. Kept out of line so that none of its
// floating-point work can be moved out of the environment convert_slice sets around the
// call.
template <Element S, Element D>
[[gnu::noinline]] CastResult convert_slice_by_family(std::span<const S> src, std::span<D> dst,
                                                     const CastConfig<S, D>& config) {
    if constexpr (IntegerElement<S> && IntegerElement<D>) {
        return convert_slice_int_to_int<S, D>(src, dst, config);
    } else if constexpr (FloatElement<S> && IntegerElement<D>) {
        return convert_slice_float_to_int<S, D>(src, dst, config);
    } else if constexpr (IntegerElement<S> && FloatElement<D>) {
        return convert_slice_int_to_float<S, D>(src, dst, config);
    } else {
        return convert_slice_float_to_float<S, D>(src, dst, config);
    }
}

}  // namespace detail

// The one entry for converting a slice of any (S, D) pair: min(src.size(), dst.size())
// elements, the shorter slice chosen here once. It runs in the default floating-point
// environment whatever the calling thread's, which it gets back after.
template <Element S, Element D>
CastResult convert_slice(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config) {
    const DefaultFloatEnvironment environment;
    const std::size_t n = std::min(src.size(), dst.size());
    return detail::convert_slice_by_family<S, D>(src.first(n), dst.first(n), config);
}

}  // namespace tarnwell
