// encode.cpp - the BRR encoder: a beam search across blocks over filter and shift, and a
// small trellis over nibble choices within a block, on the exact decoder arithmetic.
#include <algorithm>
#include <cstring>
#include <limits>

#include "brr/brr.h"
#include "brr/dsp.h"

static const int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// One kept state after a block: the decoder history it leaves and how it got there.
struct Node {
    int p1, p2;        // the last two stored samples (newest first)
    int64_t err;       // squared error of the whole path so far
    int parent;        // index of the state in the previous block's beam
    uint8_t bytes[9];  // this block's encoding (flags added when the stream is written)
};

// A partial path within a block.
struct Path {
    int p1, p2;
    int64_t err;
    int8_t nib[16];
};

// One candidate encoding of a block from one beam state.
struct Cand {
    int64_t err;   // total path error
    int state;     // beam state it continues
    int header;    // shift << 4 | filter << 2
    int p1, p2;
    int8_t nib[16];
};

// A strict total order, so that every platform's sort picks the same candidates.
static bool CandBefore(const Cand& a, const Cand& b)
{
    if (a.err != b.err) return a.err < b.err;
    if (a.p1 != b.p1) return a.p1 < b.p1;
    if (a.p2 != b.p2) return a.p2 < b.p2;
    if (a.state != b.state) return a.state < b.state;
    return a.header < b.header;
}

static bool PathBefore(const Path& a, const Path& b)
{
    if (a.err != b.err) return a.err < b.err;
    if (a.p1 != b.p1) return a.p1 < b.p1;
    return a.p2 < b.p2;
}

// The nibble nearest to the residual d (stored domain) at shift s (1..12) whose filter
// output pred + n * 2^(s-1) stays inside the safe range; returns 16 when none does.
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

// The classic choice for one block: the nearest nibble at every sample. Returns the
// squared error over the first `real` samples, or kNoLimit when a sample cannot stay in
// the safe range or the error reaches limit.
template <int F>
static int64_t Greedy(const int* t, int real, int p1, int p2, int s, int64_t limit,
                      int8_t* nib, int& e1, int& e2)
{
    int64_t err = 0;
    for (int k = 0; k < 16; k++) {
        int pred = BrrPredict(F, p1 >> 1, p2 >> 1);
        int n = NearestNibble(t[k] - 2 * pred, pred, s);
        if (n == 16) return kNoLimit;
        int stored = 2 * (pred + n * (1 << (s - 1)));
        if (k < real) {
            int64_t e = t[k] - stored;
            err += e * e;
            if (err >= limit) return kNoLimit;
        }
        nib[k] = int8_t(n);
        p2 = p1;
        p1 = stored;
    }
    e1 = p1;
    e2 = p2;
    return err;
}

static int64_t GreedyAny(int f, const int* t, int real, int p1, int p2, int s, int64_t limit,
                         int8_t* nib, int& e1, int& e2)
{
    switch (f) {
    case 0: return Greedy<0>(t, real, p1, p2, s, limit, nib, e1, e2);
    case 1: return Greedy<1>(t, real, p1, p2, s, limit, nib, e1, e2);
    case 2: return Greedy<2>(t, real, p1, p2, s, limit, nib, e1, e2);
    }
    return Greedy<3>(t, real, p1, p2, s, limit, nib, e1, e2);
}

