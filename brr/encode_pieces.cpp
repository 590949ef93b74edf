// encode_pieces.cpp - a long input searched in pieces on several threads, with the bytes of
// one pass: a piece that starts where the history does not matter (the first block, the
// loop block) is searched exactly; any other starts from the history the input suggests,
// and is put right afterwards by the true search from the piece before, which goes on
// until it keeps the same states as the guess did.
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "brr/encode_search.h"

// A kept state as the next block sees it, recorded for the first blocks of a piece searched
// from a guessed history, to tell when the true search has caught up with the guess.
struct Key {
    int64_t err;   // above the best kept path's
    int p1, p2;
    bool operator==(const Key& o) const { return err == o.err && p1 == o.p1 && p2 == o.p2; }
};

// A stretch of blocks searched on its own. The first piece of a chain starts where the
// history does not matter (the first block, the loop block); the others start from the
// history the input itself suggests, and are put right afterwards.
struct Piece {
    size_t first, end;
    bool guessed;
    std::vector<Path> last;   // the kept states after its last block
    std::vector<Key> keys;    // a guessed piece's kept states, stride per block, first blocks
    std::exception_ptr error;
    // A guessed piece's repair: whether the true search caught up with the guess, the end of
    // the blocks it wrote, and where it never caught up, the kept states it ended with.
    bool caught = false;
    size_t reach = 0;
    std::vector<Path> fixed;

    // The kept states after the last block, once the piece is searched and repaired.
    const std::vector<Path>& Final() const { return guessed && !caught ? fixed : last; }
};

// The true search almost always keeps the guess's states within a hundred blocks or so;
// a guessed piece records its first this many blocks, so that a long input costs no more.
constexpr size_t kKeyBlocks = 1024;
// Left to itself, the search takes at most this many threads: a second's input is done by
// then, and under Wine every thread started costs more than it saves beyond that. Asked
// for more, it takes at most kMaxThreads.
constexpr size_t kDefaultThreads = 8;
constexpr size_t kMaxThreads = 64;
// Pieces per thread: a few, which keeps the threads busy when some start late.
constexpr size_t kPiecesPerThread = 2;
// The shortest piece taken, whatever the search asks.
constexpr int kLeastPieceBlocks = 16;

static Key KeyOf(const std::vector<Path>& states, size_t i)
{
    return Key{states[i].err - states[0].err, states[i].p1, states[i].p2};
}

// Whether states are the kept states the guess kept after block b: then whatever follows
// them is the same, since the search looks at nothing but their histories and the gaps
// between their errors. False past the recorded blocks.
static bool SameStates(const std::vector<Path>& states, const Record& rec, const Piece& piece,
                       size_t b)
{
    if (b - piece.first >= kKeyBlocks || states.size() != rec.kept[b]) return false;
    const Key* key = &piece.keys[(b - piece.first) * rec.stride];
    for (size_t i = 0; i < states.size(); i++)
        if (!(key[i] == KeyOf(states, i))) return false;
    return true;
}

static void RecordKeys(const std::vector<Path>& states, const Record& rec, Piece& piece, size_t b)
{
    if (b - piece.first >= kKeyBlocks) return;
    Key* key = &piece.keys[(b - piece.first) * rec.stride];
    for (size_t i = 0; i < states.size(); i++)
        key[i] = KeyOf(states, i);
}

// Searches the piece's blocks into rec; a guessed piece starts from the input's own two
// samples before it, and records its kept states for the repair.
static void SearchPiece(const BrrLayout& layout, const BrrSearch& search, Record& rec,
                        Piece& piece)
{
    BlockSearch bs(layout, search);
    std::vector<Path> states(1);
    states[0] = Path{0, 0, 0, 0, 0, {0}};
    if (piece.guessed) {
        const size_t first = piece.first * kBrrBlockSamples;
        states[0].p1 = layout.target[first - 1];
        states[0].p2 = layout.target[first - 2];
        piece.keys.resize(std::min(piece.end - piece.first, kKeyBlocks) * rec.stride);
    }
    for (size_t b = piece.first; b < piece.end; b++) {
        bs.Step(b, b == piece.first && !piece.guessed, states, rec);
        if (piece.guessed) RecordKeys(states, rec, piece, b);
    }
    piece.last = std::move(states);
}

// Splits [first, end) into at most n pieces of at least least blocks (one piece when
// shorter).
static void AddPieces(size_t first, size_t end, size_t n, size_t least, std::vector<Piece>& pieces)
{
    size_t len = end - first;
    n = std::max<size_t>(1, std::min(n, len / least));
    for (size_t i = 0; i < n; i++)
        pieces.push_back(Piece{first + len * i / n, first + len * (i + 1) / n, i > 0, {}, {}, {}, false, 0, {}});
}

