// encode_digest.cpp - one hash of the encoder's bytes over the benchmark set per search
// setting, for showing that a change to the encoder leaves every byte as it was.
//
// Usage: encode_digest [--sf2 FILE] [--every K] [--max-samples N] [--all]
// Encodes the fixed set of bench_codec (every 8th sample of FluidR3_GM.sf2 whose encoding
// stays within 200,000 samples) at several settings and prints, per setting, an FNV-1a hash
// of the streams with the set's own loops and one of every file encoded unlooped, in file
// order.
// Built natively and, on request, for Windows, so that both builds can be held to the same
// table (the Windows one run under Wine).
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/sf2.h"
#include "brr/brr.h"
#include "brr/encode_gauss.h"

struct Setting {
    const char* name;
    BrrSearch search;
    bool gauss = false;   // the Gaussian-aware encoder at gaussSearch instead
    BrrGaussSearch gaussSearch = {};
};

// The default; the classic per-block search; narrow and wide beams (every choice of their
// refine searched); beams beyond the side-by-side ranking; the sorted insert alone; short pieces on several threads;
// the Gaussian-aware encoder at its default, at wider beams (one past the paths its lanes
// take) and at a wider search within blocks.
static std::vector<Setting> Settings()
{
    std::vector<Setting> v;
    v.push_back({"default", BrrSearch()});
    v.push_back({"classic 1,1,0", BrrSearch{1, 1, 0}});
    v.push_back({"narrow 4,2,4", BrrSearch{4, 2, 4, 0}});
    v.push_back({"wide 32,8,48", BrrSearch{32, 8, 48, 0}});
    v.push_back({"beam 64,1,8", BrrSearch{64, 1, 8, 0}});
    BrrSearch sorted;
    sorted.sideBySide = false;
    v.push_back({"default, sorted insert", sorted});
    BrrSearch pieces;
    pieces.threads = 5;
    pieces.pieceBlocks = 16;
    v.push_back({"default, 5 threads, pieces of 16", pieces});
    v.push_back({"-g default", BrrSearch(), true, BrrGaussSearch()});
    v.push_back({"-g 16,4,1,1", BrrSearch(), true, BrrGaussSearch{16, 4, 1, 1}});
    v.push_back({"-g 48,4,1,1", BrrSearch(), true, BrrGaussSearch{48, 4, 1, 1}});
    v.push_back({"-g 16,4,1,2", BrrSearch(), true, BrrGaussSearch{16, 4, 1, 2}});
    return v;
}

static uint64_t Fnv(uint64_t h, const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

int main(int argc, char** argv)
{
    const char* sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    size_t every = 8, maxSamples = 200000;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "--sf2") && a + 1 < argc) sf2 = argv[++a];
        else if (!strcmp(argv[a], "--every") && a + 1 < argc) every = size_t(atol(argv[++a]));
        else if (!strcmp(argv[a], "--max-samples") && a + 1 < argc) maxSamples = size_t(atol(argv[++a]));
        else if (!strcmp(argv[a], "--all")) { every = 1; maxSamples = size_t(-1); }
        else { fprintf(stderr, "usage: encode_digest [--sf2 FILE] [--every K] [--max-samples N] [--all]\n"); return 1; }
    }
    std::vector<Sf2Sample> all = LoadSf2(sf2);
    if (all.empty()) { fprintf(stderr, "encode_digest: %s: no samples (install fluid-soundfont-gm)\n", sf2); return 1; }
    std::vector<Sf2Sample> set = Sf2BenchSet(all, every, maxSamples, nullptr);
    size_t looped = size_t(std::count_if(set.begin(), set.end(), [](const Sf2Sample& s) { return s.loop != 0; }));
    printf("Benchmark set: %zu samples (%zu looped)\n\n", set.size(), looped);
    printf("| Setting | looped as in the set | every file unlooped | bytes |\n|---|---|---|---|\n");
    for (const Setting& st : Settings()) {
        // Each file twice: with its loop (if any), then as a one-shot.
        std::vector<std::vector<uint8_t>> out(2 * set.size());
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < threads; t++)
            pool.emplace_back([&] {
                for (size_t j; (j = next++) < out.size();) {
                    const Sf2Sample& s = set[j / 2];
                    const size_t loop = j % 2 ? 0 : s.loop;
                    out[j] = st.gauss ? BrrEncodeGauss(s.pcm.data(), s.pcm.size(), loop, st.gaussSearch)
                                      : BrrEncode(s.pcm.data(), s.pcm.size(), loop, st.search);
                }
            });
        for (std::thread& t : pool) t.join();
        uint64_t h[2] = {0xCBF29CE484222325ull, 0xCBF29CE484222325ull};
        size_t bytes = 0;
        for (size_t j = 0; j < out.size(); j++) {
            uint64_t size = out[j].size();
            h[j % 2] = Fnv(h[j % 2], reinterpret_cast<const uint8_t*>(&size), sizeof size);
            h[j % 2] = Fnv(h[j % 2], out[j].data(), out[j].size());
            bytes += out[j].size();
        }
        printf("| %s | %016" PRIx64 " | %016" PRIx64 " | %zu |\n", st.name, h[0], h[1], bytes);
        fflush(stdout);
    }
    return 0;
}
