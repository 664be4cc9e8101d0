#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwell::simd {

// The instruction sets the block kernels can run on. Declining has no kernels, so that
// every conversion runs its element loop; it is always available and is what processors
// without a suitable vector unit get.
enum class Level : std::uint8_t { Declining, Neon, Sse41, Avx2, Avx512 };

std::string_view to_str(Level level) noexcept;

// The levels this build can run on this processor, Declining first and the fastest last.
// The fastest is chosen once, on first use, and serves every call unless pinned.
std::span<const Level> available_levels() noexcept;
Level active_level() noexcept;

// Pins the level for its lifetime, so that tests and benchmarks can run each
// implementation (or the element loops, through Declining) on one machine. Not meant
// for production code: it changes the level for every thread.
class ScopedLevel {
public:
    // Throws InternalFailure when the level is not available here.
    explicit ScopedLevel(Level level);
    ~ScopedLevel();
    ScopedLevel(const ScopedLevel&) = delete;
    ScopedLevel& operator=(const ScopedLevel&) = delete;

private:
    Level previous_;
};

}  // namespace tarnwell::simd
