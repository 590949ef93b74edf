// encode_lanes.cpp - the search within a narrow block (at most kSideWidth paths) on vector
// lanes, with the result of the sorted insert: every extension of a sample step is made four
// or eight at a time, and each is ranked by counting the extensions before it, with no
// branch on the data. A narrow search spends most of its time in this step, and the sorted
// insert's branches are what it costs. Also the nearest-nibble paths of a block's choices at
// once, one lane per path, where the processor has AVX2. Eight lanes where it has AVX2 (built
// for AVX-512 as well, which runs them faster), chosen at run time. Both measures run on the
// same lanes: the measure gives each step's aim and weights (encode_measure.h).
#include <algorithm>

#include "brr/encode_lanes.h"
#include "brr/encode_measure.h"

// One sample step's extensions, before they are ranked: per extension its error (settled
// error apart, where the measure has a pending part), history and link, and the keys that
// rank them.
template <typename V>
struct SideScratch : SideRanking<V> {
    alignas(32) uint32_t err[2 * kSideWidth], settled[2 * kSideWidth], hist[2 * kSideWidth],
        link[2 * kSideWidth];
};

// The limits of one search on lanes: its errors lie above base (a whole-path error), and
// every extension kept stays below limit above it, unless limitless.
struct SideLimit {
    uint32_t limit;
    bool limitless;
};

// The two extensions of the L parents of cur from place i, with the sorted search's rules
// (see Extend in encode_block.cpp): the nearest nibble, and its other neighbour where the
// nearest misses by more than an eighth of a step. An extension not allowed gets the key
// kSideNone. The first go to places i.., the others to cl + i.. (cl: the parents rounded up to
// whole vectors). least is the level's least (settled) error, below every extension's.
template <typename V, typename U, int F, typename Blk, typename Sample>
static SIDE_INLINE void ExtendLanes(const Sample& sample, const SideLevel& cur, size_t i,
                                    size_t count, size_t cl, const Shift& sh, SideLimit lim,
                                    uint32_t least, SideScratch<V>& x)
{
    typedef std::make_integer_sequence<int, int(sizeof(V) / 4)> Seq;
    const size_t L = SideScratch<V>::L;
    const int s = sh.s;
    const V lane = Lanes<V>(Seq{});
    const U h = Load<U>(cur.hist + i);
    const V p1 = V(h << kHistOlderShift) >> kHistOlderShift, p2 = V(h) >> kHistOlderShift;
    const U parent = Load<U>((Blk::kFalls ? cur.settled : cur.err) + i);
    V live = (lane + int(i)) < int(count);
    const V pred = BrrPredict(F, p1 >> 1, p2 >> 1);
    const V aim = sample.Aim(p1, p2);
    const V d = aim - pred - pred;
    const V lo = NibbleLow(pred, s), hi = NibbleHigh(pred, s);
    live &= lo <= hi;
    const V n0 = NearestNibble(d, s, lo, hi);
    const V miss = d - V(U(n0) << s);
    const V up = miss > 0;   // -1 where the other nibble is above
    const V n1 = n0 - up - up - 1;
    V ok0 = live, ok1 = live & (Most(miss, -miss) > sh.step / 8) & (n1 >= lo) & (n1 <= hi);
    const V miss1 = miss + (up & Splat<V>(-2 * sh.step)) + sh.step;
    const V x0 = aim - miss, x1 = aim - miss1;
    U set0, set1, e0, e1;
    sample.Weigh(x0, miss, p1, p2, parent, ok0, set0, e0);
    sample.Weigh(x1, miss1, p1, p2, parent, ok1, set1, e1);
    const U lv = U{} + lim.limit, cap = U{} + kSideErrMax;
    if (Blk::kSaturates) {
        const V free = Splat<V>(lim.limitless ? -1 : 0);
        ok0 &= V(e0 < lv) | free;
        ok1 &= V(e1 < lv) | free;
    } else {
        ok0 &= V(e0 < lv);
        ok1 &= V(e1 < lv);
    }
    U f0 = Least(e0 - least, cap), f1 = Least(e1 - least, cap);
    if (Blk::kSaturates) {
        f0 = V(e0 == kLaneSaturated) ? cap : f0;
        f1 = V(e1 == kLaneSaturated) ? cap : f1;
    }
    const V j = (lane + int(i)) * 2;
    const V k0 = V((f0 << kSideKeyPlaceBits) | U(j)) ^ int32_t(kSideKeyBias);
    const V k1 = V((f1 << kSideKeyPlaceBits) | U(j + 1)) ^ int32_t(kSideKeyBias);
    x.keys[0][i / L] = ok0 ? k0 : Splat<V>(kSideNone);
    x.keys[0][(cl + i) / L] = ok1 ? k1 : Splat<V>(kSideNone);
    Store(x.err + i, e0);
    Store(x.err + cl + i, e1);
    if (Blk::kFalls) {
        Store(x.settled + i, set0);
        Store(x.settled + cl + i, set1);
    }
    const U older = h << kHistOlderShift, at = U(lane + int(i));
    Store(x.hist + i, (U(x0) & kHistNewest) | older);
    Store(x.hist + cl + i, (U(x1) & kHistNewest) | older);
    Store(x.link + i, at | (U(n0) & 0xFF) << kLinkNibbleShift);
    Store(x.link + cl + i, at | (U(n1) & 0xFF) << kLinkNibbleShift);
}

