// encode_search.h - the encoder's parts, shared by its files alone: the paths through the
// stream and the set of them kept per block, the record of every block's kept paths that
// the walk back reads, the search of one block after another, and the pieces that a long
// input is searched in on several threads. The search is one for every measure of a path's
// error (encode_measure.h): the decoded samples' distance from the input, or that of what
// the console plays.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "brr/brr.h"
#include "brr/dsp.h"
#include "brr/layout.h"

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
// No decoded sample may land further than this from its target (a glitch otherwise);
// filter 0 at shift 12 always stays within 4096, so some path always qualifies.
constexpr int kMaxSampleError = 8192;

constexpr int kBlockSamples = int(kBrrBlockSamples);
constexpr int kFilters = 4;
// A nibble n at shift s adds n * 2^(s-1) to the filter's prediction (15-bit domain), and
// n * 2^s to the stored sample. Shift 0 is never needed: shift 1 reaches every value it
// reaches; shifts above 12 reach only the sign's extremes, which shift 12 reaches as well.
constexpr int kNibbleLow = -8, kNibbleHigh = 7;
constexpr int kShiftLow = 1, kShiftHigh = 12;
// The shifts and the filter/shift choices of a block.
constexpr int kShifts = kShiftHigh - kShiftLow + 1;
constexpr int kChoices = kFilters * kShifts;

// The nibble arithmetic for one value or for a vector of them (T is int or a lane vector;
// always inlined, so that it takes on the instructions of the code that uses it).
template <typename T> [[gnu::always_inline]] inline T Least(T a, T b) { return a < b ? a : b; }
template <typename T> [[gnu::always_inline]] inline T Most(T a, T b) { return a > b ? a : b; }

// The lowest and the highest nibble at shift s whose filter output pred + n * 2^(s-1) stays
// inside the safe range; none when the lowest lies above the highest. (S is int, or a lane
// vector with a shift per lane.)
template <typename T, typename S> [[gnu::always_inline]] inline T NibbleLow(T pred, S s)
{
    return Most(T{} + kNibbleLow, -((pred - kBrrSafeLow) >> (s - 1)));
}
template <typename T, typename S> [[gnu::always_inline]] inline T NibbleHigh(T pred, S s)
{
    return Least(T{} + kNibbleHigh, (kBrrSafeHigh - pred) >> (s - 1));
}

// The nibble in lo..hi nearest to the residual d (stored domain) at shift s.
template <typename T, typename S> [[gnu::always_inline]] inline T NearestNibble(T d, S s, T lo, T hi)
{
    return Least(hi, Most(lo, (d + ((T{} + 1) << (s - 1))) >> s));
}

// A shift's steps, and the predictions at which every nibble stays inside the safe range.
struct Shift {
    explicit Shift(int s_)
        : s(s_), half(1 << (s_ - 1)), step(1 << s_), predLow(kBrrSafeLow - kNibbleLow * half),
          predHigh(kBrrSafeHigh - kNibbleHigh * half)
    {
    }
    // The nibbles allowed at prediction pred, lo..hi; false when there are none. Away from
    // the edges of the safe range every nibble is, and no shift is needed to see it.
    [[gnu::always_inline]] bool Allowed(int pred, int& lo, int& hi) const
    {
        if (pred >= predLow && pred <= predHigh) {
            lo = kNibbleLow;
            hi = kNibbleHigh;
            return true;
        }
        lo = NibbleLow(pred, s);
        hi = NibbleHigh(pred, s);
        return lo <= hi;
    }
    int s, half, step, predLow, predHigh;
};

// A block header's shift and filter fields.
inline int BlockHeader(int f, int s) { return s << 4 | f << 2; }

// One block's target samples (stored values) and how many of them count: the rest lies past
// the end of an unlooped input, where the error is free.
struct BlockTarget {
    int t[kBlockSamples];
    int real;
};

// A path through the stream: the decoder history it leaves, its error so far, the beam
// state of the previous block it continues, this block's header and nibbles, and the loop
// block's first two stored samples where the measure weighs the loop's seam (0 otherwise).
struct Path {
    int p1, p2;        // the last two stored samples, newest first
    int64_t err;       // the measure's error of the whole path (settled and pending)
    int16_t state;     // index in the previous block's kept states
    int16_t header;    // shift << 4 | filter << 2
    int16_t l0, l1;    // the seam samples
    int8_t nib[kBrrBlockSamples];
};

// The best paths with distinct futures (histories and seam samples) found so far for one
// block, best first, and their histories as one word each (the newest stored sample low),
// which KeptAdd searches.
struct Kept {
    std::vector<Path> paths;
    std::vector<uint32_t> hist;
    size_t cap;
};

// A history as one word: the two stored samples, the newest low.
inline uint32_t HistoryWord(int p1, int p2) { return uint32_t(uint16_t(p1)) | uint32_t(p2) << 16; }
// What decides a path's future: its history and its seam samples.
inline uint64_t FutureWord(const Path& p)
{
    return uint64_t(HistoryWord(p.p1, p.p2)) | uint64_t(uint16_t(p.l0)) << 32 |
           uint64_t(uint16_t(p.l1)) << 48;
}

