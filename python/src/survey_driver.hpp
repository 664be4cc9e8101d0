#pragma once

#include <Python.h>

#include <string_view>

#include "dispatch.hpp"
#include "drivers.hpp"

namespace tarnwell::py {

// Surveys what converting `arr` to `target` would do, through the same checks as the
// conversion (input layout and type, the scalar map, the layout read again after it) and
// writing nothing: a tuple of the seven outcome counts (mapped, exact, rounded, clamped,
// wrapped, nan, failed), then the flat index of the first failing element and the
// message the conversion raises for it, both None when nothing fails. Null with an
// exception pending.
PyObject* dispatch_survey(const ArrayArgument& arr, DtypeKey source, std::string_view target,
                          const CallPolicies& policies);

}  // namespace tarnwell::py
