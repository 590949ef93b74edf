// encode.cpp - the BRR encoder: a beam search across blocks, and within each block a search
// over nibble choices for the best-ranked filters and shifts, on the exact decoder arithmetic.
// A long input is searched in pieces on several threads, with the same result as in one pass.
// The vector helpers here and BrrPredict are always inlined, so how a call would pass eight
// lanes never matters (the compiler speaks of it where the templates are made, at the end of
// the file, and at the headers' lines).
#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

#include "brr/brr.h"
#include "brr/dsp.h"

static const int64_t kNoLimit = std::numeric_limits<int64_t>::max();
// No decoded sample may land further than this from its target (a glitch otherwise);
// filter 0 at shift 12 always stays within 4096, so some path always qualifies.
static const int kMaxSampleError = 8192;

// A path through the stream: the decoder history it leaves, its error so far, the beam
// state of the previous block it continues, and this block's header and nibbles.
struct Path {
    int p1, p2;        // the last two stored samples, newest first
    int64_t err;       // squared error of the whole path
    int state;         // index in the previous block's kept states
    int header;        // shift << 4 | filter << 2
    int8_t nib[16];
};

// The best paths with distinct histories found so far for one block, best first.
struct Kept {
    std::vector<Path> paths;
    size_t cap;
};

// The error a new path must stay below to be kept.
static int64_t KeptLimit(const Kept& k)
{
    return k.paths.size() < k.cap ? kNoLimit : k.paths.back().err;
}

// Adds p unless it is no better than the worst kept path or than a kept path with the same
// history (same history, same future). Equal errors keep the earlier path, so the result
// does not depend on anything but the order of the calls.
static void KeptAdd(Kept& k, const Path& p)
{
    std::vector<Path>& v = k.paths;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i].p1 != p.p1 || v[i].p2 != p.p2) continue;
        if (p.err >= v[i].err) return;
        v.erase(v.begin() + long(i));
        break;
    }
    if (v.size() == k.cap && p.err >= v.back().err) return;
    auto at = std::upper_bound(v.begin(), v.end(), p,
                               [](const Path& x, const Path& y) { return x.err < y.err; });
    v.insert(at, p);
    if (v.size() > k.cap) v.pop_back();
}

// Offers a search's finished paths, best first, to kept until one cannot be kept there:
// errAbove(e) is path e's error above base, and walk(e, p) fills in its history, nibbles
// and the kept state it starts from.
template <typename ErrAbove, typename Walk>
static void OfferFinished(size_t count, int64_t base, int header, ErrAbove errAbove, Walk walk,
                          Kept& kept)
{
    for (size_t e = 0; e < count; e++) {
        Path p;
        p.err = base + int64_t(errAbove(e));
        if (p.err >= KeptLimit(kept)) break;
        p.header = header;
        walk(e, p);
        KeptAdd(kept, p);
    }
}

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
// kSideWidth kept, best first, and one slot past them that takes the extensions not kept.
static const size_t kSideWidth = 32;
struct SideLevel {
    alignas(16) uint32_t err[2 * kSideWidth];
    alignas(16) uint32_t hist[2 * kSideWidth];   // the newest stored sample low, the one before high
    alignas(16) uint32_t link[2 * kSideWidth];   // the parent's place, and the nibble above it
};

// Work space of the search within a block, reused from block to block.
struct Lattice {
    std::vector<Step<uint32_t>> narrow[17];   // the paths after each sample, best first
    std::vector<Step<int64_t>> wide[17];      // the same where the errors need 64 bits
    SideLevel side[17];
};

static std::vector<Step<uint32_t>>* Levels(Lattice& lat, uint32_t*) { return lat.narrow; }
static std::vector<Step<int64_t>>* Levels(Lattice& lat, int64_t*) { return lat.wide; }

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

