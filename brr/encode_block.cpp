// encode_block.cpp - the search within one block, for either measure. The block's filter and
// shift choices are tried first with nearest nibbles from the best kept states (all at once on
// vector lanes where the processor has them, in encode_lanes.cpp); those paths are candidates
// themselves, and their errors rank the choices. For the best-ranked choices a search over
// nibbles then runs sample by sample from every kept state that can still win, keeping its
// best paths in sorted order (a narrow one runs on vector lanes instead, in encode_lanes.cpp).
#include <algorithm>

#include "brr/encode_lanes.h"
#include "brr/encode_measure.h"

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

// The seam samples of a path: where the block is the loop block, its own first two (first,
// second); else those of the state it starts from.
template <typename Blk>
static inline void SeamOf(const Blk& blk, const Path& start, int first, int second, Path& p)
{
    p.l0 = int16_t(blk.loopHere ? first : start.l0);
    p.l1 = int16_t(blk.loopHere ? second : start.l1);
}

// Offers the extensions of a path (error err, history p1, p2, seam samples l0, l1) at sample k
// worth keeping, as offer(err, stored, nib): the nearest nibble and, where it misses its aim
// by more than an eighth of a step, its other neighbour (closer than that, the other one
// misses by seven times as much). A nibble n misses by d - n * 2^s: the nearest by miss, the
// other by a step less in size.
template <typename E, typename Blk, typename Sample, typename Offer>
[[gnu::always_inline]] static inline void Extend(const Blk& blk, const Sample& sample, int k, E err,
                                                 int p1, int p2, int l0, int l1, int pred,
                                                 const Shift& sh, int lo, int hi, Offer offer)
{
    int n0, stored, miss;
    Nearest(sample, p1, p2, pred, sh, lo, hi, n0, stored, miss);
    const E settled = err - blk.template Pending<E>(k, p1, p2, l0, l1);
    typename Blk::Cost cost;
    if (sample.Cost(p1, p2, stored, cost))
        offer(settled + E(cost) + blk.template Pending<E>(k + 1, stored, p1, l0, l1), stored, n0);
    const int eighth = sh.step / 8;
    if (miss <= eighth && miss >= -eighth) return;
    const int n1 = miss > 0 ? n0 + 1 : n0 - 1;
    if (n1 < lo || n1 > hi) return;
    const int other = stored + (miss > 0 ? sh.step : -sh.step);
    if (sample.Cost(p1, p2, other, cost))
        offer(settled + E(cost) + blk.template Pending<E>(k + 1, other, p1, l0, l1), other, n1);
}

// The room left under limit for a block's own error, in the measure's cost type: a 32-bit
// cost is weighed against it clamped, the same test as on the whole sum.
template <typename C> static inline C RoomOf(int64_t room)
{
    if constexpr (sizeof(C) == 4)
        return room <= 0 ? 0u : (room > int64_t(0x7FFFFFFF) ? 0x7FFFFFFFu : uint32_t(room));
    else
        return room;
}

// The nearest-nibble path of one block from p's history at filter F, shift s. Returns
// false when a sample cannot stay in the safe range or is not allowed, or when the error
// reaches limit (Full: every sample of the block counts).
template <int F, bool Full, typename Blk>
static bool Greedy(const Blk& blk, int s, int64_t limit, Path& p)
{
    typedef typename Blk::Cost C;
    int p1 = p.p1, p2 = p.p2, l0 = p.l0, l1 = p.l1;
    // What is still pending counts again once the block's samples are known; the path can
    // beat limit only while its settled error does.
    const int64_t settled = p.err - blk.template Pending<int64_t>(0, p1, p2, l0, l1);
    const C room = RoomOf<C>(limit - settled);
    C err = 0;
    const Shift sh(s);
    for (int k = 0; k < kBlockSamples; k++) {
        int pred = BrrPredict(F, p1 >> 1, p2 >> 1);
        int lo, hi, n, stored, miss;
        C cost;
        if (!sh.Allowed(pred, lo, hi)) return false;
        const auto sample = blk.template At<Full>(k);
        Nearest(sample, p1, p2, pred, sh, lo, hi, n, stored, miss);
        if (!sample.Cost(p1, p2, stored, cost)) return false;
        if (sample.counts) {
            err += cost;
            if (err >= room) return false;
        }
        if (blk.loopHere && k < 2) (k == 0 ? l0 : l1) = stored;
        p.nib[k] = int8_t(n);
        p2 = p1;
        p1 = stored;
    }
    p.p1 = p1;
    p.p2 = p2;
    p.l0 = int16_t(l0);
    p.l1 = int16_t(l1);
    p.err = settled + int64_t(err) + blk.template Pending<int64_t>(kBlockSamples, p1, p2, l0, l1);
    p.header = int16_t(BlockHeader(F, s));
    return true;
}

