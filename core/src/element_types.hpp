#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "float16.hpp"

namespace tarnwell {

enum class Kind { SignedInteger, UnsignedInteger, Float };

// One row per element type: its canonical name, kind and finite limits.
template <class T>
struct ElementTraits;

template <class T, Kind K>
struct IntegerTraitsBase {
    static constexpr Kind kind = K;
    static constexpr int bits = static_cast<int>(sizeof(T) * 8);
    static constexpr T min = std::numeric_limits<T>::min();
    static constexpr T max = std::numeric_limits<T>::max();
};

template <> struct ElementTraits<std::int8_t> : IntegerTraitsBase<std::int8_t, Kind::SignedInteger> { static constexpr std::string_view name = "int8"; };
template <> struct ElementTraits<std::int16_t> : IntegerTraitsBase<std::int16_t, Kind::SignedInteger> { static constexpr std::string_view name = "int16"; };
template <> struct ElementTraits<std::int32_t> : IntegerTraitsBase<std::int32_t, Kind::SignedInteger> { static constexpr std::string_view name = "int32"; };
template <> struct ElementTraits<std::int64_t> : IntegerTraitsBase<std::int64_t, Kind::SignedInteger> { static constexpr std::string_view name = "int64"; };
template <> struct ElementTraits<std::uint8_t> : IntegerTraitsBase<std::uint8_t, Kind::UnsignedInteger> { static constexpr std::string_view name = "uint8"; };
template <> struct ElementTraits<std::uint16_t> : IntegerTraitsBase<std::uint16_t, Kind::UnsignedInteger> { static constexpr std::string_view name = "uint16"; };
template <> struct ElementTraits<std::uint32_t> : IntegerTraitsBase<std::uint32_t, Kind::UnsignedInteger> { static constexpr std::string_view name = "uint32"; };
template <> struct ElementTraits<std::uint64_t> : IntegerTraitsBase<std::uint64_t, Kind::UnsignedInteger> { static constexpr std::string_view name = "uint64"; };

// Float rows also carry the IEEE layout: the unsigned type of the bit pattern, the
// number of explicit fraction bits and the largest finite value.
template <class T, class Bits, int FractionBits, int ExponentBits>
struct FloatTraitsBase {
    static constexpr Kind kind = Kind::Float;
    static constexpr int bits = static_cast<int>(sizeof(T) * 8);
    using BitPattern = Bits;
    static constexpr int fraction_bits = FractionBits;
    static constexpr int exponent_bits = ExponentBits;
    static constexpr Bits sign_mask = Bits{1} << (sizeof(T) * 8 - 1);
    static constexpr Bits magnitude_mask = static_cast<Bits>(~sign_mask);
    static constexpr Bits infinity_bits = static_cast<Bits>(((Bits{1} << ExponentBits) - 1) << FractionBits);
};

template <> struct ElementTraits<float16> : FloatTraitsBase<float16, std::uint16_t, 10, 5> {
    static constexpr std::string_view name = "float16";
    static constexpr double max_finite = 65504.0;
};
template <> struct ElementTraits<float> : FloatTraitsBase<float, std::uint32_t, 23, 8> {
    static constexpr std::string_view name = "float32";
    static constexpr double max_finite = static_cast<double>(std::numeric_limits<float>::max());
};
template <> struct ElementTraits<double> : FloatTraitsBase<double, std::uint64_t, 52, 11> {
    static constexpr std::string_view name = "float64";
    static constexpr double max_finite = std::numeric_limits<double>::max();
};

template <class T>
concept Element = requires { ElementTraits<T>::name; };
template <class T>
concept IntegerElement = Element<T> && ElementTraits<T>::kind != Kind::Float;
template <class T>
concept FloatElement = Element<T> && ElementTraits<T>::kind == Kind::Float;

// A float pair whose target is narrower than its source: the float pairs that round and
// can overflow.
template <FloatElement S, FloatElement D>
inline constexpr bool float_narrowing = sizeof(D) < sizeof(S);

template <class... Ts>
struct TypeList {};

// The single list of the eleven element types, in canonical order; every per-pair
// table in the library and the binding is generated from it.
using ElementTypes = TypeList<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                              std::uint32_t, std::uint64_t, float16, float, double>;

// Calls f.template operator()<T>() for each type of the list, in order.
template <class... Ts, class F>
constexpr void for_each_type(TypeList<Ts...>, F&& f) {
    (f.template operator()<Ts>(), ...);
}

namespace detail {

template <class T, class... Ts>
constexpr std::size_t index_in(TypeList<Ts...>) noexcept {
    constexpr std::array<bool, sizeof...(Ts)> matches{std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (matches[i]) {
            return i;
        }
    }
    return matches.size();
}

template <class List>
struct AsTuple;
template <class... Ts>
struct AsTuple<TypeList<Ts...>> {
    using type = std::tuple<Ts...>;
};

}  // namespace detail

// A type's position in ElementTypes, the number of types, and the type at a position: a
// position identifies a type in every per-pair table.
template <Element T>
inline constexpr std::size_t element_index = detail::index_in<T>(ElementTypes{});
inline constexpr std::size_t element_count = std::tuple_size_v<detail::AsTuple<ElementTypes>::type>;
template <std::size_t Position>
using ElementAt = std::tuple_element_t<Position, detail::AsTuple<ElementTypes>::type>;

// Per-pair tables compiled in several sources split the type list into `parts` runs of
// sources: part p holds the positions [source_part_start(parts, p), source_part_start(parts, p + 1)).
constexpr std::size_t source_part_start(std::size_t parts, std::size_t part) noexcept {
    return element_count * part / parts;
}

// The part that holds a source's position.
constexpr std::size_t source_part_of(std::size_t parts, std::size_t source) noexcept {
    std::size_t part = 0;
    while (source_part_start(parts, part + 1) <= source) {
        ++part;
    }
    return part;
}

// Widens any element value to binary64, rounding 64-bit integers to nearest.
template <Element T>
constexpr double to_double(T value) noexcept {
    return static_cast<double>(value);
}

}  // namespace tarnwell
