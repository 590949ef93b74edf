// encode.cpp - the BRR encoder: the input laid out in blocks, a beam search across the
// blocks (within each block a search over nibble choices for the best-ranked filters and
// shifts, on the exact decoder arithmetic) weighing the decoded samples, then the walk back
// from the best final path.
#include "brr/encode_measure.h"

std::vector<uint8_t> BrrEncode(const int16_t* samples, size_t count, size_t loopStart,
                               const BrrSearch& search)
{
    if (count == 0 || loopStart >= count) return {};
    const BrrLayout layout = BrrLayOut(samples, count, loopStart);
    const DecodedError measure(layout);
    const SearchPlan plan = PlanOf(search);
    Record rec = NewRecord(layout, plan);
    SearchPieces(measure, plan, rec);
    return WalkBack(layout, rec);
}
