// bench_loopsearch.cpp - the loop range search's cost: one tool run per candidate through the
// encoder bridge, against the tool's bare start-up, measured side by side in the same run.
//
// Usage: bench_loopsearch [--snesbrr TOOL] [--rounds N] [--loop L]
// Writes a one-second 32 kHz instrument tone, then per round times 64 bare starts of the tool
// (`snesbrr --version`) and a search of 64 candidates (BRREncSize for L-32 .. L+31, exactly as
// the Loop start sample dialog runs them), both through the platform's own tool launch. Each
// candidate's run follows a one-block encode through the bridge (a start-up that prints
// nothing), timed on its own, so that both meet the machine as it is at that moment: on a
// machine shared with other work the load changes within seconds. Prints a table of the
// rounds, the medians and the ratios per candidate / bare start-up and per candidate /
// one-block run, and where a candidate's time goes: start-up, reading the WAV file, encoding
// (the last two in-process).
//
// Built natively by the bench target, it runs the native tool through the POSIX backend from a
// throw-away program folder. Cross-built for Windows and run under Wine, it runs snesbrr.exe
// through ShellExecuteEx from its own folder, as TarnSamples.exe does (see Program folder).
// In the win32 build it is built on request only: scripts/bench-wine.sh builds and runs it.
#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bank/rules.h"
#include "bench/timing.h"
#include "brr/brr.h"
#include "brr/wav.h"
#include "encoder/snesbrr.h"
#include "files/FileIO.h"
#include "platform/platform.h"
#ifndef _WIN32
#include "platform/posix_test.h"
#endif

constexpr int kCandidates = 64;    // 2 x half with a maximum range of 64
constexpr uint32_t kRate = 32000;  // one second of it
constexpr double kTarget = 1.3;    // per candidate at most this many bare start-ups

// A bowed-string-like tone at 196 Hz: eight harmonics with a slow vibrato, a 40 ms attack and
// a decay into a steady sustain, the part an instrument's loop is set in.
static std::vector<int16_t> Instrument()
{
    const double pi = 3.14159265358979323846;
    std::vector<int16_t> s(kRate);
    double phase = 0;
    for (uint32_t i = 0; i < kRate; ++i) {
        double t = double(i) / kRate;
        double env = t < 0.04 ? t / 0.04 : 0.55 + 0.45 * std::exp(-(t - 0.04) * 6.0);
        phase += 2 * pi * 196.0 * (1 + 0.004 * std::sin(2 * pi * 5.5 * t)) / kRate;
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(h * phase + 0.3 * h) / (h * (1 + 0.15 * h));
        s[i] = int16_t(std::lround(std::clamp(v * env * 14000.0, -32767.0, 32767.0)));
    }
    return s;
}

static bool SaveBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

// Program folder. The bridge runs the tool by its bare name from the program's folder.
#ifdef _WIN32
// The folder is this executable's own: the tool is copied beside it for the run.
static std::string SelfDir()
{
    char self[1024] = "";
    uint32_t n = PlatModulePath(self, sizeof self);
    std::string dir(self, n < sizeof self ? n : 0);
    return dir.substr(0, dir.find_last_of("\\/"));
}

static std::string DefaultTool() { return SelfDir() + "\\..\\tools\\snesbrr.exe"; }

static std::string FullPath(const std::string& path)
{
    char full[1024];
    if (!_fullpath(full, path.c_str(), sizeof full) || !PlatPathExists(full)) return "";
    return full;
}

// Copies the file at from to the path to; false when it could not be copied whole.
static bool CopyTool(const std::string& from, const std::string& to)
{
    std::vector<uint8_t> bytes;
    return PlatReadWholeFile(from.c_str(), bytes) == PLAT_READ_OK &&
           PlatReplaceFile(to.c_str(), bytes.data(), bytes.size(), 0) == PLAT_REPLACED;
}

// The folder that holds the tool as kToolName, or empty; *placed tells whether it was copied.
static std::string MakeProgramDir(const std::string& tool, bool* placed)
{
    std::string dir = SelfDir(), beside = dir + "\\" + kToolName;
    *placed = _stricmp(FullPath(beside).c_str(), tool.c_str()) != 0;
    if (*placed && !CopyTool(tool, beside)) return "";
    return dir;
}

static void RemoveProgramDir(const std::string& dir, bool placed)
{
    if (placed) PlatDeleteFile((dir + "\\" + kToolName).c_str());
}

// The tool runs hidden with a console of its own; its version line goes nowhere.
static int MuteStdout() { return -1; }
static void RestoreStdout(int) {}
static void ForgetRuns() {}
#else
static std::string DefaultTool()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "snesbrr";
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    return dir + "/../tools/snesbrr";
}

