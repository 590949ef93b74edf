// render_error.h - the error of what the console plays at pitch 1000h against the input: its
// exact output at phase 0 over a decoded stream, the settled error of a partial path, and an
// estimate of the error still pending on the path's last two samples. Stored 16-bit values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brr/dsp.h"

// At pitch 1000h the interpolation index stays 0 and output j is centred on decoded sample
// j + 1; after the 5 silent key-on ticks, input sample n is heard at tick n + 4. Sample 0 is
// never the centre of an output (its tick is the last silent one).
constexpr size_t kBrrRenderDelay = 4;

// The voice's output at pitch 1000h centred on decoded sample x1, between its neighbours x0
// and x2: the Gaussian at index 0 in the DSP's arithmetic (the newest tap weighs 0 there),
// the wrap of the partial sum included.
// Each tap's product is floored on its own; the sum wraps and loses its low bit.
inline int BrrTapOld(int x) { return (kBrrGaussTable[255] * x) >> 11; }
inline int BrrTapMid(int x) { return (kBrrGaussTable[511] * x) >> 11; }
inline int BrrTapNew(int x) { return (kBrrGaussTable[256] * x) >> 11; }
inline int BrrTapSum(int a) { return BrrWrap16(a) & ~1; }
inline int BrrGaussPhase0(int x0, int x1, int x2)
{
    return BrrTapSum(BrrTapOld(x0) + BrrTapMid(x1) + BrrTapNew(x2));
}

// The squared error of the output centred on x1 against the wanted sample.
inline int64_t BrrRenderedSquare(int want, int x0, int x1, int x2)
{
    int64_t e = want - BrrGaussPhase0(x0, x1, x2);
    return e * e;
}

// The squared error of a whole stream as the console plays it at 1000h: the sum over
// n < count of (want[n] - the output centred on x[n])^2, where only samples 1..heard-1 are
// centred in an output and the voice is silent for the rest; x[size] and on read as 0.
int64_t BrrRenderedError(const int16_t* x, size_t size, const int16_t* want, size_t count,
                         size_t heard);

// What the Gaussian-aware search measures a stream against: per stream sample, the wanted
// output centred on it and whether it counts, and a decoded stream that would play the
// wanted samples (the tridiagonal inverse of the phase-0 filter, clamped to the safe range),
// which stands for the part of a path not yet searched. Each runs 2 past the stream. The
// wanted samples are read where they lie (the caller keeps them), two bytes per sample are
// the ideal stream's, and whether a sample counts is worked out.
struct BrrRenderTarget {
    const int16_t* wanted;   // the stream's own samples, want[0..size)
    size_t size, counted, loopAt;
    bool loops;
    int past[2];             // want[size], want[size + 1]
    std::vector<int16_t> ideal;

    int Want(size_t n) const { return n < size ? wanted[n] : past[n - size]; }
    // The output centred on sample n counts for 1 <= n < counted, and past the end of a loop
    // as it counts at the loop's start.
    bool Counts(size_t n) const
    {
        if (n >= size) n = loops ? loopAt + (n - size) : 0;
        return n >= 1 && n < counted;
    }
};

// The target for a stream of want[0..size): the output centred on sample n counts for
// 1 <= n < counted. For a loop (loopAt < size, the first sample of the loop block) the
// stream runs on into the loop: the entries past the end are those of loopAt and loopAt + 1.
// want must outlive the target.
BrrRenderTarget BrrMakeRenderTarget(const int16_t* want, size_t size, size_t counted,
                                    size_t loopAt);

// The error settled once decoded sample k is known (k >= 2): the output centred on k - 1.
inline int64_t BrrSettledStep(const BrrRenderTarget& rt, size_t k, int x0, int x1, int x2)
{
    return rt.Counts(k - 1) ? BrrRenderedSquare(rt.Want(k - 1), x0, x1, x2) : 0;
}
