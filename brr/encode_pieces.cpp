// encode_pieces.cpp - a long input searched in pieces on several threads, with the bytes of
// one pass, for either measure: a piece that starts where the history does not matter (the
// first block, and for the decoded error the loop block) is searched exactly; any other starts from the history the input suggests,
// and is put right afterwards by the true search from the piece before, which goes on
// until it keeps the same states as the guess did.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "brr/encode_measure.h"
#include "platform/platform.h"

// A kept state as the next block sees it, recorded for the first blocks of a piece searched
// from a guessed history, to tell when the true search has caught up with the guess.
struct Key {
    int64_t err;     // above the best kept path's
    uint32_t hist;   // its history
    uint32_t seam;   // its seam samples
};

// A state's seam samples as one word.
static uint32_t SeamWord(const Path& p) { return uint32_t(uint16_t(p.l0)) | uint32_t(p.l1) << 16; }

// A stretch of blocks searched on its own. The first piece of a chain starts where the
// history does not matter (the first block, the loop block); the others start from the
// history the input itself suggests, and are put right afterwards.
struct Piece {
    size_t first, end;
    bool guessed;
    std::vector<Path> last;   // the kept states after its last block
    std::vector<Key> keys;    // a guessed piece's kept states, stride per block, first blocks
    std::vector<uint8_t> counts;  // how many states it kept after each of those blocks
    std::exception_ptr error;
    // A guessed piece's repair: whether the true search caught up with the guess, the end of
    // the blocks it wrote, and where it never caught up, the kept states it ended with.
    bool caught = false;
    size_t reach = 0;
    std::vector<Path> fixed;
    // A piece that no guess can stand for: searched by its repair alone, from the true states
    // before it.
    bool follows = false;

    // The kept states after the last block, once the piece is searched and repaired.
    const std::vector<Path>& Final() const { return guessed && !caught ? fixed : last; }
};

// The true search almost always keeps the guess's states within a hundred blocks or so;
// a guessed piece records its first this many blocks, so that a long input costs no more.
constexpr size_t kKeyBlocks = 1024;
// Left to itself, the search takes at most this many threads: under Wine a thread starts a
// millisecond or more after it is asked for, and the ones beyond this find a second's input
// all but done. Asked for more, it takes at most kMaxThreads.
constexpr size_t kDefaultThreads = 12;
constexpr size_t kMaxThreads = 64;
// The shortest piece: each guessed one costs its repair (ten to twenty blocks as a rule), and
// the last pieces must be short, so that a thread that starts late does not end late. The
// search may ask for shorter ones, down to kLeastPieceBlocks.
constexpr int kShortPieceBlocks = 64;
constexpr int kLeastPieceBlocks = 16;

static Key KeyOf(const std::vector<Path>& states, size_t i)
{
    return Key{states[i].err - states[0].err, HistoryWord(states[i].p1, states[i].p2),
               SeamWord(states[i])};
}

// Whether states are the kept states the guess kept after block b: then whatever follows
// them is the same, since the search looks at nothing but their futures and the gaps
// between their errors. The seam samples are part of a future, but where all the states on
// each side share theirs, the two futures differ in those alone, which only the last block
// of a loop reads: the rows before it are the same. False past the recorded blocks. The
// guess's count is its own: the record's count of block b is the true search's by now.
static bool SameStates(const std::vector<Path>& states, const Record& rec, const Piece& piece,
                       size_t b)
{
    if (b - piece.first >= piece.counts.size() || states.size() != piece.counts[b - piece.first])
        return false;
    const Key* key = &piece.keys[(b - piece.first) * rec.stride];
    bool same = true, shared = true;
    for (size_t i = 0; i < states.size(); i++) {
        const Key k = KeyOf(states, i);
        if (key[i].err != k.err || key[i].hist != k.hist) return false;
        same = same && key[i].seam == k.seam;
        shared = shared && key[i].seam == key[0].seam && k.seam == SeamWord(states[0]);
    }
    return same || shared;
}

static void RecordKeys(const std::vector<Path>& states, const Record& rec, Piece& piece, size_t b)
{
    if (b - piece.first >= kKeyBlocks) return;
    Key* key = &piece.keys[(b - piece.first) * rec.stride];
    for (size_t i = 0; i < states.size(); i++)
        key[i] = KeyOf(states, i);
    piece.counts[b - piece.first] = uint8_t(states.size());
}

