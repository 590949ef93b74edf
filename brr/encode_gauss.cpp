// encode_gauss.cpp - the Gaussian-aware search: BRR blocks chosen for what the console plays
// at pitch 1000h (the decoded stream through the phase-0 Gaussian) rather than for the
// decoded stream itself. A beam of decoder states across blocks; within a block, paths that
// aim each sample at the value that best plays the wanted outputs around it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "brr/brr.h"
#include "brr/encode_gauss.h"
#include "brr/encode_lanes.h"
#include "brr/encode_search.h"
#include "brr/layout.h"
#include "brr/render_error.h"

namespace {

// The decoded value at sample k that best plays the outputs centred on k - 1, k and k + 1
// (the samples after k taken from the ideal stream), in the linear form of the Gaussian:
// (c0 + c1 * x[k - 1] + c2 * x[k - 2]) / 2^16. The rounding of the DSP's products is left
// out; the errors that rank paths are exact.
struct Aim {
    int64_t c0;
    int32_t c1, c2;

    int At(int p1, int p2) const { return int((c0 + int64_t(c1) * p1 + int64_t(c2) * p2) >> 16); }
};

// What a step to sample k needs of the target, gathered: the wanted outputs centred on k - 1
// (settled by the step), k and k + 1 (pending), whether each counts, and the taps of the
// ideal samples after k in the pending outputs.
struct Around {
    int wantPrev, wantHere, wantNext;
    int newTap;     // the newest tap of the output centred on k: ideal[k + 1]
    int nextTaps;   // the two newer taps of the output centred on k + 1: ideal[k + 1], ideal[k + 2]
    bool countsPrev, countsHere, countsNext;
};

std::vector<Around> MakeArounds(const BrrRenderTarget& rt, size_t size)
{
    std::vector<Around> out(size);
    for (size_t k = 0; k < size; k++) {
        Around& a = out[k];
        a.wantPrev = k >= 1 ? rt.want[k - 1] : 0;
        a.countsPrev = k >= 1 && rt.counts[k - 1];
        a.wantHere = rt.want[k];
        a.countsHere = rt.counts[k];
        a.wantNext = rt.want[k + 1];
        a.countsNext = rt.counts[k + 1];
        a.newTap = BrrTapNew(rt.ideal[k + 1]);
        a.nextTaps = BrrTapMid(rt.ideal[k + 1]) + BrrTapNew(rt.ideal[k + 2]);
    }
    return out;
}

inline int64_t Square(int e) { return int64_t(e) * e; }

// A path is scored on its settled error and a share of the pending estimate: the samples
// still to come make up for part of what the estimate counts. Half ranks best on real
// instrument recordings (0.05 dB above the whole estimate at the default width).
const int64_t kPendingShare = 2;

std::vector<Aim> MakeAims(const BrrRenderTarget& rt, size_t size)
{
    const double a = kBrrGaussTable[255] / 2048.0, b = kBrrGaussTable[511] / 2048.0,
                 c = kBrrGaussTable[256] / 2048.0;
    std::vector<Aim> aims(size);
    for (size_t k = 0; k < size; k++) {
        double w1 = k >= 1 && rt.counts[k - 1], w2 = rt.counts[k], w3 = rt.counts[k + 1];
        double u1 = rt.ideal[k + 1], u2 = rt.ideal[k + 2];
        double den = w1 * c * c + w2 * b * b + w3 * a * a;
        const double one = 65536.0;
        if (den == 0) {
            aims[k] = Aim{int64_t(rt.ideal[k] * one + one / 2), 0, 0};
            continue;
        }
        double num = (k >= 1 ? w1 * c * rt.want[k - 1] : 0) + w2 * b * (rt.want[k] - c * u1) +
                     w3 * a * (rt.want[k + 1] - b * u1 - c * u2);
        aims[k] = Aim{std::llround(num / den * one + one / 2),
                      int32_t(std::lround(-(w1 * c * b + w2 * b * a) / den * one)),
                      int32_t(std::lround(-(w1 * c * a) / den * one))};
    }
    return aims;
}

// A path through the stream: the decoder history it leaves, the first two samples of the
// loop block it decoded (0 before that block), its settled error and its score (settled plus
// the pending estimate), the kept state of the previous block it continues, and this block's
// header and nibbles.
struct GPath {
    int64_t settled, score;
    int p1, p2;
    int l0, l1;
    int state;
    int header;
    int8_t nib[16];
};

bool SameFuture(const GPath& x, const GPath& y)
{
    return x.p1 == y.p1 && x.p2 == y.p2 && x.l0 == y.l0 && x.l1 == y.l1;
}

// The best-scored paths with distinct futures, best first, at most cap.
struct GKept {
    std::vector<GPath> paths;
    size_t cap;

    int64_t Limit() const
    {
        return paths.size() < cap ? INT64_MAX : paths.back().score;
    }

