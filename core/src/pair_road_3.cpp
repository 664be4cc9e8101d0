/*
 * Emits the last part's roads, those of the final source types.
 */
#include "pair_road_rows.hpp"

template const tarnwell::detail::PartRoads<3>& tarnwell::detail::road_rows<3>() noexcept;