// Lanes of 32-bit integers: the compiler's own vector types. Four lanes are SSE2 on both
// builds (plain integer code on any other machine); eight are AVX2 where the processor has
// it. Every lane count gives the same results.
typedef int32_t V4 __attribute__((vector_size(16)));
typedef uint32_t U4 __attribute__((vector_size(16)));
typedef int32_t V8 __attribute__((vector_size(32)));
typedef uint32_t U8 __attribute__((vector_size(32)));

#define SIDE_INLINE inline __attribute__((always_inline))

template <typename V> static SIDE_INLINE V Splat(int x) { return V{} + x; }
template <typename V> static SIDE_INLINE V Min(V a, V b) { return a < b ? a : b; }
template <typename V> static SIDE_INLINE V Max(V a, V b) { return a > b ? a : b; }
template <typename V, typename T> static SIDE_INLINE V Load(const T* p)
{
    V v;
    memcpy(&v, p, sizeof v);
    return v;
}
template <typename V, typename T> static SIDE_INLINE void Store(T* p, V v) { memcpy(p, &v, sizeof v); }

// The lanes 0, 1, ... and v turned by R lanes (lane i holds lane i + R).
template <typename V, int... I>
static SIDE_INLINE V Lanes(std::integer_sequence<int, I...>) { return V{I...}; }
template <typename V, int R, int... I>
static SIDE_INLINE V Turn(V v, std::integer_sequence<int, I...>)
{
#ifdef __clang__
    return __builtin_shufflevector(v, v, ((I + R) % int(sizeof...(I)))...);
#else
    return __builtin_shuffle(v, V{((I + R) % int(sizeof...(I)))...});
#endif
}

// A ranking key: the error above the level's best, 26 bits (larger ones count as equal),
// then the extension's place in the order of the sorted search (2 * parent + 0 for the
// nearest nibble, + 1 for the other), biased so that signed lanes compare it unsigned.
static const uint32_t kSideErrMax = (1u << 26) - 2;
static const int32_t kSideNone = 0x7FFFFFFF;
// The least key of an error the keys cannot tell from larger ones.
static const int32_t kSideBlurred = int32_t((kSideErrMax << 6) ^ 0x80000000u);

// Vectors of V for the extensions of one sample step: two per parent.
template <typename V> constexpr size_t kSideVectors = 2 * kSideWidth / (sizeof(V) / 4);

// The ranks of the keys x among the keys turned by every number of lanes (turned[R][b]
// is vector b turned by R): each key's rank is the number of keys below it.
template <typename V, int... R>
static SIDE_INLINE V CountBelow(V x, const V (*turned)[kSideVectors<V>], size_t vectors,
                                std::integer_sequence<int, R...>)
{
    V acc = Splat<V>(0);
    for (size_t b = 0; b < vectors; b++) acc += (... + (turned[R][b] < x));
    return -acc;
}

template <typename V, int... R>
static SIDE_INLINE void TurnAll(V (*turned)[kSideVectors<V>], size_t b,
                                std::integer_sequence<int, R...> seq)
{
    ((turned[R][b] = Turn<V, R>(turned[0][b], seq)), ...);
}

