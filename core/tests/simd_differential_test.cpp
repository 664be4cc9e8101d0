/*
 * Feeds seeded random slices to the vector conversions on each level that has kernels and compares
 * result and destination with a prediction built from the scalar loop. A pool supplies boundary
 * and ordinary values, random_slice mixes them, and expected_rounding turns the loop's
 * element-wise failure into a block-wise one. The path then runs on a fresh destination and
 * expect_match compares the two outcomes. The level is pinned for the whole of each pass, and the
 * first fatal mismatch ends the test. Narrowing to float32 has its own test, because there an
 * overflow does not stop the writing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "cast_config.hpp"
#include "float_to_float.hpp"
#include "float_to_int.hpp"
#include "slice_test_support.hpp"
#include "simd/simd.hpp"

// Each fast path against the element loop it replaces, on random slices rich in the
// values where they could part: NaNs of both signs, infinities, halfway points and the
// neighbours of every bound. Where the loop succeeds the values must be equal; where it
// fails, the error and the destination must be what the block rules make of the loop's
// failure.
namespace tarnwell::simd {
namespace {

using test_support::describe;
using test_support::same_bits;
using test_support::same_error;
using test_support::untouched;

constexpr double inf = std::numeric_limits<double>::infinity();

// The two overloads differ only in the concept on D, so run_loop can call one name and get the
// integer or the floating-point scalar conversion.
template <FloatElement S, IntegerElement D>
CastResult element_loop(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config) {
    return convert_slice_float_to_int_scalar(src, dst, config);
}

template <FloatElement S, FloatElement D>
CastResult element_loop(std::span<const S> src, std::span<D> dst, const CastConfig<S, D>& config) {
    return convert_slice_float_to_float_scalar(src, dst, config);
}

// ---- Comparison helpers.

template <class T>
std::string describe(std::span<const T> values) {
    // The cast to double makes uint8 elements print as numbers. std::to_string gives six decimals,
    // so a value as small as 0x1p-149 shows up as 0.000000 in a failure message.
    std::string text;
    for (const T v : values) {
        text += std::to_string(static_cast<double>(v)) + " ";
    }
    return text;
}

template <class S, class D>
struct LoopRun {
    CastResult result;
    std::vector<D> dst;
};

// The destination starts from the same untouched fill as the one given to the fast path, so
// elements that neither side writes still compare equal.
template <class S, class D>
LoopRun<S, D> run_loop(std::span<const S> src, std::optional<OutOfRangeMode> policy, RoundingMode mode) {
    LoopRun<S, D> run{{}, untouched<D>(src.size())};
    run.result = element_loop(src, std::span<D>(run.dst), CastConfig<S, D>{{}, policy, mode});
    return run;
}

// The index of the loop's failing element: the shortest failing prefix ends with it.
template <class S, class D>
std::size_t failing_index(std::span<const S> src, std::optional<OutOfRangeMode> policy, RoundingMode mode) {
    // Binary search over prefix lengths, valid only when the loop fails on src, which also means
    // src is not empty and size() - 1 cannot wrap. With 10 elements and the failure at index 6,
    // the prefix of 5 passes (lo = 5), those of 8 and 7 fail (hi = 7, then 6), and that of 6
    // passes (lo = 6).
    std::size_t lo = 0;
    std::size_t hi = src.size() - 1;
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (run_loop<S, D>(src.first(mid + 1), policy, mode).result) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// An empty error means success; dst is the whole destination afterwards, including the elements
// that must stay unwritten.
template <class D>
struct FastPathOutcome {
    std::optional<CastError> error;
    std::vector<D> dst;
};

// The fast path's outcome derived from the element loop's: the block (or, past the last
// whole block, the element) holding the loop's failure is where the fast path fails, and
// nothing of it is written. The checking variant reports the first NaN of that block, if
// any, and otherwise the failing element's value before rounding.
template <class S, class D>
FastPathOutcome<D> expected_rounding(std::span<const S> src, std::optional<OutOfRangeMode> policy, RoundingMode mode,
                              std::size_t block) {
    const auto loop = run_loop<S, D>(src, policy, mode);
    if (loop.result) {
        return {std::nullopt, loop.dst};
    }
    // With 21 elements and blocks of 8, whole is 16. A failure at index 10 gives start 8 and size
    // 8, so elements 8 to 15 stay unwritten; a failure at index 18 lies in the tail and gives
    // start 18 and size 1.
    const std::size_t i = failing_index<S, D>(src, policy, mode);
    const std::size_t whole = src.size() / block * block;
    const std::size_t start = i < whole ? i / block * block : i;
    const std::size_t size = i < whole ? block : 1;
    FastPathOutcome<D> expected{loop.result.error(), untouched<D>(src.size())};
    // Copies only what precedes the failing unit. The loop may have written further elements of
    // that block before it failed, and those must not be expected from the fast path.
    std::copy_n(loop.dst.begin(), start, expected.dst.begin());
    // Without a policy, the loop stops at whichever bad element comes first, while the block
    // reports a NaN ahead of a range error: for the pair {3e9, NaN} the loop's range error is
    // replaced by the NaN. With a policy, the loop's own error stands.
    if (!policy) {
        const auto unit = src.subspan(start, size);
        const auto first_nan = std::find_if(unit.begin(), unit.end(), [](S x) { return std::isnan(x); });
        if (first_nan != unit.end()) {
            expected.error = NanOrInf{static_cast<double>(*first_nan)};
        } else {
            // The bounds come from the loop's error, but the value is the source element itself.
            // std::get throws if the loop failed with another kind of error, so a wrong assumption
            // here cannot pass unnoticed.
            const auto& loop_error = std::get<OutOfRange>(loop.result.error());
            expected.error = OutOfRange{static_cast<double>(src[i]), loop_error.lo, loop_error.hi};
        }
    }
    return expected;
}

// ---- Random slices.

template <class S>
struct ValuePool {
    std::vector<S> special;  // bounds, their neighbours, halfway points, NaNs, infinities
    // Range of the uniformly drawn values. The integer pools let it reach a little past the
    // destination's limits, so ordinary draws go out of range too.
    double ordinary_lo;
    double ordinary_hi;
};

// Each point is converted to S before its neighbours are taken, so they are one step away in S
// itself. Stepping in double and then narrowing to float would mostly fall back onto the point.
template <class S>
std::vector<S> around(std::initializer_list<double> points) {
    std::vector<S> values;
    for (const double p : points) {
        const S v = static_cast<S>(p);
        values.push_back(v);
        values.push_back(std::nextafter(v, static_cast<S>(-inf)));
        values.push_back(std::nextafter(v, static_cast<S>(inf)));
    }
    return values;
}

template <class S>
std::vector<S> with_nans_and_infinities(std::vector<S> values) {
    const S quiet = std::numeric_limits<S>::quiet_NaN();
    // Setting the lowest significand bit gives a second NaN with different bits, for instance
    // 0x7fc00001 beside 0x7fc00000 in float. The integer type is chosen by size because bit_cast
    // needs equal widths.
    const S payload = std::bit_cast<S>(std::bit_cast<std::conditional_t<sizeof(S) == 8, std::uint64_t, std::uint32_t>>(
                                           quiet) |
                                       1u);
    for (const S v : {quiet, -quiet, payload, -payload, static_cast<S>(inf), static_cast<S>(-inf)}) {
        values.push_back(v);
    }
    return values;
}

template <class S>
ValuePool<S> uint8_pool() {
    return {with_nans_and_infinities(around<S>({0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 254.5, 255.0, 255.5, 256.0, -1.0,
                                                 static_cast<double>(std::numeric_limits<S>::max())})),
            -20.0, 280.0};
}

// The halfway points at the two limits behave differently under ties-to-even: -2147483648.5 rounds
// to the minimum and fits, but 2147483647.5 rounds to 2147483648 and does not.
ValuePool<double> int32_pool() {
    return {with_nans_and_infinities(around<double>({-2147483648.0, -2147483648.5, -2147483649.0, 2147483647.0,
                                                     2147483647.5, 2147483648.0, 0.5, -0.5, 3e9, -1e300, 1e300})),
            -2.2e9, 2.2e9};
}

// 3.4028235677973366e38 is midway between the largest float and 2^128, so it rounds to infinity
// while its lower neighbour still rounds to the largest float. Likewise 1 + 0x1p-24 and 0x1p-150
// are ties that go to 1 and to 0. Ordinary values stay within a million, so only special ones can
// overflow.
ValuePool<double> float32_pool() {
    return {with_nans_and_infinities(around<double>({std::numeric_limits<float>::max(), 3.4028235677973366e38,
                                                     -3.4028235677973366e38, 1e39, -1e39, 1.0 + 0x1p-24,
                                                     0x1p-149, 0x1p-150, -0x1p-150, 1e-300})),
            -1e6, 1e6};
}

template <class S>
std::vector<S> random_slice(std::mt19937_64& rng, const ValuePool<S>& pool, std::size_t n, double special_share) {
    std::uniform_real_distribution<double> ordinary(pool.ordinary_lo, pool.ordinary_hi);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::uniform_int_distribution<std::size_t> pick(0, pool.special.size() - 1);
    std::vector<S> src(n);
    for (auto& x : src) {
        // The coin is below 1 and never negative, so a share of 0 yields ordinary values only.
        x = coin(rng) < special_share ? pool.special[pick(rng)] : static_cast<S>(ordinary(rng));
    }
    return src;
}

// Short slices cover every split into blocks and tail; the long ones cover the wider
// steps of the larger instruction sets and the float32 kernels' chunked overflow flags.
std::vector<std::size_t> lengths() {
    std::vector<std::size_t> n(41);
    for (std::size_t i = 0; i <= 40; ++i) {
        n[i] = i;
    }
    // In blocks of 8 these lengths leave tails of 1, 6 and 5 elements; in pairs they leave 1, 0
    // and 1.
    for (const std::size_t long_length : {257u, 1030u, 2501u}) {
        n.push_back(long_length);
    }
    return n;
}

// NearestAway is not in this list. expect_match demands Coverage::Handled on success, so a mode
// that a path declines would fail the test.
constexpr RoundingMode supported_modes[] = {RoundingMode::NearestEven, RoundingMode::TowardsZero,
                                            RoundingMode::TowardsPositive, RoundingMode::TowardsNegative};
constexpr int slices_per_length = 24;

// The assertions are fatal but return only from this helper, so callers must test HasFatalFailure
// themselves. Bytes are compared because == would call equal NaNs different and zeros of opposite
// sign the same.
template <class D>
void expect_match(const FastPathResult& result, std::span<const D> dst, const FastPathOutcome<D>& expected,
                  const std::string& context) {
    if (expected.error) {
        ASSERT_FALSE(result) << context << ": expected " << describe(*expected.error);
        ASSERT_TRUE(same_error(result.error(), *expected.error))
            << context << ": got " << describe(result.error()) << ", expected " << describe(*expected.error);
    } else {
        ASSERT_TRUE(result) << context << ": got " << describe(result.error());
        ASSERT_EQ(*result, Coverage::Handled) << context;
    }
    ASSERT_TRUE(test_support::same_bytes(dst.data(), expected.dst.data(), dst.size_bytes()))
        << context << "\n got      " << describe(dst) << "\n expected " << describe(std::span<const D>(expected.dst));
}

template <class S, class D>
using RoundingPath = FastPathResult (*)(std::span<const S>, std::span<D>, RoundingMode);

// policy and block are not passed to the path; they tell expected_rounding how it behaves, and so
// must match the function given.
template <class S, class D>
void check_rounding_path(RoundingPath<S, D> path, const ValuePool<S>& pool, std::optional<OutOfRangeMode> policy,
                         std::size_t block) {
    // A fixed seed makes runs repeatable. The generator is shared by all the loops, so each level
    // draws different slices.
    std::mt19937_64 rng(20261211);
    for (const Level level : available_levels()) {
        if (level == Level::Declining) {
            continue;
        }
        // Held until the end of this level's pass, and released on the early return as well.
        const ScopedLevel pinned(level);
        for (const RoundingMode mode : supported_modes) {
            for (const std::size_t n : lengths()) {
                for (int trial = 0; trial < slices_per_length; ++trial) {
                    // Short slices reach a special share of 0.46 at trial 23. Long ones stop at
                    // 0.046, since with more NaNs most runs would fail near the start and leave
                    // the later blocks untested.
                    const double special_share = n > 40 ? 0.002 * trial : 0.02 * trial;
                    const auto src = random_slice(rng, pool, n, special_share);
                    const auto expected = expected_rounding<S, D>(src, policy, mode, block);
                    auto dst = untouched<D>(n);
                    const auto result = path(src, dst, mode);
                    const std::string context = std::string(to_str(level)) + " " + std::string(to_str(mode)) +
                                                " n=" + std::to_string(n) + " src=" +
                                                describe(std::span<const S>(src));
                    expect_match<D>(result, dst, expected, context);
                    if (testing::Test::HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

TEST(SimdAgainstElementLoop, Float32ToUint8Clamp) {
    check_rounding_path<float, std::uint8_t>(try_f32_to_u8_clamp, uint8_pool<float>(), OutOfRangeMode::Clamp, 8);
}

TEST(SimdAgainstElementLoop, Float64ToUint8Clamp) {
    check_rounding_path<double, std::uint8_t>(try_f64_to_u8_clamp, uint8_pool<double>(), OutOfRangeMode::Clamp, 8);
}

TEST(SimdAgainstElementLoop, Float64ToInt32Clamp) {
    check_rounding_path<double, std::int32_t>(try_f64_to_i32_clamp, int32_pool(), OutOfRangeMode::Clamp, 2);
}

// Passing std::nullopt selects the checking rules, where an out-of-range value fails instead of
// saturating. Pairs are the unit of failure, as in the clamping test above.
TEST(SimdAgainstElementLoop, Float64ToInt32Check) {
    check_rounding_path<double, std::int32_t>(try_f64_to_i32_check, int32_pool(), std::nullopt, 2);
}

// The narrowing path writes the whole destination, as the loop does under Clamp, and then
// reports the error that the loop reports without a policy.
TEST(SimdAgainstElementLoop, Float64ToFloat32Nearest) {
    std::mt19937_64 rng(20261212);
    const auto pool = float32_pool();
    for (const Level level : available_levels()) {
        if (level == Level::Declining) {
            continue;
        }
        const ScopedLevel pinned(level);
        for (const bool test_overflow : {true, false}) {
            for (const std::size_t n : lengths()) {
                for (int trial = 0; trial < slices_per_length; ++trial) {
                    const auto src = random_slice(rng, pool, n, n > 40 ? 0.001 * trial : 0.01 * trial);
                    // Two loop runs are needed: the Clamp run goes past overflows and gives the
                    // full destination, while the run without a policy stops at the first overflow
                    // and gives the error.
                    const auto written = run_loop<double, float>(src, OutOfRangeMode::Clamp, RoundingMode::NearestEven);
                    const auto checked = run_loop<double, float>(src, std::nullopt, RoundingMode::NearestEven);
                    FastPathOutcome<float> expected{std::nullopt, written.dst};
                    // With the overflow test off, the same slice must succeed, and the destination
                    // is expected to be identical either way.
                    if (test_overflow && !checked.result) {
                        expected.error = checked.result.error();
                    }
                    auto dst = untouched<float>(n);
                    const auto result = try_f64_to_f32_nearest(src, dst, test_overflow);
                    const std::string context = std::string(to_str(level)) + (test_overflow ? " tested" : " untested") +
                                                " n=" + std::to_string(n);
                    expect_match<float>(result, dst, expected, context);
                    if (testing::Test::HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tarnwell::simd