// Every group of lanes of level cur extended at one sample.
template <typename V, typename U, int F, typename Blk, typename Sample>
static SIDE_INLINE void ExtendLevel(const Sample& sample, const SideLevel& cur, size_t count,
                                    size_t cl, const Shift& sh, SideLimit lim, uint32_t least,
                                    SideScratch<V>& x)
{
    for (size_t i = 0; i < cl; i += SideScratch<V>::L)
        ExtendLanes<V, U, F, Blk>(sample, cur, i, count, cl, sh, lim, least, x);
}

// Ranks the 2 * cl extensions of x and moves the width best to their ranks in next, in order
// (see RankKeys), with the least settled error among them where the measure has a pending
// part. Returns how many, or -1.
template <typename V, typename U, typename Blk>
static SIDE_INLINE long RankLanes(SideScratch<V>& x, size_t cl, size_t width, SideLevel& next,
                                  uint32_t& least)
{
    const long sum = RankKeys<V, U>(x, x.err, cl, width);
    least = kLaneSaturated;
    for (long r = 0; r < sum; r++) {
        const int q = x.from[r];
        next.err[r] = x.err[q];
        next.hist[r] = x.hist[q];
        next.link[r] = x.link[q];
        if (Blk::kFalls) {
            next.settled[r] = x.settled[q];
            least = std::min(least, x.settled[q]);
        }
    }
    return sum;
}

// The sample steps of the search within a block for at most kSideWidth paths, from the
// starts in level 0, with the result of the sorted insert. Returns the paths after the last
// sample, best first, or -1 where a path it would keep lies too far above the best for its
// key: then only the sorted insert gives the same result.
template <typename V, typename U, int F, bool Full, typename Blk>
static SIDE_INLINE long SideStepsLanes(const Blk& blk, int s, size_t width, size_t starts,
                                       SideLimit lim, SideLevel* lv)
{
    const size_t L = SideScratch<V>::L;
    const Shift sh(s);
    SideScratch<V> x;
    size_t count = starts;
    uint32_t least = kLaneSaturated;
    if (Blk::kFalls)
        for (size_t i = 0; i < count; i++) least = std::min(least, lv[0].settled[i]);
    for (int k = 0; k < kBlockSamples; k++) {
        SideLevel& cur = lv[k];
        const size_t cl = (count + L - 1) / L * L;
        // The parents past count in the last group of lanes are not read as paths.
        for (size_t i = count; i < cl; i++) cur.err[i] = cur.settled[i] = cur.hist[i] = 0;
        if (!Blk::kFalls) least = cur.err[0];
        if (Full || blk.Counts(k))
            ExtendLevel<V, U, F, Blk>(blk.template LaneAt<V, U, true>(k), cur, count, cl, sh, lim,
                                      least, x);
        else
            ExtendLevel<V, U, F, Blk>(blk.template LaneAt<V, U, false>(k), cur, count, cl, sh, lim,
                                      least, x);
        long kept = RankLanes<V, U, Blk>(x, cl, width, lv[k + 1], least);
        if (kept <= 0) return kept;
        count = size_t(kept);
    }
    return long(count);
}

// The seam samples of the nearest-nibble paths on lanes, where the measure has them (On).
template <typename V, bool On>
struct SeamLanes {
    SIDE_INLINE void Fill(int a, int b)
    {
        l0 = Splat<V>(a);
        l1 = Splat<V>(b);
    }
    SIDE_INLINE void Fill(const int32_t* a, const int32_t* b)
    {
        l0 = Load<V>(a);
        l1 = Load<V>(b);
    }
    SIDE_INLINE void Take(int k, V x)
    {
        if (k == 0) l0 = x;
        if (k == 1) l1 = x;
    }
    SIDE_INLINE void Put(int32_t* a, int32_t* b) const
    {
        Store(a, l0);
        Store(b, l1);
    }
    V l0{}, l1{};
};
template <typename V>
struct SeamLanes<V, false> {
    SIDE_INLINE void Fill(int, int) {}
    SIDE_INLINE void Fill(const int32_t*, const int32_t*) {}
    SIDE_INLINE void Take(int, V) {}
    SIDE_INLINE void Put(int32_t*, int32_t*) const {}
};

