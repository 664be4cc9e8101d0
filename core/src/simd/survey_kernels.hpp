#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "../element_types.hpp"
#include "../float_bits.hpp"
#include "../float_to_int_range.hpp"
#include "../int_to_float.hpp"
#include "../int_to_int.hpp"
#include "block_kernels.hpp"
#include "survey_table.hpp"

// The survey kernels written once against the vector-operation layer, like the block
// kernels (see block_kernels.hpp), whose loads and float16 steps they share. Whether a
// result equals its source does not depend on the rounding mode (a value the target holds
// is kept by every mode, any other is changed by every mode), so the lanes test the source
// alone: an integral float inside the target's range, an integer the target's significand
// holds. What the mode or the policy decides at the edge of a float-to-integer range and in
// a float target's subnormal range is left to the element survey by flagging the block.
// Values beyond a float target's largest finite value, whose outcome the mode decides, are
// decided in the lanes by a second classification, classify_past, only for runs that
// the first leaves undecided, so that data within the range pays nothing for it.
namespace tarnwell::simd::detail {

template <class Ops>
struct SurveyKernels {
    using G = lanes::Generic<Ops>;
    using Blocks = BlockKernels<Ops>;
    using RangePolicy = tarnwell::detail::RangePolicy;

    // The lane masks of one vector of sources: exact, NaN, beyond the range (integer
    // targets under Clamp or Wrap), and undecided (the block goes to the element survey).
    template <class K>
    struct Verdict {
        K exact;
        K nan;
        K beyond;
        K undecided;
    };

    // Of the lanes beyond D's largest finite value, those the mode takes to an infinity:
    // for nearest-even, which stands for both nearest modes (overflow_mode), the lanes at or
    // past the point where the nearest value is an infinity, for a directed mode those on
    // its side of zero, towards zero none.
    template <RoundingMode Mode, class K>
    [[gnu::always_inline]] static K overflowing(K positive, K from_nearest_overflow) noexcept {
        static_assert(Mode != RoundingMode::NearestAway);
        if constexpr (Mode == RoundingMode::NearestEven) {
            return from_nearest_overflow;
        } else if constexpr (Mode == RoundingMode::TowardsPositive) {
            return positive;
        } else if constexpr (Mode == RoundingMode::TowardsNegative) {
            return ~positive;
        } else {
            return K{};
        }
    }

    // The mode as overflowing reads it: the nearest modes overflow alike, so the families
    // whose mode decides nothing else take one instantiation for both.
    static constexpr RoundingMode overflow_mode(RoundingMode m) noexcept {
        return m == RoundingMode::NearestAway ? RoundingMode::NearestEven : m;
    }

    // Half a unit above D's largest finite value: the smallest magnitude whose nearest value
    // in D is an infinity, since the tie goes to the even neighbour, the infinity.
    template <class D>
    static constexpr double nearest_overflow =
        ElementTraits<D>::max_finite +
        power_of_two<double>((1 << (ElementTraits<D>::exponent_bits - 1)) - 1 - ElementTraits<D>::fraction_bits - 1);

    // Float to integer: inside [min, max] the rounded value stays inside, and it equals
    // the source exactly when the source is integral, except under nearest-away for odd
    // integers from 2^(p-1) to 2^p (p the arithmetic type's precision), which move up.
    // Everything else is undecided but a NaN under a NaN-keyed map.
    template <class F, class D>
    struct FloatToInt {
        static constexpr std::size_t lanes = Blocks::template lanes_of<F, D>;
        using V = typename Blocks::template FloatVec<F, D>;
        using K = typename Blocks::template FloatMask<F, D>;
        static constexpr bool available = !std::is_same_v<F, float16> || Ops::capabilities.widens_float16;
        using R = FloatToIntRange<F, D>;
        using A = ArithmeticFloat<F>;
        using T = std::remove_cvref_t<decltype(V{}[0])>;
        // From 2^(p-1) to 2^p the sum with one half ties up to the even neighbour: an odd
        // integer there becomes the next one. Most targets' ranges lie below 2^(p-1), where
        // nearest-away changes no integral value.
        static constexpr T moving_from = static_cast<T>(power_of_two<A>(ElementTraits<A>::fraction_bits));
        static constexpr bool reads_nearest_away =
            static_cast<T>(R::high_limit) > moving_from || static_cast<T>(R::low_limit) < -moving_from;
        // No lane is tallied beyond the range: the range's edges are undecided.
        static constexpr bool beyond_fails(RangePolicy) noexcept { return false; }
        static constexpr RoundingMode mode_read(RoundingMode m) noexcept {
            return reads_nearest_away && m == RoundingMode::NearestAway ? m : RoundingMode::NearestEven;
        }

