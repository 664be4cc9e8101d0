#include <cpuid.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "levels.hpp"

// The x86-64 levels: the block kernels of each are built from one source with the level's
// flags (level_*.cpp); which of them the processor supports is found once at run time.
namespace tarnwell::simd::detail {
namespace {

// Whether the running processor has a feature that a level may be built for; in a constant
// expression, whether this source knows how to ask.
constexpr bool has(std::string_view feature) noexcept {
    bool ask = !std::is_constant_evaluated();
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Not every compiler's feature test knows F16C, so ask the processor directly.
    return feature == "f16c"       ? !ask || (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0)
           : feature == "sse4.1"   ? !ask || __builtin_cpu_supports("sse4.1")
           : feature == "avx2"     ? !ask || __builtin_cpu_supports("avx2")
           : feature == "avx512f"  ? !ask || __builtin_cpu_supports("avx512f")
           : feature == "avx512bw" ? !ask || __builtin_cpu_supports("avx512bw")
           : feature == "avx512dq" ? !ask || __builtin_cpu_supports("avx512dq")
           : feature == "avx512vl" ? !ask || __builtin_cpu_supports("avx512vl")
                                   : false;
}

// Whether the processor has every feature of a comma-separated list.
constexpr bool has_all(std::string_view features) noexcept {
    for (std::size_t end = 0; !features.empty(); features.remove_prefix(std::min(end + 1, features.size()))) {
        end = std::min(features.find(','), features.size());
        if (!has(features.substr(0, end))) {
            return false;
        }
    }
    return true;
}

// Each level with the features the build compiled its sources for, slowest first.
constexpr std::array<std::pair<LevelKernels, std::string_view>, 3> built_levels = {{
    {{Level::Sse41, &sse41_block_kernels}, TARNWELL_LEVEL_FEATURES_sse41},
    {{Level::Avx2, &avx2_block_kernels}, TARNWELL_LEVEL_FEATURES_avx2},
    {{Level::Avx512, &avx512_block_kernels}, TARNWELL_LEVEL_FEATURES_avx512},
}};
static_assert(std::all_of(built_levels.begin(), built_levels.end(), [](const auto& level) { return has_all(level.second); }),
              "a level is built for a processor feature that this source cannot check");

}  // namespace

std::span<const LevelKernels> platform_levels() noexcept {
    static const auto supported = [] {
        __builtin_cpu_init();
        std::array<LevelKernels, built_levels.size()> levels{};
        std::size_t count = 0;
        for (const auto& [kernels, features] : built_levels) {
            if (has_all(features)) {
                levels[count++] = kernels;
            }
        }
        return std::pair{levels, count};
    }();
    return {supported.first.data(), supported.second};
}

}  // namespace tarnwell::simd::detail
