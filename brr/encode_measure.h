// encode_measure.h - the two measures the encoder's search weighs paths with, shared by its
// files alone: the decoded stream's distance from the input (DecodedError), and the distance
// of what the console plays at pitch 1000h from it (RenderedError, for snesbrr -g).
//
// A measure M gives the search its layout, the guide its guessed histories start from, and
// per block b an M::Block (made once per block searched), which weighs the paths of that block
// sample by sample (k = 0..15):
//   At<Full>(k)             what sample k asks for (Full: every sample of the block counts),
//                           a value taken once per sample with
//     counts                  whether the sample counts at all;
//     Aim(p1, p2)             the stored value it aims at after the history p1, p2 (the two
//                             stored samples before it, newest first);
//     Cost(p1, p2, v, c)      the error c that decoding it as stored value v settles, false
//                             where v is not allowed there;
//   Pending<E>(k, p1, p2, l0, l1)  an estimate (>= 0) of the error still to come after sample
//                           k - 1 on a path whose history is p1, p2 and whose loop begins with
//                           l0, l1 (k = 16: after the block). A path's error, within the search
//                           and as it is kept, is its settled error plus this estimate;
//   LaneAt<V, U, C>(k)      sample k's weights on lanes of V (C: whether it counts, where
//                           the measure asks, Counts(k));
//   Guide(k)                the sample the choice of shift is guessed from;
//   full, anyCounts         whether every sample counts, and whether any does;
//   lanesFit                whether the lanes give the measure's result in this block;
//   loopHere, seam          whether the block is the loop block (its first two samples are
//                           the seam samples) and whether it ends a loop (its last pending
//                           error is the seam's, across the jump back).
// And as constants: kPending (an extension may cost less than its parent, since the estimate
// is not a bound: the search cannot stop at the first parent over the bar, and errors are
// held in 64 bits; kFalls in the block), kSeam (paths carry the seam samples), kLoopCutsChain
// (the loop block's paths ignore the history before it, so that the blocks from there on form
// a chain searched on their own) and kSaturates (a block's error may leave 32 bits on lanes).
#pragma once
#include <vector>

#include "brr/encode_vectors.h"
#include "brr/render_error.h"

// --- the decoded stream's error --------------------------------------------------------------

// The decoded stream's squared distance from the target, settled sample by sample; no
// decoded sample may lie further than kMaxSampleError from its target. Within that bound
// the square fits 32 bits: one multiply on 32-bit builds.
struct DecodedError {
    static constexpr bool kPending = false, kSeam = false, kLoopCutsChain = true,
                          kSaturates = false;
    typedef uint32_t Cost;

    explicit DecodedError(const BrrLayout& l) : layout(l) {}
    int Guide(size_t i) const { return layout.target[i]; }
    int64_t StartErr(size_t, int, int) const { return 0; }

    struct Sample {
        [[gnu::always_inline]] int Aim(int, int) const { return target; }
        [[gnu::always_inline]] bool Cost(int, int, int stored, uint32_t& cost) const
        {
            cost = 0;
            if (!counts) return true;
            const int miss = target - stored;
            if (miss > kMaxSampleError || miss < -kMaxSampleError) return false;
            cost = uint32_t(miss * miss);
            return true;
        }
        int target;
        bool counts;
    };

    // A sample's weights on lanes: Counts whether its error counts.
    template <typename V, typename U, bool Counts>
    struct LaneSample {
        SIDE_INLINE V Aim(V, V) const { return Splat<V>(target); }
        // A nearest-nibble path's step to x, which misses the aim by miss: its error, and
        // whether it stays within bounds.
        SIDE_INLINE void Greedy(V, V miss, V, V, V& ok, U& err) const
        {
            if (!Counts) return;
            const V a = Least(Most(miss, -miss), Splat<V>(kMaxSampleError + 1));
            ok &= a <= kMaxSampleError;
            err += U(a * a);
        }
        // An extension to x (missing by miss) of paths of error parent: its error (all of it
        // settled), and whether it is allowed.
        SIDE_INLINE void Weigh(V, V miss, V, V, U parent, V& ok, U& settled, U& err) const
        {
            err = parent;
            if (Counts) {
                const V a = Least(Most(miss, -miss), Splat<V>(kMaxSampleError + 1));
                ok &= a <= kMaxSampleError;
                err += U(a * a);
            }
            settled = err;
        }
        int target;
    };

