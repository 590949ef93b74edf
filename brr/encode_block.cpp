// encode_block.cpp - the search within one block. Every filter and shift is tried first with
// nearest nibbles from the best kept state (all at once on vector lanes where the processor
// has them, in encode_lanes.cpp); those paths are candidates themselves, and their errors
// rank the choices. For the best-ranked choices a search over nibbles then runs
// sample by sample from every kept state that can still win, keeping its best paths in
// sorted order (a narrow one runs on vector lanes instead, in encode_lanes.cpp).
// How a path is weighed is a class of its own (a measure, below), which the search and the
// nearest-nibble paths take as a parameter: another measure needs no copy of either.
#include <algorithm>

#include "brr/encode_search.h"

// A measure weighs the paths of one block, sample by sample (k = 0..15), with
//   At<Full>(k)              what sample k asks for (Full: every sample of the block counts),
//                            a value taken once per sample with
//     counts                   whether the sample counts at all;
//     Aim(p1, p2)              the stored value it aims at after the history p1, p2 (the two
//                              stored samples before it, newest first);
//     Cost(p1, p2, v, c)       the error c that decoding it as stored value v settles, false
//                              where v is not allowed there;
//   Pending<E>(k, p1, p2)    an estimate (>= 0) of the error still to come after sample k - 1
//                            on a path whose history is p1, p2 (k = 16: after the block). A
//                            path's error, within the search and as it is kept, is its
//                            settled error plus this estimate, which ranks it, and which never
//                            falls as the path grows (the search stops at the first parent
//                            that cannot beat the bar);
//   kLanes                   whether the search on vector lanes gives its result.

// The decoded stream's squared distance from the target, settled sample by sample; no
// decoded sample may lie further than kMaxSampleError from its target. Within that bound
// the square fits 32 bits: one multiply on 32-bit builds.
struct DecodedError {
    static constexpr bool kLanes = true;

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
    template <bool Full> [[gnu::always_inline]] Sample At(int k) const
    {
        return Sample{bt.t[k], Full || k < bt.real};   // padding past an unlooped end is free
    }
    template <typename E> [[gnu::always_inline]] E Pending(int, int, int) const { return E(0); }

    const BlockTarget& bt;
};

// The nearest nibble to what sample asks for after the history p1, p2 and its prediction
// pred (nibbles lo..hi allowed): its nibble, the stored sample and the miss, aim - stored.
template <typename Sample>
[[gnu::always_inline]] static inline void Nearest(const Sample& sample, int p1, int p2, int pred,
                                                  const Shift& sh, int lo, int hi, int& nib,
                                                  int& stored, int& miss)
{
    const int aim = sample.Aim(p1, p2);
    const int d = aim - 2 * pred;
    nib = NearestNibble(d, sh.s, lo, hi);
    miss = d - nib * sh.step;
    stored = aim - miss;
}

// Offers the extensions of a path (error err, history p1, p2) at sample k worth keeping, as
// offer(err, stored, nib): the nearest nibble and, where it misses its aim by more than an
// eighth of a step, its other neighbour (closer than that, the other one misses by seven
// times as much). A nibble n misses by d - n * 2^s: the nearest by miss, the other by a step
// less in size.
template <typename E, typename Measure, typename Sample, typename Offer>
[[gnu::always_inline]] static inline void Extend(const Measure& measure, const Sample& sample,
                                                 int k, E err, int p1, int p2, int pred,
                                                 const Shift& sh, int lo, int hi, Offer offer)
{
    int n0, stored, miss;
    Nearest(sample, p1, p2, pred, sh, lo, hi, n0, stored, miss);
    const E settled = err - measure.template Pending<E>(k, p1, p2);
    uint32_t cost;
    if (sample.Cost(p1, p2, stored, cost))
        offer(settled + E(cost) + measure.template Pending<E>(k + 1, stored, p1), stored, n0);
    const int eighth = sh.step / 8;
    if (miss <= eighth && miss >= -eighth) return;
    const int n1 = miss > 0 ? n0 + 1 : n0 - 1;
    if (n1 < lo || n1 > hi) return;
    const int other = stored + (miss > 0 ? sh.step : -sh.step);
    if (sample.Cost(p1, p2, other, cost))
        offer(settled + E(cost) + measure.template Pending<E>(k + 1, other, p1), other, n1);
}

