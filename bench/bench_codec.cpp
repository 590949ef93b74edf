// bench_codec.cpp - codec quality and speed on real instrument recordings from a SoundFont.
//
// Usage: bench_codec [--sf2 FILE] [--snesbrr TOOL] [--every K] [--max-samples N] [--all]
//                    [--search B,I,R[,S]] [--ref-cache FILE] [--list] [--sample NAME]
//                    [--speed [--runs N]] [--gauss B,R,S,I] [--no-speed] [--per-file FILE]
// Reads the samples (and loop points) of a SoundFont 2 file, encodes each with the default
// search, the classic per-block search and a wide reference search, and prints SNR tables,
// the loop seam SNR, glitch counts and the speed of the encoder and of the tool. The rendered
// table measures what the console plays at pitch 1000h (as `snesbrr -d -p 1000` renders it,
// its fixed delay removed) against the input, for (a) the default encoding, (b) the default
// encoding of the input pre-emphasised by a 15-tap least-squares inverse of the interpolation,
// (c) the Gaussian-aware encoding (snesbrr -g) and (d) the same with a very wide search, and
// the speed of (c) on one core. --gauss measures other settings of (c) (beam, choices, shift
// spread, paths per state); --no-speed skips the speed figures; the reference cache keeps (d).
// The fixed set: every 8th sample of FluidR3_GM.sf2 in file order whose encoding (loop
// body laid out) stays within 200,000 samples. --search measures other settings in place
// of the default; --ref-cache keeps the two references' SNRs between such runs; --list names
// every file more than 0.3 dB below the wide reference; --sample measures the one sample of
// that name alone (no reference cache then); --speed prints the one-core speed alone (each
// file's best of N runs, 3 by default), for comparing two builds of the encoder run after
// one another. --per-file writes each file's rendered SNR of (c) and decoded SNR of the default
// encoding, one line each, for comparing two builds file by file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/sf2.h"
#include "brr/brr.h"
#include "brr/encode_gauss.h"
#include "brr/render_error.h"
#include "brr/wav.h"

extern char** environ;

static double Snr(const int16_t* x, const int16_t* y, size_t n)
{
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; i++) {
        double e = double(x[i]) - y[i];
        sig += double(x[i]) * x[i];
        err += e * e;
    }
    if (err == 0) return 150.0;
    return 10 * std::log10(std::max(sig, 1.0) / err);
}

// What the listener should hear from a sample's encoding: the input, and for a loop the
// stream laid out for it (first pass) and one more pass of the loop body, across the seam.
static std::vector<int16_t> Heard(const Sf2Sample& s)
{
    if (!s.loop) return s.pcm;
    std::vector<int16_t> t = BrrLoopTarget(s.pcm.data(), s.pcm.size(), s.loop);
    size_t loopAt = (s.loop + 15) / 16 * 16;
    std::vector<int16_t> body(t.begin() + long(loopAt), t.end());
    t.insert(t.end(), body.begin(), body.end());
    return t;
}

// The 15-tap least-squares inverse of the 1000h interpolation [370, 1305, 374] / 2048: the
// taps w minimise the squared distance of h * w from a unit impulse at the centre.
static std::vector<double> InverseTaps()
{
    const int taps = 15, full = taps + 2;
    const double h[3] = {kBrrGaussTable[255] / 2048.0, kBrrGaussTable[511] / 2048.0, kBrrGaussTable[256] / 2048.0};
    // Normal equations (H^T H) w = H^T e, H the full-convolution matrix of h.
    std::vector<double> m(taps * (taps + 1), 0.0);
    for (int i = 0; i < taps; i++) {
        for (int j = 0; j < taps; j++) {
            double sum = 0;
            for (int r = 0; r < full; r++) {
                int a = r - i, b = r - j;
                if (a >= 0 && a < 3 && b >= 0 && b < 3) sum += h[a] * h[b];
            }
            m[i * (taps + 1) + j] = sum;
        }
        int a = full / 2 - i;
        m[i * (taps + 1) + taps] = a >= 0 && a < 3 ? h[a] : 0;
    }
    for (int c = 0; c < taps; c++) {   // Gaussian elimination; the matrix is positive definite
        for (int r = c + 1; r < taps; r++) {
            double f = m[r * (taps + 1) + c] / m[c * (taps + 1) + c];
            for (int k = c; k <= taps; k++) m[r * (taps + 1) + k] -= f * m[c * (taps + 1) + k];
        }
    }
    std::vector<double> w(taps);
    for (int r = taps; r-- > 0;) {
        double v = m[r * (taps + 1) + taps];
        for (int k = r + 1; k < taps; k++) v -= m[r * (taps + 1) + k] * w[k];
        w[r] = v / m[r * (taps + 1) + r];
    }
    return w;
}

