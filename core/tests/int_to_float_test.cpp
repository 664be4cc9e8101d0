/*
 * Tests integer-to-float slice conversion against three kinds of truth: hand-written results, an
 * independent rounding oracle, and the conversion's own output under another processor rounding
 * direction. Each check fills a CastConfig with a mode, and in some tests map entries, and passes
 * it through the local convert wrapper to convert_slice. Table cases go one element at a time and
 * are widened to double, while the broader checks convert whole sample vectors. The samples come
 * from generators with fixed seeds, so a failure repeats with the same values.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "convert_slice.hpp"
#include "int_to_float.hpp"
#include "rounding_oracle.hpp"

namespace tarnwell {
namespace {

using testing::all_modes;

// The span parameters are non-deduced, so S and D come from config alone. That lets callers pass
// vectors, or {} for an empty source, which template deduction against a span would reject.
template <IntegerElement S, FloatElement D>
CastResult convert(std::type_identity_t<std::span<const S>> src, std::type_identity_t<std::span<D>> dst,
                   const CastConfig<S, D>& config) {
    return convert_slice<S, D>(src, dst, config);
}

// S is deduced from x but D appears only as the return type, so callers have to name it. The
// single element is viewed as a span of length 1, which sends it through the same entry point as a
// full slice.
template <IntegerElement S, FloatElement D>
D convert_one(S x, RoundingMode mode) {
    CastConfig<S, D> config;
    config.rounding = mode;
    // The policy has no effect on these pairs; setting one must not change anything.
    config.out_of_range = OutOfRangeMode::Wrap;
    D out{};
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(convert(std::span<const S>(&x, 1), std::span<D>(&out, 1), config));
    return out;
}

// Hides S and D behind one signature so that cases of different pairs fit in one table. Widening
// float16 or float to double is exact, so the comparison still sees precisely the value that was
// produced, including the sign of zero.
template <IntegerElement S, FloatElement D>
std::function<double(RoundingMode)> converting(S x) {
    return [x](RoundingMode mode) { return to_double(convert_one<S, D>(x, mode)); };
}

constexpr double inf = std::numeric_limits<double>::infinity();

struct PerModeCase {
    const char* what;
    std::function<double(RoundingMode)> convert;
    // Indexed by the numeric value of RoundingMode, so renumbering that enum silently shifts every
    // row of the table.
    double expected[5];  // by mode code: nearest-even, towards-zero, -positive, -negative, nearest-away
};

// The float16 limits follow from its spacing of 32 just below 65536: the largest finite value is
// 65504, and 65520 lies halfway to 65536. So 65519 still rounds down to 65504 in the nearest
// modes, while 65520 overflows to infinity. Rounding towards positive overflows for both, and
// rounding towards zero stops at 65504.
TEST(IntToFloat, EdgeValuesPerMode) {
    // Doubles are 2 apart from 2^53 on, so 2^53 + 1 is a tie that goes to the even 2^53, and 2^53
    // + 3 goes to 2^53 + 4. The largest uint64 becomes 2^64 as a double, which float32 also holds
    // exactly, so even rounding towards zero yields 2^64 there.
    const double two53 = 9007199254740992.0, two64 = 18446744073709551616.0;
    const PerModeCase cases[] = {
        {"uint16 65535 to float16 overflows by mode", converting<std::uint16_t, float16>(65535),
         {inf, 65504, inf, 65504, inf}},
        {"uint16 65519 to float16 is below the overflow threshold", converting<std::uint16_t, float16>(65519),
         {65504, 65504, inf, 65504, 65504}},
        {"uint16 65520 to float16 is at the overflow threshold", converting<std::uint16_t, float16>(65520),
         {inf, 65504, inf, 65504, inf}},
        {"int32 -70000 to float16", converting<std::int32_t, float16>(-70000), {-inf, -65504, -65504, -inf, -inf}},
        {"int64 min to float16", converting<std::int64_t, float16>(std::numeric_limits<std::int64_t>::min()),
         {-inf, -65504, -65504, -inf, -inf}},
        {"uint64 max to float16", converting<std::uint64_t, float16>(std::numeric_limits<std::uint64_t>::max()),
         {inf, 65504, inf, 65504, inf}},
        {"int16 32767 to float16", converting<std::int16_t, float16>(32767), {32768, 32752, 32768, 32752, 32768}},
        {"uint16 2049 to float16 is a tie", converting<std::uint16_t, float16>(2049), {2048, 2048, 2050, 2048, 2050}},
        {"int16 -2049 to float16 is a tie", converting<std::int16_t, float16>(-2049),
         {-2048, -2048, -2048, -2050, -2050}},
        {"int32 16777217 to float32 is a tie", converting<std::int32_t, float>(16777217),
         {16777216, 16777216, 16777218, 16777216, 16777218}},
        {"int32 -16777217 to float32 is a tie", converting<std::int32_t, float>(-16777217),
         {-16777216, -16777216, -16777216, -16777218, -16777218}},
        {"int64 2^53 + 1 to float32 is judged by its binary64 rounding",
         converting<std::int64_t, float>((std::int64_t{1} << 53) + 1), {two53, two53, two53, two53, two53}},
        {"int64 2^53 + 1 to float64 is nearest under every mode",
         converting<std::int64_t, double>((std::int64_t{1} << 53) + 1), {two53, two53, two53, two53, two53}},
        {"int64 2^53 + 3 to float64 is nearest under every mode",
         converting<std::int64_t, double>((std::int64_t{1} << 53) + 3),
         {two53 + 4, two53 + 4, two53 + 4, two53 + 4, two53 + 4}},
        {"uint64 max to float32", converting<std::uint64_t, float>(std::numeric_limits<std::uint64_t>::max()),
         {two64, two64, two64, two64, two64}},
        {"uint64 max to float64", converting<std::uint64_t, double>(std::numeric_limits<std::uint64_t>::max()),
         {two64, two64, two64, two64, two64}},
        {"int8 0 to float16 is +0", converting<std::int8_t, float16>(0), {0, 0, 0, 0, 0}},
        {"int64 0 to float32 is +0", converting<std::int64_t, float>(0), {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        for (const RoundingMode mode : all_modes) {
            const double expected = c.expected[static_cast<int>(mode)];
            // Bit patterns, so that -0 does not pass for +0.
            EXPECT_EQ(std::bit_cast<std::uint64_t>(c.convert(mode)), std::bit_cast<std::uint64_t>(expected))
                << c.what << " under " << to_str(mode) << ": got " << c.convert(mode) << ", expected " << expected;
        }
    }
}

TEST(IntToFloat, MapEntriesWinAndTheFirstOfEqualSourcesCounts) {
    CastConfig<std::int16_t, float16> config;
    config.rounding = RoundingMode::TowardsPositive;
    // The two entries for 5 have different targets, so the result shows which one was taken.
    // Source 2051 has no entry and lies between the float16 neighbours 2050 and 2052, which makes
    // the directed mode visible next to the mapped elements.
    config.entries = {{5, float16(9.0f)}, {5, float16(1.0f)}, {2049, float16::from_bits(0x7e01)}};
    const std::vector<std::int16_t> src = {5, 2049, 2051, 6};
    std::vector<float16> dst(4);
    ASSERT_TRUE(convert(src, dst, config));
    EXPECT_EQ(dst[0].bits(), float16(9.0f).bits());  // exact conversion, but the entry wins
    EXPECT_EQ(dst[1].bits(), 0x7e01);                // a NaN target is written as stored
    EXPECT_EQ(static_cast<float>(dst[2]), 2052.0f);  // unmatched: rounded up
    EXPECT_EQ(static_cast<float>(dst[3]), 6.0f);

    // Leaves the rounding mode at its default: 16777217 is halfway between 16777216 and 16777218,
    // and the even one is expected.
    CastConfig<std::int32_t, float> nearest;
    nearest.entries = {{7, -1.0f}};
    const std::vector<std::int32_t> ints = {7, 16777217, 8};
    std::vector<float> floats(3);
    ASSERT_TRUE(convert(ints, floats, nearest));
    EXPECT_EQ(floats, (std::vector<float>{-1.0f, 16777216.0f, 8.0f}));
}

TEST(IntToFloat, ConvertsOnlyTheShorterLength) {
    const std::vector<std::int32_t> src = {1, 2, 3, 4, 5};
    // No source value converts to -7, so an element still holding it was not written.
    std::vector<float> dst(3, -7.0f);
    for (const RoundingMode mode : all_modes) {
        CastConfig<std::int32_t, float> config;
        config.rounding = mode;
        ASSERT_TRUE(convert(src, dst, config));
        EXPECT_EQ(dst, (std::vector<float>{1, 2, 3}));
        // Here the source is the shorter side: five elements are converted and the last two must
        // keep their filler.
        std::vector<float> longer(7, -7.0f);
        ASSERT_TRUE(convert(src, longer, config));
        EXPECT_EQ(longer, (std::vector<float>{1, 2, 3, 4, 5, -7, -7}));
        // An empty source still has to report success.
        ASSERT_TRUE(convert({}, longer, config));
    }
}

// Every value of the narrow types, random values of every magnitude for the wide ones.
template <IntegerElement S>
std::vector<S> sample_integers(std::mt19937_64& rng) {
    std::vector<S> values;
    if constexpr (std::numeric_limits<S>::digits <= 16) {
        // The counter is wider than S, so stepping past the maximum ends the loop instead of
        // wrapping around.
        for (long v = ElementTraits<S>::min; v <= static_cast<long>(ElementTraits<S>::max); ++v) {
            values.push_back(static_cast<S>(v));
        }
    } else {
        using U = std::make_unsigned_t<S>;
        constexpr int bits = std::numeric_limits<U>::digits;
        for (int i = 0; i < 40000; ++i) {
            // Drawing the bit length first spreads the samples over all magnitudes; plain random
            // words would almost always be near the top of the range.
            const int length = static_cast<int>(rng() % (bits + 1));
            // With 32 bits and length 5 the shift is 27, leaving a value from 0 to 31. Length 0 is
            // handled apart because shifting by the full width of the type is undefined.
            U v = length == 0 ? 0 : static_cast<U>(rng()) >> (bits - length);
            // For a signed S only a full-length draw can have the top bit set, and so become
            // negative.
            values.push_back(static_cast<S>(v));
        }
        // Random draws would hardly ever hit the two limits, so they are added explicitly.
        values.push_back(ElementTraits<S>::min);
        values.push_back(ElementTraits<S>::max);
    }
    return values;
}

template <IntegerElement S, FloatElement D>
void check_every_mode_is_correctly_rounded(const std::vector<S>& src) {
    constexpr bool wide = sizeof(S) == 8;
    for (const RoundingMode mode : all_modes) {
        CastConfig<S, D> config;
        config.rounding = mode;
        std::vector<D> dst(src.size());
        ASSERT_TRUE(convert(src, dst, config));
        for (std::size_t i = 0; i < src.size(); ++i) {
            // The oracle needs the true source value, so long double must have at least 64
            // significant bits to hold every 64-bit integer.
            long double exact = static_cast<long double>(src[i]);
            RoundingMode expected_mode = mode;
            if constexpr (std::is_same_v<D, double>) {
                expected_mode = RoundingMode::NearestEven;  // every mode gives the nearest value
            } else if constexpr (wide) {
                // Beyond 2^53 the adjustment sees only the binary64 rounding of the source.
                if (mode != RoundingMode::NearestEven && std::fabs(exact) > 0x1p53L) {
                    // For 2^53 + 1 the oracle is given 2^53, which float32 represents exactly, so
                    // rounding towards positive has to stay there. Nearest-even is left out of
                    // this adjustment and is judged against the unrounded source.
                    exact = static_cast<long double>(static_cast<double>(src[i]));
                }
            }
            // A failure returns from this helper only, so the remaining targets and source types
            // are still checked.
            ASSERT_TRUE(testing::is_correctly_rounded(exact, dst[i], expected_mode))
                << ElementTraits<S>::name << " to " << ElementTraits<D>::name;
        }
    }
}

TEST(IntToFloat, EveryPairAndModeRoundsCorrectly) {
    std::mt19937_64 rng(11);
    for_each_type(TypeList<std::int8_t, std::int16_t, std::int32_t, std::int64_t, std::uint8_t, std::uint16_t,
                           std::uint32_t, std::uint64_t>{},
                  [&]<class S>() {
                      // The generator is shared by all source types, so changing their order or
                      // count changes the values drawn for later ones. One sample serves all three
                      // targets.
                      const auto src = sample_integers<S>(rng);
                      check_every_mode_is_correctly_rounded<S, float16>(src);
                      check_every_mode_is_correctly_rounded<S, float>(src);
                      check_every_mode_is_correctly_rounded<S, double>(src);
                  });
}

// Directed modes are built from nearest conversions and one step, so they give the same
// results whatever rounding direction the processor is left in, as long as the binary64
// test is exact (up to 2^53). binary16 targets round on bit patterns and so give the same
// results in every mode. Zero is left out: compilers may lower an unsigned conversion to
// magic-number arithmetic, which in the downward direction gives -0 for 0; the nearest
// conversion itself assumes the default direction.
template <IntegerElement S, FloatElement D>
void check_independent_of_rounding_direction(const std::vector<S>& src) {
    for (const RoundingMode mode : all_modes) {
        const bool directed = mode != RoundingMode::NearestEven && mode != RoundingMode::NearestAway;
        // Nearest modes to float32 lean on the processor's own rounding and would legitimately
        // differ, so only float16 targets run them here.
        if (!directed && !std::is_same_v<D, float16>) {
            continue;
        }
        CastConfig<S, D> config;
        config.rounding = mode;
        // Computed before any switch of direction, as the baseline for all three directions.
        std::vector<D> reference(src.size());
        ASSERT_TRUE(convert(src, reference, config));
        for (const int direction : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
            std::vector<D> dst(src.size());
            // The outcome is carried out of the callback and asserted afterwards; a fatal
            // assertion inside would leave only the lambda, and the comparison below would still
            // run.
            bool ok = false;
            testing::with_rounding_direction(direction, src.data(), dst.data(), [&] {
                ok = static_cast<bool>(convert(src, dst, config));
            });
            ASSERT_TRUE(ok);
            for (std::size_t i = 0; i < src.size(); ++i) {
                ASSERT_EQ(to_bits(dst[i]), to_bits(reference[i]))
                    << ElementTraits<S>::name << " to " << ElementTraits<D>::name << " of " << +src[i] << " under "
                    << to_str(mode) << " with the processor's direction " << direction;
            }
        }
    }
}

TEST(IntToFloat, ResultsDoNotDependOnTheProcessorRoundingDirection) {
    std::mt19937_64 rng(12);
    for_each_type(TypeList<std::int16_t, std::int32_t, std::int64_t, std::uint32_t, std::uint64_t>{}, [&]<class S>() {
        auto src = sample_integers<S>(rng);
        // The magnitude is tested in long double because in double 2^53 + 1 would round to 2^53
        // and slip past the limit. The value 2^53 itself is kept.
        std::erase_if(src, [](S x) { return x == 0 || std::fabs(static_cast<long double>(x)) > 0x1p53L; });
        check_independent_of_rounding_direction<S, float16>(src);
        check_independent_of_rounding_direction<S, float>(src);
    });
}

}  // namespace
}  // namespace tarnwell