    struct Block {
        Block(const DecodedError& m, size_t b)
        {
            const size_t first = b * kBrrBlockSamples;
            for (int k = 0; k < kBlockSamples; k++) t[k] = m.layout.target[first + size_t(k)];
            const size_t n = m.layout.realCount;
            real = int(std::min<size_t>(kBrrBlockSamples, n > first ? n - first : 0));
            full = real == kBlockSamples;
            anyCounts = real > 0;
        }
        template <bool Full> [[gnu::always_inline]] Sample At(int k) const
        {
            return Sample{t[k], Full || k < real};   // padding past an unlooped end is free
        }
        template <typename E> [[gnu::always_inline]] E Pending(int, int, int, int, int) const
        {
            return E(0);
        }
        bool Counts(int k) const { return k < real; }
        template <typename V, typename U, bool C> SIDE_INLINE LaneSample<V, U, C> LaneAt(int k) const
        {
            return LaneSample<V, U, C>{t[k]};
        }
        int Guide(int k) const { return t[k]; }

        typedef uint32_t Cost;
        typedef GreedyTable<kShifts + 4> Table;   // the shifts from one state
        static constexpr size_t kRankStates = 1;
        static constexpr bool kFalls = false, kSeam = false, kSaturates = false;
        int t[kBlockSamples];
        int real;
        bool full, anyCounts;
        static constexpr bool lanesFit = true, loopHere = false, seam = false;
    };

    const BrrLayout& layout;
};

// --- the rendered error at pitch 1000h ---------------------------------------------------------

// A path is scored on its settled error and a share of the pending estimate: the samples
// still to come make up for part of what the estimate counts. Half ranks best on real
// instrument recordings (0.05 dB above the whole estimate at the default width).
constexpr int64_t kPendingShare = 2;

// The Gaussian's taps at phase 0 (see render_error.h).
struct GaussTaps {
    int old, mid, nu;
};
inline GaussTaps PhaseZeroTaps()
{
    return GaussTaps{kBrrGaussTable[255], kBrrGaussTable[511], kBrrGaussTable[256]};
}

// What a step to stream sample g needs of the target: the wanted outputs centred on g - 1
// (settled by the step), g and g + 1 (pending), whether each counts, the taps of the ideal
// samples after g in the pending outputs, and the aim: the decoded value at g that best plays
// those three outputs (the samples after g taken from the ideal stream), in the linear form
// of the Gaussian, (c0 + c1 * x[g - 1] + c2 * x[g - 2]) / 2^16. The rounding of the DSP's
// products is left out of the aim; the errors that rank paths are exact.
struct RenderStep {
    int wantPrev, wantHere, wantNext;
    int newTap;     // the newest tap of the output centred on g: ideal[g + 1]
    int nextTaps;   // the two newer taps of the output centred on g + 1: ideal[g + 1], ideal[g + 2]
    int countsPrev, countsHere, countsNext;   // -1 where the output counts, else 0
    int64_t c0;
    int32_t c1, c2;
    int aimHi, aimLo;   // c0 split at bit 16 for the lanes: c0 = hi * 2^16 + lo
    int ideal;

    int Aim(int p1, int p2) const { return int((c0 + int64_t(c1) * p1 + int64_t(c2) * p2) >> 16); }
    // Whether the aim's sums stay within 32 bits on lanes (|p| <= 2^15).
    bool LaneFit() const
    {
        const int64_t hi = c0 >> 16;
        return hi >= INT32_MIN && hi <= INT32_MAX && int64_t(std::abs(c1)) + std::abs(c2) <= 65533;
    }
};

inline int64_t Square(int e) { return int64_t(e) * e; }

template <typename U, typename V> static SIDE_INLINE U AddSaturated(U a, U b)
{
    const U r = a + b;
    return r | U(V(r < a));
}
template <typename V, typename U> static SIDE_INLINE V TapSumLanes(V a)
{
    return (V(U(a) << 16) >> 16) & ~1;
}
template <typename U, typename V> static SIDE_INLINE U SquareLanes(V e) { return U(e) * U(e); }
constexpr uint32_t kLaneSaturated = 0xFFFFFFFFu;

// The error of what the console plays at 1000h: the settled outputs' squared distance from
// the wanted ones, and half of the two outputs a path's last two samples still leave open,
// with the samples after them taken from the ideal stream. A loop's last block is scored
// across the seam into the next pass: the output centred on the last sample reads the
// loop's first, and the next pass's first output reads the last sample.
struct RenderedError {
    static constexpr bool kPending = true, kSeam = true, kLoopCutsChain = false,
                          kSaturates = true;
    typedef int64_t Cost;

    explicit RenderedError(const BrrLayout& layout);
    int Guide(size_t i) const { return rt.ideal[i]; }
    // The error of a path that starts block b with the history p1, p2 and has settled none.
    int64_t StartErr(size_t b, int p1, int p2) const;
    // The weights of the step to stream sample g.
    RenderStep StepAt(size_t g) const;

