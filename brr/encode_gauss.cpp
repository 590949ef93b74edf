// encode_gauss.cpp - the Gaussian-aware search: BRR blocks chosen for what the console plays
// at pitch 1000h (the decoded stream through the phase-0 Gaussian) rather than for the
// decoded stream itself. A beam of decoder states across blocks; within a block, paths that
// aim each sample at the value that best plays the wanted outputs around it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "brr/brr.h"
#include "brr/encode_gauss.h"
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

struct GaussSearch {
    GaussSearch(const BrrLayout& layout, const BrrGaussSearch& search)
        : layout_(layout), blocks_(layout.blocks), loopBlock_(layout.loopBlock),
          loopAt_(layout.loopBlock * 16), beam_(size_t(std::min(255, std::max(1, search.beam)))),
          refine_(size_t(std::max(1, search.refine))),
          inner_(size_t(std::max(1, search.inner))), spread_(std::max(0, search.spread))
    {
        // Every output counts, padding too: past an unlooped input's end the wanted output is
        // silence, so that the stream runs out into it.
        const size_t size = layout.target.size();
        const bool loops = loopBlock_ < blocks_;
        rt_ = BrrMakeRenderTarget(layout.target.data(), size, size, loops ? loopAt_ : size);
        aims_ = MakeAims(rt_, size);
        arounds_ = MakeArounds(rt_, size);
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

    // The paths of block b from each of states[0..m) (m <= kRankStates) at filter F and
    // shifts first..first+n-1 (n <= 12), each sample at the nibble nearest its aim inside the
    // safe range: path st * n + j starts from state st at shift first + j, and ok of it is
    // false where a sample cannot stay in that range. The paths go side by side, sample by
    // sample, so that their chains of decoding overlap.
    template <int F>
    void Greedy(size_t b, int first, int n, const GPath* states, size_t m, GPath* out, bool* ok) const
    {
        const int count = n * int(m);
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
        for (int c = 0; c < count; c++) {
            GPath& p = out[c];
            p.score = Finish(base + 15, settled[c], p2[c], p1[c], p.l0, p.l1);
            p.settled = settled[c];
            p.p1 = p1[c];
            p.p2 = p2[c];
            p.header = BlockHeader(F, shift[c]);
        }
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
    GLevel level_[17];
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
