#include "scalar_map.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

#include "element_types.hpp"
#include "errors.hpp"
#include "fp_environment.hpp"
#include "py_ref.hpp"

namespace tarnwell::py {
namespace {

// Reads an integer value; a non-int is first passed through its __index__.
template <class Read>
auto read_integer(PyObject* object, Read read) -> std::optional<decltype(read(object))> {
    PyRef index;
    if (!PyLong_Check(object)) {
        index = PyRef::steal(PyNumber_Index(object));
        if (!index) {
            return std::nullopt;
        }
        object = index.get();
    }
    const auto value = read(object);
    if (value == static_cast<decltype(value)>(-1) && PyErr_Occurred()) {
        return std::nullopt;
    }
    return value;
}

// Reads a binary64 value: an exact float directly, anything else by its __float__, or
// by its __index__ when its type has no __float__. CPython's PyFloat_AsDouble makes
// that fallback itself; PyPy's does not, so there it is made here.
std::optional<double> read_double(PyObject* object) {
    if (PyFloat_CheckExact(object)) {
        return PyFloat_AS_DOUBLE(object);
    }
    double value = PyFloat_AsDouble(object);
#if defined(PYPY_VERSION)
    if (value == -1.0 && PyErr_Occurred() && PyErr_ExceptionMatches(PyExc_TypeError) && PyIndex_Check(object) &&
        !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__float__")) {
        PyErr_Clear();
        const PyRef index = PyRef::steal(PyNumber_Index(object));
        if (!index) {
            return std::nullopt;
        }
        value = PyLong_AsDouble(index.get());
    }
#endif
    if (value == -1.0 && PyErr_Occurred()) {
        return std::nullopt;
    }
    return value;
}

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "binary64 to binary32 narrowing relies on IEEE rounding to nearest, overflow to infinity");
static_assert(sizeof(long) == sizeof(std::int64_t), "int64 map values are read as a C long");

// One Python object as a value of element type T, or nothing (with whatever exception
// the reading raised still pending; the caller replaces it).
template <Element T>
std::optional<T> extract_from_py(PyObject* object) {
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        const auto value = read_integer(object, PyLong_AsUnsignedLongLong);
        return value ? std::optional<T>(static_cast<T>(*value)) : std::nullopt;
    } else if constexpr (IntegerElement<T>) {
        const auto value = read_integer(object, PyLong_AsLong);
        if (!value || *value < ElementTraits<T>::min || *value > ElementTraits<T>::max) {
            return std::nullopt;
        }
        return static_cast<T>(*value);
    } else {
        const auto read = read_double(object);
        if (!read) {
            return std::nullopt;
        }
        double value = *read;
        // Narrowed in the default environment, as the conversions round, whatever the
        // caller's rounding direction or flushing; no Python code runs inside it.
        const DefaultFloatEnvironment environment;
        pin_in_environment(value);
        T narrowed = [&] {
            if constexpr (std::is_same_v<T, double>) {
                return value;
            } else if constexpr (std::is_same_v<T, float>) {
                return static_cast<float>(value);
            } else {
                // Through binary32 first, so a binary64 value rounds twice.
                return float16(static_cast<float>(value));
            }
        }();
        pin_in_environment(narrowed);
        return narrowed;
    }
}

// How one side of a map reads a value: `read` stores the object as a value of the
// element type at `out`, or gives false with the reading's exception pending.
struct ValueReader {
    bool (*read)(PyObject* object, std::byte* out);
    const char* type_name;
    std::size_t size;
};

template <Element T>
bool read_value(PyObject* object, std::byte* out) {
    const std::optional<T> value = extract_from_py<T>(object);
    if (value) {
        std::memcpy(out, &*value, sizeof(T));
    }
    return value.has_value();
}

// The reader of each element type, by its position in ElementTypes.
constexpr auto value_readers = [] {
    std::array<ValueReader, element_count> readers{};
    for_each_type(ElementTypes{}, [&]<class T>() {
        readers[element_index<T>] = {read_value<T>, ElementTraits<T>::name.data(), sizeof(T)};
    });
    return readers;
}();

// Drops the exception of a failed step so that our own message can take its place,
// unless it must reach the caller unchanged; false when it stays pending.
bool dropped_pending() {
    if (pending_must_propagate()) {
        return false;
    }
    PyErr_Clear();
    return true;
}

// The object as messages show it: its repr, else its str, else a stand-in naming its
// type, so that an object whose repr and str both raise still gets a message.
PyRef printable(PyObject* object) {
    if (PyObject* repr = PyObject_Repr(object)) {
        return PyRef::steal(repr);
    }
    if (!dropped_pending()) {
        return {};
    }
    if (PyObject* str = PyObject_Str(object)) {
        return PyRef::steal(str);
    }
    if (!dropped_pending()) {
        return {};
    }
    const PyRef name = PyRef::steal(type_qualname(object));
    return PyRef::steal(name ? PyUnicode_FromFormat("<unprintable %U object>", name.get()) : nullptr);
}

// The raising side of reading a map. Each drops the exception pending from the failed
// step and raises its own in its place, except for an exception that must propagate
// (errors.hpp), which stays pending unchanged.
void raise_map_value_error(PyObject* offending, bool is_source, const char* type_name) {
    if (!dropped_pending()) {
        return;
    }
    const PyRef shown = printable(offending);
    if (!shown) {
        return;
    }
    const char* side = is_source ? "source" : "target";
    PyErr_Format(PyExc_TypeError, "scalar_map %s value %U: expected a value convertible to %s dtype %s", side,
                 shown.get(), side, type_name);
}