// The sample steps of the search within a block for at most kSideWidth paths, from the
// starts in level 0, with the result of the sorted insert: every parent's two extensions
// are made L at a time, and each is ranked by counting the extensions that come before it,
// with no branch on the data. Returns the paths after the last sample, best first, or -1
// where a path it would keep lies too far above the best for its key: then only the sorted
// insert gives the same result.
template <typename V, typename U, int F, bool Full>
static SIDE_INLINE long SideStepsLanes(const int* t, int real, int s, size_t width, size_t starts,
                                       uint32_t limit, SideLevel* lv)
{
    const size_t L = sizeof(V) / 4;
    typedef std::make_integer_sequence<int, int(sizeof(V) / 4)> Seq;
    size_t count = starts;
    const int half = 1 << (s - 1), step = 1 << s, eighth = (1 << s) / 8;
    const V lane = Lanes<V>(Seq{});
    const U lim = U{} + limit, cap = U{} + kSideErrMax;
    alignas(16) int32_t dest[2 * kSideWidth];
    alignas(16) uint32_t err[2 * kSideWidth], hist[2 * kSideWidth], link[2 * kSideWidth];
    V keys[L][kSideVectors<V>];   // the keys, and the keys turned
    const int dump = int(2 * kSideWidth - 1);
    for (int k = 0; k < 16; k++) {
        SideLevel& cur = lv[k];
        SideLevel& next = lv[k + 1];
        const bool weigh = Full || k < real;
        const size_t cl = (count + L - 1) / L * L;
        // The parents past count in the last group of lanes are not read as paths.
        for (size_t i = count; i < cl; i++) cur.err[i] = cur.hist[i] = 0;
        const uint32_t least = cur.err[0];
        const V tgt = Splat<V>(t[k]);
        for (size_t i = 0; i < cl; i += L) {
            U h = Load<U>(cur.hist + i);
            V o = (V(h << 16) >> 16) >> 1, oo = V(h) >> 17;
            U e = Load<U>(cur.err + i);
            V live = (lane + int(i)) < int(count);
            V pred = BrrPredict(F, o, oo);
            V d = tgt - pred - pred;
            // Away from the edges of the safe range every nibble is allowed.
            V lo = Max(Splat<V>(-8), -((pred - kBrrSafeLow) >> (s - 1)));
            V hi = Min(Splat<V>(7), (Splat<V>(kBrrSafeHigh) - pred) >> (s - 1));
            live &= lo <= hi;
            V n0 = Min(hi, Max(lo, (d + half) >> s));
            V miss = d - V(U(n0) << s);
            V up = miss > 0;                       // -1 where the other nibble is above
            V n1 = n0 - up - up - 1;
            V e1 = miss + (up & Splat<V>(-2 * step)) + Splat<V>(step);
            V a0 = Min(Max(miss, -miss), Splat<V>(kMaxSampleError + 1));
            V a1 = Min(Max(e1, -e1), Splat<V>(kMaxSampleError + 1));
            V ok0 = live, ok1 = live & (Max(miss, -miss) > eighth) & (n1 >= lo) & (n1 <= hi);
            U s0 = e, s1 = e;
            if (weigh) {
                ok0 &= a0 <= kMaxSampleError;
                ok1 &= a1 <= kMaxSampleError;
                s0 += U(a0 * a0);
                s1 += U(a1 * a1);
            }
            ok0 &= V(s0 < lim);
            ok1 &= V(s1 < lim);
            V j = (lane + int(i)) * 2;
            V k0 = V((Min(s0 - least, cap) << 6) | U(j)) ^ int32_t(0x80000000u);
            V k1 = V((Min(s1 - least, cap) << 6) | U(j + 1)) ^ int32_t(0x80000000u);
            keys[0][i / L] = ok0 ? k0 : Splat<V>(kSideNone);
            keys[0][(cl + i) / L] = ok1 ? k1 : Splat<V>(kSideNone);
            Store(err + i, s0);
            Store(err + cl + i, s1);
            U older = h << 16, at = U(lane + int(i));
            Store(hist + i, (U(tgt - miss) & 0xFFFF) | older);
            Store(hist + cl + i, (U(tgt - e1) & 0xFFFF) | older);
            Store(link + i, at | (U(n0) & 0xFF) << 8);
            Store(link + cl + i, at | (U(n1) & 0xFF) << 8);
        }
        // Each extension's rank is the number of keys below its own; the keys are distinct
        // but for the extensions not taken, which all rank last. The width best go to their
        // ranks, in order; the rest to the slot past them.
        const size_t vectors = 2 * cl / L;
        for (size_t b = 0; b < vectors; b++) TurnAll(keys, b, Seq{});
        V taken = Splat<V>(0), blurred = Splat<V>(0);
        for (size_t a = 0; a < vectors; a++) {
            V x = keys[0][a];
            V rank = CountBelow(x, keys, vectors, Seq{});
            V take = (x != kSideNone) & (rank < int(width));
            taken += take;
            blurred |= take & (x >= kSideBlurred);
            Store(dest + a * L, take ? rank : Splat<V>(dump));
        }
        for (size_t q = 0; q < 2 * cl; q++) {
            int at = dest[q];
            next.err[at] = err[q];
            next.hist[at] = hist[q];
            next.link[at] = link[q];
        }
        int any = 0, sum = 0;
        for (size_t i = 0; i < L; i++) {
            any |= blurred[i];
            sum -= taken[i];
        }
        if (any) return -1;
        count = size_t(sum);
        if (count == 0) return 0;
    }
    return long(count);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN64)