    struct Sample {
        [[gnu::always_inline]] int Aim(int p1, int p2) const { return st->Aim(p1, p2); }
        [[gnu::always_inline]] bool Cost(int p1, int p2, int stored, int64_t& cost) const
        {
            cost = st->countsPrev ? Square(st->wantPrev - BrrGaussPhase0(p2, p1, stored)) : 0;
            return true;
        }
        const RenderStep* st;
        static constexpr bool counts = true;
    };

    template <typename V, typename U>
    struct LaneSample {
        SIDE_INLINE V Aim(V p1, V p2) const
        {
            return st.aimHi + ((st.aimLo + p1 * st.c1 + p2 * st.c2) >> 16);
        }
        SIDE_INLINE void Greedy(V x, V, V p1, V p2, V&, U& err) const
        {
            const V taps = ((p2 * t.old) >> 11) + ((p1 * t.mid) >> 11) + ((x * t.nu) >> 11);
            const U sq = SquareLanes<U>(st.wantPrev - TapSumLanes<V, U>(taps)) &
                         U(Splat<V>(st.countsPrev));
            err = AddSaturated<U, V>(err, sq);
        }
        // The settled error and the score of the extensions to x of paths settled at set.
        SIDE_INLINE void Weigh(V x, V, V p1, V p2, U set, V&, U& settled, U& score) const
        {
            const V prevTaps = ((p2 * t.old) >> 11) + ((p1 * t.mid) >> 11);
            const V hereTaps = ((p1 * t.old) >> 11) + st.newTap;
            const U prev = SquareLanes<U>(st.wantPrev - TapSumLanes<V, U>(prevTaps + ((x * t.nu) >> 11)));
            const U here = SquareLanes<U>(st.wantHere - TapSumLanes<V, U>(hereTaps + ((x * t.mid) >> 11)));
            const U next = SquareLanes<U>(st.wantNext - TapSumLanes<V, U>(((x * t.old) >> 11) + st.nextTaps));
            const U p = prev & U(Splat<V>(st.countsPrev)), h = here & U(Splat<V>(st.countsHere)),
                    n = next & U(Splat<V>(st.countsNext));
            settled = AddSaturated<U, V>(set, p);
            // (h + n) / kPendingShare, without the carry out of 32 bits
            static_assert(kPendingShare == 2, "the pending share is a halving");
            score = AddSaturated<U, V>(settled, (h >> 1) + (n >> 1) + (h & n & 1));
        }
        const RenderStep& st;
        GaussTaps t;
    };

    struct Block {
        Block(const RenderedError& m, size_t b);
        template <bool> [[gnu::always_inline]] Sample At(int k) const { return Sample{&steps[k]}; }
        template <typename E>
        [[gnu::always_inline]] E Pending(int k, int p1, int p2, int l0, int l1) const
        {
            if (k == kBlockSamples && seam) return E(SeamError(steps[15], p1, p2, l0, l1));
            if (k == 0) return first ? E(0) : E(PendingAt(before, p1, p2));
            return E(PendingAt(steps[k - 1], p1, p2));
        }
        static constexpr bool Counts(int) { return true; }
        template <typename V, typename U, bool> SIDE_INLINE LaneSample<V, U> LaneAt(int k) const
        {
            return LaneSample<V, U>{steps[k], PhaseZeroTaps()};
        }
        int Guide(int k) const { return steps[k].ideal; }

        // The pending error after stream sample g, from the step to g: the outputs centred on
        // g and g + 1, with the ideal samples after g.
        static int64_t PendingAt(const RenderStep& st, int p1, int p2)
        {
            int64_t e = 0;
            if (st.countsHere) e += Square(st.wantHere - BrrTapSum(BrrTapOld(p2) + BrrTapMid(p1) + st.newTap));
            if (st.countsNext) e += Square(st.wantNext - BrrTapSum(BrrTapOld(p1) + st.nextTaps));
            return e / kPendingShare;
        }
        // The error across the seam after the last sample: the output centred on it reads
        // the loop's first sample, and the next pass's first output the loop's first two.
        static int64_t SeamError(const RenderStep& st, int p1, int p2, int l0, int l1)
        {
            int64_t e = 0;
            if (st.countsHere) e += Square(st.wantHere - BrrGaussPhase0(p2, p1, l0));
            if (st.countsNext) e += Square(st.wantNext - BrrGaussPhase0(p1, l0, l1));
            return e;
        }

        typedef int64_t Cost;
        typedef GreedyTable<kRankStatesMax * kShifts + 8> Table;
        static constexpr size_t kRankStates = kRankStatesMax;
        static constexpr bool kFalls = true, kSeam = true, kSaturates = true;
        RenderStep steps[kBlockSamples];
        RenderStep before;   // the step to the sample before the block (not in block 0)
        bool first;
        bool lanesFit, loopHere, seam;
        static constexpr bool full = true, anyCounts = true;
    };

    const BrrLayout& layout;
    BrrRenderTarget rt;
};
