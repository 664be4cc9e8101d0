/*
 * Builds, at compile time, a square table with one record per (source, target) element type pair,
 * through which callers without static types reach the typed core. A lookup by two positions
 * yields a record whose function pointers cast the raw pointers back to the pair's types, rebuild
 * its typed configuration from bytes and call the core.
 */
#include "pair_conversion.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "cast_config.hpp"
#include "convert_slice.hpp"
#include "element_index.hpp"
#include "survey_slice.hpp"

namespace tarnwell::py {
namespace {

// The pair's configuration from the erased one: the map's bytes become its entries.
template <Element S, Element D>
CastConfig<S, D> typed_config(const ErasedConfig& config) {
    using Entry = MapEntry<S, D>;
    // The map reading writes the values' bytes into the entries, the source at offset 0.
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_standard_layout_v<Entry> &&
                  offsetof(Entry, source) == 0);
    // The division is exact when the bytes were laid out with this pair's entry size: 24 bytes at
    // 8 per entry give 3 entries.
    std::vector<Entry> entries(config.entries.size() / sizeof(Entry));
    // An empty map may come with a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!entries.empty()) {
        std::memcpy(entries.data(), config.entries.data(), entries.size() * sizeof(Entry));
    }
    return {std::move(entries), config.out_of_range, config.rounding};
}

template <Element S, Element D>
CastResult convert(const std::byte* src, std::byte* dst, std::size_t count, const ErasedConfig& config) {
    return convert_slice<S, D>({reinterpret_cast<const S*>(src), count}, {reinterpret_cast<D*>(dst), count},
                               typed_config<S, D>(config));
}

template <Element S, Element D>
SliceSurvey survey(const std::byte* src, std::size_t count, const ErasedConfig& config) {
    return survey_slice<S, D>({reinterpret_cast<const S*>(src), count}, typed_config<S, D>(config));
}

constexpr auto pair_conversions = [] {
    std::array<std::array<PairConversion, element_names.size()>, element_names.size()> table{};
    for_each_type(ElementTypes{}, [&]<class S>() {
        for_each_type(ElementTypes{}, [&]<class D>() {
            using Entry = MapEntry<S, D>;
            // Map reading steps by this size and target offset, so taking both from Entry itself
            // keeps its bytes in step with typed_config.
            table[element_index<S>][element_index<D>] = {element_index<S>, element_index<D>,
                                                         {sizeof(Entry), offsetof(Entry, target)},
                                                         &convert<S, D>, &survey<S, D>};
        });
    });
    return table;
}();

}  // namespace

const PairConversion& pair_conversion(std::size_t source, std::size_t target) noexcept {
    // Neither index is checked, so both must be below element_names.size().
    return pair_conversions[source][target];
}

}  // namespace tarnwell::py
