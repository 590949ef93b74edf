// encode_lanes.cpp - the search within a narrow block (at most kSideWidth paths) on vector
// lanes, with the result of the sorted insert: every extension of a sample step is made four
// or eight at a time, and each is ranked by counting the extensions before it, with no
// branch on the data. A narrow search spends most of its time in this step, and the sorted
// insert's branches are what it costs. Also the nearest-nibble paths of every filter and
// shift of a block at once, one lane per shift, where the processor has AVX2. Eight lanes
// where it has AVX2 (built for AVX-512 as well, which runs them faster), chosen at run time
// (as in the Gaussian-aware search's own lanes).
#include "brr/encode_lanes.h"

// One sample step's extensions, before they are ranked: per extension its error, history
// and link, and the keys that rank them.
template <typename V>
struct SideScratch : SideRanking<V> {
    alignas(16) uint32_t err[2 * kSideWidth], hist[2 * kSideWidth], link[2 * kSideWidth];
};

// The two extensions of the L parents of cur from place i at sample k, with the sorted
// search's rules (see DecodedError::Extend): the nearest nibble, and its other neighbour
// where the nearest misses by more than an eighth of a step. An extension not allowed gets
// the key kSideNone. The first go to places i.., the others to cl + i.. (cl: the parents
// rounded up to whole vectors). least is the level's best error.
template <typename V, typename U, int F, bool Weigh>
static SIDE_INLINE void ExtendLanes(const SideLevel& cur, size_t i, size_t count, size_t cl,
                                    int target, const Shift& sh, uint32_t limit, uint32_t least,
                                    SideScratch<V>& x)
{
    typedef std::make_integer_sequence<int, int(sizeof(V) / 4)> Seq;
    const size_t L = SideScratch<V>::L;
    const int s = sh.s;
    const V lane = Lanes<V>(Seq{});
    const V tgt = Splat<V>(target);
    U h = Load<U>(cur.hist + i);
    V o = (V(h << kHistOlderShift) >> kHistOlderShift) >> 1, oo = V(h) >> (kHistOlderShift + 1);
    U e = Load<U>(cur.err + i);
    V live = (lane + int(i)) < int(count);
    V pred = BrrPredict(F, o, oo);
    V d = tgt - pred - pred;
    V lo = NibbleLow(pred, s), hi = NibbleHigh(pred, s);
    live &= lo <= hi;
    V n0 = NearestNibble(d, s, lo, hi);
    V miss = d - V(U(n0) << s);
    V up = miss > 0;                       // -1 where the other nibble is above
    V n1 = n0 - up - up - 1;
    V e1 = miss + (up & Splat<V>(-2 * sh.step)) + Splat<V>(sh.step);
    V a0 = Least(Most(miss, -miss), Splat<V>(kMaxSampleError + 1));
    V a1 = Least(Most(e1, -e1), Splat<V>(kMaxSampleError + 1));
    V ok0 = live, ok1 = live & (Most(miss, -miss) > sh.step / 8) & (n1 >= lo) & (n1 <= hi);
    U s0 = e, s1 = e;
    if (Weigh) {
        ok0 &= a0 <= kMaxSampleError;
        ok1 &= a1 <= kMaxSampleError;
        s0 += U(a0 * a0);
        s1 += U(a1 * a1);
    }
    const U lim = U{} + limit, cap = U{} + kSideErrMax;
    ok0 &= V(s0 < lim);
    ok1 &= V(s1 < lim);
    V j = (lane + int(i)) * 2;
    V k0 = V((Least(s0 - least, cap) << kSideKeyPlaceBits) | U(j)) ^ int32_t(kSideKeyBias);
    V k1 = V((Least(s1 - least, cap) << kSideKeyPlaceBits) | U(j + 1)) ^ int32_t(kSideKeyBias);
    x.keys[0][i / L] = ok0 ? k0 : Splat<V>(kSideNone);
    x.keys[0][(cl + i) / L] = ok1 ? k1 : Splat<V>(kSideNone);
    Store(x.err + i, s0);
    Store(x.err + cl + i, s1);
    U older = h << kHistOlderShift, at = U(lane + int(i));
    Store(x.hist + i, (U(tgt - miss) & kHistNewest) | older);
    Store(x.hist + cl + i, (U(tgt - e1) & kHistNewest) | older);
    Store(x.link + i, at | (U(n0) & 0xFF) << kLinkNibbleShift);
    Store(x.link + cl + i, at | (U(n1) & 0xFF) << kLinkNibbleShift);
}