    // Equal scores keep the earlier path, so the result depends only on the order of calls.
    void Add(const GPath& p)
    {
        for (size_t i = 0; i < paths.size(); i++) {
            if (!SameFuture(paths[i], p)) continue;
            if (p.score >= paths[i].score) return;
            paths.erase(paths.begin() + long(i));
            break;
        }
        if (paths.size() == cap && p.score >= paths.back().score) return;
        auto at = std::upper_bound(paths.begin(), paths.end(), p,
                                   [](const GPath& x, const GPath& y) { return x.score < y.score; });
        paths.insert(at, p);
        if (paths.size() > cap) paths.pop_back();
    }
};

// The kept states that every filter/shift choice is tried from with nearest nibbles, to
// rank the choices, and the paths that makes (at most 12 shifts per filter).
const size_t kRankStates = 8;
const int kRankPaths = 12 * int(kRankStates);
const int64_t kNoScore = INT64_MAX;

// A filter/shift choice ranked by its best score from the kept states.
struct GChoice {
    int64_t score;
    int f, s;
};

// One step of a path within a block, for the search that keeps several per sample.
struct GStep {
    int64_t settled;
    int16_t p1, p2, l0, l1;
    uint16_t parent;   // the parent's slot in the step before
    int8_t nib;
};

// The paths after one sample: slots of steps, and the slots in order of score, best first.
struct GLevel {
    std::vector<GStep> slot;
    std::vector<int64_t> score;
    std::vector<uint16_t> order;
};

// The search within a block on vector lanes, for at most kSideWidth paths per sample: the
// same paths, in the same order, as the sorted search of GaussSearch::TrellisAt, made four or
// eight at a time and ranked by counting (see RankKeys). Errors are held in 32 bits above the
// least settled error of the block's starts, saturated; the keys rank by the score above the
// least settled error of the level, and where a path kept has a key that cannot tell it from
// worse ones, only the sorted search gives the same result.

// What a sample step needs, in 32-bit parts: the aim c0 split at bit 16 (c0 = hi * 2^16 + lo)
// and its taps, the wanted outputs and the ideal taps of Around, and masks of whether each
// output counts (-1 where it does).
struct GLaneStep {
    int aimHi, aimLo, c1, c2;
    int wantPrev, wantHere, wantNext, newTap, nextTaps;
    int countsPrev, countsHere, countsNext;
};

// A lane path's step at filter F towards the aim of step st: its prediction, the residual to
// the aim and the nibbles that keep the sample in the safe range at shift s (one shift for
// every lane, or one per lane).
template <typename V>
struct GAim {
    V pred, d, lo, hi;
};
template <typename V, int F, typename S>
static SIDE_INLINE GAim<V> AimLanes(const GLaneStep& st, V p1, V p2, S s)
{
    GAim<V> a;
    a.pred = BrrPredict(F, p1 >> 1, p2 >> 1);
    const V aim = st.aimHi + ((st.aimLo + p1 * st.c1 + p2 * st.c2) >> 16);
    a.d = aim - a.pred - a.pred;
    a.lo = NibbleLow(a.pred, s);
    a.hi = NibbleHigh(a.pred, s);
    return a;
}

// The paths after one sample, best first, and the slot past them that takes the extensions
// not kept: per path its settled error and score above the base, its history and its link
// (as in the plain encoder's lanes).
struct GLaneLevel {
    alignas(32) uint32_t settled[2 * kSideWidth];
    alignas(32) uint32_t score[2 * kSideWidth];
    alignas(32) uint32_t hist[2 * kSideWidth];
    alignas(32) uint32_t link[2 * kSideWidth];
};

// One sample step's extensions, before they are ranked.
template <typename V>
struct GLaneScratch : SideRanking<V> {
    alignas(32) uint32_t settled[2 * kSideWidth], score[2 * kSideWidth], hist[2 * kSideWidth],
        link[2 * kSideWidth];
};

constexpr uint32_t kLaneSaturated = 0xFFFFFFFFu;

template <typename U, typename V> static SIDE_INLINE U AddSaturated(U a, U b)
{
    const U r = a + b;
    return r | U(V(r < a));
}

// The Gaussian's taps at phase 0 and their sum (see render_error.h), on lanes.
struct GTaps {
    int old, mid, nu;
};
static GTaps PhaseZeroTaps()
{
    return GTaps{kBrrGaussTable[255], kBrrGaussTable[511], kBrrGaussTable[256]};
}
template <typename V, typename U> static SIDE_INLINE V TapSumLanes(V a)
{
    return (V(U(a) << 16) >> 16) & ~1;
}
template <typename U, typename V> static SIDE_INLINE U SquareLanes(V e) { return U(e) * U(e); }

// The settled error and the score of the extensions to x of paths with settled error set.
template <typename V, typename U>
static SIDE_INLINE void ScoreLanes(V x, V prevTaps, V hereTaps, U set, const GLaneStep& st,
                                   const GTaps& t, U& settled, U& score)
{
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

// The two extensions of the L parents of cur from place i (see GaussSearch::TrellisAt): the
// first go to places i.., the others to cl + i.. of x. least: the least settled error of the
// level's paths; limit: the score every extension stays below, unless limitless.
template <typename V, typename U, int F>
static SIDE_INLINE void ExtendGaussLanes(const GLaneLevel& cur, size_t i, size_t count, size_t cl,
                                         const GLaneStep& st, const GTaps& t, int s,
                                         uint32_t limit, bool limitless, uint32_t least,
                                         GLaneScratch<V>& x)
{
    typedef std::make_integer_sequence<int, int(sizeof(V) / 4)> Seq;
    const size_t L = SideRanking<V>::L;
    const V lane = Lanes<V>(Seq{});
    const U h = Load<U>(cur.hist + i);
    const V p1 = V(h << kHistOlderShift) >> kHistOlderShift, p2 = V(h) >> kHistOlderShift;
    const U set = Load<U>(cur.settled + i);
    V live = (lane + int(i)) < int(count);
    const GAim<V> a = AimLanes<V, F>(st, p1, p2, s);
    const V pred = a.pred, d = a.d, lo = a.lo, hi = a.hi;
    live &= lo <= hi;
    const V n0 = NearestNibble(d, s, lo, hi);
    const V miss = d - V(U(n0) << s);
    const int eighth = (1 << s) / 8;
    const V up = miss > eighth, down = miss < -eighth;   // -1 where the other nibble is taken
    const V n1 = n0 - up + down;
    V ok0 = live, ok1 = live & (up | down) & (n1 >= lo) & (n1 <= hi);
    const V twice = pred + pred;
    const V x0 = twice + V(U(n0) << s), x1 = twice + V(U(n1) << s);
    const V prevTaps = ((p2 * t.old) >> 11) + ((p1 * t.mid) >> 11);
    const V hereTaps = ((p1 * t.old) >> 11) + st.newTap;
    U set0, set1, sc0, sc1;
    ScoreLanes<V, U>(x0, prevTaps, hereTaps, set, st, t, set0, sc0);
    ScoreLanes<V, U>(x1, prevTaps, hereTaps, set, st, t, set1, sc1);
    const U lim = U{} + limit, cap = U{} + kSideErrMax;
    const V free = Splat<V>(limitless ? -1 : 0);
    ok0 &= V(sc0 < lim) | free;
    ok1 &= V(sc1 < lim) | free;
    const V j = (lane + int(i)) * 2;
    const U f0 = V(sc0 == kLaneSaturated) ? cap : Least(sc0 - least, cap);
    const U f1 = V(sc1 == kLaneSaturated) ? cap : Least(sc1 - least, cap);
    const V k0 = V((f0 << kSideKeyPlaceBits) | U(j)) ^ int32_t(kSideKeyBias);
    const V k1 = V((f1 << kSideKeyPlaceBits) | U(j + 1)) ^ int32_t(kSideKeyBias);
    x.keys[0][i / L] = ok0 ? k0 : Splat<V>(kSideNone);
    x.keys[0][(cl + i) / L] = ok1 ? k1 : Splat<V>(kSideNone);
    Store(x.settled + i, set0);
    Store(x.settled + cl + i, set1);
    Store(x.score + i, sc0);
    Store(x.score + cl + i, sc1);
    const U older = h << kHistOlderShift, at = U(lane + int(i));
    Store(x.hist + i, (U(x0) & kHistNewest) | older);
    Store(x.hist + cl + i, (U(x1) & kHistNewest) | older);
    Store(x.link + i, at | (U(n0) & 0xFF) << kLinkNibbleShift);
    Store(x.link + cl + i, at | (U(n1) & 0xFF) << kLinkNibbleShift);
}

// The 16 sample steps from the starts in lv[0] at filter F, shift s, keeping width paths per
// sample. Returns the paths after the last sample, best first, or -1 (see above).
template <typename V, typename U, int F>
static SIDE_INLINE long GaussStepsLanes(const GLaneStep* steps, int s, size_t width,
                                        size_t starts, uint32_t limit, bool limitless,
                                        GLaneLevel* lv)
{
    const size_t L = SideRanking<V>::L;
    const GTaps t = PhaseZeroTaps();
    GLaneScratch<V> x;
    size_t count = starts;
    uint32_t least = kLaneSaturated;
    for (size_t i = 0; i < count; i++) least = std::min(least, lv[0].settled[i]);
    for (int k = 0; k < kBlockSamples; k++) {
        GLaneLevel& cur = lv[k];
        const size_t cl = (count + L - 1) / L * L;
        // The parents past count in the last group of lanes are not read as paths.
        for (size_t i = count; i < cl; i++) cur.settled[i] = cur.hist[i] = 0;
        for (size_t i = 0; i < cl; i += L)
            ExtendGaussLanes<V, U, F>(cur, i, count, cl, steps[k], t, s, limit, limitless, least, x);
        const long kept = RankKeys<V, U>(x, x.score, cl, width);
        if (kept <= 0) return kept;
        GLaneLevel& next = lv[k + 1];
        least = kLaneSaturated;
        for (long r = 0; r < kept; r++) {
            const int q = x.from[r];
            next.settled[r] = x.settled[q];
            next.score[r] = x.score[q];
            next.hist[r] = x.hist[q];
            next.link[r] = x.link[q];
            least = std::min(least, x.settled[q]);
        }
        count = size_t(kept);
    }
    return long(count);
}

#ifdef SIDE_AVX2
template <int F>
__attribute__((target("avx2"))) static long GaussSteps8(const GLaneStep* steps, int s,
                                                        size_t width, size_t starts,
                                                        uint32_t limit, bool limitless,
                                                        GLaneLevel* lv)
{
    return GaussStepsLanes<V8, U8, F>(steps, s, width, starts, limit, limitless, lv);
}
static const bool kGaussAvx2 = SideHaveAvx2();
#endif

// GaussStepsLanes on as many lanes as the processor has.
template <int F>
static long GaussSteps(const GLaneStep* steps, int s, size_t width, size_t starts,
                       uint32_t limit, bool limitless, GLaneLevel* lv)
{
#ifdef SIDE_AVX2
    if (kGaussAvx2) return GaussSteps8<F>(steps, s, width, starts, limit, limitless, lv);
#endif
    return GaussStepsLanes<V4, U4, F>(steps, s, width, starts, limit, limitless, lv);
}

#ifdef SIDE_AVX2
// The nearest-nibble paths of GaussSearch::Greedy side by side on eight lanes: per path its
// start history and shift in, and out its history after the block, the settled error it adds
// (32 bits, saturated), whether it stays inside the safe range, its nibbles and the samples
// it decodes at the steps loopK and loopK + 1. The shifts per lane take AVX2's shifts by a
// count per lane.
struct GreedyLanes {
    alignas(32) int32_t p1[kRankPaths], p2[kRankPaths], shift[kRankPaths], ok[kRankPaths];
    alignas(32) int32_t l0[kRankPaths], l1[kRankPaths];
    alignas(32) uint32_t added[kRankPaths];
    alignas(32) int32_t nib[kBlockSamples][kRankPaths];
};

// Whether no path that stays in range saturates its error. Built for the wide registers by
// GreedySteps8 below, into which it is inlined.
template <typename V, typename U, int F>
static SIDE_INLINE bool GreedyStepsLanes(const GLaneStep* steps, int loopK, size_t count,
                                         GreedyLanes& g)
{
    const GTaps t = PhaseZeroTaps();
    const size_t L = sizeof(V) / 4, groups = (count + L - 1) / L;
    for (size_t c = count; c < groups * L; c++) {
        g.p1[c] = g.p2[c] = 0;
        g.shift[c] = 1;
    }
    for (size_t v = 0; v < groups; v++) {
        Store(g.ok + v * L, Splat<V>(-1));
        Store(g.added + v * L, U{});
    }
    for (int k = 0; k < kBlockSamples; k++) {
        const GLaneStep& st = steps[k];
        for (size_t v = 0; v < groups; v++) {
            const size_t at = v * L;
            const V p1 = Load<V>(g.p1 + at), p2 = Load<V>(g.p2 + at), s = Load<V>(g.shift + at);
            V ok = Load<V>(g.ok + at);
            const GAim<V> a = AimLanes<V, F>(st, p1, p2, s);
            const V pred = a.pred;
            ok &= a.lo <= a.hi;
            const V n = NearestNibble(a.d, s, a.lo, a.hi);
            // A path out of range is not read: its history goes to 0, which keeps it bounded.
            const V x = (pred + pred + V(U(n) << U(s))) & ok;
            const V taps = ((p2 * t.old) >> 11) + ((p1 * t.mid) >> 11) + ((x * t.nu) >> 11);
            const U sq = SquareLanes<U>(st.wantPrev - TapSumLanes<V, U>(taps)) &
                         U(Splat<V>(st.countsPrev));
            Store(g.added + at, AddSaturated<U, V>(Load<U>(g.added + at), sq));
            Store(g.nib[k] + at, n);
            if (k == loopK) Store(g.l0 + at, x);
            if (k == loopK + 1) Store(g.l1 + at, x);
            Store(g.p2 + at, p1);
            Store(g.p1 + at, x);
            Store(g.ok + at, ok);
        }
    }
    for (size_t c = 0; c < count; c++)
        if (g.ok[c] && g.added[c] == kLaneSaturated) return false;
    return true;
}
template <int F>
__attribute__((target("avx2"))) static bool GreedySteps8(const GLaneStep* steps, int loopK,
                                                         size_t count, GreedyLanes& g)
{
    return GreedyStepsLanes<V8, U8, F>(steps, loopK, count, g);
}
static const bool kGreedyAvx2 = SideHaveAvx2();
#endif

struct GaussSearch {
    GaussSearch(const BrrLayout& layout, const BrrGaussSearch& search)
        : layout_(layout), blocks_(layout.blocks), loopBlock_(layout.loopBlock),
          loopAt_(layout.loopBlock * 16), beam_(size_t(std::min(255, std::max(1, search.beam)))),
          refine_(size_t(std::max(1, search.refine))),
          inner_(size_t(std::max(1, search.inner))), spread_(std::max(0, search.spread)),
          sideBySide_(search.sideBySide)
    {
        // Every output counts, padding too: past an unlooped input's end the wanted output is
        // silence, so that the stream runs out into it.
        const size_t size = layout.target.size();
        const bool loops = loopBlock_ < blocks_;
        rt_ = BrrMakeRenderTarget(layout.target.data(), size, size, loops ? loopAt_ : size);
        aims_ = MakeAims(rt_, size);
        arounds_ = MakeArounds(rt_, size);
        MakeLaneSteps(size);
    }

    // The steps of the search on lanes, and the blocks it may take: those whose aims' sums
    // stay within 32 bits, but for the end of a loop (scored across the seam).
    void MakeLaneSteps(size_t size)
    {
        laneSteps_.resize(size);
        laneFit_.assign(blocks_, 1);
        for (size_t g = 0; g < size; g++) {
            const Aim& a = aims_[g];
            const Around& ar = arounds_[g];
            const int64_t hi = a.c0 >> 16;
            // |lo + c1 * p1 + c2 * p2| < 2^31 for stored samples |p| <= 2^15
            const bool fits = hi >= INT32_MIN && hi <= INT32_MAX &&
                              int64_t(std::abs(a.c1)) + std::abs(a.c2) <= 65533;
            if (!fits && g / 16 < blocks_) laneFit_[g / 16] = 0;
            laneSteps_[g] = GLaneStep{int(hi), int(a.c0 & 0xFFFF), a.c1, a.c2, ar.wantPrev,
                                      ar.wantHere, ar.wantNext, ar.newTap, ar.nextTaps,
                                      -int(ar.countsPrev), -int(ar.countsHere), -int(ar.countsNext)};
        }
        if (loopBlock_ < blocks_) laneFit_[blocks_ - 1] = 0;
    }

    std::vector<uint8_t> Run()
    {
        std::vector<Row> rows(blocks_ * beam_);
        std::vector<GPath> states(1);
        states[0] = GPath{0, 0, 0, 0, 0, 0, 0, 0, {0}};
        GKept kept{{}, beam_};
        for (size_t b = 0; b < blocks_; b++) {
            Block(b, states, kept);
            Row* row = &rows[b * beam_];
            for (const GPath& p : kept.paths) *row++ = PackRow(p);
            states = kept.paths;
        }
        // The walk back from the best final state through every block: the loop block's
        // paths continue different states before it, since the outputs around the loop's
        // start read the samples on both sides.
        std::vector<uint8_t> out(blocks_ * kBrrBlockBytes);
        size_t idx = 0;
        for (size_t b = blocks_; b-- > 0;) {
            const Row& r = rows[b * beam_ + idx];
            uint8_t* dst = &out[b * kBrrBlockBytes];
            memcpy(dst, r.bytes, kBrrBlockBytes);
            dst[0] |= BrrBlockFlags(layout_, b);
            idx = r.parent;
        }
        return out;
    }

    // Block b from the kept states (best first); the block's kept paths go to kept.
    void Block(size_t b, const std::vector<GPath>& states, GKept& kept)
    {
        const int filters = (b == 0 || b == loopBlock_) ? 1 : 4;
        kept.paths.clear();
        choices_.clear();
        // Per filter the shift whose nibbles just span the residual of the ideal stream, and
        // its neighbours, ranked by their best score from the kept states.
        for (int f = 0; f < filters; f++) {
            int h1 = states[0].p1, h2 = states[0].p2, peak = 0;
            for (size_t k = 0; k < 16; k++) {
                int u = rt_.ideal[b * 16 + k];
                int r = u - 2 * BrrPredict(f, h1 >> 1, h2 >> 1);
                peak = std::max(peak, r < 0 ? -r : r);
                h2 = h1;
                h1 = u;
            }
            int g = 1;
            while (g < 12 && 7 * (1 << g) < peak) g++;
            const int first = std::max(1, g - spread_), n = std::min(12, g + spread_) - first + 1;
            // From the best kept states: what a choice makes of each of them ranks it better
            // than what it makes of the best alone. Filter 0 ignores the history.
            const size_t m = f == 0 ? 1 : std::min(states.size(), kRankStates);
            GPath paths[kRankPaths];
            bool ok[kRankPaths];
            GreedyAny(f, b, first, n, states.data(), m, paths, ok);
            for (int j = 0; j < n; j++) {
                int64_t best = kNoScore;
                for (size_t st = 0; st < m; st++) {
                    const size_t c = st * size_t(n) + size_t(j);
                    if (!ok[c]) continue;
                    kept.Add(paths[c]);
                    best = std::min(best, paths[c].score);
                }
                if (best == kNoScore) continue;
                GChoice c{best, f, first + j};
                auto at = std::upper_bound(choices_.begin(), choices_.end(), c,
                    [](const GChoice& x, const GChoice& y) { return x.score < y.score; });
                choices_.insert(at, c);
                if (choices_.size() > refine_) choices_.pop_back();
            }
        }
        // The best-ranked choices searched sample by sample from all kept states at once,
        // from the states that score below the worst path kept so far: the rest seldom lead
        // to a path that is kept.
        for (const GChoice& c : choices_) {
            int64_t limit = kept.Limit();
            size_t starts = 0;
            while (starts < states.size() && states[starts].score < limit) starts++;
            if (c.f == 0) starts = std::min<size_t>(starts, 1);   // filter 0 ignores the history
            if (starts == 0) continue;
            Trellis(b, c.f, c.s, states, starts, inner_ * starts, kept);
        }
    }

    // The score of a path whose last decoded samples are x[g - 1] = p2, x[g] = p1: its
    // settled error plus the estimate of what is pending, or at the end of a loop, the error
    // across the seam (the output centred on the last sample reads the loop's first, and the
    // next pass's first output reads the last sample).
    int64_t Finish(size_t g, int64_t& settled, int p2, int p1, int l0, int l1) const
    {
        if (g + 1 == blocks_ * 16 && loopBlock_ < blocks_) {
            settled += BrrSettledStep(rt_, g + 1, p2, p1, l0);
            settled += BrrSettledStep(rt_, g + 2, p1, l0, l1);
            return settled;
        }
        return settled + BrrPending(rt_, g, p2, p1) / kPendingShare;
    }

    // The search within block b at filter f, shift s from states[0..starts): at each sample
    // every path goes on with the nibble nearest its aim and with the neighbour on the aim's
    // other side, and the width best-scored go on. The finished paths are offered to kept.
    void Trellis(size_t b, int f, int s, const std::vector<GPath>& states, size_t starts,
                 size_t width, GKept& kept)
    {
        switch (f) {
        case 0: TrellisAt<0>(b, s, states, starts, width, kept); return;
        case 1: TrellisAt<1>(b, s, states, starts, width, kept); return;
        case 2: TrellisAt<2>(b, s, states, starts, width, kept); return;
        }
        TrellisAt<3>(b, s, states, starts, width, kept);
    }

    template <int F>
    void TrellisAt(size_t b, int s, const std::vector<GPath>& states, size_t starts,
                   size_t width, GKept& kept)
    {
        if (sideBySide_ && width <= kSideWidth && laneFit_[b] &&
            TrellisLanes<F>(b, s, states, starts, width, kept))
            return;
        const int half = 1 << (s - 1), eighth = (1 << s) / 8;
        const size_t room = std::max(width, starts);
        for (GLevel& l : level_) {
            if (l.slot.size() < room) {
                l.slot.resize(room);
                l.score.resize(room);
                l.order.resize(room);
            }
        }
        size_t count = starts;
        for (size_t i = 0; i < starts; i++) {
            const GPath& p = states[i];
            level_[0].slot[i] = GStep{p.settled, int16_t(p.p1), int16_t(p.p2), int16_t(p.l0),
                                      int16_t(p.l1), uint16_t(i), 0};
            level_[0].order[i] = uint16_t(i);
        }
        const size_t base = b * 16;
        for (int k = 0; k < 16; k++) {
            const size_t g = base + size_t(k);
            const Aim& a = aims_[g];
            const Around& ar = arounds_[g];
            const bool seamEnd = g + 1 == blocks_ * 16 && loopBlock_ < blocks_;
            const GLevel& cur = level_[k];
            GLevel& next = level_[k + 1];
            int64_t* key = next.score.data();
            uint16_t* order = next.order.data();
            size_t n = 0;
            // A path already scored above the worst one kept seldom ends below it.
            int64_t cut = kept.Limit();
            for (size_t ci = 0; ci < count; ci++) {
                const uint16_t from = cur.order[ci];
                const GStep& p = cur.slot[from];
                int pred = BrrPredict(F, p.p1 >> 1, p.p2 >> 1);
                int d = a.At(p.p1, p.p2) - 2 * pred;
                int lo = NibbleLow(pred, s), hi = NibbleHigh(pred, s);
                if (lo > hi) continue;
                int n0 = NearestNibble(d, s, lo, hi);
                // The other neighbour only where the nearest misses the aim by more than an
                // eighth of a step: closer than that, it costs many times as much at once.
                int miss = d - n0 * (1 << s);
                int n1 = miss > eighth ? n0 + 1 : (miss < -eighth ? n0 - 1 : 16);
                const int prevTaps = BrrTapOld(p.p2) + BrrTapMid(p.p1);
                const int hereTaps = BrrTapOld(p.p1) + ar.newTap;
                for (int nib : {n0, n1}) {
                    if (nib < lo || nib > hi) continue;
                    int x = 2 * (pred + nib * half);
                    int64_t settled = p.settled;
                    int l0 = g == loopAt_ ? x : p.l0, l1 = g == loopAt_ + 1 ? x : p.l1;
                    int64_t sc;
                    if (seamEnd) {
                        settled += BrrSettledStep(rt_, g, p.p2, p.p1, x);
                        sc = Finish(g, settled, p.p1, x, l0, l1);
                    } else {
                        // BrrSettledStep and BrrPending, from the parts shared by the two nibbles.
                        if (ar.countsPrev) settled += Square(ar.wantPrev - BrrTapSum(prevTaps + BrrTapNew(x)));
                        int64_t pend = 0;
                        if (ar.countsHere) pend += Square(ar.wantHere - BrrTapSum(hereTaps + BrrTapMid(x)));
                        if (ar.countsNext) pend += Square(ar.wantNext - BrrTapSum(BrrTapOld(x) + ar.nextTaps));
                        sc = settled + pend / kPendingShare;
                    }
                    if (sc >= cut) continue;
                    // A full level gives the worst path's slot to the new one.
                    uint16_t at = uint16_t(n);
                    if (n == width) at = order[--n];
                    next.slot[at] = GStep{settled, int16_t(x), p.p1, int16_t(l0), int16_t(l1), from,
                                          int8_t(nib)};
                    size_t q = n++;
                    while (q > 0 && key[q - 1] > sc) {
                        key[q] = key[q - 1];
                        order[q] = order[q - 1];
                        q--;
                    }
                    key[q] = sc;
                    order[q] = at;
                    if (n == width) cut = key[n - 1];
                }
            }
            count = n;
            if (count == 0) return;
        }
        const GLevel& last = level_[16];
        for (size_t e = 0; e < count; e++) {
            if (last.score[e] >= kept.Limit()) break;
            const GStep& st = last.slot[last.order[e]];
            GPath p;
            p.settled = st.settled;
            p.score = last.score[e];
            p.p1 = st.p1;
            p.p2 = st.p2;
            p.l0 = st.l0;
            p.l1 = st.l1;
            p.header = BlockHeader(F, s);
            uint16_t at = last.order[e];
            for (int k = 16; k > 0; k--) {
                const GStep& x = level_[k].slot[at];
                p.nib[k - 1] = x.nib;
                at = x.parent;
            }
            p.state = int(at);
            kept.Add(p);
        }
    }

    // TrellisAt on vector lanes, for at most kSideWidth paths per sample; false, having
    // offered nothing to kept, where only the sorted search gives the same result.
    template <int F>
    bool TrellisLanes(size_t b, int s, const std::vector<GPath>& states, size_t starts,
                      size_t width, GKept& kept)
    {
        GLaneLevel* lv = lanes_;
        int64_t base = states[0].settled;
        for (size_t i = 1; i < starts; i++) base = std::min(base, states[i].settled);
        for (size_t i = 0; i < starts; i++) {
            const GPath& p = states[i];
            lv[0].settled[i] = uint32_t(std::min<int64_t>(p.settled - base, kLaneSaturated));
            lv[0].hist[i] = uint32_t(p.p1 & int(kHistNewest)) | uint32_t(p.p2) << kHistOlderShift;
            lv[0].link[i] = uint32_t(i);
        }
        const int64_t limit = kept.Limit();
        const bool limitless = limit == INT64_MAX || limit - base >= int64_t(kLaneSaturated);
        if (!limitless && limit <= base) return true;   // no extension scores below the limit
        const uint32_t lim = limitless ? 0 : uint32_t(limit - base);
        const long count = GaussSteps<F>(&laneSteps_[b * 16], s, width, starts, lim, limitless, lv);
        if (count < 0) return false;
        const GLaneLevel& last = lv[kBlockSamples];
        for (size_t e = 0; e < size_t(count); e++) {
            GPath p;
            p.score = base + last.score[e];
            if (p.score >= kept.Limit()) break;
            p.settled = base + last.settled[e];
            p.p1 = int16_t(last.hist[e] & kHistNewest);
            p.p2 = int16_t(last.hist[e] >> kHistOlderShift);
            p.header = BlockHeader(F, s);
            size_t at = e;
            int x0 = 0, x1 = 0;   // the block's first two samples
            for (int k = kBlockSamples; k > 0; k--) {
                if (k == 2) {
                    x1 = int16_t(lv[2].hist[at] & kHistNewest);
                    x0 = int16_t(lv[2].hist[at] >> kHistOlderShift);
                }
                p.nib[k - 1] = int8_t(lv[k].link[at] >> kLinkNibbleShift);
                at = lv[k].link[at] & kLinkParent;
            }
            p.state = int(at);
            p.l0 = b == loopBlock_ ? x0 : states[at].l0;
            p.l1 = b == loopBlock_ ? x1 : states[at].l1;
            kept.Add(p);
        }
        return true;
    }

    // The paths of block b from each of states[0..m) (m <= kRankStates) at filter F and
    // shifts first..first+n-1 (n <= 12), each sample at the nibble nearest its aim inside the
    // safe range: path st * n + j starts from state st at shift first + j, and ok of it is
    // false where a sample cannot stay in that range. The paths go side by side, sample by
    // sample, so that their chains of decoding overlap.
    template <int F>
    void Greedy(size_t b, int first, int n, const GPath* states, size_t m, GPath* out, bool* ok) const
    {
        const int count = n * int(m);
#ifdef SIDE_AVX2
        if (sideBySide_ && kGreedyAvx2 && laneFit_[b]) {
            GreedyLanes& g = greedy_;
            for (int c = 0; c < count; c++) {
                g.p1[c] = states[c / n].p1;
                g.p2[c] = states[c / n].p2;
                g.shift[c] = first + c % n;
            }
            const int loopK = b == loopBlock_ ? 0 : -2;
            if (GreedySteps8<F>(&laneSteps_[b * 16], loopK, size_t(count), g)) {
                const size_t last = b * 16 + 15;
                for (int c = 0; c < count; c++) {
                    GPath& p = out[c];
                    p = states[c / n];
                    p.state = c / n;
                    ok[c] = g.ok[c] != 0;
                    if (b == loopBlock_) {
                        p.l0 = g.l0[c];
                        p.l1 = g.l1[c];
                    }
                    for (int k = 0; k < 16; k++) p.nib[k] = int8_t(g.nib[k][c]);
                    EndGreedyPath<F>(p, last, p.settled + g.added[c], g.p1[c], g.p2[c], g.shift[c]);
                }
                return;
            }
        }
#endif
        int p1[kRankPaths], p2[kRankPaths], shift[kRankPaths];
        int64_t settled[kRankPaths];
        for (int c = 0; c < count; c++) {
            const GPath& start = states[c / n];
            out[c] = start;
            out[c].state = c / n;
            p1[c] = start.p1;
            p2[c] = start.p2;
            shift[c] = first + c % n;
            settled[c] = start.settled;
            ok[c] = true;
        }
        const size_t base = b * 16;
        for (int k = 0; k < 16; k++) {
            const size_t g = base + size_t(k);
            const Aim& a = aims_[g];
            for (int c = 0; c < count; c++) {
                const int s = shift[c], half = 1 << (s - 1);
                int pred = BrrPredict(F, p1[c] >> 1, p2[c] >> 1);
                int d = a.At(p1[c], p2[c]) - 2 * pred;
                int lo = NibbleLow(pred, s), hi = NibbleHigh(pred, s);
                ok[c] = ok[c] && lo <= hi;
                int nib = NearestNibble(d, s, lo, hi);
                int x = 2 * (pred + nib * half);
                if (g >= 1) settled[c] += BrrSettledStep(rt_, g, p2[c], p1[c], x);
                if (g == loopAt_) out[c].l0 = x;
                if (g == loopAt_ + 1) out[c].l1 = x;
                out[c].nib[k] = int8_t(nib);
                p2[c] = p1[c];
                p1[c] = x;
            }
        }
        for (int c = 0; c < count; c++)
            EndGreedyPath<F>(out[c], base + 15, settled[c], p1[c], p2[c], shift[c]);
    }

    // A nearest-nibble path at the end of its block (last: the block's last sample): its
    // settled error, history, score and header.
    template <int F>
    void EndGreedyPath(GPath& p, size_t last, int64_t settled, int p1, int p2, int shift) const
    {
        p.score = Finish(last, settled, p2, p1, p.l0, p.l1);
        p.settled = settled;
        p.p1 = p1;
        p.p2 = p2;
        p.header = BlockHeader(F, shift);
    }

    void GreedyAny(int f, size_t b, int first, int n, const GPath* states, size_t m, GPath* out,
                   bool* ok) const
    {
        switch (f) {
        case 0: Greedy<0>(b, first, n, states, m, out, ok); return;
        case 1: Greedy<1>(b, first, n, states, m, out, ok); return;
        case 2: Greedy<2>(b, first, n, states, m, out, ok); return;
        }
        Greedy<3>(b, first, n, states, m, out, ok);
    }

    const BrrLayout& layout_;
    const size_t blocks_, loopBlock_, loopAt_, beam_, refine_, inner_;
    const int spread_;
    const bool sideBySide_;
    GLevel level_[17];
    GLaneLevel lanes_[kBlockSamples + 1];
    std::vector<GLaneStep> laneSteps_;
    std::vector<uint8_t> laneFit_;
#ifdef SIDE_AVX2
    mutable GreedyLanes greedy_;
#endif
    BrrRenderTarget rt_;
    std::vector<Aim> aims_;
    std::vector<Around> arounds_;
    std::vector<GChoice> choices_;
};

}  // namespace

std::vector<uint8_t> BrrEncodeGauss(const int16_t* samples, size_t count, size_t loopStart,
                                    const BrrGaussSearch& search)
{
    if (count == 0 || loopStart >= count) return {};
    const BrrLayout layout = BrrLayOut(samples, count, loopStart);
    return GaussSearch(layout, search).Run();
}