// The share of the blocks searched, told from the caller's thread now and then while the
// search runs (see BrrSearch::progress). Where no one asks, there is none.
struct Tally {
    Tally(const SearchPlan& plan, size_t total_)
        : fn(plan.progress), context(plan.progressContext), total(double(total_))
    {
    }
    void Tell() const
    {
        fn(context, std::min(1.0, double(blocks.load(std::memory_order_relaxed)) / total));
    }
    // One block searched; on the caller's thread, the share is told if it is time.
    void Block(bool caller)
    {
        blocks.fetch_add(1, std::memory_order_relaxed);
        if (!caller || ++sinceLook < kLookBlocks) return;
        sinceLook = 0;
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        if (now < next) return;
        Tell();
        next = now + kTellEvery;
    }
    static constexpr size_t kLookBlocks = 32;
    static constexpr std::chrono::milliseconds kTellEvery{100};
    void (*const fn)(void*, double);
    void* const context;
    const double total;
    std::atomic<size_t> blocks{0};
    size_t sinceLook = 0;                          // the caller's thread's own
    std::chrono::steady_clock::time_point next{};  // the same
};

// Searches the piece's blocks into rec; a guessed piece starts from the measure's guide at
// the two samples before it, with nothing settled, and records its kept states for the repair.
// Each block counts in tally, if there is one (caller: this is the caller's thread).
template <typename M>
static void SearchPiece(const M& measure, const SearchPlan& plan, Record& rec, Piece& piece,
                        Tally* tally, bool caller)
{
    if (piece.follows) return;
    BlockSearch<M> bs(measure, plan);
    std::vector<Path> states(1);
    states[0] = Path{0, 0, 0, 0, 0, 0, 0, {0}};
    if (piece.guessed) {
        const size_t first = piece.first * kBrrBlockSamples;
        states[0].p1 = measure.Guide(first - 1);
        states[0].p2 = measure.Guide(first - 2);
        states[0].err = measure.StartErr(piece.first, states[0].p1, states[0].p2);
        const size_t recorded = std::min(piece.end - piece.first, kKeyBlocks);
        piece.keys.resize(recorded * rec.stride);
        piece.counts.resize(recorded);
    }
    for (size_t b = piece.first; b < piece.end; b++) {
        bs.Step(b, b == piece.first && !piece.guessed, states, rec);
        if (piece.guessed) RecordKeys(states, rec, piece, b);
        if (tally) tally->Block(caller);
    }
    piece.last = std::move(states);
}

// Cuts [first, end) into pieces, each the blocks still to cut (of both chains) over the
// threads, and at least least blocks; where that would leave less than least to the chain's
// end, the rest is taken in one piece or, from twice least on, in two halves. The pieces
// shrink as the cutting goes on, and the threads take them in that order: a thread that
// starts late takes a short piece, and the crew ends together.
static void AddPieces(size_t first, size_t end, size_t threads, size_t least, size_t& uncut,
                      std::vector<Piece>& pieces)
{
    for (size_t b = first; b < end;) {
        size_t len = std::max(least, (uncut + threads - 1) / threads);
        const size_t rest = end - b;
        if (rest < len + least) len = rest >= 2 * least ? rest / 2 : rest;
        pieces.push_back(Piece{b, b + len, b > first, {}, {}, {}, {}, false, 0, {}, false});
        b += len;
        uncut -= len;
    }
}

// The threads the search asks for, each with a share of at least pieceBlocks of the blocks.
static size_t ThreadsOf(const SearchPlan& plan, size_t blocks)
{
    size_t threads = plan.threads > 0
                         ? std::min(size_t(plan.threads), kMaxThreads)
                         : std::min(size_t(std::max(1u, std::thread::hardware_concurrency())),
                                    kDefaultThreads);
    return std::max<size_t>(1, std::min(threads, blocks / size_t(std::max(1, plan.pieceBlocks))));
}

// The pieces for threads. Where the loop block's paths ignore the history before it, every
// path kept after it continues the best path before it, so the blocks from there on form a
// chain searched on its own, exactly as in one pass. Where paths carry the loop's seam
// samples, the last block of a loop weighs them, and no guess can stand for them: the last
// piece is searched from the true states before it alone. On one thread each chain is one
// piece.
template <typename M>
static std::vector<Piece> CutPieces(const BrrLayout& layout, const SearchPlan& plan,
                                    size_t threads)
{
    const size_t blocks = layout.blocks, loopBlock = layout.loopBlock;
    const size_t least =
        threads == 1 ? blocks
                     : size_t(std::clamp(plan.pieceBlocks, kLeastPieceBlocks, kShortPieceBlocks));
    size_t uncut = blocks;
    std::vector<Piece> pieces;
    const bool loops = loopBlock > 0 && loopBlock < blocks;
    if (loops && M::kLoopCutsChain) {
        AddPieces(0, loopBlock, threads, least, uncut, pieces);
        AddPieces(loopBlock, blocks, threads, least, uncut, pieces);
    } else {
        AddPieces(0, blocks, threads, least, uncut, pieces);
    }
    if (loops && M::kSeam && pieces.back().guessed) pieces.back().follows = true;
    return pieces;
}

