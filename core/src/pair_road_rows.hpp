#pragma once

// The definition of road_rows, included by each pair_road_*.cpp, which instantiates it for
// its own part.
#include <span>
#include <utility>

#include "float_to_float.hpp"
#include "float_to_int.hpp"
#include "int_to_float.hpp"
#include "int_to_int.hpp"
#include "pair_road.hpp"
#include "survey_slice.hpp"

namespace tarnwell::detail {

// The family is chosen here, at compile time, from the kinds of the two types, and
// nowhere else; src and dst have the same length.
template <Element S, Element D>
CastResult convert_slice_by_family(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config) {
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

template <Element S, class... Ds>
constexpr std::tuple<PairRoad<S, Ds>...> make_roads_from(TypeList<Ds...>) noexcept {
    return {PairRoad<S, Ds>{&convert_slice_by_family<S, Ds>, &survey_slice_by_kind<S, Ds>}...};
}

template <std::size_t First, std::size_t... Offsets>
constexpr auto make_part_roads(std::index_sequence<Offsets...>) noexcept {
    return std::tuple_cat(make_roads_from<ElementAt<First + Offsets>>(ElementTypes{})...);
}

template <std::size_t Part>
const PartRoads<Part>& road_rows() noexcept {
    constexpr std::size_t first = road_part_start(Part);
    static constexpr PartRoads<Part> roads =
        make_part_roads<first>(std::make_index_sequence<road_part_start(Part + 1) - first>{});
    return roads;
}

}  // namespace tarnwell::detail
