/*
 * Checks conversions between integer types through convert_slice against ranges and results
 * written out by hand. One test compares the range computed for each type pair with a printed
 * table, and the others convert small slices. Cases that should succeed mostly go through cast,
 * which returns the destination; cases that should fail go through expect_out_of_range, which
 * checks the error together with what had already been written.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert_slice.hpp"
#include "int_to_int.hpp"

namespace tarnwell {
namespace {

using IntegerTypes = TypeList<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                              std::uint32_t, std::uint64_t>;

// The allowed range of every pair as messages print it; "-" where every value fits.
const std::array<std::array<const char*, 8>, 8> printed_ranges{{
    {"-", "-", "-", "-", "[0, 127]", "[0, 127]", "[0, 127]", "[0, 127]"},
    {"[-128, 127]", "-", "-", "-", "[0, 255]", "[0, 32767]", "[0, 32767]", "[0, 32767]"},
    {"[-128, 127]", "[-32768, 32767]", "-", "-", "[0, 255]", "[0, 65535]", "[0, 2147483647]", "[0, 2147483647]"},
    {"[-128, 127]", "[-32768, 32767]", "[-2147483648, 2147483647]", "-", "[0, 255]", "[0, 65535]", "[0, 4294967295]",
     "[0, 9223372036854776000]"},
    {"[0, 127]", "-", "-", "-", "-", "-", "-", "-"},
    {"[0, 127]", "[0, 32767]", "-", "-", "[0, 255]", "-", "-", "-"},
    {"[0, 127]", "[0, 32767]", "[0, 2147483647]", "-", "[0, 255]", "[0, 65535]", "-", "-"},
    {"[0, 127]", "[0, 32767]", "[0, 2147483647]", "[0, 9223372036854776000]", "[0, 255]", "[0, 65535]",
     "[0, 4294967295]", "-"},
}};

// The outer type S is the source and picks the row, the inner type D is the target and picks the
// column. The order of IntegerTypes therefore has to match both directions of printed_ranges, and
// a new type needs a row and a column there.
TEST(IntegerRange, MatchesThePrintedTableForAll64Pairs) {
    int row = 0;
    for_each_type(IntegerTypes{}, [&]<class S>() {
        int column = 0;
        for_each_type(IntegerTypes{}, [&]<class D>() {
            using Range = IntegerRange<S, D>;
            std::string printed = "-";
            if (!Range::lossless) {
                printed = "[";
                printed += format_number(to_double(Range::lo));
                printed += ", ";
                // Bounds print by way of double, where INT64_MAX rounds up to 9223372036854775808;
                // the table holds its shortest digits, 9223372036854776000.
                printed += format_number(to_double(Range::hi));
                printed += "]";
            }
            EXPECT_EQ(printed, printed_ranges[row][column])
                << ElementTraits<S>::name << " to " << ElementTraits<D>::name;
            ++column;
        });
        ++row;
    });
}

// Converts src into a zeroed vector of the same length and returns it. A failed conversion is
// recorded without stopping, because ASSERT cannot be used in a function that returns a value, so
// the caller's comparison still runs.
template <class S, class D>
std::vector<D> cast(const std::vector<S>& src, std::optional<OutOfRangeMode> policy,
                    std::vector<MapEntry<S, D>> entries = {}) {
    CastConfig<S, D> config{std::move(entries), policy, RoundingMode::NearestEven};
    std::vector<D> dst(src.size());
    const auto result = convert_slice<S, D>(src, dst, config);
    EXPECT_TRUE(result) << ElementTraits<S>::name << " to " << ElementTraits<D>::name;
    return dst;
}

constexpr auto clamp = OutOfRangeMode::Clamp;
constexpr auto wrap = OutOfRangeMode::Wrap;
constexpr std::uint64_t u64_max = UINT64_MAX;

// An out-of-range element becomes the nearer bound of the target: uint8 200 gives int8 127, and
// int32 -32769 gives int16 -32768.
TEST(IntToInt, ClampSaturatesToTheTargetLimits) {
    EXPECT_EQ((cast<std::int8_t, std::uint8_t>({-128, -1, 0, 127}, clamp)), (std::vector<std::uint8_t>{0, 0, 0, 127}));
    EXPECT_EQ((cast<std::uint8_t, std::int8_t>({200, 127, 128}, clamp)), (std::vector<std::int8_t>{127, 127, 127}));
    EXPECT_EQ((cast<std::int32_t, std::int16_t>({32768, 65535, -32769}, clamp)),
              (std::vector<std::int16_t>{32767, 32767, -32768}));
    EXPECT_EQ((cast<std::uint64_t, std::int64_t>({u64_max, 9223372036854775808u}, clamp)),
              (std::vector<std::int64_t>{INT64_MAX, INT64_MAX}));
    EXPECT_EQ((cast<std::int8_t, std::uint64_t>({-1}, clamp)), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ((cast<std::int64_t, std::int8_t>({INT64_MIN, INT64_MAX}, clamp)), (std::vector<std::int8_t>{-128, 127}));
}

// Wrap reduces the value modulo 2 to the power of the target's width and reads the result in the
// target's signedness. Into int8, 300 becomes 300 - 256 = 44 and -300 becomes -300 + 256 = -44.
TEST(IntToInt, WrapKeepsTheLowBitsAndSignExtends) {
    EXPECT_EQ((cast<std::int8_t, std::uint8_t>({-128, -1, 0, 127}, wrap)),
              (std::vector<std::uint8_t>{128, 255, 0, 127}));
    EXPECT_EQ((cast<std::uint8_t, std::int8_t>({200, 128, 255}, wrap)), (std::vector<std::int8_t>{-56, -128, -1}));
    EXPECT_EQ((cast<std::int32_t, std::int16_t>({32768, 65535, -32769}, wrap)),
              (std::vector<std::int16_t>{-32768, -1, 32767}));
    EXPECT_EQ((cast<std::int16_t, std::int8_t>({300, -300}, wrap)), (std::vector<std::int8_t>{44, -44}));
    EXPECT_EQ((cast<std::int32_t, std::int8_t>({-129}, wrap)), (std::vector<std::int8_t>{127}));
    EXPECT_EQ((cast<std::int64_t, std::uint32_t>({-1}, wrap)), (std::vector<std::uint32_t>{4294967295u}));
    EXPECT_EQ((cast<std::uint64_t, std::int64_t>({u64_max, 9223372036854775808u}, wrap)),
              (std::vector<std::int64_t>{-1, INT64_MIN}));
    // Widening to an unsigned type extends the sign first: int8 -1 becomes 65535 in uint16, where
    // copying just the low byte would give 255.
    EXPECT_EQ((cast<std::int8_t, std::uint16_t>({-1}, wrap)), (std::vector<std::uint16_t>{65535}));
    EXPECT_EQ((cast<std::int8_t, std::uint64_t>({-1}, wrap)), (std::vector<std::uint64_t>{u64_max}));
    EXPECT_EQ((cast<std::int16_t, std::uint32_t>({-2}, wrap)), (std::vector<std::uint32_t>{4294967294u}));
}

TEST(IntToInt, LosslessPairsCopyExactlyUnderEveryPolicy) {
    // An unset policy, clamp and wrap must agree, since no source value of these pairs lies
    // outside the target's range.
    for (const auto policy : {std::optional<OutOfRangeMode>{}, std::optional{clamp}, std::optional{wrap}}) {
        EXPECT_EQ((cast<std::int8_t, std::int64_t>({-128, 127}, policy)), (std::vector<std::int64_t>{-128, 127}));
        EXPECT_EQ((cast<std::uint32_t, std::int64_t>({4294967295u}, policy)),
                  (std::vector<std::int64_t>{4294967295}));
        EXPECT_EQ((cast<std::int16_t, std::int16_t>({-32768, 0, 32767}, policy)),
                  (std::vector<std::int16_t>{-32768, 0, 32767}));
    }
}

// Converts `src` into a destination pre-filled with `fill` and expects an error.
template <class S, class D>
void expect_out_of_range(const std::vector<S>& src, const OutOfRange& error, const std::vector<D>& after, D fill,
                         std::vector<MapEntry<S, D>> entries = {}) {
    CastConfig<S, D> config{std::move(entries), std::nullopt, RoundingMode::NearestEven};
    // The fill shows how far the conversion got: the failing element and those after it must still
    // hold it.
    std::vector<D> dst(src.size(), fill);
    const auto result = convert_slice<S, D>(src, dst, config);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CastError{error});
    EXPECT_EQ(dst, after);
}

// The expected error lists the offending value, then the lower and upper bound, as doubles. In the
// first case 1 is written, -1 stops the conversion, and 5 stays unconverted although it fits,
// leaving 1, 9, 9.
TEST(IntToInt, NoPolicyStopsAtTheFirstOutOfRangeElement) {
    expect_out_of_range<std::int8_t, std::uint8_t>({1, -1, 5}, {-1, 0, 127}, {1, 9, 9}, 9);
    expect_out_of_range<std::int64_t, std::uint64_t>({-1}, {-1, 0, 9223372036854775808.0}, {7}, 7);
    // Two elements are out of range and the earlier one is reported. As doubles, u64_max becomes
    // 18446744073709551616 and INT64_MAX becomes 9223372036854775808.
    expect_out_of_range<std::uint64_t, std::int64_t>({5, u64_max, 9223372036854775808u},
                                                     {18446744073709551616.0, 0, 9223372036854775808.0}, {5, 0, 0}, 0);
    expect_out_of_range<std::int64_t, std::int8_t>({INT64_MIN}, {-9223372036854775808.0, -128, 127}, {0}, 0);
    // 1000 does not fit int8, but its entry turns it into 3 without an error; 1001 has no entry
    // and stops the slice.
    expect_out_of_range<std::int16_t, std::int8_t>({5, 1000, 1001, 1}, {1001, -128, 127}, {9, 3, 0, 0}, 0,
                                                   {{5, 9}, {1000, 3}});
}

// An entry takes precedence over range handling, so 300 maps to -1 without an error although no
// policy is set. The key 5 occurs twice and the first target, 1, is used.
TEST(IntToInt, MapEntriesWinAndTheFirstMatchCounts) {
    EXPECT_EQ((cast<std::int16_t, std::int8_t>({5, 300, 4}, std::nullopt, {{5, 1}, {5, 2}, {300, -1}})),
              (std::vector<std::int8_t>{1, -1, 4}));
    EXPECT_EQ((cast<std::int8_t, std::int8_t>({1, 5, 5}, std::nullopt, {{5, 7}})), (std::vector<std::int8_t>{1, 7, 7}));
    // Elements without an entry follow the policy: -5 and 300 clamp to 0 and 255, and in the next
    // case 300 wraps to 44.
    EXPECT_EQ((cast<std::int16_t, std::uint8_t>({-5, 300, 7}, clamp, {{7, 70}})), (std::vector<std::uint8_t>{0, 255, 70}));
    EXPECT_EQ((cast<std::int16_t, std::uint8_t>({-5, 300, 7}, wrap, {{-5, 1}})), (std::vector<std::uint8_t>{1, 44, 7}));
}

TEST(IntToInt, ConvertsTheShorterLengthAndTouchesNothingElse) {
    // 400 and 500 do not fit int8 but lie past the end of the three-element destination, so they
    // must not affect the result.
    const std::vector<std::int16_t> src{1, 2, 3, 400, 500};
    std::vector<std::int8_t> dst{9, 9, 9};
    CastConfig<std::int16_t, std::int8_t> config;
    EXPECT_TRUE((convert_slice<std::int16_t, std::int8_t>(src, dst, config)));
    EXPECT_EQ(dst, (std::vector<std::int8_t>{1, 2, 3}));

    std::vector<std::int8_t> longer{9, 9, 9, 9};
    EXPECT_TRUE((convert_slice<std::int16_t, std::int8_t>(std::span(src).first(2), longer, config)));
    EXPECT_EQ(longer, (std::vector<std::int8_t>{1, 2, 9, 9}));

    // An empty source or destination counts as success, and longer keeps the values from the call
    // before.
    EXPECT_TRUE((convert_slice<std::int16_t, std::int8_t>(std::span(src).first(0), longer, config)));
    EXPECT_TRUE((convert_slice<std::int16_t, std::int8_t>(src, std::span(longer).first(0), config)));
    EXPECT_EQ(longer, (std::vector<std::int8_t>{1, 2, 9, 9}));
}

TEST(IntToInt, RoundingModeHasNoEffect) {
    const std::vector<std::int32_t> src{-70000, -129, 0, 200, 70000};
    // The unset policy is left out because -70000 would fail the conversion at the first element.
    // Each policy gets its own reference: 200, for example, clamps to 127 but wraps to -56.
    for (const auto policy : {clamp, wrap}) {
        CastConfig<std::int32_t, std::int8_t> reference{{}, policy, RoundingMode::NearestEven};
        std::vector<std::int8_t> expected(src.size());
        ASSERT_TRUE((convert_slice<std::int32_t, std::int8_t>(src, expected, reference)));
        for (const auto mode : {RoundingMode::TowardsZero, RoundingMode::TowardsPositive,
                                RoundingMode::TowardsNegative, RoundingMode::NearestAway}) {
            CastConfig<std::int32_t, std::int8_t> config{{}, policy, mode};
            std::vector<std::int8_t> dst(src.size());
            ASSERT_TRUE((convert_slice<std::int32_t, std::int8_t>(src, dst, config)));
            EXPECT_EQ(dst, expected);
        }
    }
}

}  // namespace
}  // namespace tarnwell