// The error a new path must stay below to be kept.
inline int64_t KeptLimit(const Kept& k)
{
    return k.paths.size() < k.cap ? kNoLimit : k.paths.back().err;
}

// Adds p unless it is no better than the worst kept path or than a kept path with the same
// future (Seam: the seam samples are part of it). Equal errors keep the earlier path, so the
// result does not depend on anything but the order of the calls.
template <bool Seam> void KeptAdd(Kept& k, const Path& p);

// Offers a search's finished paths, best first, to kept until one cannot be kept there:
// errAbove(e) is path e's error above base, and walk(e, p) fills in its history, nibbles
// and the kept state it starts from.
template <bool Seam, typename ErrAbove, typename Walk>
void OfferFinished(size_t count, int64_t base, int header, ErrAbove errAbove, Walk walk,
                   Kept& kept)
{
    for (size_t e = 0; e < count; e++) {
        Path p;
        p.err = base + int64_t(errAbove(e));
        if (p.err >= KeptLimit(kept)) break;
        p.header = int16_t(header);
        p.l0 = p.l1 = 0;
        walk(e, p);
        KeptAdd<Seam>(kept, p);
    }
}

// One step of a path within a block: the history after it, the error so far counted from
// the best kept state it may start from, the node it extends (in the previous step, or the
// kept state for the first step) and its nibble. E is 32-bit wherever the errors fit, which
// is almost always: on 32-bit builds each 64-bit add and compare costs two instructions.
template <typename E>
struct Step {
    E err;
    int16_t p1, p2;
    uint16_t parent;
    int8_t nib;
};

// The paths after one sample for the side-by-side search of a narrow block: at most
// kSideWidth kept, best first, and one slot past them that takes the extensions not kept;
// errors above the level's base (see encode_lanes.cpp), saturated where the measure's may
// leave 32 bits.
constexpr size_t kSideWidth = 32;
struct SideLevel {
    alignas(16) uint32_t err[2 * kSideWidth];
    alignas(16) uint32_t settled[2 * kSideWidth];   // where the measure has a pending part
    alignas(16) uint32_t hist[2 * kSideWidth];   // the newest stored sample low, the one before high
    alignas(16) uint32_t link[2 * kSideWidth];   // the parent's place, and the nibble above it
};

// Work space of the search within a block, reused from block to block.
struct Lattice {
    std::vector<Step<uint32_t>> narrow[kBlockSamples + 1];   // the paths after each sample, best first
    std::vector<Step<int64_t>> wide[kBlockSamples + 1];      // the same where the errors need 64 bits
    SideLevel side[kBlockSamples + 1];
};

// The rows of lat for errors of type E.
inline std::vector<Step<uint32_t>>* Levels(Lattice& lat, uint32_t*) { return lat.narrow; }
inline std::vector<Step<int64_t>>* Levels(Lattice& lat, int64_t*) { return lat.wide; }

// A kept state as the walk back needs it: the block's bytes and the state it continues.
struct Row {
    uint8_t bytes[kBrrBlockBytes];
    uint8_t parent;
};

// The row of a kept path, filled into r: its block's header, its 16 nibbles packed two to a
// byte (the first in the high half) and the state it continues. Eight nibbles at a time in
// a 64-bit word, nibble i in byte i: each pair becomes one byte in the low half of its 16
// bits, then the four bytes close up. (Bytes in memory order on a little-endian machine,
// one by one on any other.)
template <typename P> inline void PackRow(const P& p, Row& r)
{
    r.bytes[0] = uint8_t(p.header);
    for (int h = 0; h < 2; h++) {
        uint64_t w = 0;
        if constexpr (std::endian::native == std::endian::little)
            memcpy(&w, p.nib + 8 * h, 8);
        else
            for (int i = 0; i < 8; i++) w |= uint64_t(uint8_t(p.nib[8 * h + i])) << (8 * i);
        w = (w & 0x000F000F000F000Full) << 4 | (w >> 8 & 0x000F000F000F000Full);
        w = (w | w >> 8) & 0x0000FFFF0000FFFFull;
        const uint32_t bytes = uint32_t(w | w >> 16);
        if constexpr (std::endian::native == std::endian::little)
            memcpy(r.bytes + 1 + 4 * h, &bytes, 4);
        else
            for (int i = 0; i < 4; i++) r.bytes[1 + 4 * h + i] = uint8_t(bytes >> (8 * i));
    }
    r.parent = uint8_t(p.state);
}
template <typename P> inline Row PackRow(const P& p)
{
    Row r;
    PackRow(p, r);
    return r;
}

// What the search keeps of every block: the rows of its kept paths, for the walk back.
// The rows are left unset until the search writes them, so that a long input's record costs
// nothing before the threads that fill it start: the walk back reads kept rows alone.
struct Record {
    size_t stride;                // room per block: the beam
    std::unique_ptr<Row[]> rows;  // stride per block, of which the first kept[b] are set
    std::vector<uint8_t> kept;    // paths kept per block
};

