#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "../element_types.hpp"
#include "../float_bits.hpp"
#include "../policy.hpp"

// The portable half of the vector-operation layer: fixed-width vectors of any element
// type as the compiler's generic vector extension, on which comparisons give lane masks
// (all ones or zero, in signed lanes of the element's width), `?:` selects lane by lane
// and __builtin_convertvector converts lane by lane with the scalar conversion's rules.
// Kernels use it through a level type `Ops` (lanes_sse41.hpp and its siblings), so that
// every function compiled for one level is a distinct symbol from the others'.
// `Generic<Ops>` holds every operation a kernel calls with a portable default, which a
// level overrides by defining one of the same name where it has a better one; the level
// itself adds only what the extension cannot express: rounding to an integral value in a
// named direction, the any-lane test and binary16 conversions. Which kernels a level can
// run at all is its `capabilities`.
namespace tarnwell::simd::lanes {

template <class T, std::size_t Bytes>
struct VectorOf {
    typedef T type __attribute__((vector_size(Bytes)));
};

template <class T, std::size_t Lanes>
using Vec = typename VectorOf<T, Lanes * sizeof(T)>::type;

// The signed integer of a size, the lane type of a mask over elements of that size.
template <std::size_t Bytes>
using SignedOfSize = std::conditional_t<
    Bytes == 1, std::int8_t,
    std::conditional_t<Bytes == 2, std::int16_t, std::conditional_t<Bytes == 4, std::int32_t, std::int64_t>>>;

template <class T, std::size_t Lanes>
using Mask = Vec<SignedOfSize<sizeof(T)>, Lanes>;

// What a level's instructions allow, read only where a level's kernel table is made: a
// kernel that one of these would have to emulate element by element is left to the
// element loop.
struct Capabilities {
    // Comparing 64-bit integer lanes (the integer kernels of 64-bit sources).
    bool compares_64_bit;
    // Widening binary16 to binary32 (every kernel of a float16 source).
    bool widens_float16;
    // Narrowing binary32 to binary16 with the rounding named in the instruction, never the
    // current direction (every kernel of a float16 target).
    bool narrows_float16;
};

template <class Ops>
struct Generic {
    template <class V>
    [[gnu::always_inline]] static V load(const void* p) noexcept {
        V v;
        __builtin_memcpy(&v, p, sizeof v);
        return v;
    }

    template <class V>
    [[gnu::always_inline]] static void store(void* p, V v) noexcept {
        __builtin_memcpy(p, &v, sizeof v);
    }

    // Whether any lane of a mask is set: the level's test for masks of 16 bytes up to
    // its width, one word's test for narrower ones.
    template <class M>
    [[gnu::always_inline]] static bool any(M mask) noexcept {
        if constexpr (sizeof(M) >= 16) {
            return Ops::any(mask);
        } else {
            std::uint64_t word = 0;
            __builtin_memcpy(&word, &mask, sizeof mask);
            return word != 0;
        }
    }

    template <class V, class T>
    [[gnu::always_inline]] static V splat(T value) noexcept {
        return V{} + static_cast<std::remove_reference_t<decltype(V{}[0])>>(value);
    }

    // The smaller and larger lane by lane, by the level's own instruction where it has
    // one that computes the same; with a NaN in either the result is `b`, which callers
    // only use where the block is flagged or the lane mapped anyway.
    template <class V>
    [[gnu::always_inline]] static V min(V a, V b) noexcept {
        if constexpr (requires { Ops::min(a, b); }) {
            return Ops::min(a, b);
        } else {
            return a < b ? a : b;
        }
    }

    template <class V>
    [[gnu::always_inline]] static V max(V a, V b) noexcept {
        if constexpr (requires { Ops::max(a, b); }) {
            return Ops::max(a, b);
        } else {
            return a > b ? a : b;
        }
    }