#define SIDE_AVX2 1
// Eight lanes where the processor has AVX2. (Not in a 64-bit Windows build, where the
// compiler cannot keep the stack aligned for the wide registers in every case; the 32-bit
// one realigns it.)
template <int F, bool Full>
__attribute__((target("avx2"))) static long SideSteps8(const int* t, int real, int s,
                                                       size_t width, size_t starts,
                                                       uint32_t limit, SideLevel* lv)
{
    return SideStepsLanes<V8, U8, F, Full>(t, real, s, width, starts, limit, lv);
}
static bool HaveAvx2()
{
    __builtin_cpu_init();   // this may run before the run-time's own constructors
    return __builtin_cpu_supports("avx2");
}
static const bool kHaveAvx2 = HaveAvx2();
#endif

// SideStepsLanes on as many lanes as the processor has.
template <int F, bool Full>
static long SideSteps(const int* t, int real, int s, size_t width, size_t starts, uint32_t limit,
                      SideLevel* lv)
{
#ifdef SIDE_AVX2
    if (kHaveAvx2) return SideSteps8<F, Full>(t, real, s, width, starts, limit, lv);
#endif
    return SideStepsLanes<V4, U4, F, Full>(t, real, s, width, starts, limit, lv);
}

// The search within a block for at most kSideWidth paths, with the result of Trellis (see
// SideStepsLanes). A narrow search spends most of its time in this step, and the sorted
// insert's branches are what it costs. Returns false, having offered nothing to kept,
// where only the sorted insert gives the same result.
template <int F, bool Full>
static bool TrellisSide(const int* t, int real, int s, size_t width, const std::vector<Path>& start,
                        size_t starts, uint32_t limit, Lattice& lat, Kept& kept)
{
    SideLevel* lv = lat.side;
    const int64_t base = start[0].err;
    for (size_t i = 0; i < starts; i++) {
        lv[0].err[i] = uint32_t(start[i].err - base);
        lv[0].hist[i] = uint32_t(start[i].p1 & 0xFFFF) | uint32_t(start[i].p2) << 16;
        lv[0].link[i] = uint32_t(i);
    }
    const long count = SideSteps<F, Full>(t, real, s, width, starts, limit, lv);
    if (count < 0) return false;
    OfferFinished(
        size_t(count), base, s << 4 | F << 2, [&](size_t e) { return lv[16].err[e]; },
        [&](size_t e, Path& p) {
            p.p1 = int16_t(lv[16].hist[e] & 0xFFFF);
            p.p2 = int16_t(lv[16].hist[e] >> 16);
            size_t at = e;
            for (int k = 16; k > 0; k--) {
                p.nib[k - 1] = int8_t(lv[k].link[at] >> 8);
                at = lv[k].link[at] & 0xFF;
            }
            p.state = int(at);
        },
        kept);
    return true;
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
            (real == 16 ? TrellisSide<F, true>(t, real, s, width, start, starts, limit, lat, kept)
                        : TrellisSide<F, false>(t, real, s, width, start, starts, limit, lat,
                                                kept))) {
            return;
        }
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
    size_t g = 16;
    while (len % g) g /= 2;
    size_t start = (loopStart + 15) / 16 * 16;
    size_t total = start + (16 / g) * len;
    std::vector<int16_t> t(samples, samples + std::min(count, total));
    t.reserve(total);
    while (t.size() < total) {
        size_t n = std::min(len, total - t.size());
        t.insert(t.end(), samples + loopStart, samples + loopStart + n);
    }
    return t;
}

