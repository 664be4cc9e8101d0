/*
 * Runs hand-written edge cases through convert_slice on each available level and checks the level
 * pinning itself. A case lists source, mode, error and final destination; outcome_of turns it into
 * typed form, and expect_outcome converts and compares. The listed outcomes follow the block-wise
 * failure rules of the kernels, so on the declining level they are replaced by what the element
 * loop produces. The fixture pins the level before a test body starts and releases it afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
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
#include "float_to_float.hpp"
#include "float_to_int.hpp"
#include "internal_failure.hpp"
#include "slice_test_support.hpp"
#include "simd/simd.hpp"

namespace tarnwell::simd {
namespace {

using test_support::describe;
using test_support::same_bits;
using test_support::same_error;
using test_support::untouched;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Held as a double, which represents the largest float exactly, so it can serve as a bound in
// OutOfRange.
constexpr double float_max = std::numeric_limits<float>::max();

// Sizes are compared first because same_bytes receives a single length for both buffers. Comparing
// bytes also tells -0.0 from 0.0 and lets identical NaNs match.
template <class T>
bool same_contents(std::span<const T> a, std::span<const T> b) {
    return a.size() == b.size() && test_support::same_bytes(a.data(), b.data(), a.size_bytes());
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so dots are removed
// from the level's text.
std::string level_name(const testing::TestParamInfo<Level>& info) {
    std::string name(to_str(info.param));
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    return name;
}

class SimdLevel : public testing::TestWithParam<Level> {
protected:
    bool declines() const { return GetParam() == Level::Declining; }
    // GoogleTest builds a new fixture for each test, so the pin lasts exactly as long as one test
    // and its destructor restores the level.
    ScopedLevel pinned_{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(EveryLevel, SimdLevel, testing::ValuesIn(available_levels()), level_name);

// The expected outcome of one call: the result and the whole destination afterwards.
template <class D>
struct Outcome {
    std::optional<CastError> error;
    std::vector<D> dst;
};

// Converts through convert_slice and compares with the pair's own outcome; on the
// declining level, which has no kernels, every pair takes the element loop's instead.
template <class S, class D>
void expect_outcome(std::span<const S> src, const CastConfig<S, D>& config, Outcome<D> expected, bool declines,
                    const std::string& context) {
    // The destination starts from the untouched fill, so a write beyond what the case allows shows
    // up in the final comparison.
    auto dst = untouched<D>(src.size());
    const CastResult result = convert_slice<S, D>(src, std::span<D>(dst), config);
    // The expectation is rebuilt from a fresh fill because the element loop can write more than a
    // block kernel. With a NaN at index 10, blocks of 8 leave 8 to 15 unwritten, whereas the loop
    // also writes 8 and 9. That is why expected is taken by value.
    if (declines) {
        expected.dst = untouched<D>(src.size());
        const CastResult by_loop = test_support::element_loop_conversion<S, D>(src, std::span<D>(expected.dst), config);
        expected.error = by_loop ? std::nullopt : std::optional<CastError>(by_loop.error());
    }
    // Whether the call failed is a fatal check, since result.error() may be read only after a
    // failure. Afterwards the destination is compared in both cases, because a failed call must
    // still leave the right elements written.
    if (expected.error) {
        ASSERT_FALSE(result) << context << ": expected " << describe(*expected.error);
        EXPECT_TRUE(same_error(result.error(), *expected.error))
            << context << ": got " << describe(result.error()) << ", expected " << describe(*expected.error);
    } else {
        ASSERT_TRUE(result) << context << ": got " << describe(result.error());
    }
    EXPECT_TRUE(same_contents(std::span<const D>(dst), std::span<const D>(expected.dst))) << context;
}

// ---- Edge cases, each run on every level.

struct RoundingCase {
    // Sources and destinations are held as double, which represents each uint8 and int32 value
    // exactly.
    std::string name;
    std::vector<double> src;
    RoundingMode mode;
    std::optional<CastError> error;
    std::vector<double> dst;  // whole destination afterwards; NaN marks an untouched element
};

// The NaN marker works because D is an integer type here, so NaN can never be a wanted result.
// c.dst must be as long as the source, or the size check in same_contents fails.
template <class D>
Outcome<D> outcome_of(const RoundingCase& c) {
    Outcome<D> o{c.error, untouched<D>(c.dst.size())};
    for (std::size_t i = 0; i < c.dst.size(); ++i) {
        if (!std::isnan(c.dst[i])) {
            o.dst[i] = static_cast<D>(c.dst[i]);
        }
    }
    return o;
}

TEST_P(SimdLevel, Float32ToUint8ClampsRoundedValues) {
    // Nine values make one block of 8 and a tail of one, so 2.5 tests ties-to-even outside the
    // block. 255.6 rounds to 256 and is then clamped to 255. The source is float, so the case's
    // own src stays empty.
    const std::vector<float> src = {-0.0f, -1.0f, 255.4f, 255.6f, HUGE_VALF, -HUGE_VALF, 0.5f, 1.5f, 2.5f};
    const RoundingCase c{"", {}, RoundingMode::NearestEven, std::nullopt, {0, 0, 255, 255, 255, 0, 0, 2, 2}};
    expect_outcome<float, std::uint8_t>(src, {{}, OutOfRangeMode::Clamp, c.mode}, outcome_of<std::uint8_t>(c),
                                        declines(), "float32 to uint8");
}

TEST_P(SimdLevel, Float64ToUint8Cases) {
    std::vector<double> nan_at_10(16, 7.0);
    nan_at_10[10] = -nan;
    // In the tail case, 12 values give one block and four single elements: 9.5 and 10.5 both round
    // to 10 and are kept, the NaN at index 10 fails, and 12 is never written. In the upward case,
    // 254.1 becomes 255, while 255.9 becomes 256 and is clamped.
    const std::vector<RoundingCase> cases = {
        {"empty", {}, RoundingMode::NearestEven, std::nullopt, {}},
        {"NaN in the second block leaves it unwritten",
         nan_at_10,
         RoundingMode::NearestEven,
         NanOrInf{-nan},
         {7, 7, 7, 7, 7, 7, 7, 7, nan, nan, nan, nan, nan, nan, nan, nan}},
        {"NaN in the tail keeps the tail elements before it",
         {1, 2, 3, 4, 5, 6, 7, 8, 9.5, 10.5, nan, 12},
         RoundingMode::NearestEven,
         NanOrInf{nan},
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 10, nan, nan}},
        {"a NaN anywhere in a block leaves the whole block unwritten",
         {300, -3, 1, 1, 1, 1, 1, nan},
         RoundingMode::TowardsZero,
         NanOrInf{nan},
         {nan, nan, nan, nan, nan, nan, nan, nan}},
        {"directed modes near the bounds",
         {-0.9, 254.1, 255.9, -0.0, 0.1, 1e300, -1e300, -inf, 254.5},
         RoundingMode::TowardsPositive,
         std::nullopt,
         {0, 255, 255, 0, 1, 255, 0, 0, 255}},
        {"floor near the bounds",
         {-0.1, 255.9, 256.0, 0.9, 1.5, 2.5, 3.5, inf, 254.5},
         RoundingMode::TowardsNegative,
         std::nullopt,
         {0, 255, 255, 0, 1, 2, 3, 255, 254}},
    };
    for (const auto& c : cases) {
        expect_outcome<double, std::uint8_t>(c.src, {{}, OutOfRangeMode::Clamp, c.mode}, outcome_of<std::uint8_t>(c),
                                             declines(), c.name);
    }
}

TEST_P(SimdLevel, Float64ToInt32Cases) {
    // 2147483647.5 is a tie that goes to the even 2147483648, one above the maximum. The error
    // carries the unrounded value and the limits of int32.
    const OutOfRange above{2147483647.5, -2147483648.0, 2147483647.0};
    // Elements fail in pairs: in the fourth case -2147483648.4 truncates to the minimum and 5.5 to
    // 5, but 1.0 stays unwritten because its partner is out of range. An odd last element forms a
    // unit of its own, so the pair before -inf is kept.
    const std::vector<RoundingCase> checked = {
        {"rounded above the maximum reports the value before rounding",
         {2147483647.5, 1.0},
         RoundingMode::NearestEven,
         above,
         {nan, nan}},
        {"truncation keeps it in range", {2147483647.5, 1.0}, RoundingMode::TowardsZero, std::nullopt, {2147483647, 1}},
        {"a NaN after an out-of-range value in its pair wins", {3e9, nan}, RoundingMode::NearestEven, NanOrInf{nan},
         {nan, nan}},
        {"failing pair after a written pair",
         {-2147483648.4, 5.5, 1.0, -2147483649.0},
         RoundingMode::TowardsZero,
         OutOfRange{-2147483649.0, -2147483648.0, 2147483647.0},
         {-2147483648.0, 5, nan, nan}},
        {"odd last element alone", {1.0, 2.0, -inf}, RoundingMode::TowardsNegative,
         OutOfRange{-inf, -2147483648.0, 2147483647.0}, {1, 2, nan}},
        {"ceiling of the minimum's neighbour", {-2147483648.9, 2147483646.1}, RoundingMode::TowardsPositive,
         std::nullopt, {-2147483648.0, 2147483647}},
    };
    for (const auto& c : checked) {
        expect_outcome<double, std::int32_t>(c.src, {{}, std::nullopt, c.mode}, outcome_of<std::int32_t>(c),
                                             declines(), "check: " + c.name);
    }
    // Clamping absorbs infinities and huge values, so NaN is the error left to test. At index 3 it
    // also keeps its partner 3 from being written, and the 5 after it.
    const std::vector<RoundingCase> clamped = {
        {"saturates huge values and infinities",
         {-1e300, inf, -inf, 2147483647.5, -2147483648.5},
         RoundingMode::NearestEven,
         std::nullopt,
         {-2147483648.0, 2147483647, -2147483648.0, 2147483647, -2147483648.0}},
        {"NaN stops before its pair",
         {1, 2, 3, nan, 5},
         RoundingMode::TowardsZero,
         NanOrInf{nan},
         {1, 2, nan, nan, nan}},
    };
    for (const auto& c : clamped) {
        expect_outcome<double, std::int32_t>(c.src, {{}, OutOfRangeMode::Clamp, c.mode}, outcome_of<std::int32_t>(c),
                                             declines(), "clamp: " + c.name);
    }
}

TEST_P(SimdLevel, Float64ToFloat32WritesEverythingBeforeReportingOverflow) {
    // The overflow sits first to show that the later elements are converted all the same. NaN and
    // -inf have float counterparts and raise no error; only the finite 1e39 does.
    const std::vector<double> src = {1e39, 1.0, nan, 2.0, -inf};
    const std::vector<float> converted = {HUGE_VALF, 1.0f, std::numeric_limits<float>::quiet_NaN(), 2.0f, -HUGE_VALF};
    for (const std::optional<OutOfRangeMode> policy :
         {std::optional<OutOfRangeMode>(), std::optional(OutOfRangeMode::Wrap), std::optional(OutOfRangeMode::Clamp)}) {
        Outcome<float> expected{std::nullopt, converted};
        // An empty optional compares unequal to any value, so this holds both for no policy and
        // for Wrap.
        if (policy != OutOfRangeMode::Clamp) {
            expected.error = OutOfRange{1e39, -float_max, float_max};
        }
        expect_outcome<double, float>(src, {{}, policy, RoundingMode::NearestEven}, expected, declines(),
                                      policy ? std::string(to_str(*policy)) : "no policy");
    }
}

TEST(SimdLevels, DecliningIsAlwaysAvailableAndPinningRestores) {
    const auto levels = available_levels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front(), Level::Declining);
    // The last entry of the list is the level in use when nothing is pinned.
    EXPECT_EQ(active_level(), levels.back());
    {
        ScopedLevel pinned(Level::Declining);
        EXPECT_EQ(active_level(), Level::Declining);
    }
    EXPECT_EQ(active_level(), levels.back());
    // Picks a level this machine lacks. Neon belongs to Arm and Avx2 to x86, so when Neon is
    // available Avx2 cannot be.
    const Level foreign = std::find(levels.begin(), levels.end(), Level::Neon) == levels.end() ? Level::Neon
                                                                                                : Level::Avx2;
    EXPECT_THROW(ScopedLevel{foreign}, InternalFailure);
}

}  // namespace
}  // namespace tarnwell::simd