template <typename Blk>
static bool GreedyAny(int f, const Blk& blk, int s, int64_t limit, Path& p)
{
    switch (f * 2 + blk.full) {
    case 0: return Greedy<0, false>(blk, s, limit, p);
    case 1: return Greedy<0, true>(blk, s, limit, p);
    case 2: return Greedy<1, false>(blk, s, limit, p);
    case 3: return Greedy<1, true>(blk, s, limit, p);
    case 4: return Greedy<2, false>(blk, s, limit, p);
    case 5: return Greedy<2, true>(blk, s, limit, p);
    case 6: return Greedy<3, false>(blk, s, limit, p);
    }
    return Greedy<3, true>(blk, s, limit, p);
}

// The paths after each sample of the sorted search, in the lattice's rows for errors of type
// E. Each row starts with a sentinel of the least error, below or equal to every error counted
// here, which ends the sorted insert without a bounds test.
template <typename E>
static void PrepareRows(Lattice& lat, size_t cap, Step<E>* (&row)[kBlockSamples + 1])
{
    std::vector<Step<E>>* level = Levels(lat, static_cast<E*>(nullptr));
    for (int k = 0; k <= kBlockSamples; k++) {
        if (level[k].size() < cap + 2) level[k].resize(cap + 2);
        row[k] = level[k].data() + 1;
        row[k][-1].err = std::numeric_limits<E>::lowest();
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

// The seam samples of the path that entry at of row k continues (k >= 2), walked back through
// the rows to its start.
template <typename E, typename Blk>
static void ChainSeam(const Blk& blk, Step<E>* const (&row)[kBlockSamples + 1], int k, size_t at,
                      const std::vector<Path>& start, int& l0, int& l1)
{
    int x0 = 0, x1 = 0;
    for (int j = k; j > 0; j--) {
        if (j == 2) {
            x1 = row[2][at].p1;
            x0 = row[2][at].p2;
        }
        at = row[j][at].parent;
    }
    l0 = blk.loopHere ? x0 : start[at].l0;
    l1 = blk.loopHere ? x1 : start[at].l1;
}

// One sample of the sorted search: the `width` best extensions of the count paths in row k
// (best first) go to row k + 1, best first. Returns how many. At the last sample of a block
// that ends a loop, each path's seam samples are walked back to.
template <int F, bool Full, typename E, typename Blk>
static size_t SortedSample(const Blk& blk, int k, const Shift& sh,
                           Step<E>* const (&row)[kBlockSamples + 1], size_t count, size_t width,
                           E limit, const std::vector<Path>& start)
{
    const Step<E>* cur = row[k];
    SortedRow<E> out{row[k + 1], width, limit};
    const auto sample = blk.template At<Full>(k);
    const bool seam = blk.seam && k == kBlockSamples - 1;
    for (size_t ci = 0; ci < count; ci++) {
        const Step<E>& p = cur[ci];
        // The parents come best first and, but for an estimate that may fall, no extension
        // costs less than its parent: once a parent cannot beat the bar, none of the rest can.
        if (!Blk::kFalls && p.err >= out.cut) break;
        int pred = BrrPredict(F, p.p1 >> 1, p.p2 >> 1);
        int lo, hi, l0 = 0, l1 = 0;
        if (!sh.Allowed(pred, lo, hi)) continue;
        if (seam) ChainSeam(blk, row, k, ci, start, l0, l1);
        Extend(blk, sample, k, p.err, p.p1, p.p2, l0, l1, pred, sh, lo, hi,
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
template <int F, bool Full, typename E, typename Blk>
static void Trellis(const Blk& blk, int s, size_t width, const std::vector<Path>& start,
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
        count = SortedSample<F, Full>(blk, k, sh, row, count, width, limit, start);
        if (count == 0) return;
    }
    OfferFinished<Blk::kSeam>(
        count, base, BlockHeader(F, s), [&](size_t e) { return row[kBlockSamples][e].err; },
        [&](size_t e, Path& p) {
            p.p1 = row[kBlockSamples][e].p1;
            p.p2 = row[kBlockSamples][e].p2;
            size_t at = e;
            int x0 = 0, x1 = 0;
            for (int k = kBlockSamples; k > 0; k--) {
                const Step<E>& st = row[k][at];
                if (k == 2) {
                    x1 = st.p1;
                    x0 = st.p2;
                }
                p.nib[k - 1] = st.nib;
                at = st.parent;
            }
            p.state = int16_t(at);
            if (Blk::kSeam) SeamOf(blk, start[at], x0, x1, p);
        },
        kept);
}

// One block adds at most 16 * 8192^2 = 2^30 to a path's decoded error; with the starts'
// errors within 2^31 of the best, every error of the search fits 32 bits counted from the best.
constexpr int64_t kNarrowSpread = int64_t(1) << 31;

// The search within a block at filter F in the narrowest form that gives its result: on
// lanes, else sorted with 32-bit errors, else sorted with 64-bit ones (always, where an
// estimate may fall below a start's error).
template <int F, typename M>
static void TrellisRange(const typename M::Block& blk, int s, size_t width,
                         const std::vector<Path>& start, size_t starts, bool side, Lattice& lat,
                         Kept& kept)
{
    const int64_t base = start[0].err;
    const int64_t room = KeptLimit(kept) - base;   // > 0: every start is below the limit
    // (starts <= width: every start is a path of the first sample.)
    const bool lanes = side && width <= kSideWidth && blk.lanesFit;
    if (M::kPending) {
        if (lanes && TrellisSideAny<M>(F, blk, s, width, start, starts, KeptLimit(kept), lat, kept))
            return;
        Trellis<F, true, int64_t>(blk, s, width, start, starts, room, lat, kept);
        return;
    }
    if (start[starts - 1].err - base >= kNarrowSpread) {
        Trellis<F, false, int64_t>(blk, s, width, start, starts, room, lat, kept);
        return;
    }
    if (lanes && TrellisSideAny<M>(F, blk, s, width, start, starts, KeptLimit(kept), lat, kept))
        return;
    uint32_t limit = room > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(room);
    if (blk.full)
        Trellis<F, true, uint32_t>(blk, s, width, start, starts, limit, lat, kept);
    else
        Trellis<F, false, uint32_t>(blk, s, width, start, starts, limit, lat, kept);
}

template <typename M>
static void TrellisAny(int f, const typename M::Block& blk, int s, size_t width,
                       const std::vector<Path>& start, size_t starts, bool side, Lattice& lat,
                       Kept& kept)
{
    switch (f) {
    case 0: TrellisRange<0, M>(blk, s, width, start, starts, side, lat, kept); return;
    case 1: TrellisRange<1, M>(blk, s, width, start, starts, side, lat, kept); return;
    case 2: TrellisRange<2, M>(blk, s, width, start, starts, side, lat, kept); return;
    }
    TrellisRange<3, M>(blk, s, width, start, starts, side, lat, kept);
}

// The shift whose nibbles just span the open-loop residual of the block's guide from the
// history p1, p2 at filter F.
template <int F, typename Blk> static int GuessShift(const Blk& blk, int p1, int p2)
{
    int h1 = p1, h2 = p2, peak = 0;
    for (int k = 0; k < kBlockSamples; k++) {
        const int u = blk.Guide(k);
        const int r = u - 2 * BrrPredict(F, h1 >> 1, h2 >> 1);
        peak = std::max(peak, r < 0 ? -r : r);
        h2 = h1;
        h1 = u;
    }
    int g = kShiftLow;
    while (g < kShiftHigh && kNibbleHigh * (1 << g) < peak) g++;
    return g;
}

template <typename Blk> static int GuessShiftAny(const Blk& blk, int f, int p1, int p2)
{
    switch (f) {
    case 0: return GuessShift<0>(blk, p1, p2);
    case 1: return GuessShift<1>(blk, p1, p2);
    case 2: return GuessShift<2>(blk, p1, p2);
    }
    return GuessShift<3>(blk, p1, p2);
}

// The windows of shifts ranked per filter, around the shift guessed from best's history, and
// the order of the choices ranked; returns how many.
template <typename Blk>
static int Order(const Blk& blk, const SearchPlan& plan, int filters, const Path& best,
                 Window (&win)[kFilters], FilterShift (&order)[kChoices])
{
    int guess[kFilters] = {}, first[kFilters] = {}, last[kFilters] = {};
    for (int f = 0; f < filters; f++) {
        guess[f] = GuessShiftAny(blk, f, best.p1, best.p2);
        first[f] = std::max(kShiftLow, guess[f] - plan.spread);
        last[f] = std::min(kShiftHigh, guess[f] + plan.spread);
        win[f].first = first[f];
        win[f].n = last[f] - first[f] + 1;
    }
    int orders = 0;
    if (!plan.ring) {
        for (int f = 0; f < filters; f++)
            for (int s = first[f]; s <= last[f]; s++) order[orders++] = FilterShift{f, s};
        return orders;
    }
    // Likely ones first, so that the limit tightens early and the rest stop soon: per filter
    // the guessed shift, then its neighbours, then all others.
    for (int ring = 0; ring <= kShiftHigh - kShiftLow; ring++) {
        for (int f = 0; f < filters; f++) {
            for (int sign = 0; sign < (ring ? 2 : 1); sign++) {
                int s = guess[f] + (sign ? -ring : ring);
                if (unsigned(s - first[f]) > unsigned(last[f] - first[f])) continue;   // outside
                order[orders++] = FilterShift{f, s};
            }
        }
    }
    return orders;
}

// The nearest-nibble path c of filter f from table, continuing p: false where it fails, or
// where a counted sample's error takes it to limit.
template <typename Blk>
static bool FromTable(const Blk& blk, const typename Blk::Table& table, int f, size_t c, int s,
                      int64_t limit, Path& p)
{
    if (!table.ok[f][c]) return false;
    const int64_t settled = p.err - blk.template Pending<int64_t>(0, p.p1, p.p2, p.l0, p.l1);
    p.p1 = table.p1[f][c];
    p.p2 = table.p2[f][c];
    if (Blk::kSeam) {
        p.l0 = int16_t(table.l0[f][c]);
        p.l1 = int16_t(table.l1[f][c]);
    }
    const int64_t err = settled + table.err[f][c] +
                        blk.template Pending<int64_t>(kBlockSamples, p.p1, p.p2, p.l0, p.l1);
    if (blk.anyCounts && err >= limit) return false;
    p.err = err;
    p.header = int16_t(BlockHeader(f, s));
    for (int k = 0; k < kBlockSamples; k++) p.nib[k] = int8_t(table.nib[f][k][c]);
    return true;
}

// Makes the nearest-nibble paths of every window on lanes into table; false where only the
// paths made one by one give the measure's result.
template <typename M, typename Blk>
static bool MakeTable(const Blk& blk, const SearchPlan& plan, int filters,
                      const std::vector<Path>& states, const Window (&win)[kFilters],
                      typename Blk::Table& table)
{
    if (!plan.side || !blk.lanesFit) return false;
    for (int f = 0; f < filters; f++) {
        const size_t n = size_t(win[f].n);
        const Path& best = states[0];
        table.one[f] = GreedyStart{win[f].m == 1, best.p1, best.p2, best.l0, best.l1, win[f].first};
        if (win[f].m == 1) continue;
        for (size_t c = 0; c < n * win[f].m; c++) {
            const Path& start = states[c / n];
            table.p1[f][c] = start.p1;
            table.p2[f][c] = start.p2;
            table.shift[f][c] = win[f].first + int(c % n);
            if (Blk::kSeam) {
                table.l0[f][c] = start.l0;
                table.l1[f][c] = start.l1;
            }
        }
        // The lanes past the paths (up to a whole group) start from silence at shift 1, which
        // keeps them bounded.
        for (size_t c = n * win[f].m; c % 4; c++) {
            table.p1[f][c] = table.p2[f][c] = 0;
            table.shift[f][c] = kShiftLow;
        }
    }
    return GreedyTableAny<M>(blk, filters, win, table);
}

template <typename M>
void BlockSearch<M>::RankChoices(const Blk& blk, int filters, const std::vector<Path>& states)
{
    Window win[kFilters] = {};
    FilterShift order[kChoices];
    const int orders = Order(blk, plan, filters, states[0], win, order);
    for (int f = 0; f < filters; f++)   // filter 0 ignores the history: from the best alone
        win[f].m = f == 0 ? 1 : std::min({states.size(), plan.rankStates, Blk::kRankStates});
    // Where the lanes make every choice's paths at once, the choices are weighed in the same
    // order against the same limits as those made one by one.
    const bool made = MakeTable<M>(blk, plan, filters, states, win, table);
    const bool prune = plan.prune;
    const size_t rank = plan.rank;
    int first[kFilters];
    for (int f = 0; f < filters; f++) first[f] = win[f].first;
    // A pruned path stops at the error of the rank-th best choice, once there are rank.
    int64_t limit = kNoLimit;
    for (int o = 0; o < orders; o++) {
        const int f = order[o].f, s = order[o].s, j = s - first[f];
        int64_t best = kNoLimit;
        const size_t m = Blk::kRankStates == 1 ? 1 : win[f].m;
        for (size_t st = 0; st < m; st++) {
            Path p = states[st];
            p.state = int16_t(st);
            const size_t c = st * size_t(win[f].n) + size_t(j);
            if (!(made ? FromTable(blk, table, f, c, s, limit, p) : GreedyAny(f, blk, s, limit, p)))
                continue;
            KeptAdd<Blk::kSeam>(kept, p);
            best = std::min(best, p.err);
        }
        if (best == kNoLimit) continue;
        // After every choice of no greater error.
        choices.push_back(Choice{best, f, s});
        size_t at = choices.size() - 1;
        for (; at > 0 && choices[at - 1].err > best; at--) choices[at] = choices[at - 1];
        choices[at] = Choice{best, f, s};
        if (choices.size() > rank) choices.pop_back();
        if (prune && choices.size() == rank) limit = choices.back().err;
    }
}

template <typename M>
void BlockSearch<M>::SearchRanked(const Blk& blk, const std::vector<Path>& states)
{
    const bool wide = plan.refineAlways || plan.width > 1 || states.size() > 1;
    size_t n = wide ? std::min(plan.refine, choices.size()) : 0;
    // The choices come best first, each with its nearest-nibble path's whole error from the
    // best state (states[0]).
    const int64_t base = states[0].err;
    for (size_t r = 0; r < n; r++) {
        if (r > 0 && plan.skip > 0 && choices[r].err - base > plan.skip * (choices[0].err - base))
            break;
        int64_t limit = KeptLimit(kept);
        size_t starts = 0;
        while (starts < states.size() && states[starts].err < limit) starts++;
        if (choices[r].f == 0) starts = std::min<size_t>(starts, 1);   // filter 0 ignores the history
        if (starts == 0) continue;
        TrellisAny<M>(choices[r].f, blk, choices[r].s, plan.width * starts, states, starts,
                      plan.side, lat, kept);
    }
}

template <typename M>
void BlockSearch<M>::RecordBlock(size_t b, Record& rec) const
{
    Row* row = &rec.rows[b * rec.stride];
    for (const Path& p : kept.paths) PackRow(p, *row++);
    rec.kept[b] = uint8_t(kept.paths.size());
}

template <typename M>
BlockSearch<M>::BlockSearch(const M& m, const SearchPlan& p)
    : measure(m), plan(p), kept{{}, {}, p.beam}
{
}

template <typename M>
void BlockSearch<M>::Step(size_t b, bool fresh, std::vector<Path>& states, Record& rec)
{
    const Blk blk(measure, b);
    // Filter 0 on the first block (the history is unknown at key-on) and on the loop
    // block (reached from two histories); a guessed history takes them all.
    const int filters = (fresh || b == measure.layout.loopBlock) ? 1 : kFilters;
    kept.paths.clear();
    kept.hist.clear();
    choices.clear();
    RankChoices(blk, filters, states);
    SearchRanked(blk, states);
    RecordBlock(b, rec);
    states.swap(kept.paths);   // the kept paths become the states; the old ones are cleared next
}

template struct BlockSearch<DecodedError>;
template struct BlockSearch<RenderedError>;
