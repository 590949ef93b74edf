// encode_lanes.cpp - the search within a narrow block on vector lanes: every extension of a
// sample step made four or eight at a time, and each ranked by counting the extensions
// before it, with no branch on the data; eight lanes where the processor has AVX2, chosen
// at run time. The only file that builds code for the wide registers.
// The vector helpers here and BrrPredict are always inlined, so how a call would pass eight
// lanes never matters (the compiler speaks of it where the templates are made and at the
// headers' lines).
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstring>
#include <utility>

#include "brr/dsp.h"
#include "brr/encode_search.h"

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

bool TrellisSideAny(int f, bool full, const int* t, int real, int s, size_t width,
                    const std::vector<Path>& start, size_t starts, uint32_t limit, Lattice& lat,
                    Kept& kept)
{
    switch (f * 2 + full) {
    case 0: return TrellisSide<0, false>(t, real, s, width, start, starts, limit, lat, kept);
    case 1: return TrellisSide<0, true>(t, real, s, width, start, starts, limit, lat, kept);
    case 2: return TrellisSide<1, false>(t, real, s, width, start, starts, limit, lat, kept);
    case 3: return TrellisSide<1, true>(t, real, s, width, start, starts, limit, lat, kept);
    case 4: return TrellisSide<2, false>(t, real, s, width, start, starts, limit, lat, kept);
    case 5: return TrellisSide<2, true>(t, real, s, width, start, starts, limit, lat, kept);
    case 6: return TrellisSide<3, false>(t, real, s, width, start, starts, limit, lat, kept);
    }
    return TrellisSide<3, true>(t, real, s, width, start, starts, limit, lat, kept);
}
