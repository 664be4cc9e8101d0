// Throughput of the vector fast paths against the element loops they replace and against
// memcpy moving the same number of bytes (read plus written), for arrays far larger than
// the caches and for cache-resident chunks. Every figure is the median of repeated runs,
// with the variants interleaved so that a noisy neighbour hits them alike.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cast_config.hpp"
#include "convert_slice.hpp"
#include "float_to_float.hpp"
#include "float_to_int.hpp"
#include "fp_environment.hpp"
#include "int_to_float.hpp"
#include "int_to_int.hpp"
#include "simd/simd.hpp"

namespace {

using namespace tarnwell;
using Clock = std::chrono::steady_clock;

// With f64->u8 this makes an 80 MB source and a 10 MB target. It is also the upper limit for n in
// every conversion below, because the arrays are allocated once at this length and only sliced
// afterwards.
constexpr std::size_t large_elements = 10'000'000;
// Counts source bytes only: 65536 / 8 = 8192 doubles, or 32768 float16 values. The target comes on
// top, so f16->f64 writes another 256 KiB per pass.
constexpr std::size_t chunk_bytes = 64 * 1024;
// A chunk is converted this many times per timed run, so that a run is long enough to
// time and the chunk stays in the cache.
constexpr std::size_t chunk_passes = 400;
// An odd count gives the median a true middle sample: index 15 / 2 = 7, the eighth of fifteen.
constexpr int repetitions = 15;

// Takes its samples by value because sorting reorders them. There must be at least one sample;
// with an even count the upper of the two middle values is returned, not their mean.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Times each variant `repetitions` times, interleaved, and returns the medians in seconds.
std::vector<double> median_seconds(const std::vector<std::function<void()>>& variants) {
    std::vector<std::vector<double>> samples(variants.size());
    for (const auto& run : variants) {
        run();  // warm up: page faults, caches, frequency
    }
    // Repetitions are the outer loop, so the samples of one variant are spread over the whole
    // measurement instead of being taken back to back.
    for (int r = 0; r < repetitions; ++r) {
        for (std::size_t v = 0; v < variants.size(); ++v) {
            // The clock brackets one call through std::function, so the cost of that indirect call
            // is paid once per run and not once per element or pass.
            const auto start = Clock::now();
            variants[v]();
            samples[v].push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    std::vector<double> medians;
    for (auto& s : samples) {
        // Medians are appended in the order of the variants. The callers rely on this, since they
        // pick out each result by its index.
        medians.push_back(median(std::move(s)));
    }
    return medians;
}

// Draws every value as a double in [lo, hi) and narrows it to T. The seed is fixed by the caller,
// so repeated executions of the same build measure the same data.
template <class T>
std::vector<T> uniform(std::size_t n, double lo, double hi, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<T> v(n);
    for (auto& x : v) {
        // float16 is built from a float here, so the double is narrowed to binary32 first and to
        // binary16 after that.
        if constexpr (std::is_same_v<T, float16>) {
            x = float16(static_cast<float>(dist(rng)));
        } else {
            x = static_cast<T>(dist(rng));
        }
    }
    return v;
}

// One pair under one policy, converted through the library's slice conversion, so that
// the element loop runs when the Declining level is pinned and the fast path otherwise.
struct Operation {
    // Only the pointer is kept, so the text must outlive the operation; the callers pass string
    // literals.
    const char* name;
    // n may not exceed large_elements, since the closures take first(n) of arrays of that length
    // and a longer span would be undefined behaviour.
    std::function<CastResult(std::size_t n)> convert;  // the first n elements
    // The element sizes survive here after the types S and D are hidden behind the std::function;
    // the memcpy size and the chunk length are computed from them.
    std::size_t source_size;
    std::size_t target_size;
};

template <class S, class D>
Operation float_to_int(const char* name, std::optional<OutOfRangeMode> policy, double lo, double hi,
                       RoundingMode mode = RoundingMode::NearestEven) {
    // The arrays are held through shared pointers because std::function copies its closure: a
    // copied Operation then shares the same data instead of duplicating tens of megabytes.
    // Allocation and filling happen here, outside any timed run.
    auto src = std::make_shared<std::vector<S>>(uniform<S>(large_elements, lo, hi, 42));
    auto dst = std::make_shared<std::vector<D>>(large_elements);
    // The first member is an empty scalar map, so no element is looked up. With an empty policy,
    // lo and hi must keep every rounded value inside D, or the conversion returns an error and
    // report ends the program.
    const CastConfig<S, D> config{{}, policy, mode};
    return {name,
            [=](std::size_t n) {
                return convert_slice_float_to_int<S, D>(std::span<const S>(*src).first(n), std::span<D>(*dst).first(n),
                                                        config);
            },
            sizeof(S), sizeof(D)};
}

template <class S, class D>
Operation int_to_int(const char* name, double lo, double hi) {
    // The integers are drawn as doubles and truncated towards zero by the range constructor below.
    // Bounds of 0 and 255 therefore give 0 to 254 in practice, and -128 to 127 gives hardly any
    // -128. The bounds must fit S, because converting an out-of-range double to an integer is
    // undefined behaviour.
    auto wide = uniform<double>(large_elements, lo, hi, 44);
    auto src = std::make_shared<std::vector<S>>(wide.begin(), wide.end());
    auto dst = std::make_shared<std::vector<D>>(large_elements);
    // No map and no policy, so the bounds must also fit D for the conversion to succeed. The
    // rounding mode stays at its default, which does not matter between integers.
    const CastConfig<S, D> config{};
    return {name,
            [=](std::size_t n) {
                return convert_slice_int_to_int<S, D>(std::span<const S>(*src).first(n), std::span<D>(*dst).first(n),
                                                      config);
            },
            sizeof(S), sizeof(D)};
}

template <class S, class D>
Operation int_to_float(const char* name, double lo, double hi, RoundingMode mode) {
    // The bounds have to stay inside S before the cast from double: 1.8e19 is below 2^64 (about
    // 1.845e19) and 9e18 is below 2^63 (about 9.22e18).
    auto wide = uniform<double>(large_elements, lo, hi, 45);
    auto src = std::make_shared<std::vector<S>>(wide.begin(), wide.end());
    auto dst = std::make_shared<std::vector<D>>(large_elements);
    // The policy is left empty because integer-to-float conversions never fail; only the rounding
    // mode varies between these rows.
    const CastConfig<S, D> config{{}, std::nullopt, mode};
    return {name,
            [=](std::size_t n) {
                return convert_slice_int_to_float<S, D>(std::span<const S>(*src).first(n), std::span<D>(*dst).first(n),
                                                        config);
            },
            sizeof(S), sizeof(D)};
}

template <class S, class D>
Operation float_to_float(const char* name, std::optional<OutOfRangeMode> policy, double lo, double hi,
                         RoundingMode mode = RoundingMode::NearestEven) {
    // The source is drawn directly in S, unlike the integer sources, which need a temporary array
    // of doubles.
    auto src = std::make_shared<std::vector<S>>(uniform<S>(large_elements, lo, hi, 43));
    auto dst = std::make_shared<std::vector<D>>(large_elements);
    const CastConfig<S, D> config{{}, policy, mode};
    return {name,
            [=](std::size_t n) {
                return convert_slice_float_to_float<S, D>(std::span<const S>(*src).first(n),
                                                          std::span<D>(*dst).first(n), config);
            },
            sizeof(S), sizeof(D)};
}

// Times memcpy, the element loop and every vector level on the first n elements, each
// run making `passes` conversions, and prints microseconds per conversion and ratios.
void report(const Operation& op, const char* size_label, std::size_t n, std::size_t passes) {
    // memcpy reads and writes each byte once, so half the conversion's traffic makes the totals
    // equal. For 10,000,000 elements of f64->u8: 10,000,000 * (8 + 1) / 2 = 45,000,000 bytes
    // copied, which is 45 MB read plus 45 MB written, matching 80 MB read plus 10 MB written.
    const std::size_t copy_bytes = n * (op.source_size + op.target_size) / 2;
    std::vector<char> copy_src(copy_bytes, 1);
    std::vector<char> copy_dst(copy_bytes, 2);
    const auto levels = simd::available_levels();  // Declining first: the element loop
    std::vector<std::function<void()>> variants;
    // Capturing by reference is sound because the variants are run and dropped before this
    // function returns.
    variants.push_back([&] {
        for (std::size_t p = 0; p < passes; ++p) {
            std::memcpy(copy_dst.data(), copy_src.data(), copy_bytes);
        }
    });
    for (const simd::Level level : levels) {
        // The level is captured by value, since the loop variable is gone by the time the variant
        // runs; everything else captured by reference outlives the call.
        variants.push_back([&, level] {
            // The pin is made once per timed run, outside the pass loop, so its cost is spread
            // over all passes.
            const simd::ScopedLevel pinned(level);
            for (std::size_t p = 0; p < passes; ++p) {
                // A conversion that fails may stop early, and its time would say nothing about
                // throughput, so the program ends instead of printing a figure.
                if (!op.convert(n)) {
                    std::fprintf(stderr, "%s failed\n", op.name);
                    std::exit(1);
                }
            }
        });
    }
    // The results follow the order of the pushes: index 0 is memcpy, index 1 the Declining level,
    // and level l sits at index l + 1.
    const auto seconds = median_seconds(variants);
    const double copy = seconds[0];
    const double loop = seconds[1];
    // The last level in the list supplies this figure, so both ratios depend on the order in which
    // available_levels returns the levels. If Declining is the only one, loop / best is 1.
    const double best = seconds.back();
    // Converts the seconds of a whole run to microseconds per pass: 0.02 s over 400 passes is 0.02
    // * 1e6 / 400 = 50 us.
    const auto micros = [&](double s) { return s * 1e6 / static_cast<double>(passes); };
    std::printf("%-22s %-13s memcpy %9.1f us  loop %9.1f us", op.name, size_label, micros(copy), micros(loop));
    // Starts at 1 because level 0 has been printed as the loop. The string copy gives printf a
    // terminated C string.
    for (std::size_t l = 1; l < levels.size(); ++l) {
        std::printf("  %s %9.1f us", std::string(simd::to_str(levels[l])).c_str(), micros(seconds[l + 1]));
    }
    // Both ratios use whole-run seconds; every variant makes the same number of passes, so that
    // factor cancels.
    std::printf("  | best/memcpy %.2f  loop/best %.1f\n", best / copy, loop / best);
}

// Measurements with NaN gaps: about 1% of the elements are NaN, in runs of 1 to 16.
template <class T>
std::vector<T> with_nan_gaps(std::vector<T> v, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<std::size_t> run_length(1, 16);
    // Needs a non-empty vector: size() - 1 would wrap around on an empty one.
    std::uniform_int_distribution<std::size_t> position(0, v.size() - 1);
    // Counts writes, not distinct elements, so runs that overlap leave slightly fewer NaNs than
    // the target. For 10,000,000 elements the target is 100,000, overshot by at most 15. Fewer
    // than 100 elements get no NaN at all.
    for (std::size_t nans = 0; nans < v.size() / 100;) {
        const std::size_t start = position(rng);
        // A run that starts near the end is cut off there, so it can be shorter than the length
        // drawn.
        const std::size_t end = std::min(v.size(), start + run_length(rng));
        for (std::size_t i = start; i < end; ++i, ++nans) {
            v[i] = std::numeric_limits<T>::quiet_NaN();
        }
    }
    return v;
}

// A float-to-integer pair whose map sends NaN to a sentinel, through the library's slice
// conversion on each level and through the general mapped element loop, which searches
// the map for every element.
struct NanSentinelOperation {
    Operation op;
    // Works on the same arrays and configuration as op.convert, so the two times differ only by
    // the code that runs.
    std::function<CastResult(std::size_t n)> general_loop;
};

template <class S, class D>
NanSentinelOperation nan_sentinel(const char* name, double lo, double hi) {
    auto src = std::make_shared<std::vector<S>>(with_nan_gaps(uniform<S>(large_elements, lo, hi, 44), 45));
    auto dst = std::make_shared<std::vector<D>>(large_elements);
    // One map entry sends NaN to the largest D, 255 for u8. It matches a NaN of any bit pattern,
    // as matches_key treats all NaNs as equal. Clamp handles the numbers outside D; without the
    // entry every NaN would be an error.
    const CastConfig<S, D> config{
        {{std::numeric_limits<S>::quiet_NaN(), ElementTraits<D>::max}}, OutOfRangeMode::Clamp, RoundingMode::NearestEven};
    // The returned closures copy this helper and with it the shared pointers, which keeps the
    // arrays alive after the function returns.
    const auto slices = [=](std::size_t n) {
        return std::pair{std::span<const S>(*src).first(n), std::span<D>(*dst).first(n)};
    };
    return {{name,
             [=](std::size_t n) {
                 const auto [s, d] = slices(n);
                 return convert_slice_float_to_int<S, D>(s, d, config);
             },
             sizeof(S), sizeof(D)},
            [=](std::size_t n) {
                const auto [s, d] = slices(n);
                // Called directly rather than through the slice conversion, so no level has to be
                // pinned for it.
                return detail::float_to_int_mapped_loop<S, D>(s, d, config);
            }};
}

// Like report, with the general mapped loop in place of the Declining level's loop;
// "loop" (Declining pinned) is the loop that maps NaN without searching the map.
void report_nan_sentinel(const NanSentinelOperation& sentinel, const char* size_label, std::size_t n,
                         std::size_t passes) {
    const Operation& op = sentinel.op;
    const std::size_t copy_bytes = n * (op.source_size + op.target_size) / 2;
    std::vector<char> copy_src(copy_bytes, 1);
    std::vector<char> copy_dst(copy_bytes, 2);
    const auto levels = simd::available_levels();
    // Shared by the general loop and the pinned levels, so both pay the same indirect call and the
    // same result check per pass.
    const auto repeat = [&](const std::function<CastResult(std::size_t)>& convert) {
        for (std::size_t p = 0; p < passes; ++p) {
            if (!convert(n)) {
                std::fprintf(stderr, "%s failed\n", op.name);
                std::exit(1);
            }
        }
    };
    std::vector<std::function<void()>> variants;
    variants.push_back([&] {
        for (std::size_t p = 0; p < passes; ++p) {
            std::memcpy(copy_dst.data(), copy_src.data(), copy_bytes);
        }
    });
    // Takes index 1, which moves the levels one place further than in report: level l is at index
    // l + 2.
    variants.push_back([&] { repeat(sentinel.general_loop); });
    for (const simd::Level level : levels) {
        variants.push_back([&, level] {
            const simd::ScopedLevel pinned(level);
            repeat(op.convert);
        });
    }
    const auto seconds = median_seconds(variants);
    const double copy = seconds[0];
    const double general = seconds[1];
    // The minimum over the levels alone, Declining included; the two leading entries, memcpy and
    // the general loop, are skipped.
    const double best = *std::min_element(seconds.begin() + 2, seconds.end());
    const auto micros = [&](double s) { return s * 1e6 / static_cast<double>(passes); };
    std::printf("%-22s %-13s memcpy %9.1f us  mapped loop %9.1f us", op.name, size_label, micros(copy),
                micros(general));
    // Starts at 0, as Declining has its own column here beside the mapped loop.
    for (std::size_t l = 0; l < levels.size(); ++l) {
        std::printf("  %s %9.1f us", std::string(simd::to_str(levels[l])).c_str(), micros(seconds[l + 2]));
    }
    std::printf("  | best/memcpy %.2f  mapped/best %.1f\n", best / copy, general / best);
}

}  // namespace

// The cost of one 1-element convert_slice and of the floating-point environment guard
// it sets, alone: each timed over a run of calls, in nanoseconds per call.
void report_single_element_call() {
    constexpr std::size_t calls = 1'000'000;
    // 3.7 is finite and rounds to 4, inside the range of u8, so the calls take the successful
    // path.
    const double source[1] = {3.7};
    std::uint8_t target[1] = {};
    const CastConfig<double, std::uint8_t> config{{}, OutOfRangeMode::Clamp, RoundingMode::NearestEven};
    const auto seconds = median_seconds({
        [&] {
            for (std::size_t i = 0; i < calls; ++i) {
                if (!convert_slice<double, std::uint8_t>(source, target, config)) {
                    std::fprintf(stderr, "1-element call failed\n");
                }
            }
        },
        [] {
            // Runs as often as the conversion loop, so one divisor serves both figures, and each
            // pass pays for setting up the guard as well as for ending it.
            for (std::size_t i = 0; i < calls; ++i) {
                const DefaultFloatEnvironment environment;
                // Each guard is made and ended in its turn: its register accesses are
                // fenced by the guard itself, the counter by this pin.
                std::size_t pinned = i;
                pin_in_environment(pinned);
            }
        },
    });
    // Seconds per run to nanoseconds per call: 0.02 s / 1,000,000 * 1e9 = 20 ns.
    const double call_ns = seconds[0] / calls * 1e9, guard_ns = seconds[1] / calls * 1e9;
    std::printf("\n1-element call: f64->u8 clamp %.1f ns  environment guard alone %.1f ns  (%.0f%% of the call)\n",
                call_ns, guard_ns, 100.0 * guard_ns / call_ns);
}

// With an argument, only the rows whose name contains it run.
int main(int argc, char** argv) {
    const std::string_view filter = argc > 1 ? argv[1] : "";
    // A case-sensitive substring search: "f64->u8" selects the clamp and no policy rows and also
    // the NaN sentinel row of that pair.
    const auto selected = [&](const char* name) { return std::string_view(name).find(filter) != std::string_view::npos; };
    // All rows are built before the filter is consulted, and each keeps its arrays until main
    // returns, so every added row costs memory and start-up time even when it is not selected.
    // Rows without a policy need bounds that fit the target, such as -3e4 to 3e4 for i16. The u8
    // clamp rows overshoot on purpose: of the 275 units from -10 to 265, about 7% fall outside 0
    // to 255.
    const Operation operations[] = {
        float_to_int<float, std::uint8_t>("f32->u8 clamp", OutOfRangeMode::Clamp, -10.0, 265.0),
        float_to_int<double, std::uint8_t>("f64->u8 clamp", OutOfRangeMode::Clamp, -10.0, 265.0),
        float_to_int<double, std::int32_t>("f64->i32 clamp", OutOfRangeMode::Clamp, -3e9, 3e9),
        float_to_int<double, std::int32_t>("f64->i32 no policy", std::nullopt, -2e9, 2e9),
        float_to_int<float, std::int16_t>("f32->i16 no policy", std::nullopt, -3e4, 3e4),
        float_to_int<double, std::uint8_t>("f64->u8 no policy", std::nullopt, 0.0, 255.0),
        float_to_int<double, std::int16_t>("f64->i16 no policy", std::nullopt, -3e4, 3e4),
        float_to_int<float, std::uint8_t>("f32->u8 positive", std::nullopt, 0.0, 254.0, RoundingMode::TowardsPositive),
        float_to_int<float16, std::int16_t>("f16->i16 no policy", std::nullopt, -3e4, 3e4),
        float_to_int<float16, std::int8_t>("f16->i8 clamp", OutOfRangeMode::Clamp, -200.0, 200.0),
        float_to_int<float16, std::int64_t>("f16->i64 no policy", std::nullopt, -6e4, 6e4),
        float_to_int<float, std::int32_t>("f32->i32 wrap away", OutOfRangeMode::Wrap, -2e9, 2e9,
                                          RoundingMode::NearestAway),
        float_to_int<double, std::int64_t>("f64->i64 no policy", std::nullopt, -9e18, 9e18),
        float_to_int<float, std::uint32_t>("f32->u32 clamp", OutOfRangeMode::Clamp, -1e9, 5e9),
        int_to_int<std::uint8_t, std::int8_t>("u8->i8 no policy", 0.0, 127.0),
        int_to_int<std::int32_t, std::int16_t>("i32->i16 no policy", -3e4, 3e4),
        int_to_int<std::int64_t, std::int32_t>("i64->i32 no policy", -2e9, 2e9),
        int_to_int<std::uint16_t, std::uint8_t>("u16->u8 no policy", 0.0, 255.0),
        int_to_int<std::uint32_t, std::uint8_t>("u32->u8 no policy", 0.0, 255.0),
        int_to_int<std::int32_t, std::int8_t>("i32->i8 no policy", -128.0, 127.0),
        int_to_float<std::int32_t, float>("i32->f32 away", -2e9, 2e9, RoundingMode::NearestAway),
        int_to_float<std::int32_t, float16>("i32->f16 positive", -6e4, 6e4, RoundingMode::TowardsPositive),
        int_to_float<std::int16_t, float16>("i16->f16 zero", -3e4, 3e4, RoundingMode::TowardsZero),
        int_to_float<std::uint8_t, float16>("u8->f16", 0.0, 255.0, RoundingMode::NearestEven),
        int_to_float<std::int8_t, float16>("i8->f16 away", -128.0, 127.0, RoundingMode::NearestAway),
        int_to_float<std::uint16_t, float16>("u16->f16 away", 0.0, 65535.0, RoundingMode::NearestAway),
        int_to_float<std::uint32_t, float16>("u32->f16", 0.0, 7e4, RoundingMode::NearestEven),
        int_to_float<std::int64_t, float16>("i64->f16 negative", -7e4, 7e4, RoundingMode::TowardsNegative),
        int_to_float<std::int64_t, float>("i64->f32 negative", -9e18, 9e18, RoundingMode::TowardsNegative),
        int_to_float<std::uint64_t, double>("u64->f64", 0.0, 1.8e19, RoundingMode::NearestEven),
        int_to_float<std::uint64_t, float>("u64->f32", 0.0, 1.8e19, RoundingMode::NearestEven),
        int_to_float<std::int64_t, double>("i64->f64", -9e18, 9e18, RoundingMode::NearestEven),
        float_to_float<double, float>("f64->f32 no policy", std::nullopt, -1e30, 1e30),
        float_to_float<double, float>("f64->f32 clamp", OutOfRangeMode::Clamp, -1e30, 1e30),
        float_to_float<float, float16>("f32->f16 no policy", std::nullopt, -6e4, 6e4),
        float_to_float<double, float16>("f64->f16 no policy", std::nullopt, -6e4, 6e4),
        float_to_float<float16, float>("f16->f32", std::nullopt, -6e4, 6e4),
        float_to_float<float16, double>("f16->f64", std::nullopt, -6e4, 6e4),
        float_to_float<double, float>("f64->f32 zero", std::nullopt, -1e30, 1e30, RoundingMode::TowardsZero),
        float_to_float<double, float>("f64->f32 positive", std::nullopt, -1e30, 1e30, RoundingMode::TowardsPositive),
        float_to_float<double, float>("f64->f32 negative", std::nullopt, -1e30, 1e30, RoundingMode::TowardsNegative),
        float_to_float<double, float>("f64->f32 away", std::nullopt, -1e30, 1e30, RoundingMode::NearestAway),
        float_to_float<float, float16>("f32->f16 zero", std::nullopt, -6e4, 6e4, RoundingMode::TowardsZero),
        float_to_float<float, float16>("f32->f16 positive", std::nullopt, -6e4, 6e4, RoundingMode::TowardsPositive),
        float_to_float<float, float16>("f32->f16 negative", std::nullopt, -6e4, 6e4, RoundingMode::TowardsNegative),
        float_to_float<float, float16>("f32->f16 away", std::nullopt, -6e4, 6e4, RoundingMode::NearestAway),
        float_to_float<double, float16>("f64->f16 zero", std::nullopt, -6e4, 6e4, RoundingMode::TowardsZero),
        float_to_float<double, float16>("f64->f16 positive", std::nullopt, -6e4, 6e4, RoundingMode::TowardsPositive),
        float_to_float<double, float16>("f64->f16 negative", std::nullopt, -6e4, 6e4, RoundingMode::TowardsNegative),
        float_to_float<double, float16>("f64->f16 away", std::nullopt, -6e4, 6e4, RoundingMode::NearestAway),
        float_to_float<double, float16>("f64->f16 neg clamp", OutOfRangeMode::Clamp, -6e4, 6e4,
                                        RoundingMode::TowardsNegative),
    };
    std::printf("nearest-even unless a mode is named; medians of %d interleaved runs; memcpy moves the\n"
                "bytes read plus written (half each way); loop = element loop (Declining pinned);\n"
                "best = fastest level here\n",
                repetitions);
    for (const auto& op : operations) {
        if (!selected(op.name)) {
            continue;
        }
        // One pass over 10,000,000 elements and ten over 1,000,000 convert the same total. A chunk
        // of doubles makes 8192 * 400 = 3,276,800 conversions per run.
        report(op, "1e7 elements", large_elements, 1);
        report(op, "1e6 elements", large_elements / 10, 10);
        report(op, "64 KiB chunk", chunk_bytes / op.source_size, chunk_passes);
    }
    // The upper bound of 70000 lies above 65535, so the u16 row clamps as well as mapping NaN.
    const NanSentinelOperation sentinels[] = {
        nan_sentinel<double, std::uint8_t>("f64->u8 clamp NaN=255", -10.0, 265.0),
        nan_sentinel<double, std::uint16_t>("f64->u16 clamp NaN=max", -10.0, 70000.0),
    };
    std::printf("\nNaN mapped to a sentinel, 1%% NaNs in runs of 1-16; mapped loop = the element loop searching\n"
                "the map for every element; declining = the loop that maps NaN without a search\n");
    for (const auto& sentinel : sentinels) {
        if (!selected(sentinel.op.name)) {
            continue;
        }
        report_nan_sentinel(sentinel, "1e7 elements", large_elements, 1);
        report_nan_sentinel(sentinel, "64 KiB chunk", chunk_bytes / sentinel.op.source_size, chunk_passes);
    }
    // Matched against this fixed label and not the printed line, so the filter "f64" leaves it out
    // although the output mentions f64->u8.
    if (selected("1-element call")) {
        report_single_element_call();
    }
}
