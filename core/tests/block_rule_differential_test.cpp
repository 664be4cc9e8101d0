#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cast_config.hpp"
#include "convert_slice.hpp"
#include "element_types.hpp"
#include "float_bits.hpp"
#include "float_to_int_range.hpp"
#include "int_to_float.hpp"
#include "int_to_int.hpp"
#include "simd/block_table.hpp"
#include "simd/simd.hpp"
#include "slice_test_support.hpp"
#include "survey_slice.hpp"
#include "whole_unit_outcome.hpp"

// The block rule against the element loop, on every level: each family's dispatching
// conversion must give the element loop's result, error and destination bit for bit, for
// every pair, rounding mode, range policy and NaN-keyed map; and the survey of the same
// slice the element survey's counts and first failure, failing where the element loop
// does. Slices run from empty to three blocks and one element, and a failing element (or
// one the vector code must hand over) is placed at every position of a middle block, the
// last block and the tail.
//
// Only the values of each pair and a few thunks into the library are typed. Slices,
// destinations and configurations are bytes, so that the comparisons, the assembly of the
// element loop's outcome and the placements of values compile once, not once per pair.
namespace tarnwell::simd {
namespace {

using test_support::describe;
using test_support::float_from;
using test_support::same_bytes;
using test_support::same_error;

constexpr std::size_t longest = 3 * block_elements + 1;

// Long slices, surveyed only: the survey takes blocks in groups and empties its lane
// counters every 64 blocks, so a value it must hand over sits in the first block, inside
// and at the end of a later group, past a counter flush, and in the tail.
constexpr std::size_t long_length = 70 * block_elements + 3;
constexpr std::size_t long_positions[] = {0, 9 * block_elements + 5, 12 * block_elements - 1, 67 * block_elements + 2,
                                          long_length - 1};

// Where the clean values of a pair with a range hold its lowest and highest value. A limit
// that the source type rounds (float32 to int32: 2^31; float16 to int32: an infinity)
// sends its block to the element survey, so the long slice repeats the clean values
// without them.
constexpr std::size_t range_edge_positions[] = {5, 40};

constexpr RoundingMode every_mode[] = {RoundingMode::NearestEven, RoundingMode::TowardsZero,
                                       RoundingMode::TowardsPositive, RoundingMode::TowardsNegative,
                                       RoundingMode::NearestAway};

std::string level_name(const testing::TestParamInfo<Level>& info) {
    std::string name(to_str(info.param));
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

using Bytes = std::vector<std::byte>;

// Every byte of a destination element that no conversion here writes, so that untouched
// elements show.
constexpr std::byte untouched_byte{0x5a};

// Element k of elements of `size` bytes each, back to back.
std::span<const std::byte> element_at(std::span<const std::byte> values, std::size_t size, std::size_t k) {
    return values.subspan(k * size, size);
}

// Elements of one type with the type erased, back to back.
struct Elements {
    std::size_t size;  // of one element, in bytes
    Bytes bytes;

    std::size_t count() const { return bytes.size() / size; }
    std::span<const std::byte> at(std::size_t k) const { return element_at(bytes, size, k); }
    std::span<const std::byte> first(std::size_t n) const { return std::span<const std::byte>(bytes).first(n * size); }
    void place(std::size_t k, std::span<const std::byte> value) {
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(k * size));
    }
};

// Typed elements are copied in and out of bytes, so that the byte buffers need no alignment.
template <class T>
Bytes bytes_of(const std::vector<T>& values) {
    Bytes bytes(values.size() * sizeof(T));
    if (!values.empty()) {
        std::memcpy(bytes.data(), static_cast<const void*>(values.data()), bytes.size());
    }
    return bytes;
}

template <class T>
Elements elements_of(const std::vector<T>& values) {
    return {sizeof(T), bytes_of(values)};
}

// Element k of values of T.
template <class T>
T value_at(std::span<const std::byte> values, std::size_t k) {
    T value{};
    std::memcpy(static_cast<void*>(&value), values.data() + k * sizeof(T), sizeof(T));
    return value;
}

// A typed copy of elements held as bytes, for one call into the library. It is not zeroed
// before the copy, and a slice of up to `longest` elements goes into the object itself, not
// onto the heap: the harness makes millions of these calls.
template <class T>
class Typed {
public:
    explicit Typed(std::span<const std::byte> bytes) : size_(bytes.size() / sizeof(T)) {
        if (size_ > longest) {
            long_ = std::make_unique_for_overwrite<T[]>(size_);
        }
        if (size_ != 0) {
            std::memcpy(static_cast<void*>(data()), bytes.data(), size_ * sizeof(T));
        }
    }

    Typed(const Typed&) = delete;
    Typed& operator=(const Typed&) = delete;

    std::span<T> values() { return {data(), size_}; }

    void copy_to(std::span<std::byte> bytes) {
        if (size_ != 0) {
            std::memcpy(bytes.data(), static_cast<const void*>(data()), size_ * sizeof(T));
        }
    }

private:
    T* data() { return long_ ? long_.get() : short_; }

    std::size_t size_;
    T short_[longest];
    std::unique_ptr<T[]> long_;
};

// A scalar map with the pair's types erased: its keys, of the source type, and the
// target of each, of the destination type; both empty for no map.
struct Map {
    Bytes keys;
    Bytes targets;
};

// A configuration with the pair's types erased; each call through a pair under test makes
// the pair's CastConfig from it.
struct Configuration {
    Map map;
    std::optional<OutOfRangeMode> out_of_range;
    RoundingMode rounding;

    std::string name() const {
        std::string text(to_str(rounding));
        text += out_of_range ? " " + std::string(to_str(*out_of_range)) : " checked";
        return text + (map.keys.empty() ? "" : " mapped");
    }
};

// Each of `modes` under no range policy, clamp and wrap, each of those under each of `maps`.
std::vector<Configuration> configurations(std::span<const RoundingMode> modes, const std::vector<Map>& maps) {
    std::vector<Configuration> configs;
    for (const RoundingMode mode : modes) {
        for (const std::optional<OutOfRangeMode> policy :
             {std::optional<OutOfRangeMode>{}, std::optional{OutOfRangeMode::Clamp},
              std::optional{OutOfRangeMode::Wrap}}) {
            for (const Map& map : maps) {
                configs.push_back({map, policy, mode});
            }
        }
    }
    return configs;
}

// One pair with its element types erased: the thunks into the library, which alone know
// the types, and the sizes of its elements.
struct PairUnderTest {
    using Conversion = CastResult (*)(std::span<const std::byte> src, std::span<std::byte> dst,
                                      const Configuration& config);
    using Survey = SliceSurvey (*)(std::span<const std::byte> src, const Configuration& config);
    // One element's value widened to binary64.
    using Value = double (*)(std::span<const std::byte> element);
    using Rule = bool (*)(const Configuration& config);

