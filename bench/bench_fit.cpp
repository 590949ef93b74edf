// bench_fit.cpp - what fitting a real recording costs: a fit to the free space and a
// 64-candidate loop range search as `tarnsamples insert` runs them, on one core and on all
// cores, in one run; and, beside them, the search done by encoding every candidate one by one.
//
// Usage: bench_fit [--rounds N]
// The recording: four seconds of a bowed-string-like tone at 44,100 Hz whose loop holds 11
// periods from 2 s on. Each round times, with the encoder on one thread and then on all cores:
//   fit     --fit --loop into the 4,038 bytes of a new bank and into 24,000 bytes: the rate
//           from the plans' sizes, then the recording resampled, cut and encoded at it;
//   search  --loop-range 64 at 16,000 Hz: the candidates' sizes from their plans, then the
//           winner resampled and encoded.
// Prints the medians, the ratio one core / all cores against the target of 0.6 x the core
// count, and what the search would cost if it encoded each candidate, on one core.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bank/rules.h"
#include "bench/timing.h"
#include "brr/brr.h"
#include "brr/fit.h"
#include "brr/resample.h"

constexpr double kRate = 44100;
constexpr size_t kLoopStart = 88200, kLoopLength = 2205;   // 11 periods of 220.5 Hz
constexpr int kCandidates = 64;

// A bowed-string-like tone at 220.5 Hz: eight harmonics, a 40 ms attack and a decay into a
// steady sustain, with a little noise.
static std::vector<int16_t> Recording()
{
    const double pi = 3.14159265358979323846;
    std::vector<int16_t> s(size_t(4 * kRate));
    uint32_t noise = 1;
    for (size_t i = 0; i < s.size(); ++i) {
        double t = double(i) / kRate;
        double env = t < 0.04 ? t / 0.04 : 0.55 + 0.45 * std::exp(-(t - 0.04) * 6.0);
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * pi * 220.5 * h * t + 0.3 * h) / (h * (1 + 0.15 * h));
        noise = noise * 1664525u + 1013904223u;
        v += (double(noise >> 8) / double(1 << 24) - 0.5) * 0.004;
        s[i] = int16_t(std::lround(std::clamp(v * env * 14000.0, -32767.0, 32767.0)));
    }
    return s;
}

static BrrSearch OnThreads(int threads)
{
    BrrSearch search;
    search.threads = threads;
    return search;
}

// What a fit into room bytes does: the rate, then the encoding at it. Returns the bytes.
static size_t Fit(const std::vector<int16_t>& s, size_t room, int threads, double* rate)
{
    BrrLoop loop{true, kLoopStart, kLoopStart + kLoopLength - 1};
    BrrFit fit = BrrFitRate(s.size(), loop, kRate, kRate, room);
    if (!fit.found) return 0;
    std::vector<int16_t> pcm;
    BrrPlan plan;
    if (!BrrPrepare(s.data(), s.size(), loop, kRate, fit.rate, pcm, plan)) return 0;
    *rate = fit.rate;
    return BrrEncode(pcm.data(), plan.count, plan.loopStart, OnThreads(threads)).size();
}

struct SearchContext {
    const std::vector<int16_t>* s;
    double outRate;
    bool encode;   // encode each candidate instead of reading its plan
};

static int64_t Probe(void* context, int64_t loopStart)
{
    const SearchContext& c = *(const SearchContext*)context;
    BrrLoop loop{true, size_t(loopStart), c.s->size() - 1};
    if (!c.encode) return int64_t(BrrPlanBytes(BrrPlanAt(c.s->size(), loop, kRate, c.outRate)));
    std::vector<int16_t> pcm;
    BrrPlan plan;
    if (!BrrPrepare(c.s->data(), c.s->size(), loop, kRate, c.outRate, pcm, plan)) return kLoopSkip;
    return int64_t(BrrEncode(pcm.data(), plan.count, plan.loopStart, OnThreads(1)).size());
}

