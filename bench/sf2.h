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
    size_t header = 0;     // the sample's record among the file's sample headers
    uint32_t rate = 0;     // its sample rate in Hz
    int rootKey = 60;      // the MIDI note it was recorded at (255: none given)
    int correction = 0;    // and the cents to add to it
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
        s.header = r / 46;
        s.rate = Sf2Le32(h + 36);
        s.rootKey = h[40];
        s.correction = int8_t(h[41]);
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

// How the file's presets use a sample header: in a melodic preset (any bank but 128, the drum
// kits') or in a drum kit; for the first melodic preset, its General MIDI program, the root key
// that its instrument zone gives in place of the header's (-1: none), the fine tuning that its
// preset and instrument zones add, in cents, and the coarse tuning that its instrument zone
// adds, in semitones (a zone's own value, or its global zone's). The instrument zone maps its
// samples to keys: where a header's root key names no real pitch (one root key for samples at
// several pitches) or the wrong octave, the zone's coarse tuning puts it right. The preset
// zone's coarse tuning is left out: it moves a whole instrument (a variation an octave up or
// down), which says nothing of the pitch a sample was recorded at.
struct Sf2Use {
    bool melodic = false;
    bool drums = false;
    int program = -1;
    int rootKey = -1;
    int fineCents = 0;
    int coarse = 0;
};

inline uint16_t Sf2Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The generators of one zone that the uses need: the zone's instrument or sample (-1: none, a
// global zone), its root key override (-1: none) and its fine and coarse tuning (when set).
struct Sf2Zone {
    long target = -1;
    int rootKey = -1;
    bool hasFine = false, hasCoarse = false;
    int fine = 0, coarse = 0;
};

inline Sf2Zone Sf2ReadZone(const uint8_t* gens, size_t g0, size_t g1, size_t count, int targetOp)
{
    Sf2Zone z;
    for (size_t g = g0; g < g1 && g < count; g++) {
        int op = Sf2Le16(gens + g * 4);
        int amount = int16_t(Sf2Le16(gens + g * 4 + 2));
        if (op == targetOp) z.target = Sf2Le16(gens + g * 4 + 2);
        if (op == 58) z.rootKey = amount;
        if (op == 52) { z.hasFine = true; z.fine = amount; }
        if (op == 51) { z.hasCoarse = true; z.coarse = amount; }
    }
    return z;
}

// The zones of bags b0 up to b1 of a preset or an instrument that name their target, in order;
// global becomes the first zone when it names none (a global zone counts only as the first).
inline std::vector<Sf2Zone> Sf2ReadZones(const uint8_t* bags, size_t bagCount, const uint8_t* gens,
                                         size_t genCount, size_t b0, size_t b1, int targetOp,
                                         Sf2Zone& global)
{
    std::vector<Sf2Zone> zones;
    for (size_t b = b0; b < b1 && b + 1 < bagCount; b++) {
        Sf2Zone z = Sf2ReadZone(gens, Sf2Le16(bags + b * 4), Sf2Le16(bags + b * 4 + 4), genCount, targetOp);
        if (z.target >= 0) zones.push_back(z);
        else if (b == b0) global = z;
    }
    return zones;
}

// A zone's fine tuning in cents, or its global zone's when it sets none.
inline int Sf2ZoneFine(const Sf2Zone& z, const Sf2Zone& global) { return z.hasFine ? z.fine : global.fine; }

// The uses of each of the file's sample headers; empty when the file is not a SoundFont.
inline std::vector<Sf2Use> Sf2Uses(const char* path)
{
    std::vector<Sf2Use> uses;
    std::vector<uint8_t> d = Sf2ReadFile(path);
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) || memcmp(d.data() + 8, "sfbk", 4)) return uses;
    size_t n[6] = {};
    const char* ids[6] = {"phdr", "pbag", "pgen", "inst", "ibag", "igen"};
    const uint8_t* c[6];
    for (int i = 0; i < 6; i++) {
        c[i] = Sf2FindChunk(d.data(), d.size(), "pdta", ids[i], n[i]);
        if (!c[i]) return uses;
    }
    size_t shdrLen = 0;
    Sf2FindChunk(d.data(), d.size(), "pdta", "shdr", shdrLen);
    uses.resize(shdrLen / 46);
    size_t presets = n[0] / 38, pbags = n[1] / 4, pgens = n[2] / 4;
    size_t insts = n[3] / 22, ibags = n[4] / 4, igens = n[5] / 4;
    for (size_t p = 0; p + 1 < presets; p++) {
        const uint8_t* h = c[0] + p * 38;
        int program = Sf2Le16(h + 20), bank = Sf2Le16(h + 22);
        size_t z0 = Sf2Le16(h + 24), z1 = Sf2Le16(h + 38 + 24);
        Sf2Zone pglobal;
        for (const Sf2Zone& pz : Sf2ReadZones(c[1], pbags, c[2], pgens, z0, z1, 41, pglobal)) {
            size_t inst = size_t(pz.target);
            if (inst + 1 >= insts) continue;
            size_t b0 = Sf2Le16(c[3] + inst * 22 + 20), b1 = Sf2Le16(c[3] + inst * 22 + 42);
            Sf2Zone iglobal;
            for (const Sf2Zone& iz : Sf2ReadZones(c[4], ibags, c[5], igens, b0, b1, 53, iglobal)) {
                if (size_t(iz.target) >= uses.size()) continue;
                Sf2Use& u = uses[size_t(iz.target)];
                if (bank == 128) {
                    u.drums = true;
                    continue;
                }
                if (u.melodic) continue;
                u.melodic = true;
                u.program = program;
                int root = iz.rootKey >= 0 ? iz.rootKey : iglobal.rootKey;
                if (root >= 0 && root < 128) u.rootKey = root;
                u.fineCents = Sf2ZoneFine(iz, iglobal) + Sf2ZoneFine(pz, pglobal);
                u.coarse = iz.hasCoarse ? iz.coarse : iglobal.coarse;
            }
        }
    }
    return uses;
}
