/*
 * Binds the arguments of a Python vectorcall to a function's declared parameters, leaving one
 * borrowed object or null per parameter in the caller's slots. Positional arguments are copied in
 * first, keywords are then placed by name, and the required parameters are checked last, so a
 * keyword can fill what the positions left open. Interned names make the keyword lookup a pointer
 * comparison in the usual case; a text comparison backs it up. Each mismatch ends the matching
 * with a TypeError pending.
 */
#include "arguments.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "errors.hpp"

namespace tarnwell::py {
namespace {

// 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
std::string quoted_list(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // Two names give 'a' and 'b' with no comma; with three, i = 1 adds a plain comma and i
            // = 2, the last, adds the comma with "and".
            out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

}  // namespace

// Names already interned are skipped, so a call repeated after a failure goes on from the name
// that failed and takes no second reference to the others.
bool Signature::intern_names() {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (interned_[i] == nullptr && (interned_[i] = PyUnicode_InternFromString(parameters_[i].name)) == nullptr) {
            return false;
        }
    }
    return true;
}

bool Signature::all_required_given(std::span<PyObject* const> slots) const noexcept {
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        if (parameters_[i].required && slots[i] == nullptr) {
            return false;
        }
    }
    return true;
}

// Returns true when it has raised, false when nothing of this kind is missing. With a display name
// of "f()" and two absent names the text reads: f() missing 2 required positional arguments: 'a'
// and 'b'.
bool Signature::report_missing(std::span<PyObject* const> slots, bool keyword_only) const {
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < parameters_.size(); ++i) {
        const Parameter& p = parameters_[i];
        if (p.keyword_only == keyword_only && p.required && slots[i] == nullptr) {
            missing.push_back(p.name);
        }
    }
    if (missing.empty()) {
        return false;
    }
    std::string message = display_text();
    message += " missing " + std::to_string(missing.size()) + " required ";
    message += keyword_only ? "keyword" : "positional";
    message += missing.size() == 1 ? " argument: " : " arguments: ";
    message += quoted_list(missing);
    raise(PyExc_TypeError, message);
    return true;
}

// The parameter a keyword names: by identity with the interned name first, then by
// content, compared as text without encoding it (a keyword may hold characters that
// UTF-8 cannot carry). parameters_.size() when it names none.
std::size_t Signature::find_parameter(PyObject* keyword) const {
    const std::size_t count = parameters_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (keyword == interned_[i]) {
            return i;
        }
    }
    // Reached by a keyword string that is equal to a name but is another object, such as one built
    // at run time. The type check comes first because the comparison requires a str.
    for (std::size_t i = 0; i < count; ++i) {
        if (PyUnicode_Check(keyword) && PyUnicode_CompareWithASCIIString(keyword, parameters_[i].name) == 0) {
            return i;
        }
    }
    return count;
}

bool Signature::match(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, std::span<PyObject*> slots) const {
    std::fill(slots.begin(), slots.end(), nullptr);
    // The count shares its word with a flag bit of the vectorcall protocol, which must be masked
    // off before use.
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    // This bound keeps positional values out of the keyword-only slots, which come after the
    // positional ones, and keeps the copy below within them.
    if (given > positional_count_) {
        PyErr_Format(PyExc_TypeError, "%s takes %zd positional arguments but %zd %s given", display_text().c_str(),
                     positional_count_, given, given == 1 ? "was" : "were");
        return false;
    }
    std::copy(args, args + given, slots.begin());

    const Py_ssize_t keyword_count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
        const std::size_t index = find_parameter(keyword);
        if (index == parameters_.size()) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", display_text().c_str(),
                         keyword);
            return false;
        }
        // A filled slot means that a positional argument or an earlier keyword already gave this
        // parameter.
        if (slots[index] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", display_text().c_str(),
                         parameters_[index].name);
            return false;
        }
        // Keyword values follow the positional ones in args: with two positionals, the first
        // keyword's value is args[2].
        slots[index] = args[given + k];
    }
    // The message lists every missing argument, so it is built only when one is missing.
    return all_required_given(slots) || (!report_missing(slots, false) && !report_missing(slots, true));
}

}  // namespace tarnwell::py
