/*
 * Checks conversions from three float types to eight integer types under five rounding modes and
 * three out-of-range policies. Most tests reduce a conversion to one string, either the integer
 * written or the error message, so success and failure are compared in the same way. A
 * hand-written table covers edge cases, and a separate computation, built on the printed bounds
 * and the C library, covers sampled values for all pairs. Conversions can also be bound first and
 * run later, which lets the same batch be repeated in each processor rounding direction. Slice
 * tests cover stopping, lengths, map entries and agreement of the fast paths with the element
 * loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "convert_slice.hpp"
#include "float_reference.hpp"
#include "slice_test_support.hpp"
#include "float_to_int.hpp"
#include "rounding_oracle.hpp"

namespace tarnwell {
namespace {

using testing::expect_same_in_every_rounding_direction;
using test_support::float_from;
using testing::reference_round;

using FloatTypes = TypeList<float16, float, double>;
using IntegerTypes = TypeList<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                              std::uint32_t, std::uint64_t>;

constexpr RoundingMode kModes[] = {RoundingMode::NearestEven, RoundingMode::TowardsZero, RoundingMode::TowardsPositive,
                                   RoundingMode::TowardsNegative, RoundingMode::NearestAway};
// std::nullopt is no policy: a rounded value outside the bounds is then an error and is neither
// clamped nor wrapped.
constexpr std::optional<OutOfRangeMode> kPolicies[] = {std::nullopt, OutOfRangeMode::Clamp, OutOfRangeMode::Wrap};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kNone = std::nullopt;
constexpr auto kClamp = OutOfRangeMode::Clamp;
constexpr auto kWrap = OutOfRangeMode::Wrap;

// The allowed ranges as messages print them, one row per source float type.
struct PrintedBounds {
    std::string_view source, target, lo, hi;
};
// Each bound is the integer limit rounded to the source type. 2147483647 has no binary32 form, so
// float32 to int32 ends at 2147483648, while float64 holds it exactly. 65535 rounds to infinity in
// binary16, so that upper end is inf. 2^63 prints as sixteen digits followed by zeros,
// 9223372036854776000, and parsing that text gives 2^63 back.
constexpr PrintedBounds kPrintedBounds[] = {
    {"float16", "int8", "-128", "127"},
    {"float16", "int16", "-32768", "32768"},
    {"float16", "int32", "-inf", "inf"},
    {"float16", "int64", "-inf", "inf"},
    {"float16", "uint8", "0", "255"},
    {"float16", "uint16", "0", "inf"},
    {"float16", "uint32", "0", "inf"},
    {"float16", "uint64", "0", "inf"},
    {"float32", "int8", "-128", "127"},
    {"float32", "int16", "-32768", "32767"},
    {"float32", "int32", "-2147483648", "2147483648"},
    {"float32", "int64", "-9223372036854776000", "9223372036854776000"},
    {"float32", "uint8", "0", "255"},
    {"float32", "uint16", "0", "65535"},
    {"float32", "uint32", "0", "4294967296"},
    {"float32", "uint64", "0", "18446744073709552000"},
    {"float64", "int8", "-128", "127"},
    {"float64", "int16", "-32768", "32767"},
    {"float64", "int32", "-2147483648", "2147483647"},
    {"float64", "int64", "-9223372036854776000", "9223372036854776000"},
    {"float64", "uint8", "0", "255"},
    {"float64", "uint16", "0", "65535"},
    {"float64", "uint32", "0", "4294967295"},
    {"float64", "uint64", "0", "18446744073709552000"},
};

// Finds the row by the two type names. A pair without a row throws, so a type added to the lists
// cannot pass unnoticed.
template <class F, class D>
const PrintedBounds& printed_bounds() {
    for (const auto& row : kPrintedBounds) {
        if (row.source == ElementTraits<F>::name && row.target == ElementTraits<D>::name) {
            return row;
        }
    }
    throw std::logic_error("pair missing from the printed table");
}

// Calls f.template operator()<F, D>() for each of the 24 pairs.
template <class Visitor>
void for_each_float_to_int_pair(Visitor visit) {
    for_each_type(FloatTypes{}, [&]<class F>() {
        for_each_type(IntegerTypes{}, [&]<class D>() { visit.template operator()<F, D>(); });
    });
}

TEST(FloatToIntBounds, EveryPairMatchesThePrintedTable) {
    int pairs = 0;
    for_each_float_to_int_pair([&]<class F, class D>() {
        const auto& row = printed_bounds<F, D>();
        using Range = FloatToIntRange<F, D>;
        // Widening a bound to double is exact, so the text shows the bound as the source type
        // holds it.
        EXPECT_EQ(format_number(static_cast<double>(Range::lo)), row.lo) << row.source << " to " << row.target;
        EXPECT_EQ(format_number(static_cast<double>(Range::hi)), row.hi) << row.source << " to " << row.target;
        ++pairs;
    });
    // Three source types times eight targets. The count shows that the visitor really ran, since
    // the checks inside would pass silently if it were never called.
    EXPECT_EQ(pairs, 24);
}

// What converting one element gives: the integer written, or the error message.
template <class D>
std::string describe(const CastResult& result, D written) {
    if (!result) {
        return message(result.error());
    }
    // 64-bit integers hold each target type without loss. The unsigned branch is needed for uint64
    // values above 9223372036854775807.
    if constexpr (std::is_signed_v<D>) {
        return std::to_string(static_cast<long long>(written));
    } else {
        return std::to_string(static_cast<unsigned long long>(written));
    }
}

// Converts a slice of length one. With element_loop_only the element loop is called directly;
// otherwise convert_slice chooses the path.
template <class F, class D, bool element_loop_only = false>
std::string convert_one(F x, RoundingMode mode, std::optional<OutOfRangeMode> policy) {
    const F src[1] = {x};
    D dst[1] = {};
    CastConfig<F, D> config;
    config.out_of_range = policy;
    config.rounding = mode;
    const CastResult result = element_loop_only ? test_support::element_loop_conversion<F, D>(src, dst, config)
                                                : convert_slice<F, D>(src, dst, config);
    return describe(result, dst[0]);
}

// One conversion with its input already made: the binary64 literal is narrowed to F in
// the default rounding direction, whatever the direction when the conversion runs.
using BoundConversion = std::function<std::string()>;

// The lambda copies its inputs, so it can be stored and run several times after the sample vector
// it came from is gone.
template <class F, class D>
BoundConversion bind_conversion(F x, RoundingMode mode, std::optional<OutOfRangeMode> policy) {
    return [=] { return convert_one<F, D>(x, mode, policy); };
}

// float_from runs here, while binding, and not when the returned function is called. Moving it
// into the lambda would let a changed rounding direction alter the input itself.
template <class F, class D>
BoundConversion bind_literal(double x, RoundingMode mode, std::optional<OutOfRangeMode> policy) {
    return bind_conversion<F, D>(float_from<F>(x), mode, policy);
}

// The message is spelled out in full here, so a change to its wording or number format fails the
// tests.
std::string out_of_range(std::string_view value, std::string_view lo, std::string_view hi) {
    return "Value " + std::string(value) + " out of range [" + std::string(lo) + ", " + std::string(hi) +
           "]. Set out_of_range='clamp' or out_of_range='wrap' to handle this.";
}
std::string cannot_cast(std::string_view value) {
    return "Cannot cast " + std::string(value) + " to integer type without scalar_map";
}

// Outcome i belongs to conversion i. Keeping the order lets two runs of the same batch be compared
// element by element.
std::vector<std::string> run_all(const std::vector<BoundConversion>& conversions) {
    std::vector<std::string> outcomes;
    for (const auto& convert : conversions) {
        outcomes.push_back(convert());
    }
    return outcomes;
}

// One table row. bind is a plain function pointer with the same type for each pair, so rows for
// different source and target types fit in one array.
struct ElementCase {
    const char* pair;
    BoundConversion (*bind)(double, RoundingMode, std::optional<OutOfRangeMode>);
    double x;
    RoundingMode mode;
    std::optional<OutOfRangeMode> policy;
    std::string expected;
};

constexpr auto NE = RoundingMode::NearestEven;
constexpr auto TZ = RoundingMode::TowardsZero;
constexpr auto NA = RoundingMode::NearestAway;

// Each of these names one instantiation of bind_literal, source type first and target second.
const auto f16_i8 = bind_literal<float16, std::int8_t>;
const auto f16_i16 = bind_literal<float16, std::int16_t>;
const auto f16_i32 = bind_literal<float16, std::int32_t>;
const auto f16_i64 = bind_literal<float16, std::int64_t>;
const auto f16_u16 = bind_literal<float16, std::uint16_t>;
const auto f16_u32 = bind_literal<float16, std::uint32_t>;
const auto f32_i8 = bind_literal<float, std::int8_t>;
const auto f32_i32 = bind_literal<float, std::int32_t>;
const auto f32_u8 = bind_literal<float, std::uint8_t>;
const auto f32_u32 = bind_literal<float, std::uint32_t>;
const auto f64_i8 = bind_literal<double, std::int8_t>;
const auto f64_i32 = bind_literal<double, std::int32_t>;
const auto f64_i64 = bind_literal<double, std::int64_t>;
const auto f64_u8 = bind_literal<double, std::uint8_t>;
const auto f64_u64 = bind_literal<double, std::uint64_t>;

// Wrap works as ((r - lo) mod 2^w) + lo. 300 to int8 gives 428 mod 256 = 172, then 172 - 128 = 44.
// Rounding in the source precision shows in float32 to uint32: -2 becomes 4294967294, which
// binary32 rounds to 4294967296, and that saturates to 4294967295. For binary16 the sums are done
// in a wider type, since -2 to uint16 gives 65534, which binary16 cannot hold. For NearestAway,
// 0.49999997 + 0.5 rounds to 1 in binary32, hence the result 1.
const ElementCase kElementCases[] = {
    // The rounded value is tested and reported, not the source value.
    {"f64>u8", f64_u8, 255.5, NE, kNone, out_of_range("256", "0", "255")},
    {"f64>u8", f64_u8, 255.9, TZ, kNone, "255"},
    {"f64>u8", f64_u8, -0.9, TZ, kNone, "0"},
    {"f64>u8", f64_u8, -0.6, NE, kNone, out_of_range("-1", "0", "255")},
    {"f64>u8", f64_u8, -0.4, NE, kNone, "0"},
    {"f64>u8", f64_u8, 254.5, NE, kClamp, "254"},
    {"f64>u8", f64_u8, 254.5, NA, kClamp, "255"},
    {"f64>u8", f64_u8, -0.5, NA, kClamp, "0"},
    {"f32>u8", f32_u8, 0.4999999701976776, NA, kClamp, "1"},
    // NaN fails under every policy; infinities fail only under Wrap or past a finite bound.
    {"f64>u8", f64_u8, kNaN, NE, kClamp, cannot_cast("NaN")},
    {"f64>u8", f64_u8, -kNaN, NE, kWrap, cannot_cast("NaN")},
    {"f16>i8", f16_i8, kNaN, TZ, kNone, cannot_cast("NaN")},
    {"f64>i8", f64_i8, kInf, NE, kNone, out_of_range("inf", "-128", "127")},
    {"f64>i8", f64_i8, kInf, NE, kClamp, "127"},
    {"f64>i8", f64_i8, -kInf, NE, kClamp, "-128"},
    {"f64>i8", f64_i8, -kInf, NE, kWrap, cannot_cast("-inf")},
    // Wrap reduces modulo 2^w in the source precision.
    {"f64>i8", f64_i8, 300, NE, kWrap, "44"},
    {"f64>i8", f64_i8, -300, NE, kWrap, "-44"},
    {"f64>i8", f64_i8, -129, NE, kWrap, "127"},
    {"f64>i8", f64_i8, 128, NE, kWrap, "-128"},
    {"f64>i8", f64_i8, 1e300, NE, kWrap, "-128"},
    {"f32>i8", f32_i8, 3e38, NE, kWrap, "-128"},
    {"f32>u32", f32_u32, -2, NE, kWrap, "4294967295"},
    {"f32>u32", f32_u32, -3000, NE, kWrap, "4294964224"},
    {"f64>u64", f64_u64, -1, NE, kWrap, "18446744073709551615"},
    {"f64>u64", f64_u64, -2, NE, kWrap, "18446744073709551615"},
    {"f64>u64", f64_u64, 18446744073709551616.0, NE, kNone, "18446744073709551615"},
    {"f64>i64", f64_i64, 9223372036854775808.0, NE, kNone, "9223372036854775807"},
    {"f64>i64", f64_i64, 9223372036854775808.0, NE, kClamp, "9223372036854775807"},
    {"f64>i64", f64_i64, 9223372036854775808.0, NE, kWrap, "9223372036854775807"},
    {"f64>i64", f64_i64, 1e19, NE, kNone, out_of_range("10000000000000000000", "-9223372036854776000", "9223372036854776000")},
    {"f64>i64", f64_i64, 1e19, NE, kWrap, "-8446744073709551616"},
    {"f64>i64", f64_i64, 18446744073709551616.0, NE, kWrap, "0"},
    // A rounded-up upper bound is inside the range and saturates; an exact one is not.
    {"f32>i32", f32_i32, 2147483648.0, NE, kNone, "2147483647"},
    {"f32>i32", f32_i32, 2147483648.0, NE, kClamp, "2147483647"},
    {"f32>i32", f32_i32, 2147483648.0, NE, kWrap, "2147483647"},
    {"f32>i32", f32_i32, 3e9, NE, kNone, out_of_range("3000000000", "-2147483648", "2147483648")},
    {"f64>i32", f64_i32, 2147483648.0, NE, kNone, out_of_range("2147483648", "-2147483648", "2147483647")},
    {"f64>i32", f64_i32, 2147483648.0, NE, kClamp, "2147483647"},
    {"f64>i32", f64_i32, 2147483648.0, NE, kWrap, "-2147483648"},
    {"f64>i32", f64_i32, -1e300, NE, kClamp, "-2147483648"},
    {"f64>i32", f64_i32, 2147483647.5, NA, kNone, out_of_range("2147483648", "-2147483648", "2147483647")},
    // binary16 bounds, with infinite ends where binary16 cannot hold the limit.
    {"f16>i16", f16_i16, 32768, NE, kNone, "32767"},
    {"f16>i16", f16_i16, 32768, NE, kClamp, "32767"},
    {"f16>i16", f16_i16, 32768, NE, kWrap, "32767"},
    {"f16>i16", f16_i16, 40000, NE, kNone, out_of_range("40000", "-32768", "32768")},
    {"f16>i16", f16_i16, 40000, NE, kClamp, "32767"},
    {"f16>i16", f16_i16, -40000, NE, kClamp, "-32768"},
    {"f16>i16", f16_i16, 40000, NE, kWrap, "-25536"},
    {"f16>i16", f16_i16, -40000, NE, kWrap, "25536"},
    {"f16>i16", f16_i16, 65504, NE, kWrap, "-32"},
    {"f16>u16", f16_u16, -1, NE, kWrap, "65535"},
    {"f16>u16", f16_u16, -2, NE, kWrap, "65534"},
    {"f16>u16", f16_u16, -40000, NE, kWrap, "25536"},
    {"f16>u16", f16_u16, kInf, NE, kWrap, cannot_cast("inf")},
    {"f16>u16", f16_u16, kInf, NE, kNone, "65535"},
    {"f16>u16", f16_u16, -1, NE, kNone, out_of_range("-1", "0", "inf")},
    {"f16>u16", f16_u16, -kInf, NE, kNone, out_of_range("-inf", "0", "inf")},
    {"f16>u32", f16_u32, -2, NE, kWrap, "4294967295"},
    {"f16>i8", f16_i8, 65504, NE, kWrap, "-32"},
    {"f16>i8", f16_i8, 40000, NE, kWrap, "64"},
    {"f16>i8", f16_i8, -40000, NE, kWrap, "-64"},
    {"f16>i8", f16_i8, 300, NE, kWrap, "44"},
    {"f16>i32", f16_i32, kInf, NE, kNone, "2147483647"},
    {"f16>i32", f16_i32, -kInf, NE, kNone, "-2147483648"},
    {"f16>i32", f16_i32, kInf, NE, kWrap, cannot_cast("inf")},
    {"f16>i32", f16_i32, -kInf, NE, kWrap, cannot_cast("-inf")},
    {"f16>i32", f16_i32, 65504, NE, kNone, "65504"},
    {"f16>i32", f16_i32, -65504, NE, kWrap, "-65504"},
    {"f16>i64", f16_i64, -kInf, NE, kClamp, "-9223372036854775808"},
};

TEST(FloatToIntElement, EdgeCases) {
    // The first call binds the row's input and the second pair of parentheses runs the conversion.
    for (const auto& c : kElementCases) {
        EXPECT_EQ(c.bind(c.x, c.mode, c.policy)(), c.expected)
            << c.pair << " " << c.x << " " << to_str(c.mode) << " " << (c.policy ? to_str(*c.policy) : "none");
    }
}

TEST(FloatToIntElement, EdgeCasesIgnoreTheRoundingDirection) {
    std::vector<BoundConversion> conversions;
    for (const auto& c : kElementCases) {
        // All rows are bound before any direction is changed, so only the conversions run under
        // the other directions.
        conversions.push_back(c.bind(c.x, c.mode, c.policy));
    }
    expect_same_in_every_rounding_direction(conversions, run_all);
}

TEST(FloatToIntSlice, StopsAtTheFirstErrorLeavingTheRestUntouched) {
    const double src[] = {1.0, kNaN, 2.0};
    std::int8_t dst[] = {99, 99, 99};
    CastConfig<double, std::int8_t> config;
    // Clamp handles values outside the bounds but has no integer for a NaN, so the slice still
    // fails at index 1.
    config.out_of_range = OutOfRangeMode::Clamp;
    const auto result = convert_slice<double, std::int8_t>(src, dst, config);
    ASSERT_FALSE(result);
    // The error holds the offending value. It is tested with isnan because a NaN cannot be
    // compared for equality.
    EXPECT_TRUE(std::holds_alternative<NanOrInf>(result.error()));
    EXPECT_TRUE(std::isnan(std::get<NanOrInf>(result.error()).value));
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 99);
    EXPECT_EQ(dst[2], 99);
}

TEST(FloatToIntSlice, ConvertsTheShorterLength) {
    const float src[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
    CastConfig<float, std::uint8_t> config;
    config.out_of_range = OutOfRangeMode::Clamp;
    std::uint8_t short_dst[3] = {};
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    ASSERT_TRUE((convert_slice<float, std::uint8_t>(src, short_dst, config)));
    EXPECT_EQ(std::vector<int>(short_dst, short_dst + 3), (std::vector<int>{1, 2, 3}));

    std::uint8_t long_dst[7] = {9, 9, 9, 9, 9, 9, 9};
    // Two sources for seven places: the last five must keep their 9.
    ASSERT_TRUE((convert_slice<float, std::uint8_t>(std::span(src).first(2), long_dst, config)));
    EXPECT_EQ(std::vector<int>(long_dst, long_dst + 7), (std::vector<int>{1, 2, 9, 9, 9, 9, 9}));

    // An empty slice on either side converts nothing and counts as success.
    EXPECT_TRUE((convert_slice<float, std::uint8_t>({}, long_dst, config)));
    EXPECT_TRUE((convert_slice<float, std::uint8_t>(src, {}, config)));
}

TEST(FloatToIntSlice, ElementLoopWritesUpToTheFailingElement) {
    // 3e9 lies above the int32 maximum of 2147483647. No policy is set, so it must be reported and
    // not clamped.
    const double src[] = {1.0, 3e9};
    std::int32_t dst[] = {7, 7};
    CastConfig<double, std::int32_t> config;
    config.rounding = RoundingMode::NearestAway;
    const auto result = convert_slice<double, std::int32_t>(src, dst, config);
    ASSERT_FALSE(result);
    EXPECT_EQ(message(result.error()), out_of_range("3000000000", "-2147483648", "2147483647"));
    // The element before the failure is written, while the failing one keeps its initial 7.
    EXPECT_EQ(dst[0], 1);
    EXPECT_EQ(dst[1], 7);
}

TEST(FloatToIntSlice, ScalarMapBypassesNanTestRoundingAndPolicy) {
    {
        const float src[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 5.0f, -std::numeric_limits<float>::quiet_NaN()};
        std::int8_t dst[4] = {};
        CastConfig<float, std::int8_t> config;
        config.out_of_range = OutOfRangeMode::Wrap;
        // Both NaN entries match both NaN sources, so the first one decides and the result is 7
        // each time; the 8 is never used. Without the entry, a NaN under Wrap would be an error.
        config.entries = {{std::numeric_limits<float>::quiet_NaN(), 7}, {0.0f, 9}, {-std::numeric_limits<float>::quiet_NaN(), 8}};
        ASSERT_TRUE((convert_slice<float, std::int8_t>(src, dst, config)));
        EXPECT_EQ(std::vector<int>(dst, dst + 4), (std::vector<int>{7, 9, 5, 7}));
    }
    {
        const double src[] = {1e300, -5.0, 1.0};
        std::uint8_t dst[3] = {42, 42, 42};
        CastConfig<double, std::uint8_t> config;
        // 1e300 is far outside uint8 but is replaced by 3 before the range test. The next element,
        // -5, has no entry and fails, so 1.0 after it is never converted.
        config.entries = {{1e300, 3}};
        const auto result = convert_slice<double, std::uint8_t>(src, dst, config);
        ASSERT_FALSE(result);
        EXPECT_EQ(message(result.error()), out_of_range("-5", "0", "255"));
        EXPECT_EQ(std::vector<int>(dst, dst + 3), (std::vector<int>{3, 42, 42}));
    }
    {
        // A binary16 entry matches by value: 2.5 is not rounded first, 3.0 is not 2.5.
        const float16 src[] = {float16(2.5f), float16(2.4f), float16(-0.0f)};
        std::uint16_t dst[3] = {};
        CastConfig<float16, std::uint16_t> config;
        config.rounding = RoundingMode::NearestAway;
        config.entries = {{float16(2.5f), 100}, {float16(0.0f), 200}};
        ASSERT_TRUE((convert_slice<float16, std::uint16_t>(src, dst, config)));
        // Without its entry 2.5 would round away to 3. 2.4 has no entry and rounds to 2, and -0
        // matches the entry for 0.
        EXPECT_EQ(std::vector<int>(dst, dst + 3), (std::vector<int>{100, 2, 200}));
    }
}

// Values around the bounds and the modulus of D, huge and tiny values, halves, specials
// and random bit patterns, all representable in F.
template <class F, class D>
std::vector<F> conversion_samples(std::size_t random_count) {
    // The seed depends on the target's width and the source's size, so samples repeat from run to
    // run. Signed and unsigned targets of the same width get the same random sequence.
    std::mt19937_64 rng(31337 + ElementTraits<D>::bits + sizeof(F));
    std::vector<F> values;
    const auto add = [&](double x) {
        values.push_back(float_from<F>(x));
    };
    // For 64-bit targets the cast of max rounds up to 2^63 or 2^64, so the samples there sit
    // around the rounded bound.
    const double limits[] = {0.0,
                             static_cast<double>(ElementTraits<D>::min),
                             static_cast<double>(ElementTraits<D>::max),
                             std::ldexp(1.0, ElementTraits<D>::bits),
                             -std::ldexp(1.0, ElementTraits<D>::bits)};
    for (const double limit : limits) {
        for (const double offset : {-2.0, -1.5, -1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0, 1.5, 2.0}) {
            add(limit + offset);
            // Near the 64-bit limits the spacing of binary64 is in the hundreds or more, so the
            // small offsets vanish. Stepping to the neighbouring value is what gives a sample on
            // each side there.
            add(std::nextafter(limit, kInf) + offset);
            add(std::nextafter(limit, -kInf) + offset);
        }
    }
    // Several of these expose the addition in NearestAway. 8388609 is 2^23 + 1, where binary32 has
    // a spacing of 1, so adding 0.5 is a tie that rounds to 8388610. 4503599627370497 does the
    // same in binary64, and 0.49999999999999994 + 0.5 rounds to 1.
    for (const double special : {kInf, -kInf, kNaN, -kNaN, 1e300, -1e300, 3e38, -3e38, 65504.0, -65504.0, 0.49999997,
                                 0.49999999999999994, 8388609.0, 4503599627370497.0}) {
        add(special);
    }
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (std::size_t i = 0; i < random_count; ++i) {
        // Every third sample is a raw bit pattern, which can also be a NaN, an infinity or a
        // subnormal. The others are scaled to the target's range.
        if (i % 3 == 0) {
            using Bits = std::conditional_t<std::is_same_v<F, float16>, std::uint16_t, FloatBits<ArithmeticFloat<F>>>;
            const auto bits = static_cast<Bits>(rng());
            if constexpr (std::is_same_v<F, float16>) {
                values.push_back(float16::from_bits(bits));
            } else {
                values.push_back(from_bits<F>(bits));
            }
        } else {
            // The exponent runs from -4 to the target's width plus 35, so for int8 from -4 to 43.
            // That mixes fractions, values in range and values that wrap many times.
            const int exponent = static_cast<int>(rng() % static_cast<unsigned>(ElementTraits<D>::bits + 40)) - 4;
            add(std::ldexp(unit(rng), exponent));
        }
    }
    return values;
}

// An independent computation of one element, straight from the rule: the C library's
// rounding, the printed bounds, the hardware's arithmetic (default environment) for the
// wrap in the source precision, and an exact saturating truncation in long double.
template <class F, class D>
std::string reference_convert(F element, RoundingMode mode, std::optional<OutOfRangeMode> policy) {
    using A = ArithmeticFloat<F>;
    const auto& row = printed_bounds<F, D>();
    // The bounds are read from the printed table and not from the converter's own constants.
    // strtod accepts "inf" and "-inf", so the open ends need no special case.
    const A lo = static_cast<A>(std::strtod(std::string(row.lo).c_str(), nullptr));
    const A hi = static_cast<A>(std::strtod(std::string(row.hi).c_str(), nullptr));
    const A x = static_cast<A>(element);
    if (std::isnan(x)) {
        return cannot_cast("NaN");
    }
    // Rounding comes before the range test, so 255.5 to uint8 under NearestEven is tested and
    // reported as 256.
    const A r = reference_round(x, mode);
    A v = r;
    // Infinity is tested separately for Wrap because with an infinite bound it counts as inside
    // the range, and yet it has no remainder. NaNs have already returned, so the comparisons here
    // are meaningful.
    if (r < lo || r > hi || (policy == OutOfRangeMode::Wrap && std::isinf(r))) {
        if (!policy) {
            return message(OutOfRange{static_cast<double>(r), static_cast<double>(lo), static_cast<double>(hi)});
        }
        if (*policy == OutOfRangeMode::Clamp) {
            v = r < lo ? lo : hi;
        } else if (std::isinf(r)) {
            return message(NanOrInf{static_cast<double>(r)});
        } else {
            // A finite r reaches this point only if it passed a finite bound. lo is finite then,
            // because where lo is -inf, hi is inf too.
            const A modulus = std::ldexp(A(1), ElementTraits<D>::bits);
            A m = std::fmod(r - lo, modulus);
            // fmod keeps the sign of r - lo. For -1 to uint8 it gives -1, and adding 256 brings it
            // to 255. In a narrow source type the sum may round up to the modulus itself, which
            // the saturation below then catches.
            if (m < 0) {
                m = m + modulus;
            }
            v = m + lo;
        }
    }
    const long double exact = v;
    D expected;
    // Saturation covers bounds that were rounded up: 2147483648 from binary32 passes the range
    // test and must become 2147483647. It also keeps the final cast inside the range of D, as a
    // float value outside it has no defined conversion.
    if (exact >= static_cast<long double>(ElementTraits<D>::max)) {
        expected = ElementTraits<D>::max;
    } else if (exact <= static_cast<long double>(ElementTraits<D>::min)) {
        expected = ElementTraits<D>::min;
    } else {
        expected = static_cast<D>(exact);
    }
    return describe(CastResult{}, expected);
}

// The element loop follows the rule exactly; the full conversion gives the same, except
// that a checking fast path reports an out-of-range value before rounding.
TEST(FloatToIntElement, EveryPairModeAndPolicyMatchesAnIndependentComputation) {
    for_each_float_to_int_pair([]<class F, class D>() {
        // Nonzero when this pair has a fast path that checks the range on the source values before
        // they are rounded.
        constexpr bool has_check_path = detail::WholeUnits<F, D>::check != 0;
        for (const F x : conversion_samples<F, D>(3000)) {
            for (const RoundingMode mode : kModes) {
                for (const auto policy : kPolicies) {
                    const std::string expected = reference_convert<F, D>(x, mode, policy);
                    const std::string by_loop = convert_one<F, D, true>(x, mode, policy);
                    const std::string by_conversion = convert_one<F, D>(x, mode, policy);
                    // The element loop is held to the rule without exception, including the number
                    // printed in a range error.
                    ASSERT_EQ(by_loop, expected)
                        << ElementTraits<F>::name << " " << std::hexfloat << static_cast<double>(x) << " to "
                        << ElementTraits<D>::name << " " << to_str(mode) << " "
                        << (policy ? to_str(*policy) : "none");
                    // Only range errors without a policy are left out of the second comparison.
                    // There a checking path could report 255.7 where the rule reports 256. NaN
                    // errors begin with "Cannot cast", so they are still compared.
                    const bool unrounded_error = has_check_path && !policy && expected.starts_with("Value ");
                    if (!unrounded_error) {
                        ASSERT_EQ(by_conversion, expected) << std::hexfloat << static_cast<double>(x);
                    }
                }
            }
        }
    });
}

TEST(FloatToIntElement, EveryPairIgnoresTheRoundingDirection) {
    std::vector<BoundConversion> conversions;
    for_each_float_to_int_pair([&]<class F, class D>() {
        // Each sample is stored fifteen times, once for each mode and policy, and the whole batch
        // is run again for each direction, so the sample count multiplies quickly.
        for (const F x : conversion_samples<F, D>(200)) {
            for (const RoundingMode mode : kModes) {
                for (const auto policy : kPolicies) {
                    conversions.push_back(bind_conversion<F, D>(x, mode, policy));
                }
            }
        }
    });
    expect_same_in_every_rounding_direction(conversions, run_all);
}

// The vector fast paths and the element loop agree on every successful slice and on
// the error of a failing Clamp slice.
template <class F, class D>
void expect_fast_path_agrees(std::optional<OutOfRangeMode> policy) {
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> spread(-3e9, 3e9);
    for (const RoundingMode mode :
         {RoundingMode::NearestEven, RoundingMode::TowardsZero, RoundingMode::TowardsPositive, RoundingMode::TowardsNegative}) {
        // The lengths sit on both sides of 8 and include multiples with a remainder, so whole
        // blocks, leftover elements and the empty slice are all visited.
        for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 17u, 100u}) {
            std::vector<F> src;
            for (std::size_t i = 0; i < length; ++i) {
                // About half of the values are scaled to within 300 and the rest reach 3e9. The
                // first group straddles the uint8 bounds and the second the int32 bounds, and the
                // added multiples of 0.5 shift the fractions.
                const double scale = (rng() % 2) ? 300.0 : 3e9;
                src.push_back(static_cast<F>(spread(rng) * scale / 3e9 + (rng() % 4) * 0.5));
            }
            // Under Clamp only a NaN can make the conversion fail. Index 9 puts it past the first
            // eight elements, so a path working in blocks has to find it after some output is
            // done.
            if (policy == OutOfRangeMode::Clamp && length > 9) {
                src[9] = std::numeric_limits<F>::quiet_NaN();
            }
            CastConfig<F, D> config;
            config.out_of_range = policy;
            config.rounding = mode;
            std::vector<D> fast(length), scalar(length);
            const CastResult fast_result = convert_slice<F, D>(src, fast, config);
            const CastResult scalar_result = test_support::element_loop_conversion<F, D>(src, scalar, config);
            ASSERT_EQ(fast_result.has_value(), scalar_result.has_value());
            if (fast_result) {
                EXPECT_EQ(fast, scalar);
            } else if (policy == OutOfRangeMode::Clamp) {
                // Messages are compared under Clamp alone. Without a policy the fast path may name
                // the unrounded value, so there only the fact of failure has to agree.
                EXPECT_EQ(message(fast_result.error()), message(scalar_result.error()));
            }
        }
    }
}

TEST(FloatToIntSlice, FastPathsAgreeWithTheElementLoop) {
    expect_fast_path_agrees<float, std::uint8_t>(OutOfRangeMode::Clamp);
    expect_fast_path_agrees<double, std::uint8_t>(OutOfRangeMode::Clamp);
    expect_fast_path_agrees<double, std::int32_t>(OutOfRangeMode::Clamp);
    // The one pair run without a policy, where values beyond the int32 bounds have to fail on both
    // paths.
    expect_fast_path_agrees<double, std::int32_t>(std::nullopt);
}

}  // namespace
}  // namespace tarnwell
