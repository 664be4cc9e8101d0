#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <type_traits>
#include <vector>

#include "cast_config.hpp"
#include "element_types.hpp"
#include "py_ref.hpp"

namespace tarnwell::py {

// A pair's entry list as the map reading fills it, without the pair's types: `resize`
// makes the list `count` entries long and gives its storage, where entry i's source value
// starts at byte i * entry_size and its target value target_offset bytes later.
struct MapEntryStorage {
    void* entries;
    std::byte* (*resize)(void* entries, std::size_t count);
    std::size_t entry_size;
    std::size_t target_offset;
};

// Reads a scalar-map argument (a mapping, or an iterable of pairs) into the entry list of
// the pair of the element types at `source` and `target` (their positions in
// ElementTypes), in the order given. False on failure, with the exception pending. One
// walk for every pair; only the reading of a value depends on its type.
bool read_map_entries(PyObject* scalar_map, std::size_t source, std::size_t target, const MapEntryStorage& storage);

// Turns a scalar-map argument (null when absent) into the entry list of the pair, in the
// order given. Nothing on failure, with the exception pending.
template <Element S, Element D>
std::optional<std::vector<MapEntry<S, D>>> parse_map_entries(PyObject* scalar_map) {
    using Entry = MapEntry<S, D>;
    using Entries = std::vector<Entry>;
    // The walk writes the values' bytes into the entries, the source at offset 0.
    static_assert(std::is_trivially_copyable_v<Entry> && std::is_standard_layout_v<Entry> &&
                  offsetof(Entry, source) == 0);
    Entries entries;
    if (scalar_map == nullptr) {
        return entries;
    }
    const MapEntryStorage storage{&entries,
                                  [](void* list, std::size_t count) {
                                      auto& typed = *static_cast<Entries*>(list);
                                      typed.resize(count);
                                      return reinterpret_cast<std::byte*>(typed.data());
                                  },
                                  sizeof(Entry), offsetof(Entry, target)};
    if (!read_map_entries(scalar_map, element_index<S>, element_index<D>, storage)) {
        return std::nullopt;
    }
    return entries;
}

}  // namespace tarnwell::py
