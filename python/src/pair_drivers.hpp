#pragma once

#include <Python.h>

#include <array>
#include <cstddef>

#include "drivers.hpp"
#include "element_index.hpp"

namespace tarnwell::py {

using PairDriver = PyObject* (*)(Call&);
using DriverRow = std::array<PairDriver, element_names.size()>;

// Every pair's driver is compiled for its two types (its map's entries, its destination,
// its errors; the conversion itself is the core library's), so the rows of the driver
// table are compiled in a few source files (pair_drivers_*.cpp) that a parallel build
// compiles at once, each holding the rows of a run of sources (source_part_start).
inline constexpr std::size_t driver_parts = 3;

constexpr std::size_t driver_part_start(std::size_t part) noexcept {
    return source_part_start(driver_parts, part);
}

// The rows of one part, in type-list order of their sources and, within a row, of the
// targets.
template <std::size_t Part>
const DriverRow* driver_rows() noexcept;

extern template const DriverRow* driver_rows<0>() noexcept;
extern template const DriverRow* driver_rows<1>() noexcept;
extern template const DriverRow* driver_rows<2>() noexcept;

}  // namespace tarnwell::py