// The 64-candidate search around the loop start at 16,000 Hz, then the winner's encoding.
static int64_t Search(const std::vector<int16_t>& s, int threads, bool encodeEach, size_t* bytes)
{
    SearchContext c{&s, 16000, encodeEach};
    int64_t size = 0;
    int64_t best = RuleSearchLoop(int64_t(kLoopStart) - kCandidates / 2, kCandidates, Probe,
                                  nullptr, &c, &size);
    BrrLoop loop{true, size_t(best), s.size() - 1};
    std::vector<int16_t> pcm;
    BrrPlan plan;
    BrrPrepare(s.data(), s.size(), loop, kRate, c.outRate, pcm, plan);
    *bytes = BrrEncode(pcm.data(), plan.count, plan.loopStart, OnThreads(threads)).size();
    return best;
}

int main(int argc, char** argv)
{
    int rounds = 5;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "--rounds") && a + 1 < argc) rounds = std::max(1, atoi(argv[++a]));
        else {
            fprintf(stderr, "usage: bench_fit [--rounds N]\n");
            return 2;
        }
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::vector<int16_t> s = Recording();
    printf("recording: %zu samples at %.0f Hz, loop %zu..%zu; %u cores\n", s.size(), kRate,
           kLoopStart, kLoopStart + kLoopLength - 1, cores);

    struct Row { const char* what; size_t room; };
    const Row fits[] = {{"fit into 4038 bytes", 4038}, {"fit into 24000 bytes", 24000}};
    bool ok = true;
    printf("%-24s %12s %12s %8s %8s  %s\n", "", "one core ms", "all cores ms", "ratio", "target",
           "result");
    auto report = [&](const char* what, std::vector<double>& one, std::vector<double>& all,
                      const char* result) {
        double a = Median(one), b = Median(all);
        printf("%-24s %12.2f %12.2f %8.2f %8.2f  %s\n", what, a, b, a / b, 0.6 * cores, result);
    };
    for (const Row& row : fits) {
        std::vector<double> one, all;
        char result[64] = "";
        for (int r = 0; r < rounds; r++) {
            for (int threads : {1, 0}) {
                double rate = 0;
                Clock::time_point t0 = Clock::now();
                size_t bytes = Fit(s, row.room, threads, &rate);
                Clock::time_point t1 = Clock::now();
                (threads == 1 ? one : all).push_back(Ms(t0, t1));
                ok = ok && bytes > 0 && bytes <= row.room;
                snprintf(result, sizeof result, "%.2f Hz, %zu bytes", rate, bytes);
            }
        }
        report(row.what, one, all, result);
    }
    {
        std::vector<double> one, all;
        char result[64] = "";
        int64_t best = -1;
        for (int r = 0; r < rounds; r++) {
            for (int threads : {1, 0}) {
                size_t bytes = 0;
                Clock::time_point t0 = Clock::now();
                int64_t b = Search(s, threads, false, &bytes);
                Clock::time_point t1 = Clock::now();
                (threads == 1 ? one : all).push_back(Ms(t0, t1));
                ok = ok && (best < 0 || b == best);
                best = b;
                snprintf(result, sizeof result, "loop %lld, %zu bytes", (long long)b, bytes);
            }
        }
        report("search, 64 candidates", one, all, result);
        size_t bytes = 0;
        Clock::time_point t0 = Clock::now();
        int64_t each = Search(s, 1, true, &bytes);
        Clock::time_point t1 = Clock::now();
        printf("%-24s %12.2f %12s %8s %8s  loop %lld, %zu bytes (%.0f x the search above)\n",
               "  encoding each one", Ms(t0, t1), "", "", "", (long long)each, bytes,
               Ms(t0, t1) / Median(one));
        ok = ok && each == best;
    }
    if (!ok) {
        printf("FAILED: a fit did not fit, or the searches chose differently\n");
        return 1;
    }
    return 0;
}