        template <bool NanMapped, RoundingMode Mode>
        [[gnu::always_inline]] static Verdict<K> classify(const F* p) noexcept {
            constexpr bool NearestAway = Mode == RoundingMode::NearestAway;
            const V x = Blocks::template load<F, D>(p);
            K inside = x >= static_cast<T>(R::low_limit);
            if constexpr (R::max_is_exact) {
                inside &= x <= static_cast<T>(ElementTraits<D>::max);
            } else {
                inside &= x < static_cast<T>(R::high_limit);
            }
            K integral = Ops::template round<RoundingMode::TowardsZero>(x) == x;
            if constexpr (NearestAway && std::is_same_v<T, A>) {
                // From 2^(p-1) to 2^p the unit is one, so an integer there is odd exactly when
                // its lowest significand bit is set: a magnitude whose bit pattern lies less
                // than one binade above 2^(p-1)'s (unsigned, so a smaller one wraps far
                // above) and is odd (float32 to int32: 1.6x the conversion the long way).
                using U = lanes::Vec<FloatBits<T>, lanes>;
                constexpr FloatBits<T> from = to_bits(moving_from);
                constexpr FloatBits<T> beyond_binade = ~((FloatBits<T>{1} << ElementTraits<T>::fraction_bits) - 1);
                const U above = ((U)x & ElementTraits<T>::magnitude_mask) - from;
                integral &= (K)((above & (beyond_binade | 1)) != 1);
            } else if constexpr (NearestAway) {
                const V magnitude = (V)((K)x & G::template splat<K>(ElementTraits<T>::magnitude_mask));
                const V half = x * T(0.5);
                const K odd = Ops::template round<RoundingMode::TowardsZero>(half) != half;
                integral &= ~((magnitude >= moving_from) & (magnitude < 2 * moving_from) & odd);
            }
            const K nan = NanMapped ? K(x != x) : K{};
            return {inside & integral, nan, K{}, ~(inside | nan)};
        }
    };

    // Integer to integer: inside D's range exact, beyond it clamped, wrapped or failed.
    template <class S, class D>
    struct IntToInt {
        static constexpr std::size_t lanes = std::min(Ops::bytes / sizeof(S), block_elements);
        using V = lanes::Vec<S, lanes>;
        using K = lanes::Mask<S, lanes>;
        static constexpr bool available = sizeof(S) < 8 || Ops::capabilities.compares_64_bit;
        using R = IntegerRange<S, D>;
        // A pair without a range has no lane beyond it, under any policy.
        static constexpr bool beyond_fails(RangePolicy policy) noexcept {
            return policy == RangePolicy::Check && !R::lossless;
        }
        static constexpr RoundingMode mode_read(RoundingMode) noexcept { return RoundingMode::NearestEven; }

        template <bool, RoundingMode>
        [[gnu::always_inline]] static Verdict<K> classify(const S* p) noexcept {
            const V x = G::template load<V>(p);
            K outside{};
            if constexpr (R::lo != ElementTraits<S>::min) {
                outside |= x < R::lo;
            }
            if constexpr (R::hi != ElementTraits<S>::max) {
                outside |= x > R::hi;
            }
            return {~outside, K{}, outside, K{}};
        }

