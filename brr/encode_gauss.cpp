// encode_gauss.cpp - the Gaussian-aware encoder: BRR blocks chosen for what the console plays
// at pitch 1000h (the decoded stream through the phase-0 Gaussian) rather than for the
// decoded stream itself. The encoder's search with the rendered error as its measure; here
// the measure's weights, worked out block by block from the render target.
#include "brr/encode_gauss.h"

#include <cmath>

#include "brr/encode_measure.h"

RenderedError::RenderedError(const BrrLayout& l) : layout(l)
{
    // Every output counts, padding too: past an unlooped input's end the wanted output is
    // silence, so that the stream runs out into it.
    const size_t size = layout.target.size();
    const size_t loopAt = layout.loopBlock * kBrrBlockSamples;
    rt = BrrMakeRenderTarget(layout.target.data(), size, size, loopAt < size ? loopAt : size);
}

// The aim of the step to g: the least-squares value for the three outputs it touches, each
// weighed by whether it counts.
static void AimOf(const BrrRenderTarget& rt, size_t g, RenderStep& st)
{
    const double a = kBrrGaussTable[255] / 2048.0, b = kBrrGaussTable[511] / 2048.0,
                 c = kBrrGaussTable[256] / 2048.0;
    const double w1 = g >= 1 && rt.Counts(g - 1), w2 = rt.Counts(g), w3 = rt.Counts(g + 1);
    const double u1 = rt.ideal[g + 1], u2 = rt.ideal[g + 2];
    const double den = w1 * c * c + w2 * b * b + w3 * a * a;
    const double one = 65536.0;
    if (den == 0) {
        st.c0 = int64_t(rt.ideal[g] * one + one / 2);
        st.c1 = st.c2 = 0;
        return;
    }
    const double num = (g >= 1 ? w1 * c * rt.Want(g - 1) : 0) + w2 * b * (rt.Want(g) - c * u1) +
                       w3 * a * (rt.Want(g + 1) - b * u1 - c * u2);
    st.c0 = std::llround(num / den * one + one / 2);
    st.c1 = int32_t(std::lround(-(w1 * c * b + w2 * b * a) / den * one));
    st.c2 = int32_t(std::lround(-(w1 * c * a) / den * one));
}

RenderStep RenderedError::StepAt(size_t g) const
{
    RenderStep st;
    st.wantPrev = g >= 1 ? rt.Want(g - 1) : 0;
    st.countsPrev = g >= 1 && rt.Counts(g - 1) ? -1 : 0;
    st.wantHere = rt.Want(g);
    st.countsHere = rt.Counts(g) ? -1 : 0;
    st.wantNext = rt.Want(g + 1);
    st.countsNext = rt.Counts(g + 1) ? -1 : 0;
    st.newTap = BrrTapNew(rt.ideal[g + 1]);
    st.nextTaps = BrrTapMid(rt.ideal[g + 1]) + BrrTapNew(rt.ideal[g + 2]);
    st.ideal = rt.ideal[g];
    AimOf(rt, g, st);
    st.aimHi = int(st.c0 >> 16);
    st.aimLo = int(st.c0 & 0xFFFF);
    return st;
}

int64_t RenderedError::StartErr(size_t b, int p1, int p2) const
{
    return b == 0 ? 0 : Block::PendingAt(StepAt(b * kBrrBlockSamples - 1), p1, p2);
}

// The block's steps. The lanes take it where every aim's sums fit 32 bits, but for the end of
// a loop (scored across the seam).
RenderedError::Block::Block(const RenderedError& m, size_t b)
{
    const size_t g0 = b * kBrrBlockSamples;
    first = b == 0;
    if (!first) before = m.StepAt(g0 - 1);
    loopHere = b == m.layout.loopBlock;
    seam = m.layout.loopBlock < m.layout.blocks && b + 1 == m.layout.blocks;
    lanesFit = !seam;
    for (int k = 0; k < kBlockSamples; k++) {
        steps[k] = m.StepAt(g0 + size_t(k));
        lanesFit = lanesFit && steps[k].LaneFit();
    }
}

static SearchPlan PlanOf(const BrrGaussSearch& search)
{
    SearchPlan plan = PlanShared(search);
    plan.refine = size_t(std::max(1, search.refine));
    plan.rank = plan.refine;
    plan.skip = 0;
    plan.spread = std::max(0, search.spread);
    plan.rankStates = kRankStatesMax;
    plan.prune = false;
    plan.ring = false;
    plan.refineAlways = true;
    return plan;
}

std::vector<uint8_t> BrrEncodeGauss(const int16_t* samples, size_t count, size_t loopStart,
                                    const BrrGaussSearch& search)
{
    if (count == 0 || loopStart >= count) return {};
    const BrrLayout layout = BrrLayOut(samples, count, loopStart);
    const RenderedError measure(layout);
    const SearchPlan plan = PlanOf(search);
    Record rec = NewRecord(layout, plan);
    SearchPieces(measure, plan, rec);
    return WalkBack(layout, rec);
}