// The nearest-nibble path of one block from p's history at filter F, shift s. Returns
// false when a sample cannot stay in the safe range or the error reaches limit (Full: every
// sample of the block counts).
// The block's own error is at most 16 * 8192^2 = 2^30, so it is summed in 32 bits and
// weighed against the room left under limit, clamped: the same test as on the whole sum.
template <int F, bool Full, typename Measure>
static bool Greedy(const Measure& measure, int s, int64_t limit, Path& p)
{
    int p1 = p.p1, p2 = p.p2;
    // What is still pending counts again once the block's samples are known; the path can
    // beat limit only while its settled error does.
    const int64_t settled = p.err - measure.template Pending<int64_t>(0, p1, p2);
    const int64_t room64 = limit - settled;
    const uint32_t room = room64 <= 0 ? 0u
                          : (room64 > int64_t(0x7FFFFFFF) ? 0x7FFFFFFFu : uint32_t(room64));
    uint32_t err = 0;
    const Shift sh(s);
    for (int k = 0; k < kBlockSamples; k++) {
        int pred = BrrPredict(F, p1 >> 1, p2 >> 1);
        int lo, hi, n, stored, miss;
        uint32_t cost;
        if (!sh.Allowed(pred, lo, hi)) return false;
        const auto sample = measure.template At<Full>(k);
        Nearest(sample, p1, p2, pred, sh, lo, hi, n, stored, miss);
        if (!sample.Cost(p1, p2, stored, cost)) return false;
        if (sample.counts) {
            err += cost;
            if (err >= room) return false;
        }
        p.nib[k] = int8_t(n);
        p2 = p1;
        p1 = stored;
    }
    p.p1 = p1;
    p.p2 = p2;
    p.err = settled + err + measure.template Pending<int64_t>(kBlockSamples, p1, p2);
    p.header = BlockHeader(F, s);
    return true;
}

static bool GreedyAny(int f, const BlockTarget& bt, int s, int64_t limit, Path& p)
{
    const DecodedError measure{bt};
    const bool full = bt.real == kBlockSamples;
    switch (f * 2 + full) {
    case 0: return Greedy<0, false>(measure, s, limit, p);
    case 1: return Greedy<0, true>(measure, s, limit, p);
    case 2: return Greedy<1, false>(measure, s, limit, p);
    case 3: return Greedy<1, true>(measure, s, limit, p);
    case 4: return Greedy<2, false>(measure, s, limit, p);
    case 5: return Greedy<2, true>(measure, s, limit, p);
    case 6: return Greedy<3, false>(measure, s, limit, p);
    }
    return Greedy<3, true>(measure, s, limit, p);
}

// The paths after each sample of the sorted search, in the lattice's rows for errors of type
// E. Each row starts with a sentinel of error 0, below or equal to every error counted here,
// which ends the sorted insert without a bounds test.
template <typename E>
static void PrepareRows(Lattice& lat, size_t cap, Step<E>* (&row)[kBlockSamples + 1])
{
    std::vector<Step<E>>* level = Levels(lat, static_cast<E*>(nullptr));
    for (int k = 0; k <= kBlockSamples; k++) {
        if (level[k].size() < cap + 2) level[k].resize(cap + 2);
        row[k] = level[k].data() + 1;
        row[k][-1].err = 0;
    }
}

// One row of the sorted search being filled: at most width paths, best first. cut is the
// error an extension must stay below: the limit, or once the row is full (all of it below
// the limit) its last entry's. Most extensions fail it at once.
template <typename E>
struct SortedRow {
    // Inserts c after every entry of no greater error (the earlier of two equals stays
    // first), dropping the last entry of a full row.
    [[gnu::always_inline]] void Insert(const Step<E>& c)
    {
        if (n == width) n--;
        // A pointer, not an unsigned index: at the front q[-1] is the sentinel.
        Step<E>* q = row + n++;
        while (q[-1].err > c.err) {
            q[0] = q[-1];
            --q;
        }
        *q = c;
        if (n == width) cut = row[n - 1].err;
    }

    Step<E>* row;
    size_t width;
    E cut;
    size_t n = 0;
};

// One sample of the sorted search: the `width` best extensions of the count paths in cur
// (best first) go to next, best first. Returns how many.
template <int F, bool Full, typename E, typename Measure>
static size_t SortedSample(const Measure& measure, int k, const Shift& sh, const Step<E>* cur,
                           size_t count, Step<E>* next, size_t width, E limit)
{
    SortedRow<E> out{next, width, limit};
    const auto sample = measure.template At<Full>(k);
    for (size_t ci = 0; ci < count; ci++) {
        const Step<E>& p = cur[ci];
        // The parents come best first and no extension costs less than its parent, so
        // once a parent cannot beat the bar, none of the rest can.
        if (p.err >= out.cut) break;
        int pred = BrrPredict(F, p.p1 >> 1, p.p2 >> 1);
        int lo, hi;
        if (!sh.Allowed(pred, lo, hi)) continue;
        Extend(measure, sample, k, p.err, p.p1, p.p2, pred, sh, lo, hi,
               [&](E err, int stored, int nib) {
                   if (err < out.cut)
                       out.Insert(Step<E>{err, int16_t(stored), p.p1, uint16_t(ci), int8_t(nib)});
               });
    }
    return out.n;
}