    // Lanes converted to W's type lane by lane, as the vector conversion does, by the
    // level's own instruction where it has one for the pair (`Ops::convert`).
    template <class W, class V>
    [[gnu::always_inline]] static W convert(V x) noexcept {
        if constexpr (requires { Ops::template convert<W>(x); }) {
            return Ops::template convert<W>(x);
        } else {
            return __builtin_convertvector(x, W);
        }
    }

    // Integer lanes inside int32's range widened or narrowed to int32: the level's own
    // widening where it has one (`Ops::to_int32`), else the lane conversion. Narrow lanes
    // widen a step at a time, within their signedness: GCC 12 converts a loaded byte
    // vector to int32 lanes directly one element at a time (uint8 to float16: 25x a copy).
    template <class V>
    [[gnu::always_inline]] static auto to_int32(V x) noexcept {
        using S = std::remove_cvref_t<decltype(x[0])>;
        constexpr std::size_t L = sizeof(V) / sizeof(S);
        if constexpr (requires { Ops::to_int32(x); }) {
            return Ops::to_int32(x);
        } else if constexpr (sizeof(S) == 1) {
            using Half = std::conditional_t<std::is_signed_v<S>, std::int16_t, std::uint16_t>;
            return to_int32(__builtin_convertvector(x, Vec<Half, L>));
        } else if constexpr (sizeof(S) == 2 && std::is_unsigned_v<S>) {
            return (Vec<std::int32_t, L>)__builtin_convertvector(x, Vec<std::uint32_t, L>);
        } else {
            return __builtin_convertvector(x, Vec<std::int32_t, L>);
        }
    }

    // int32 lanes whose values lie inside D's range, N vectors of L side by side (the
    // first lowest), narrowed to D: by the level's own narrowing where it has one
    // (`Ops::narrow_int32`), else the lane conversion.
    template <class D, std::size_t L, std::size_t N>
    [[gnu::always_inline]] static Vec<D, N * L> narrow_int32(const Vec<std::int32_t, L> (&parts)[N]) noexcept {
        if constexpr (requires { Ops::template narrow_int32<D, L, N>(parts); }) {
            return Ops::template narrow_int32<D, L, N>(parts);
        } else {
            Vec<std::int32_t, N * L> all;
            __builtin_memcpy(&all, parts, sizeof all);
            return __builtin_convertvector(all, Vec<D, N * L>);
        }
    }

    template <class D, std::size_t L>
    [[gnu::always_inline]] static Vec<D, L> narrow_int32(Vec<std::int32_t, L> x) noexcept {
        const Vec<std::int32_t, L> parts[1] = {x};
        return narrow_int32<D, L, 1>(parts);
    }

    // int32 lanes of any value narrowed to D (8 or 16 bits) modulo its width: by the
    // level's own narrowing, which is exact only inside D's range, of the lanes reduced
    // into it (masked, or shifted up and back for a sign), else by the lane conversion,
    // which truncates.
    template <class D, std::size_t L>
    [[gnu::always_inline]] static Vec<D, L> wrap_int32(Vec<std::int32_t, L> x) noexcept {
        const Vec<std::int32_t, L> parts[1] = {x};
        if constexpr (!requires { Ops::template narrow_int32<D, L, 1>(parts); }) {
            return __builtin_convertvector(x, Vec<D, L>);
        } else if constexpr (std::is_unsigned_v<D>) {
            return narrow_int32<D, L>(x & static_cast<std::int32_t>(ElementTraits<D>::max));
        } else {
            constexpr int dropped = 32 - 8 * static_cast<int>(sizeof(D));
            return narrow_int32<D, L>((Vec<std::int32_t, L>)((Vec<std::uint32_t, L>)x << dropped) >> dropped);
        }
    }