void raise_map_entry_shape_error() {
    if (!dropped_pending()) {
        return;
    }
    PyErr_SetString(PyExc_ValueError, "Each scalar_map entry must be a (source, target) pair");
}

void raise_map_not_iterable() {
    if (!dropped_pending()) {
        return;
    }
    PyErr_SetString(PyExc_TypeError, "scalar_map_entries must be a dict or an iterable of (source, target) pairs");
}

void raise_map_length_error() {
    if (!dropped_pending()) {
        return;
    }
    PyErr_SetString(PyExc_TypeError, "Failed to get length of scalar_map dict.");
}

// Whether the object counts as a mapping: a dict, or an instance of
// collections.abc.Mapping. A failing isinstance test goes to the unraisable hook and
// counts as "no", unless its exception must propagate: then nothing, with it pending.
std::optional<bool> is_mapping(PyObject* object) {
    if (PyDict_Check(object)) {
        return true;
    }
    static PyObject* mapping_type = nullptr;  // kept for the life of the process
    if (mapping_type == nullptr) {
        const PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
        mapping_type = abc ? PyObject_GetAttrString(abc.get(), "Mapping") : nullptr;
    }
    const int answer = mapping_type != nullptr ? PyObject_IsInstance(object, mapping_type) : -1;
    if (answer < 0) {
        if (pending_must_propagate()) {
            return std::nullopt;
        }
        PyErr_WriteUnraisable(object);
        return false;
    }
    return answer == 1;
}

// Whether a mapping item is a tuple of two; otherwise raises TypeError (not a tuple) or
// ValueError (another length).
bool is_item_pair(PyObject* item) {
    if (!PyTuple_Check(item)) {
        raise_type_check(item, "tuple");
        return false;
    }
    if (PyTuple_GET_SIZE(item) != 2) {
        PyErr_Format(PyExc_ValueError, "expected a tuple of length 2, got a tuple of length %zd", PyTuple_GET_SIZE(item));
        return false;
    }
    return true;
}

// Subscript 0 or 1 of an iterable's entry; its exception passes through unchanged.
PyRef entry_element(PyObject* entry, long position) {
    const PyRef key = PyRef::steal(PyLong_FromLong(position));
    return PyRef::steal(key ? PyObject_GetItem(entry, key.get()) : nullptr);
}

// Reads one value of an entry into `out`; a value the reader refuses raises the map's
// own error naming the side and the type.
bool read_entry_value(const ValueReader& reader, bool is_source, PyObject* object, std::byte* out) {
    if (reader.read(object, out)) {
        return true;
    }
    raise_map_value_error(object, is_source, reader.type_name);
    return false;
}

}  // namespace

bool read_map_entries(PyObject* scalar_map, std::size_t source, std::size_t target, MapEntryLayout entry,
                      std::vector<std::byte>& entries) {
    entries.clear();
    if (scalar_map == nullptr) {
        return true;
    }
    const ValueReader& source_reader = value_readers[source];
    const ValueReader& target_reader = value_readers[target];
    const auto mapping = is_mapping(scalar_map);
    if (!mapping) {
        return false;
    }
    if (*mapping) {
        // Its length is asked for only so that a failing __len__ raises the map's own
        // error; the list of its items sizes the entries.
        if (PyMapping_Size(scalar_map) < 0) {
            raise_map_length_error();
            return false;
        }
        // A list of its own: changes to the mapping meanwhile do not reach it.
        const PyRef items = PyRef::steal(PyMapping_Items(scalar_map));
        if (!items) {
            return false;
        }
        const Py_ssize_t count = PyList_GET_SIZE(items.get());
        entries.resize(static_cast<std::size_t>(count) * entry.size);
        for (Py_ssize_t i = 0; i < count; ++i) {
            const PyRef item = PyRef::borrow(PyList_GET_ITEM(items.get(), i));
            std::byte* const at = entries.data() + static_cast<std::size_t>(i) * entry.size;
            if (!is_item_pair(item.get()) ||
                !read_entry_value(source_reader, true, PyTuple_GET_ITEM(item.get(), 0), at) ||
                !read_entry_value(target_reader, false, PyTuple_GET_ITEM(item.get(), 1), at + entry.target_offset)) {
                return false;
            }
        }
        return true;
    }

    const PyRef iterator = PyRef::steal(PyObject_GetIter(scalar_map));
    if (!iterator) {
        raise_map_not_iterable();
        return false;
    }
    std::size_t count = 0;
    while (const PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
        if (PyObject_Size(item.get()) != 2) {
            raise_map_entry_shape_error();
            return false;
        }
        // Element 1 is fetched only once element 0 has been accepted.
        entries.resize(entries.size() + entry.size);
        std::byte* const at = entries.data() + count * entry.size;
        ++count;
        const PyRef source_object = entry_element(item.get(), 0);
        if (!source_object || !read_entry_value(source_reader, true, source_object.get(), at)) {
            return false;
        }
        const PyRef target_object = entry_element(item.get(), 1);
        if (!target_object || !read_entry_value(target_reader, false, target_object.get(), at + entry.target_offset)) {
            return false;
        }
    }
    // An exception pending here was raised by the iterator itself.
    return !PyErr_Occurred();
}

}  // namespace tarnwell::py
