/*
 * Keeps one process-wide atomic pointer to the block table in use and answers level queries from
 * it. First use sets it to the fastest level's table; ScopedLevel swaps it and later puts it back.
 * The level itself is not stored: active_level finds it by matching the pointer against
 * platform_levels, and null stands for Declining.
 */
#include "simd.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <string>

#include "../internal_failure.hpp"
#include "block_table.hpp"
#include "levels.hpp"

namespace tarnwell::simd {
namespace {

using detail::BlockTable;

struct LevelRegistry {
    // Slots past count also read as Declining, the zero value, so only count tells which are
    // filled.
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
    // back() is valid even when platform_levels is empty, because registry() puts Declining in
    // first.
    static std::atomic<const BlockTable*> active{table_of(available_levels().back())};
    return active;
}

}  // namespace

const detail::BlockTable* detail::active_block_table() noexcept {
    return active_table().load(std::memory_order_relaxed);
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

// The current level is read before the check; if that throws, the destructor does not run and the
// table stays unchanged.
ScopedLevel::ScopedLevel(Level level) : previous_(active_level()) {
    const auto levels = available_levels();
    if (std::find(levels.begin(), levels.end(), level) == levels.end()) {
        throw InternalFailure("vector level not available on this processor: " + std::string(to_str(level)));
    }
    active_table().store(table_of(level), std::memory_order_relaxed);
}

// Nested pins must end in reverse order: with Declining pinned inside Sse41, the inner end
// restores Sse41 and the outer one the starting level.
ScopedLevel::~ScopedLevel() { active_table().store(table_of(previous_), std::memory_order_relaxed); }

}  // namespace tarnwell::simd
