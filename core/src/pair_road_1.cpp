/*
 * Instantiates the second part's table, which pair_road.hpp declares extern to its includers.
 */
#include "pair_road_rows.hpp"

template const tarnwell::detail::PartRoads<1>& tarnwell::detail::road_rows<1>() noexcept;
