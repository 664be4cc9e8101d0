#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "cast_config.hpp"
#include "convert_slice.hpp"
#include "element_types.hpp"
#include "float_bits.hpp"
#include "simd/block_table.hpp"
#include "simd/simd.hpp"
#include "slice_test_support.hpp"

// Conversions give the default environment's results whatever floating-point environment
// the caller runs in, and hand the caller's control register back unchanged.
namespace tarnwell::simd {
namespace {

using test_support::describe;
using test_support::float_from;
using test_support::same_bytes;
using test_support::same_error;
using test_support::untouched;

// The raw control register, read and written around the conversion under test; the
// barriers keep the compiler from moving the test's own memory accesses across a switch.
#if defined(__x86_64__)
using Control = std::uint32_t;
Control read_control() {
    asm volatile("" ::: "memory");
    return _mm_getcsr();
}
void write_control(Control value) {
    _mm_setcsr(value);
    asm volatile("" ::: "memory");
}
constexpr Control flush_to_zero = 0x8040;  // FTZ and DAZ
constexpr Control all_masked = 0x1f80;
#elif defined(__aarch64__)
using Control = std::uint64_t;
Control read_control() {
    Control value;
    asm volatile("mrs %0, fpcr" : "=r"(value) : : "memory");
    return value;
}
void write_control(Control value) {
    asm volatile("msr fpcr, %0" : : "r"(value) : "memory");
}
constexpr Control flush_to_zero = (Control{1} << 24) | (Control{1} << 19);  // FZ and FZ16
constexpr Control default_nan_and_alternative_half = (Control{1} << 25) | (Control{1} << 26);
#endif

// One environment a caller may hold: how to enter it from the default one.
struct Environment {
    const char* name;
    void (*enter)();
};

const Environment environments[] = {
#if defined(__x86_64__)
    {"flush-to-zero and denormals-are-zero", [] { write_control(read_control() | flush_to_zero); }},
    // Unmasked exceptions would raise a signal at the first inexact or invalid conversion.
    {"every exception unmasked, upward", [] {
         std::fesetround(FE_UPWARD);
         write_control(read_control() & ~all_masked);
     }},
#elif defined(__aarch64__)
    {"flush-to-zero (FZ, FZ16)", [] { write_control(read_control() | flush_to_zero); }},
    {"default NaN and alternative half precision",
     [] { write_control(read_control() | default_nan_and_alternative_half); }},
#endif
    {"upward", [] { std::fesetround(FE_UPWARD); }},
    {"downward", [] { std::fesetround(FE_DOWNWARD); }},
    {"towards zero", [] { std::fesetround(FE_TOWARDZERO); }},
};

// Integers at the edges of every integer type and where each float format's spacing
// passes 1 (halfway points for the int-to-float roundings).
std::vector<__int128> integer_candidates() {
    std::vector<__int128> values = {0, 1, -1, 2, -2, 3};
    for (const int width : {11, 24, 53}) {
        const __int128 step = __int128{1} << width;
        for (const __int128 v : {step + 1, step + 3, 2 * step + 2, 2 * step + 6}) {
            values.push_back(v);
            values.push_back(-v);
        }
    }
    for_each_type(ElementTypes{}, [&]<class T>() {
        if constexpr (IntegerElement<T>) {
            const __int128 lo = ElementTraits<T>::min, hi = ElementTraits<T>::max;
            for (const __int128 v : {lo, lo + 1, lo - 1, hi, hi - 1, hi + 1, hi / 2 + 1}) {
                values.push_back(v);
            }
        }
    });
    return values;
}

// Binary64 values: subnormals and the smallest normals of every float format, halfway
// points, integer limits and the values around them, the largest finite values and the
// points halfway to overflow, infinities and a NaN.
std::vector<double> float_candidates() {
    std::vector<double> values = {0.5, 1.5, 2.5, 0.49999999999999994, 1 + 0x1p-24, 1 + 0x1p-11, 1 + 0x1p-53 * 3,
                                  std::numeric_limits<double>::infinity(), 0.0};
    for (const __int128 v : integer_candidates()) {
        const double d = static_cast<double>(v);
        values.insert(values.end(), {d, d + 0.5, std::nextafter(d, 0.0)});
    }
    for_each_type(TypeList<float16, float, double>{}, [&]<class F>() {
        using B = typename ElementTraits<F>::BitPattern;
        const B max_subnormal = static_cast<B>((B{1} << ElementTraits<F>::fraction_bits) - 1);
        for (const B bits : {B{1}, B{2}, B{3}, max_subnormal, static_cast<B>(max_subnormal + 1)}) {
            values.push_back(to_double(from_bits<F>(bits)));
        }
        const double max = ElementTraits<F>::max_finite;
        const double half_ulp = std::ldexp(1.0, std::ilogb(max) - ElementTraits<F>::fraction_bits - 1);
        values.insert(values.end(), {max, max + half_ulp});
    });
    const std::size_t positives = values.size();
    for (std::size_t i = 0; i < positives; ++i) {
        values.push_back(-values[i]);
    }
    values.push_back(std::numeric_limits<double>::quiet_NaN());
    return values;
}

template <Element S>
std::vector<S> source_values() {
    std::vector<S> values;
    if constexpr (IntegerElement<S>) {
        for (const __int128 v : integer_candidates()) {
            if (v >= ElementTraits<S>::min && v <= ElementTraits<S>::max) {
                values.push_back(static_cast<S>(v));
            }
        }
    } else {
        for (const double v : float_candidates()) {
            values.push_back(float_from<S>(v));
        }
        // The narrower formats' subnormals reach S only through their own bits.
        using B = typename ElementTraits<S>::BitPattern;
        for (const B bits : {B{1}, B{5}, static_cast<B>(ElementTraits<S>::sign_mask | 1u)}) {
            values.push_back(from_bits<S>(bits));
        }
    }
    return values;
}

// A configuration of a pair: a mode, a range policy, and whether a map holds the
// source's smallest positive value other than zero (a subnormal for float sources, which
// flushing inputs to zero would confuse with 0).
struct Configuration {
    RoundingMode rounding;
    std::optional<OutOfRangeMode> out_of_range;
    bool mapped;

