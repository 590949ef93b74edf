// digest_inputs.cpp - the digest's signals: tones from a phase counter and a parabola, noise
// from a linear congruential generator, clipped and quiet versions of them.
#include "digest_inputs.h"

#include <algorithm>

namespace {

// A sine-like wave from a 32-bit phase: a parabola per half period, in -2^15..2^15.
int Parabola(uint32_t phase)
{
    const int64_t p = int64_t(phase >> 16) - 32768;          // -32768..32767: one period
    const int64_t a = p < 0 ? -p : p;                         // 0..32768
    return int(p * (32768 - a) >> 13);                        // 4 x (1 - |x|), scaled
}

struct Noise {
    uint32_t state;
    int Next(int amplitude)
    {
        state = state * 1664525u + 1013904223u;
        return int(int64_t(state >> 16) * 2 * amplitude / 65536) - amplitude;
    }
};

int16_t Clamp16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

// A tone with two partials (period in samples as a 16.16 step), at amplitude out of 32768.
std::vector<int16_t> Tone(size_t n, uint32_t step, int amplitude, int64_t gain = 1)
{
    std::vector<int16_t> x(n);
    uint32_t p1 = 0, p2 = 0x40000000u;
    for (size_t i = 0; i < n; i++, p1 += step, p2 += 3 * step) {
        const int64_t v = (int64_t(Parabola(p1)) * 3 + Parabola(p2)) / 4;
        x[i] = Clamp16(v * amplitude / 32768 * gain);
    }
    return x;
}

std::vector<int16_t> WhiteNoise(size_t n, int amplitude, uint32_t seed)
{
    Noise r{seed};
    std::vector<int16_t> x(n);
    for (int16_t& v : x) v = int16_t(r.Next(amplitude));
    return x;
}

// A decaying plucked tone with noise in its attack and a silent gap: the blocks change shift
// and filter all along.
std::vector<int16_t> Pluck(size_t n)
{
    std::vector<int16_t> x = Tone(n, 0x0A3D70Au, 30000);
    Noise r{7};
    for (size_t i = 0; i < n; i++) {
        const int64_t decay = 4096 - int64_t(std::min<size_t>(i, 4095 * 8) / 8);
        int64_t v = int64_t(x[i]) * decay / 4096 + (i < 600 ? r.Next(6000) : r.Next(30));
        if (i % 5000 >= 4200 && i % 5000 < 4400) v = 0;
        x[i] = Clamp16(v);
    }
    return x;
}

}  // namespace

std::vector<DigestInput> DigestInputs()
{
    std::vector<DigestInput> v;
    v.push_back({"one sample", {12345}, 0});
    v.push_back({"short tone", Tone(37, 0x07000000u, 9000), 0});
    v.push_back({"tone", Tone(700, 0x02A00000u, 20000), 0});
    v.push_back({"tone looped", Tone(700, 0x02A00000u, 20000), 96});
    v.push_back({"bright tone looped odd", Tone(1001, 0x1C000000u, 24000), 333});
    v.push_back({"noise", WhiteNoise(900, 12000, 1), 0});
    v.push_back({"full-scale noise looped", WhiteNoise(640, 32767, 2), 17});
    v.push_back({"clipped tone", Tone(1200, 0x03300000u, 32000, 4), 0});
    v.push_back({"clipped tone looped", Tone(1200, 0x03300000u, 32000, 4), 400});
    v.push_back({"quiet tone", Tone(800, 0x01100000u, 60), 0});
    v.push_back({"quiet noise looped", WhiteNoise(500, 3, 3), 250});
    v.push_back({"long pluck", Pluck(12000), 0});
    v.push_back({"long pluck looped", Pluck(12000), 9000});
    return v;
}

std::vector<DigestSetting> DigestSettings()
{
    std::vector<DigestSetting> v;
    v.push_back({"default", BrrSearch(), false, {}});
    v.push_back({"classic", BrrSearch{1, 1, 0}, false, {}});
    v.push_back({"narrow", BrrSearch{4, 2, 4, 0}, false, {}});
    v.push_back({"wide", BrrSearch{32, 8, 48, 0}, false, {}});
    v.push_back({"beam-64", BrrSearch{64, 1, 8, 0}, false, {}});
    v.push_back({"-g", BrrSearch(), true, BrrGaussSearch()});
    return v;
}

uint64_t DigestHash(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}
