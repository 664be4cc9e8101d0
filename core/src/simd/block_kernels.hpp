#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "../cast_config.hpp"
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

// What a kernel is built for: no map; one entry, keyed by a value or by NaN, each tested
// by a single compare; or up to block_map_capacity entries counted at run time.
enum class MapShape { None, OneKey, OneNanKey, Counted };

template <class Ops>
struct BlockKernels {
    using G = lanes::Generic<Ops>;
    using RangePolicy = tarnwell::detail::RangePolicy;

    // A rule's scalar map in L lanes, splatted once per call. Keys are compared in the
    // lanes a kernel loads its source into: S's own values, a float source widened exactly
    // into wider float lanes (so every comparison keeps its outcome), or the bit patterns
    // of a float source that is only copied; integer sources also in wider integer lanes
    // (widened as the kernel widens its lanes) or in float lanes where every value of S is
    // exact there. Targets are held as the bits of D (TargetElement) in lanes of the same
    // width, in whatever type the kernel stores, or in wider integer lanes whose modular
    // narrowing keeps those bits, or as the values of an integer D in float lanes where
    // each is exact, for a kernel that selects before it narrows.
    //
    // A kernel is built for the map's shape (see MapShape): a single entry is one compare
    // and one select whose mask comes straight from the compare (float64 to uint8 clamp
    // with a NaN key tested through the general key test: 1.5-1.9x the conversion without
    // a map).
    template <class S, class Key, class Target, std::size_t L, class TargetElement = Target,
              MapShape Shape = MapShape::Counted>
    struct MapLanes {
        using Keys = lanes::Vec<Key, L>;
        using Hits = lanes::Mask<Key, L>;
        using Targets = lanes::Vec<Target, L>;
        static constexpr bool float_lanes = std::is_floating_point_v<Key>;
        static constexpr bool float_bits = FloatElement<S> && !float_lanes;
        static constexpr std::size_t slots = Shape == MapShape::Counted ? block_map_capacity : 1;
        static constexpr std::size_t entries = Shape == MapShape::None ? 0 : slots;

        Keys keys[slots];
        Hits nan_keys[slots];
        Hits zero_keys[slots];
        Targets targets[slots];
        std::size_t count;

        explicit MapLanes(const BlockMap& map) noexcept : count(std::min(map.count, entries)) {
            static_assert(sizeof(Target) <= sizeof(std::uint64_t));
            for (std::size_t k = 0; k < count; ++k) {
                const double value = map.key_values[k];
                if constexpr (float_lanes && IntegerElement<S>) {
                    S key;
                    __builtin_memcpy(&key, &map.keys[k], sizeof key);
                    keys[k] = G::template splat<Keys>(key);
                } else if constexpr (float_lanes) {
                    keys[k] = G::template splat<Keys>(static_cast<Key>(value));
                } else if constexpr (IntegerElement<S> && sizeof(Key) > sizeof(S)) {
                    // Widened as the lanes are, modularly within S's signedness.
                    S key;
                    __builtin_memcpy(&key, &map.keys[k], sizeof key);
                    keys[k] = G::template splat<Keys>(static_cast<Key>(key));
                } else {
                    Key key;
                    __builtin_memcpy(&key, &map.keys[k], sizeof key);
                    keys[k] = G::template splat<Keys>(key);
                }
                if constexpr (FloatElement<S>) {
                    nan_keys[k] = G::template splat<Hits>(value != value ? -1 : 0);
                    zero_keys[k] = G::template splat<Hits>(value == 0 ? -1 : 0);
                }
                if constexpr (std::is_floating_point_v<Target> && IntegerElement<TargetElement>) {
                    TargetElement target;
                    __builtin_memcpy(&target, &map.targets[k], sizeof target);
                    targets[k] = G::template splat<Targets>(target);
                } else {
                    // Splatted as integer bits: a float splat adds to zero, which would
                    // quieten a signalling NaN target.
                    lanes::SignedOfSize<sizeof(Target)> bits;
                    __builtin_memcpy(&bits, &map.targets[k], sizeof bits);
                    targets[k] = (Targets)G::template splat<lanes::Mask<Target, L>>(bits);
                }
            }
        }

        // The element loop's key test lane by lane: equal values, a NaN for a NaN key, and
        // for bit patterns either zero for a zero key.
        [[gnu::always_inline]] Hits matches(Keys x, std::size_t k) const noexcept {
            if constexpr (Shape == MapShape::OneNanKey && float_lanes) {
                return x != x;
            } else if constexpr (Shape == MapShape::OneNanKey) {
                return (x & G::template splat<Keys>(ElementTraits<S>::magnitude_mask)) > ElementTraits<S>::infinity_bits;
            } else if constexpr (Shape == MapShape::OneKey && float_lanes) {
                return x == keys[k];
            } else if constexpr (float_lanes && FloatElement<S>) {
                return (x == keys[k]) | (nan_keys[k] & (x != x));
            } else if constexpr (float_bits) {
                const Keys magnitude = x & G::template splat<Keys>(ElementTraits<S>::magnitude_mask);
                return (x == keys[k]) | (zero_keys[k] & (magnitude == 0)) |
                       (nan_keys[k] & (magnitude > ElementTraits<S>::infinity_bits));
            } else {
                return x == keys[k];
            }
        }