// A nearest-nibble path on each lane of V at filter F, from the start histories and shifts of
// table's paths c.. (see GreedyTable), followed to the block's end: a lane that leaves the safe
// range or the measure's bounds is marked failed, and from then on steps from a history of 0,
// which keeps its values bounded. From one start, at the shifts from the first one on, the
// lanes are made in place.
template <typename V, typename U, int F, typename Blk>
struct GreedyLanes {
    typedef std::make_integer_sequence<int, int(sizeof(V) / 4)> Seq;
    typedef typename Blk::Table Table;
    SIDE_INLINE GreedyLanes(const Table& t, size_t c_)
        : c(c_), one(t.one[F].used),
          s(one ? Lanes<V>(Seq{}) + (t.one[F].first + int(c_)) : Load<V>(t.shift[F] + c_)),
          h1(one ? Splat<V>(t.one[F].p1) : Load<V>(t.p1[F] + c_)),
          h2(one ? Splat<V>(t.one[F].p2) : Load<V>(t.p2[F] + c_)), ok(Splat<V>(-1)), err{}
    {
        if (one)
            seam.Fill(t.one[F].l0, t.one[F].l1);
        else
            seam.Fill(t.l0[F] + c_, t.l1[F] + c_);
    }
    template <typename Sample>
    SIDE_INLINE void Step(const Blk& blk, int k, const Sample& sample, Table& t)
    {
        const V pred = BrrPredict(F, h1 >> 1, h2 >> 1);
        const V lo = NibbleLow(pred, s), hi = NibbleHigh(pred, s);
        ok &= lo <= hi;
        const V aim = sample.Aim(h1, h2);
        const V d = aim - pred - pred;
        const V n = NearestNibble(d, s, lo, hi);
        const V miss = d - V(U(n) << U(s));
        const V x = aim - miss;
        sample.Greedy(x, miss, h1, h2, ok, err);
        Store(t.nib[F][k] + c, n);
        if (blk.loopHere) seam.Take(k, x & ok);
        h2 = h1;
        h1 = x & ok;
    }
    // Sample k of the block, weighed as the measure asks (C: whether it counts).
    template <bool C> SIDE_INLINE void StepAt(const Blk& blk, int k, Table& t)
    {
        Step(blk, k, blk.template LaneAt<V, U, C>(k), t);
    }
    SIDE_INLINE void Finish(Table& t) const
    {
        Store(t.err[F] + c, err);
        Store(t.ok[F] + c, ok);
        Store(t.p1[F] + c, h1);
        Store(t.p2[F] + c, h2);
        seam.Put(t.l0[F] + c, t.l1[F] + c);
    }
    const size_t c;
    const bool one;
    const V s;
    V h1, h2;
    V ok;
    U err;
    SeamLanes<V, Blk::kSeam> seam;
};

// Two groups of lanes side by side, sample by sample, so that their chains of decoding overlap.
template <typename A, typename B, typename Blk>
static SIDE_INLINE void GreedyPair(const Blk& blk, typename Blk::Table& t, size_t c, size_t d)
{
    A a(t, c);
    B b(t, d);
    for (int k = 0; k < kBlockSamples; k++) {
        if (blk.Counts(k)) {
            a.template StepAt<true>(blk, k, t);
            b.template StepAt<true>(blk, k, t);
        } else {
            a.template StepAt<false>(blk, k, t);
            b.template StepAt<false>(blk, k, t);
        }
    }
    a.Finish(t);
    b.Finish(t);
}
template <typename A, typename Blk>
static SIDE_INLINE void GreedyOne(const Blk& blk, typename Blk::Table& t, size_t c)
{
    A a(t, c);
    for (int k = 0; k < kBlockSamples; k++) {
        if (blk.Counts(k))
            a.template StepAt<true>(blk, k, t);
        else
            a.template StepAt<false>(blk, k, t);
    }
    a.Finish(t);
}

