#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include "../element_types.hpp"
#include "../float_to_int_range.hpp"
#include "../int_to_int.hpp"
#include "block_table.hpp"

// The survey kernels: one per pair and instruction-set level. A survey kernel reads whole
// blocks of block_elements from the start of a slice and tallies the outcome of every
// element whose outcome the lanes decide alone (mapped, exact, rounded inside the range, a
// NaN for a float target, an integer beyond the range under Clamp or Wrap, a float
// overflow that is clamped). It stops before the first block holding an
// element they cannot decide (one that fails, or lies at the edge of a float-to-integer
// range or in a float target's subnormal range), or when fewer than block_elements
// remain, and returns the number of elements tallied; the element survey classifies that
// block as the conversion's element loop decides each element.
namespace tarnwell::simd {

struct SurveyRule {
    tarnwell::detail::RangePolicy policy;
    // The scalar map is NaN-keyed: a NaN source is mapped, and the lanes test for NaN in
    // place of comparing keys.
    bool nan_mapped = false;
    RoundingMode mode = RoundingMode::NearestEven;
    // Any other map, whose keys the lanes compare (empty under a NaN-keyed map).
    BlockMap map{};
};

// Outcomes tallied by a kernel; the elements tallied and not counted here were rounded.
struct SurveyTally {
    std::uint64_t mapped = 0;  // sources matching a key of a map that is not NaN-keyed
    std::uint64_t exact = 0;
    std::uint64_t nan = 0;  // NaN sources: mapped under a NaN-keyed map, else kept as NaN
    // Values beyond the target's range: integers clamped or wrapped into an integer type,
    // values overflowing a float type (clamped under Clamp, and from integers always).
    std::uint64_t beyond = 0;
};

// Pairs whose every value the target holds: every unmapped element is exact, so a survey
// counts a slice without a map without its kernel.
template <Element S, Element D>
constexpr bool every_value_exact() noexcept {
    if constexpr (IntegerElement<S> && IntegerElement<D>) {
        return IntegerRange<S, D>::lossless;
    } else if constexpr (IntegerElement<S> && FloatElement<D>) {
        return std::numeric_limits<S>::digits <= ElementTraits<D>::fraction_bits + 1;
    } else {
        return false;
    }
}

// One pair's kernel; a type of its own per pair (the function's type names the source
// only), so that a table can hold every pair's.
template <class S, class D>
struct SurveyKernel {
    std::size_t (*run)(const S* src, std::size_t n, const SurveyRule& rule, SurveyTally& tally) = nullptr;
};

namespace detail {

template <class S, class... Ds>
using SurveyRow = std::tuple<SurveyKernel<S, Ds>...>;

template <class List>
struct SurveyTableOf;

template <class... Ts>
struct SurveyTableOf<TypeList<Ts...>> {
    using type = decltype(std::tuple_cat(std::declval<SurveyRow<Ts, Ts...>>()...));
};

// Every pair's survey kernel of one level, null where the level has none for the pair.
using SurveyTable = typename SurveyTableOf<ElementTypes>::type;

extern const SurveyTable sse41_survey_kernels;
extern const SurveyTable avx2_survey_kernels;
extern const SurveyTable avx512_survey_kernels;
extern const SurveyTable neon_survey_kernels;

// The table of the active level; null on the declining level.
const SurveyTable* active_survey_table() noexcept;

}  // namespace detail

// The active level's survey kernel for a pair; its function is null where there is none.
template <class S, class D>
SurveyKernel<S, D> survey_kernel() noexcept {
    const detail::SurveyTable* table = detail::active_survey_table();
    return table == nullptr ? SurveyKernel<S, D>{} : std::get<SurveyKernel<S, D>>(*table);
}

}  // namespace tarnwell::simd
