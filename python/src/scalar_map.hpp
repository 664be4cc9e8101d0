#pragma once

#include <Python.h>

#include <cstddef>
#include <vector>

#include "pair_conversion.hpp"

namespace tarnwell::py {

// Reads a scalar-map argument (a mapping, or an iterable of pairs; null when absent, which
// reads as no entries) into the map entries of the pair of the element types at `source`
// and `target` (their positions in ElementTypes), in the order given: entry i at byte
// i * entry.size of `entries`. False on failure, with the exception pending. One walk for
// every pair; only the reading of a value depends on its type.
bool read_map_entries(PyObject* scalar_map, std::size_t source, std::size_t target, MapEntryLayout entry,
                      std::vector<std::byte>& entries);

}  // namespace tarnwell::py