static std::string FullPath(const std::string& path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) ? real : "";
}

// A throw-away folder with the tool linked in under kToolName, reported as the program's.
static std::string MakeProgramDir(const std::string& tool, bool* placed)
{
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarn-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    *placed = false;
    if (!mkdtemp(buf.data())) return "";
    std::string dir = buf.data();
    *placed = symlink(tool.c_str(), (dir + "/" + kToolName).c_str()) == 0;
    if (!*placed) {
        rmdir(dir.c_str());
        return "";
    }
    PlatTestSetModulePath((dir + "/TarnSamples").c_str());
    return dir;
}

static void RemoveProgramDir(const std::string& dir, bool)
{
    remove((dir + "/" + kToolName).c_str());
    rmdir(dir.c_str());
}

// Silences this process's stdout for the bare starts (the child inherits it), and back.
static int MuteStdout()
{
    fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    return saved;
}

static void RestoreStdout(int saved)
{
    if (saved < 0) return;
    dup2(saved, 1);
    close(saved);
}

// The backend records every run; keep the record small.
static void ForgetRuns() { PlatTestRuns().clear(); }
#endif

// One round: the mean time of a bare start and of a candidate, in milliseconds.
struct Round {
    double bare = 0, block = 0, candidate = 0;
    int smallest = 0, best = -1;
};

// One tool run through the bridge per candidate, after a one-block run whose time is kept
// apart; a failed run ends the search and the round.
struct ToolProbe {
    const char* wav;
    const char* tiny;
    bool failed;
    double blockMs;  // the one-block runs' time
};

static int64_t ProbeWithTool(void* context, int64_t loopStart)
{
    ToolProbe& p = *(ToolProbe*)context;
    Clock::time_point b0 = Clock::now();
    bool block = BRREncSize(p.tiny, nullptr, 0) != 0;
    p.blockMs += Ms(b0, Clock::now());
    int size = block ? BRREncSize(p.wav, nullptr, (int)loopStart) : 0;
    if (size == 0) p.failed = true;
    return size == 0 ? kLoopStop : size;
}

static bool RunRound(const std::string& wav, const std::string& tiny, int loop, Round& r)
{
    const char* version[] = {"--version", nullptr};
    FIOSetCurDir();  // the tool is started from the program's directory, as the bridge does
    int saved = MuteStdout();
    bool ok = true;
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kCandidates && ok; ++i) {
        uint32_t code = 1;
        ok = PlatRunHidden(kToolName, "--version", version, &code) == PLAT_RUN_OK && code == 0;
    }
    Clock::time_point t1 = Clock::now();
    RestoreStdout(saved);
    if (!ok) return false;

    // The dialog's search, with the dialog's probe; before each candidate the same launch
    // with the least real work, a one-block WAV through the bridge, whose time is taken out.
    ToolProbe probe = {wav.c_str(), tiny.c_str(), false, 0};
    int64_t smallest = 0;
    Clock::time_point t2 = Clock::now();
    int64_t best = RuleSearchLoop(loop - kCandidates / 2, kCandidates, ProbeWithTool, nullptr,
                                  &probe, &smallest);
    Clock::time_point t3 = Clock::now();
    if (probe.failed) return false;
    r.bare = Ms(t0, t1) / kCandidates;
    r.block = probe.blockMs / kCandidates;
    r.candidate = (Ms(t2, t3) - probe.blockMs) / kCandidates;
    r.best = (int)best;
    r.smallest = (int)smallest;
    ForgetRuns();
    return true;
}

// The tool's own work for one candidate, in-process: reading the WAV file, then encoding it.
static void InProcess(const std::string& wav, int loop, double& readMs, double& encodeMs,
                      double& encodedSamples)
{
    std::vector<double> reads, encodes;
    double samples = 0;
    for (int i = loop - kCandidates / 2; i < loop + kCandidates / 2; ++i) {
        WavAudio audio;
        Clock::time_point t0 = Clock::now();
        WavReadFile(wav.c_str(), audio);
        Clock::time_point t1 = Clock::now();
        std::vector<uint8_t> brr = BrrEncode(audio.samples.data(), audio.samples.size(), size_t(i));
        Clock::time_point t2 = Clock::now();
        reads.push_back(Ms(t0, t1));
        encodes.push_back(Ms(t1, t2));
        samples += double(brr.size() / kBrrBlockBytes * kBrrBlockSamples);
    }
    readMs = Median(reads);
    encodeMs = 0;
    for (double e : encodes) encodeMs += e / kCandidates;
    encodedSamples = samples / kCandidates;
}

static void Usage()
{
    fprintf(stderr, "usage: bench_loopsearch [--snesbrr TOOL] [--rounds N] [--loop L]\n");
}

