/*
 * Compiles the driver rows for the last of three source runs.
 */
#include "pair_drivers_rows.hpp"

template const tarnwell::py::DriverRow* tarnwell::py::driver_rows<2>() noexcept;