        // The common case in fewer operations: every source inside the range, found from
        // the run's largest distance above the target's minimum (unsigned, so a smaller
        // value wraps far above) in one subtraction and one maximum per vector, where the
        // two comparisons and the two counts of the masks cost more than the conversion's
        // narrowing; a run holding a value beyond the range is classified again in full.
        using U = std::make_unsigned_t<S>;
        using Reach = lanes::Vec<U, lanes>;
        struct Screen {
            Reach inexact;
            Reach reach;
        };
        static constexpr U screen_limit = static_cast<U>(static_cast<U>(R::hi) - static_cast<U>(R::lo));
        [[gnu::always_inline]] static Screen screen(const S* p) noexcept {
            const auto x = (Reach)G::template load<V>(p);
            return {Reach{}, x - static_cast<U>(R::lo)};
        }
    };

    // Integer to float, in the source's lanes: the target holds an integer exactly when
    // its magnitude spans no more bits, from the highest set bit to the lowest, than the
    // target's significand has: a >> digits has no bit at or above a's lowest set bit,
    // whose mask is a | -a (zero for zero, which is exact). Beyond binary16's largest
    // finite value an integer is rounded, or clamped where the mode takes it to an
    // infinity (an integer-to-float conversion never fails).
    template <class S, class D>
    struct IntToFloat {
        static constexpr std::size_t lanes = std::min(Ops::bytes / sizeof(S), block_elements);
        using U = lanes::Vec<std::make_unsigned_t<S>, lanes>;
        using K = lanes::Mask<S, lanes>;
        static constexpr bool available = true;
        static constexpr bool beyond_fails(RangePolicy) noexcept { return false; }
        static constexpr bool may_overflow =
            std::is_same_v<D, float16> && static_cast<double>(ElementTraits<S>::max) > ElementTraits<D>::max_finite;
        static constexpr RoundingMode mode_read(RoundingMode m) noexcept {
            return may_overflow ? overflow_mode(m) : RoundingMode::NearestEven;
        }
        using Bits = std::make_unsigned_t<S>;

        // The source and its magnitude.
        [[gnu::always_inline]] static std::pair<lanes::Vec<S, lanes>, U> load(const S* p) noexcept {
            const auto x = G::template load<lanes::Vec<S, lanes>>(p);
            U a = (U)x;
            if constexpr (ElementTraits<S>::min < 0) {
                a = x < 0 ? U{} - a : a;  // the minimum's negation wraps to its magnitude
            }
            return {x, a};
        }
        [[gnu::always_inline]] static K exact(U a) noexcept {
            constexpr int digits = ElementTraits<D>::fraction_bits + 1;
            return (K)(((a >> digits) & (a | -a)) == 0);
        }

        // Beyond binary16's largest finite value the lanes are undecided here.
        template <bool, RoundingMode>
        [[gnu::always_inline]] static Verdict<K> classify(const S* p) noexcept {
            // Where every value is exact a survey needs the kernel only to count a map's keys.
            if constexpr (every_value_exact<S, D>()) {
                return {~K{}, K{}, K{}, K{}};
            }
            const auto [x, a] = load(p);
            if constexpr (may_overflow) {
                const K decided = (K)(a <= static_cast<Bits>(ElementTraits<D>::max_finite));
                return {exact(a) & decided, K{}, K{}, ~decided};
            } else {
                return {exact(a), K{}, K{}, K{}};
            }
        }

        template <bool, RoundingMode Mode>
            requires may_overflow
        [[gnu::always_inline]] static Verdict<K> classify_past(const S* p) noexcept {
            const auto [x, a] = load(p);
            const K past = (K)(a > static_cast<Bits>(ElementTraits<D>::max_finite));
            K positive = ~K{};
            if constexpr (ElementTraits<S>::min < 0) {
                positive = x >= 0;
            }
            const K at_nearest_overflow = (K)(a >= static_cast<Bits>(nearest_overflow<D>));
            return {exact(a) & ~past, K{}, past & overflowing<Mode>(positive, at_nearest_overflow), K{}};
        }
    };

