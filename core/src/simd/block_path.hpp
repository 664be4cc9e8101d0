#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

#include "../cast_error.hpp"
#include "block_table.hpp"

namespace tarnwell::simd {

// Runs a block kernel over a slice and hands every block it stops at, and the elements
// after the last whole block, to `element_loop(from, count)`, which converts them by the
// element rules and reports the first error. The kernel resumes after each handed block,
// so a slice with a few failing elements (a NaN under a map, Wrap beyond the range)
// keeps vector speed around them.
template <class S, class D, class ElementLoop>
CastResult convert_by_blocks(BlockKernel<S, D> kernel, BlockRule<S, D> rule, std::span<const S> src, std::span<D> dst,
                             ElementLoop&& element_loop) {
    const std::size_t n = src.size();
    std::size_t i = 0;
    while (true) {
        i += kernel(src.data() + i, dst.data() + i, n - i, rule);
        if (i == n) {
            return {};
        }
        const std::size_t count = std::min(block_elements, n - i);
        if (CastResult result = element_loop(i, count); !result) {
            return result;
        }
        i += count;
    }
}

}  // namespace tarnwell::simd