    std::string name() const {
        return std::string(to_str(rounding)) + (out_of_range ? " " + std::string(to_str(*out_of_range)) : "") +
               (mapped ? " mapped" : "");
    }
};

// Every mode under each range policy, with and without the map.
std::vector<Configuration> configurations() {
    std::vector<Configuration> configs;
    for (const RoundingMode mode : {RoundingMode::NearestEven, RoundingMode::TowardsZero, RoundingMode::TowardsPositive,
                                    RoundingMode::TowardsNegative, RoundingMode::NearestAway}) {
        for (const std::optional<OutOfRangeMode> policy :
             {std::optional<OutOfRangeMode>{}, std::optional{OutOfRangeMode::Clamp}, std::optional{OutOfRangeMode::Wrap}}) {
            configs.push_back({mode, policy, false});
            configs.push_back({mode, policy, true});
        }
    }
    return configs;
}

// One pair under test with its element types erased: the slices, the conversions under
// each environment and the comparisons below are compiled once, not once per pair.
struct PairUnderTest {
    std::string name;
    std::size_t source_size;
    std::size_t target_size;
    std::vector<std::byte> values;  // the source values, back to back
    // Converts the whole of src into dst, which has room for it.
    CastResult (*convert)(std::span<const std::byte> src, std::span<std::byte> dst, const Configuration& configuration);
};

// The typed elements are copied in and out, so that the byte buffers need no alignment.
template <Element S, Element D>
CastResult convert_erased(std::span<const std::byte> src, std::span<std::byte> dst, const Configuration& configuration) {
    CastConfig<S, D> config{{}, configuration.out_of_range, configuration.rounding};
    if (configuration.mapped) {
        if constexpr (FloatElement<S>) {
            config.entries.push_back({from_bits<S>(1), D{}});
        } else {
            config.entries.push_back({S{1}, D{}});
        }
    }
    std::vector<S> typed_src(src.size() / sizeof(S));
    std::vector<D> typed_dst(typed_src.size());
    if (!typed_src.empty()) {
        std::memcpy(static_cast<void*>(typed_src.data()), src.data(), src.size());
        std::memcpy(static_cast<void*>(typed_dst.data()), dst.data(), dst.size());
    }
    const CastResult result = convert_slice<S, D>(typed_src, typed_dst, config);
    if (!typed_dst.empty()) {
        std::memcpy(dst.data(), static_cast<const void*>(typed_dst.data()), dst.size());
    }
    return result;
}

template <Element S>
std::vector<std::byte> source_bytes() {
    const std::vector<S> values = source_values<S>();
    std::vector<std::byte> bytes(values.size() * sizeof(S));
    std::memcpy(bytes.data(), static_cast<const void*>(values.data()), bytes.size());
    return bytes;
}

template <Element S, Element D>
PairUnderTest pair_under_test() {
    return {std::string(ElementTraits<S>::name) + " to " + std::string(ElementTraits<D>::name), sizeof(S), sizeof(D),
            source_bytes<S>(), &convert_erased<S, D>};
}

struct Outcome {
    std::vector<std::byte> written;
    std::optional<CastError> error;
};

// A conversion under test, put into words only for a failing check; without an
// environment it runs in the default one.
struct Where {
    const PairUnderTest& pair;
    const Configuration& configuration;
    std::size_t elements;
    const Environment* environment;