    // 32- and 64-bit integers to binary16, in binary32 lanes as the block kernels convert
    // them: saturated at 2^17 (as far beyond binary16's range as any larger magnitude),
    // narrowed to int32 and converted exactly to binary32. A nonzero integer of binary16's
    // range is a normal binary16 value, held exactly when the binary32 fraction bits that
    // binary16 lacks are zero. Beyond binary16's largest finite value it is rounded, or
    // clamped where the mode takes it to an infinity, as IntToFloat decides it.
    template <class S>
    struct IntToHalf {
        static constexpr std::size_t lanes = Ops::bytes / sizeof(float);
        using K = lanes::Mask<std::int32_t, lanes>;
        static constexpr bool available = true;
        static constexpr bool beyond_fails(RangePolicy) noexcept { return false; }
        static constexpr RoundingMode mode_read(RoundingMode m) noexcept { return overflow_mode(m); }

        // The binary32 bit patterns of the saturated sources. int32 lanes convert as they
        // are: a magnitude beyond 2^24 rounds, but stays beyond binary16's range.
        [[gnu::always_inline]] static K binary32_bits(const S* p) noexcept {
            using Source = lanes::Vec<S, lanes>;
            constexpr S saturation = static_cast<S>(1 << 17);
            Source x = G::template load<Source>(p);
            if constexpr (!std::is_same_v<S, std::int32_t>) {
                x = G::min(x, G::template splat<Source>(saturation));
            }
            if constexpr (std::is_signed_v<S> && !std::is_same_v<S, std::int32_t>) {
                x = G::max(x, G::template splat<Source>(-saturation));
            }
            const auto whole = G::template convert<lanes::Vec<std::int32_t, lanes>>(x);
            return (K)G::template convert<lanes::Vec<float, lanes>>(whole);
        }

        static constexpr int dropped = ElementTraits<float>::fraction_bits - ElementTraits<float16>::fraction_bits;
        static constexpr auto largest =
            static_cast<std::int32_t>(to_bits(static_cast<float>(ElementTraits<float16>::max_finite)));

        // Beyond binary16's largest finite value the lanes are undecided here; the exact
        // lanes need no test of that, since a run holding an undecided lane is not tallied.
        template <bool, RoundingMode>
        [[gnu::always_inline]] static Verdict<K> classify(const S* p) noexcept {
            const K bits = binary32_bits(p);
            const K held = (bits & G::template splat<K>((1 << dropped) - 1)) == 0;
            const K decided = (bits & G::template splat<K>(ElementTraits<float>::magnitude_mask)) <= largest;
            return {held, K{}, K{}, ~decided};
        }

        template <bool, RoundingMode Mode>
        [[gnu::always_inline]] static Verdict<K> classify_past(const S* p) noexcept {
            constexpr auto overflow_bits =
                static_cast<std::int32_t>(to_bits(static_cast<float>(nearest_overflow<float16>)));
            const K bits = binary32_bits(p);
            const K held = (bits & G::template splat<K>((1 << dropped) - 1)) == 0;
            const K magnitude = bits & G::template splat<K>(ElementTraits<float>::magnitude_mask);
            const K past = magnitude > largest;
            const K overflow = past & overflowing<Mode>(K(bits >= 0), K(magnitude >= overflow_bits));
            return {held & ~past, K{}, overflow, K{}};
        }

        // The same tests with the run's largest magnitude kept instead of a merged mask and
        // the inexact lanes counted as in NarrowFloat::screen; a run beyond binary16's
        // range is classified again.
        using Reach = lanes::Vec<std::uint32_t, lanes>;
        struct Screen {
            Reach inexact;
            Reach reach;
        };
        static constexpr auto screen_limit = static_cast<std::uint32_t>(largest);
        [[gnu::always_inline]] static Screen screen(const S* p) noexcept {
            const K bits = binary32_bits(p);
            const auto dropped_bits = (Reach)(bits & G::template splat<K>((1 << dropped) - 1));
            return {G::min(dropped_bits, G::template splat<Reach>(1)),
                    (Reach)(bits & G::template splat<K>(ElementTraits<float>::magnitude_mask))};
        }
    };