        // Puts into each lane of `values` whose source matches a key the target of the
        // first matching entry (the entries are applied last to first), and returns the
        // lanes that matched.
        [[gnu::always_inline]] Hits apply(Keys x, Targets& values) const noexcept {
            Hits mapped{};
            for (std::size_t k = used(); k-- > 0;) {
                const Hits hit = matches(x, k);
                values = G::template convert<lanes::Mask<Target, L>>(hit) ? targets[k] : values;
                mapped |= hit;
            }
            return mapped;
        }

        // The lanes whose source matches any key.
        [[gnu::always_inline]] Hits matched(Keys x) const noexcept {
            Hits mapped{};
            for (std::size_t k = 0; k < used(); ++k) {
                mapped |= matches(x, k);
            }
            return mapped;
        }

        [[gnu::always_inline]] std::size_t used() const noexcept {
            return Shape == MapShape::Counted ? count : entries;
        }
    };

    // Calls `run` with the shape of a map from S, as an integral constant, for the kernel
    // built for it.
    template <class S, class Run>
    [[gnu::always_inline]] static std::size_t by_shape(const BlockMap& map, Run&& run) noexcept {
        const auto with = [&]<MapShape Shape>() { return run(std::integral_constant<MapShape, Shape>{}); };
        if (map.count == 0) {
            return with.template operator()<MapShape::None>();
        }
        if (map.count > 1) {
            return with.template operator()<MapShape::Counted>();
        }
        if constexpr (FloatElement<S>) {
            if (map.key_values[0] != map.key_values[0]) {
                return with.template operator()<MapShape::OneNanKey>();
            }
        }
        return with.template operator()<MapShape::OneKey>();
    }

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
            return G::template convert<V>(Ops::widen_float16(bits));
        } else if constexpr (std::is_same_v<Lane<F, D>, F>) {
            return G::template load<V>(p);
        } else {
            return G::template convert<V>(G::template load<lanes::Vec<F, lanes_of<F, D>>>(p));
        }
    }

    // Integral values inside D's range, N vectors side by side, converted lane by lane.
    // Targets up to 32 bits go through 32-bit lanes, the widths the processors convert
    // and narrow in.
    template <class D, class V, std::size_t N>
    [[gnu::always_inline]] static auto to_integer(const V (&c)[N]) noexcept {
        constexpr std::size_t L = sizeof(V) / sizeof(c[0][0]);
        if constexpr (sizeof(D) <= 2 || std::is_same_v<D, std::int32_t>) {
            lanes::Vec<std::int32_t, L> ints[N];
            for (std::size_t k = 0; k < N; ++k) {
                ints[k] = G::template convert<lanes::Vec<std::int32_t, L>>(c[k]);
            }
            return G::template narrow_int32<D, L, N>(ints);
        } else {
            static_assert(N == 1);
            return G::template convert<lanes::Vec<D, L>>(c[0]);
        }
    }

    template <class F, class D, RoundingMode M, bool Clamp, MapShape Shape>
    static std::size_t float_to_int(const F* src, D* dst, std::size_t n, const BlockMap& map) noexcept {
        using R = FloatToIntRange<F, D>;
        using A = ArithmeticFloat<F>;
        using T = Lane<F, D>;
        using V = FloatVec<F, D>;
        constexpr std::size_t L = lanes_of<F, D>;
        // Under Clamp with D's maximum exact in T, clamping before rounding gives the same
        // values (as in the element loop) and only a NaN fails.
        constexpr bool clamp_first = Clamp && R::max_is_exact;
        // Where every value of D is exact in T, the map's targets go into the rounded
        // values before they are narrowed: the lane masks are then already of the width
        // they select in (float64 to uint8 selecting in the narrow lanes: 1.6x the
        // conversion without a map).
        constexpr bool select_rounded =
            R::max_is_exact && std::numeric_limits<D>::digits <= std::numeric_limits<T>::digits;
        using Targets = std::conditional_t<select_rounded, T, D>;
        [[maybe_unused]] const MapLanes<F, T, Targets, L, D, Shape> mapping(map);
        // Under Clamp only a NaN fails, and a lane matching a key other than NaN is not
        // one: the map then takes its targets but clears no failure (float16 to int8 with
        // one key: the clearing was a fifth of the conversion's time).
        constexpr bool map_clears_failures = !(Clamp && Shape == MapShape::OneKey);
        [[maybe_unused]] const auto clear_mapped = [&](FloatMask<F, D>& fails, FloatMask<F, D> hit)
            __attribute__((always_inline)) {
            if constexpr (map_clears_failures) {
                fails &= ~hit;
            }
        };
        // Narrow targets are packed from several vectors at once, eight lanes or more:
        // narrowed and stored two at a time, float64 to uint8 on SSE4.1 took 1.9x the
        // time. A fix-up of the narrowed lanes (a bound that is not exact, a map
        // selecting among them) takes one vector at a time.
        constexpr bool fixes_narrowed = (!R::max_is_exact && Clamp) || (Shape != MapShape::None && !select_rounded);
        constexpr std::size_t group = sizeof(D) <= 2 && L < 8 && !fixes_narrowed ? 8 / L : 1;
        constexpr std::size_t W = L * group;
        using Out = lanes::Vec<D, W>;
        using SignedOut = lanes::Mask<D, L>;
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            // The block's values stay in registers until the block is known to be clean:
            // stored narrow into a buffer and copied out wide, they stalled on store
            // forwarding (float64 to uint8 at 10^7 elements: 1.45x a copy of the bytes).
            Out values[block_elements / W];
            FloatMask<F, D> flagged{};
            // Every cache line of the block four KiB ahead: the hardware prefetcher alone
            // left float64 to uint8 at 1.5x a copy of the same bytes out of cache. A
            // prefetch past the end of the source is harmless.
            for (std::size_t line = 0; line < sizeof(F) * block_elements; line += 64) {
                __builtin_prefetch(reinterpret_cast<const char*>(src + i) + 4096 + line);
            }
            for (std::size_t j = 0; j < block_elements; j += W) {
                V x;
                V r;
                V limited[group];
                FloatMask<F, D> fails{};
                for (std::size_t g = 0; g < group; ++g) {
                    x = load<F, D>(src + i + j + g * L);
                    FloatMask<F, D> vector_fails;
                    if constexpr (clamp_first) {
                        vector_fails = x != x;
                        const V c = G::min(G::max(x, G::template splat<V>(ElementTraits<D>::min)),
                                           G::template splat<V>(ElementTraits<D>::max));
                        r = G::template round<M, A>(c);
                        if constexpr (Shape != MapShape::None && select_rounded) {
                            clear_mapped(vector_fails, mapping.apply(x, r));
                        }
                        limited[g] = r;
                    } else {
                        r = G::template round<M, A>(x);
                        // A mapped lane holds its target from here on, a value of D that
                        // passes every test below unchanged.
                        if constexpr (Shape != MapShape::None && select_rounded) {
                            mapping.apply(x, r);
                        }
                        limited[g] = G::min(G::max(r, G::template splat<V>(R::low_limit)),
                                            G::template splat<V>(R::below_high_limit));
                        if constexpr (Clamp) {
                            vector_fails = x != x;
                        } else {
                            // An integral value that the limits move is outside D, and so
                            // is a NaN; this flags the rounded-up bound (float16 32768 to
                            // int16) and an infinity too, which the element loop then
                            // converts. One compare where the range test took two (float16
                            // to int8 with a map: 1.4-1.8x the conversion without one).
                            vector_fails = limited[g] != r;
                        }
                    }
                    fails |= vector_fails;
                }
                // The fix-ups below see the last vector, the only one when they apply.
                Out value = to_integer<D>(limited);
                if constexpr (!R::max_is_exact && Clamp) {
                    const SignedOut beyond = G::template convert<SignedOut>(r >= R::high_limit);
                    value = (Out)(beyond ? G::template splat<SignedOut>(ElementTraits<D>::max) : (SignedOut)value);
                }
                if constexpr (Shape != MapShape::None && !select_rounded) {
                    clear_mapped(fails, mapping.apply(x, value));
                }
                flagged |= fails;
                values[j / W] = value;
            }
            if (G::any(flagged)) {
                break;
            }
            for (std::size_t j = 0; j < block_elements; j += W) {
                G::store(dst + i + j, values[j / W]);
            }
        }
        return i;
    }

    // Only Clamp changes what the lanes do: Wrap flags the lanes Check flags, and the
    // element loop decides both, so one kernel serves the two.
    template <class F, class D, RoundingMode M, MapShape Shape>
    static std::size_t float_to_int(const F* src, D* dst, std::size_t n, const BlockRule<F, D>& rule) noexcept {
        return rule.policy == RangePolicy::Clamp ? float_to_int<F, D, M, true, Shape>(src, dst, n, rule.map)
                                                 : float_to_int<F, D, M, false, Shape>(src, dst, n, rule.map);
    }

    template <class S, class D, template <class, class, RoundingMode> class Family>
    static std::size_t by_mode(const S* src, D* dst, std::size_t n, BlockRule<S, D> rule) noexcept {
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

    // The kernel of a pair whose values no mode moves off their nearest: nearest-even's
    // serves every mode.
    template <class S, class D, template <class, class, RoundingMode> class Family>
    static std::size_t any_mode(const S* src, D* dst, std::size_t n, BlockRule<S, D> rule) noexcept {
        return Family<S, D, RoundingMode::NearestEven>::run(src, dst, n, rule);
    }

    template <class S, class D, RoundingMode M>
    struct FloatToInt {
        static std::size_t run(const S* src, D* dst, std::size_t n, const BlockRule<S, D>& rule) noexcept {
            return by_shape<S>(rule.map, [&](auto shape) {
                return float_to_int<S, D, M, decltype(shape)::value>(src, dst, n, rule);
            });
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
                if (G::any(outside)) {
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

    // Integer conversion under Clamp or Wrap without a map never fails: every whole block
    // is saturated or converted modularly in a loop the level's compiler vectorises with its
    // own widening and narrowing (int64 to uint8 under Clamp in the baseline's element
    // loop, which has no 64-bit compare: 2.5x NumPy's cast; int32 to int8 under Wrap
    // through the lane conversion, which stores each vector's bytes by a narrowing store:
    // 1.6x).
    template <class S, class D, RangePolicy P>
    static std::size_t int_to_int_unflagged(const S* src, D* dst, std::size_t n) noexcept {
        static_assert(P != RangePolicy::Check);
        using R = IntegerRange<S, D>;
        const std::size_t whole = n - n % block_elements;
        for (std::size_t i = 0; i < whole; ++i) {
            const S x = src[i];
            if constexpr (P == RangePolicy::Clamp) {
                dst[i] = static_cast<D>(x < R::lo ? R::lo : (x > R::hi ? R::hi : x));
            } else {
                dst[i] = static_cast<D>(x);
            }
        }
        return whole;
    }

    // Any integer pair under any policy with a scalar map, identities and other pairs
    // without a range included, and every pair the kernels above do not serve: each lane
    // is compared with the keys, converted (saturated under Clamp, modular otherwise) and
    // the mapped lanes take their targets; under Check an unmapped lane outside D's range
    // flags its block. All of it runs in lanes of the wider type, so that no mask or target
    // changes width per key: a narrowing selects the targets in S's lanes, whose modular
    // conversion keeps D's bits, and converts once (int32 to uint8 selecting in byte
    // lanes: 4.3x the conversion without a map); a widening converts first and compares
    // with keys widened the same way, which keeps every comparison's outcome.
    template <class S, class D, RangePolicy P, MapShape Shape>
    static std::size_t int_to_int_mapped(const S* src, D* dst, std::size_t n, const BlockMap& map) noexcept {
        using R = IntegerRange<S, D>;
        constexpr bool widening = sizeof(D) > sizeof(S);
        using W = std::conditional_t<widening, D, S>;
        constexpr std::size_t L = std::min(Ops::bytes / sizeof(W), block_elements);
        using V = lanes::Vec<S, L>;
        using Wide = lanes::Vec<W, L>;
        using Out = lanes::Vec<D, L>;
        using Flags = lanes::Mask<W, L>;
        // A wider type holds S's largest value, so a widening fails or saturates only where
        // a signed source is negative and D unsigned.
        static_assert(!widening || R::hi == ElementTraits<S>::max);
        const MapLanes<S, W, W, L, D, Shape> mapping(map);
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            Out values[block_elements / L];
            Flags flagged{};
            for (std::size_t j = 0; j < block_elements; j += L) {
                const V x = G::template load<V>(src + i + j);
                Flags fails{};
                if constexpr (widening) {
                    const Wide source = to_lanes_of<D>(x);
                    Wide value = source;
                    if constexpr (R::lo != ElementTraits<S>::min) {
                        if constexpr (P == RangePolicy::Check) {
                            fails = (Flags)source < 0;
                        } else if constexpr (P == RangePolicy::Clamp) {
                            value = (Wide)G::max((Flags)source, Flags{});
                        }
                    }
                    flagged |= fails & ~mapping.apply(source, value);
                    values[j / L] = value;
                } else {
                    V value = x;
                    if constexpr (R::lo != ElementTraits<S>::min) {
                        if constexpr (P == RangePolicy::Check) {
                            fails |= x < R::lo;
                        } else if constexpr (P == RangePolicy::Clamp) {
                            value = G::max(value, G::template splat<V>(R::lo));
                        }
                    }
                    if constexpr (R::hi != ElementTraits<S>::max) {
                        if constexpr (P == RangePolicy::Check) {
                            fails |= x > R::hi;
                        } else if constexpr (P == RangePolicy::Clamp) {
                            value = G::min(value, G::template splat<V>(R::hi));
                        }
                    }
                    flagged |= fails & ~mapping.apply(x, value);
                    values[j / L] = to_lanes_of<D>(value);
                }
            }
            if (G::any(flagged)) {
                break;
            }
            for (std::size_t j = 0; j < block_elements; j += L) {
                G::store(dst + i + j, values[j / L]);
            }
        }
        return i;
    }

    // Integer lanes converted to D's lanes, modularly. 8-bit lanes widen a step at a time
    // within their signedness, then reinterpret: GCC 12 converts a byte vector to wider
    // lanes directly one element at a time (uint8 to int32 with a map: 7.7x the
    // conversion without one). Lanes of 32 bits and more narrow to 8 or 16 bits as int32
    // lanes by the level's modular int32 narrowing: the lane conversion narrows by long
    // shuffles up to AVX2 (int32 to uint8 with a map: 4.3x the conversion without one).
    template <class D, class V>
    [[gnu::always_inline]] static auto to_lanes_of(V x) noexcept {
        using S = std::remove_cvref_t<decltype(x[0])>;
        constexpr std::size_t L = sizeof(V) / sizeof(S);
        if constexpr (sizeof(S) >= 4 && sizeof(D) <= 2) {
            using I = lanes::Vec<std::int32_t, L>;
            if constexpr (sizeof(S) == 8) {
                return G::template wrap_int32<D, L>(
                    (I)G::template convert<lanes::Vec<std::uint32_t, L>>((lanes::Vec<std::uint64_t, L>)x));
            } else {
                return G::template wrap_int32<D, L>((I)x);
            }
        } else if constexpr (sizeof(S) == 1 && sizeof(D) > 2) {
            using Half = std::conditional_t<std::is_signed_v<S>, std::int16_t, std::uint16_t>;
            using Wide = std::conditional_t<std::is_signed_v<S>, std::make_signed_t<D>, std::make_unsigned_t<D>>;
            const auto half = G::template convert<lanes::Vec<Half, L>>(x);
            return (lanes::Vec<D, L>)G::template convert<lanes::Vec<Wide, L>>(half);
        } else {
            return G::template convert<lanes::Vec<D, L>>(x);
        }
    }

    template <class S, class D>
    static std::size_t int_to_int(const S* src, D* dst, std::size_t n, BlockRule<S, D> rule) noexcept {
        if (rule.map.count == 0) {
            if constexpr (!IntegerRange<S, D>::lossless) {
                if (rule.policy == RangePolicy::Check) {
                    return int_to_int_checked(src, dst, n);
                }
                if (rule.policy == RangePolicy::Clamp) {
                    // Signed sources of 32 bits and more saturate to 8 or 16 bits in their
                    // own lanes and narrow by the level's int32 narrowing (int64 to uint8
                    // in the compiler's vectorised loop: 4.5x NumPy's cast on AVX2, 2.3x
                    // here); the compiler's loop serves unsigned ones better.
                    if constexpr (std::is_signed_v<S> && sizeof(S) >= 4 && sizeof(D) <= 2) {
                        return int_to_int_mapped<S, D, RangePolicy::Clamp, MapShape::None>(src, dst, n, rule.map);
                    } else {
                        return int_to_int_unflagged<S, D, RangePolicy::Clamp>(src, dst, n);
                    }
                }
            }
            // Every policy converts a pair without a range as Wrap does. A widening takes
            // the level's lane conversion below, which the compiler's vectorised loop
            // trails (int8 to int64: 1.5x NumPy's cast, against 1.0x).
            if constexpr (sizeof(D) <= sizeof(S)) {
                if (IntegerRange<S, D>::lossless || rule.policy == RangePolicy::Wrap) {
                    return int_to_int_unflagged<S, D, RangePolicy::Wrap>(src, dst, n);
                }
            }
        }
        return by_shape<S>(rule.map, [&](auto shape) {
            constexpr MapShape E = decltype(shape)::value;
            if constexpr (!IntegerRange<S, D>::lossless) {
                switch (rule.policy) {
                    case RangePolicy::Check:
                        return int_to_int_mapped<S, D, RangePolicy::Check, E>(src, dst, n, rule.map);
                    case RangePolicy::Clamp:
                        return int_to_int_mapped<S, D, RangePolicy::Clamp, E>(src, dst, n, rule.map);
                    case RangePolicy::Wrap:
                        break;
                }
            }
            // Every policy converts a pair without a range as Wrap does.
            return int_to_int_mapped<S, D, RangePolicy::Wrap, E>(src, dst, n, rule.map);
        });
    }

    // Integer to binary32 under a directed mode or nearest-away: the nearest value, stepped
    // by one unit on its bit pattern where the source (exact in binary64, or judged by its
    // binary64 rounding beyond 2^53) lies on the side the mode asks for; the element
    // loop's rule, lane by lane. Never fails, so every block is stored.
    template <class S, class D, RoundingMode M, MapShape Shape>
    static std::size_t int_to_float(const S* src, D* dst, std::size_t n, const BlockMap& map) noexcept {
        constexpr std::size_t L = Ops::bytes / sizeof(double);
        using Bits = FloatBits<D>;
        using Wide = lanes::Vec<double, L>;
        using Pattern = lanes::Vec<Bits, L>;
        using Step = lanes::Mask<D, L>;
        const auto widen = [](Pattern bits) { return G::template convert<Wide>((lanes::Vec<float, L>)bits); };
        [[maybe_unused]] const MapLanes<S, S, Bits, L, Bits, Shape> mapping(map);
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                const auto x = G::template load<lanes::Vec<S, L>>(src + i + j);
                const Wide exact = G::template convert<Wide>(x);
                const auto nearest = G::template convert<lanes::Vec<float, L>>(x);
                const Pattern bits = (Pattern)nearest;
                const Step step = G::template step_to_mode<D, M>(exact, bits, widen);
                Pattern result = (Pattern)((Step)bits + step);
                if constexpr (Shape != MapShape::None) {
                    mapping.apply(x, result);
                }
                G::store(dst + i + j, result);
            }
        }
        return i;
    }

    // 32-bit integers to binary32 in lanes of 32 bits, rounded in the mode by the level's
    // conversion or the generic one (lanes::Generic::to_float32).
    template <class S, RoundingMode M, MapShape Shape>
    static std::size_t int32_to_float32(const S* src, float* dst, std::size_t n, const BlockMap& map) noexcept {
        constexpr std::size_t L = Ops::bytes / sizeof(float);
        [[maybe_unused]] const MapLanes<S, S, float, L, float, Shape> mapping(map);
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                const auto x = G::template load<lanes::Vec<S, L>>(src + i + j);
                lanes::Vec<float, L> result = G::template to_float32<M>(x);
                if constexpr (Shape != MapShape::None) {
                    mapping.apply(x, result);
                }
                G::store(dst + i + j, result);
            }
        }
        return i;
    }

    // Integer to binary32 or binary64 to nearest, ties to even, lane by lane as the element
    // loop converts, with the map applied: sources up to 16 bits through int32 lanes, where
    // they are exact and every level converts.
    template <class S, class D, MapShape Shape>
    static std::size_t int_to_float_nearest(const S* src, D* dst, std::size_t n, const BlockMap& map) noexcept {
        constexpr std::size_t L = std::min(Ops::bytes / std::max(sizeof(S), sizeof(D)), block_elements);
        using Out = lanes::Vec<D, L>;
        // Where every value of S is exact in D, the keys are compared with the converted
        // lanes, whose masks have the width the targets are selected in (uint8 to float64
        // comparing the bytes: 2.7x the conversion without a map).
        constexpr bool compare_converted = std::numeric_limits<S>::digits <= ElementTraits<D>::fraction_bits + 1;
        using Keys = std::conditional_t<compare_converted, D, S>;
        const MapLanes<S, Keys, D, L, D, Shape> mapping(map);
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                const auto x = G::template load<lanes::Vec<S, L>>(src + i + j);
                Out value;
                if constexpr (sizeof(S) <= 2) {
                    value = G::template convert<Out>(G::to_int32(x));
                } else {
                    value = G::template convert<Out>(x);
                }
                if constexpr (compare_converted) {
                    mapping.apply(value, value);
                } else {
                    mapping.apply(x, value);
                }
                G::store(dst + i + j, value);
            }
        }
        return i;
    }

    // Integers to binary16: sources up to 2^24 in magnitude are exact in binary32, and any
    // beyond 2^17 lies as far past binary16's range (65520 already rounds to infinity) as
    // 2^17 does, so the sources are saturated there, converted exactly to binary32 and
    // rounded once in the mode by the level's binary16 narrowing (int8 to float16 through
    // binary64 lanes and a step: 16-23x a copy of the same bytes). Every 8-bit source is
    // exact in binary16, so where the level looks up 16-bit values by byte they come from
    // a table of all 256, with a map folded into a copy of it: a key's byte holds the
    // target of the first entry with that key. Nothing fails, so no block is flagged.
    template <class S, RoundingMode M, MapShape Shape>
    static std::size_t int_to_float16(const S* src, float16* dst, std::size_t n, const BlockMap& map) noexcept {
        // With a map, 64-bit sources take as many lanes as fill one register, so that
        // their keys are compared in a register and each mask narrowed by one
        // instruction: GCC 12 compares two registers' worth element by element (int64 to
        // float16 with a one-entry map: 2x the conversion without one).
        constexpr std::size_t L =
            Ops::bytes / (Shape == MapShape::None ? sizeof(float) : std::max(sizeof(float), sizeof(S)));
        using F = lanes::Vec<float, L>;
        using Source = lanes::Vec<S, L>;
        using Bits = std::uint16_t;
        constexpr S saturation = static_cast<S>(1 << 17);
        std::size_t i = 0;
        if constexpr (sizeof(S) == 1 && requires(const Bits* values) { Ops::byte_table(values); }) {
            static constexpr auto values = [] {
                std::array<Bits, 256> t{};
                for (std::size_t b = 0; b < t.size(); ++b) {
                    t[b] = float16::narrow(static_cast<float>(static_cast<S>(b)));
                }
                return t;
            }();
            std::array<Bits, 256> mapped_values;
            const Bits* table_values = values.data();
            if constexpr (Shape != MapShape::None) {
                mapped_values = values;
                for (std::size_t k = map.count; k-- > 0;) {
                    std::uint8_t key;
                    Bits target;
                    __builtin_memcpy(&key, &map.keys[k], sizeof key);
                    __builtin_memcpy(&target, &map.targets[k], sizeof target);
                    mapped_values[key] = target;
                }
                table_values = mapped_values.data();
            }
            const auto table = Ops::byte_table(table_values);
            for (; n - i >= block_elements; i += block_elements) {
                G::store(dst + i, Ops::look_up(table, G::template load<lanes::Vec<std::uint8_t, block_elements>>(src + i)));
            }
            return i;
        }
        [[maybe_unused]] const MapLanes<S, S, Bits, L, Bits, Shape> mapping(map);
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                const Source source = G::template load<Source>(src + i + j);
                Source x = source;
                if constexpr (sizeof(S) > 2) {
                    x = G::min(x, G::template splat<Source>(saturation));
                    if constexpr (std::is_signed_v<S>) {
                        x = G::max(x, G::template splat<Source>(-saturation));
                    }
                }
                F f = G::template convert<F>(G::to_int32(x));
                if constexpr (M == RoundingMode::NearestAway) {
                    // A tie is an integer halfway between two binary16 values at least 2
                    // apart; a relative 2^-17 away from zero takes it past the midpoint
                    // under any rounding of the product, and moves no other integer below
                    // 65520 across one.
                    f = f * (1.0f + 0x1p-17f);
                }
                constexpr RoundingMode narrowing = M == RoundingMode::NearestAway ? RoundingMode::NearestEven : M;
                lanes::Vec<Bits, L> bits = Ops::template narrow_float16<narrowing>(f);
                if constexpr (Shape != MapShape::None) {
                    mapping.apply(source, bits);
                }
                G::store(dst + i + j, bits);
            }
        }
        return i;
    }

    template <class S, class D, RoundingMode M>
    struct IntToFloat {
        static std::size_t run(const S* src, D* dst, std::size_t n, const BlockRule<S, D>& rule) noexcept {
            return by_shape<S>(rule.map, [&](auto shape) {
                constexpr MapShape E = decltype(shape)::value;
                if constexpr (std::is_same_v<D, float16>) {
                    return int_to_float16<S, M, E>(src, dst, n, rule.map);
                } else if constexpr (M == RoundingMode::NearestEven) {
                    return int_to_float_nearest<S, D, E>(src, dst, n, rule.map);
                } else if constexpr (std::is_same_v<D, float> && sizeof(S) == 4) {
                    return int32_to_float32<S, M, E>(src, dst, n, rule.map);
                } else {
                    return int_to_float<S, D, M, E>(src, dst, n, rule.map);
                }
            });
        }
    };

    // Float narrowing lane by lane as the element loop does it: the nearest value, ties to
    // even (float64 to float16 through binary32), widened back exactly and compared with
    // the source in the source's own format, where the comparison is exact, then stepped
    // by one unit on its bit pattern where the mode asks. A NaN compares false everywhere,
    // so it keeps its quiet conversion. Float16 targets need the level's binary16 narrowing.
    template <class S, class D, std::size_t L>
    [[gnu::always_inline]] static lanes::Vec<FloatBits<D>, L> nearest_bits(lanes::Vec<S, L> x) noexcept {
        const auto single = G::template convert<lanes::Vec<float, L>>(x);
        if constexpr (std::is_same_v<D, float16>) {
            return Ops::narrow_float16(single);
        } else {
            return (lanes::Vec<FloatBits<D>, L>)single;
        }
    }

    template <class S, class D, std::size_t L>
    [[gnu::always_inline]] static lanes::Vec<S, L> widen_bits(lanes::Vec<FloatBits<D>, L> bits) noexcept {
        if constexpr (std::is_same_v<D, float16>) {
            return G::template convert<lanes::Vec<S, L>>(Ops::widen_float16(bits));
        } else {
            return G::template convert<lanes::Vec<S, L>>((lanes::Vec<float, L>)bits);
        }
    }

    // Where one rounding to nearest narrows S to D (binary64 to binary32, binary32 to
    // binary16), nearest-away is nearest-even of the source with its lowest bit set: D's
    // spacing is at least four units of S everywhere, so the bit moves a source exactly
    // halfway between two values of D off the midpoint, away from zero, and moves no other
    // source across one. Infinities keep their pattern, which the bit would make a NaN.
    template <class S, class D, RoundingMode M>
    static constexpr bool ties_by_lowest_bit =
        M == RoundingMode::NearestAway && (std::is_same_v<S, float> || std::is_same_v<D, float>);

    // A directed mode narrows once to binary32 (for binary64 sources) and once to binary16
    // (for binary16 targets), each rounding in the mode: rounding to binary32 and then to
    // binary16 in the same direction is rounding once, since every binary16 value is a
    // binary32 value.
    template <class S, class D, RoundingMode M, class V>
    [[gnu::always_inline]] static auto directed_bits(V x) noexcept {
        constexpr std::size_t L = sizeof(V) / sizeof(S);
        if constexpr (std::is_same_v<S, float>) {
            return Ops::template narrow_float16<M>(x);
        } else if constexpr (std::is_same_v<D, float16>) {
            return Ops::template narrow_float16<M>(G::template narrow_float32<M>(x));
        } else {
            return (lanes::Vec<std::uint32_t, L>)G::template narrow_float32<M>(x);
        }
    }

    template <class S, class D, RoundingMode M, bool TestOverflow, MapShape Shape>
    static std::size_t narrow_float(const S* src, D* dst, std::size_t n, const BlockMap& map) noexcept {
        using Traits = ElementTraits<D>;
        constexpr std::size_t L = Ops::bytes / sizeof(S);
        using V = lanes::Vec<S, L>;
        using K = lanes::Mask<S, L>;
        using Step = lanes::Mask<D, L>;
        using lanes::SignedOfSize;
        constexpr bool screened = TestOverflow;
        constexpr bool directed = M != RoundingMode::NearestEven && M != RoundingMode::NearestAway;
        const K magnitude_bits = G::template splat<K>(ElementTraits<S>::magnitude_mask);
        [[maybe_unused]] const K lowest_bit = G::template splat<K>(1);
        [[maybe_unused]] const MapLanes<S, S, SignedOfSize<sizeof(D)>, L, SignedOfSize<sizeof(D)>, Shape> mapping(map);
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
                lanes::Vec<FloatBits<D>, L> bits;
                Step step{};
                if constexpr (directed) {
                    bits = directed_bits<S, D, M>(x);
                } else if constexpr (ties_by_lowest_bit<S, D, M>) {
                    const K finite = (K)(absolute < std::numeric_limits<S>::infinity());
                    bits = nearest_bits<S, D, L>((V)((K)x | (finite & lowest_bit)));
                } else {
                    bits = nearest_bits<S, D, L>(x);
                    step = G::template step_to_mode<D, M>(x, bits, [](auto b) { return widen_bits<S, D, L>(b); });
                }
                Step result = (Step)bits + step;
                K fails{};
                if constexpr (TestOverflow) {
                    // A finite value beyond D's largest, which may round to infinity; none
                    // up to it can, as it is exact in S. Tested on the source lanes, apart
                    // from the rounding: testing the result's narrow lanes and widening
                    // the mask took float64 to float32 to 1.6x its time in cache.
                    fails = (absolute > S(Traits::max_finite)) & (absolute < std::numeric_limits<S>::infinity());
                }
                if constexpr (Shape != MapShape::None) {
                    fails &= ~mapping.apply(x, result);
                }
                flagged |= fails;
                values[j / L] = result;
            }
            if constexpr (screened) {
                if (G::any(flagged)) {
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
        static std::size_t run(const S* src, D* dst, std::size_t n, BlockRule<S, D> rule) noexcept {
            const bool overflow = rule.policy != RangePolicy::Clamp;
            return by_shape<S>(rule.map, [&](auto shape) {
                constexpr MapShape E = decltype(shape)::value;
                return overflow ? narrow_float<S, D, M, true, E>(src, dst, n, rule.map)
                                : narrow_float<S, D, M, false, E>(src, dst, n, rule.map);
            });
        }
    };

    // Float widening: exact, so nothing fails, and a mapped lane takes its target. The
    // source widens in lanes of D's width (binary16 through the level's conversion to
    // binary32), and the keys are compared with the widened values, which keeps every
    // comparison's outcome and gives masks of the width the targets are selected in
    // (float16 to float64 selecting through binary32 masks in vectors twice the level's
    // width: 9.5x the conversion without a map).
    template <class S, class D, MapShape Shape>
    static std::size_t widen_float(const S* src, D* dst, std::size_t n, const BlockMap& map) noexcept {
        constexpr std::size_t L = Ops::bytes / sizeof(D);
        using Single = lanes::Vec<float, L>;
        using Out = lanes::Vec<D, L>;
        [[maybe_unused]] const MapLanes<S, D, D, L, D, Shape> mapping(map);
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                Single x;
                if constexpr (std::is_same_v<S, float16>) {
                    x = Ops::widen_float16(G::template load<lanes::Vec<std::uint16_t, L>>(src + i + j));
                } else {
                    x = G::template load<Single>(src + i + j);
                }
                Out value = G::template convert<Out>(x);
                if constexpr (Shape != MapShape::None) {
                    mapping.apply(value, value);
                }
                G::store(dst + i + j, value);
            }
        }
        return i;
    }

    template <class S, class D>
    static std::size_t widen_float(const S* src, D* dst, std::size_t n, BlockRule<S, D> rule) noexcept {
        return by_shape<S>(rule.map, [&](auto shape) {
            return widen_float<S, D, decltype(shape)::value>(src, dst, n, rule.map);
        });
    }

    // A float type to itself: every bit is copied (signalling NaNs, -0), and the keys are
    // compared on the bit patterns, which needs no float instructions of the level.
    template <class T, MapShape Shape>
    static std::size_t copy_float(const T* src, T* dst, std::size_t n, const BlockMap& map) noexcept {
        using Bits = FloatBits<T>;
        constexpr std::size_t L = Ops::bytes / sizeof(T);
        using V = lanes::Vec<Bits, L>;
        const MapLanes<T, Bits, Bits, L, Bits, Shape> mapping(map);
        std::size_t i = 0;
        for (; n - i >= block_elements; i += block_elements) {
            for (std::size_t j = 0; j < block_elements; j += L) {
                const V x = G::template load<V>(src + i + j);
                V value = x;
                mapping.apply(x, value);
                G::store(dst + i + j, value);
            }
        }
        return i;
    }

    template <class T>
    static std::size_t copy_float(const T* src, T* dst, std::size_t n, BlockRule<T, T> rule) noexcept {
        return by_shape<T>(rule.map, [&](auto shape) {
            return copy_float<T, decltype(shape)::value>(src, dst, n, rule.map);
        });
    }

    // The float pairs' kernels, where the level has the conversions they need.
    template <class S, class D>
    static constexpr BlockKernel<S, D> float_kernel_for() noexcept {
        if constexpr (sizeof(D) < sizeof(S)) {
            if constexpr (std::is_same_v<D, float16> && !Ops::capabilities.narrows_float16) {
                return nullptr;
            } else {
                return &by_mode<S, D, NarrowFloat>;
            }
        } else if constexpr (std::is_same_v<S, D>) {
            return &copy_float<S>;
        } else if constexpr (std::is_same_v<S, float16> && !Ops::capabilities.widens_float16) {
            return nullptr;
        } else {
            return &widen_float<S, D>;
        }
    }

    template <class S, class D>
    static constexpr BlockKernel<S, D> kernel_for() noexcept {
        if constexpr (FloatElement<S> && FloatElement<D>) {
            return float_kernel_for<S, D>();
        } else if constexpr (FloatElement<S> && IntegerElement<D>) {
            if constexpr (std::is_same_v<S, float16> && !Ops::capabilities.widens_float16) {
                return nullptr;
            } else {
                return &by_mode<S, D, FloatToInt>;
            }
        } else if constexpr (IntegerElement<S> && FloatElement<D>) {
            if constexpr (std::is_same_v<D, float16> && !Ops::capabilities.narrows_float16) {
                return nullptr;
            } else if constexpr (int_to_float_always_nearest<S, D>) {
                return &any_mode<S, D, IntToFloat>;
            } else {
                return &by_mode<S, D, IntToFloat>;
            }
        } else if constexpr (IntegerElement<S> && IntegerElement<D>) {
            // Without a map, pairs without a range are copied by the family's own loop; with
            // one they compare keys only for equality, which every level has.
            if constexpr (!IntegerRange<S, D>::lossless && sizeof(S) == 8 && !Ops::capabilities.compares_64_bit) {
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