// The count paths of filter F: eight lanes at a time, two groups side by side, and four for a
// rest of at most four (the twelve shifts of one start: eight and four).
template <int F, typename Blk>
static SIDE_INLINE void GreedyFilter(const Blk& blk, size_t count, typename Blk::Table& t)
{
    typedef GreedyLanes<V8, U8, F, Blk> Eight;
    typedef GreedyLanes<V4, U4, F, Blk> Four;
    size_t c = 0;
    for (; c + 12 < count; c += 16) GreedyPair<Eight, Eight>(blk, t, c, c + 8);
    const size_t rest = count > c ? count - c : 0;
    if (rest > 8)
        GreedyPair<Eight, Four>(blk, t, c, c + 8);
    else if (rest > 4)
        GreedyOne<Eight>(blk, t, c);
    else if (rest > 0)
        GreedyOne<Four>(blk, t, c);
}

template <typename Blk>
static SIDE_INLINE void GreedyFilters(const Blk& blk, int filters, const Window* win,
                                      typename Blk::Table& t)
{
    GreedyFilter<0>(blk, size_t(win[0].n) * win[0].m, t);
    if (filters > 1) GreedyFilter<1>(blk, size_t(win[1].n) * win[1].m, t);
    if (filters > 2) GreedyFilter<2>(blk, size_t(win[2].n) * win[2].m, t);
    if (filters > 3) GreedyFilter<3>(blk, size_t(win[3].n) * win[3].m, t);
}

