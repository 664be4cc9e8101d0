#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "../element_types.hpp"
#include "../float16.hpp"
#include "../float_bits.hpp"
#include "../float_to_int_range.hpp"
#include "../int_to_float.hpp"
#include "../int_to_int.hpp"
#include "../policy.hpp"
#include "block_table.hpp"
#include "lanes.hpp"

// The block kernels written once against the vector-operation layer. Each level's source
// includes this header with its own `Ops` and is built with its own instruction-set flags,
// so the same templates become one set of functions per level. Nothing here calls code
// outside the level's own templates: a shared inline function built with one level's
// flags could otherwise be linked into another level's callers.
namespace tarnwell::simd::detail {

template <class Ops>
struct BlockKernels {
    using G = lanes::Generic<Ops>;
    using RangePolicy = tarnwell::detail::RangePolicy;

    // The float type a conversion from F to D computes in: F's arithmetic type, or
    // binary64 for binary32 and binary16 sources into 64-bit targets, whose lanes the processors
    // convert to 64-bit integers only from binary64 (float32 to int64 in binary32 lanes:
    // 2.6x NumPy's cast; in binary64 lanes: 1.0x). Every binary32 value and every
    // integral value rounded from one is exact in binary64, so results are the same.
    template <class F, class D>
    using Lane = std::conditional_t<sizeof(F) <= 4 && sizeof(D) == 8, double, ArithmeticFloat<F>>;
    template <class F, class D>
    static constexpr std::size_t lanes_of = Ops::bytes / sizeof(Lane<F, D>);
    template <class F, class D>
    using FloatVec = lanes::Vec<Lane<F, D>, lanes_of<F, D>>;
    template <class F, class D>
    using FloatMask = lanes::Mask<Lane<F, D>, lanes_of<F, D>>;

    template <class F, class D>
    [[gnu::always_inline]] static FloatVec<F, D> load(const F* p) noexcept {
        using V = FloatVec<F, D>;
        if constexpr (std::is_same_v<F, float16>) {
            const auto bits = G::template load<lanes::Vec<std::uint16_t, lanes_of<F, D>>>(p);
            return __builtin_convertvector(Ops::widen_float16(bits), V);
        } else if constexpr (std::is_same_v<Lane<F, D>, F>) {
            return G::template load<V>(p);
        } else {
            return __builtin_convertvector(G::template load<lanes::Vec<F, lanes_of<F, D>>>(p), V);
        }
    }

    // Rounding to an integral value in the mode. Nearest-away is the element loop's
    // floor(|x| + 1/2) with the sum rounded to nearest even in the arithmetic type A of
    // the source (the lanes may be wider), from exact operations only: the sum reaches
    // the next integer from a fraction of one half, from the largest value of A below one
    // half, and from odd integers between 2^(p-1) and 2^p, p being A's precision. Where
    // the level adds and narrows with a rounding named in the instruction, the sum itself
    // is taken (float64 to uint16 nearest-away: 2.2x NumPy's cast the long way). In
    // binary64 lanes holding binary32 values the sum is exact wherever binary32's sum could
    // reach the next integer, so rounding it to binary32 gives binary32's sum.
    template <RoundingMode M, class A, class V>
    [[gnu::always_inline]] static V round(V x) noexcept {
        if constexpr (M == RoundingMode::NearestAway) {
            using T = std::remove_cvref_t<decltype(x[0])>;
            using K = decltype(x != x);
            const K sign = G::template splat<K>(ElementTraits<T>::sign_mask);
            const V a = (V)((K)x & ~sign);
            if constexpr (Ops::embeds_rounding) {
                V sum = Ops::add_nearest_even(a, G::template splat<V>(T(0.5)));
                if constexpr (!std::is_same_v<T, A>) {
                    sum = __builtin_convertvector(Ops::template narrow_float32<RoundingMode::NearestEven>(sum), V);
                }
                return (V)((K)Ops::template round<RoundingMode::TowardsNegative>(sum) | ((K)x & sign));
            } else {
                constexpr int p = ElementTraits<A>::fraction_bits + 1;
                const V whole = Ops::template round<RoundingMode::TowardsZero>(a);
                const V fraction = a - whole;
                const V half = whole * T(0.5);
                const K odd = half != Ops::template round<RoundingMode::TowardsZero>(half);
                constexpr T largest_below_half = T(0.5) - power_of_two<T>(-p - 1);
                const K up = (fraction >= T(0.5)) | (a == largest_below_half) | ((a >= power_of_two<T>(p - 1)) & odd);
                const V rounded = whole + (V)(up & (K)G::template splat<V>(T(1)));
                return (V)((K)rounded | ((K)x & sign));
            }
        } else {
            return Ops::template round<M>(x);
        }
    }