    // Float narrowing, on the bit patterns: a value in the target's normal range is held
    // exactly when the fraction bits the target lacks are zero, and otherwise changes in
    // every mode without overflowing; zero and the infinities are exact and NaNs are
    // tallied. A finite value beyond the largest finite value is rounded to it, or
    // overflows where the mode takes it to an infinity: clamped under Clamp, failing
    // otherwise. A value in the target's subnormal range is undecided.
    template <class S, class D>
    struct NarrowFloat {
        static constexpr std::size_t lanes = Ops::bytes / sizeof(S);
        using K = lanes::Mask<S, lanes>;
        using Bits = std::remove_cvref_t<decltype(K{}[0])>;
        static constexpr bool available = true;
        static constexpr bool beyond_fails(RangePolicy policy) noexcept { return policy != RangePolicy::Clamp; }
        static constexpr RoundingMode mode_read(RoundingMode m) noexcept { return overflow_mode(m); }
        // Where the nearest value is an infinity. From binary64 to binary16, which goes
        // through binary32, binary32's rounding already takes the values from half its
        // unit below that point up to it (the point's binary32 significand is even).
        static constexpr double overflow_from = [] {
            if constexpr (std::is_same_v<S, double> && std::is_same_v<D, float16>) {
                constexpr int exponent = (1 << (ElementTraits<D>::exponent_bits - 1)) - 1;
                static_assert((to_bits(static_cast<float>(nearest_overflow<D>)) & 1) == 0);
                return nearest_overflow<D> - power_of_two<double>(exponent - ElementTraits<float>::fraction_bits - 1);
            } else {
                return nearest_overflow<D>;
            }
        }();

        static constexpr int dropped = ElementTraits<S>::fraction_bits - ElementTraits<D>::fraction_bits;
        static constexpr int smallest_normal_exponent = 2 - (1 << (ElementTraits<D>::exponent_bits - 1));
        static constexpr auto smallest_normal = static_cast<Bits>(to_bits(power_of_two<S>(smallest_normal_exponent)));
        static constexpr auto largest = static_cast<Bits>(to_bits(static_cast<S>(ElementTraits<D>::max_finite)));

        // Beyond the largest finite value the lanes are undecided here, infinities included.
        template <bool, RoundingMode>
        [[gnu::always_inline]] static Verdict<K> classify(const S* p) noexcept {
            const K bits = G::template load<K>(p);
            const K magnitude = bits & G::template splat<K>(ElementTraits<S>::magnitude_mask);
            const K normal = (magnitude >= smallest_normal) & (magnitude <= largest);
            const K zero = magnitude == 0;
            const K nan = magnitude > G::template splat<K>(ElementTraits<S>::infinity_bits);
            const K held = (bits & G::template splat<K>((Bits{1} << dropped) - 1)) == 0;
            return {(normal & held) | zero, nan, K{}, ~(normal | zero | nan)};
        }

        // The tests classify makes are written again here: shared through a struct of
        // their masks, they cost classify 1.14x (float64 with NaN gaps to float16), the
        // masks kept in vectors where these keep them in mask registers.
        template <bool, RoundingMode Mode>
        [[gnu::always_inline]] static Verdict<K> classify_past(const S* p) noexcept {
            constexpr auto overflow_bits = static_cast<Bits>(to_bits(static_cast<S>(overflow_from)));
            const K bits = G::template load<K>(p);
            const K magnitude = bits & G::template splat<K>(ElementTraits<S>::magnitude_mask);
            const K infinity = G::template splat<K>(ElementTraits<S>::infinity_bits);
            const K normal = (magnitude >= smallest_normal) & (magnitude <= largest);
            const K zero_or_infinite = (magnitude == 0) | (magnitude == infinity);
            const K nan = magnitude > infinity;
            const K past = (magnitude > largest) & (magnitude < infinity);
            const K held = (bits & G::template splat<K>((Bits{1} << dropped) - 1)) == 0;
            const K overflow = past & overflowing<Mode>(K(bits >= 0), K(magnitude >= overflow_bits));
            return {(normal & held) | zero_or_infinite, nan, overflow, ~(normal | zero_or_infinite | nan | past)};
        }

