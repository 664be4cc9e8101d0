/*
 * Compiles the conversions and surveys for the first run of sources.
 */
#include "pair_road_rows.hpp"

template const tarnwell::detail::PartRoads<0>& tarnwell::detail::road_rows<0>() noexcept;