    // Integral values inside D's range converted lane by lane. Targets up to 32 bits go
    // through 32-bit lanes, the widths the processors convert and narrow in.
    template <class D, class V>
    [[gnu::always_inline]] static auto to_integer(V c) noexcept {
        constexpr std::size_t L = sizeof(V) / sizeof(c[0]);
        if constexpr (sizeof(D) <= 2 && Ops::packs_int32) {
            return Ops::template pack_int32<D, L>(__builtin_convertvector(c, lanes::Vec<std::int32_t, L>));
        } else if constexpr (sizeof(D) <= 2 || std::is_same_v<D, std::int32_t>) {
            return __builtin_convertvector(__builtin_convertvector(c, lanes::Vec<std::int32_t, L>), lanes::Vec<D, L>);
        } else {
            return __builtin_convertvector(c, lanes::Vec<D, L>);
        }
    }

    template <class F, class D, RoundingMode M, RangePolicy P>
    static std::size_t float_to_int(const F* src, D* dst, std::size_t n) noexcept {
        using R = FloatToIntRange<F, D>;
        using A = ArithmeticFloat<F>;
        using T = Lane<F, D>;
        using V = FloatVec<F, D>;
        constexpr std::size_t L = lanes_of<F, D>;
        using Out = lanes::Vec<D, L>;
        using SignedOut = lanes::Mask<D, L>;
        // Under Clamp with D's maximum exact in T, clamping before rounding gives the same
        // values (as in the element loop) and only a NaN fails.
        constexpr bool clamp_first = P == RangePolicy::Clamp && R::max_is_exact;
        constexpr bool infinite_bounds = R::hi == std::numeric_limits<T>::infinity();
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            // The block's values stay in registers until the block is known to be clean:
            // stored narrow into a buffer and copied out wide, they stalled on store
            // forwarding (float64 to uint8 at 10^7 elements: 1.45x a copy of the bytes).
            Out values[block_elements / L];
            FloatMask<F, D> flagged{};
            // Every cache line of the block four KiB ahead: the hardware prefetcher alone
            // left float64 to uint8 at 1.5x a copy of the same bytes out of cache. A
            // prefetch past the end of the source is harmless.
            for (std::size_t line = 0; line < sizeof(F) * block_elements; line += 64) {
                __builtin_prefetch(reinterpret_cast<const char*>(src + i) + 4096 + line);
            }
            for (std::size_t j = 0; j < block_elements; j += L) {
                const V x = load<F, D>(src + i + j);
                Out value;
                if constexpr (clamp_first) {
                    flagged |= x != x;
                    const V c = G::min(G::max(x, G::template splat<V>(ElementTraits<D>::min)),
                                       G::template splat<V>(ElementTraits<D>::max));
                    value = to_integer<D>(round<M, A>(c));
                } else {
                    const V r = round<M, A>(x);
                    if constexpr (P == RangePolicy::Clamp) {
                        flagged |= x != x;
                    } else {
                        flagged |= ~((r >= R::lo) & (r <= R::hi));
                        if constexpr (P == RangePolicy::Wrap && infinite_bounds) {
                            flagged |= (r == R::hi) | (r == R::lo);  // an infinity never wraps
                        }
                    }
                    value = to_integer<D>(G::min(G::max(r, G::template splat<V>(R::low_limit)),
                                                 G::template splat<V>(R::below_high_limit)));
                    if constexpr (!R::max_is_exact) {
                        const SignedOut beyond = __builtin_convertvector(r >= R::high_limit, SignedOut);
                        value = (Out)(beyond ? G::template splat<SignedOut>(ElementTraits<D>::max) : (SignedOut)value);
                    }
                }
                values[j / L] = value;
            }
            if (Ops::any(flagged)) {
                break;
            }
            for (std::size_t j = 0; j < block_elements; j += L) {
                G::store(dst + i + j, values[j / L]);
            }
        }
        return i;
    }