    std::string name;
    std::size_t source_size;
    std::size_t target_size;
    // The dispatching conversion and survey, and the element loop's.
    Conversion convert;
    Survey survey;
    Conversion element_convert;
    Survey element_survey;
    Value source_value;
    Value target_value;
    // The configurations whose named vector path keeps its own documented outcome after
    // an error (the destination's contents, and for the checked int32 path the unrounded
    // value in the error): only whether the call failed is compared there.
    Rule keeps_own_outcome_on_error;
    // Those whose named path writes the whole destination before it reports an overflow;
    // the error is the element loop's.
    Rule writes_everything_on_error;
};

// The pair's CastConfig, made anew for each call.
template <class S, class D>
CastConfig<S, D> typed_config(const Configuration& configuration) {
    CastConfig<S, D> config{{}, configuration.out_of_range, configuration.rounding};
    const std::size_t entries = configuration.map.keys.size() / sizeof(S);
    config.entries.reserve(entries);
    for (std::size_t k = 0; k < entries; ++k) {
        config.entries.push_back({value_at<S>(configuration.map.keys, k), value_at<D>(configuration.map.targets, k)});
    }
    return config;
}

template <class S, class D>
using TypedConversion = CastResult (*)(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config);

template <class S, class D>
using TypedSurvey = SliceSurvey (*)(std::span<const S> src, const CastConfig<S, D>& config);

template <class S, class D, TypedConversion<S, D> convert>
CastResult erased_conversion(std::span<const std::byte> src, std::span<std::byte> dst, const Configuration& config) {
    Typed<S> typed_src(src);
    Typed<D> typed_dst(dst);
    const CastResult result = convert(typed_src.values(), typed_dst.values(), typed_config<S, D>(config));
    typed_dst.copy_to(dst);
    return result;
}

template <class S, class D, TypedSurvey<S, D> survey>
SliceSurvey erased_survey(std::span<const std::byte> src, const Configuration& config) {
    return survey(Typed<S>(src).values(), typed_config<S, D>(config));
}

template <class T>
double widened(std::span<const std::byte> element) {
    return to_double(value_at<T>(element, 0));
}

// The element loop's survey: the dispatching one at the declining level, as for the
// conversion (test_support::element_loop_conversion). There a pair whose every value is
// exact counts a slice without a map whole, without looking at its elements; the element
// survey itself checks that count.
template <class S, class D>
SliceSurvey element_survey(std::span<const S> src, const CastConfig<S, D>& config) {
    if constexpr (every_value_exact<S, D>()) {
        return survey_slice_elements(src, config);
    }
    const ScopedLevel declining(Level::Declining);
    return survey_slice(src, config);
}

// float32 and float64 to uint8 under clamp, float64 to int32 checked or under clamp; any
// of them with no map and a mode other than nearest-away.
template <class S, class D>
bool keeps_own_outcome_on_error(const Configuration& config) {
    if (!config.map.keys.empty() || config.rounding == RoundingMode::NearestAway) {
        return false;
    }
    if constexpr (std::is_same_v<D, std::uint8_t> && (std::is_same_v<S, float> || std::is_same_v<S, double>)) {
        return config.out_of_range == OutOfRangeMode::Clamp;
    } else if constexpr (std::is_same_v<S, double> && std::is_same_v<D, std::int32_t>) {
        return config.out_of_range != OutOfRangeMode::Wrap;
    }
    return false;
}

// float64 to float32 under nearest-even with no map.
template <class S, class D>
bool writes_everything_on_error(const Configuration& config) {
    return std::is_same_v<S, double> && std::is_same_v<D, float> && config.map.keys.empty() &&
           config.rounding == RoundingMode::NearestEven;
}

template <class S, class D>
PairUnderTest pair_under_test() {
    return {std::string(ElementTraits<S>::name) + "->" + std::string(ElementTraits<D>::name),
            sizeof(S),
            sizeof(D),
            &erased_conversion<S, D, convert_slice<S, D>>,
            &erased_survey<S, D, survey_slice<S, D>>,
            &erased_conversion<S, D, test_support::element_loop_conversion<S, D>>,
            &erased_survey<S, D, element_survey<S, D>>,
            &widened<S>,
            &widened<D>,
            &keeps_own_outcome_on_error<S, D>,
            &writes_everything_on_error<S, D>};
}

// Every mode under each range policy, without a map and with one that maps a NaN of S to
// `nan_target`.
template <class S, class D>
std::vector<Configuration> every_config(D nan_target) {
    const Map nan_map{bytes_of(std::vector<S>{from_bits<S>(ElementTraits<S>::infinity_bits | 1)}),
                      bytes_of(std::vector<D>{nan_target})};
    return configurations(every_mode, {Map{}, nan_map});
}

// A pair under one of its configurations, and what failure messages call them.
struct Subject {
    const PairUnderTest& pair;
    const Configuration& config;
    std::string context;
};

// The values of a slice, for failure messages.
std::string show(std::span<const std::byte> values, std::size_t size, PairUnderTest::Value value) {
    std::string text;
    for (std::size_t k = 0; k < values.size() / size; ++k) {
        text += std::to_string(value(element_at(values, size, k))) + " ";
    }
    return text;
}

// A slice under test, put into words only for a failing check.
std::string where(const Subject& subject, std::span<const std::byte> src) {
    const PairUnderTest& pair = subject.pair;
    return subject.context + " n=" + std::to_string(src.size() / pair.source_size) +
           " src=" + show(src, pair.source_size, pair.source_value);
}

std::string show_targets(const Subject& subject, const Bytes& dst) {
    return show(dst, subject.pair.target_size, subject.pair.target_value);
}

// A conversion's result and destination.
struct Outcome {
    CastResult result;
    Bytes dst;
};

// Destinations compare by their bytes: every bit of each element, a NaN's payload and the
// sign of a zero included.
bool same_contents(const Bytes& a, const Bytes& b) {
    return a.size() == b.size() && same_bytes(a.data(), b.data(), a.size());
}

// Converts src into a destination whose every element is untouched.
Outcome run(const Subject& subject, PairUnderTest::Conversion convert, std::span<const std::byte> src) {
    const PairUnderTest& pair = subject.pair;
    Outcome outcome{{}, Bytes(src.size() / pair.source_size * pair.target_size, untouched_byte)};
    outcome.result = convert(src, outcome.dst, subject.config);
    return outcome;
}

// What the element loop gives for a slice: its conversion and its survey.
struct ElementLoopOutcome {
    Outcome conversion;
    SliceSurvey survey;
};

ElementLoopOutcome element_loop_outcome(const Subject& subject, std::span<const std::byte> src) {
    return {run(subject, subject.pair.element_convert, src), subject.pair.element_survey(src, subject.config)};
}

// What a comparison checks: the survey alone, or the conversion as well.
enum class Checked { Survey, SurveyAndConversion };

// The dispatching survey, and unless only the survey is checked the dispatching conversion,
// of `src` against the element loop's outcome.
void compare(const Subject& subject, std::span<const std::byte> src, const ElementLoopOutcome& element,
             Checked checked) {
    const PairUnderTest& pair = subject.pair;
    const auto& expected = element.conversion;
    const SliceSurvey surveyed = pair.survey(src, subject.config);
    ASSERT_EQ(surveyed.counts, element.survey.counts) << where(subject, src);
    ASSERT_EQ(surveyed.first_failure, element.survey.first_failure) << where(subject, src);
    ASSERT_EQ(surveyed.count(tarnwell::Outcome::Failed) == 0, expected.result.has_value()) << where(subject, src);
    if (!expected.result) {
        ASSERT_TRUE(same_error(expected.result.error(), *surveyed.error)) << where(subject, src);
    }
    if (checked == Checked::Survey) {
        return;
    }
    const Outcome actual = run(subject, pair.convert, src);
    ASSERT_EQ(expected.result.has_value(), actual.result.has_value()) << where(subject, src);
    if (!expected.result) {
        if (pair.keeps_own_outcome_on_error(subject.config)) {
            return;
        }
        ASSERT_TRUE(same_error(expected.result.error(), actual.result.error()))
            << where(subject, src) << " expected " << describe(expected.result.error()) << " got "
            << describe(actual.result.error());
        if (pair.writes_everything_on_error(subject.config)) {
            return;
        }
    }
    ASSERT_TRUE(same_contents(expected.dst, actual.dst))
        << where(subject, src) << "\nexpected " << show_targets(subject, expected.dst) << "\ngot "
        << show_targets(subject, actual.dst);
}

// Without an assembled outcome the element loop converts and surveys `src` itself.
void compare(const Subject& subject, std::span<const std::byte> src,
             const std::optional<ElementLoopOutcome>& assembled = std::nullopt,
             Checked checked = Checked::SurveyAndConversion) {
    if (assembled) {
        compare(subject, src, *assembled, checked);
    } else {
        compare(subject, src, element_loop_outcome(subject, src), checked);
    }
}

// The order in which values placed at `positions` apply: by position, and of those at the
// same position only the last.
std::vector<std::size_t> placement_order(std::span<const std::size_t> positions) {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        std::erase_if(order, [&](std::size_t earlier) { return positions[earlier] == positions[k]; });
        order.push_back(k);
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
    return order;
}

// The element loop decides each element by that element alone, writes every element
// before the first one that fails and none from it on, and its survey counts each element
// once. So the outcome of a slice of repeated clean values with special values placed in
// it is assembled from the element loop's outcome of each value alone, instead of
// converting the whole slice again element by element for every placement. At the
// declining level, whose conversion and survey are the element loop's, the harness
// checks exactly this assembly.
class AssembledOutcome {
public:
    // `length` elements repeating the values whose outcomes alone are `each`. When one of
    // them fails there is nothing to assemble, and every outcome below is empty.
    AssembledOutcome(const Subject& subject, const std::vector<ElementLoopOutcome>& each, std::size_t length)
        : target_size_(subject.pair.target_size) {
        whole_.conversion.dst.resize(length * target_size_);
        for (std::size_t j = 0; j < length; ++j) {
            set_element(whole_.conversion.dst, j, each[j % each.size()].conversion.dst);
        }
        // The counts of one period of the repeated values, and of each of its prefixes: a
        // prefix of the slice is whole periods and one such prefix.
        period_prefix_counts_.resize(each.size() + 1);
        for (std::size_t j = 0; j < each.size(); ++j) {
            usable_ = usable_ && (j >= length || each[j].conversion.result.has_value());
            counts_of_.push_back(each[j].survey.counts);
            period_prefix_counts_[j + 1] = add(period_prefix_counts_[j], each[j].survey.counts, 1);
        }
        whole_.survey.counts = counts_before(length);
    }

