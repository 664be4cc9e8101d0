#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarnwell::py {

struct Parameter {
    const char* name;
    bool keyword_only;
    bool required;
};

// A function's parameters, the positional ones first, then the keyword-only ones, and
// the matching of a fast call's arguments to them.
class Signature {
public:
    static constexpr std::size_t max_parameters = 5;

    template <std::size_t N>
        requires(N <= max_parameters)
    constexpr Signature(std::string_view display_name, const Parameter (&parameters)[N]) noexcept
        : display_name_(display_name), parameters_(parameters) {
        for (const Parameter& p : parameters) {
            positional_count_ += p.keyword_only ? 0 : 1;
        }
    }

    // Interns the parameter names, so that the keywords of ordinary calls, which the
    // interpreter interns, are found by identity. Called once, from module
    // initialisation; false with an exception pending.
    bool intern_names();

    // Matches the arguments to the parameters, one borrowed object or null per parameter
    // in `slots`. On a mismatch returns false with the TypeError pending.
    bool match(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, std::span<PyObject*> slots) const;

private:
    std::string display_text() const { return std::string(display_name_); }
    std::size_t find_parameter(PyObject* keyword) const;
    bool all_required_given(std::span<PyObject* const> slots) const noexcept;
    bool report_missing(std::span<PyObject* const> slots, bool keyword_only) const;

    std::string_view display_name_;  // the name followed by "()", as messages show it
    std::span<const Parameter> parameters_;
    Py_ssize_t positional_count_ = 0;
    std::array<PyObject*, max_parameters> interned_{};  // kept for the life of the process
};

}  // namespace tarnwell::py
