/*
 * Checks rounding to integral values in three float formats, and the Euclidean remainder and
 * nearest-even sum in two of them. Tables pin the edge results, then sweeps over many samples
 * compare with a reference rounding, with fmod plus the modulus, or with the plain hardware sum.
 * The rounding and remainder sweeps draw on the same seeded sample function. Two further tests
 * repeat the operations under changed rounding directions and compare raw bits, because the
 * results must not depend on that processor state.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "cast_float.hpp"
#include "nearest_sum.hpp"
#include "float_reference.hpp"
#include "slice_test_support.hpp"
#include "rounding_oracle.hpp"

namespace tarnwell {
namespace {

using testing::expect_same_in_every_rounding_direction;
using test_support::float_from;
using testing::reference_round;

// The sweeps below loop over this list, so a mode that is not in it goes untested there.
constexpr RoundingMode kModes[] = {RoundingMode::NearestEven, RoundingMode::TowardsZero, RoundingMode::TowardsPositive,
                                   RoundingMode::TowardsNegative, RoundingMode::NearestAway};
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Same value and same sign of zero; any NaN equals any NaN.
template <class F>
::testing::AssertionResult same_float(F expected, F actual) {
    // Equality alone is not enough in either direction: NaN differs from itself, and 0.0 equals
    // -0.0, so the sign bit is compared as well.
    if ((std::isnan(expected) && std::isnan(actual)) ||
        (expected == actual && std::signbit(expected) == std::signbit(actual))) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "expected " << expected << (std::signbit(expected) ? " (negative)" : "")
                                         << ", got " << actual << (std::signbit(actual) ? " (negative)" : "");
}

struct RoundingCase {
    double x;
    RoundingMode mode;
    double expected;
};

// Cases that hold in every float type (all values are exact in binary16).
const RoundingCase kCommonCases[] = {
    {2.5, RoundingMode::NearestEven, 2.0},       {3.5, RoundingMode::NearestEven, 4.0},
    {-2.5, RoundingMode::NearestEven, -2.0},     {0.5, RoundingMode::NearestEven, 0.0},
    {-0.4, RoundingMode::NearestEven, -0.0},     {1.5, RoundingMode::NearestEven, 2.0},
    {-2.7, RoundingMode::TowardsZero, -2.0},     {-0.7, RoundingMode::TowardsZero, -0.0},
    {2.1, RoundingMode::TowardsPositive, 3.0},   {-0.5, RoundingMode::TowardsPositive, -0.0},
    {-2.1, RoundingMode::TowardsNegative, -3.0}, {0.7, RoundingMode::TowardsNegative, 0.0},
    {-0.3, RoundingMode::TowardsNegative, -1.0}, {-0.3, RoundingMode::NearestAway, -0.0},
    {2.5, RoundingMode::NearestAway, 3.0},       {-2.5, RoundingMode::NearestAway, -3.0},
    {2.49, RoundingMode::NearestAway, 2.0},      {0.5, RoundingMode::NearestAway, 1.0},
    {1023.5, RoundingMode::NearestEven, 1024.0}, {1023.5, RoundingMode::NearestAway, 1024.0},
    {1023.5, RoundingMode::TowardsZero, 1023.0}, {1023.5, RoundingMode::TowardsNegative, 1023.0},
    {1023.5, RoundingMode::TowardsPositive, 1024.0},
};

template <class F>
void expect_common_cases() {
    for (const auto& c : kCommonCases) {
        // Both sides are widened to double before the comparison. Widening is exact, so one table
        // and one comparison serve the three formats.
        EXPECT_TRUE(same_float(static_cast<double>(float_from<F>(c.expected)),
                               static_cast<double>(round_with_mode(float_from<F>(c.x), c.mode))))
            << c.x << " " << to_str(c.mode);
    }
    for (const RoundingMode mode : kModes) {
        // These values are already integral or infinite and must come back unchanged in every
        // mode, including the sign of -0.0. 65504 is the largest finite binary16 value, so the
        // list fits the narrowest format.
        for (const double special : {-0.0, kInf, -kInf, 65504.0, -1024.0}) {
            EXPECT_TRUE(same_float(special, static_cast<double>(round_with_mode(float_from<F>(special), mode))))
                << special << " " << to_str(mode);
        }
        EXPECT_TRUE(std::isnan(static_cast<double>(round_with_mode(float_from<F>(kNaN), mode))));
    }
}

TEST(RoundWithMode, CommonCasesInEveryFloatType) {
    expect_common_cases<float16>();
    expect_common_cases<float>();
    expect_common_cases<double>();
}

TEST(RoundWithMode, NearestAwayAddsOneHalfWithRounding) {
    // The sum x + 0.5 rounds in the value's own format, so it differs from an exact
    // half-away rounding just below one half and for odd integers in [2^(p-1), 2^p).
    const struct {
        // 0.49999997f is 0.5 - 2^-25. Adding 0.5 gives 1 - 2^-25, a tie between 1 - 2^-24 and 1
        // that goes to the even 1. The next float down, 0.49999994f, sums exactly to 1 - 2^-24 and
        // so yields 0. For 8388609, which is 2^23 + 1, floats are 1 apart, so the added half is a
        // tie that goes up to the even 8388610, while 8388610 is even and stays.
        float x;
        float expected;
    } binary32[] = {{0.49999997f, 1.0f},           {8388609.0f, 8388610.0f}, {-8388609.0f, -8388610.0f},
                    {8388610.0f, 8388610.0f},      {16777215.0f, 16777216.0f}, {16777216.0f, 16777216.0f},
                    {0.49999994f, 0.0f},           {8388607.5f, 8388608.0f}};
    for (const auto& c : binary32) {
        EXPECT_TRUE(same_float(c.expected, round_with_mode(c.x, RoundingMode::NearestAway))) << c.x;
    }
    const struct {
        // The same effects at binary64 precision: 4503599627370497 is 2^52 + 1 and ties up to the
        // even neighbour. At 9007199254740992, which is 2^53, the spacing is 2 and the added half
        // is lost.
        double x;
        double expected;
    } binary64[] = {{0.49999999999999994, 1.0},
                    {4503599627370497.0, 4503599627370498.0},
                    {-4503599627370497.0, -4503599627370498.0},
                    {4503599627370498.0, 4503599627370498.0},
                    {9007199254740992.0, 9007199254740992.0},
                    {0.4999999999999999, 0.0}};
    for (const auto& c : binary64) {
        EXPECT_TRUE(same_float(c.expected, round_with_mode(c.x, RoundingMode::NearestAway))) << c.x;
    }
    // binary16 + 0.5 is exact in binary32: no quirk for the largest binary16 below one half.
    EXPECT_EQ(round_with_mode(float16::from_bits(0x37ff), RoundingMode::NearestAway).bits(), 0x0000);
    // The negative twin must give -0, so the sign has to survive a result of zero.
    EXPECT_EQ(round_with_mode(float16::from_bits(0xb7ff), RoundingMode::NearestAway).bits(), 0x8000);
}

// Values that exercise rounding: random bit patterns over the whole range, and values
// near integers, halves and the precision limit.
template <class F>
std::vector<F> rounding_samples(std::size_t count) {
    using Bits = FloatBits<F>;
    // The implicit leading bit counts too, which makes p the full precision: integers up to 2^p
    // are exact in F.
    constexpr int p = ElementTraits<F>::fraction_bits + 1;
    // A fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937_64 rng(20240611);
    std::vector<F> values;
    for (std::size_t i = 0; i < count; ++i) {
        switch (i % 4) {
            case 0:
                // Arbitrary patterns include NaN, infinities and subnormals, so code that uses
                // these samples must cope with them.
                values.push_back(from_bits<F>(static_cast<Bits>(rng())));
                break;
            case 1: {
                // The exponent runs from -2 to p. The integer below 2^(p-1) is scaled by
                // 2^(exponent - p + 1), so the magnitude stays below 2^exponent: from under a
                // quarter up to the range where no fraction bits are left.
                const int exponent = static_cast<int>(rng() % (p + 3)) - 2;
                values.push_back(std::ldexp(static_cast<F>(rng() % (Bits{1} << (p - 1))), exponent - p + 1) *
                                 (rng() % 2 ? F(1) : F(-1)));
                break;
            }
            case 2: {
                // An integer from -2^p to 2^p - 1, exact in F. The offsets are a half, its two
                // neighbours, zero and minus a half. For large bases the addition itself rounds,
                // so the sample may land on an integer.
                const F base = static_cast<F>(static_cast<std::int64_t>(rng() % (std::uint64_t{1} << (p + 1))) -
                                              static_cast<std::int64_t>(std::uint64_t{1} << p));
                const F offsets[] = {F(0.5), F(0), F(-0.5), std::nextafter(F(0.5), F(0)), std::nextafter(F(0.5), F(1))};
                values.push_back(base + offsets[rng() % 5]);
                break;
            }
            default:
                // Quarters from 0 to 15.75, moved by one representable step. The targets 100 and
                // -100 lie outside that range, so they only choose the direction. Starting from 0,
                // the step gives the smallest subnormal.
                values.push_back(std::nextafter(static_cast<F>(rng() % 64) / F(4), F(rng() % 2 ? 100 : -100)));
        }
    }
    return values;
}

template <class F>
void expect_matches_reference(const std::vector<F>& values) {
    for (const RoundingMode mode : kModes) {
        for (const F x : values) {
            // The comparison includes the sign of zero, so a reference that turned -0.3 into +0
            // would fail. Hexadecimal output shows the failing input exactly, where default
            // decimals could hide its last bits.
            ASSERT_TRUE(same_float(reference_round(x, mode), round_with_mode(x, mode)))
                << std::hexfloat << x << " " << to_str(mode);
        }
    }
}

TEST(RoundWithMode, MatchesLibraryRoundingOnManyValues) {
    expect_matches_reference(rounding_samples<float>(200000));
    expect_matches_reference(rounding_samples<double>(200000));
}

TEST(RoundWithMode, Binary16EqualsRoundingTheExactValueInBinary32) {
    // Every binary16 pattern: rounding the widened value in binary32 is exact, so the
    // result is the binary32 reference narrowed back, with no change of value.
    for (const RoundingMode mode : kModes) {
        // The counter is wider than 16 bits on purpose: a 16-bit one would wrap from 0xffff to 0
        // and the loop would never end.
        for (std::uint32_t bits = 0; bits <= 0xffff; ++bits) {
            const auto h = float16::from_bits(static_cast<std::uint16_t>(bits));
            const float expected = reference_round(static_cast<float>(h), mode);
            const float actual = static_cast<float>(round_with_mode(h, mode));
            ASSERT_TRUE(same_float(expected, actual)) << std::hex << bits << " " << to_str(mode);
        }
    }
}

TEST(RoundWithMode, ResultsIgnoreTheRoundingDirection) {
    struct Samples {
        std::vector<float> floats;
        std::vector<double> doubles;
        std::vector<std::uint16_t> halves;
    } samples{rounding_samples<float>(4000), rounding_samples<double>(4000), {}};
    // A step of 7 takes 9363 patterns spread over the signs and exponents, enough here because the
    // test above covers all of them in the default direction.
    for (std::uint32_t h = 0; h <= 0xffff; h += 7) {
        samples.halves.push_back(static_cast<std::uint16_t>(h));
    }
    // The callback returns bit patterns instead of floats, so -0 and 0 count as different and a
    // NaN can equal itself. The order of the pushes has to be the same on each call, as results
    // are matched by position.
    expect_same_in_every_rounding_direction(samples, [](const Samples& in) {
        std::vector<std::uint64_t> bits;
        for (const RoundingMode mode : kModes) {
            for (const float x : in.floats) {
                bits.push_back(to_bits(round_with_mode(x, mode)));
            }
            for (const double x : in.doubles) {
                bits.push_back(to_bits(round_with_mode(x, mode)));
            }
            for (const std::uint16_t h : in.halves) {
                bits.push_back(round_with_mode(float16::from_bits(h), mode).bits());
            }
        }
        return bits;
    });
}

TEST(RemEuclid, Cases) {
    const struct {
        // A negative fmod remainder gets the absolute modulus added: -300 leaves -44, and -44 +
        // 256 = 212, also for modulus -256. For -256 the remainder is -0.0, which is not below
        // zero, so it is returned with its sign. With an infinite modulus, -5 stays the remainder
        // and the sum becomes infinity.
        double a, m, expected;
    } cases[] = {
        {300, 256, 44},       {-300, 256, 212}, {-1, 256, 255},    {-256, 256, -0.0}, {256, 256, 0.0},
        {-300, -256, 212},    {7.5, 2, 1.5},    {-7.5, 2, 0.5},    {5, 3, 2},         {-5, 3, 1},
        {-5, kInf, kInf},     {5, kInf, 5},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(same_float(c.expected, rem_euclid(c.a, c.m))) << c.a << " mod " << c.m;
        EXPECT_TRUE(same_float(static_cast<float>(c.expected),
                               rem_euclid(static_cast<float>(c.a), static_cast<float>(c.m))))
            << c.a << " mod " << c.m;
    }
    // A small negative remainder does not register against 2^32 in binary32.
    EXPECT_EQ(rem_euclid(-1.0f, 4294967296.0f), 4294967296.0f);
    EXPECT_EQ(rem_euclid(-1.0, 4294967296.0), 4294967295.0);
    // Doubles near 1e300 are spaced by a power of two far above 256, so the value is an exact
    // multiple and leaves no remainder.
    EXPECT_TRUE(same_float(0.0, rem_euclid(1e300, 256.0)));
    // A zero modulus, an infinite dividend or a NaN on either side has no remainder, and NaN has
    // to come out instead of a number.
    for (const double nan_case : {rem_euclid(3.0, 0.0), rem_euclid(kInf, 256.0), rem_euclid(kNaN, 256.0),
                                  rem_euclid(3.0, kNaN), rem_euclid(-kInf, 4294967296.0)}) {
        EXPECT_TRUE(std::isnan(nan_case));
    }
}

template <class F>
F reference_rem_euclid(F a, F m) {
    const F r = std::fmod(a, m);
    // Both -0.0 and NaN fail this comparison and pass through unchanged, which is the behaviour
    // the tested function has to share.
    return r < 0 ? r + std::fabs(m) : r;
}

template <class F>
void expect_rem_euclid_matches_reference() {
    std::mt19937_64 rng(7);
    const auto samples = rounding_samples<F>(20000);
    for (const F a : samples) {
        // Powers of two, one, a negative modulus, an odd one and a fraction, plus a fresh integer
        // from 1 to 1000 for each sample. None is zero, so NaN results come only from the samples.
        const F moduli[] = {F(256), F(65536), F(4294967296.0), F(18446744073709551616.0), F(1), F(-2),
                            F(3), F(0.75), static_cast<F>(rng() % 1000 + 1)};
        for (const F m : moduli) {
            ASSERT_TRUE(same_float(reference_rem_euclid(a, m), rem_euclid(a, m)))
                << std::hexfloat << a << " mod " << m;
        }
    }
}

TEST(RemEuclid, MatchesFmodPlusModulusOnManyValues) {
    expect_rem_euclid_matches_reference<float>();
    expect_rem_euclid_matches_reference<double>();
}

template <class F>
void expect_sum_matches_hardware(std::size_t count) {
    using Bits = FloatBits<F>;
    std::mt19937_64 rng(99);
    for (std::size_t i = 0; i < count; ++i) {
        const F x = from_bits<F>(static_cast<Bits>(rng()));
        F y = from_bits<F>(static_cast<Bits>(rng()));
        // Zeros, infinities, NaN and subnormals keep their random partner, because the exponent
        // adjustment is meant for normal values. Odd rounds skip it too, leaving pairs whose
        // exponents are usually far apart.
        if (i % 2 == 0 && std::isnormal(x) && std::isnormal(y)) {
            // Exponents close to x's, so that the sum cancels, carries or ties.
            const int shift = static_cast<int>(rng() % 60) - 30;
            // Subtracting y's own exponent and adding x's puts y within -30 to 29 binary places of
            // x. Near the ends of the range y can turn infinite or subnormal, which is still a
            // valid operand.
            y = std::ldexp(y, std::ilogb(x) - std::ilogb(y) + shift);
        }
        // The hardware sum serves as the reference only while the default rounding direction,
        // nearest even, is in force.
        const F expected = x + y;
        const F actual = nearest_even_sum(x, y);
        ASSERT_TRUE(same_float(expected, actual)) << std::hexfloat << x << " + " << y;
    }
}

TEST(NearestEvenSum, EqualsTheDefaultEnvironmentSum) {
    expect_sum_matches_hardware<float>(400000);
    expect_sum_matches_hardware<double>(400000);
    // Signed zero rules under nearest rounding: two negative zeros keep the sign, while mixed
    // zeros and exact cancellation give +0.
    EXPECT_TRUE(same_float(-0.0, nearest_even_sum(-0.0, -0.0)));
    EXPECT_TRUE(same_float(0.0, nearest_even_sum(-0.0, 0.0)));
    EXPECT_TRUE(same_float(0.0, nearest_even_sum(-3.0, 3.0)));
    // Nearest rounding overflows to infinity, where rounding towards zero would stop at the
    // largest finite value.
    EXPECT_EQ(nearest_even_sum(std::numeric_limits<double>::max(), std::numeric_limits<double>::max()), kInf);
    EXPECT_EQ(nearest_even_sum(std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::min()),
              -std::numeric_limits<float>::min() + std::numeric_limits<float>::denorm_min());
}

TEST(NearestEvenSum, IgnoresTheRoundingDirection) {
    // Sums whose exact value lies between two floats, and remainders that need the sum.
    struct Operands {
        float float_pairs[2][2];
        double double_sums[2][2];
        // These operands react to the direction: -1 + 2^32 and -3000 + 2^32 fall between binary32
        // values, and 1e300 + 128 falls just above a double, so directed rounding could pick
        // another neighbour. The sum -0.0 + 0.0 is exact, but its sign turns negative when
        // rounding downwards. The pair -256 and 256 covers a remainder of -0.0.
        double double_remainder[2];
    } const operands{{{-1.0f, 4294967296.0f}, {-3000.0f, 4294967296.0f}}, {{1e300, 128.0}, {-0.0, 0.0}}, {-256.0, 256.0}};
    expect_same_in_every_rounding_direction(operands, [](const Operands& in) {
        std::vector<std::uint64_t> bits;
        for (const auto& [a, m] : in.float_pairs) {
            bits.push_back(to_bits(nearest_even_sum(a, m)));
            // The remainder is checked on the same pairs because negative operands need the final
            // addition of the modulus, the step where the direction could leak in.
            bits.push_back(to_bits(rem_euclid(a, m)));
        }
        for (const auto& [a, b] : in.double_sums) {
            bits.push_back(to_bits(nearest_even_sum(a, b)));
        }
        bits.push_back(to_bits(rem_euclid(in.double_remainder[0], in.double_remainder[1])));
        return bits;
    });
}

}  // namespace
}  // namespace tarnwell