    template <class F, class D, RoundingMode M>
    static std::size_t float_to_int(const F* src, D* dst, std::size_t n, RangePolicy policy) noexcept {
        switch (policy) {
            case RangePolicy::Check:
                return float_to_int<F, D, M, RangePolicy::Check>(src, dst, n);
            case RangePolicy::Clamp:
                return float_to_int<F, D, M, RangePolicy::Clamp>(src, dst, n);
            case RangePolicy::Wrap:
                return float_to_int<F, D, M, RangePolicy::Wrap>(src, dst, n);
        }
        return 0;
    }

    template <class S, class D, template <class, class, RoundingMode> class Family>
    static std::size_t by_mode(const S* src, D* dst, std::size_t n, BlockRule rule) noexcept {
        switch (rule.mode) {
            case RoundingMode::NearestEven:
                return Family<S, D, RoundingMode::NearestEven>::run(src, dst, n, rule);
            case RoundingMode::TowardsZero:
                return Family<S, D, RoundingMode::TowardsZero>::run(src, dst, n, rule);
            case RoundingMode::TowardsPositive:
                return Family<S, D, RoundingMode::TowardsPositive>::run(src, dst, n, rule);
            case RoundingMode::TowardsNegative:
                return Family<S, D, RoundingMode::TowardsNegative>::run(src, dst, n, rule);
            case RoundingMode::NearestAway:
                return Family<S, D, RoundingMode::NearestAway>::run(src, dst, n, rule);
        }
        return 0;  // writes nothing: the element loop converts the slice
    }

    template <class S, class D, RoundingMode M>
    struct FloatToInt {
        static std::size_t run(const S* src, D* dst, std::size_t n, BlockRule rule) noexcept {
            return float_to_int<S, D, M>(src, dst, n, rule.policy);
        }
    };