    static ElementLoopOutcome alone(const Subject& subject, std::span<const std::byte> x) {
        return element_loop_outcome(subject, x);
    }

    static std::vector<ElementLoopOutcome> each_alone(const Subject& subject, const Elements& values) {
        std::vector<ElementLoopOutcome> each;
        for (std::size_t k = 0; k < values.count(); ++k) {
            each.push_back(alone(subject, values.at(k)));
        }
        return each;
    }

    bool usable() const { return usable_; }

    // The first n elements, clean.
    std::optional<ElementLoopOutcome> prefix(std::size_t n) const {
        if (!usable_) {
            return std::nullopt;
        }
        ElementLoopOutcome outcome;
        outcome.conversion.dst.assign(whole_.conversion.dst.begin(),
                                      whole_.conversion.dst.begin() + static_cast<std::ptrdiff_t>(n * target_size_));
        outcome.survey.counts = counts_before(n);
        return outcome;
    }

    // Values placed over the clean ones, each given by its outcome alone; a later placement
    // at the same position replaces an earlier one.
    struct Placed {
        std::size_t at;
        const ElementLoopOutcome* outcome;
    };

    // With Checked::Survey the destination is left empty: only the survey and whether the
    // conversion fails, with which error, are compared.
    std::optional<ElementLoopOutcome> with(std::initializer_list<Placed> placements,
                                           Checked checked = Checked::SurveyAndConversion) const {
        if (!usable_) {
            return std::nullopt;
        }
        std::vector<std::size_t> positions;
        for (const Placed& placed : placements) {
            positions.push_back(placed.at);
        }
        const bool writes = checked == Checked::SurveyAndConversion;
        ElementLoopOutcome outcome{{whole_.conversion.result, writes ? whole_.conversion.dst : Bytes{}}, whole_.survey};
        for (const std::size_t k : placement_order(positions)) {
            const auto& [at, placed] = placements.begin()[k];
            outcome.survey.counts =
                add(subtract(outcome.survey.counts, counts_of_[at % counts_of_.size()]), placed->survey.counts, 1);
            if (!outcome.survey.first_failure && placed->survey.first_failure) {
                outcome.survey.first_failure = at;
                outcome.survey.error = placed->survey.error;
            }
            if (!outcome.conversion.result) {
                continue;
            }
            if (!placed->conversion.result) {
                outcome.conversion.result = placed->conversion.result;
                if (writes) {
                    std::fill(outcome.conversion.dst.begin() + static_cast<std::ptrdiff_t>(at * target_size_),
                              outcome.conversion.dst.end(), untouched_byte);
                }
            } else if (writes) {
                set_element(outcome.conversion.dst, at, placed->conversion.dst);
            }
        }
        return outcome;
    }

private:
    using Counts = std::array<std::uint64_t, outcome_count>;

    static Counts add(Counts counts, const Counts& more, std::uint64_t times) {
        for (std::size_t k = 0; k < counts.size(); ++k) {
            counts[k] += times * more[k];
        }
        return counts;
    }

    static Counts subtract(Counts counts, const Counts& less) {
        for (std::size_t k = 0; k < counts.size(); ++k) {
            counts[k] -= less[k];
        }
        return counts;
    }

    // Element j of dst becomes the one element that a conversion of one value wrote.
    void set_element(Bytes& dst, std::size_t j, const Bytes& one) const {
        std::copy(one.begin(), one.end(), dst.begin() + static_cast<std::ptrdiff_t>(j * target_size_));
    }

