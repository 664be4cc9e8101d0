/*
 * Runs the same slices through convert_slice and through a plain element loop, and requires the
 * same success flag, the same error and the same destination bytes. Random slices mix ordinary
 * values with NaNs, infinities and values next to rounding and range limits, over a grid of
 * rounding modes, policies, lengths and map entries. For integer targets the grid is repeated with
 * each available SIMD level pinned; the float pairs run without pinning one. Two further tests use
 * hand-written expectations: one for when a map counts as NaN-keyed, one for slices with a NaN and
 * an out-of-range element close together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "convert_slice.hpp"
#include "cast_config.hpp"
#include "slice_test_support.hpp"
#include "float_bits.hpp"
#include "float_to_float.hpp"
#include "float_to_int.hpp"
#include "nan_keyed_map.hpp"
#include "simd/simd.hpp"

// A map whose keys are all NaN sends every NaN element to the first entry's target. The
// conversion under such a map takes a NaN test in place of the map search, and the
// vector kernels block-wise where the pair has them; every level must give exactly the
// outcome of the general mapped element loop, destination included when it fails.
namespace tarnwell {
namespace {

using test_support::float_from;

template <FloatElement S>
S from_pattern(FloatBits<S> bits) {
    return from_bits<S>(bits);
}

// Quiet and signalling NaNs of both signs, with and without a payload.
template <FloatElement S>
std::vector<S> nans() {
    using Traits = ElementTraits<S>;
    using Bits = FloatBits<S>;
    // An all-ones exponent with a nonzero fraction is a NaN, and the top fraction bit marks it
    // quiet. For float32 this gives 0x7fc00000, and the signalling pattern below is 0x7f800001;
    // with a zero fraction it would be infinity.
    const Bits quiet = Traits::infinity_bits | (Bits{1} << (Traits::fraction_bits - 1));
    const Bits signalling = Traits::infinity_bits | Bits{1};
    std::vector<S> values;
    // The order matters, because callers pick by index: each pattern is followed by its negative,
    // so [1] is the negative quiet NaN without a payload, [3] the negative one with a payload, and
    // [4] and [5] are signalling.
    for (const Bits pattern : {quiet, static_cast<Bits>(quiet | 5u), signalling}) {
        values.push_back(from_bits<S>(pattern));
        values.push_back(from_bits<S>(static_cast<Bits>(pattern | Traits::sign_mask)));
    }
    return values;
}


// D's bounds and the rounding points around them and around zero, with their
// neighbouring values in S, plus NaNs and infinities.
template <FloatElement S, IntegerElement D>
std::vector<S> special_values() {
    const double lo = static_cast<double>(ElementTraits<D>::min);
    // INT64_MAX has no exact double and becomes 2 to the 63rd, so for that target the point hi
    // already lies just out of range.
    const double hi = static_cast<double>(ElementTraits<D>::max);
    std::vector<S> values = nans<S>();
    // For uint8 the points around the upper bound are 254.5, 255, 255.5 and 256: whether 255.5
    // still fits depends on the rounding mode, while 256 does not fit under any of them.
    for (const double point : {lo, lo - 0.5, lo - 1.0, hi, hi + 0.5, hi - 0.5, hi + 1.0, 0.0, -0.0, 0.5, -0.5, 1.5,
                               2.5, -2.5, 1e300}) {
        const S v = float_from<S>(point);
        const auto bits = to_bits(v);
        values.push_back(v);
        // Adding 1 to the pattern steps to the next value away from zero, whatever the sign. From
        // an infinity it steps to a signalling NaN.
        values.push_back(from_bits<S>(static_cast<FloatBits<S>>(bits + 1)));
        // Zero has no neighbour nearer to zero: subtracting 1 from the pattern of 0.0 or -0.0
        // would set all exponent and fraction bits and give a NaN.
        if ((bits & ElementTraits<S>::magnitude_mask) != 0) {
            values.push_back(from_bits<S>(static_cast<FloatBits<S>>(bits - 1)));
        }
    }
    values.push_back(float_from<S>(std::numeric_limits<double>::infinity()));
    values.push_back(float_from<S>(-std::numeric_limits<double>::infinity()));
    return values;
}

// Values inside D's range (beyond S's range for float16 and wide targets), special
// values at `special_share`, and in some slices runs of NaNs.
template <FloatElement S, IntegerElement D>
std::vector<S> random_slice(std::mt19937_64& rng, std::size_t n, double special_share, bool nan_runs) {
    static const std::vector<S> special = special_values<S, D>();
    // The cap of 6e4 keeps ordinary values below 65504, the largest finite float16, even for wide
    // targets. For uint8 the draw stays between 0 and 255.
    const double lo = std::max(static_cast<double>(ElementTraits<D>::min), -6e4);
    const double hi = std::min(static_cast<double>(ElementTraits<D>::max), 6e4);
    std::uniform_real_distribution<double> ordinary(lo, hi);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> pick(0, special.size() - 1);
    std::vector<S> src(n);
    for (auto& x : src) {
        x = coin(rng) < special_share ? special[pick(rng)] : float_from<S>(ordinary(rng));
    }
    // With n equal to 0 the upper limit n - 1 below would wrap around to a huge index. Each of the
    // three runs repeats one NaN pattern for 1 to 20 elements, is cut off at the end of the slice
    // and may overlap another.
    if (nan_runs && n > 0) {
        const auto nan_values = nans<S>();
        std::uniform_int_distribution<std::size_t> start(0, n - 1);
        std::uniform_int_distribution<std::size_t> length(1, 20);
        std::uniform_int_distribution<std::size_t> which(0, nan_values.size() - 1);
        for (int run = 0; run < 3; ++run) {
            const std::size_t from = start(rng);
            std::fill(src.begin() + static_cast<std::ptrdiff_t>(from),
                      src.begin() + static_cast<std::ptrdiff_t>(std::min(n, from + length(rng))),
                      nan_values[which(rng)]);
        }
    }
    return src;
}

using test_support::same_error;
using test_support::untouched;

std::string describe(const CastResult& result) {
    return result ? std::string("success") : test_support::describe(result.error());
}

// Prints elements as double, so 8-bit integers appear as numbers rather than characters. NaN
// payloads do not show, so two texts can look equal while the bytes differ.
template <class T>
std::string describe(std::span<const T> values) {
    std::string text;
    for (const T v : values) {
        text += std::to_string(static_cast<double>(v)) + " ";
    }
    return text;
}

// The slice conversion against the general mapped loop; the map holds a second NaN key
// with another target in every other slice (the first entry wins).
template <FloatElement S, IntegerElement D>
void check_against_general_loop() {
    std::mt19937_64 rng(20261211);
    constexpr RoundingMode modes[] = {RoundingMode::NearestEven, RoundingMode::TowardsZero,
                                      RoundingMode::TowardsPositive, RoundingMode::TowardsNegative,
                                      RoundingMode::NearestAway};
    constexpr std::optional<OutOfRangeMode> policies[] = {std::nullopt, OutOfRangeMode::Clamp, OutOfRangeMode::Wrap};
    std::vector<std::size_t> lengths;
    // Every short length is tried, so that block-wise code meets tails of many sizes as well as
    // slices shorter than one block.
    for (std::size_t n = 0; n <= 40; ++n) {
        lengths.push_back(n);
    }
    for (const std::size_t n : {257u, 1030u, 2501u}) {
        lengths.push_back(n);
    }
    const auto nan_keys = nans<S>();
    for (const simd::Level level : simd::available_levels()) {
        // Has to be a named object that lives through the whole iteration; a temporary would be
        // destroyed before the first conversion.
        const simd::ScopedLevel pinned(level);
        for (const RoundingMode mode : modes) {
            for (const auto policy : policies) {
                for (const std::size_t n : lengths) {
                    for (int trial = 0; trial < 6; ++trial) {
                        // Trial 0 draws no special values, and later trials draw more. Long slices
                        // use a much smaller share, at most 0.0025 or about 6 of 2501 elements,
                        // because without a policy the first out-of-range element ends the
                        // conversion and leaves the rest of the slice unexercised.
                        const double special_share = n > 40 ? 0.0005 * trial : 0.03 * trial;
                        const auto src = random_slice<S, D>(rng, n, special_share, trial % 2 == 1);
                        // The six trials use each of the six NaN patterns once as the key, while
                        // the slices hold NaNs of other signs and payloads, which have to match it
                        // too.
                        CastConfig<S, D> config{{{nan_keys[static_cast<std::size_t>(trial) % nan_keys.size()], D{7}}},
                                                policy, mode};
                        // A conversion that let the last entry win would write 9 where 7 is
                        // expected.
                        if (trial % 2 == 0) {
                            config.entries.push_back({nan_keys[0], D{9}});
                        }
                        // Both destinations start with the same contents, so the byte comparison
                        // also catches writes beyond the element that failed.
                        auto expected = untouched<D>(n);
                        const CastResult expected_result =
                            detail::float_to_int_mapped_loop<S, D>(src, std::span<D>(expected), config);
                        auto dst = untouched<D>(n);
                        const CastResult result = convert_slice<S, D>(src, std::span<D>(dst), config);
                        const auto context = [&] {
                            return std::string(simd::to_str(level)) + " " + std::string(to_str(mode)) + " " +
                                   std::string(policy ? to_str(*policy) : "none") + " n=" + std::to_string(n) +
                                   " src=" + describe(std::span<const S>(src));
                        };
                        // Success is compared first, since the errors can be compared only when
                        // both conversions failed.
                        ASSERT_EQ(static_cast<bool>(result), static_cast<bool>(expected_result))
                            << context() << ": got " << describe(result) << ", expected " << describe(expected_result);
                        if (!result) {
                            ASSERT_TRUE(same_error(result.error(), expected_result.error()))
                                << context() << ": got " << describe(result) << ", expected "
                                << describe(expected_result);
                        }
                        ASSERT_TRUE(test_support::same_bytes(dst.data(), expected.data(), n * sizeof(D)))
                            << context() << "\n got      " << describe(std::span<const D>(dst)) << "\n expected "
                            << describe(std::span<const D>(expected));
                    }
                }
            }
        }
    }
}

// The integer pairs with vector kernels, and some without (the NaN test alone).
TEST(NanKeyedMapAgainstGeneralLoop, Float32ToUint8) { check_against_general_loop<float, std::uint8_t>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float64ToUint8) { check_against_general_loop<double, std::uint8_t>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float64ToInt32) { check_against_general_loop<double, std::int32_t>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float64ToUint16) { check_against_general_loop<double, std::uint16_t>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float32ToInt64) { check_against_general_loop<float, std::int64_t>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float16ToInt8) { check_against_general_loop<float16, std::int8_t>(); }

// Float pairs against the general loop, which a second, non-NaN key that no slice holds
// (the third subnormal) forces; the NaN's target is finite, infinite or a NaN.
template <FloatElement S, FloatElement D>
void check_floats_against_general_loop() {
    std::mt19937_64 rng(20261214);
    std::vector<S> special = nans<S>();
    // 65520 lies halfway between the largest finite float16, 65504, and 65536, and
    // 3.4028235677973366e38 is the same kind of midpoint for float32. The rounding mode decides
    // whether such a value overflows, and the neighbours added below fall on either side of it.
    for (const double point : {ElementTraits<D>::max_finite, 65520.0, 3.4028235677973366e38, 1e39, 1.0, 0.0, -0.0,
                               -ElementTraits<D>::max_finite, std::numeric_limits<double>::infinity()}) {
        const S v = float_from<S>(point);
        special.push_back(v);
        special.push_back(from_bits<S>(static_cast<FloatBits<S>>(to_bits(v) + 1)));
        if ((to_bits(v) & ElementTraits<S>::magnitude_mask) != 0) {
            special.push_back(from_bits<S>(static_cast<FloatBits<S>>(to_bits(v) - 1)));
        }
    }
    // Reaches past 65504, so ordinary draws can also be out of range for a float16 target.
    std::uniform_real_distribution<double> ordinary(-7e4, 7e4);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> pick(0, special.size() - 1);
    const S nan_key = nans<S>()[1];
    // Each target serves two of the six trials. The last is a negative NaN with a payload, whose
    // exact bits have to arrive in the destination.
    const D targets[] = {float_from<D>(-1.5), float_from<D>(std::numeric_limits<double>::infinity()), nans<D>()[3]};
    constexpr RoundingMode modes[] = {RoundingMode::NearestEven, RoundingMode::TowardsZero,
                                      RoundingMode::TowardsPositive, RoundingMode::TowardsNegative,
                                      RoundingMode::NearestAway};
    for (const RoundingMode mode : modes) {
        // The failure text below prints any set policy as clamp, so adding another policy here
        // means changing that text too.
        for (const auto policy : {std::optional<OutOfRangeMode>{}, std::optional(OutOfRangeMode::Clamp)}) {
            for (std::size_t n = 0; n <= 70; ++n) {
                for (int trial = 0; trial < 6; ++trial) {
                    std::vector<S> src(n);
                    for (auto& x : src) {
                        x = coin(rng) < 0.04 * trial ? special[pick(rng)] : float_from<S>(ordinary(rng));
                    }
                    const D target = targets[static_cast<std::size_t>(trial) % std::size(targets)];
                    const CastConfig<S, D> config{{{nan_key, target}}, policy, mode};
                    CastConfig<S, D> general = config;
                    // Appended after the NaN entry, which therefore still decides every NaN
                    // element. The values next to zero in special have pattern 1, not 3, so this
                    // key does not change what is expected of them.
                    general.entries.push_back({from_bits<S>(3), float_from<D>(0.0)});
                    auto expected = untouched<D>(n);
                    const CastResult expected_result =
                        test_support::element_loop_conversion<S, D>(src, std::span<D>(expected), general);
                    auto dst = untouched<D>(n);
                    const CastResult result = convert_slice<S, D>(src, std::span<D>(dst), config);
                    const auto context = [&] {
                        return std::string(to_str(mode)) + (policy ? " clamp" : " none") + " n=" + std::to_string(n) +
                               " src=" + describe(std::span<const S>(src));
                    };
                    ASSERT_EQ(static_cast<bool>(result), static_cast<bool>(expected_result))
                        << context() << ": got " << describe(result) << ", expected " << describe(expected_result);
                    if (!result) {
                        ASSERT_TRUE(same_error(result.error(), expected_result.error())) << context();
                    }
                    // Bytes are compared because == would reject equal NaNs and accept 0.0 in
                    // place of -0.0.
                    ASSERT_TRUE(test_support::same_bytes(dst.data(), expected.data(), n * sizeof(D)))
                        << context() << "\n got      " << describe(std::span<const D>(dst)) << "\n expected "
                        << describe(std::span<const D>(expected));
                }
            }
        }
    }
}

TEST(NanKeyedMapAgainstGeneralLoop, Float64ToFloat32) { check_floats_against_general_loop<double, float>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float64ToFloat16) { check_floats_against_general_loop<double, float16>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float32ToFloat16) { check_floats_against_general_loop<float, float16>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float16ToFloat64) { check_floats_against_general_loop<float16, double>(); }
TEST(NanKeyedMapAgainstGeneralLoop, Float32ToFloat32) { check_floats_against_general_loop<float, float>(); }

TEST(NanKeyedTarget, OnlyMapsWhoseEveryKeyIsNan) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using Entries = std::vector<MapEntry<double, std::uint8_t>>;
    // An empty map has no first entry to take a target from, so it does not count as NaN-keyed.
    EXPECT_EQ(nan_keyed_target(Entries{}), std::nullopt);
    EXPECT_EQ(nan_keyed_target(Entries{{nan, 1}}), std::optional<std::uint8_t>(1));
    EXPECT_EQ(nan_keyed_target(Entries{{-nan, 1}, {nan, 2}}), std::optional<std::uint8_t>(1));
    // A single ordinary key is enough to rule the map out, even when a NaN comes first.
    EXPECT_EQ(nan_keyed_target(Entries{{nan, 1}, {0.0, 2}}), std::nullopt);
    // Infinity shares the all-ones exponent of a NaN but has a zero fraction, so a test of the
    // exponent alone would fail here.
    EXPECT_EQ(nan_keyed_target(Entries{{std::numeric_limits<double>::infinity(), 1}}), std::nullopt);
    const std::vector<MapEntry<float16, std::int8_t>> half{{float16::from_bits(0xfe01), -1}};
    EXPECT_EQ(nan_keyed_target(half), std::optional<std::int8_t>(-1));
}

// Faults a block-wise conversion could make, on every level: a NaN in the tail after the
// last whole block, an out-of-range element right after a NaN in the same block (the
// error names the rounded value, and the elements before it are written), and an
// out-of-range element before a NaN in its block (reported, not the NaN).
TEST(NanKeyedMapFaults, OutcomeOfTheElementLoopOnEveryLevel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Fill values that occur in none of the expected results, so an element that was not written,
    // or was written too far, stands out.
    constexpr std::uint8_t u = 0x5a;
    constexpr std::int32_t w = 0x5a5a5a5a;
    for (const simd::Level level : simd::available_levels()) {
        SCOPED_TRACE(std::string(simd::to_str(level)));
        const simd::ScopedLevel pinned(level);
        {
            // With blocks of eight, the last three elements form the tail. There 9.5 rounds to the
            // even 10, the negative NaN matches the positive key and gives 255, and 300 clamps to
            // 255.
            const std::vector<double> src{1, 2, 3, 4, 5, 6, 7, 8, 9.5, -nan, 300};
            std::vector<std::uint8_t> dst(src.size(), u);
            const CastConfig<double, std::uint8_t> config{{{nan, 255}}, OutOfRangeMode::Clamp,
                                                          RoundingMode::NearestEven};
            ASSERT_TRUE((convert_slice<double, std::uint8_t>(src, dst, config)));
            EXPECT_EQ(dst, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 10, 255, 255}));
        }
        const CastConfig<double, std::int32_t> check{{{nan, -1}}, std::nullopt, RoundingMode::NearestEven};
        {
            std::vector<double> src(20, 4.0);
            src[10] = nan;
            // Rounds up to 2147483648, one above the int32 maximum, and the error carries that
            // rounded value. The ten elements before the NaN become 4 and the NaN becomes -1; from
            // this element on the fill must remain.
            src[11] = 2147483647.6;
            std::vector<std::int32_t> dst(src.size(), w);
            const auto result = convert_slice<double, std::int32_t>(src, dst, check);
            ASSERT_FALSE(result);
            EXPECT_TRUE(same_error(result.error(), OutOfRange{2147483648.0, -2147483648.0, 2147483647.0}))
                << test_support::describe(result.error());
            std::vector<std::int32_t> expected(src.size(), w);
            std::fill_n(expected.begin(), 10, 4);
            expected[10] = -1;
            EXPECT_EQ(dst, expected);
        }
        {
            std::vector<double> src(20, -3.5);
            // One below the int32 minimum and placed before the NaN, so the conversion stops here
            // without reaching it. The twelve elements before it are written as -4, since -3.5 is
            // a tie and goes to the even neighbour.
            src[12] = -2147483649.0;
            src[13] = nan;
            std::vector<std::int32_t> dst(src.size(), w);
            const auto result = convert_slice<double, std::int32_t>(src, dst, check);
            ASSERT_FALSE(result);
            EXPECT_TRUE(same_error(result.error(), OutOfRange{-2147483649.0, -2147483648.0, 2147483647.0}))
                << test_support::describe(result.error());
            std::vector<std::int32_t> expected(src.size(), w);
            std::fill_n(expected.begin(), 12, -4);
            EXPECT_EQ(dst, expected);
        }
    }
}

}  // namespace
}  // namespace tarnwell