    std::string text() const {
        return pair.name + " " + configuration.name() + ", " + std::to_string(elements) + " elements" +
               (environment != nullptr ? std::string(" under ") + environment->name : "");
    }
};

Outcome convert(const Where& where, std::span<const std::byte> src) {
    const PairUnderTest& pair = where.pair;
    Outcome outcome{untouched<std::byte>(where.elements * pair.target_size), std::nullopt};
    const Control before = read_control();
    const auto run = [&] {
        if (where.environment == nullptr) {
            return pair.convert(src, outcome.written, where.configuration);
        }
        where.environment->enter();
        const Control caller = read_control();
        const CastResult result = pair.convert(src, outcome.written, where.configuration);
        const Control after = read_control();
        write_control(before);
        EXPECT_EQ(caller, after) << where.text() << ": the caller's control register changed";
        return result;
    };
    const CastResult result = run();
    if (!result) {
        outcome.error = result.error();
    }
    return outcome;
}

void expect_same(const Outcome& expected, const Outcome& got, const Where& where) {
    EXPECT_TRUE(same_bytes(expected.written.data(), got.written.data(), expected.written.size()))
        << where.text() << ": written elements differ";
    ASSERT_EQ(expected.error.has_value(), got.error.has_value()) << where.text();
    if (expected.error) {
        EXPECT_TRUE(same_error(*expected.error, *got.error))
            << where.text() << ": " << describe(*expected.error) << " became " << describe(*got.error);
    }
}

void check_pair(const PairUnderTest& pair) {
    // The whole slice crosses block boundaries; alone, every element reaches its own
    // outcome, including the ones a failing element before it would hide.
    std::vector<std::vector<std::byte>> slices;
    std::vector<std::byte> repeated;
    while (repeated.size() < (3 * block_elements + 1) * pair.source_size) {
        repeated.insert(repeated.end(), pair.values.begin(), pair.values.end());
    }
    slices.push_back(repeated);
    for (auto value = pair.values.begin(); value != pair.values.end(); value += pair.source_size) {
        slices.emplace_back(value, value + pair.source_size);
    }
    for (const Configuration& configuration : configurations()) {
        for (const auto& slice : slices) {
            const std::size_t elements = slice.size() / pair.source_size;
            const Outcome expected = convert({pair, configuration, elements, nullptr}, slice);
            for (const Environment& environment : environments) {
                const Where where{pair, configuration, elements, &environment};
                expect_same(expected, convert(where, slice), where);
                if (testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

class CallersFloatEnvironment : public testing::TestWithParam<Level> {
protected:
    ScopedLevel pinned_{GetParam()};
};

std::string level_name(const testing::TestParamInfo<Level>& info) {
    std::string name(to_str(info.param));
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, CallersFloatEnvironment, testing::ValuesIn(available_levels()), level_name);

TEST_P(CallersFloatEnvironment, ChangesNoResultAndIsHandedBack) {
    for_each_type(ElementTypes{}, [&]<class S>() {
        for_each_type(ElementTypes{}, [&]<class D>() {
            if (!testing::Test::HasFailure()) {
                check_pair(pair_under_test<S, D>());
            }
        });
    });
}

}  // namespace
}  // namespace tarnwell::simd
