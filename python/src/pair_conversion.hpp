#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "cast_error.hpp"
#include "policy.hpp"
#include "slice_survey.hpp"

namespace tarnwell::py {

// A call's policies with its scalar map as the map reading left it: the pair's map
// entries (MapEntry<S, D>) one after another, as bytes.
struct ErasedConfig {
    std::span<const std::byte> entries;
    std::optional<OutOfRangeMode> out_of_range;
    RoundingMode rounding;
};

// Where a pair's map entry keeps its values: the source's at byte 0, the target's at
// target_offset, the next entry at size.
struct MapEntryLayout {
    std::size_t size;
    std::size_t target_offset;
};

// One (S, D) pair as the binding reaches it, without its types: the two element types'
// positions in ElementTypes, its map entries' layout, and the core's conversion and
// survey of `count` elements from memory aligned for S (and D). Everything else the
// binding does (checks, map reading, destinations, copies) is compiled once for every
// pair; only these two calls are compiled per pair.
struct PairConversion {
    std::size_t source;
    std::size_t target;
    MapEntryLayout entry;
    CastResult (*convert)(const std::byte* src, std::byte* dst, std::size_t count, const ErasedConfig& config);
    SliceSurvey (*survey)(const std::byte* src, std::size_t count, const ErasedConfig& config);
};

// The pair of the element types at those positions in ElementTypes.
const PairConversion& pair_conversion(std::size_t source, std::size_t target) noexcept;

}  // namespace tarnwell::py
