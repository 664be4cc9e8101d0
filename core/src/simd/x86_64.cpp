#include <cpuid.h>

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "levels.hpp"

// The x86-64 levels: the block kernels of each are built from one source with the level's
// flags (level_*.cpp); which of them the processor supports is found once at run time.
namespace tarnwell::simd::detail {
namespace {

// Not every compiler's feature test knows F16C, so ask the processor directly.
bool has_f16c() noexcept {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

}  // namespace

std::span<const LevelKernels> platform_levels() noexcept {
    static const auto supported = [] {
        __builtin_cpu_init();
        std::array<LevelKernels, 3> levels{};
        std::size_t count = 0;
        if (__builtin_cpu_supports("sse4.1")) {
            levels[count++] = {Level::Sse41, &sse41_block_kernels};
        }
        // The processors with AVX2 or AVX-512 also have the half-precision conversions;
        // the test only keeps a level from a processor that lacks them.
        const bool halves = __builtin_cpu_supports("avx2") && has_f16c();
        if (halves) {
            levels[count++] = {Level::Avx2, &avx2_block_kernels};
        }
        // The block kernels of this level are built for AVX-512 F, BW, DQ and VL together.
        const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
        if (halves && avx512) {
            levels[count++] = {Level::Avx512, &avx512_block_kernels};
        }
        return std::pair{levels, count};
    }();
    return {supported.first.data(), supported.second};
}

}  // namespace tarnwell::simd::detail