        // The common case in fewer operations: values in the target's normal range, whose
        // distance above its smallest normal value (unsigned, so a smaller magnitude wraps
        // far above) is at most screen_limit. A run keeps its lanes' largest distance, one
        // vector maximum where merging masks cost more than the tests (float32 to float16:
        // twice the conversion under Clamp); a run holding any other value is classified
        // again in full, so its exact lanes need not exclude the others.
        using U = std::make_unsigned_t<Bits>;
        using Reach = lanes::Vec<U, lanes>;
        // inexact: 1 in a lane whose fraction bits the target lacks are not all zero, the
        // minimum of those bits and 1 (cheaper than a comparison's mask to count).
        struct Screen {
            Reach inexact;
            Reach reach;
        };
        static constexpr U screen_limit = static_cast<U>(static_cast<U>(largest) - static_cast<U>(smallest_normal));
        [[gnu::always_inline]] static Screen screen(const S* p) noexcept {
            const K bits = G::template load<K>(p);
            const auto reach = (Reach)((bits & G::template splat<K>(ElementTraits<S>::magnitude_mask)) - smallest_normal);
            const auto dropped_bits = (Reach)(bits & G::template splat<K>((Bits{1} << dropped) - 1));
            return {G::min(dropped_bits, G::template splat<Reach>(1)), reach};
        }
    };

    // Identity and widening: exact but for NaNs, found on the bit patterns.
    template <class S, class D>
    struct KeepFloat {
        using Bits = FloatBits<S>;
        static constexpr std::size_t lanes = std::min(Ops::bytes / sizeof(S), block_elements);
        using K = lanes::Mask<S, lanes>;
        static constexpr bool available = true;
        static constexpr bool beyond_fails(RangePolicy) noexcept { return false; }
        static constexpr RoundingMode mode_read(RoundingMode) noexcept { return RoundingMode::NearestEven; }

        template <bool, RoundingMode>
        [[gnu::always_inline]] static Verdict<K> classify(const S* p) noexcept {
            const K bits = G::template load<K>(p);
            const K nan = (bits & G::template splat<K>(ElementTraits<S>::magnitude_mask)) >
                          G::template splat<K>(ElementTraits<S>::infinity_bits);
            return {~nan, nan, K{}, K{}};
        }
    };

    // Blocks go in groups of four, with one test of the group's undecided lanes and one
    // branch (a test per block of 32 elements cost int32 to float16 twice its conversion);
    // a group holding an undecided lane goes block by block, so the kernel still stops
    // before the first undecided block.
    static constexpr std::size_t group_blocks = 4;

    // How many runs a failed screen skips the screen for: enough that data where most runs
    // fail pays little for trying again, few enough that data with one burst of such
    // values soon screens again.
    static constexpr std::size_t screen_pause_runs = 16;

    template <class Family>
    static constexpr std::size_t group_of() noexcept {
        if constexpr (requires { Family::group_blocks; }) {
            return Family::group_blocks;
        } else {
            return group_blocks;
        }
    }

    // Whether a family decides the values beyond a float target's range in a second
    // classification: those whose targets have such values define classify_past.
    template <class Family, bool NanMapped, RoundingMode Mode, class S>
    static constexpr bool decides_past =
        requires(const S* p) { Family::template classify_past<NanMapped, Mode>(p); };

    // The family's first classification, or with Past its classification of the values
    // beyond a float target's range.
    template <class Family, bool Past, bool NanMapped, RoundingMode Mode, class S>
    [[gnu::always_inline]] static auto classify_with(const S* p) noexcept {
        if constexpr (Past) {
            return Family::template classify_past<NanMapped, Mode>(p);
        } else {
            return Family::template classify<NanMapped, Mode>(p);
        }
    }

    // A map's keys in L lanes of a source S, compared as the element loop compares them:
    // integers by value, floats on their bit patterns (either zero matching a zero key, any
    // NaN a NaN key), whatever lanes the family classifies in.
    template <class S>
    struct KeyBitsOf {
        using type = S;
    };
    template <FloatElement S>
    struct KeyBitsOf<S> {
        using type = FloatBits<S>;
    };
    template <class S>
    using KeyBits = typename KeyBitsOf<S>::type;
    template <class S, std::size_t L>
    using KeyLanes = typename Blocks::template MapLanes<S, KeyBits<S>, KeyBits<S>, L, KeyBits<S>, MapShape::Counted>;
    // What a kernel without keys holds in their place.
    struct NoKeys {
        explicit NoKeys(const BlockMap&) noexcept {}
    };