// The search within a block at filter F, shift s from the kept states start[0..starts),
// which are sorted best first: sample by sample every path is extended as the measure
// offers, and the `width` best extensions go on, best first. Finished paths are offered to
// kept. Errors inside are counted from start[0].err; limit is the room above it, so every
// comparison is the one on whole-path errors.
template <int F, bool Full, typename E, typename Measure>
static void Trellis(const Measure& measure, int s, size_t width, const std::vector<Path>& start,
                    size_t starts, E limit, Lattice& lat, Kept& kept)
{
    Step<E>* row[kBlockSamples + 1];
    PrepareRows(lat, std::max(width, starts), row);
    const int64_t base = start[0].err;
    for (size_t i = 0; i < starts; i++)
        row[0][i] = Step<E>{E(start[i].err - base), int16_t(start[i].p1), int16_t(start[i].p2),
                            uint16_t(i), 0};
    size_t count = starts;
    const Shift sh(s);
    for (int k = 0; k < kBlockSamples; k++) {
        count = SortedSample<F, Full>(measure, k, sh, row[k], count, row[k + 1], width, limit);
        if (count == 0) return;
    }
    OfferFinished(
        count, base, BlockHeader(F, s), [&](size_t e) { return row[kBlockSamples][e].err; },
        [&](size_t e, Path& p) {
            p.p1 = row[kBlockSamples][e].p1;
            p.p2 = row[kBlockSamples][e].p2;
            size_t at = e;
            for (int k = kBlockSamples; k > 0; k--) {
                const Step<E>& st = row[k][at];
                p.nib[k - 1] = st.nib;
                at = st.parent;
            }
            p.state = int(at);
        },
        kept);
}

// One block adds at most 16 * 8192^2 = 2^30 to a path's error; with the starts' errors
// within 2^31 of the best, every error of the search fits 32 bits counted from the best.
constexpr int64_t kNarrowSpread = int64_t(1) << 31;

// The search within a block at filter F in the narrowest form that gives its result: on
// lanes, else sorted with 32-bit errors, else sorted with 64-bit ones.
template <int F, typename Measure>
static void TrellisRange(const Measure& measure, const BlockTarget& bt, int s, size_t width,
                         const std::vector<Path>& start, size_t starts, bool side, Lattice& lat,
                         Kept& kept)
{
    const int64_t base = start[0].err;
    const int64_t room = KeptLimit(kept) - base;   // > 0: every start is below the limit
    if (start[starts - 1].err - base >= kNarrowSpread) {
        Trellis<F, false, int64_t>(measure, s, width, start, starts, room, lat, kept);
        return;
    }
    uint32_t limit = room > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(room);
    // (starts <= width: every start is a path of the first sample.)
    if (Measure::kLanes && side && width <= kSideWidth &&
        TrellisSideAny(F, bt, s, width, start, starts, limit, lat, kept))
        return;
    if (bt.real == kBlockSamples)
        Trellis<F, true, uint32_t>(measure, s, width, start, starts, limit, lat, kept);
    else
        Trellis<F, false, uint32_t>(measure, s, width, start, starts, limit, lat, kept);
}

static void TrellisAny(int f, const BlockTarget& bt, int s, size_t width,
                       const std::vector<Path>& start, size_t starts, bool side, Lattice& lat,
                       Kept& kept)
{
    const DecodedError measure{bt};
    switch (f) {
    case 0: TrellisRange<0>(measure, bt, s, width, start, starts, side, lat, kept); return;
    case 1: TrellisRange<1>(measure, bt, s, width, start, starts, side, lat, kept); return;
    case 2: TrellisRange<2>(measure, bt, s, width, start, starts, side, lat, kept); return;
    }
    TrellisRange<3>(measure, bt, s, width, start, starts, side, lat, kept);
}

// The filter/shift choices in the order they are tried, likely ones first, so that the limit
// tightens early and the rest stop soon: per filter the shift whose nibbles just span the
// open-loop residual from the best state's history, then its neighbours, then all others.
// Returns how many (12 per filter).
static int LikelyOrder(const BlockTarget& bt, const Path& best, int filters,
                       FilterShift (&order)[kChoices])
{
    int guess[kFilters];
    for (int f = 0; f < filters; f++) {
        int h1 = best.p1, h2 = best.p2, peak = 0;
        for (int k = 0; k < kBlockSamples; k++) {
            int r = bt.t[k] - 2 * BrrPredict(f, h1 >> 1, h2 >> 1);
            peak = std::max(peak, r < 0 ? -r : r);
            h2 = h1;
            h1 = bt.t[k];
        }
        int g = kShiftLow;
        while (g < kShiftHigh && kNibbleHigh * (1 << g) < peak) g++;
        guess[f] = g;
    }
    int orders = 0;
    for (int ring = 0; ring <= kShiftHigh - kShiftLow; ring++) {
        for (int f = 0; f < filters; f++) {
            for (int sign = 0; sign < (ring ? 2 : 1); sign++) {
                int s = guess[f] + (sign ? -ring : ring);
                if (s < kShiftLow || s > kShiftHigh) continue;
                order[orders++] = FilterShift{f, s};
            }
        }
    }
    return orders;
}