// Ranks the 2 * cl extensions of x and moves the width best to their ranks in next, in order
// (see RankKeys): three stores per kept one.
template <typename V, typename U>
static SIDE_INLINE long RankLanes(SideScratch<V>& x, size_t cl, size_t width, SideLevel& next)
{
    const long sum = RankKeys<V, U>(x, x.err, cl, width);
    for (long r = 0; r < sum; r++) {
        const int q = x.from[r];
        next.err[r] = x.err[q];
        next.hist[r] = x.hist[q];
        next.link[r] = x.link[q];
    }
    return sum;
}

// The sample steps of the search within a block for at most kSideWidth paths, from the
// starts in level 0, with the result of the sorted insert. Returns the paths after the last
// sample, best first, or -1 where a path it would keep lies too far above the best for its
// key: then only the sorted insert gives the same result.
template <typename V, typename U, int F, bool Full>
static SIDE_INLINE long SideStepsLanes(const BlockTarget& bt, int s, size_t width, size_t starts,
                                       uint32_t limit, SideLevel* lv)
{
    const size_t L = SideScratch<V>::L;
    const Shift sh(s);
    SideScratch<V> x;
    size_t count = starts;
    for (int k = 0; k < kBlockSamples; k++) {
        SideLevel& cur = lv[k];
        const size_t cl = (count + L - 1) / L * L;
        // The parents past count in the last group of lanes are not read as paths.
        for (size_t i = count; i < cl; i++) cur.err[i] = cur.hist[i] = 0;
        const uint32_t least = cur.err[0];
        for (size_t i = 0; i < cl; i += L) {
            if (Full || k < bt.real)
                ExtendLanes<V, U, F, true>(cur, i, count, cl, bt.t[k], sh, limit, least, x);
            else
                ExtendLanes<V, U, F, false>(cur, i, count, cl, bt.t[k], sh, limit, least, x);
        }
        long kept = RankLanes<V, U>(x, cl, width, lv[k + 1]);
        if (kept <= 0) return kept;
        count = size_t(kept);
    }
    return long(count);
}

// The nearest-nibble paths from one history at filter F, one lane per shift from shift
// first on, as DecodedError weighs them in Greedy (encode_block.cpp), but each followed to the
// block's end: a lane that leaves the safe range or misses a counted sample by more than
// kMaxSampleError is marked failed, and from then on steps from a history of 0, which keeps
// its values bounded.
template <typename V, typename U, int F>
struct GreedyLanes {
    typedef std::make_integer_sequence<int, int(sizeof(V) / 4)> Seq;
    SIDE_INLINE GreedyLanes(int p1, int p2, int first_)
        : first(first_), s(Lanes<V>(Seq{}) + first_), h1(Splat<V>(p1)), h2(Splat<V>(p2)),
          ok(Splat<V>(-1)), err{}
    {
    }
    // Sample k of target; counts: whether its error counts.
    SIDE_INLINE void Step(int k, int target, bool counts, GreedyTable& t)
    {
        const V pred = BrrPredict(F, h1 >> 1, h2 >> 1);
        const V lo = NibbleLow(pred, s), hi = NibbleHigh(pred, s);
        ok &= lo <= hi;
        const V d = target - pred - pred;
        const V n = NearestNibble(d, s, lo, hi);
        const V miss = d - (n << s);
        if (counts) {
            const V a = Least(Most(miss, -miss), Splat<V>(kMaxSampleError + 1));
            ok &= a <= kMaxSampleError;
            err += U(a * a);
        }
        Store(&t.nib[F][k][first - kShiftLow], n);
        h2 = h1;
        h1 = (target - miss) & ok;
    }
    SIDE_INLINE void Finish(GreedyTable& t) const
    {
        Store(&t.err[F][first - kShiftLow], err);
        Store(&t.ok[F][first - kShiftLow], ok);
        Store(&t.p1[F][first - kShiftLow], h1);
        Store(&t.p2[F][first - kShiftLow], h2);
    }
    const int first;
    const V s;
    V h1, h2, ok;
    U err;
};

