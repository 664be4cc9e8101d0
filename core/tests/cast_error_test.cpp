/*
 * Checks the number text used in cast errors and the messages built from it. A table and two
 * extreme values fix the layout, then a random sweep demands that the text has no exponent, reads
 * back to the same double and is no longer than the digit count printf can reach. The two counting
 * helpers serve only that sweep. The last test fills whole messages, so it also depends on the
 * number format tested before it.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "cast_error.hpp"

namespace tarnwell {
namespace {

TEST(FormatNumber, PrintsPositionallyWithShortestDigits) {
    struct Case {
        double value;
        std::string text;
    };
    // Digits stop once they identify the double, and zeros fill up to the decimal point. For
    // example, 18446744073709551615.0 is stored as 2^64, whose 17 digits 18446744073709552 are
    // followed by 000, so the text is not the exact integer.
    const Case cases[] = {
        {255.0, "255"},
        {1.5, "1.5"},
        {0.1, "0.1"},
        {1e-7, "0.0000001"},
        {-1.0, "-1"},
        {-2.5e-3, "-0.0025"},
        {123.456, "123.456"},
        {18446744073709551615.0, "18446744073709552000"},
        {9223372036854775808.0, "9223372036854776000"},
        {static_cast<double>(std::numeric_limits<float>::max()), "340282346638528860000000000000000000000"},
        {2147483648.0, "2147483648"},
        {2147483647.5, "2147483647.5"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {0.0, "0"},
        {-0.0, "-0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_number(c.value), c.text) << c.text;
    }
    // Built with append: GCC 12 warns falsely on chained string concatenation here.
    EXPECT_EQ(format_number(1e300), std::string("1").append(300, '0'));
    // The smallest subnormal: 323 zeros after the point put the 5 at the 324th decimal place.
    EXPECT_EQ(format_number(5e-324), std::string("0.").append(323, '0').append("5"));
}

// The fewest significant digits that read back as the same double, found by printf.
// Seventeen always do, and the nearest decimal of one more digit is never farther away,
// so the count is found going down from 17 (most doubles need 16 or 17).
int shortest_digit_count(double value) {
    // Precision digits - 2 prints digits - 1 significant digits, so each pass tests one digit
    // fewer than the current count. For 1.5, the pass at 2 prints 2e+00, which reads back as 2,
    // and the answer stays 2. Stopping at 1 keeps the precision from going negative.
    int digits = 17;
    for (; digits > 1; --digits) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*e", digits - 2, value);
        if (std::strtod(buffer, nullptr) != value) {
            break;
        }
    }
    return digits;
}

int significant_digit_count(const std::string& text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    // Zeros at both ends only place the decimal point. "-0.0025" gives 00025, where first is 3 and
    // last is 4, hence 2 digits. A text of zeros alone has no first position and counts as 0.
    const auto first = digits.find_first_not_of('0');
    const auto last = digits.find_last_not_of('0');
    return first == std::string::npos ? 0 : static_cast<int>(last - first + 1);
}

TEST(FormatNumber, RandomDoublesReadBackExactlyWithoutExponent) {
    std::mt19937_64 rng(20261211);
    for (int i = 0; i < 200000; ++i) {
        const double value = std::bit_cast<double>(rng());
        // NaN would fail the equality check below even with correct text, and zero has no
        // significant digits to count.
        if (!std::isfinite(value) || value == 0.0) {
            continue;
        }
        const std::string text = format_number(value);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // At most, not equal: near a power of two the spacing of doubles changes, so a decimal
        // other than the nearest one of that length may still read back.
        ASSERT_LE(significant_digit_count(text), shortest_digit_count(value)) << text;
    }
}

TEST(CastErrorMessage, FillsTheFixedTexts) {
    EXPECT_EQ(message(OutOfRange{-1.0, 0.0, 127.0}),
              "Value -1 out of range [0, 127]. Set out_of_range='clamp' or out_of_range='wrap' to handle this.");
    // The upper bound is a double too: 9223372036854775807.0 rounds to 2^63, and the message shows
    // the rounded value.
    EXPECT_EQ(message(OutOfRange{18446744073709551615.0, 0.0, 9223372036854775807.0}),
              "Value 18446744073709552000 out of range [0, 9223372036854776000]. Set out_of_range='clamp' or "
              "out_of_range='wrap' to handle this.");
    // The sign of a NaN is dropped, while that of an infinity is kept in the next case.
    EXPECT_EQ(message(NanOrInf{-std::numeric_limits<double>::quiet_NaN()}),
              "Cannot cast NaN to integer type without scalar_map");
    EXPECT_EQ(message(NanOrInf{-std::numeric_limits<double>::infinity()}),
              "Cannot cast -inf to integer type without scalar_map");
}

}  // namespace
}  // namespace tarnwell