// The input pre-emphasised by the inverse taps and clamped to 16 bits; a loop filters
// across its seam (the samples past the end continue the loop).
static std::vector<int16_t> PreEmphasised(const Sf2Sample& s)
{
    static const std::vector<double> w = InverseTaps();
    const long half = long(w.size() / 2), n = long(s.pcm.size()), len = n - long(s.loop);
    auto at = [&](long i) -> double {
        if (i < 0) return 0;
        if (i < n) return s.pcm[size_t(i)];
        return s.loop ? s.pcm[size_t(long(s.loop) + (i - n) % len)] : 0;
    };
    std::vector<int16_t> out(s.pcm.size());
    for (long i = 0; i < n; i++) {
        double v = 0;
        for (long k = 0; k < long(w.size()); k++) v += w[size_t(k)] * at(i + half - k);
        out[size_t(i)] = int16_t(std::lround(std::min(32767.0, std::max(-32768.0, v))));
    }
    return out;
}

// Rendered at 1000h: what `snesbrr -d -p 1000` plays, the fixed delay removed, against what
// should be heard. Wraps: decoded 15-bit values outside the overflow-safe range, and
// interpolation sums that wrap; clicks: outputs more than 8192 further from what should be
// heard than the interpolation of that itself (which a bright input is far from anyway).
struct Rendered {
    double snr = 0;
    size_t wraps = 0, clicks = 0;
};

static Rendered Render(const Sf2Sample& s, const std::vector<uint8_t>& brr, const std::vector<int16_t>& heard)
{
    Rendered r;
    std::vector<int16_t> out = BrrPreview(brr.data(), brr.size(), 0x1000);
    std::vector<int16_t> got(heard.size(), 0);
    for (size_t i = 0; i < got.size() && i + kBrrRenderDelay < out.size(); i++) got[i] = out[i + kBrrRenderDelay];
    r.snr = Snr(heard.data(), got.data(), got.size());
    size_t loopAt = (s.loop + 15) / 16 * 16;
    std::vector<int16_t> x = s.loop ? BrrDecodeLooped(brr.data(), brr.size(), loopAt / 16, heard.size() + 1)
                                    : BrrDecode(brr.data(), brr.size());
    const int16_t* T = kBrrGaussTable;
    for (size_t i = 0; i < x.size(); i++) {
        int v15 = x[i] >> 1;
        if (v15 < kBrrSafeLow || v15 > kBrrSafeHigh) r.wraps++;
        if (i >= 1 && i + 1 < x.size()) {
            int a = ((T[255] * x[i - 1]) >> 11) + ((T[511] * x[i]) >> 11) + ((T[256] * x[i + 1]) >> 11);
            if (a != int16_t(a)) r.wraps++;
        }
    }
    for (size_t i = 1; i + 1 < got.size(); i++) {
        int smooth = BrrGaussPhase0(heard[i - 1], heard[i], heard[i + 1]);
        if (std::abs(int(got[i]) - heard[i]) > std::abs(smooth - heard[i]) + 8192) r.clicks++;
    }
    return r;
}

struct Result {
    double snr[3];     // default, classic, wide
    double seam = 0;   // default encoding, around the loop jump
    size_t glitches = 0;
    bool looped = false;
    Rendered rendered[4];   // rendered at 1000h: default, pre-emphasis then default, -g, -g wide
};

static BrrSearch kSearches[3] = {BrrSearch(), {1, 1, 0}, {32, 8, 48, 0}};
static BrrGaussSearch kGauss[2] = {BrrGaussSearch(), {32, 8, 2, 2}};
static char searchName[96];
static const char* kSearchNames[3] = {"default (beam 24, up to 4 choices searched per block, within 4 times the best one's error)", "classic per-block exhaustive", "wide reference (beam 32, 8 paths per kept path, all 48 choices)"};

