// encode_block.cpp - the search within one block: every filter and shift with nearest
// nibbles from the best kept state, ranked, then for the best-ranked choices a search over
// nibbles sample by sample from every kept state that can still win, its best paths
// inserted in sorted order (the side-by-side ranking on lanes takes narrow searches).
#include <algorithm>

#include "brr/dsp.h"
#include "brr/encode_search.h"

// The nibble nearest to the residual d (stored domain) at shift s (1..12) whose filter
// output pred + n * 2^(s-1) stays inside the safe range; 16 when none does. Shift 0 is
// never needed: shift 1 reaches every value it reaches.
static inline int NearestNibble(int d, int pred, int s)
{
    int n = (d + (1 << (s - 1))) >> s;
    n = n < -8 ? -8 : (n > 7 ? 7 : n);
    int v = pred + n * (1 << (s - 1));
    while (v > kBrrSafeHigh && n > -8) { n--; v -= 1 << (s - 1); }
    while (v < kBrrSafeLow && n < 7) { n++; v += 1 << (s - 1); }
    if (v > kBrrSafeHigh || v < kBrrSafeLow) return 16;
    return n;
}

// The nearest-nibble path of one block from p's history at filter F, shift s. Returns
// false when a sample cannot stay in the safe range or the error reaches limit.
// The block's own error is at most 16 * 8192^2 = 2^30, so it is summed in 32 bits and
// weighed against the room left under limit, clamped: the same test as on the whole sum.
template <int F>
static bool Greedy(const int* t, int real, int s, int64_t limit, Path& p)
{
    int p1 = p.p1, p2 = p.p2;
    const int64_t room64 = limit - p.err;
    const uint32_t room = room64 <= 0 ? 0u
                          : (room64 > int64_t(0x7FFFFFFF) ? 0x7FFFFFFFu : uint32_t(room64));
    uint32_t err = 0;
    const int half = 1 << (s - 1);
    const int predLow = kBrrSafeLow + 8 * half, predHigh = kBrrSafeHigh - 7 * half;
    for (int k = 0; k < 16; k++) {
        int pred = BrrPredict(F, p1 >> 1, p2 >> 1);
        int n;
        if (pred >= predLow && pred <= predHigh) {
            // Away from the edges of the safe range every nibble is allowed.
            n = (t[k] - 2 * pred + half) >> s;
            n = n < -8 ? -8 : (n > 7 ? 7 : n);
        } else {
            n = NearestNibble(t[k] - 2 * pred, pred, s);
            if (n == 16) return false;
        }
        int stored = 2 * (pred + n * (1 << (s - 1)));
        if (k < real) {
            // Within the glitch bound the square fits 32 bits, one multiply on 32-bit builds.
            int e = t[k] - stored;
            if (e > kMaxSampleError || e < -kMaxSampleError) return false;
            err += uint32_t(e * e);
            if (err >= room) return false;
        }
        p.nib[k] = int8_t(n);
        p2 = p1;
        p1 = stored;
    }
    p.p1 = p1;
    p.p2 = p2;
    p.err += err;
    p.header = s << 4 | F << 2;
    return true;
}

static bool GreedyAny(int f, const int* t, int real, int s, int64_t limit, Path& p)
{
    switch (f) {
    case 0: return Greedy<0>(t, real, s, limit, p);
    case 1: return Greedy<1>(t, real, s, limit, p);
    case 2: return Greedy<2>(t, real, s, limit, p);
    }
    return Greedy<3>(t, real, s, limit, p);
}

