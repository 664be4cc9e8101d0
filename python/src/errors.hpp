#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <string_view>

#include "internal_failure.hpp"
#include "py_ref.hpp"

namespace tarnwell::py {

// The expected kinds named by type-check messages.
inline constexpr const char* array_kind = "ndarray";
inline constexpr const char* text_kind = "str";
// An array of the named element type in the machine's byte order.
inline constexpr const char* typed_array_kind = "native-byte-order ndarray";

// Sets an exception of `type` whose message is the UTF-8 text `message`, embedded NULs
// included (a mode text may hold one).
void raise(PyObject* type, std::string_view message);

// "'{type qualname}' object cannot be converted to '{kind}'" as a TypeError.
void raise_type_check(PyObject* object, const char* kind);

// A new reference to the __qualname__ of the object's type, or to a fixed stand-in when
// it cannot be read. Null, with the exception pending, when the lookup raised one that
// must propagate or even the stand-in cannot be made.
PyObject* type_qualname(PyObject* object);

// The pending exception, normalised and cleared from the interpreter; and its reverse.
PyRef take_exception();
void restore_exception(PyRef exception);

// If the pending exception is exactly a TypeError, replaces it with
// "argument '{parameter}': {message}" keeping its cause; any other exception stays.
void relabel_type_error(const char* parameter);

// Whether the pending exception must reach the caller unchanged even where a failed
// step is otherwise reported by a message of our own: one that does not derive from
// Exception (KeyboardInterrupt, SystemExit, GeneratorExit) asks the program to stop, and
// a MemoryError says nothing about the argument being read.
bool pending_must_propagate();

// Creates the exception type for internal failures, derived directly from
// BaseException, and gives it (borrowed). Called from module initialisation; null with
// an exception pending if the type cannot be made.
PyObject* internal_failure_type();
void raise_internal_failure(std::string_view what);

// Runs one entry function so that no C++ exception crosses the module boundary: an
// internal failure becomes the dedicated exception type, exhausted memory MemoryError.
template <class Body>
PyObject* guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const InternalFailure& failure) {
        raise_internal_failure(failure.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& failure) {
        raise_internal_failure(failure.what());
    } catch (...) {
        raise_internal_failure("unidentified internal failure");
    }
    return nullptr;
}

}  // namespace tarnwell::py