static Result Measure(const Sf2Sample& s, bool refs)
{
    Result r;
    r.looped = s.loop != 0;
    const int16_t* x = s.pcm.data();
    size_t n = s.pcm.size();
    for (int k = 0; k < (refs ? 3 : 1); k++) {
        std::vector<uint8_t> brr = BrrEncode(x, n, s.loop, kSearches[k]);
        std::vector<int16_t> y = BrrDecode(brr.data(), brr.size());
        r.snr[k] = Snr(x, y.data(), n);
        if (k != 0) continue;
        std::vector<int16_t> heard = Heard(s);
        r.rendered[0] = Render(s, brr, heard);
        std::vector<int16_t> pre = PreEmphasised(s);
        r.rendered[1] = Render(s, BrrEncode(pre.data(), n, s.loop, kSearches[0]), heard);
        r.rendered[2] = Render(s, BrrEncodeGauss(x, n, s.loop, kGauss[0]), heard);
        if (refs) r.rendered[3] = Render(s, BrrEncodeGauss(x, n, s.loop, kGauss[1]), heard);
        std::vector<int16_t> target = BrrLoopTarget(x, n, s.loop);
        size_t m = target.size();
        for (size_t i = 0; i < n; i++)
            if (std::abs(int(y[i]) - x[i]) > 8192) r.glitches++;
        if (!r.looped) continue;
        // What plays after the first pass against the ideal endless loop: the 64 samples
        // before the jump and the 64 after it (the loop decoded with its carried history).
        size_t loopAt = (s.loop + 15) / 16 * 16;
        size_t body = m - loopAt;
        std::vector<int16_t> played = BrrDecodeLooped(brr.data(), brr.size(), loopAt / 16, m + body);
        std::vector<int16_t> ideal(m + body);
        for (size_t i = 0; i < ideal.size(); i++) ideal[i] = target[i < m ? i : loopAt + (i - m) % body];
        size_t from = m - std::min<size_t>(64, m), to = std::min(m + 64, ideal.size());
        r.seam = Snr(&ideal[from], &played[from], to - from);
        for (size_t i = m; i < ideal.size(); i++)
            if (std::abs(int(played[i]) - ideal[i]) > 8192) r.glitches++;
    }
    return r;
}

static double Mean(std::vector<double> v) { double s = 0; for (double d : v) s += d; return v.empty() ? 0 : s / double(v.size()); }
static double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() & 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
static double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

static double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds to encode the whole set with encode(sample), each file's fastest of runs.
template <typename Encode>
static double TimeSet(const std::vector<Sf2Sample>& set, Encode encode, int runs)
{
    double total = 0;
    for (const Sf2Sample& s : set) {
        double best = 1e30;
        for (int run = 0; run < runs; run++) {
            double t0 = Now();
            std::vector<uint8_t> brr = encode(s);
            best = std::min(best, Now() - t0 + double(brr.size() & 0));
        }
        total += best;
    }
    return total;
}

// The plain encoder with search, for TimeSet.
static auto Plain(const BrrSearch& search)
{
    return [search](const Sf2Sample& s) { return BrrEncode(s.pcm.data(), s.pcm.size(), s.loop, search); };
}