    // Rounding to an integral value in the mode, by the level's instruction. Nearest-away
    // is the element loop's floor(|x| + 1/2) with the sum rounded to nearest even in the
    // arithmetic type A of the source (binary32 for binary16 sources): an add, which rounds
    // so in the default environment every conversion runs in, and a round towards
    // negative. Binary64 lanes may hold binary32 values; their sum is exact wherever
    // binary32's could reach the next integer, so rounding it to binary32 gives binary32's
    // sum (float32 to int8 from exact operations alone: 4.5x NumPy's cast on AVX2).
    template <RoundingMode M, class A, class V>
    [[gnu::always_inline]] static V round(V x) noexcept {
        if constexpr (M != RoundingMode::NearestAway) {
            return Ops::template round<M>(x);
        } else {
            using T = std::remove_cvref_t<decltype(x[0])>;
            using K = decltype(x != x);
            static_assert(std::is_same_v<T, A> || (std::is_same_v<T, double> && std::is_same_v<A, float>));
            const K sign = splat<K>(ElementTraits<T>::sign_mask);
            V sum = (V)((K)x & ~sign) + T(0.5);
            if constexpr (!std::is_same_v<T, A>) {
                sum = convert<V>(narrow_float32<RoundingMode::NearestEven>(sum));
            }
            return (V)((K)Ops::template round<RoundingMode::TowardsNegative>(sum) | ((K)x & sign));
        }
    }

    // The step on D's bit pattern that takes the value of D nearest to x, ties to even,
    // whose pattern is `bits`, to x rounded in mode M: `widen` gives a pattern's value in
    // x's float lanes, exactly, so that comparing it with x is exact. The nearest value
    // is at most one unit from any other rounding of x. +1 on a pattern moves a value
    // away from zero and -1 towards it, so a step up is 1.0 with the nearest value's
    // sign. The step is formed as -1.0, 0.0 or +1.0 in x's lanes and reaches D's lane
    // width through the float-to-int32 conversion, which narrows the lanes in one
    // instruction where a mask conversion would need shuffles.
    template <class D, RoundingMode M, class V, class Bits, class Widen>
    [[gnu::always_inline]] static auto step_to_mode(V x, Bits bits, Widen widen) noexcept {
        using T = std::remove_cvref_t<decltype(x[0])>;
        constexpr std::size_t L = sizeof(V) / sizeof(T);
        using K = Mask<T, L>;
        using Step = Mask<D, L>;
        if constexpr (M == RoundingMode::NearestEven) {
            return Step{};
        } else {
            const auto to_step = [](V unit) {
                return narrow_int32<SignedOfSize<sizeof(D)>, L>(convert<Vec<std::int32_t, L>>(unit));
            };
            const auto where = [](K mask, V unit) { return (V)(mask & (K)unit); };
            const K magnitude = splat<K>(ElementTraits<T>::magnitude_mask);
            const V one = splat<V>(T(1));
            const V near = widen(bits);
            const V up = (V)((K)one | ((K)near & ~magnitude));
            if constexpr (M == RoundingMode::TowardsZero) {
                return (Step)-to_step(where((V)((K)x & magnitude) < (V)((K)near & magnitude), one));
            } else if constexpr (M == RoundingMode::TowardsPositive) {
                return (Step)to_step(where(x > near, up));
            } else if constexpr (M == RoundingMode::TowardsNegative) {
                return (Step)-to_step(where(x < near, up));
            } else {
                return (Step)to_step(where(x == (near + widen(bits + 1)) * T(0.5), one));
            }
        }
    }

