// dsp.h - the S-DSP's BRR arithmetic shared by the encoder and the decoder (inline, exact).
#pragma once
#include <cstdint>

// The Gaussian table; entry 0 first. Taps oldest..newest use 255-i, 511-i, 256+i, i.
extern const int16_t kBrrGaussTable[512];

inline int BrrSat16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline int BrrWrap16(int v) { return int16_t(uint16_t(unsigned(v) & 0xFFFFu)); }

// A nibble (-8..7) expanded by shift, in the 15-bit domain. Shifts 13-15 act as shift 12
// applied to the nibble's sign.
inline int BrrExpand(int nibble, int shift)
{
    if (shift > 12) return nibble < 0 ? -2048 : 0;
    return (nibble * (1 << shift)) >> 1;
}

// The filter's prediction in the 15-bit domain from the previous two decoded samples
// o and oo (15-bit domain). Each term is floored on its own, negated before the shift.
// Written with sums and shifts alone, so that T may be a vector of histories as well
// (always inlined, so that it takes on the instructions of the code that uses it).
template <typename T>
[[gnu::always_inline]] inline T BrrPredict(int filter, T o, T oo)
{
    switch (filter) {
    case 1: return o + ((-o) >> 4);
    case 2: return o + o + ((-(o + o + o)) >> 5) - oo + (oo >> 4);
    case 3: {
        T o4 = o + o + o + o;
        return o + o + ((-(o4 + o4 + o4 + o)) >> 6) - oo + ((oo + oo + oo) >> 4);
    }
    }
    return T{};
}

// The stored 16-bit sample for a filter output: saturated, then wrapped to 15 bits, doubled.
inline int BrrStore(int value15) { return BrrWrap16(2 * BrrSat16(value15)); }

// Decoded 15-bit values the encoder stays within, so that no interpolation sum wraps.
constexpr int kBrrSafeLow = -0x3FF7;
constexpr int kBrrSafeHigh = 0x3FF8;
