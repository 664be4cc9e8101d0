// Coverage-guided differential harness of the core. The input bytes choose a pair, a
// rounding mode, a range policy, a scalar map of up to eight entries, the caller's
// floating-point environment and the slice; the slice is converted with the element
// loop and then at every vector level this processor has, into destinations prefilled
// with one pattern. Any difference in the values written, the error or the elements left
// untouched aborts the run.
//
// Input layout, read front to back (a short input reads as zeros past its end):
//   pair (1 byte), mode and policy (1), environment (1), map size (1), length (2),
//   destination pattern (1), the map's entries (source then target bytes), then per
//   element a tag byte and, for raw elements, the element's bytes.
#include <bit>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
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

namespace tarnwell {
namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    template <class T>
    T value() {
        unsigned char bytes[sizeof(T)] = {};
        for (unsigned char& b : bytes) {
            b = byte();
        }
        T v;
        std::memcpy(static_cast<void*>(&v), bytes, sizeof(T));
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

constexpr std::size_t max_map_entries = 8;
// Lengths reach past three blocks, so that whole blocks, tails and empty slices all occur.
constexpr std::size_t max_length = 4 * simd::block_elements + 8;
// Tag bytes at or above this give a small halfway-rich value instead of raw bytes.
constexpr std::uint8_t small_value_tags = 160;

template <Element S>
S small_value(std::uint8_t tag) {
    const int offset = static_cast<int>(tag) - (small_value_tags + 48);
    if constexpr (std::is_same_v<S, float16>) {
        return float16(static_cast<float>(offset) / 2);
    } else if constexpr (FloatElement<S>) {
        return static_cast<S>(offset / 2.0);
    } else {
        return static_cast<S>(offset);
    }
}

// Errors compare by the bits of their numbers, so that a NaN's sign and payload count.
bool same_error(const CastError& a, const CastError& b) {
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    if (a.index() != b.index()) {
        return false;
    }
    if (const auto* x = std::get_if<NanOrInf>(&a)) {
        return bits(x->value) == bits(std::get<NanOrInf>(b).value);
    }
    const auto& x = std::get<OutOfRange>(a);
    const auto& y = std::get<OutOfRange>(b);
    return bits(x.value) == bits(y.value) && bits(x.lo) == bits(y.lo) && bits(x.hi) == bits(y.hi);
}

// The caller environments the input can choose; the conversions must not see them.
void enter_environment(std::uint8_t choice) {
    switch (choice % 5) {
        case 1:
            std::fesetround(FE_UPWARD);
            break;
        case 2:
            std::fesetround(FE_DOWNWARD);
            break;
        case 3:
            std::fesetround(FE_TOWARDZERO);
            break;
        case 4:
#if defined(__x86_64__)
            _mm_setcsr(_mm_getcsr() | 0x8040u);  // flush-to-zero and denormals-are-zero
#elif defined(__aarch64__)
            {
                std::uint64_t fpcr;
                asm volatile("mrs %0, fpcr" : "=r"(fpcr));
                fpcr |= (std::uint64_t{1} << 24) | (std::uint64_t{1} << 19);
                asm volatile("msr fpcr, %0" : : "r"(fpcr) : "memory");
            }
#endif
            break;
        default:
            break;
    }
    asm volatile("" ::: "memory");
}

template <Element S, Element D>
bool has_own_outcome_rules(const CastConfig<S, D>& config) {
    if (!config.entries.empty()) {
        return false;
    }
    if constexpr (std::is_same_v<S, double> && std::is_same_v<D, float>) {
        return config.rounding == RoundingMode::NearestEven;
    } else if constexpr ((std::is_same_v<S, float> || std::is_same_v<S, double>) && std::is_same_v<D, std::uint8_t>) {
        return config.rounding != RoundingMode::NearestAway && config.out_of_range == OutOfRangeMode::Clamp;
    } else if constexpr (std::is_same_v<S, double> && std::is_same_v<D, std::int32_t>) {
        return config.rounding != RoundingMode::NearestAway && config.out_of_range != OutOfRangeMode::Wrap;
    } else {
        return false;
    }
}

[[noreturn]] void report(const std::string& what, std::string_view pair, simd::Level level) {
    std::fprintf(stderr, "difference: %s for %.*s at level %.*s\n", what.c_str(), static_cast<int>(pair.size()),
                 pair.data(), static_cast<int>(simd::to_str(level).size()), simd::to_str(level).data());
    std::abort();
}

template <Element S, Element D>
void run_pair(Reader& in) {
    const std::uint8_t mode_and_policy = in.byte();
    const std::uint8_t environment = in.byte();
    const std::size_t entry_count = in.byte() % (max_map_entries + 1);
    const std::size_t length = (in.value<std::uint16_t>()) % (max_length + 1);
    const std::uint8_t pattern = in.byte();

    CastConfig<S, D> config;
    config.rounding = static_cast<RoundingMode>(mode_and_policy % 5);
    switch (mode_and_policy / 5 % 3) {
        case 1:
            config.out_of_range = OutOfRangeMode::Clamp;
            break;
        case 2:
            config.out_of_range = OutOfRangeMode::Wrap;
            break;
        default:
            break;
    }
    for (std::size_t i = 0; i < entry_count; ++i) {
        const S source = in.value<S>();
        config.entries.push_back({source, in.value<D>()});
    }
    std::vector<S> src(length);
    for (S& element : src) {
        const std::uint8_t tag = in.byte();
        element = tag >= small_value_tags ? small_value<S>(tag) : in.value<S>();
    }

    const auto convert = [&](std::vector<D>& dst) {
        dst.assign(length, D{});
        if (length != 0) {
            std::memset(static_cast<void*>(dst.data()), pattern, length * sizeof(D));
        }
        std::fenv_t saved;
        std::fegetenv(&saved);
        enter_environment(environment);
        const CastResult result = convert_slice<S, D>(std::span<const S>(src), std::span<D>(dst), config);
        asm volatile("" ::: "memory");
        std::fesetenv(&saved);
        return result.has_value() ? std::optional<CastError>() : std::optional<CastError>(result.error());
    };

    // The named fast paths have outcome rules of their own (blocks written whole, the
    // first NaN of a block reported first): their levels must agree with one another.
    // Every other conversion must give the element loop's outcome at every level.
    const std::span<const simd::Level> levels = simd::available_levels();
    const simd::Level reference_level =
        has_own_outcome_rules<S, D>(config) && levels.size() > 1 ? levels[1] : simd::Level::Declining;
    std::vector<D> expected_dst;
    std::optional<CastError> expected_error;
    {
        const simd::ScopedLevel pinned(reference_level);
        expected_error = convert(expected_dst);
    }
    const std::string pair = std::string(ElementTraits<S>::name) + " to " + std::string(ElementTraits<D>::name);
    for (const simd::Level level : levels) {
        if (level == simd::Level::Declining && reference_level != simd::Level::Declining) {
            continue;
        }
        const simd::ScopedLevel pinned(level);
        std::vector<D> dst;
        const std::optional<CastError> error = convert(dst);
        if (length != 0 && std::memcmp(dst.data(), expected_dst.data(), length * sizeof(D)) != 0) {
            for (std::size_t i = 0; i < length; ++i) {
                if (std::memcmp(&dst[i], &expected_dst[i], sizeof(D)) != 0) {
                    report("destination element " + std::to_string(i), pair, level);
                }
            }
        }
        if (error.has_value() != expected_error.has_value()) {
            report(error ? "an error the element loop does not give" : "a missing error", pair, level);
        }
        if (error && !same_error(*error, *expected_error)) {
            report("a different error", pair, level);
        }
    }
}

}  // namespace
}  // namespace tarnwell

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarnwell;
    Reader in(data, size);
    constexpr std::size_t pairs = [] {
        std::size_t types = 0;
        for_each_type(ElementTypes{}, [&]<class>() { ++types; });
        return types * types;
    }();
    const std::size_t chosen = in.byte() % pairs;
    std::size_t index = 0;
    for_each_type(ElementTypes{}, [&]<class S>() {
        for_each_type(ElementTypes{}, [&]<class D>() {
            if (index++ == chosen) {
                run_pair<S, D>(in);
            }
        });
    });
    return 0;
}
