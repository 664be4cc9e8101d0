#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "element_types.hpp"
#include "fp_environment.hpp"
#include "pair_road.hpp"

namespace tarnwell {

// The one entry for converting a slice of any (S, D) pair: min(src.size(), dst.size())
// elements, the shorter slice chosen here once. It runs in the default floating-point
// environment whatever the calling thread's, which it gets back after; the conversion is
// the pair's road, compiled in the core library, so none of its floating-point work can be
// moved out of the environment set around the call.
template <Element S, Element D>
CastResult convert_slice(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config) {
    const DefaultFloatEnvironment environment;
    const std::size_t n = std::min(src.size(), dst.size());
    return detail::pair_road<S, D>().convert(src.first(n), dst.first(n), config);
}

}  // namespace tarnwell