#ifdef SIDE_AVX2
// The eight-lane code is built twice: for AVX2, and for AVX-512's instructions on eight lanes,
// where the processor has those as well. The same code runs faster there: its 32 vector
// registers keep the steps' values in registers, and masks take the place of some blends.
#define SIDE_ISA_AVX2 "avx2"
#define SIDE_ISA_AVX512 "avx2,avx512f,avx512vl"
template <int F, bool Full, typename Blk>
__attribute__((target(SIDE_ISA_AVX2))) static long SideSteps8(const Blk& blk, int s, size_t width,
                                                              size_t starts, SideLimit lim,
                                                              SideLevel* lv)
{
    return SideStepsLanes<V8, U8, F, Full>(blk, s, width, starts, lim, lv);
}
template <int F, bool Full, typename Blk>
__attribute__((target(SIDE_ISA_AVX512))) static long SideSteps8X(const Blk& blk, int s,
                                                                 size_t width, size_t starts,
                                                                 SideLimit lim, SideLevel* lv)
{
    return SideStepsLanes<V8, U8, F, Full>(blk, s, width, starts, lim, lv);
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

// The nearest-nibble paths take AVX2's shifts by a count per lane: on four lanes of SSE2
// alone they would cost more than they save.
template <typename Blk>
__attribute__((target(SIDE_ISA_AVX2))) static void GreedyTable8(const Blk& blk, int filters,
                                                                const Window* win, typename Blk::Table& t)
{
    GreedyFilters(blk, filters, win, t);
}
template <typename Blk>
__attribute__((target(SIDE_ISA_AVX512))) static void GreedyTable8X(const Blk& blk, int filters,
                                                                   const Window* win,
                                                                   typename Blk::Table& t)
{
    GreedyFilters(blk, filters, win, t);
}
#endif

// SideStepsLanes on as many lanes as the processor has.
template <int F, bool Full, typename Blk>
static long SideSteps(const Blk& blk, int s, size_t width, size_t starts, SideLimit lim,
                      SideLevel* lv)
{
#ifdef SIDE_AVX2
    if (kEightLanes == kEightLanesAvx512)
        return SideSteps8X<F, Full>(blk, s, width, starts, lim, lv);
    if (kEightLanes == kEightLanesAvx2) return SideSteps8<F, Full>(blk, s, width, starts, lim, lv);
#endif
    return SideStepsLanes<V4, U4, F, Full>(blk, s, width, starts, lim, lv);
}

// Level 0 from the starts, and the base and limits of the search: the best start's error
// where no extension costs less than its parent; else the least settled error of the starts
// (saturated above it), with no limit where it lies 32 bits or more above. False where no
// extension can come below limit.
template <typename Blk>
static bool SideStart(const Blk& blk, const std::vector<Path>& start, size_t starts,
                      int64_t limit, SideLevel& lv, int64_t& base, SideLimit& lim)
{
    for (size_t i = 0; i < starts; i++) {
        lv.hist[i] = uint32_t(start[i].p1 & kHistNewest) | uint32_t(start[i].p2) << kHistOlderShift;
        lv.link[i] = uint32_t(i);
    }
    if (!Blk::kFalls) {
        base = start[0].err;
        for (size_t i = 0; i < starts; i++) lv.err[i] = uint32_t(start[i].err - base);
        const int64_t room = limit - base;
        lim = SideLimit{room > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(room), false};
        return true;
    }
    int64_t settled[kSideWidth] = {};
    for (size_t i = 0; i < starts; i++) {
        const Path& p = start[i];
        settled[i] = p.err - blk.template Pending<int64_t>(0, p.p1, p.p2, p.l0, p.l1);
    }
    base = *std::min_element(settled, settled + starts);
    for (size_t i = 0; i < starts; i++)
        lv.settled[i] = uint32_t(std::min<int64_t>(settled[i] - base, kLaneSaturated));
    const bool limitless = limit == kNoLimit || limit - base >= int64_t(kLaneSaturated);
    lim = SideLimit{limitless ? 0u : uint32_t(limit - base), limitless};
    return limitless || limit > base;
}

// The search within a block for at most kSideWidth paths (see TrellisSideAny).
template <int F, bool Full, typename Blk>
static bool TrellisSide(const Blk& blk, int s, size_t width, const std::vector<Path>& start,
                        size_t starts, int64_t limit, Lattice& lat, Kept& kept)
{
    SideLevel* lv = lat.side;
    int64_t base;
    SideLimit lim;
    if (!SideStart(blk, start, starts, limit, lv[0], base, lim)) return true;
    const long count = SideSteps<F, Full>(blk, s, width, starts, lim, lv);
    if (count < 0) return false;
    const SideLevel& last = lv[kBlockSamples];
    OfferFinished<Blk::kSeam>(
        size_t(count), base, BlockHeader(F, s), [&](size_t e) { return last.err[e]; },
        [&](size_t e, Path& p) {
            p.p1 = int16_t(last.hist[e] & kHistNewest);
            p.p2 = int16_t(last.hist[e] >> kHistOlderShift);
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
            p.state = int16_t(at);
            if (Blk::kSeam) {
                p.l0 = int16_t(blk.loopHere ? x0 : start[at].l0);
                p.l1 = int16_t(blk.loopHere ? x1 : start[at].l1);
            }
        },
        kept);
    return true;
}

template <typename M>
bool TrellisSideAny(int f, const typename M::Block& blk, int s, size_t width,
                    const std::vector<Path>& start, size_t starts, int64_t limit, Lattice& lat,
                    Kept& kept)
{
    switch (f * 2 + blk.full) {
    case 0: return TrellisSide<0, false>(blk, s, width, start, starts, limit, lat, kept);
    case 1: return TrellisSide<0, true>(blk, s, width, start, starts, limit, lat, kept);
    case 2: return TrellisSide<1, false>(blk, s, width, start, starts, limit, lat, kept);
    case 3: return TrellisSide<1, true>(blk, s, width, start, starts, limit, lat, kept);
    case 4: return TrellisSide<2, false>(blk, s, width, start, starts, limit, lat, kept);
    case 5: return TrellisSide<2, true>(blk, s, width, start, starts, limit, lat, kept);
    case 6: return TrellisSide<3, false>(blk, s, width, start, starts, limit, lat, kept);
    }
    return TrellisSide<3, true>(blk, s, width, start, starts, limit, lat, kept);
}

template <typename M>
bool GreedyTableAny([[maybe_unused]] const typename M::Block& blk, [[maybe_unused]] int filters,
                    [[maybe_unused]] const Window* win,
                    [[maybe_unused]] typename M::Block::Table& table)
{
#ifdef SIDE_AVX2
    if (kEightLanes == kNoEightLanes) return false;
    if (kEightLanes == kEightLanesAvx512)
        GreedyTable8X(blk, filters, win, table);
    else
        GreedyTable8(blk, filters, win, table);
    if (!M::kSaturates) return true;
    for (int f = 0; f < filters; f++)
        for (size_t c = 0; c < size_t(win[f].n) * win[f].m; c++)
            if (table.ok[f][c] && table.err[f][c] == kLaneSaturated) return false;
    return true;
#else
    return false;
#endif
}

template bool TrellisSideAny<DecodedError>(int, const DecodedError::Block&, int, size_t,
                                           const std::vector<Path>&, size_t, int64_t, Lattice&,
                                           Kept&);
template bool TrellisSideAny<RenderedError>(int, const RenderedError::Block&, int, size_t,
                                            const std::vector<Path>&, size_t, int64_t, Lattice&,
                                            Kept&);
template bool GreedyTableAny<DecodedError>(const DecodedError::Block&, int, const Window*,
                                           DecodedError::Block::Table&);
template bool GreedyTableAny<RenderedError>(const RenderedError::Block&, int, const Window*,
                                            RenderedError::Block::Table&);
