/*
 * Provides the third part's road_rows, compiled apart so builds run parallel.
 */
#include "pair_road_rows.hpp"

template const tarnwell::detail::PartRoads<2>& tarnwell::detail::road_rows<2>() noexcept;