    // Checked integer narrowing: a block with a value outside D's range is flagged. From
    // 8- and 16-bit sources the generic vectors' lane conversion is fastest; from wider
    // ones a scalar loop that the level's compiler vectorises with its narrowing shuffles
    // is (uint32 to uint8 on AVX-512, 10^7 elements: 2.2 ms against 17 ms, 4.0 ms for a
    // copy of the same bytes), so each source width takes its own form.
    template <class S, class D>
    static std::size_t int_to_int_checked(const S* src, D* dst, std::size_t n) noexcept {
        using R = IntegerRange<S, D>;
        // A block holds fewer bytes of the narrowest sources than an AVX-512 vector.
        constexpr std::size_t L = std::min(Ops::bytes / sizeof(S), block_elements);
        using V = lanes::Vec<S, L>;
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            if constexpr (sizeof(S) <= 2) {
                // The block is tested before anything is converted, so a clean one goes
                // straight to the destination (int8 to uint32 through a block buffer:
                // 2.2x NumPy's cast).
                lanes::Mask<S, L> outside{};
                for (std::size_t j = 0; j < block_elements; j += L) {
                    const V x = G::template load<V>(src + i + j);
                    if constexpr (R::lo != ElementTraits<S>::min) {
                        outside |= x < R::lo;
                    }
                    if constexpr (R::hi != ElementTraits<S>::max) {
                        outside |= x > R::hi;
                    }
                }
                if (Ops::any(outside)) {
                    break;
                }
                for (std::size_t j = 0; j < block_elements; ++j) {
                    dst[i + j] = static_cast<D>(src[i + j]);
                }
            } else {
                D out[block_elements];
                unsigned outside = 0;
                for (std::size_t j = 0; j < block_elements; ++j) {
                    const S x = src[i + j];
                    outside |= static_cast<unsigned>(x < R::lo) | static_cast<unsigned>(x > R::hi);
                    out[j] = static_cast<D>(x);
                }
                if (outside != 0) {
                    break;
                }
                __builtin_memcpy(dst + i, out, sizeof out);
            }
        }
        return i;
    }

    // Integer narrowing under Clamp never fails: every whole block is saturated in a loop
    // the level's compiler vectorises (int64 to uint8 in the baseline's element loop,
    // which has no 64-bit compare: 2.5x NumPy's cast).
    template <class S, class D>
    static std::size_t int_to_int_clamped(const S* src, D* dst, std::size_t n) noexcept {
        using R = IntegerRange<S, D>;
        const std::size_t whole = n - n % block_elements;
        for (std::size_t i = 0; i < whole; ++i) {
            const S x = src[i];
            dst[i] = static_cast<D>(x < R::lo ? R::lo : (x > R::hi ? R::hi : x));
        }
        return whole;
    }

    // Integer pairs do not read the rounding mode.
    template <class S, class D>
    static std::size_t int_to_int(const S* src, D* dst, std::size_t n, BlockRule rule) noexcept {
        switch (rule.policy) {
            case RangePolicy::Check:
                return int_to_int_checked(src, dst, n);
            case RangePolicy::Clamp:
                return int_to_int_clamped(src, dst, n);
            case RangePolicy::Wrap:
                break;
        }
        return 0;
    }

    // Integer to binary32 under a directed mode or nearest-away: the nearest value, stepped
    // by one unit on its bit pattern where the source (exact in binary64, or judged by its
    // binary64 rounding beyond 2^53) lies on the side the mode asks for; the element
    // loop's rule, lane by lane. Never fails, so every block is stored.
    template <class S, class D, RoundingMode M>
    static std::size_t int_to_float(const S* src, D* dst, std::size_t n) noexcept {
        constexpr std::size_t L = Ops::bytes / sizeof(double);
        using Bits = FloatBits<D>;
        using Wide = lanes::Vec<double, L>;
        using Pattern = lanes::Vec<Bits, L>;
        using Step = lanes::Mask<D, L>;
        const auto widen = [](Pattern bits) { return __builtin_convertvector((lanes::Vec<float, L>)bits, Wide); };
        const auto step_where = [](auto mask, Bits step) {
            return __builtin_convertvector(mask, Step) & G::template splat<Step>(step);
        };
        constexpr auto towards_zero = static_cast<Bits>(-1);
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                const auto x = G::template load<lanes::Vec<S, L>>(src + i + j);
                const Wide exact = __builtin_convertvector(x, Wide);
                const auto nearest = __builtin_convertvector(x, lanes::Vec<float, L>);
                const Pattern bits = (Pattern)nearest;
                const Wide near = widen(bits);
                const Step negative = (Step)bits < 0;
                Step step;
                if constexpr (M == RoundingMode::TowardsZero) {
                    using WideMask = lanes::Mask<double, L>;
                    const auto magnitude = G::template splat<WideMask>(0x7fffffffffffffffLL);
                    step = step_where((Wide)((WideMask)exact & magnitude) < (Wide)((WideMask)near & magnitude),
                                      towards_zero);
                } else if constexpr (M == RoundingMode::TowardsPositive) {
                    step = step_where(exact > near, 1) ^ (negative & step_where(exact > near, towards_zero ^ 1));
                } else if constexpr (M == RoundingMode::TowardsNegative) {
                    step = step_where(exact < near, towards_zero) ^ (negative & step_where(exact < near, towards_zero ^ 1));
                } else {
                    const Wide farther = widen(bits + 1);
                    step = step_where(exact == (near + farther) * 0.5, 1);
                }
                G::store(dst + i + j, (Pattern)((Step)bits + step));
            }
        }
        return i;
    }

    // 32-bit integers to binary32 where the level converts in a named direction: exactly
    // the element loop's values, since every such source is exact in binary64. Nearest-away
    // differs from nearest-even only at a tie that went towards zero: there the source lies
    // half a unit beyond the truncated value t, and the result is t's neighbour away from
    // zero (int32 to float32 through binary64 lanes: 3.3x NumPy's cast).
    template <class S, RoundingMode M>
    static std::size_t int32_to_float32(const S* src, float* dst, std::size_t n) noexcept {
        constexpr std::size_t L = Ops::bytes / sizeof(float);
        using F = lanes::Vec<float, L>;
        using Bits = lanes::Vec<std::int32_t, L>;
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                const auto x = G::template load<lanes::Vec<S, L>>(src + i + j);
                if constexpr (M == RoundingMode::NearestAway) {
                    const F t = Ops::template to_float32<RoundingMode::TowardsZero>(x);
                    const F away = (F)((Bits)t + 1);
                    const auto beyond = x - __builtin_convertvector(t, lanes::Vec<S, L>);
                    const auto tie = __builtin_convertvector(beyond + beyond, F) == away - t;
                    G::store(dst + i + j, tie ? away : Ops::template to_float32<RoundingMode::NearestEven>(x));
                } else {
                    G::store(dst + i + j, Ops::template to_float32<M>(x));
                }
            }
        }
        return i;
    }

    // Integer lanes inside int32's range widened or narrowed to int32. Narrow lanes widen a
    // step at a time, within their signedness: GCC 12 converts a loaded byte vector to
    // int32 lanes directly one element at a time (uint8 to float16: 25x a copy).
    template <class V>
    [[gnu::always_inline]] static auto to_int32(V x) noexcept {
        using S = std::remove_cvref_t<decltype(x[0])>;
        constexpr std::size_t L = sizeof(V) / sizeof(S);
        if constexpr (sizeof(S) == 1) {
            using Half = std::conditional_t<std::is_signed_v<S>, std::int16_t, std::uint16_t>;
            return to_int32(__builtin_convertvector(x, lanes::Vec<Half, L>));
        } else if constexpr (sizeof(S) == 2 && std::is_unsigned_v<S>) {
            return (lanes::Vec<std::int32_t, L>)__builtin_convertvector(x, lanes::Vec<std::uint32_t, L>);
        } else {
            return __builtin_convertvector(x, lanes::Vec<std::int32_t, L>);
        }
    }

    // Integers to binary16: sources up to 2^24 in magnitude are exact in binary32, and any
    // beyond 2^17 lies as far past binary16's range (65520 already rounds to infinity) as
    // 2^17 does, so the sources are saturated there, converted exactly to binary32 and
    // rounded once in the mode by the level's binary16 narrowing (int8 to float16 through
    // binary64 lanes and a step: 16-23x a copy of the same bytes). Every 8-bit source is
    // exact in binary16, so where the level looks up 16-bit values by byte they come from
    // a table of all 256.
    template <class S, RoundingMode M>
    static std::size_t int_to_float16(const S* src, float16* dst, std::size_t n) noexcept {
        constexpr std::size_t L = Ops::bytes / sizeof(float);
        using F = lanes::Vec<float, L>;
        using Source = lanes::Vec<S, L>;
        constexpr S saturation = static_cast<S>(1 << 17);
        std::size_t i = 0;
        if constexpr (sizeof(S) == 1 && Ops::looks_up_bytes) {
            static constexpr auto values = [] {
                std::array<std::uint16_t, 256> t{};
                for (std::size_t b = 0; b < t.size(); ++b) {
                    t[b] = float16::narrow(static_cast<float>(static_cast<S>(b)));
                }
                return t;
            }();
            const auto table = Ops::byte_table(values.data());
            for (; n - i >= block_elements; i += block_elements) {
                G::store(dst + i, Ops::look_up(table, G::template load<lanes::Vec<std::uint8_t, block_elements>>(src + i)));
            }
            return i;
        }
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                Source x = G::template load<Source>(src + i + j);
                if constexpr (sizeof(S) > 2) {
                    x = G::min(x, G::template splat<Source>(saturation));
                    if constexpr (std::is_signed_v<S>) {
                        x = G::max(x, G::template splat<Source>(-saturation));
                    }
                }
                F f = __builtin_convertvector(to_int32(x), F);
                if constexpr (M == RoundingMode::NearestAway) {
                    // A tie is an integer halfway between two binary16 values at least 2
                    // apart; a relative 2^-17 away from zero takes it past the midpoint
                    // under any rounding of the product, and moves no other integer below
                    // 65520 across one.
                    f = f * (1.0f + 0x1p-17f);
                }
                constexpr RoundingMode narrowing = M == RoundingMode::NearestAway ? RoundingMode::NearestEven : M;
                G::store(dst + i + j, Ops::template narrow_float16<narrowing>(f));
            }
        }
        return i;
    }

    template <class S, class D, RoundingMode M>
    struct IntToFloat {
        static std::size_t run(const S* src, D* dst, std::size_t n, BlockRule) noexcept {
            if constexpr (std::is_same_v<D, float16>) {
                return int_to_float16<S, M>(src, dst, n);
            } else if constexpr (M == RoundingMode::NearestEven) {
                return 0;
            } else if constexpr (Ops::converts_int32_rounded && std::is_same_v<D, float> && sizeof(S) == 4) {
                return int32_to_float32<S, M>(src, dst, n);
            } else {
                return int_to_float<S, D, M>(src, dst, n);
            }
        }
    };

    // Float narrowing lane by lane as the element loop does it: the nearest value, ties to
    // even (float64 to float16 through binary32), widened back exactly and compared with
    // the source in the source's own format, where the comparison is exact, then stepped
    // by one unit on its bit pattern where the mode asks. A NaN compares false everywhere,
    // so it keeps its quiet conversion. Float16 targets need the level's binary16 narrowing.
    template <class S, class D, std::size_t L>
    [[gnu::always_inline]] static lanes::Vec<FloatBits<D>, L> nearest_bits(lanes::Vec<S, L> x) noexcept {
        const auto single = __builtin_convertvector(x, lanes::Vec<float, L>);
        if constexpr (std::is_same_v<D, float16>) {
            return Ops::narrow_float16(single);
        } else {
            return (lanes::Vec<FloatBits<D>, L>)single;
        }
    }

    template <class S, class D, std::size_t L>
    [[gnu::always_inline]] static lanes::Vec<S, L> widen_bits(lanes::Vec<FloatBits<D>, L> bits) noexcept {
        if constexpr (std::is_same_v<D, float16>) {
            return __builtin_convertvector(Ops::widen_float16(bits), lanes::Vec<S, L>);
        } else {
            return __builtin_convertvector((lanes::Vec<float, L>)bits, lanes::Vec<S, L>);
        }
    }

    // A directed mode rounds once where the level narrows in a direction named in the
    // instruction: binary32 to binary16 always, binary64 with embedded rounding. Rounding
    // to binary32 and then to binary16 in the same direction is rounding once, since every
    // binary16 value is a binary32 value.
    template <class S, class D, RoundingMode M>
    static constexpr bool rounds_directly = M != RoundingMode::NearestEven && M != RoundingMode::NearestAway &&
                                            (std::is_same_v<S, float> || Ops::embeds_rounding);

    template <class S, class D, RoundingMode M, class V>
    [[gnu::always_inline]] static auto directed_bits(V x) noexcept {
        constexpr std::size_t L = sizeof(V) / sizeof(S);
        if constexpr (std::is_same_v<S, float>) {
            return Ops::template narrow_float16<M>(x);
        } else if constexpr (std::is_same_v<D, float16>) {
            return Ops::template narrow_float16<M>(Ops::template narrow_float32<M>(x));
        } else {
            return (lanes::Vec<std::uint32_t, L>)Ops::template narrow_float32<M>(x);
        }
    }

    template <class S, class D, RoundingMode M, bool TestOverflow, bool TestNan>
    static std::size_t narrow_float(const S* src, D* dst, std::size_t n) noexcept {
        using Traits = ElementTraits<D>;
        constexpr std::size_t L = Ops::bytes / sizeof(S);
        using V = lanes::Vec<S, L>;
        using K = lanes::Mask<S, L>;
        using Step = lanes::Mask<D, L>;
        constexpr bool screened = TestOverflow || TestNan;
        // The step, formed as -1.0, 0.0 or +1.0 in the source's lanes, reaches the target's
        // lane width through the processor's float-to-int32 conversion, which narrows the
        // lanes in one instruction where a mask conversion would need shuffles.
        const auto to_step = [](V unit) {
            const auto whole = __builtin_convertvector(unit, lanes::Vec<std::int32_t, L>);
            if constexpr (sizeof(D) == 4) {
                return whole;
            } else if constexpr (Ops::packs_int32) {
                return Ops::template pack_int32<std::int16_t, L>(whole);
            } else {
                return __builtin_convertvector(whole, Step);
            }
        };
        const auto where = [](K mask, V unit) { return (V)(mask & (K)unit); };
        const K magnitude_bits = G::template splat<K>(ElementTraits<S>::magnitude_mask);
        const V one = G::template splat<V>(S(1));
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            // Kept in registers until the block is known to be clean: stored to a buffer in
            // halves and copied out whole, they stalled on store forwarding (float32 to
            // float16 nearest-away: 11x a copy of the same bytes).
            Step values[block_elements / L];
            K flagged{};
            for (std::size_t j = 0; j < block_elements; j += L) {
                const V x = G::template load<V>(src + i + j);
                const V absolute = (V)((K)x & magnitude_bits);
                auto bits = nearest_bits<S, D, L>(x);
                Step step{};
                if constexpr (rounds_directly<S, D, M>) {
                    bits = directed_bits<S, D, M>(x);
                } else if constexpr (M != RoundingMode::NearestEven) {
                    const V near = widen_bits<S, D, L>(bits);
                    // +1 on the pattern moves a value away from zero, so the step up is +1
                    // for a positive result and -1 for a negative one: 1.0 with its sign.
                    const V up = (V)((K)one | ((K)near & ~magnitude_bits));
                    if constexpr (M == RoundingMode::TowardsZero) {
                        step = (Step)-(Step)(to_step(where(absolute < (V)((K)near & magnitude_bits), one)));
                    } else if constexpr (M == RoundingMode::TowardsPositive) {
                        step = (Step)to_step(where(x > near, up));
                    } else if constexpr (M == RoundingMode::TowardsNegative) {
                        step = (Step)-(Step)(to_step(where(x < near, up)));
                    } else {
                        const V farther = widen_bits<S, D, L>(bits + 1);
                        step = (Step)to_step(where(x == (near + farther) * S(0.5), one));
                    }
                }
                const Step result = (Step)bits + step;
                if constexpr (TestOverflow) {
                    const Step infinite = (result & G::template splat<Step>(Traits::magnitude_mask)) ==
                                          G::template splat<Step>(Traits::infinity_bits);
                    flagged |= __builtin_convertvector(infinite, K) & (absolute < std::numeric_limits<S>::infinity());
                }
                if constexpr (TestNan) {
                    flagged |= x != x;
                }
                values[j / L] = result;
            }
            if constexpr (screened) {
                if (Ops::any(flagged)) {
                    break;
                }
            }
            for (std::size_t j = 0; j < block_elements; j += L) {
                G::store(dst + i + j, values[j / L]);
            }
        }
        return i;
    }

    template <class S, class D, RoundingMode M>
    struct NarrowFloat {
        static std::size_t run(const S* src, D* dst, std::size_t n, BlockRule rule) noexcept {
            const bool overflow = rule.policy != RangePolicy::Clamp;
            if (overflow) {
                return rule.nan_mapped ? narrow_float<S, D, M, true, true>(src, dst, n)
                                       : narrow_float<S, D, M, true, false>(src, dst, n);
            }
            return rule.nan_mapped ? narrow_float<S, D, M, false, true>(src, dst, n)
                                   : narrow_float<S, D, M, false, false>(src, dst, n);
        }
    };

    // binary16 widening: exact, so only a NaN under a map flags a block.
    template <class D, bool TestNan>
    static std::size_t widen_from_float16(const float16* src, D* dst, std::size_t n) noexcept {
        constexpr std::size_t L = Ops::bytes / sizeof(float);
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            D out[block_elements];
            D* const to = TestNan ? out : dst + i;
            lanes::Mask<float, L> flagged{};
            for (std::size_t j = 0; j < block_elements; j += L) {
                const lanes::Vec<float, L> x =
                    Ops::widen_float16(G::template load<lanes::Vec<std::uint16_t, L>>(src + i + j));
                if constexpr (TestNan) {
                    flagged |= x != x;
                }
                G::store(to + j, __builtin_convertvector(x, lanes::Vec<D, L>));
            }
            if constexpr (TestNan) {
                if (Ops::any(flagged)) {
                    break;
                }
                __builtin_memcpy(dst + i, out, sizeof out);
            }
        }
        return i;
    }

    template <class D>
    static std::size_t widen_from_float16(const float16* src, D* dst, std::size_t n, BlockRule rule) noexcept {
        return rule.nan_mapped ? widen_from_float16<D, true>(src, dst, n) : widen_from_float16<D, false>(src, dst, n);
    }

    // The float pairs' kernels, where the level has the conversions they need.
    template <class S, class D>
    static constexpr BlockKernel<S, D> float_kernel_for() noexcept {
        if constexpr (sizeof(D) < sizeof(S)) {
            if constexpr (std::is_same_v<D, float16> && !Ops::narrows_float16) {
                return nullptr;
            } else {
                return &by_mode<S, D, NarrowFloat>;
            }
        } else if constexpr (std::is_same_v<S, float16> && !std::is_same_v<D, float16> && Ops::has_float16) {
            return &widen_from_float16<D>;
        } else {
            // Identity copies and float32 to float64 vectorise as plain loops.
            return nullptr;
        }
    }

    template <class S, class D>
    static constexpr BlockKernel<S, D> kernel_for() noexcept {
        if constexpr (FloatElement<S> && FloatElement<D>) {
            return float_kernel_for<S, D>();
        } else if constexpr (FloatElement<S> && IntegerElement<D>) {
            if constexpr (std::is_same_v<S, float16> && !Ops::has_float16) {
                return nullptr;
            } else {
                return &by_mode<S, D, FloatToInt>;
            }
        } else if constexpr (IntegerElement<S> && (std::is_same_v<D, float> || std::is_same_v<D, float16>)) {
            if constexpr (std::is_same_v<D, float16> ? !Ops::narrows_float16 : int_to_float_always_nearest<S, D>) {
                return nullptr;
            } else {
                return &by_mode<S, D, IntToFloat>;
            }
        } else if constexpr (IntegerElement<S> && IntegerElement<D>) {
            if constexpr (IntegerRange<S, D>::lossless || (sizeof(S) == 8 && !Ops::has_64_bit_compare)) {
                return nullptr;
            } else {
                return &int_to_int<S, D>;
            }
        } else {
            return nullptr;
        }
    }

    static constexpr BlockTable table() noexcept {
        BlockTable t{};
        for_each_type(ElementTypes{}, [&]<class S>() {
            for_each_type(ElementTypes{}, [&]<class D>() { std::get<BlockKernel<S, D>>(t) = kernel_for<S, D>(); });
        });
        return t;
    }
};

}  // namespace tarnwell::simd::detail
