// bench_cli.cpp - the command line's loop range search, encoded in-process, against the runs of
// the encoder tool that the window makes for the same search, measured side by side.
//
// Usage: bench_cli [--rounds N] [--tools DIR]
// Builds a ROM whose bank is emptied (32,482 bytes free) and a quarter-second instrument tone,
// then per round times `tarnsamples insert ROM 14 WAV --loop 4000 --loop-range 64` on a fresh
// copy of the ROM, and the 67 runs of `snesbrr WAV -e [-l N] temp.brr` that the window's
// Insert Looped makes for it (the opening check, 64 candidates, the best once more and the
// insertion). Prints the rounds, the medians and the ratio.
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "bank/SPCM.h"
#include "brr/wav.h"
#include "files/FileIO.h"
#include "demo/demorom.h"

extern char** environ;

static const int kHalf = 32;          // a maximum range of 64: 64 candidates
static const int kLoop = 4000;
static const int kWindowRuns = 2 * kHalf + 3;

static bool Save(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

// Runs a program with its output thrown away; its exit code, or -1 when it did not run.
static int Spawn(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// An instrument-like tone: a few harmonics at 220 Hz under a short attack.
static std::vector<int16_t> Tone()
{
    const double pi = 3.14159265358979323846;
    std::vector<int16_t> s(8000);
    for (size_t i = 0; i < s.size(); i++) {
        double t = double(i) / 32000.0, v = 0;
        for (int h = 1; h <= 5; h++) v += std::sin(2 * pi * 220.0 * h * t) / h;
        s[i] = int16_t(std::lround(v * std::min(1.0, t / 0.02) * 9000.0));
    }
    return s;
}

// The demo ROM with a bank at 80200h from which every stock sample is deleted.
static std::vector<uint8_t> EmptyBankRom()
{
    std::vector<uint8_t> image = demorom::Image();
    uint8_t* block = (uint8_t*)malloc(image.size());
    memcpy(block, image.data(), image.size());
    FIOAdoptImage(SPCMGetPPtr(), block, int(image.size()));
    if (SPCMSetupROM(0x80200) != 1 || SPCMReadIn(nullptr) != 0) return {};
    for (int i = 0; i < 64; i++)
        if (SPCMFetchStart(i)) SPCMDeleteSample(i);
    SPCMStore();
    return std::vector<uint8_t>(SPCMGetPtr(), SPCMGetPtr() + FIOGetROMSize());
}

int main(int argc, char** argv)
{
    int rounds = 5;
    std::string tools;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--tools") && i + 1 < argc) tools = argv[++i];
        else {
            fprintf(stderr, "usage: bench_cli [--rounds N] [--tools DIR]\n");
            return 2;
        }
    }
    if (tools.empty()) {
        char self[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 1;
        self[n] = '\0';
        tools = self;
        tools = tools.substr(0, tools.rfind('/')) + "/../tools";
    }
    const std::string cli = tools + "/tarnsamples", tool = tools + "/snesbrr";

    char pattern[] = "/tmp/tarn-bench-cli-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern, rom = dir + "/game.smc", wav = dir + "/tone.wav",
                      brr = dir + "/temp.brr";
    std::vector<uint8_t> image = EmptyBankRom();
    std::vector<int16_t> tone = Tone();
    std::vector<uint8_t> wavBytes = WavWrite(tone.data(), tone.size(), 32000);
    if (image.empty() || !Save(wav, wavBytes.data(), wavBytes.size())) return 1;

    printf("loop range search: %d candidates around %d, %zu-sample tone\n", 2 * kHalf, kLoop,
           tone.size());
    printf("%-6s %14s %22s %8s\n", "round", "CLI ms", "window's tool runs ms", "ratio");
    std::vector<double> cliMs, toolMs;
    for (int r = 0; r < rounds; r++) {
        if (!Save(rom, image.data(), image.size())) return 1;
        Clock::time_point a = Clock::now();
        int rc = Spawn(cli, {"insert", rom, "14", wav, "--loop", std::to_string(kLoop),
                             "--loop-range", std::to_string(2 * kHalf)});
        Clock::time_point b = Clock::now();
        if (rc != 0) {
            fprintf(stderr, "bench_cli: %s exited with %d\n", cli.c_str(), rc);
            return 1;
        }
        // The window: one run without a loop, one per candidate, the best again, the insertion.
        for (int i = 0; i < kWindowRuns; i++) {
            int loop = i == 0 ? 0 : i <= 2 * kHalf ? kLoop - kHalf + i - 1 : kLoop;
            std::vector<std::string> args = {wav, "-e"};
            if (loop) args.insert(args.end(), {"-l", std::to_string(loop)});
            args.push_back(brr);
            if (Spawn(tool, args) != 0) {
                fprintf(stderr, "bench_cli: %s failed\n", tool.c_str());
                return 1;
            }
        }
        Clock::time_point c = Clock::now();
        cliMs.push_back(Ms(a, b));
        toolMs.push_back(Ms(b, c));
        printf("%-6d %14.1f %22.1f %8.2f\n", r + 1, cliMs.back(), toolMs.back(),
               toolMs.back() / cliMs.back());
    }
    double mc = Median(cliMs), mt = Median(toolMs);
    printf("median %14.1f %22.1f %8.2f\n", mc, mt, mt / mc);
    printf("per candidate: CLI %.2f ms, window %.2f ms\n", mc / (2 * kHalf), mt / kWindowRuns);
    unlink(rom.c_str());
    unlink(wav.c_str());
    unlink(brr.c_str());
    rmdir(dir.c_str());
    return 0;
}
