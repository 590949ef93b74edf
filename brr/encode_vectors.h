// encode_vectors.h - the vector lanes that the encoder's searches within a block run on,
// shared by its files alone: lanes of 32-bit integers, the ranking keys of one sample step's
// extensions, and their ranking by counting, with no branch on the data, the keys below each.
// The helpers are always inlined, so how a call would pass eight lanes never matters (the
// compiler speaks of it where the templates are made and at the headers' lines).
#pragma once
#pragma GCC diagnostic ignored "-Wpsabi"

#include <cstring>
#include <utility>

#include "brr/encode_search.h"

// Lanes of 32-bit integers: the compiler's own vector types. Four lanes are SSE2 on both
// builds (plain integer code on any other machine); eight are AVX2 where the processor has
// it. Every lane count gives the same results.
constexpr size_t kSseLanes = 4, kAvx2Lanes = 8;
typedef int32_t V4 __attribute__((vector_size(4 * kSseLanes)));
typedef uint32_t U4 __attribute__((vector_size(4 * kSseLanes)));
typedef int32_t V8 __attribute__((vector_size(4 * kAvx2Lanes)));
typedef uint32_t U8 __attribute__((vector_size(4 * kAvx2Lanes)));

#define SIDE_INLINE inline __attribute__((always_inline))

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN64)
// Eight lanes where the processor has AVX2. (Not in a 64-bit Windows build, where the
// compiler cannot keep the stack aligned for the wide registers in every case; the 32-bit
// one realigns it.)
#define SIDE_AVX2 1
// Whether the processor has AVX2.
bool SideHaveAvx2();
#endif

template <typename V> static SIDE_INLINE V Splat(int x) { return V{} + x; }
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

// A ranking key: the error above the level's best in the high bits (larger ones count as
// equal), then the extension's place in the order of the sorted search (2 * parent + 0 for
// the nearest nibble, + 1 for the other) in the low kSideKeyPlaceBits, biased so that signed
// lanes compare it unsigned. The largest error field keeps every key below kSideNone, the
// key of an extension not taken.
constexpr int kSideKeyPlaceBits = 6;
static_assert(size_t(1) << kSideKeyPlaceBits == 2 * kSideWidth, "a place per extension");
constexpr uint32_t kSideErrMax = (1u << (32 - kSideKeyPlaceBits)) - 2;
constexpr uint32_t kSideKeyBias = 0x80000000u;
constexpr int32_t kSideNone = 0x7FFFFFFF;
// The least key of an error the keys cannot tell from larger ones.
constexpr int32_t kSideBlurred = int32_t((kSideErrMax << kSideKeyPlaceBits) ^ kSideKeyBias);
// The slot past the kept paths, which takes the extensions not kept.
constexpr int kSideDump = int(2 * kSideWidth - 1);

// A path's history in one word (the newest stored sample low, the one before high) and its
// link (the parent's place, and the nibble above it).
constexpr int kHistOlderShift = 16, kLinkNibbleShift = 8;
constexpr uint32_t kHistNewest = 0xFFFF, kLinkParent = 0xFF;

// Vectors of V for the extensions of one sample step: two per parent.
template <typename V> constexpr size_t kSideVectors = 2 * kSideWidth / (sizeof(V) / 4);

// One sample step's extensions as they are ranked: their keys (keys[0]) and the keys turned
// by every number of lanes (keys[R]), and where each goes.
template <typename V>
struct SideRanking {
    static constexpr size_t L = sizeof(V) / 4;
    alignas(16) int32_t dest[2 * kSideWidth];
    uint8_t from[2 * kSideWidth], group[2 * kSideWidth];
    V keys[L][kSideVectors<V>];
};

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

// The bar of a ranking: once width nearest-nibble extensions are taken, no extension above the
// largest of their errors can be among the width best (no bar where fewer are taken).
template <typename V, typename U>
static SIDE_INLINE uint32_t RankBar(const SideRanking<V>& x, const uint32_t* err, size_t cl,
                                    size_t width)
{
    const size_t L = SideRanking<V>::L;
    V nearest = Splat<V>(0);
    U most = U{};
    for (size_t b = 0; b < cl / L; b++) {
        V on = x.keys[0][b] != kSideNone;
        U e = Load<U>(err + b * L);
        nearest -= on;
        const U gt = U(on & V(e > most));
        most = (most & ~gt) | (e & gt);
    }
    uint32_t bar = 0;
    int taken0 = 0;
    for (size_t i = 0; i < L; i++) {
        taken0 += nearest[i];
        bar = most[i] > bar ? most[i] : bar;
    }
    return size_t(taken0) < width ? 0xFFFFFFFFu : bar;
}

// Ranks the 2 * cl extensions in x.keys[0] (the nearest nibbles' first, then the others')
// whose errors, in the order of their keys, are err: x.from[r] becomes the extension of rank
// r for each of the width best. Each extension's rank is the number of keys below its own;
// the keys are distinct but for the extensions not taken, which all rank last. Returns how
// many were kept, or -1 where one kept lies too far above the best for its key.
template <typename V, typename U>
static SIDE_INLINE long RankKeys(SideRanking<V>& x, const uint32_t* err, size_t cl, size_t width)
{
    typedef std::make_integer_sequence<int, int(sizeof(V) / 4)> Seq;
    const size_t L = SideRanking<V>::L;
    // A group of lanes with none below the bar is left out of the ranking, whose cost grows
    // with the square of the groups ranked.
    const size_t groups = 2 * cl / L;
    const U barV = U{} + RankBar<V, U>(x, err, cl, width);
    // Every nearest-nibble extension taken lies at or below the bar, so each of their groups
    // is ranked (one with none taken only ranks its keys last); the other neighbours' groups
    // are tested.
    size_t vectors = cl / L;
    for (size_t b = 0; b < vectors; b++) x.group[b] = uint8_t(b);
    for (size_t b = cl / L; b < groups; b++) {
        V in = (x.keys[0][b] != kSideNone) & V(Load<U>(err + b * L) <= barV);
        int any = 0;
        for (size_t i = 0; i < L; i++) any |= in[i];
        x.keys[0][vectors] = x.keys[0][b];
        x.group[vectors] = uint8_t(b);
        vectors += any != 0;
    }
    for (size_t b = 0; b < vectors; b++) TurnAll(x.keys, b, Seq{});
    V taken = Splat<V>(0), blurred = Splat<V>(0);
    for (size_t a = 0; a < vectors; a++) {
        V key = x.keys[0][a];
        V rank = CountBelow(key, x.keys, vectors, Seq{});
        V take = (key != kSideNone) & (rank < int(width));
        taken += take;
        blurred |= take & (key >= kSideBlurred);
        Store(x.dest + a * L, take ? rank : Splat<V>(kSideDump));
    }
    int any = 0, sum = 0;
    for (size_t i = 0; i < L; i++) {
        any |= blurred[i];
        sum -= taken[i];
    }
    if (any) return -1;
    // Each extension's place goes to its rank (those not kept all to the slot past them):
    // unrolled, a load and a store each.
    for (size_t a = 0; a < vectors; a++) {
        const uint8_t first = uint8_t(x.group[a] * L);
#pragma GCC unroll 8
        for (size_t i = 0; i < L; i++) x.from[x.dest[a * L + i]] = uint8_t(first + i);
    }
    return long(sum);
}