// The true search from the states before a guessed piece, into rec: on until it keeps the
// states the guess kept, and at least to block atLeast - 1 (past the catch-up the true search
// writes the guess's own rows again).
template <typename M>
static void Repair(const M& measure, const SearchPlan& plan, Record& rec,
                   const std::vector<Path>& before, Piece& piece, size_t atLeast)
{
    BlockSearch<M> bs(measure, plan);
    std::vector<Path> states = before;
    bool caught = false;
    size_t b = piece.first;
    for (; b < piece.end; b++) {
        bs.Step(b, false, states, rec);
        caught = caught || SameStates(states, rec, piece, b);
        if (caught && b + 1 >= atLeast) break;
    }
    piece.caught = caught;
    piece.reach = std::min(b + 1, piece.end);
    if (!caught) piece.fixed = std::move(states);
}

// What the crew of threads shares: the pieces, taken one by one in order, and the repairs,
// each done by the thread that finishes the second of the two searches it starts from.
// Each helper holds the crew, so that one that starts after every piece is taken finds
// nothing to do and touches nothing else; the holder of a piece or a repair alone touches
// the layout, the record and the pieces, and the caller returns once all of them are done
// (the last one raises the signal that it sleeps on).
template <typename M>
struct Crew {
    Crew(const M& m, const SearchPlan& s, Record& r, std::vector<Piece>& p, size_t h,
         PlatSignal* sig, Tally* t)
        : measure(m), plan(s), rec(r), pieces(p), n(p.size()), helpers(h),
          searched(new std::atomic<int>[p.size()]), signal(sig), tally(t)
    {
        for (size_t i = 0; i < n; i++) {
            searched[i] = 0;
            if (pieces[i].guessed) tasks++;
        }
    }
    ~Crew()
    {
        if (signal) PlatFreeSignal(signal);
    }
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    const M& measure;
    const SearchPlan& plan;
    Record& rec;
    std::vector<Piece>& pieces;
    const size_t n, helpers;
    size_t tasks = n;  // the searches and the repairs
    // Per guessed piece: how many of its own search and the one before it are done.
    std::unique_ptr<std::atomic<int>[]> searched;
    std::atomic<size_t> next{0};  // the next piece to search
    std::atomic<size_t> done{0};  // searches and repairs done
    PlatSignal* signal;           // raised when the last of them is done (null: no helpers)
    Tally* tally;                 // the blocks searched (null: no one asks)
};

// Counts a search or a repair done; the last one raises the crew's signal.
template <typename M>
static void CountDone(Crew<M>& crew)
{
    if (++crew.done == crew.tasks && crew.signal) PlatRaiseSignal(crew.signal);
}

// Repairs guessed piece i from the guessed states of the piece before it, once the second of
// the two searches is done (the caller's); not when either failed, which the caller throws.
template <typename M>
static void RepairOnce(Crew<M>& crew, size_t i)
{
    if (++crew.searched[i] < 2) return;
    Piece& piece = crew.pieces[i];
    const Piece& before = crew.pieces[i - 1];
    if (!piece.error && !before.error && !piece.follows) {   // the last piece: after all others
        try {
            Repair(crew.measure, crew.plan, crew.rec, before.last, piece, 0);
        } catch (...) {
            piece.error = std::current_exception();
        }
    }
    CountDone(crew);
}

// Searches pieces until none is left, each followed by the repairs it completes. A piece's
// failure (out of memory) is kept with it. A search is counted done after its repairs, as
// the last thing that touches the pieces: once the count is full, the caller returns.
template <typename M>
static void TakePieces(Crew<M>& crew, bool caller)
{
    for (size_t i; (i = crew.next++) < crew.n;) {
        Piece& piece = crew.pieces[i];
        const bool next = i + 1 < crew.n && crew.pieces[i + 1].guessed;
        try {
            SearchPiece(crew.measure, crew.plan, crew.rec, piece, crew.tally, caller);
        } catch (...) {
            piece.error = std::current_exception();
        }
        if (piece.guessed) RepairOnce(crew, i);
        if (next) RepairOnce(crew, i + 1);
        CountDone(crew);
    }
}

template <typename M>
struct Helper {
    std::shared_ptr<Crew<M>> crew;
    size_t k;
};

template <typename M> static void Work(const std::shared_ptr<Crew<M>>& crew, size_t k);

template <typename M> static void RunHelper(void* p)
{
    std::unique_ptr<Helper<M>> helper((Helper<M>*)p);
    Work(helper->crew, helper->k);
}