// The nearest-nibble path of filter f, shift s from table, with Greedy's result: false where it
// fails, or where a counted sample's error takes it to limit.
static bool GreedyFromTable(const GreedyTable& table, int f, const BlockTarget& bt, int s,
                            int64_t limit, Path& p)
{
    const int i = s - kShiftLow;
    if (!table.ok[f][i]) return false;
    const int64_t err = p.err + table.err[f][i];
    if (bt.real > 0 && err >= limit) return false;
    p.p1 = table.p1[f][i];
    p.p2 = table.p2[f][i];
    p.err = err;
    p.header = BlockHeader(f, s);
    for (int k = 0; k < kBlockSamples; k++) p.nib[k] = int8_t(table.nib[f][k][i]);
    return true;
}

void BlockSearch::RankChoices(const BlockTarget& bt, int filters, const Path& best)
{
    FilterShift order[kChoices];
    const int orders = LikelyOrder(bt, best, filters, order);
    // Where the lanes make every choice's path at once, the choices are weighed in the same
    // order against the same limits as those made one by one.
    GreedyTable table;
    const bool made = side && GreedyTableAny(bt, filters, best.p1, best.p2, table);
    for (int o = 0; o < orders; o++) {
        const int f = order[o].f, s = order[o].s;
        int64_t limit = choices.size() == rank ? choices.back().err : kNoLimit;
        Path p = best;
        p.state = 0;
        if (!(made ? GreedyFromTable(table, f, bt, s, limit, p) : GreedyAny(f, bt, s, limit, p)))
            continue;
        KeptAdd(kept, p);
        Choice c{p.err, f, s};
        auto at = std::upper_bound(choices.begin(), choices.end(), c,
                                   [](const Choice& x, const Choice& y) { return x.err < y.err; });
        choices.insert(at, c);
        if (choices.size() > rank) choices.pop_back();
    }
}

void BlockSearch::SearchRanked(const BlockTarget& bt, const std::vector<Path>& states)
{
    size_t n = (width > 1 || states.size() > 1) ? std::min(refine, choices.size()) : 0;
    // The choices come best first, each with its nearest-nibble path's whole error from the
    // best state (states[0]).
    const int64_t base = states[0].err;
    for (size_t r = 0; r < n; r++) {
        if (r > 0 && skip > 0 && choices[r].err - base > skip * (choices[0].err - base)) break;
        int64_t limit = KeptLimit(kept);
        size_t starts = 0;
        while (starts < states.size() && states[starts].err < limit) starts++;
        if (choices[r].f == 0) starts = std::min<size_t>(starts, 1);   // filter 0 ignores the history
        if (starts == 0) continue;
        TrellisAny(choices[r].f, bt, choices[r].s, width * starts, states, starts, side, lat, kept);
    }
}

void BlockSearch::RecordBlock(size_t b, Record& rec) const
{
    Row* row = &rec.rows[b * rec.stride];
    for (const Path& p : kept.paths) PackRow(p, *row++);
    rec.kept[b] = uint8_t(kept.paths.size());
}

BlockSearch::BlockSearch(const BrrLayout& layout_, const BrrSearch& search)
    : layout(layout_), width(size_t(std::max(1, search.inner))),
      refine(size_t(std::max(0, search.refine))), rank(std::max<size_t>(refine, 1)),
      skip(std::max(0, search.skip)),
      side(search.sideBySide), kept{{}, {}, BeamOf(search)}
{
}

void BlockSearch::Step(size_t b, bool fresh, std::vector<Path>& states, Record& rec)
{
    BlockTarget bt;
    const size_t first = b * kBrrBlockSamples;
    for (int k = 0; k < kBlockSamples; k++) bt.t[k] = layout.target[first + size_t(k)];
    bt.real = int(std::min<size_t>(kBrrBlockSamples,
                                   layout.realCount > first ? layout.realCount - first : 0));
    // Filter 0 on the first block (the history is unknown at key-on) and on the loop
    // block (reached from two histories); a guessed history takes them all.
    const int filters = (fresh || b == layout.loopBlock) ? 1 : kFilters;
    kept.paths.clear();
    kept.hist.clear();
    choices.clear();
    RankChoices(bt, filters, states[0]);
    SearchRanked(bt, states);
    RecordBlock(b, rec);
    states.swap(kept.paths);   // the kept paths become the states; the old ones are cleared next
}
