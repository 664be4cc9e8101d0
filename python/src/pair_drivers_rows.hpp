#pragma once

// The definition of driver_rows, included by each pair_drivers_*.cpp, which instantiates
// it for its own part.
#include <utility>

#include "pair_drivers.hpp"

namespace tarnwell::py {
namespace detail {

template <Element S, Element... Ds>
constexpr DriverRow driver_row(TypeList<Ds...>) {
    return {&convert_pair<S, Ds>...};
}

template <std::size_t First, std::size_t... Offsets>
constexpr std::array<DriverRow, sizeof...(Offsets)> driver_rows_from(std::index_sequence<Offsets...>) {
    return {driver_row<ElementAt<First + Offsets>>(ElementTypes{})...};
}

}  // namespace detail

template <std::size_t Part>
const DriverRow* driver_rows() noexcept {
    constexpr std::size_t first = driver_part_start(Part);
    static constexpr auto rows =
        detail::driver_rows_from<first>(std::make_index_sequence<driver_part_start(Part + 1) - first>{});
    return rows.data();
}

}  // namespace tarnwell::py