// Helper k (the caller is 0) starts helpers 2k + 1 and 2k + 2 before it takes pieces, so
// that the crew is soon complete without one thread starting them all, and none starts once
// every piece is taken. The helpers are not joined: under Wine a thread's end comes a
// millisecond or more after its work, and the caller needs nothing of a helper but the work.
template <typename M> static void Work(const std::shared_ptr<Crew<M>>& crew, size_t k)
{
    for (size_t h = 2 * k + 1; h <= 2 * k + 2 && h <= crew->helpers; h++) {
        if (crew->next.load() >= crew->n) break;
        Helper<M>* helper = new (std::nothrow) Helper<M>{crew, h};
        if (!helper || !PlatStartThread(RunHelper<M>, helper)) {
            // No more threads to be had: the crew so far does all the work.
            delete helper;
            break;
        }
    }
    TakePieces(*crew, k == 0);
}

// The pieces' searches and repairs on the crew's threads, this one among them; a piece's
// failure is thrown here once all of them are done.
template <typename M>
static void RunPieces(const M& measure, const SearchPlan& plan, size_t threads, Record& rec,
                      std::vector<Piece>& pieces, Tally* tally)
{
    // The caller sleeps on the signal until the last search or repair is done, waking to tell
    // the share done where that is asked for; where no signal can be had, it does all of them
    // itself.
    size_t helpers = std::min(threads, pieces.size()) - 1;
    PlatSignal* signal = helpers ? PlatNewSignal() : nullptr;
    if (!signal) helpers = 0;
    auto crew = std::make_shared<Crew<M>>(measure, plan, rec, pieces, helpers, signal, tally);
    Work(crew, 0);
    if (signal && tally)
        while (!PlatWaitSignalFor(signal, unsigned(Tally::kTellEvery.count()))) tally->Tell();
    else if (signal)
        PlatWaitSignal(signal);
    for (const Piece& p : pieces)
        if (p.error) std::rethrow_exception(p.error);
}

// The seam samples of the states kept after block b, from the record: the first two samples
// of the loop block on each one's way back, which filter 0 decodes with no history. (A state
// whose piece met its guess may carry the guess's.)
static void TrueSeams(const BrrLayout& layout, const Record& rec, size_t b,
                      std::vector<Path>& states)
{
    if (b < layout.loopBlock) return;
    for (size_t i = 0; i < states.size(); i++) {
        size_t at = i;
        for (size_t k = b; k > layout.loopBlock; k--) at = rec.rows[k * rec.stride + at].parent;
        const uint8_t* bytes = rec.rows[layout.loopBlock * rec.stride + at].bytes;
        const int shift = bytes[0] >> 4;
        states[i].l0 = int16_t((int8_t(bytes[1]) >> 4) * (1 << shift));
        states[i].l1 = int16_t((int8_t(uint8_t(bytes[1] << 4)) >> 4) * (1 << shift));
    }
}

// Where the piece before a guessed one never caught up, the repair started from states the
// search does not keep: it runs again from the true ones, over at least the blocks it wrote.
// In piece order, the result is that of repairing each piece after the one before it. The
// last piece of a loop whose paths carry seam samples is searched here alone, from the true
// states with their true seam samples.
template <typename M>
static void RepairAgain(const M& measure, const SearchPlan& plan, Record& rec,
                        std::vector<Piece>& pieces)
{
    for (size_t i = 1; i < pieces.size(); i++) {
        const Piece& before = pieces[i - 1];
        if (pieces[i].follows) {
            std::vector<Path> states = before.Final();
            TrueSeams(measure.layout, rec, pieces[i].first - 1, states);
            Repair(measure, plan, rec, states, pieces[i], pieces[i].end);
        } else if (pieces[i].guessed && before.guessed && !before.caught) {
            Repair(measure, plan, rec, before.Final(), pieces[i], pieces[i].reach);
        }
    }
}

template <typename M> void SearchPieces(const M& measure, const SearchPlan& plan, Record& rec)
{
    const size_t threads = ThreadsOf(plan, measure.layout.blocks);
    std::vector<Piece> pieces = CutPieces<M>(measure.layout, plan, threads);
    std::unique_ptr<Tally> tally;
    if (plan.progress) tally.reset(new Tally(plan, measure.layout.blocks));
    RunPieces(measure, plan, threads, rec, pieces, tally.get());
    RepairAgain(measure, plan, rec, pieces);
    if (tally) plan.progress(plan.progressContext, 1.0);
}

template void SearchPieces<DecodedError>(const DecodedError&, const SearchPlan&, Record&);
template void SearchPieces<RenderedError>(const RenderedError&, const SearchPlan&, Record&);