// How wide the search looks and how it ranks a block's filter/shift choices: one plan for
// both of BrrEncode's and BrrEncodeGauss's settings.
struct SearchPlan {
    size_t beam;        // paths kept from one block to the next (1..255)
    size_t width;       // paths kept at each sample within a block, per kept state
    size_t refine;      // choices searched within the block
    size_t rank;        // choices ranked (at least 1)
    int64_t skip;       // a choice after the best searched only within skip times its error (0: all)
    bool side;          // the search within a block and the nearest-nibble paths on lanes
    int spread;         // shifts ranked on each side of the one the guide suggests
    size_t rankStates;  // kept states each choice's nearest-nibble path starts from
    bool prune;         // a nearest-nibble path stops at the error of the rank-th best choice
    bool ring;          // the choices in rings around the guesses; else filter by filter
    bool refineAlways;  // search within the block even with one kept path and one state
    int threads, pieceBlocks;
    void (*progress)(void* context, double done);   // told the share done (null: not told)
    void* progressContext;
};

// The plan's fields both measures' settings fill alike; the rest are left to the caller.
template <class Search>
SearchPlan PlanShared(const Search& search)
{
    SearchPlan plan;
    plan.beam = size_t(std::min(255, std::max(1, search.beam)));
    plan.width = size_t(std::max(1, search.inner));
    plan.side = search.sideBySide;
    plan.threads = search.threads;
    plan.pieceBlocks = search.pieceBlocks;
    plan.progress = search.progress;
    plan.progressContext = search.progressContext;
    return plan;
}

SearchPlan PlanOf(const BrrSearch& search);

// A record with room for every block of the layout.
Record NewRecord(const BrrLayout& layout, const SearchPlan& plan);

// The stream: the walk back from the best final state, through the loop chain and then
// the head's, with each block's flags. (The loop block's paths all continue the best state
// before it: it takes filter 0 from that state alone.)
std::vector<uint8_t> WalkBack(const BrrLayout& layout, const Record& rec);

// A filter and a shift; a choice ranked by the error of its nearest-nibble path from the
// best state (or the least of those from the states it is ranked from).
struct FilterShift {
    int f, s;
};
struct Choice {
    int64_t err;
    int f, s;
};

// The nearest-nibble paths of a block's choices as the lanes make them, each followed to the
// block's end with no limit on its error: per filter, path c = st * n + j starts from state st
// at shift first + j. In: the start histories and shifts; out: whether each stays allowed
// (inside the safe range, and where the measure bounds a sample's error, within it), its
// settled error in the block (32 bits, saturated where the measure's may leave them), the
// history after it, its seam samples and its nibbles. Room for eight lanes past the paths.
// N: room for the paths of the most states the measure ranks from, and the lanes past them.
constexpr size_t kRankStatesMax = 8;
// A filter's paths all from one start: its history and seam samples, and the first shift.
struct GreedyStart {
    bool used;
    int p1, p2, l0, l1, first;
};
template <size_t N>
struct alignas(64) GreedyTable {
    GreedyStart one[kFilters];   // where used, the start histories and shifts are not filled in
    int32_t nib[kFilters][kBlockSamples][N];
    uint32_t err[kFilters][N];
    int32_t ok[kFilters][N];   // -1 where allowed, else 0
    int32_t p1[kFilters][N], p2[kFilters][N];
    int32_t l0[kFilters][N], l1[kFilters][N];
    int32_t shift[kFilters][N];
};

// The shifts ranked at one filter: first..first + n - 1, from states 0..m - 1.
struct Window {
    int first, n;
    size_t m;
};

// The search of one block after another under measure M, with its work space.
template <typename M>
struct BlockSearch {
    typedef typename M::Block Blk;
    BlockSearch(const M& measure, const SearchPlan& plan);

    // Searches block b from states (best first), which become the block's kept paths, and
    // records the block. fresh: the history is not known, and filter 0 is the only choice.
    void Step(size_t b, bool fresh, std::vector<Path>& states, Record& rec);

    // The nearest-nibble paths of the ranked choices (filters 0..filters-1) from the first
    // states go to kept, and the rank best choices, by their errors, to choices (best first).
    void RankChoices(const Blk& blk, int filters, const std::vector<Path>& states);
    // The search within the block on the best-ranked choices (up to refine of them, within
    // skip of the best), from every one of states (best first) that can still beat the worst
    // path that would be kept.
    void SearchRanked(const Blk& blk, const std::vector<Path>& states);
    // The kept paths of block b as rows of rec: the header and nibbles packed into the
    // block's bytes, and the state each one continues.
    void RecordBlock(size_t b, Record& rec) const;

    const M& measure;
    const SearchPlan& plan;
    Kept kept;
    Lattice lat;
    std::vector<Choice> choices;
    typename Blk::Table table;
};

// Searches every block of the measure's layout into rec: in pieces on threads where the
// input is long, with the bytes of one pass.
template <typename M>
void SearchPieces(const M& measure, const SearchPlan& plan, Record& rec);
