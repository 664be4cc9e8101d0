#include "simd.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <string>

#include "../internal_failure.hpp"
#include "block_rules.hpp"
#include "block_table.hpp"
#include "levels.hpp"

// The named operations run the block kernel of their pair with their policy from the
// start, then the outcome rules from where it stopped. A block kernel stops before the
// first 32-element block holding an element that fails, and 32 is a multiple of the
// rules' blocks of 8 and 2, so the rules see every failing block whole.
namespace tarnwell::simd {
namespace {

using detail::BlockTable;
using tarnwell::detail::RangePolicy;

struct LevelRegistry {
    std::array<Level, 8> levels{};
    std::size_t count = 0;
};

const LevelRegistry& registry() noexcept {
    static const LevelRegistry instance = [] {
        LevelRegistry r;
        r.levels[r.count++] = Level::Declining;
        for (const auto& entry : detail::platform_levels()) {
            r.levels[r.count++] = entry.level;
        }
        return r;
    }();
    return instance;
}

const BlockTable* table_of(Level level) noexcept {
    for (const auto& entry : detail::platform_levels()) {
        if (entry.level == level) {
            return entry.blocks;
        }
    }
    return nullptr;
}

// The table every call uses; null declines. Starts at the fastest level.
std::atomic<const BlockTable*>& active_table() noexcept {
    static std::atomic<const BlockTable*> active{table_of(available_levels().back())};
    return active;
}

void require_rounding_mode(RoundingMode mode) {
    if (mode == RoundingMode::NearestAway) {
        throw InternalFailure("vector fast path called with nearest-away rounding");
    }
}

template <class S, class D>
void require_room(std::span<const S> src, std::span<D> dst) {
    if (dst.size() < src.size()) {
        throw InternalFailure("vector fast path called with a destination shorter than its source");
    }
}

// Shared shape of the four rounding operations.
template <std::size_t Block, class S, class D>
FastPathResult run_rounding(std::span<const S> src, std::span<D> dst, RoundingMode mode, detail::IntegerRule rule) {
    require_rounding_mode(mode);
    require_room(src, dst);
    const BlockKernel<S, D> kernel = block_kernel<S, D>();
    if (kernel == nullptr) {
        return Coverage::Declined;
    }
    const RangePolicy policy = rule.checked ? RangePolicy::Check : RangePolicy::Clamp;
    const std::size_t done = kernel(src.data(), dst.data(), src.size(), {mode, policy});
    return detail::finish_rounding<Block>(src, dst, mode, rule, done);
}

}  // namespace

const detail::BlockTable* detail::active_block_table() noexcept {
    return active_table().load(std::memory_order_relaxed);
}

FastPathResult try_f32_to_u8_clamp(std::span<const float> src, std::span<std::uint8_t> dst, RoundingMode mode) {
    return run_rounding<kernel_block_u8>(src, dst, mode, detail::uint8_clamp);
}

FastPathResult try_f64_to_u8_clamp(std::span<const double> src, std::span<std::uint8_t> dst, RoundingMode mode) {
    return run_rounding<kernel_block_u8>(src, dst, mode, detail::uint8_clamp);
}

FastPathResult try_f64_to_i32_clamp(std::span<const double> src, std::span<std::int32_t> dst, RoundingMode mode) {
    return run_rounding<kernel_block_i32>(src, dst, mode, detail::int32_clamp);
}

FastPathResult try_f64_to_i32_check(std::span<const double> src, std::span<std::int32_t> dst, RoundingMode mode) {
    return run_rounding<kernel_block_i32>(src, dst, mode, detail::int32_check);
}

// Converts while no block overflows; from the first block that does, the rest is written
// without the test and then scanned, so that the whole destination is written before the
// error is reported.
FastPathResult try_f64_to_f32_nearest(std::span<const double> src, std::span<float> dst, bool test_overflow) {
    require_room(src, dst);
    const BlockKernel<double, float> kernel = block_kernel<double, float>();
    if (kernel == nullptr) {
        return Coverage::Declined;
    }
    const std::size_t n = src.size();
    const RangePolicy policy = test_overflow ? RangePolicy::Check : RangePolicy::Clamp;
    const std::size_t scan_from = kernel(src.data(), dst.data(), n, {RoundingMode::NearestEven, policy});
    std::size_t i = scan_from;
    if (i != n) {
        i += kernel(src.data() + i, dst.data() + i, n - i, {RoundingMode::NearestEven, RangePolicy::Clamp});
    }
    for (; i < n; ++i) {
        dst[i] = static_cast<float>(src[i]);
    }
    if (!test_overflow) {
        return Coverage::Handled;
    }
    return detail::find_float32_overflow(src, dst, scan_from);
}

std::string_view to_str(Level level) noexcept {
    switch (level) {
        case Level::Declining:
            return "declining";
        case Level::Neon:
            return "neon";
        case Level::Sse41:
            return "sse4.1";
        case Level::Avx2:
            return "avx2";
        case Level::Avx512:
            return "avx512";
    }
    return "unknown";
}

std::span<const Level> available_levels() noexcept {
    const auto& r = registry();
    return {r.levels.data(), r.count};
}

Level active_level() noexcept {
    const BlockTable* table = active_table().load(std::memory_order_relaxed);
    for (const auto& entry : detail::platform_levels()) {
        if (entry.blocks == table) {
            return entry.level;
        }
    }
    return Level::Declining;
}

ScopedLevel::ScopedLevel(Level level) : previous_(active_level()) {
    const auto levels = available_levels();
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) {
        throw InternalFailure("vector level not available on this processor: " + std::string(to_str(level)));
    }
    active_table().store(table_of(level), std::memory_order_relaxed);
}

ScopedLevel::~ScopedLevel() { active_table().store(table_of(previous_), std::memory_order_relaxed); }

}  // namespace tarnwell::simd
