// sf2.h - the benchmark set: the samples and loop points of a SoundFont 2 file, and the
// fixed subset of them that the codec benchmarks measure.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brr/brr.h"

struct Sf2Sample {
    std::string name;
    std::vector<int16_t> pcm;
    size_t loop = 0;   // loop start inside pcm (0 = unlooped); the loop runs to pcm's end
};

inline uint32_t Sf2Le32(const uint8_t* p)
{
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> Sf2ReadFile(const char* path)
{
    std::vector<uint8_t> d;
    FILE* f = fopen(path, "rb");
    if (!f) return d;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    d.resize(size_t(n));
    if (fread(d.data(), 1, d.size(), f) != d.size()) d.clear();
    fclose(f);
    return d;
}

// Finds the chunk id inside the LIST chunk of the given type; returns its data and size.
inline const uint8_t* Sf2FindChunk(const uint8_t* p, size_t size, const char* list,
                                   const char* id, size_t& len)
{
    for (size_t pos = 12; pos + 8 <= size;) {
        size_t n = Sf2Le32(p + pos + 4);
        if (!memcmp(p + pos, "LIST", 4) && pos + 12 <= size && !memcmp(p + pos + 8, list, 4)) {
            size_t end = std::min(size, pos + 8 + n);
            for (size_t q = pos + 12; q + 8 <= end;) {
                size_t m = Sf2Le32(p + q + 4);
                if (!memcmp(p + q, id, 4)) {
                    len = std::min(m, end - q - 8);
                    return p + q + 8;
                }
                q += 8 + m + (m & 1);
            }
        }
        pos += 8 + n + (n & 1);
    }
    return nullptr;
}

// The SoundFont's samples: the PCM from start to end, or for a sample with a loop, from
// start to the loop's end (the part a looped instrument plays). Empty when the file is not
// a SoundFont.
inline std::vector<Sf2Sample> LoadSf2(const char* path)
{
    std::vector<Sf2Sample> out;
    std::vector<uint8_t> d = Sf2ReadFile(path);
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) || memcmp(d.data() + 8, "sfbk", 4)) return out;
    size_t smplLen = 0, shdrLen = 0;
    const uint8_t* smpl = Sf2FindChunk(d.data(), d.size(), "sdta", "smpl", smplLen);
    const uint8_t* shdr = Sf2FindChunk(d.data(), d.size(), "pdta", "shdr", shdrLen);
    if (!smpl || !shdr) return out;
    size_t words = smplLen / 2;
    for (size_t r = 0; r + 2 * 46 <= shdrLen; r += 46) {   // the last record is the terminator
        const uint8_t* h = shdr + r;
        uint32_t start = Sf2Le32(h + 20), end = Sf2Le32(h + 24), ls = Sf2Le32(h + 28),
                 le = Sf2Le32(h + 32);
        uint16_t type = uint16_t(h[44] | h[45] << 8);
        if ((type & 0x8000) || end <= start || end > words || end - start < 64) continue;
        Sf2Sample s;
        s.name.assign(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 20));
        bool looped = ls > start && le > ls + 16 && le <= end;
        uint32_t stop = looped ? le : end;
        s.pcm.resize(stop - start);
        for (uint32_t i = start; i < stop; i++)
            s.pcm[i - start] = int16_t(smpl[2 * i] | smpl[2 * i + 1] << 8);
        if (looped) s.loop = ls - start;
        out.push_back(std::move(s));
    }
    return out;
}

// The fixed set taken from all (moved out of it): every K-th sample in file order whose
// encoded length (loop body laid out) stays within maxSamples; with only, the sample of
// that name alone.
inline std::vector<Sf2Sample> Sf2BenchSet(std::vector<Sf2Sample>& all, size_t every,
                                          size_t maxSamples, const char* only)
{
    std::vector<Sf2Sample> set;
    for (size_t i = 0; i < all.size(); i += only ? 1 : std::max<size_t>(every, 1)) {
        if (only && all[i].name != only) continue;
        std::vector<int16_t> t = BrrLoopTarget(all[i].pcm.data(), all[i].pcm.size(), all[i].loop);
        if (t.size() > maxSamples) continue;
        set.push_back(std::move(all[i]));
    }
    return set;
}