// A kept state as the walk back needs it: the block's bytes and the state it continues.
struct Row {
    uint8_t bytes[9];
    uint8_t parent;
};

// One filter/shift choice ranked by its nearest-nibble error from the best state.
struct Choice {
    int64_t err;
    int f, s;
};

// A kept state as the next block sees it, recorded for the first blocks of a piece searched
// from a guessed history, to tell when the true search has caught up with the guess.
struct Key {
    int64_t err;   // above the best kept path's
    int p1, p2;
    bool operator==(const Key& o) const { return err == o.err && p1 == o.p1 && p2 == o.p2; }
};

// What the search keeps of every block: the rows of its kept paths, for the walk back.
struct Record {
    size_t stride;              // room per block: the beam
    std::vector<Row> rows;      // stride per block
    std::vector<uint8_t> kept;  // paths kept per block
};

// The paths kept from one block to the next, as the search's settings ask (1 to 255: a row
// names its parent in one byte).
static size_t BeamOf(const BrrSearch& search)
{
    return size_t(std::min(255, std::max(1, search.beam)));
}

// The search of one block after another, with its work space.
struct BlockSearch {
    BlockSearch(const std::vector<int16_t>& target_, size_t loopBlock_, size_t realCount_,
                const BrrSearch& search)
        : target(target_), loopBlock(loopBlock_), realCount(realCount_),
          width(size_t(std::max(1, search.inner))), refine(size_t(std::max(0, search.refine))),
          rank(std::max<size_t>(refine, 1)), side(search.sideBySide), kept{{}, BeamOf(search)}
    {
    }

    // Searches block b from states (best first), which become the block's kept paths, and
    // records the block. fresh: the history is not known, and filter 0 is the only choice.
    void Step(size_t b, bool fresh, std::vector<Path>& states, Record& rec)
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

    const std::vector<int16_t>& target;
    const size_t loopBlock, realCount;
    const size_t width, refine, rank;
    const bool side;
    Kept kept;
    Lattice lat;
    std::vector<Choice> choices;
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
};

// The true search almost always keeps the guess's states within a hundred blocks or so;
// a guessed piece records its first this many blocks, so that a long input costs no more.
static const size_t kKeyBlocks = 1024;

// Whether states are the kept states the guess kept after block b: then whatever follows
// them is the same, since the search looks at nothing but their histories and the gaps
// between their errors. False past the recorded blocks.
static Key KeyOf(const std::vector<Path>& states, size_t i)
{
    return Key{states[i].err - states[0].err, states[i].p1, states[i].p2};
}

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