// The trellis within a block: width paths kept per sample, each extended by the nearest
// nibble and its other neighbour; paths with the same history merge. Writes up to width
// finished paths (best first) into out and returns how many.
template <int F>
static int Trellis(const int* t, int real, int p1, int p2, int s, int width, int64_t limit,
                   Path* cur, Path* next, Path* out)
{
    int count = 1;
    cur[0].p1 = p1;
    cur[0].p2 = p2;
    cur[0].err = 0;
    for (int k = 0; k < 16; k++) {
        int made = 0;
        for (int c = 0; c < count; c++) {
            const Path& p = cur[c];
            int pred = BrrPredict(F, p.p1 >> 1, p.p2 >> 1);
            int d = t[k] - 2 * pred;
            int n0 = NearestNibble(d, pred, s);
            if (n0 == 16) continue;
            int n1 = (d > n0 * (1 << s)) ? n0 + 1 : n0 - 1;
            int tries[2] = {n0, n1};
            for (int q = 0; q < 2; q++) {
                int n = tries[q];
                if (n < -8 || n > 7) continue;
                int v = pred + n * (1 << (s - 1));
                if (v > kBrrSafeHigh || v < kBrrSafeLow) continue;
                int stored = 2 * v;
                int64_t err = p.err;
                if (k < real) {
                    int64_t e = t[k] - stored;
                    err += e * e;
                }
                if (err >= limit) continue;
                Path& c2 = next[made++];
                memcpy(c2.nib, p.nib, size_t(k));
                c2.nib[k] = int8_t(n);
                c2.p1 = stored;
                c2.p2 = p.p1;
                c2.err = err;
            }
        }
        std::sort(next, next + made, PathBefore);
        count = 0;
        for (int c = 0; c < made && count < width; c++) {
            bool dup = false;
            for (int j = 0; j < count && !dup; j++)
                dup = cur[j].p1 == next[c].p1 && cur[j].p2 == next[c].p2;
            if (!dup) cur[count++] = next[c];
        }
        if (count == 0) return 0;
    }
    for (int c = 0; c < count; c++) out[c] = cur[c];
    return count;
}

static int TrellisAny(int f, const int* t, int real, int p1, int p2, int s, int width,
                      int64_t limit, Path* cur, Path* next, Path* out)
{
    switch (f) {
    case 0: return Trellis<0>(t, real, p1, p2, s, width, limit, cur, next, out);
    case 1: return Trellis<1>(t, real, p1, p2, s, width, limit, cur, next, out);
    case 2: return Trellis<2>(t, real, p1, p2, s, width, limit, cur, next, out);
    }
    return Trellis<3>(t, real, p1, p2, s, width, limit, cur, next, out);
}

// Inserts c into the pool kept sorted best first, holding at most cap entries.
static void PoolAdd(std::vector<Cand>& pool, size_t cap, const Cand& c)
{
    if (pool.size() == cap && !CandBefore(c, pool.back())) return;
    auto at = std::upper_bound(pool.begin(), pool.end(), c, CandBefore);
    pool.insert(at, c);
    if (pool.size() > cap) pool.pop_back();
}

std::vector<int16_t> BrrLoopTarget(const int16_t* samples, size_t count, size_t loopStart)
{
    if (loopStart == 0 || loopStart >= count) {
        std::vector<int16_t> t(samples, samples + count);
        t.resize((count + 15) / 16 * 16, 0);
        return t;
    }
    // The loop plays samples loopStart..count-1 over and over. Its start moves up to the
    // next block boundary through the loop's own continuation, and the body repeats until
    // its length is a multiple of 16 samples.
    size_t len = count - loopStart;
    size_t start = (loopStart + 15) / 16 * 16;
    size_t g = len & 15 ? (len & 1 ? 1 : (len & 3 ? 2 : (len & 7 ? 4 : 8))) : 16;
    size_t total = start + (16 / g) * len;
    std::vector<int16_t> t(total);
    for (size_t n = 0; n < total; n++)
        t[n] = n < count ? samples[n] : samples[loopStart + (n - loopStart) % len];
    return t;
}