// Every shift's nearest-nibble path at filter F: shifts 1-8 on the lanes of V (signed) and U
// (unsigned), 9-12 on those of W and X.
template <typename V, typename U, typename W, typename X, int F>
static SIDE_INLINE void GreedyShifts(const BlockTarget& bt, int p1, int p2, GreedyTable& t)
{
    static_assert(sizeof(V) / 4 + sizeof(W) / 4 == kShifts, "one lane per shift");
    GreedyLanes<V, U, F> a(p1, p2, kShiftLow);
    GreedyLanes<W, X, F> b(p1, p2, kShiftLow + int(sizeof(V) / 4));
    for (int k = 0; k < kBlockSamples; k++) {
        const bool counts = k < bt.real;
        a.Step(k, bt.t[k], counts, t);
        b.Step(k, bt.t[k], counts, t);
    }
    a.Finish(t);
    b.Finish(t);
}

#ifdef SIDE_AVX2
// The eight-lane code is built twice: for AVX2, and for AVX-512's instructions on eight lanes,
// where the processor has those as well. The same code runs faster there: its 32 vector
// registers keep the steps' values in registers, and masks take the place of some blends.
#define SIDE_ISA_AVX2 "avx2"
#define SIDE_ISA_AVX512 "avx2,avx512f,avx512vl"
template <int F, bool Full>
__attribute__((target(SIDE_ISA_AVX2))) static long SideSteps8(const BlockTarget& bt, int s,
                                                              size_t width, size_t starts,
                                                              uint32_t limit, SideLevel* lv)
{
    return SideStepsLanes<V8, U8, F, Full>(bt, s, width, starts, limit, lv);
}
template <int F, bool Full>
__attribute__((target(SIDE_ISA_AVX512))) static long SideSteps8X(const BlockTarget& bt, int s,
                                                                 size_t width, size_t starts,
                                                                 uint32_t limit, SideLevel* lv)
{
    return SideStepsLanes<V8, U8, F, Full>(bt, s, width, starts, limit, lv);
}

bool SideHaveAvx2()
{
    __builtin_cpu_init();   // this may run before the run-time's own constructors
    return __builtin_cpu_supports("avx2");
}
// Which eight-lane code the processor runs: none, AVX2's or AVX-512's.
enum EightLanes { kNoEightLanes, kEightLanesAvx2, kEightLanesAvx512 };
static EightLanes HaveEightLanes()
{
    if (!SideHaveAvx2()) return kNoEightLanes;
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")
               ? kEightLanesAvx512
               : kEightLanesAvx2;
}
static const EightLanes kEightLanes = HaveEightLanes();

// The nearest-nibble paths of every choice. The shifts per lane take AVX2's shifts by a
// count per lane: on four lanes of SSE2 alone they would cost more than they save.
static SIDE_INLINE void GreedyFilters(const BlockTarget& bt, int filters, int p1, int p2,
                                      GreedyTable& t)
{
    GreedyShifts<V8, U8, V4, U4, 0>(bt, p1, p2, t);
    if (filters > 1) GreedyShifts<V8, U8, V4, U4, 1>(bt, p1, p2, t);
    if (filters > 2) GreedyShifts<V8, U8, V4, U4, 2>(bt, p1, p2, t);
    if (filters > 3) GreedyShifts<V8, U8, V4, U4, 3>(bt, p1, p2, t);
}
__attribute__((target(SIDE_ISA_AVX2))) static void GreedyTable8(const BlockTarget& bt,
                                                                int filters, int p1, int p2,
                                                                GreedyTable& t)
{
    GreedyFilters(bt, filters, p1, p2, t);
}
__attribute__((target(SIDE_ISA_AVX512))) static void GreedyTable8X(const BlockTarget& bt,
                                                                   int filters, int p1, int p2,
                                                                   GreedyTable& t)
{
    GreedyFilters(bt, filters, p1, p2, t);
}
#endif