// The search within a block at filter F, shift s from the kept states start[0..starts),
// which are sorted best first: sample by sample every path is extended by the nearest
// nibble and, where that is not clearly best, by its other neighbour, and the `width`
// best extensions go on, best first. Finished paths are offered to kept. Errors inside are
// counted from start[0].err; limit is the room above it, so every comparison is the one
// on whole-path errors.
template <int F, bool Full, typename E>
static void Trellis(const int* t, int real, int s, size_t width, const std::vector<Path>& start,
                    size_t starts, E limit, Lattice& lat, Kept& kept)
{
    std::vector<Step<E>>* level = Levels(lat, static_cast<E*>(nullptr));
    const int64_t base = start[0].err;
    // Each row starts with a sentinel of error 0, below or equal to every error counted
    // here, which ends the sorted insert without a bounds test.
    size_t cap = std::max(width, starts) + 2;
    Step<E>* row[17];
    for (int k = 0; k <= 16; k++) {
        if (level[k].size() < cap) level[k].resize(cap);
        row[k] = level[k].data() + 1;
        row[k][-1].err = 0;
    }
    Step<E>* L0 = row[0];
    for (size_t i = 0; i < starts; i++)
        L0[i] = Step<E>{E(start[i].err - base), int16_t(start[i].p1), int16_t(start[i].p2),
                        uint16_t(i), 0};
    size_t count = starts;
    const int half = 1 << (s - 1);
    // The other neighbour is tried only where the nearest nibble misses by more than an
    // eighth of a step: closer than that, the other one costs 49 times as much at once.
    const int eighth = (1 << s) / 8;
    const int predLow = kBrrSafeLow + 8 * half, predHigh = kBrrSafeHigh - 7 * half;
    for (int k = 0; k < 16; k++) {
        const Step<E>* cur = row[k];
        Step<E>* next = row[k + 1];
        const int target = t[k];
        const bool weigh = Full || k < real;
        size_t n = 0;
        // The error an extension must stay below: the limit, or once next is full (all of
        // it below the limit) its last entry's. Most extensions fail this at once.
        E cut = limit;
        // Keeps next sorted best first and at most width long; c is below cut.
        auto offer = [&](const Step<E>& c) {
            if (n == width) n--;
            // A pointer, not an unsigned index: at the front q[-1] is the sentinel.
            Step<E>* q = next + n++;
            while (q[-1].err > c.err) {
                q[0] = q[-1];
                --q;
            }
            *q = c;
            if (n == width) cut = next[n - 1].err;
        };
        for (size_t ci = 0; ci < count; ci++) {
            const Step<E>& p = cur[ci];
            // The parents come best first and no extension costs less than its parent, so
            // once a parent cannot beat the bar, none of the rest can.
            if (p.err >= cut) break;
            int pred = BrrPredict(F, p.p1 >> 1, p.p2 >> 1);
            int d = target - 2 * pred;
            int lo = -8, hi = 7;
            // Away from the edges of the safe range every nibble is allowed.
            if (pred < predLow || pred > predHigh) {
                lo = std::max(-8, -((pred - kBrrSafeLow) >> (s - 1)));
                hi = std::min(7, (kBrrSafeHigh - pred) >> (s - 1));
                if (lo > hi) continue;
            }
            int n0 = std::min(hi, std::max(lo, (d + half) >> s));
            // The error of nibble n is d - n * 2^s: the miss for the nearest, a step
            // less in size for its other neighbour.
            int miss = d - n0 * (1 << s);
            if (!weigh || (miss <= kMaxSampleError && miss >= -kMaxSampleError)) {
                E err = p.err;
                if (weigh) err += E(miss * miss);
                if (err < cut)
                    offer(Step<E>{err, int16_t(target - miss), p.p1, uint16_t(ci), int8_t(n0)});
            }
            if (miss > eighth || miss < -eighth) {
                int n1 = miss > 0 ? n0 + 1 : n0 - 1;
                if (n1 < lo || n1 > hi) continue;
                int e = miss > 0 ? miss - (1 << s) : miss + (1 << s);
                E err = p.err;
                if (weigh) {
                    if (e > kMaxSampleError || e < -kMaxSampleError) continue;
                    err += E(e * e);
                }
                if (err < cut)
                    offer(Step<E>{err, int16_t(target - e), p.p1, uint16_t(ci), int8_t(n1)});
            }
        }
        count = n;
        if (count == 0) return;
    }
    OfferFinished(
        count, base, s << 4 | F << 2, [&](size_t e) { return row[16][e].err; },
        [&](size_t e, Path& p) {
            p.p1 = row[16][e].p1;
            p.p2 = row[16][e].p2;
            size_t at = e;
            for (int k = 16; k > 0; k--) {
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
static const int64_t kNarrowSpread = int64_t(1) << 31;

template <int F>
static void TrellisRange(const int* t, int real, int s, size_t width,
                         const std::vector<Path>& start, size_t starts, bool side, Lattice& lat,
                         Kept& kept)
{
    const int64_t base = start[0].err;
    const int64_t room = KeptLimit(kept) - base;   // > 0: every start is below the limit
    if (start[starts - 1].err - base < kNarrowSpread) {
        uint32_t limit = room > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : uint32_t(room);
        // (starts <= width: every start is a path of the first sample.)
        if (side && width <= kSideWidth &&
            TrellisSideAny(F, real == 16, t, real, s, width, start, starts, limit, lat, kept))
            return;
        if (real == 16)
            Trellis<F, true, uint32_t>(t, real, s, width, start, starts, limit, lat, kept);
        else
            Trellis<F, false, uint32_t>(t, real, s, width, start, starts, limit, lat, kept);
    } else {
        Trellis<F, false, int64_t>(t, real, s, width, start, starts, room, lat, kept);
    }
}

static void TrellisAny(int f, const int* t, int real, int s, size_t width,
                       const std::vector<Path>& start, size_t starts, bool side, Lattice& lat,
                       Kept& kept)
{
    switch (f) {
    case 0: TrellisRange<0>(t, real, s, width, start, starts, side, lat, kept); return;
    case 1: TrellisRange<1>(t, real, s, width, start, starts, side, lat, kept); return;
    case 2: TrellisRange<2>(t, real, s, width, start, starts, side, lat, kept); return;
    }
    TrellisRange<3>(t, real, s, width, start, starts, side, lat, kept);
}

BlockSearch::BlockSearch(const std::vector<int16_t>& target_, size_t loopBlock_,
                         size_t realCount_, const BrrSearch& search)
    : target(target_), loopBlock(loopBlock_), realCount(realCount_),
      width(size_t(std::max(1, search.inner))), refine(size_t(std::max(0, search.refine))),
      rank(std::max<size_t>(refine, 1)), side(search.sideBySide), kept{{}, BeamOf(search)}
{
}

void BlockSearch::Step(size_t b, bool fresh, std::vector<Path>& states, Record& rec)
{
    int t[16];
    for (int k = 0; k < 16; k++) t[k] = target[b * 16 + size_t(k)];
    int real = int(std::min<size_t>(16, realCount > b * 16 ? realCount - b * 16 : 0));
    // Filter 0 on the first block (the history is unknown at key-on) and on the loop
    // block (reached from two histories); a guessed history takes them all.
    int filters = (fresh || b == loopBlock) ? 1 : 4;

    // Every filter and shift with nearest nibbles from the best state: these paths are
    // candidates themselves, and their errors rank the choices for the deeper search.
    kept.paths.clear();
    choices.clear();
    // Likely shifts first, so that the limit tightens early and the rest stop soon:
    // per filter the shift whose nibbles just span the open-loop residual, then its
    // neighbours, then all others.
    int order[48][2];
    int orders = 0;
    int guess[4];
    for (int f = 0; f < filters; f++) {
        int h1 = states[0].p1, h2 = states[0].p2, peak = 0;
        for (int k = 0; k < 16; k++) {
            int r = t[k] - 2 * BrrPredict(f, h1 >> 1, h2 >> 1);
            peak = std::max(peak, r < 0 ? -r : r);
            h2 = h1;
            h1 = t[k];
        }
        int g = 1;
        while (g < 12 && 7 * (1 << g) < peak) g++;
        guess[f] = g;
    }
    for (int ring = 0; ring < 12; ring++) {
        for (int f = 0; f < filters; f++) {
            for (int sign = 0; sign < (ring ? 2 : 1); sign++) {
                int sh = guess[f] + (sign ? -ring : ring);
                if (sh < 1 || sh > 12) continue;
                order[orders][0] = f;
                order[orders][1] = sh;
                orders++;
            }
        }
    }
    for (int o = 0; o < orders; o++) {
        {
            int f = order[o][0], s = order[o][1];
            int64_t limit = choices.size() == rank ? choices.back().err : kNoLimit;
            Path p = states[0];
            p.state = 0;
            if (!GreedyAny(f, t, real, s, limit, p)) continue;
            KeptAdd(kept, p);
            Choice c{p.err, f, s};
            auto at = std::upper_bound(choices.begin(), choices.end(), c,
                [](const Choice& x, const Choice& y) { return x.err < y.err; });
            choices.insert(at, c);
            if (choices.size() > rank) choices.pop_back();
        }
    }
    // The search within the block on the best-ranked choices, from every kept state
    // that can still beat the worst path that would be kept.
    size_t n = (width > 1 || states.size() > 1) ? std::min(refine, choices.size()) : 0;
    for (size_t r = 0; r < n; r++) {
        int64_t limit = KeptLimit(kept);
        size_t starts = 0;
        while (starts < states.size() && states[starts].err < limit) starts++;
        if (choices[r].f == 0) starts = std::min<size_t>(starts, 1);   // filter 0 ignores the history
        if (starts == 0) continue;
        TrellisAny(choices[r].f, t, real, choices[r].s, width * starts, states, starts, side,
                   lat, kept);
    }
    Row* row = &rec.rows[b * rec.stride];
    for (const Path& p : kept.paths) {
        Row r;
        r.bytes[0] = uint8_t(p.header);
        for (int k = 0; k < 8; k++)
            r.bytes[1 + k] = uint8_t((p.nib[2 * k] & 15) << 4 | (p.nib[2 * k + 1] & 15));
        r.parent = uint8_t(p.state);
        *row++ = r;
    }
    rec.kept[b] = uint8_t(kept.paths.size());
    states = kept.paths;
}