int main(int argc, char** argv)
{
    std::string tool = DefaultTool();
    int rounds = 7;
    int loop = 30000;  // a sustain loop over the last 1/16 s; candidates 29968 .. 30031
    for (int a = 1; a < argc; ++a) {
        if (!strcmp(argv[a], "--snesbrr") && a + 1 < argc) tool = argv[++a];
        else if (!strcmp(argv[a], "--rounds") && a + 1 < argc) rounds = atoi(argv[++a]);
        else if (!strcmp(argv[a], "--loop") && a + 1 < argc) loop = atoi(argv[++a]);
        else {
            Usage();
            return 2;
        }
    }
    if (rounds < 1 || loop < kCandidates / 2 || loop + kCandidates / 2 > (int)kRate) {
        Usage();
        return 2;
    }
    std::string real = FullPath(tool);
    if (real.empty()) {
        fprintf(stderr, "bench_loopsearch: no tool at %s (build the snesbrr target)\n",
                tool.c_str());
        return 1;
    }

    // A program folder as the bridge expects it: the tool beside the program, by its name.
    bool placed = false;
    std::string dir = MakeProgramDir(real, &placed);
    if (dir.empty()) {
        fprintf(stderr, "bench_loopsearch: cannot place %s in a program folder\n", real.c_str());
        return 1;
    }
    std::string wav = dir + "/instrument.wav", tiny = dir + "/block.wav";
    std::vector<int16_t> pcm = Instrument();
    bool ready = SaveBytes(wav, WavWrite(pcm.data(), pcm.size(), kRate)) &&
                 SaveBytes(tiny, WavWrite(pcm.data(), kBrrBlockSamples, kRate));

    std::vector<Round> all;
    for (int i = 0; ready && i < rounds; ++i) {
        Round r;
        if (!RunRound(wav, tiny, loop, r)) {
            fprintf(stderr, "bench_loopsearch: a run of %s failed\n", real.c_str());
            ready = false;
            break;
        }
        all.push_back(r);
    }
    double readMs = 0, encodeMs = 0, encoded = 0;
    if (ready) InProcess(wav, loop, readMs, encodeMs, encoded);
    remove(wav.c_str());
    remove(tiny.c_str());
    remove((dir + "/temp.brr").c_str());
    RemoveProgramDir(dir, placed);
    if (!ready) return 1;

    printf("Loop range search: %d candidates (loop starts %d to %d) on a one-second %u Hz WAV,\n"
           "each run of %s through BRREncSize, beside %d bare starts (--version).\n\n",
           kCandidates, loop - kCandidates / 2, loop + kCandidates / 2 - 1, kRate, real.c_str(),
           kCandidates);
    printf("| Round | bare start-up ms | one-block run ms | per candidate ms | ratio to bare | "
           "ratio to one-block |\n|---|---|---|---|---|---|\n");
    std::vector<double> bare, block, cand;
    for (size_t i = 0; i < all.size(); ++i) {
        const Round& r = all[i];
        printf("| %zu | %.3f | %.3f | %.3f | %.2f | %.2f |\n", i + 1, r.bare, r.block,
               r.candidate, r.candidate / r.bare, r.candidate / r.block);
        bare.push_back(r.bare);
        block.push_back(r.block);
        cand.push_back(r.candidate);
    }
    double mb = Median(bare), mq = Median(block), mc = Median(cand);
    double ratio = mc / mb, quiet = mc / mq;
    printf("| median | %.3f | %.3f | %.3f | %.2f | %.2f |\n\n", mb, mq, mc, ratio, quiet);
    printf("Smallest encoding: %d bytes at loop start %d.\n\n", all[0].smallest, all[0].best);
    printf("| Where a candidate's time goes | ms |\n|---|---|\n");
    printf("| start-up (bare run, --version) | %.3f |\n", mb);
    printf("| start-up with a one-block WAV through the bridge (prints nothing) | %.3f |\n", mq);
    printf("| reading the WAV file (median, in-process) | %.3f |\n", readMs);
    printf("| encoding (mean, in-process; %.0f samples after the loop body is laid out) | %.3f |\n",
           encoded, encodeMs);
    printf("| the rest: per candidate - one-block run - read - encode | %.3f |\n",
           mc - mq - readMs - encodeMs);
    // Under Wine the version line costs a console round trip, so --version can take longer
    // than a silent run; the target is judged on the larger ratio of the two.
    double worst = ratio > quiet ? ratio : quiet;
    printf("\nratio per candidate / bare start-up: %.2f; per candidate / one-block run: %.2f\n",
           ratio, quiet);
    printf("target: at most %.1f: %s\n", kTarget, worst <= kTarget ? "met" : "missed");
    return 0;
}
