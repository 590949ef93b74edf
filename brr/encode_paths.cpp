// encode_paths.cpp - the paths that the encoder keeps from block to block: the kept set of
// one block (the best paths with distinct decoder histories), and the walk back through
// the record of every block's kept paths that turns the best final path into the stream.
#include <algorithm>
#include <cstring>

#include "brr/encode_search.h"

template <bool Seam> void KeptAdd(Kept& k, const Path& p)
{
    std::vector<Path>& v = k.paths;
    const size_t n = v.size();
    const uint32_t h = HistoryWord(p.p1, p.p2);
    // The same future: the same history, and where they count the same seam samples.
    size_t same = 0;
    while (same < n && (k.hist[same] != h || (Seam && (v[same].l0 != p.l0 || v[same].l1 != p.l1))))
        same++;
    if (same < n ? p.err >= v[same].err : n == k.cap && p.err >= v[n - 1].err) return;
    // p goes after every path of no greater error. A path with the same history lies behind
    // that place (its error is greater): the ones between move up over it.
    size_t at = same;
    while (at > 0 && v[at - 1].err > p.err) at--;
    if (same == n) {
        if (n < k.cap) {
            v.push_back(p);
            k.hist.push_back(h);
        }
        same = v.size() - 1;
    }
    std::move_backward(v.begin() + long(at), v.begin() + long(same), v.begin() + long(same) + 1);
    std::move_backward(k.hist.begin() + long(at), k.hist.begin() + long(same),
                       k.hist.begin() + long(same) + 1);
    v[at] = p;
    k.hist[at] = h;
}

template void KeptAdd<false>(Kept&, const Path&);
template void KeptAdd<true>(Kept&, const Path&);

SearchPlan PlanOf(const BrrSearch& search)
{
    SearchPlan plan = PlanShared(search);
    plan.refine = size_t(std::max(0, search.refine));
    plan.rank = std::max<size_t>(plan.refine, 1);
    plan.skip = std::max(0, search.skip);
    plan.spread = kShiftHigh - kShiftLow;   // every shift
    plan.rankStates = 1;
    plan.prune = true;
    plan.ring = true;
    plan.refineAlways = false;
    return plan;
}

Record NewRecord(const BrrLayout& layout, const SearchPlan& plan)
{
    Record rec;
    rec.stride = plan.beam;
    rec.rows.reset(new Row[layout.blocks * rec.stride]);
    rec.kept.resize(layout.blocks);
    return rec;
}

std::vector<uint8_t> WalkBack(const BrrLayout& layout, const Record& rec)
{
    // The loop block's paths all continue the best path before it (its filter 0 ignores the
    // history), so the walk starts again from the best state there.
    std::vector<uint8_t> out(layout.blocks * kBrrBlockBytes);
    size_t idx = 0;
    for (size_t b = layout.blocks; b-- > 0;) {
        if (b + 1 == layout.loopBlock) idx = 0;
        const Row& r = rec.rows[b * rec.stride + idx];
        uint8_t* dst = &out[b * kBrrBlockBytes];
        memcpy(dst, r.bytes, kBrrBlockBytes);
        dst[0] |= BrrBlockFlags(layout, b);
        idx = r.parent;
    }
    return out;
}