    // The counts of the first n elements.
    Counts counts_before(std::size_t n) const {
        const std::size_t period = counts_of_.size();
        return add(period_prefix_counts_[n % period], period_prefix_counts_[period], n / period);
    }

    std::size_t target_size_;
    bool usable_ = true;
    ElementLoopOutcome whole_;
    // The counts of each value of one period alone, and of each prefix of the period.
    std::vector<Counts> counts_of_;
    std::vector<Counts> period_prefix_counts_;
};

// Both neighbours of a finite value in F: one bit pattern up and down.
template <FloatElement F>
std::array<F, 2> neighbours(F x) {
    return {from_bits<F>(static_cast<FloatBits<F>>(to_bits(x) + 1)),
            from_bits<F>(static_cast<FloatBits<F>>(to_bits(x) - 1))};
}

// The values where a vector conversion and the element loop could part: NaNs of both
// signs with payloads, infinities, halfway points, the largest value below one half, and
// each bound with its neighbours and the halfway points beside it.
template <FloatElement F>
std::vector<F> special_values(const std::vector<double>& bounds) {
    using Traits = ElementTraits<F>;
    using Bits = FloatBits<F>;
    const Bits quiet = Bits{1} << (Traits::fraction_bits - 1);
    std::vector<F> values = {
        from_bits<F>(static_cast<Bits>(Traits::infinity_bits | quiet)),
        from_bits<F>(static_cast<Bits>(Traits::sign_mask | Traits::infinity_bits | quiet | 5)),
        from_bits<F>(static_cast<Bits>(Traits::infinity_bits | 1)),
        from_bits<F>(Traits::infinity_bits),
        from_bits<F>(static_cast<Bits>(Traits::sign_mask | Traits::infinity_bits)),
        float_from<F>(0.5),
        float_from<F>(-2.5),
        float_from<F>(-0.0),
        neighbours(float_from<F>(0.5))[1],
    };
    for (const double bound : bounds) {
        const F b = float_from<F>(bound);
        if (!is_finite(b)) {
            continue;
        }
        values.push_back(b);
        for (const F n : neighbours(b)) {
            values.push_back(n);
        }
        values.push_back(float_from<F>(bound + 0.5));
        values.push_back(float_from<F>(bound - 0.5));
    }
    return values;
}

// In-range values with every fraction that tells the modes apart, and D's limits.
template <FloatElement F, IntegerElement D>
std::vector<F> clean_values() {
    using R = FloatToIntRange<F, D>;
    const double offset = ElementTraits<D>::min < 0 ? 50.0 : 0.0;
    std::vector<F> values(longest);
    for (std::size_t j = 0; j < values.size(); ++j) {
        values[j] = float_from<F>(static_cast<double>((j * 37) % 401) * 0.25 - offset);
    }
    values[range_edge_positions[0]] = float_from<F>(static_cast<double>(R::lo));
    values[range_edge_positions[1]] = float_from<F>(static_cast<double>(R::hi));
    return values;
}

// Where a special value goes in a slice of `longest` elements: every position of a middle
// block, the last block and the tail, so that it meets every lane of a vector kernel. The
// declining level has no lanes, and its conversion is the element loop itself: there the
// first and last element of each block and the tail are enough.
std::vector<std::size_t> special_positions() {
    if (active_level() == Level::Declining) {
        return {block_elements, 2 * block_elements - 1, 2 * block_elements, longest - 2, longest - 1};
    }
    std::vector<std::size_t> positions;
    for (std::size_t at = block_elements; at < longest; ++at) {
        positions.push_back(at);
    }
    return positions;
}

// The positions of a special value in the long slice, which are there for the survey's
// groups of blocks and counter flushes: the declining level has neither.
std::span<const std::size_t> long_special_positions() {
    if (active_level() == Level::Declining) {
        return {};
    }
    return long_positions;
}

// Every length with clean values, then each special value at each of its positions, alone
// and with a second one a block later; under each configuration in turn.
void check_pair(const PairUnderTest& pair, const Elements& clean, const Elements& specials,
                std::span<const Configuration> configs) {
    // The long slice repeats the clean values, those at the range edges' positions replaced
    // by the ones after them: a rounded edge sends its block to the element survey, and the
    // long slice is there for the runs of blocks that the kernels take whole.
    std::vector<std::size_t> long_period(clean.count());
    std::iota(long_period.begin(), long_period.end(), std::size_t{0});
    for (const std::size_t edge : range_edge_positions) {
        long_period[edge] = edge + 1;
    }
    const auto long_clean_value = [&](std::size_t j) { return clean.at(long_period[j % clean.count()]); };
    Elements long_clean{clean.size, Bytes(long_length * clean.size)};
    for (std::size_t j = 0; j < long_length; ++j) {
        long_clean.place(j, long_clean_value(j));
    }
    for (const Configuration& config : configs) {
        const Subject subject{pair, config, pair.name + " " + config.name()};
        const auto each = AssembledOutcome::each_alone(subject, clean);
        const AssembledOutcome short_outcome(subject, each, clean.count());
        std::vector<ElementLoopOutcome> long_each;
        for (const std::size_t k : long_period) {
            long_each.push_back(each[k]);
        }
        const AssembledOutcome long_outcome(subject, long_each, long_length);
        for (std::size_t n = 0; n <= longest; ++n) {
            compare(subject, clean.first(n), short_outcome.prefix(n));
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
        for (std::size_t k = 0; k < specials.count(); ++k) {
            const auto special = specials.at(k);
            const auto placed = AssembledOutcome::alone(subject, special);
            for (const std::size_t at : special_positions()) {
                Elements src = clean;
                src.place(at, special);
                compare(subject, src.bytes, short_outcome.with({{at, &placed}}));
                const std::size_t second = std::min(at + block_elements + 3, longest - 1);
                src.place(second, special);
                compare(subject, src.bytes, short_outcome.with({{at, &placed}, {second, &placed}}));
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
        // The long slice is there for the survey's groups of blocks and counter flushes. The
        // conversion has neither: it takes the same blocks one at a time whatever the length,
        // as the short slices check.
        compare(subject, long_clean.bytes, long_outcome.prefix(long_length), Checked::Survey);
        // Each special value is placed in the clean slice and taken out again, where a copy
        // of the long slice per placement would cost more than its survey.
        for (std::size_t k = 0; k < specials.count(); ++k) {
            const auto special = specials.at(k);
            const auto placed = AssembledOutcome::alone(subject, special);
            for (const std::size_t at : long_special_positions()) {
                long_clean.place(at, special);
                compare(subject, long_clean.bytes, long_outcome.with({{at, &placed}}, Checked::Survey),
                        Checked::Survey);
                long_clean.place(at, long_clean_value(at));
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

class BlockRule : public testing::TestWithParam<Level> {
protected:
    ScopedLevel pinned_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(EveryLevel, BlockRule, testing::ValuesIn(available_levels()), level_name);

TEST_P(BlockRule, FloatToIntegerIsTheElementLoopsOutcome) {
    for_each_type(TypeList<float16, float, double>{}, [&]<class F>() {
        for_each_type(TypeList<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                               std::uint32_t, std::uint64_t>{},
                      [&]<class D>() {
                          using R = FloatToIntRange<F, D>;
                          std::vector<double> bounds = {static_cast<double>(R::lo), static_cast<double>(R::hi), 0.0};
                          // Nearest-away moves the odd integers from 2^(p-1) to 2^p up, where
                          // the target's range reaches them.
                          const double moving_from = std::ldexp(1.0, ElementTraits<ArithmeticFloat<F>>::fraction_bits);
                          if (static_cast<double>(R::hi) > moving_from) {
                              bounds.insert(bounds.end(), {moving_from, 2 * moving_from - 1, -moving_from});
                          }
                          check_pair(pair_under_test<F, D>(), elements_of(clean_values<F, D>()),
                                     elements_of(special_values<F>(bounds)), every_config<F, D>(ElementTraits<D>::max));
                      });
    });
}

// The float values a narrowing parts on: each overflow threshold (the largest finite value
// of D and the point half a unit above it, beyond which nearest rounds to infinity) with
// its neighbours in S, a value far beyond, the halfway point above 1 in D, the smallest
// subnormal of D and half of it, the smallest normal; from float64 to float16 also the
// values that binary32 rounds onto a binary16 tie first (65519.998046875 and
// 1 + 2^-11 + 2^-30).
template <class S, class D>
std::vector<S> narrowing_specials() {
    const double top = ElementTraits<D>::max_finite;
    const double below_top = to_double(from_bits<D>(static_cast<FloatBits<D>>(ElementTraits<D>::infinity_bits - 2)));
    const double threshold = top + (top - below_top) / 2;
    const double tie_above_one = 1.0 + std::ldexp(1.0, -ElementTraits<D>::fraction_bits - 1);
    const double smallest = to_double(from_bits<D>(1));
    const double smallest_normal = to_double(from_bits<D>(FloatBits<D>{1} << ElementTraits<D>::fraction_bits));
    std::vector<S> values = special_values<S>({});
    for (const double v : {top, threshold, top * 1024, tie_above_one, smallest, smallest / 2, smallest_normal,
                           65519.998046875,
                           1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -30)}) {
        for (const double sign : {1.0, -1.0}) {
            const S x = float_from<S>(sign * v);
            values.push_back(x);
            for (const S n : neighbours(x)) {
                values.push_back(n);
            }
        }
    }
    return values;
}

// In-range values, exact in D at even positions and between two values of D at odd ones.
template <class S>
std::vector<S> narrowing_clean_values() {
    std::vector<S> values(longest);
    for (std::size_t j = 0; j < values.size(); ++j) {
        const double whole = static_cast<double>((j * 7919) % 4093) - 2000.0;
        values[j] = float_from<S>(j % 2 == 0 ? whole * 0.25 : whole / 3.0);
    }
    return values;
}

// Random slices of the values a narrowing parts on: values of D widened, halfway points
// between neighbouring values of D and one unit either side, tiny values; and at the given
// share, any bit pattern or the neighbour of an overflow threshold.
template <class S, class D>
std::vector<S> random_narrowing_slice(std::mt19937_64& rng, double wild_share) {
    const auto pick = [&](std::uint64_t count) { return rng() % count; };
    const auto step = [](S x, int by) { return from_bits<S>(static_cast<FloatBits<S>>(to_bits(x) + by)); };
    const std::vector<S> thresholds = narrowing_specials<S, D>();
    std::vector<S> values(longest);
    for (S& x : values) {
        if (std::bernoulli_distribution(wild_share)(rng)) {
            x = pick(2) == 0 ? from_bits<S>(static_cast<FloatBits<S>>(rng())) : thresholds[pick(thresholds.size())];
            continue;
        }
        const D target = from_bits<D>(static_cast<FloatBits<D>>(rng() & ElementTraits<D>::magnitude_mask));
        const double near = is_finite(target) && to_bits(target) != ElementTraits<D>::infinity_bits - 1
                                ? to_double(target)
                                : 1.0;
        const double next = to_double(from_bits<D>(static_cast<FloatBits<D>>(to_bits(float_from<D>(near)) + 1)));
        switch (pick(3)) {
            case 0:
                x = float_from<S>(near);
                break;
            case 1:
                x = step(float_from<S>((near + next) / 2), static_cast<int>(pick(3)) - 1);
                break;
            default:
                x = float_from<S>(std::ldexp(static_cast<double>(pick(64)), -static_cast<int>(pick(30)) -
                                                                             ElementTraits<D>::fraction_bits - 14));
                break;
        }
        if (pick(2) == 0) {
            x = from_bits<S>(static_cast<FloatBits<S>>(to_bits(x) ^ ElementTraits<S>::sign_mask));
        }
    }
    return values;
}

// Random slices under each configuration, eight at each share of wild values.
void check_random_slices(const PairUnderTest& pair, std::span<const Configuration> configs, std::mt19937_64& rng,
                         Elements (*random_slice)(std::mt19937_64& rng, double wild_share)) {
    for (const Configuration& config : configs) {
        const Subject subject{pair, config, pair.name + " " + config.name()};
        for (const double wild_share : {0.0, 0.01, 0.3}) {
            for (int slice = 0; slice < 8; ++slice) {
                const Elements src = random_slice(rng, wild_share);
                compare(subject, src.bytes);
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_P(BlockRule, FloatToFloatIsTheElementLoopsOutcome) {
    const auto narrowing = [&]<class S, class D>() {
        const PairUnderTest pair = pair_under_test<S, D>();
        const auto configs = every_config<S, D>(from_bits<D>(ElementTraits<D>::infinity_bits));
        check_pair(pair, elements_of(narrowing_clean_values<S>()), elements_of(narrowing_specials<S, D>()), configs);
        std::mt19937_64 rng(sizeof(S) * 16 + sizeof(D));
        check_random_slices(pair, configs, rng, [](std::mt19937_64& random, double wild_share) {
            return elements_of(random_narrowing_slice<S, D>(random, wild_share));
        });
    };
    narrowing.template operator()<double, float>();
    narrowing.template operator()<float, float16>();
    narrowing.template operator()<double, float16>();

    // binary16 widening: every bit pattern in one slice, and NaNs placed in blocks.
    std::vector<float16> every_value;
    for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
        every_value.push_back(float16::from_bits(static_cast<std::uint16_t>(bits)));
    }
    const Elements every_pattern = elements_of(every_value);
    std::vector<float16> clean(longest);
    for (std::size_t j = 0; j < clean.size(); ++j) {
        clean[j] = float16::from_bits(static_cast<std::uint16_t>((j * 677) % 0x7c00));
    }
    const std::vector<float16> specials = special_values<float16>({65504.0, 6.0e-8});
    const auto widening = [&]<class D>() {
        const PairUnderTest pair = pair_under_test<float16, D>();
        const auto configs = every_config<float16, D>(D(-1.5));
        for (const Configuration& config : configs) {
            compare({pair, config, "every float16"}, every_pattern.bytes);
        }
        check_pair(pair, elements_of(clean), elements_of(specials), configs);
    };
    widening.template operator()<float>();
    widening.template operator()<double>();
}

// The named paths keep their own outcome on failure: whole blocks of `unit` elements (8 to
// uint8, 2 to int32) are written all or nothing up to the one holding the element loop's
// failing element, the elements after the last whole block one at a time. The checked
// path reports that block's first NaN, else the failing element's value before rounding.
// This models that rule from the element loop's own outcome, whose failing element is the
// first failure of its survey.
Outcome named_rounding_outcome(const Subject& subject, std::span<const std::byte> src, std::size_t unit,
                               const ElementLoopOutcome& element) {
    const PairUnderTest& pair = subject.pair;
    auto outcome = element.conversion;
    if (outcome.result) {
        return outcome;
    }
    const auto value = [&](std::size_t k) { return pair.source_value(element_at(src, pair.source_size, k)); };
    const std::size_t failing = *element.survey.first_failure;
    const std::size_t whole = src.size() / pair.source_size / unit * unit;
    const std::size_t start = failing < whole ? failing / unit * unit : failing;
    const std::size_t size = failing < whole ? unit : 1;
    std::fill(outcome.dst.begin() + static_cast<std::ptrdiff_t>(start * pair.target_size), outcome.dst.end(),
              untouched_byte);
    if (!subject.config.out_of_range) {
        std::optional<double> nan;
        for (std::size_t k = start; k < start + size && !nan; ++k) {
            if (std::isnan(value(k))) {
                nan = value(k);
            }
        }
        if (nan) {
            outcome.result = Unexpected{CastError{NanOrInf{*nan}}};
        } else {
            const auto& error = std::get<OutOfRange>(outcome.result.error());
            outcome.result = Unexpected{CastError{OutOfRange{value(failing), error.lo, error.hi}}};
        }
    }
    return outcome;
}

// On the declining level, which has no kernels, these pairs take the element loop's
// outcome. `nan` holds one NaN of the source type.
void check_named_rounding(const PairUnderTest& pair, std::optional<OutOfRangeMode> policy, std::size_t unit,
                          const Elements& clean, const Elements& specials, const Elements& nan) {
    for (const RoundingMode mode : {RoundingMode::NearestEven, RoundingMode::TowardsZero, RoundingMode::TowardsPositive,
                                    RoundingMode::TowardsNegative}) {
        const Configuration config{{}, policy, mode};
        const Subject subject{pair, config, pair.name + " " + std::string(to_str(mode))};
        const AssembledOutcome assembled(subject, AssembledOutcome::each_alone(subject, clean), clean.count());
        ASSERT_TRUE(assembled.usable());
        const auto check = [&](std::span<const std::byte> src, const ElementLoopOutcome& element) {
            const Outcome actual = run(subject, pair.convert, src);
            const Outcome expected = active_level() == Level::Declining
                                         ? element.conversion
                                         : named_rounding_outcome(subject, src, unit, element);
            ASSERT_EQ(expected.result.has_value(), actual.result.has_value()) << where(subject, src);
            if (!actual.result) {
                ASSERT_TRUE(same_error(expected.result.error(), actual.result.error()))
                    << where(subject, src) << " expected " << describe(expected.result.error()) << " got "
                    << describe(actual.result.error());
            }
            ASSERT_TRUE(same_contents(expected.dst, actual.dst))
                << where(subject, src) << "\nexpected " << show_targets(subject, expected.dst) << "\ngot "
                << show_targets(subject, actual.dst);
        };
        for (std::size_t n = 0; n <= longest; ++n) {
            check(clean.first(n), *assembled.prefix(n));
        }
        const auto nan_alone = AssembledOutcome::alone(subject, nan.bytes);
        for (std::size_t k = 0; k < specials.count(); ++k) {
            const auto special = specials.at(k);
            const auto placed = AssembledOutcome::alone(subject, special);
            for (const std::size_t at : special_positions()) {
                Elements src = clean;
                src.place(at, special);
                check(src.bytes, *assembled.with({{at, &placed}}));
                // A NaN right after it: the checked path reports a pair's NaN first.
                const std::size_t next = std::min(at + 1, longest - 1);
                src.place(next, nan.bytes);
                check(src.bytes, *assembled.with({{at, &placed}, {next, &nan_alone}}));
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

template <class S, class D>
void check_named_rounding(std::optional<OutOfRangeMode> policy, std::size_t unit, std::initializer_list<double> bounds) {
    const S nan = from_bits<S>(ElementTraits<S>::sign_mask | ElementTraits<S>::infinity_bits | 7);
    check_named_rounding(pair_under_test<S, D>(), policy, unit, elements_of(clean_values<S, D>()),
                         elements_of(special_values<S>(bounds)), elements_of(std::vector<S>{nan}));
}

TEST_P(BlockRule, NamedRoundingPathsKeepTheirDocumentedOutcome) {
    using tarnwell::detail::WholeUnits;
    check_named_rounding<float, std::uint8_t>(OutOfRangeMode::Clamp, WholeUnits<float, std::uint8_t>::clamp,
                                              {0.0, 255.0, -1.0, 256.0, 3.4e38});
    check_named_rounding<double, std::uint8_t>(OutOfRangeMode::Clamp, WholeUnits<double, std::uint8_t>::clamp,
                                               {0.0, 255.0, -1.0, 256.0, 1e300});
    check_named_rounding<double, std::int32_t>(OutOfRangeMode::Clamp, WholeUnits<double, std::int32_t>::clamp,
                                               {-2147483648.0, 2147483647.0, 3e9, -1e300});
    check_named_rounding<double, std::int32_t>(std::nullopt, WholeUnits<double, std::int32_t>::check,
                                               {-2147483648.0, 2147483647.0, 3e9, -1e300});
}

// float64 to float32 to nearest writes the whole destination, as the element loop does
// under Clamp, and then reports the error the element loop reports without a policy.
TEST_P(BlockRule, NamedNarrowingWritesEverythingThenReportsTheFirstOverflow) {
    const PairUnderTest pair = pair_under_test<double, float>();
    const Elements clean = elements_of(narrowing_clean_values<double>());
    const Elements specials = elements_of(narrowing_specials<double, float>());
    // The element loop's outcomes under a policy, under clamp (what is written) and
    // without a policy (what is reported).
    const auto assembled = [&](const Subject& subject) {
        return AssembledOutcome(subject, AssembledOutcome::each_alone(subject, clean), clean.count());
    };
    const Configuration clamped{{}, OutOfRangeMode::Clamp, {}};
    const Configuration checked{{}, std::nullopt, {}};
    const Subject written_subject{pair, clamped, clamped.name()};
    const Subject reported_subject{pair, checked, checked.name()};
    const AssembledOutcome written_outcome = assembled(written_subject);
    const AssembledOutcome checked_outcome = assembled(reported_subject);
    ASSERT_TRUE(written_outcome.usable() && checked_outcome.usable());
    for (const std::optional<OutOfRangeMode> policy :
         {std::optional<OutOfRangeMode>(), std::optional(OutOfRangeMode::Wrap), std::optional(OutOfRangeMode::Clamp)}) {
        const Configuration config{{}, policy, RoundingMode::NearestEven};
        const Subject subject{pair, config, std::string(policy ? to_str(*policy) : "no policy")};
        const AssembledOutcome element_outcome = assembled(subject);
        ASSERT_TRUE(element_outcome.usable());
        const bool test_overflow = policy != OutOfRangeMode::Clamp;
        // `place` gives an assembled outcome of the slice, from the outcome of the clean
        // values under one configuration and the outcomes alone under the same.
        using Place = std::function<std::optional<ElementLoopOutcome>(const AssembledOutcome& outcome,
                                                                      const Subject& under)>;
        const auto check = [&](std::span<const std::byte> src, const Place& place) {
            const Outcome actual = run(subject, pair.convert, src);
            if (active_level() == Level::Declining) {
                const Outcome expected = place(element_outcome, subject)->conversion;
                ASSERT_EQ(expected.result.has_value(), actual.result.has_value()) << where(subject, src);
                ASSERT_TRUE(same_contents(expected.dst, actual.dst)) << where(subject, src);
                return;
            }
            const Outcome written = place(written_outcome, written_subject)->conversion;
            const Outcome reported = place(checked_outcome, reported_subject)->conversion;
            const bool fails = test_overflow && !reported.result;
            ASSERT_EQ(!fails, actual.result.has_value()) << where(subject, src);
            if (fails) {
                ASSERT_TRUE(same_error(reported.result.error(), actual.result.error())) << where(subject, src);
            }
            ASSERT_TRUE(same_contents(written.dst, actual.dst)) << where(subject, src);
        };
        for (std::size_t n = 0; n <= longest; ++n) {
            check(clean.first(n), [&](const AssembledOutcome& outcome, const Subject&) { return outcome.prefix(n); });
        }
        for (std::size_t k = 0; k < specials.count(); ++k) {
            const auto special = specials.at(k);
            for (const std::size_t at : special_positions()) {
                const std::size_t second = std::min(at + block_elements + 3, longest - 1);
                Elements src = clean;
                src.place(at, special);
                check(src.bytes, [&](const AssembledOutcome& outcome, const Subject& under) {
                    const auto placed = AssembledOutcome::alone(under, special);
                    return outcome.with({{at, &placed}});
                });
                src.place(second, special);
                check(src.bytes, [&](const AssembledOutcome& outcome, const Subject& under) {
                    const auto placed = AssembledOutcome::alone(under, special);
                    return outcome.with({{at, &placed}, {second, &placed}});
                });
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// Every integer pair under every policy, lossless widenings and identities included; the
// values beside each bound of D and of S fail or pass by one.
TEST_P(BlockRule, IntegerToIntegerIsTheElementLoopsOutcome) {
    using Integers = TypeList<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                              std::uint32_t, std::uint64_t>;
    for_each_type(Integers{}, [&]<class S>() {
        for_each_type(Integers{}, [&]<class D>() {
            using R = IntegerRange<S, D>;
            std::vector<S> clean(longest);
            for (std::size_t j = 0; j < clean.size(); ++j) {
                clean[j] = static_cast<S>((j * 37) % 101);
            }
            clean[range_edge_positions[0]] = R::lo;
            clean[range_edge_positions[1]] = R::hi;
            std::vector<S> specials = {ElementTraits<S>::min, ElementTraits<S>::max};
            if constexpr (R::lo != ElementTraits<S>::min) {
                specials.push_back(static_cast<S>(R::lo - 1));
            }
            if constexpr (R::hi != ElementTraits<S>::max) {
                specials.push_back(static_cast<S>(R::hi + 1));
            }
            constexpr RoundingMode nearest_even[] = {RoundingMode::NearestEven};
            check_pair(pair_under_test<S, D>(), elements_of(clean), elements_of(specials),
                       configurations(nearest_even, {Map{}}));
        });
    });
}

// Integer to float under every mode and policy, for each pair that the kernels convert
// without a map: the values beside each power of two where the target's spacing changes,
// the halfway points between its neighbours (ties to even going either way) and values one
// unit off them, the limits
// of S and the edge of binary16's range; 8-bit sources into float16 meet every one of
// their values.
TEST_P(BlockRule, IntegerToFloatIsTheElementLoopsOutcome) {
    using Integers = TypeList<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                              std::uint32_t, std::uint64_t>;
    for_each_type(Integers{}, [&]<class S>() {
        for_each_type(TypeList<float16, float, double>{}, [&]<class D>() {
            if constexpr (int_to_float_always_by_blocks<S, D> || !int_to_float_always_nearest<S, D>) {
                constexpr int digits = ElementTraits<D>::fraction_bits + 1;
                std::vector<S> clean(longest);
                for (std::size_t j = 0; j < clean.size(); ++j) {
                    clean[j] = static_cast<S>((j * 7919u) % 4093u);
                }
                std::vector<S> specials = {ElementTraits<S>::min, ElementTraits<S>::max, static_cast<S>(65504),
                                          static_cast<S>(65519), static_cast<S>(65520)};
                for (int k = std::numeric_limits<S>::digits - 1; k >= digits; k -= 3) {
                    const auto p = static_cast<S>(S{1} << k);
                    // Beside the power of two: its neighbours, one unit above, the halfway
                    // points above it whose lower neighbour is even and odd, one unit past
                    // the first and short of the second (a conversion that loses the low
                    // bits of a source beyond binary64's precision takes them for ties),
                    // and the halfway point below it, where the spacing is half as wide.
                    const S half_unit = static_cast<S>(p >> digits);
                    for (const S v : {static_cast<S>(p + 1), static_cast<S>(p + 3), static_cast<S>(p - 1),
                                      static_cast<S>(p + (p >> (digits - 1))), static_cast<S>(p + half_unit),
                                      static_cast<S>(p + 3 * half_unit), static_cast<S>(p + half_unit + 1),
                                      static_cast<S>(p + 3 * half_unit - 1), static_cast<S>(p - (half_unit >> 1))}) {
                        specials.push_back(v);
                        if constexpr (ElementTraits<S>::min < 0) {
                            specials.push_back(static_cast<S>(-v));
                        }
                    }
                }
                // The policy changes no value, but the survey of what overflows binary16
                // must call it clamped under each.
                check_pair(pair_under_test<S, D>(), elements_of(clean), elements_of(specials),
                           configurations(every_mode, {Map{}}));
            }
        });
    });
}

// Keys a map of S may hold: for floats a NaN with a payload, both zeros, the limits and
// the infinities, the smallest subnormal; for integers the limits, zero and the values
// just outside D's range. Each list starts with the keys whose elements would fail
// unmapped under some policy.
template <class S, class D>
std::vector<S> map_keys() {
    if constexpr (FloatElement<S>) {
        using Traits = ElementTraits<S>;
        const S largest = from_bits<S>(static_cast<FloatBits<S>>(Traits::infinity_bits - 1));
        std::vector<S> keys = {
            from_bits<S>(static_cast<FloatBits<S>>(Traits::sign_mask | Traits::infinity_bits |
                                                   (FloatBits<S>{1} << (Traits::fraction_bits - 1)) | 3)),
            largest,
            from_bits<S>(static_cast<FloatBits<S>>(Traits::sign_mask | Traits::infinity_bits)),
            float_from<S>(0.0),
            float_from<S>(-0.0),
            from_bits<S>(1),
            from_bits<S>(static_cast<FloatBits<S>>(to_bits(largest) | Traits::sign_mask)),
            float_from<S>(2.5),
        };
        if constexpr (IntegerElement<D>) {
            keys[7] = float_from<S>(static_cast<double>(ElementTraits<D>::max));
        }
        return keys;
    } else {
        std::vector<S> keys;
        if constexpr (IntegerElement<D>) {
            using R = IntegerRange<S, D>;
            if constexpr (R::lo != ElementTraits<S>::min) {
                keys.push_back(static_cast<S>(R::lo - 1));
            }
            if constexpr (R::hi != ElementTraits<S>::max) {
                keys.push_back(static_cast<S>(R::hi + 1));
            }
        }
        for (const S key : {ElementTraits<S>::max, ElementTraits<S>::min, S{0}, S{1}, S{5}}) {
            keys.push_back(key);
        }
        keys.push_back(static_cast<S>(ElementTraits<S>::max - 1));
        return keys;
    }
}

// Targets of D: its limits, zero and one; for floats a NaN with a payload, -0.0 and an
// infinity, so that a target's every bit shows.
template <class D>
std::vector<D> map_targets() {
    if constexpr (FloatElement<D>) {
        using Traits = ElementTraits<D>;
        return {from_bits<D>(static_cast<FloatBits<D>>(Traits::infinity_bits | 0x15)), float_from<D>(-0.0),
                from_bits<D>(Traits::infinity_bits), float_from<D>(1.0),
                from_bits<D>(static_cast<FloatBits<D>>(Traits::infinity_bits - 1)), float_from<D>(0.0)};
    } else {
        return {ElementTraits<D>::max, ElementTraits<D>::min, D{0}, D{1}, D{7}};
    }
}

// The maps of the harness, of the keys of map_keys and the targets of map_targets: one
// entry; a key repeated with another target (the first one wins); for float keys one entry
// keyed by a value and one by -0.0 (which matches +0.0 too), besides the NaN key, and +0.0
// and -0.0 with different targets (each matches the other too); and eight entries.
std::vector<Map> harness_maps(const Elements& keys, const Elements& targets, bool float_keys) {
    // Each entry as the positions of its key and target.
    using Entries = std::vector<std::pair<std::size_t, std::size_t>>;
    const auto map = [&](const Entries& entries) {
        Map made;
        for (const auto& [key, target] : entries) {
            const auto key_bytes = keys.at(key);
            const auto target_bytes = targets.at(target % targets.count());
            made.keys.insert(made.keys.end(), key_bytes.begin(), key_bytes.end());
            made.targets.insert(made.targets.end(), target_bytes.begin(), target_bytes.end());
        }
        return made;
    };
    std::vector<Map> maps = {map({{0, 0}}), map({{1, 1}, {1, 2}, {0, 3}})};
    if (float_keys) {
        maps.push_back(map({{1, 4}}));
        maps.push_back(map({{4, 2}}));
        maps.push_back(map({{3, 0}, {4, 1}}));
        maps.push_back(map({{4, 2}, {3, 3}}));
    }
    Entries eight;
    for (std::size_t k = 0; k < block_map_capacity; ++k) {
        eight.push_back({k % keys.count(), k});
    }
    maps.push_back(map(eight));
    return maps;
}

// Values that convert cleanly under every policy, and values that fail unmapped under some.
template <class S, class D>
std::vector<S> map_clean_values() {
    if constexpr (FloatElement<S> && IntegerElement<D>) {
        return clean_values<S, D>();
    } else if constexpr (FloatElement<S>) {
        return narrowing_clean_values<S>();
    } else {
        std::vector<S> values(longest);
        for (std::size_t j = 0; j < values.size(); ++j) {
            values[j] = static_cast<S>((j * 37) % 101);
        }
        return values;
    }
}

template <class S, class D>
std::vector<S> map_failing_values() {
    if constexpr (FloatElement<S>) {
        double beyond;
        if constexpr (IntegerElement<D>) {
            beyond = static_cast<double>(ElementTraits<D>::max) * 4 + 8;
        } else {
            beyond = ElementTraits<D>::max_finite * 2;
        }
        return {float_from<S>(beyond), from_bits<S>(ElementTraits<S>::infinity_bits),
                from_bits<S>(static_cast<FloatBits<S>>(ElementTraits<S>::infinity_bits | 1))};
    } else {
        return {ElementTraits<S>::min, ElementTraits<S>::max};
    }
}

// Every map of the harness under each of `modes` and each range policy. Keys are sprinkled
// through the clean values, and each key and failing value is placed.
void check_maps(const PairUnderTest& pair, std::span<const RoundingMode> modes, const std::vector<Map>& maps,
                const Elements& clean_values, const Elements& failing_values) {
    for (const Map& map : maps) {
        const std::vector<Configuration> configs = configurations(modes, {map});
        const std::size_t entries = map.keys.size() / pair.source_size;
        Elements clean = clean_values;
        for (std::size_t j = 2; j < clean.count(); j += 5) {
            clean.place(j, element_at(map.keys, pair.source_size, j % entries));
        }
        Elements specials = failing_values;
        specials.bytes.insert(specials.bytes.end(), map.keys.begin(), map.keys.end());
        check_pair(pair, clean, specials, configs);
    }
}

// Every pair under a scalar map of one to eight entries: the dispatching conversion against
// the element loop alone (the declining level), bit for bit, errors and partial writes
// included. Keys are sprinkled through the clean values, and each key and failing value is
// placed at every position of a middle block, the last block and the tail.
TEST_P(BlockRule, MappedLanesAreTheElementLoopsOutcome) {
    constexpr RoundingMode nearest_even[] = {RoundingMode::NearestEven};
    constexpr RoundingMode rounding_modes[] = {RoundingMode::NearestEven, RoundingMode::TowardsNegative,
                                               RoundingMode::NearestAway};
    for_each_type(ElementTypes{}, [&]<class S>() {
        for_each_type(ElementTypes{}, [&]<class D>() {
            if (testing::Test::HasFatalFailure()) {
                return;
            }
            const bool rounds = FloatElement<S> || FloatElement<D>;
            check_maps(pair_under_test<S, D>(), rounds ? std::span<const RoundingMode>(rounding_modes)
                                                 : std::span<const RoundingMode>(nearest_even),
                       harness_maps(elements_of(map_keys<S, D>()), elements_of(map_targets<D>()), FloatElement<S>),
                       elements_of(map_clean_values<S, D>()), elements_of(map_failing_values<S, D>()));
        });
    });
}

}  // namespace
}  // namespace tarnwell::simd
