/*
 * Answers a survey request by resolving the target name to a pair, running the checks and map
 * reading, and passing the elements to that pair's survey function. The counts and first failure
 * it gives back are then packed into a Python tuple.
 */
#include "survey_driver.hpp"

#include <string>
#include <vector>

#include "cast_error.hpp"
#include "errors.hpp"
#include "pair_conversion.hpp"
#include "py_ref.hpp"

namespace tarnwell::py {
namespace {

PyObject* survey_result(const SliceSurvey& survey) {
    // The two extra slots follow the counts: with seven outcomes, the failure index lands in slot
    // 7 and its message in slot 8.
    PyRef result = PyRef::steal(PyTuple_New(outcome_count + 2));
    if (!result) {
        return nullptr;
    }
    for (std::size_t i = 0; i < outcome_count; ++i) {
        PyObject* count = PyLong_FromUnsignedLongLong(survey.counts[i]);
        if (count == nullptr) {
            return nullptr;
        }
        // The tuple takes over the new reference, so an early return later frees it along with the
        // tuple.
        PyTuple_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), count);
    }
    PyRef index = PyRef::borrow(Py_None), text = PyRef::borrow(Py_None);
    if (survey.first_failure) {
        index = PyRef::steal(PyLong_FromSize_t(*survey.first_failure));
        const std::string what = message(*survey.error);
        text = PyRef::steal(PyUnicode_FromStringAndSize(what.data(), static_cast<Py_ssize_t>(what.size())));
        if (!index || !text) {
            return nullptr;
        }
    }
    PyTuple_SET_ITEM(result.get(), outcome_count, index.release());
    PyTuple_SET_ITEM(result.get(), outcome_count + 1, text.release());
    return result.release();
}

// The conversion's checks and map reading, in its order, then the survey of the elements
// as they are after the map was read. A misaligned input is surveyed from an aligned copy.
PyObject* survey_pair(Call& call, const PairConversion& pair) {
    const auto entries = checked_map_entries(call, pair);
    if (!entries) {
        return nullptr;
    }
    // Counted only after the map is read, because that can run Python code that changes the array.
    const std::size_t count = element_count(call.arr.layout.shape);
    SliceSurvey survey;
    if (count > 0) {
        const ErasedConfig config{*entries, call.policies.out_of_range, call.policies.rounding};
        // Declared outside the call because the pointer passed to the survey may point into it.
        AlignedScratch scratch;
        survey = pair.survey(aligned_elements(call.arr.layout.data, count, pair.source, scratch), count, config);
    }
    return survey_result(survey);
}

}  // namespace

PyObject* dispatch_survey(const ArrayArgument& arr, DtypeKey source, std::string_view target,
                          const CallPolicies& policies) {
    const auto target_index = find_element(target);
    if (!target_index) {
        // An unknown target name is reported before any check of the array or reading of the map.
        raise(PyExc_TypeError, "Unsupported target dtype: " + std::string(target));
        return nullptr;
    }
    Call call{arr, std::nullopt, policies};
    return survey_pair(call, pair_conversion(source.index, *target_index));
}

}  // namespace tarnwell::py