// Runs the tool with args and waits; returns its exit code.
static int Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    int bad = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (bad != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int main(int argc, char** argv)
{
    const char* sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const char* tool = nullptr;
    const char* refCache = nullptr;
    const char* perFile = nullptr;
    size_t every = 8, maxSamples = 200000;
    bool list = false, speedOnly = false, speed = true;
    int speedRuns = 3;
    const char* only = nullptr;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "--sf2") && a + 1 < argc) sf2 = argv[++a];
        else if (!strcmp(argv[a], "--snesbrr") && a + 1 < argc) tool = argv[++a];
        else if (!strcmp(argv[a], "--every") && a + 1 < argc) every = size_t(atol(argv[++a]));
        else if (!strcmp(argv[a], "--max-samples") && a + 1 < argc) maxSamples = size_t(atol(argv[++a]));
        else if (!strcmp(argv[a], "--search") && a + 1 < argc)   // try other default settings
        {
            sscanf(argv[++a], "%d,%d,%d,%d", &kSearches[0].beam, &kSearches[0].inner, &kSearches[0].refine, &kSearches[0].skip);
            snprintf(searchName, sizeof searchName, "--search %d,%d,%d,%d (the tool keeps its default)",
                     kSearches[0].beam, kSearches[0].inner, kSearches[0].refine, kSearches[0].skip);
            kSearchNames[0] = searchName;
        }
        else if (!strcmp(argv[a], "--gauss") && a + 1 < argc)   // try other -g settings
            sscanf(argv[++a], "%d,%d,%d,%d", &kGauss[0].beam, &kGauss[0].refine, &kGauss[0].spread, &kGauss[0].inner);
        else if (!strcmp(argv[a], "--ref-cache") && a + 1 < argc)   // keep the references' figures
            refCache = argv[++a];
        else if (!strcmp(argv[a], "--per-file") && a + 1 < argc)   // each file's rendered -g SNR
            perFile = argv[++a];
        else if (!strcmp(argv[a], "--list")) list = true;
        else if (!strcmp(argv[a], "--speed")) speedOnly = true;
        else if (!strcmp(argv[a], "--runs") && a + 1 < argc) speedRuns = std::max(1, atoi(argv[++a]));
        else if (!strcmp(argv[a], "--no-speed")) speed = false;
        else if (!strcmp(argv[a], "--sample") && a + 1 < argc) only = argv[++a];
        else if (!strcmp(argv[a], "--all")) { every = 1; maxSamples = size_t(-1); }
        else { fprintf(stderr, "usage: bench_codec [--sf2 FILE] [--snesbrr TOOL] [--every K] [--max-samples N] [--all] [--search B,I,R[,S]] [--ref-cache FILE] [--list] [--sample NAME] [--speed [--runs N]] [--gauss B,R,S,I] [--no-speed] [--per-file FILE]\n"); return 1; }
    }
    std::vector<Sf2Sample> all = LoadSf2(sf2);
    if (all.empty()) { fprintf(stderr, "bench_codec: %s: no samples (install fluid-soundfont-gm)\n", sf2); return 1; }
    // The fixed subset: every K-th sample in file order whose encoded length stays under the cap.
    std::vector<Sf2Sample> set = Sf2BenchSet(all, every, maxSamples, only);
    size_t totalIn = 0;
    for (const Sf2Sample& s : set) totalIn += s.pcm.size();
    size_t looped = size_t(std::count_if(set.begin(), set.end(), [](const Sf2Sample& s) { return s.loop != 0; }));
    if (only)
        printf("Benchmark set: the sample %s of %s, %zu input samples, %s\n\n", only, sf2, totalIn,
               looped ? "looped" : "unlooped");
    else
        printf("Benchmark set: %zu of %zu samples of %s (every %zu-th, at most %zu encoded samples), %zu input samples, %zu looped\n\n",
               set.size(), all.size(), sf2, every, maxSamples, totalIn, looped);

    if (speedOnly) {
        BrrSearch oneCore = kSearches[0];
        oneCore.threads = 1;
        printf("| encoder in-process, %s, one core (each file's best of %d) | %.0f samples/s |\n",
               kSearchNames[0], speedRuns, double(totalIn) / TimeSet(set, Plain(oneCore), speedRuns));
        BrrGaussSearch g = kGauss[0];
        g.threads = 1;
        printf("| -g in-process, beam %d, %d choices, spread %d, %d per state, one core (best of %d) | %.0f samples/s |\n",
               g.beam, g.refine, g.spread, g.inner, speedRuns, double(totalIn) / TimeSet(set, [g](const Sf2Sample& s) {
                   return BrrEncodeGauss(s.pcm.data(), s.pcm.size(), s.loop, g);
               }, speedRuns));
        return 0;
    }

    // Quality, spread over the cores (the speed figures below use one core).
    std::vector<Result> res(set.size());
    bool haveRefs = false;
    if (only && set.empty()) { fprintf(stderr, "bench_codec: no sample named %s\n", only); return 1; }
    if (only) refCache = nullptr;
    if (refCache) {
        FILE* f = fopen(refCache, "rb");
        if (f) {
            haveRefs = true;
            for (Result& r : res)
                haveRefs = haveRefs && fscanf(f, "%lf %lf %lf %zu %zu", &r.snr[1], &r.snr[2], &r.rendered[3].snr,
                                              &r.rendered[3].wraps, &r.rendered[3].clicks) == 5;
            fclose(f);
        }
    }
    std::atomic<size_t> nextJob{0};
    std::vector<std::thread> pool;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; t++)
        pool.emplace_back([&] {
            for (size_t j; (j = nextJob++) < set.size();) {
                Result r = Measure(set[j], !haveRefs);
                if (haveRefs) { r.snr[1] = res[j].snr[1]; r.snr[2] = res[j].snr[2]; r.rendered[3] = res[j].rendered[3]; }
                res[j] = r;
            }
        });
    for (std::thread& t : pool) t.join();
    if (refCache && !haveRefs) {
        FILE* f = fopen(refCache, "wb");
        if (f) {
            for (const Result& r : res)
                fprintf(f, "%.17g %.17g %.17g %zu %zu\n", r.snr[1], r.snr[2], r.rendered[3].snr, r.rendered[3].wraps,
                        r.rendered[3].clicks);
            fclose(f);
        }
    }

    if (perFile) {
        FILE* f = fopen(perFile, "w");
        if (f) {
            for (size_t j = 0; j < res.size(); j++)
                fprintf(f, "%.6f %.6f %s\n", res[j].rendered[2].snr, res[j].snr[0], set[j].name.c_str());
            fclose(f);
        }
    }
    std::vector<double> snr[3], seam, shortfall;
    size_t glitches = 0, below = 0;
    for (const Result& r : res) {
        for (int k = 0; k < 3; k++) snr[k].push_back(r.snr[k]);
        if (r.looped) seam.push_back(r.seam);
        glitches += r.glitches;
        if (r.glitches) printf("glitches: %zu in %s\n", r.glitches, set[size_t(&r - &res[0])].name.c_str());
        shortfall.push_back(r.snr[2] - r.snr[0]);
        if (r.snr[2] - r.snr[0] > 0.3) {
            below++;
            const Sf2Sample& s = set[size_t(&r - &res[0])];
            if (list)
                printf("below the wide reference by %.3f dB: %s (%zu samples, reference %.2f dB)\n",
                       r.snr[2] - r.snr[0], s.name.c_str(), s.pcm.size(), r.snr[2]);
        }
    }
    printf("| Encoding | mean SNR dB | median SNR dB | min SNR dB |\n|---|---|---|---|\n");
    for (int k = 0; k < 3; k++)
        printf("| %s | %.2f | %.2f | %.2f |\n", kSearchNames[k], Mean(snr[k]), Median(snr[k]), Min(snr[k]));
    // Rendered at 1000h, against the input as it should be heard (a loop across its seam).
    static const char* kRenderedNames[] = {"(a) default encoding", "(b) 15-tap inverse pre-emphasis, then default",
                                           "(c) -g, default width", "(d) -g, very wide search"};
    const size_t kinds = sizeof kRenderedNames / sizeof kRenderedNames[0];
    printf("\n| Rendered at 1000h | mean SNR dB | median SNR dB | min SNR dB | wraps | clicks |\n|---|---|---|---|---|---|\n");
    for (size_t k = 0; k < kinds; k++) {
        std::vector<double> v;
        size_t wraps = 0, clicks = 0;
        for (const Result& r : res) {
            v.push_back(r.rendered[k].snr);
            wraps += r.rendered[k].wraps;
            clicks += r.rendered[k].clicks;
        }
        printf("| %s | %.2f | %.2f | %.2f | %zu | %zu |\n", kRenderedNames[k], Mean(v), Median(v), Min(v), wraps, clicks);
    }
    printf("\n| Figure | value | target |\n|---|---|---|\n");
    printf("| default - wide reference, mean SNR | %+.3f dB | >= -0.15 dB |\n", Mean(snr[0]) - Mean(snr[2]));
    printf("| default - classic, mean SNR | %+.3f dB | |\n", Mean(snr[0]) - Mean(snr[1]));
    size_t worst = size_t(std::max_element(shortfall.begin(), shortfall.end()) - shortfall.begin());
    printf("| worst file below the wide reference (%s) | %.3f dB | <= 0.3 dB |\n", set[worst].name.c_str(), shortfall[worst]);
    printf("| files more than 0.3 dB below the wide reference | %zu | 0 |\n", below);
    printf("| loop seam SNR (default, %zu looped), mean / median / min | %.2f / %.2f / %.2f dB | |\n",
           seam.size(), Mean(seam), Median(seam), Min(seam));
    printf("| glitches (decoded samples > 8192 off) | %zu | 0 |\n", glitches);
    // Rendered at 1000h: -g against the two encodings it must beat, file by file.
    std::vector<double> rendered[4];
    size_t belowA = 0, belowB = 0;
    for (const Result& r : res) {
        for (int k = 0; k < 4; k++) rendered[k].push_back(r.rendered[k].snr);
        belowA += r.rendered[2].snr < r.rendered[0].snr;
        belowB += r.rendered[2].snr < r.rendered[1].snr;
    }
    printf("| rendered: (c) -g - (a) default, mean SNR | %+.2f dB | >= +9 dB |\n", Mean(rendered[2]) - Mean(rendered[0]));
    printf("| rendered: (c) -g - (b) pre-emphasis, mean SNR | %+.2f dB | >= +1.5 dB |\n", Mean(rendered[2]) - Mean(rendered[1]));
    printf("| rendered: (c) -g - (d) very wide -g, mean SNR | %+.2f dB | >= -0.2 dB |\n", Mean(rendered[2]) - Mean(rendered[3]));
    printf("| rendered: files where (c) is below (a) / below (b) | %zu / %zu | 0 / 0 |\n", belowA, belowB);

    // Speed on one core: the encoder in-process over the whole set, then the tool on a
    // one-second 32 kHz sample (the longest recording's first second), start-up included.
    // A long input is searched on several threads; the one-core figure keeps it on one,
    // and takes each file's fastest of three runs, so that a busy machine shows less.
    if (!speed) return 0;
    BrrSearch oneCore = kSearches[0];
    oneCore.threads = 1;
    const double inProc = double(totalIn) / TimeSet(set, Plain(oneCore), 3);
    const double inProcParallel = double(totalIn) / TimeSet(set, Plain(kSearches[0]), 1);
    printf("| encoder in-process, default search, one core (each file's best of 3) | %.0f samples/s | >= 1000000 |\n", inProc);
    printf("| the same, on every core | %.0f samples/s | |\n", inProcParallel);
    BrrGaussSearch gaussOneCore = kGauss[0];
    gaussOneCore.threads = 1;
    const double gauss = double(totalIn) / TimeSet(set, [gaussOneCore](const Sf2Sample& s) {
        return BrrEncodeGauss(s.pcm.data(), s.pcm.size(), s.loop, gaussOneCore);
    }, 3);
    printf("| -g in-process, default width, one core (each file's best of 3) | %.0f samples/s | >= 500000 |\n", gauss);
    if (tool) {
        const Sf2Sample* longest = &set[0];
        for (const Sf2Sample& s : set) if (s.pcm.size() > longest->pcm.size()) longest = &s;
        std::vector<int16_t> sec(32000);
        for (size_t i = 0; i < sec.size(); i++) sec[i] = longest->pcm[i % longest->pcm.size()];
        std::vector<uint8_t> wav = WavWrite(sec.data(), sec.size(), 32000);
        std::string dir = "/tmp/bench_codec." + std::to_string(getpid());
        std::string wavPath = dir + ".wav", brrPath = dir + ".brr";
        FILE* f = fopen(wavPath.c_str(), "wb");
        if (f) { fwrite(wav.data(), 1, wav.size(), f); fclose(f); }
        const int runs = 50;
        double b0 = Now();
        for (int i = 0; i < runs; i++) Run({tool, "--version"});
        double bare = (Now() - b0) / runs;
        double e0 = Now();
        int rc = 0;
        for (int i = 0; i < runs; i++) rc |= Run({tool, wavPath, "-e", brrPath});
        double one = (Now() - e0) / runs;
        double l0 = Now();
        for (int i = 0; i < runs; i++) rc |= Run({tool, wavPath, "-e", "-l", "1000", brrPath});
        double looped = (Now() - l0) / runs;
        remove(wavPath.c_str());
        remove(brrPath.c_str());
        printf("| tool start-up alone (--version) | %.2f ms | |\n", bare * 1000);
        printf("| tool, 1 s of 32 kHz, unlooped: time / samples/s | %.2f ms / %.0f samples/s%s | >= 1000000 |\n",
               one * 1000, 32000 / one, rc ? " (a run failed)" : "");
        // The loop range search's target is judged under Wine (scripts/bench-wine.sh), where
        // a run starts in about 75 ms; natively it starts in about 1.5 ms.
        printf("| tool, 1 s of 32 kHz, looped at 1000: time / ratio to start-up | %.2f ms / %.2f x | |\n",
               looped * 1000, looped / bare);
    }
    return 0;
}