    // Runs a family's classification over whole blocks; the counts of a run of blocks join
    // the tally only once the run is known to be decided. Lane counters are unsigned and
    // emptied every 64 blocks, well before a counter of the narrowest lanes could wrap.
    // Keyed: the lanes matching a key of the rule's map are mapped whatever the family
    // decides for them, as the element loop looks a source up before it converts it.
    template <class Family, class S, bool NanMapped, bool Keyed, bool BeyondFails, RoundingMode Mode>
    static std::size_t tally_blocks(const S* src, std::size_t n, const BlockMap& map, SurveyTally& tally) noexcept {
        constexpr std::size_t L = Family::lanes;
        constexpr std::size_t Group = group_of<Family>();
        using K = typename Family::K;
        using Counter = lanes::Vec<std::make_unsigned_t<std::remove_cvref_t<decltype(K{}[0])>>, L>;
        using Keys = std::conditional_t<Keyed, KeyLanes<S, L>, NoKeys>;
        [[maybe_unused]] const Keys keys(map);
        Counter mapped{}, exact{}, nan{}, beyond{};
        const auto empty_counters = [&] {
            for (std::size_t k = 0; k < L; ++k) {
                tally.mapped += mapped[k];
                tally.exact += exact[k];
                tally.nan += nan[k];
                tally.beyond += beyond[k];
            }
            mapped = exact = nan = beyond = Counter{};
        };
        std::size_t blocks = 0;
        // Runs left before the screen is tried again: where one run's screen has failed
        // (sentinels or values beyond the range scattered through the data), the next
        // ones are likely to fail too, and a failed screen is a second pass over the run
        // (int32 with a 10% sentinel to uint8 under Clamp: 1.3x the survey without it).
        std::size_t screen_pause = 0;
        const auto make_room = [&](std::size_t count) {
            if (blocks + count > 64) {
                empty_counters();
                blocks = 0;
            }
            blocks += count;
        };
        // Tallies Blocks blocks from p by the family's classification (Past: the one that
        // also decides the values beyond a float target's range), or nothing if one of them
        // holds an undecided lane.
        const auto classify_run = [&]<std::size_t Blocks, bool Past>(const S* p) __attribute__((always_inline)) {
            K run_mapped{}, run_exact{}, run_nan{}, run_beyond{}, undecided{};
            for (std::size_t j = 0; j < Blocks * block_elements; j += L) {
                Verdict<K> v = classify_with<Family, Past, NanMapped, Mode>(p + j);
                if constexpr (Keyed) {
                    const K hit = G::template convert<K>(
                        keys.matched(G::template load<typename Keys::Keys>(p + j)));
                    v = {v.exact & ~hit, v.nan & ~hit, v.beyond & ~hit, v.undecided & ~hit};
                    run_mapped -= hit;
                }
                run_exact -= v.exact;  // a true lane is -1
                run_nan -= v.nan;
                run_beyond -= v.beyond;
                undecided |= BeyondFails ? (v.undecided | v.beyond) : v.undecided;
            }
            if (G::any(undecided)) {
                return false;
            }
            mapped += (Counter)run_mapped;
            exact += (Counter)run_exact;
            nan += (Counter)run_nan;
            beyond += (Counter)run_beyond;
            return true;
        };
        // Tallies Blocks blocks from p, or nothing if one of them holds an undecided lane.
        // (The GNU spelling: clang reads a standard attribute here as one of the lambda's type.)
        const auto tally_run = [&]<std::size_t Blocks>(const S* p) __attribute__((always_inline)) {
            // The screen counts every lane it passes as exact or rounded: none may be mapped.
            if constexpr (!Keyed && requires { Family::screen(p); }) {
                if (screen_pause > 0) {
                    --screen_pause;
                } else {
                    using Reach = typename Family::Reach;
                    Reach inexact{}, reach{};
                    for (std::size_t j = 0; j < Blocks * block_elements; j += L) {
                        const auto v = Family::screen(p + j);
                        inexact += v.inexact;
                        reach = G::max(reach, v.reach);
                    }
                    if (!G::any(reach > Family::screen_limit)) {
                        exact += (Counter)(G::template splat<Reach>(Blocks * block_elements / L) - inexact);
                        return true;
                    }
                    screen_pause = screen_pause_runs;
                }
            }
            if (classify_run.template operator()<Blocks, false>(p)) {
                return true;
            }
            if constexpr (decides_past<Family, NanMapped, Mode, S>) {
                return classify_run.template operator()<Blocks, true>(p);
            }
            return false;
        };
        std::size_t i = 0;
        while (n - i >= block_elements) {
            std::size_t singles = 1;
            if (Group > 1 && n - i >= Group * block_elements) {
                make_room(Group);
                if (tally_run.template operator()<Group>(src + i)) {
                    i += Group * block_elements;
                    continue;
                }
                singles = Group;
            }
            for (; singles > 0; --singles, i += block_elements) {
                make_room(1);
                if (!tally_run.template operator()<1>(src + i)) {
                    empty_counters();
                    return i;
                }
            }
        }
        empty_counters();
        return i;
    }