    // 32-bit integer lanes converted to binary32 in the mode: by the level's instruction
    // where it names the rounding (`Ops::to_float32`, never nearest-away), else to nearest
    // and stepped by one unit on the bit pattern where the mode takes the source to the
    // nearest value's neighbour. The side is read from the source less the nearest value,
    // in 32-bit lanes modulo 2^32: the difference is at most 128 in magnitude, so it is
    // exact there. The nearest value is read back as an integer without a conversion out
    // of int32's range: from 2^31 on it is reduced by 2^31 first (unsigned sources), and
    // 2^31 itself is read as the float below it plus 128 (int32 to float32 in the directed
    // modes through binary64 lanes: 2.2x NumPy's cast, uint32 4.2x).
    template <RoundingMode M, class V>
    [[gnu::always_inline]] static auto to_float32(V x) noexcept {
        using S = std::remove_cvref_t<decltype(x[0])>;
        constexpr std::size_t L = sizeof(V) / sizeof(S);
        static_assert(sizeof(S) == 4 && std::is_integral_v<S>);
        using F = Vec<float, L>;
        using I = Vec<std::int32_t, L>;
        using U = Vec<std::uint32_t, L>;
        if constexpr (M != RoundingMode::NearestAway && requires { Ops::template to_float32<M>(x); }) {
            return Ops::template to_float32<M>(x);
        } else {
            const F nearest = convert<F>(x);
            if constexpr (M == RoundingMode::NearestEven) {
                return nearest;
            } else {
                constexpr float two_to_31 = 0x1p31f;
                constexpr float below_two_to_31 = 0x1.fffffep30f;
                U whole{};
                F low = nearest;
                if constexpr (std::is_unsigned_v<S>) {
                    const I high = (I)(nearest >= two_to_31);
                    low = nearest - (F)(high & (I)splat<F>(two_to_31));
                    whole = (U)(high & splat<I>(std::numeric_limits<std::int32_t>::min()));
                }
                const F kept = min(low, splat<F>(below_two_to_31));
                whole += (U)convert<I>(kept) + (U)((I)(low > kept) & splat<I>(128));
                const I beyond = (I)((U)x - whole);  // the source less the nearest value
                const I bits = (I)nearest;
                // A step of +1 on the pattern moves away from zero, -1 towards it (a true
                // mask lane is -1).
                const I negative = std::is_signed_v<S> ? (I)((I)x < 0) : I{};
                const I above = (I)(beyond > 0);
                const I below = (I)(beyond < 0);
                // Whether the source lies farther from zero than the nearest value, or nearer.
                const I outward = std::is_signed_v<S> ? (negative ? below : above) : above;
                const I inward = std::is_signed_v<S> ? (negative ? above : below) : below;
                I step;
                if constexpr (M == RoundingMode::TowardsZero) {
                    step = inward;
                } else if constexpr (M == RoundingMode::TowardsPositive) {
                    step = negative ? inward : -outward;
                } else if constexpr (M == RoundingMode::TowardsNegative) {
                    step = negative ? -outward : inward;
                } else {
                    // Nearest-away: a source halfway out to the next value from zero goes
                    // there (twice the difference has that spacing's sign only outwards).
                    const F spacing = (F)(bits + 1) - nearest;
                    step = -(I)(convert<F>(beyond + beyond) == spacing);
                }
                return (F)(bits + step);
            }
        }
    }

    // Binary64 lanes rounded to binary32 in the mode: by the level's instruction where it
    // names the rounding (`Ops::narrow_float32`), else to nearest and stepped.
    template <RoundingMode M, class V>
    [[gnu::always_inline]] static auto narrow_float32(V x) noexcept {
        constexpr std::size_t L = sizeof(V) / sizeof(double);
        static_assert(std::is_same_v<V, Vec<double, L>>);
        if constexpr (requires { Ops::template narrow_float32<M>(x); }) {
            return Ops::template narrow_float32<M>(x);
        } else {
            using Bits = Vec<std::uint32_t, L>;
            const Bits nearest = (Bits)__builtin_convertvector(x, Vec<float, L>);
            const auto widen = [](Bits bits) { return convert<Vec<double, L>>((Vec<float, L>)bits); };
            return (Vec<float, L>)(nearest + (Bits)step_to_mode<float, M>(x, nearest, widen));
        }
    }
};

}  // namespace tarnwell::simd::lanes
