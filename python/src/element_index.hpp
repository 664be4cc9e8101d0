#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "element_types.hpp"

namespace tarnwell::py {

namespace detail {

template <class... Ts>
constexpr auto names_of(TypeList<Ts...>) noexcept {
    return std::array<std::string_view, sizeof...(Ts)>{ElementTraits<Ts>::name...};
}

template <class... Ts>
constexpr auto sizes_of(TypeList<Ts...>) noexcept {
    static_assert(((alignof(Ts) == sizeof(Ts) && sizeof(Ts) <= 8) && ...));
    return std::array<std::size_t, sizeof...(Ts)>{sizeof(Ts)...};
}

}  // namespace detail

// The canonical names in type-list order; a position in this table identifies a type
// across the binding (dispatch tables, NumPy type numbers).
inline constexpr auto element_names = detail::names_of(ElementTypes{});

// The size in bytes of each type, in the same order; each type's alignment is its size.
inline constexpr auto element_sizes = detail::sizes_of(ElementTypes{});

// The position of the type whose canonical name equals `name` byte for byte.
constexpr std::optional<std::size_t> find_element(std::string_view name) noexcept {
    for (std::size_t i = 0; i < element_names.size(); ++i) {
        if (element_names[i] == name) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace tarnwell::py
