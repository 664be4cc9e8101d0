#include "survey_driver.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "cast_error.hpp"
#include "errors.hpp"
#include "py_ref.hpp"
#include "scalar_map.hpp"
#include "survey_slice.hpp"

namespace tarnwell::py {
namespace {

PyObject* survey_result(const SliceSurvey& survey) {
    PyRef result = PyRef::steal(PyTuple_New(outcome_count + 2));
    if (!result) {
        return nullptr;
    }
    for (std::size_t i = 0; i < outcome_count; ++i) {
        PyObject* count = PyLong_FromUnsignedLongLong(survey.counts[i]);
        if (count == nullptr) {
            return nullptr;
        }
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

// The survey driver of one pair: the conversion's checks and map reading, in its order,
// then the survey of the elements as they are after the map was read. A misaligned input
// is surveyed from an aligned copy.
template <Element S, Element D>
PyObject* survey_pair(Call& call) {
    if (!check_input(call.arr, element_index<S>)) {
        return nullptr;
    }
    auto entries = parse_map_entries<S, D>(call.policies.scalar_map);
    if (!entries || !recheck_after_map(call, element_index<S>)) {
        return nullptr;
    }
    const std::size_t count = element_count(call.arr.layout.shape);
    SliceSurvey survey;
    if (count > 0) {
        const CastConfig<S, D> config{std::move(*entries), call.policies.out_of_range, call.policies.rounding};
        std::span<const S> src(reinterpret_cast<const S*>(call.arr.layout.data), count);
        std::vector<S> aligned;
        if (!detail::is_aligned<S>(src.data())) {
            aligned.resize(count);
            std::memcpy(aligned.data(), src.data(), src.size_bytes());
            src = aligned;
        }
        survey = survey_slice<S, D>(src, config);
    }
    return survey_result(survey);
}

using SurveyDriver = PyObject* (*)(Call&);
constexpr std::size_t type_count = element_names.size();

template <Element S, Element... Ds>
constexpr std::array<SurveyDriver, type_count> survey_row(TypeList<Ds...>) {
    return {&survey_pair<S, Ds>...};
}
template <Element... Ss>
constexpr std::array<std::array<SurveyDriver, type_count>, type_count> survey_table(TypeList<Ss...> types) {
    return {survey_row<Ss>(types)...};
}
constexpr auto survey_drivers = survey_table(ElementTypes{});

}  // namespace

PyObject* dispatch_survey(const ArrayArgument& arr, DtypeKey source, std::string_view target,
                          const CallPolicies& policies) {
    const auto target_index = find_element(target);
    if (!target_index) {
        raise(PyExc_TypeError, "Unsupported target dtype: " + std::string(target));
        return nullptr;
    }
    Call call{arr, std::nullopt, policies};
    return survey_drivers[source.index][*target_index](call);
}

}  // namespace tarnwell::py
