#pragma once

#include <cstddef>
#include <span>
#include <tuple>
#include <utility>

#include "cast_config.hpp"
#include "cast_error.hpp"
#include "element_types.hpp"
#include "slice_survey.hpp"

namespace tarnwell::detail {

// What convert_slice and survey_slice run for one pair: the family's conversion and the
// survey, each on slices of the same length in the default floating-point environment.
// They are compiled once, in the core library, and reached through a table: a caller of
// any pair compiles a lookup and an indirect call, not the conversion again (the road of
// every pair takes over a minute to compile).
template <Element S, Element D>
struct PairRoad {
    CastResult (*convert)(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config);
    SliceSurvey (*survey)(std::span<const S> src, const CastConfig<S, D>& config);
};

// The roads are compiled in a few parts (pair_road_*.cpp), which a parallel build compiles
// at once, each holding the pairs of a run of sources (source_part_start).
inline constexpr std::size_t road_parts = 4;

constexpr std::size_t road_part_start(std::size_t part) noexcept {
    return source_part_start(road_parts, part);
}

// The tuple type of the roads from S (declarations: only their types are used).
template <Element S, class... Ds>
std::tuple<PairRoad<S, Ds>...> roads_from(TypeList<Ds...>);
template <std::size_t First, std::size_t... Offsets>
auto part_roads(std::index_sequence<Offsets...>)
    -> decltype(std::tuple_cat(roads_from<ElementAt<First + Offsets>>(ElementTypes{})...));

// Every pair's road of one part, each reached by its type.
template <std::size_t Part>
using PartRoads = decltype(part_roads<road_part_start(Part)>(
    std::make_index_sequence<road_part_start(Part + 1) - road_part_start(Part)>{}));

template <std::size_t Part>
const PartRoads<Part>& road_rows() noexcept;

extern template const PartRoads<0>& road_rows<0>() noexcept;
extern template const PartRoads<1>& road_rows<1>() noexcept;
extern template const PartRoads<2>& road_rows<2>() noexcept;
extern template const PartRoads<3>& road_rows<3>() noexcept;

template <Element S, Element D>
const PairRoad<S, D>& pair_road() noexcept {
    return std::get<PairRoad<S, D>>(road_rows<source_part_of(road_parts, element_index<S>)>());
}

}  // namespace tarnwell::detail