static void SearchPiece(const std::vector<int16_t>& target, size_t loopBlock, size_t realCount,
                        const BrrSearch& search, Record& rec, Piece& piece)
{
    BlockSearch bs(target, loopBlock, realCount, search);
    std::vector<Path> states(1);
    states[0] = Path{0, 0, 0, 0, 0, {0}};
    if (piece.guessed) {
        states[0].p1 = target[piece.first * 16 - 1];
        states[0].p2 = target[piece.first * 16 - 2];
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
        pieces.push_back(Piece{first + len * i / n, first + len * (i + 1) / n, i > 0, {}, {}, {}});
}

std::vector<uint8_t> BrrEncode(const int16_t* samples, size_t count, size_t loopStart,
                               const BrrSearch& search)
{
    if (count == 0 || loopStart >= count) return {};
    std::vector<int16_t> target = BrrLoopTarget(samples, count, loopStart);
    const size_t blocks = target.size() / 16;
    const size_t loopBlock = loopStart ? (loopStart + 15) / 16 : blocks;
    // Samples past the input's end in an unlooped stream are padding: their error is free.
    const size_t realCount = loopStart ? target.size() : count;

    // Left to itself, at most 8 threads: a second's input is done by then, and under Wine
    // every thread started costs more than it saves beyond that.
    size_t threads = search.threads > 0
                         ? std::min(size_t(search.threads), size_t(64))
                         : std::min(size_t(std::max(1u, std::thread::hardware_concurrency())),
                                    size_t(8));
    const size_t least = size_t(std::max(16, search.pieceBlocks));
    // The loop block takes filter 0, which ignores the history: every path kept after it
    // continues the best path before it, so the blocks from there on form a chain searched
    // on its own, exactly as in one pass. On one thread each chain is one piece; else it is
    // cut into a few pieces per thread, which keeps the threads busy when some start late.
    std::vector<Piece> pieces;
    const size_t want = threads == 1 ? 1 : 2 * threads;
    if (loopBlock > 0 && loopBlock < blocks) {
        size_t head = std::max<size_t>(1, want * loopBlock / blocks);
        AddPieces(0, loopBlock, head, least, pieces);
        AddPieces(loopBlock, blocks, want > head ? want - head : 1, least, pieces);
    } else {
        AddPieces(0, blocks, want, least, pieces);
    }

    Record rec;
    rec.stride = BeamOf(search);
    rec.rows.resize(blocks * rec.stride);
    rec.kept.resize(blocks);

    // The pieces at once: a crew of threads, this one among them, takes them one by one,
    // so that a thread that starts late takes fewer. Helper k starts helpers 2k + 1 and
    // 2k + 2 before it takes a piece, so that the crew is soon complete without this thread
    // starting them all, and no helper starts once every piece is taken.
    std::atomic<size_t> next{0};
    const size_t helpers = std::min(threads, pieces.size()) - 1;
    std::vector<std::thread> crew(helpers);
    std::function<void(size_t)> work = [&](size_t k) {
        for (size_t h = 2 * k; h < 2 * k + 2 && h < helpers; h++) {
            if (next.load() >= pieces.size()) break;
            try {
                crew[h] = std::thread(work, h + 1);
            } catch (...) {
                // No more threads to be had: the crew so far takes every piece.
                break;
            }
        }
        for (size_t i; (i = next++) < pieces.size();) {
            try {
                SearchPiece(target, loopBlock, realCount, search, rec, pieces[i]);
            } catch (...) {
                pieces[i].error = std::current_exception();
            }
        }
    };
    work(0);
    // Each helper was started by a helper with a lower number, or by this thread: joining
    // them in order sees each one's start.
    for (std::thread& t : crew)
        if (t.joinable()) t.join();
    for (const Piece& p : pieces)
        if (p.error) std::rethrow_exception(p.error);

    // Put the guessed pieces right: the true search goes on from the piece before into each
    // until its kept states are the ones the guess kept, and the guess holds from there.
    BlockSearch bs(target, loopBlock, realCount, search);
    for (size_t i = 1; i < pieces.size(); i++) {
        Piece& piece = pieces[i];
        if (!piece.guessed) continue;
        std::vector<Path> states = pieces[i - 1].last;
        size_t b = piece.first;
        for (; b < piece.end; b++) {
            bs.Step(b, false, states, rec);
            if (SameStates(states, rec, piece, b)) break;
        }
        if (b < piece.end) states = piece.last;
        piece.last = std::move(states);
    }

    // Walk back from the best final state, through the loop chain and then the head's.
    std::vector<uint8_t> out(blocks * kBrrBlockBytes);
    size_t idx = 0;
    for (size_t b = blocks; b-- > 0;) {
        if (b + 1 == loopBlock) idx = 0;
        const Row& r = rec.rows[b * rec.stride + idx];
        uint8_t* dst = &out[b * kBrrBlockBytes];
        memcpy(dst, r.bytes, kBrrBlockBytes);
        if (b >= loopBlock) dst[0] |= 2;
        if (b + 1 == blocks) dst[0] |= 1;
        idx = r.parent;
    }
    return out;
}