// The threads the search asks for.
static size_t ThreadsOf(const BrrSearch& search)
{
    if (search.threads > 0) return std::min(size_t(search.threads), kMaxThreads);
    return std::min(size_t(std::max(1u, std::thread::hardware_concurrency())), kDefaultThreads);
}

// The pieces for threads. The loop block takes filter 0, which ignores the history: every
// path kept after it continues the best path before it, so the blocks from there on form a
// chain searched on its own, exactly as in one pass. On one thread each chain is one piece.
static std::vector<Piece> CutPieces(const BrrLayout& layout, const BrrSearch& search,
                                    size_t threads)
{
    const size_t blocks = layout.blocks, loopBlock = layout.loopBlock;
    const size_t least = size_t(std::max(kLeastPieceBlocks, search.pieceBlocks));
    const size_t want = threads == 1 ? 1 : kPiecesPerThread * threads;
    std::vector<Piece> pieces;
    if (loopBlock > 0 && loopBlock < blocks) {
        size_t head = std::max<size_t>(1, want * loopBlock / blocks);
        AddPieces(0, loopBlock, head, least, pieces);
        AddPieces(loopBlock, blocks, want > head ? want - head : 1, least, pieces);
    } else {
        AddPieces(0, blocks, want, least, pieces);
    }
    return pieces;
}

// The true search from the states before a guessed piece, into rec: on until it keeps the
// states the guess kept, and at least to block atLeast - 1 (past the catch-up the true search
// writes the guess's own rows again).
static void Repair(const BrrLayout& layout, const BrrSearch& search, Record& rec,
                   const std::vector<Path>& before, Piece& piece, size_t atLeast)
{
    BlockSearch bs(layout, search);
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

// The pieces at once, then their repairs: a crew of threads, this one among them, takes the
// pieces one by one, so that a thread that starts late takes fewer, and then the repairs,
// each from the guessed states of the piece before it once that piece and its own are
// searched. Helper k starts helpers 2k + 1 and 2k + 2 before it takes a piece, so that the
// crew is soon complete without this thread starting them all, and no helper starts once
// every piece is taken. A piece's failure (out of memory) is thrown here once every thread
// has ended.
static void RunPieces(const BrrLayout& layout, const BrrSearch& search, size_t threads,
                      Record& rec, std::vector<Piece>& pieces)
{
    const size_t n = pieces.size();
    std::atomic<size_t> next{0};
    std::unique_ptr<std::atomic<bool>[]> searched(new std::atomic<bool>[n]);
    for (size_t i = 0; i < n; i++) searched[i] = false;
    const size_t helpers = std::min(threads, n) - 1;
    std::vector<std::thread> crew(helpers);
    std::function<void(size_t)> work = [&](size_t k) {
        for (size_t h = 2 * k; h < 2 * k + 2 && h < helpers; h++) {
            if (next.load() >= n) break;
            try {
                crew[h] = std::thread(work, h + 1);
            } catch (...) {
                // No more threads to be had: the crew so far takes every piece.
                break;
            }
        }
        for (size_t j; (j = next++) < 2 * n;) {
            const size_t i = j % n;
            if (j >= n && !pieces[i].guessed) continue;
            // A repair waits for searches taken before it, which are under way.
            while (j >= n && !(searched[i - 1] && searched[i])) std::this_thread::yield();
            try {
                if (j < n) SearchPiece(layout, search, rec, pieces[i]);
                else Repair(layout, search, rec, pieces[i - 1].last, pieces[i], 0);
            } catch (...) {
                pieces[i].error = std::current_exception();
            }
            if (j < n) searched[i] = true;
        }
    };
    work(0);
    // Each helper was started by a helper with a lower number, or by this thread: joining
    // them in order sees each one's start.
    for (std::thread& t : crew)
        if (t.joinable()) t.join();
    for (const Piece& p : pieces)
        if (p.error) std::rethrow_exception(p.error);
}

// Where the piece before a guessed one never caught up, the repair started from states the
// search does not keep: it runs again from the true ones, over at least the blocks it wrote.
// In piece order, the result is that of repairing each piece after the one before it.
static void RepairAgain(const BrrLayout& layout, const BrrSearch& search, Record& rec,
                        std::vector<Piece>& pieces)
{
    for (size_t i = 1; i < pieces.size(); i++) {
        const Piece& before = pieces[i - 1];
        if (pieces[i].guessed && before.guessed && !before.caught)
            Repair(layout, search, rec, before.Final(), pieces[i], pieces[i].reach);
    }
}

void SearchPieces(const BrrLayout& layout, const BrrSearch& search, Record& rec)
{
    const size_t threads = ThreadsOf(search);
    std::vector<Piece> pieces = CutPieces(layout, search, threads);
    RunPieces(layout, search, threads, rec, pieces);
    RepairAgain(layout, search, rec, pieces);
}