// SideStepsLanes on as many lanes as the processor has.
template <int F, bool Full>
static long SideSteps(const BlockTarget& bt, int s, size_t width, size_t starts, uint32_t limit,
                      SideLevel* lv)
{
#ifdef SIDE_AVX2
    if (kEightLanes == kEightLanesAvx512)
        return SideSteps8X<F, Full>(bt, s, width, starts, limit, lv);
    if (kEightLanes == kEightLanesAvx2) return SideSteps8<F, Full>(bt, s, width, starts, limit, lv);
#endif
    return SideStepsLanes<V4, U4, F, Full>(bt, s, width, starts, limit, lv);
}

// The search within a block for at most kSideWidth paths (see TrellisSideAny).
template <int F, bool Full>
static bool TrellisSide(const BlockTarget& bt, int s, size_t width,
                        const std::vector<Path>& start, size_t starts, uint32_t limit,
                        Lattice& lat, Kept& kept)
{
    SideLevel* lv = lat.side;
    const int64_t base = start[0].err;
    for (size_t i = 0; i < starts; i++) {
        lv[0].err[i] = uint32_t(start[i].err - base);
        lv[0].hist[i] = uint32_t(start[i].p1 & kHistNewest) | uint32_t(start[i].p2) << kHistOlderShift;
        lv[0].link[i] = uint32_t(i);
    }
    const long count = SideSteps<F, Full>(bt, s, width, starts, limit, lv);
    if (count < 0) return false;
    const SideLevel& last = lv[kBlockSamples];
    OfferFinished(
        size_t(count), base, BlockHeader(F, s), [&](size_t e) { return last.err[e]; },
        [&](size_t e, Path& p) {
            p.p1 = int16_t(last.hist[e] & kHistNewest);
            p.p2 = int16_t(last.hist[e] >> kHistOlderShift);
            size_t at = e;
            for (int k = kBlockSamples; k > 0; k--) {
                p.nib[k - 1] = int8_t(lv[k].link[at] >> kLinkNibbleShift);
                at = lv[k].link[at] & kLinkParent;
            }
            p.state = int(at);
        },
        kept);
    return true;
}

bool TrellisSideAny(int f, const BlockTarget& bt, int s, size_t width,
                    const std::vector<Path>& start, size_t starts, uint32_t limit, Lattice& lat,
                    Kept& kept)
{
    const bool full = bt.real == kBlockSamples;
    switch (f * 2 + full) {
    case 0: return TrellisSide<0, false>(bt, s, width, start, starts, limit, lat, kept);
    case 1: return TrellisSide<0, true>(bt, s, width, start, starts, limit, lat, kept);
    case 2: return TrellisSide<1, false>(bt, s, width, start, starts, limit, lat, kept);
    case 3: return TrellisSide<1, true>(bt, s, width, start, starts, limit, lat, kept);
    case 4: return TrellisSide<2, false>(bt, s, width, start, starts, limit, lat, kept);
    case 5: return TrellisSide<2, true>(bt, s, width, start, starts, limit, lat, kept);
    case 6: return TrellisSide<3, false>(bt, s, width, start, starts, limit, lat, kept);
    }
    return TrellisSide<3, true>(bt, s, width, start, starts, limit, lat, kept);
}

bool GreedyTableAny([[maybe_unused]] const BlockTarget& bt, [[maybe_unused]] int filters,
                    [[maybe_unused]] int p1, [[maybe_unused]] int p2,
                    [[maybe_unused]] GreedyTable& table)
{
#ifdef SIDE_AVX2
    if (kEightLanes == kEightLanesAvx512) {
        GreedyTable8X(bt, filters, p1, p2, table);
        return true;
    }
    if (kEightLanes == kEightLanesAvx2) {
        GreedyTable8(bt, filters, p1, p2, table);
        return true;
    }
#endif
    return false;
}