    // The rule's switches as template arguments, each only as far as the family reads it:
    // a family that ignores the mode or the policy takes one instantiation for it. Only
    // the kinds of map that reach the kernel are compiled: a NaN-keyed map comes from
    // float sources alone, and a slice without a map only for a pair with inexact values
    // (Unmapped), since the survey counts the others without its kernel; any other map
    // takes the keyed instantiation, which tests NaN lanes through its keys.
    template <class Family, class S, bool Unmapped>
    static std::size_t run(const S* src, std::size_t n, const SurveyRule& rule, SurveyTally& t) noexcept {
        return with_rounding_mode(rule.mode, [&]<RoundingMode M>() {
            return tarnwell::detail::with_range_policy(rule.policy, [&]<RangePolicy P>() {
                constexpr RoundingMode mode = Family::mode_read(M);
                constexpr bool beyond_fails = Family::beyond_fails(P);
                const auto tally = [&]<bool NanMapped, bool Keyed>() {
                    return tally_blocks<Family, S, NanMapped, Keyed, beyond_fails, mode>(src, n, rule.map, t);
                };
                if (rule.map.count == 0) {
                    if constexpr (FloatElement<S>) {
                        if (rule.nan_mapped) {
                            return tally.template operator()<true, false>();
                        }
                    }
                    if constexpr (Unmapped) {
                        return tally.template operator()<false, false>();
                    }
                }
                return tally.template operator()<false, true>();
            });
        });
    }

    template <class S, class D>
    using FamilyOf = std::conditional_t<
        FloatElement<S> && IntegerElement<D>, FloatToInt<S, D>,
        std::conditional_t<IntegerElement<S> && IntegerElement<D>, IntToInt<S, D>,
                           std::conditional_t<IntegerElement<S>,
                                              std::conditional_t<std::is_same_v<D, float16> && sizeof(S) >= 4,
                                                                 IntToHalf<S>, IntToFloat<S, D>>,
                                              std::conditional_t<(sizeof(D) < sizeof(S)), NarrowFloat<S, D>,
                                                                 KeepFloat<S, D>>>>>;

    template <class S, class D>
    static constexpr SurveyKernel<S, D> kernel_for() noexcept {
        if constexpr (FamilyOf<S, D>::available) {
            return {&run<FamilyOf<S, D>, S, !every_value_exact<S, D>()>};
        } else {
            return {};
        }
    }

    static constexpr SurveyTable table() noexcept {
        SurveyTable t{};
        for_each_type(ElementTypes{}, [&]<class S>() {
            for_each_type(ElementTypes{}, [&]<class D>() { std::get<SurveyKernel<S, D>>(t) = kernel_for<S, D>(); });
        });
        return t;
    }
};

}  // namespace tarnwell::simd::detail