std::vector<uint8_t> BrrEncode(const int16_t* samples, size_t count, size_t loopStart,
                               const BrrSearch& search)
{
    if (count == 0 || loopStart >= count) return {};
    std::vector<int16_t> target = BrrLoopTarget(samples, count, loopStart);
    size_t blocks = target.size() / 16;
    size_t loopBlock = loopStart ? (loopStart + 15) / 16 : blocks;
    // Samples past the input's end in an unlooped stream are padding: their error is free.
    size_t realCount = loopStart ? target.size() : count;

    int beam = std::max(1, search.beam);
    int width = std::max(1, search.inner);
    size_t refine = size_t(std::max(0, search.refine));
    size_t poolCap = std::max<size_t>(size_t(beam), refine);

    std::vector<Node> nodes;   // blocks x (up to beam) states, row by row
    std::vector<int> rowStart(blocks + 1, 0);
    std::vector<Node> beamNow(1);
    beamNow[0] = Node{0, 0, 0, -1, {0}};
    std::vector<Cand> pool, next;
    std::vector<Path> cur(size_t(2 * width)), nxt(size_t(2 * width)), done(size_t(2 * width));

    for (size_t b = 0; b < blocks; b++) {
        int t[16];
        for (int k = 0; k < 16; k++) t[k] = target[b * 16 + size_t(k)];
        int real = int(std::min<size_t>(16, realCount > b * 16 ? realCount - b * 16 : 0));
        bool onlyFilter0 = b == 0 || b == loopBlock;

        // The nearest-nibble encoding of every filter and shift from every kept state.
        pool.clear();
        for (int si = 0; si < int(beamNow.size()); si++) {
            const Node& st = beamNow[size_t(si)];
            for (int f = 0; f < 4; f++) {
                if (f > 0 && onlyFilter0) break;
                // Filter 0 ignores the history, so only the best state can win with it.
                if (f == 0 && si > 0) continue;
                for (int s = 1; s <= 12; s++) {
                    Cand c;
                    int64_t limit = pool.size() == poolCap ? pool.back().err - st.err : kNoLimit;
                    int64_t e = GreedyAny(f, t, real, st.p1, st.p2, s, limit, c.nib, c.p1, c.p2);
                    if (e == kNoLimit) continue;
                    c.err = st.err + e;
                    c.state = si;
                    c.header = s << 4 | f << 2;
                    PoolAdd(pool, poolCap, c);
                }
            }
        }
        // The trellis on the most promising filter and shift choices.
        next = pool;
        if (width > 1) {
            size_t n = std::min(refine, pool.size());
            for (size_t r = 0; r < n; r++) {
                const Cand& c = pool[r];
                const Node& st = beamNow[size_t(c.state)];
                // Paths worse than the pool's last entry could not enter the beam.
                int64_t limit = pool.back().err - st.err + 1;
                int got = TrellisAny((c.header >> 2) & 3, t, real, st.p1, st.p2, c.header >> 4,
                                     width, limit, cur.data(), nxt.data(), done.data());
                for (int g = 0; g < got; g++) {
                    Cand d = c;
                    d.err = st.err + done[size_t(g)].err;
                    d.p1 = done[size_t(g)].p1;
                    d.p2 = done[size_t(g)].p2;
                    memcpy(d.nib, done[size_t(g)].nib, 16);
                    next.push_back(d);
                }
            }
            std::sort(next.begin(), next.end(), CandBefore);
        }
        // The next beam: the best candidates with distinct histories.
        std::vector<Node> beamNext;
        for (size_t i = 0; i < next.size() && int(beamNext.size()) < beam; i++) {
            const Cand& c = next[i];
            bool dup = false;
            for (const Node& q : beamNext) dup = dup || (q.p1 == c.p1 && q.p2 == c.p2);
            if (dup) continue;
            Node nd;
            nd.p1 = c.p1;
            nd.p2 = c.p2;
            nd.err = c.err;
            nd.parent = c.state;
            nd.bytes[0] = uint8_t(c.header);
            for (int k = 0; k < 8; k++)
                nd.bytes[1 + k] = uint8_t((c.nib[2 * k] & 15) << 4 | (c.nib[2 * k + 1] & 15));
            beamNext.push_back(nd);
        }
        rowStart[b] = int(nodes.size());
        nodes.insert(nodes.end(), beamNext.begin(), beamNext.end());
        beamNow.swap(beamNext);
    }
    rowStart[blocks] = int(nodes.size());

    // Walk back from the best final state.
    std::vector<uint8_t> out(blocks * kBrrBlockBytes);
    int idx = 0;
    for (size_t b = blocks; b-- > 0;) {
        const Node& nd = nodes[size_t(rowStart[b] + idx)];
        uint8_t* dst = &out[b * kBrrBlockBytes];
        memcpy(dst, nd.bytes, kBrrBlockBytes);
        if (loopStart && b >= loopBlock) dst[0] |= 2;
        if (b + 1 == blocks) dst[0] |= 1;
        idx = nd.parent;
    }
    return out;
}
