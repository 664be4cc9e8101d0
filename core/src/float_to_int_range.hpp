#pragma once

#include <optional>
#include <type_traits>

#include "element_types.hpp"
#include "float16.hpp"
#include "float_bits.hpp"
#include "policy.hpp"

// The per-pair facts of a float-to-integer conversion, derived from the traits table:
// shared by the element loops and the vector kernels, which must agree on every bound.
namespace tarnwell {

// The float type the arithmetic of a source float is done in: binary16 elements are
// widened (exactly) to binary32 and rounded, compared and wrapped there.
template <FloatElement F>
using ArithmeticFloat = std::conditional_t<std::is_same_v<F, float16>, float, F>;

template <FloatElement F>
constexpr ArithmeticFloat<F> widen_for_arithmetic(F x) noexcept {
    return static_cast<ArithmeticFloat<F>>(x);
}

// An integer rounded to nearest even in F, infinite beyond F's range, held exactly in
// the arithmetic type. binary16 goes through binary32, which gives the same results.
template <FloatElement F, IntegerElement I>
constexpr ArithmeticFloat<F> integer_in_precision_of(I value) noexcept {
    if constexpr (std::is_same_v<F, float16>) {
        return float16::widen(float16::narrow(static_cast<float>(value)));
    } else {
        return static_cast<F>(value);
    }
}

// The allowed range [lo, hi] of a float-to-integer pair: D's limits in the precision of
// the source type. A rounded-up upper bound (float32 to int32: 2^31) admits one value
// that D cannot hold; the conversion saturates it.
template <FloatElement F, IntegerElement D>
struct FloatToIntRange {
    using Arithmetic = ArithmeticFloat<F>;
    static constexpr Arithmetic lo = integer_in_precision_of<F>(ElementTraits<D>::min);
    static constexpr Arithmetic hi = integer_in_precision_of<F>(ElementTraits<D>::max);
    // 2^w, the number of values of D.
    static constexpr Arithmetic modulus = power_of_two<Arithmetic>(ElementTraits<D>::bits);
    // D's minimum and the power of two just above D's maximum: below the one and from
    // the other up there is no value of D to truncate to.
    static constexpr Arithmetic low_limit = static_cast<Arithmetic>(ElementTraits<D>::min);
    static constexpr Arithmetic high_limit =
        power_of_two<Arithmetic>(ElementTraits<D>::bits - (ElementTraits<D>::min < 0 ? 1 : 0));
    // The largest value of the arithmetic type below high_limit, and whether it is D's
    // maximum itself (false for the 64-bit types in binary64 and 32-bit ones in binary32).
    static constexpr Arithmetic below_high_limit = from_bits<Arithmetic>(to_bits(high_limit) - 1);
    static constexpr bool max_is_exact = static_cast<Arithmetic>(ElementTraits<D>::max) < high_limit;
    // Whether a value inside [lo, hi] can still lie outside D (only at a rounded-up or
    // infinite bound).
    static constexpr bool low_may_overflow = lo < low_limit;
    static constexpr bool high_may_overflow = hi >= high_limit;
};

namespace detail {

constexpr RangePolicy range_policy(std::optional<OutOfRangeMode> mode) noexcept {
    if (!mode) {
        return RangePolicy::Check;
    }
    return *mode == OutOfRangeMode::Clamp ? RangePolicy::Clamp : RangePolicy::Wrap;
}

}  // namespace detail

}  // namespace tarnwell
