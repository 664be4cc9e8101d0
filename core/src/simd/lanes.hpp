#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The portable half of the vector-operation layer: fixed-width vectors of any element
// type as the compiler's generic vector extension, on which comparisons give lane masks
// (all ones or zero, in signed lanes of the element's width), `?:` selects lane by lane
// and __builtin_convertvector converts lane by lane with the scalar conversion's rules.
// Each instruction set's header (lanes_sse41.hpp and its siblings) adds what the
// extension cannot express: rounding to an integral value in a named direction, the
// any-lane test, binary16 widening and, where the instruction set has it, converting
// 32-bit integers to binary32 in a named rounding direction (`converts_int32_rounded`)
// adding and narrowing binary64 to binary32 with the rounding named in the instruction
// (`embeds_rounding`), and looking 16-bit values up in a table by byte (`looks_up_bytes`).
// Kernels use both through a level type `Ops`, so that every function compiled for one
// level is a distinct symbol from the others'. `Generic<Ops>` holds the operations with a
// portable default, which a level overrides by defining one of the same name (the x86
// levels widen narrow integers, widen 32-bit lanes into 512-bit registers and take float
// minima and maxima in one instruction).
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
};

}  // namespace tarnwell::simd::lanes
