#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "../cast_config.hpp"
#include "../element_types.hpp"
#include "../float_to_int_range.hpp"
#include "../policy.hpp"

// The block kernels: one per pair and instruction-set level, each serving every rounding
// mode and range policy of its family. A kernel converts whole blocks of block_elements
// from the start of a slice, branch-free, while it gathers whether any element of the
// block would fail (a NaN, a value outside the range the policy accepts as it is, an
// inexact step where the mode makes it matter). It stores a clean block and stops before
// the first flagged one, or when fewer than block_elements remain, returning the number
// of elements written. The element loop then decides the flagged block alone: its values,
// its error and which of its elements are written, so the outcome of the whole slice is
// the element loop's bit for bit. A scalar map of up to block_map_capacity entries is
// applied inside the block: a lane matching a key takes the first matching entry's target
// and never flags its block, since the element loop writes it without rounding or a range
// test.
namespace tarnwell::simd {

inline constexpr std::size_t block_elements = 32;
inline constexpr std::size_t block_map_capacity = 8;

// A scalar map as the kernels take it, whatever the pair: each key and target is the
// bytes of a source or target element, at the start of its 64-bit slot, and a float key
// is also held as binary64 (exactly), so that the kernels read every key with plain
// copies and conversions and call no function built for another level.
struct BlockMap {
    std::uint64_t keys[block_map_capacity]{};
    double key_values[block_map_capacity]{};
    std::uint64_t targets[block_map_capacity]{};
    std::size_t count = 0;
};

// The block form of a map's entries, in their order; empty when there are more than the
// kernels take, so that the element loop converts the whole slice.
template <Element S, Element D>
std::optional<BlockMap> block_map_of(std::span<const MapEntry<S, D>> entries) noexcept {
    if (entries.size() > block_map_capacity) {
        return std::nullopt;
    }
    BlockMap map;
    for (const auto& entry : entries) {
        std::memcpy(&map.keys[map.count], &entry.source, sizeof entry.source);
        std::memcpy(&map.targets[map.count], &entry.target, sizeof entry.target);
        if constexpr (FloatElement<S>) {
            map.key_values[map.count] = to_double(entry.source);
        }
        ++map.count;
    }
    return map;
}

// What a kernel reads of a configuration besides the map, by family, so that no field is
// filled that the kernel would ignore: integer pairs take a range policy and no rounding
// mode, integer to float a rounding mode and no policy (it never fails), float to integer
// and float narrowing both, float widenings and copies neither.
struct MapRule {
    BlockMap map{};
};
struct PolicyRule {
    tarnwell::detail::RangePolicy policy;
    BlockMap map{};
};
struct ModeRule {
    RoundingMode mode;
    BlockMap map{};
};
struct ModePolicyRule {
    RoundingMode mode;
    tarnwell::detail::RangePolicy policy;
    BlockMap map{};
};

namespace detail {

template <Element S, Element D>
consteval auto block_rule_of() noexcept {
    if constexpr (IntegerElement<S> && IntegerElement<D>) {
        return std::type_identity<PolicyRule>{};
    } else if constexpr (IntegerElement<S>) {
        return std::type_identity<ModeRule>{};
    } else if constexpr (IntegerElement<D>) {
        return std::type_identity<ModePolicyRule>{};
    } else if constexpr (float_narrowing<S, D>) {
        return std::type_identity<ModePolicyRule>{};
    } else {
        return std::type_identity<MapRule>{};
    }
}

}  // namespace detail

template <Element S, Element D>
using BlockRule = typename decltype(detail::block_rule_of<S, D>())::type;

template <class S, class D>
using BlockKernel = std::size_t (*)(const S* src, D* dst, std::size_t n, BlockRule<S, D> rule);

namespace detail {

template <class S, class... Ds>
using BlockRow = std::tuple<BlockKernel<S, Ds>...>;

template <class List>
struct BlockTableOf;

template <class... Ts>
struct BlockTableOf<TypeList<Ts...>> {
    using type = decltype(std::tuple_cat(std::declval<BlockRow<Ts, Ts...>>()...));
};

// Every pair's kernel of one level, null where the level has none for the pair.
using BlockTable = typename BlockTableOf<ElementTypes>::type;

// The tables of the levels, each defined in the level's own source.
extern const BlockTable sse41_block_kernels;
extern const BlockTable avx2_block_kernels;
extern const BlockTable avx512_block_kernels;
extern const BlockTable neon_block_kernels;

// The table of the active level; null on the declining level.
const BlockTable* active_block_table() noexcept;

}  // namespace detail

// The active level's kernel for a pair, or null.
template <class S, class D>
BlockKernel<S, D> block_kernel() noexcept {
    const detail::BlockTable* table = detail::active_block_table();
    return table == nullptr ? nullptr : std::get<BlockKernel<S, D>>(*table);
}

}  // namespace tarnwell::simd
