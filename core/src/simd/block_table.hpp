#pragma once

#include <cstddef>
#include <tuple>
#include <utility>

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
// the element loop's bit for bit.
namespace tarnwell::simd {

inline constexpr std::size_t block_elements = 32;

struct BlockRule {
    RoundingMode mode;
    tarnwell::detail::RangePolicy policy;
    // A scalar map sends NaN elsewhere: a float-to-float kernel, which converts NaNs
    // itself, then flags a block holding one.
    bool nan_mapped = false;
};

template <class S, class D>
using BlockKernel = std::size_t (*)(const S* src, D* dst, std::size_t n, BlockRule rule);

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
