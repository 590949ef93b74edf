// bench_memory.cpp - the encoder's peak memory per input sample: `snesbrr in.wav -e [-g] out.brr`
// on a long 16-bit mono recording, its peak resident memory (the whole process: the file read,
// the samples, the layout, the search's record and the output) divided by the input samples.
//
// Usage: bench_memory [--seconds N] [--rate HZ] [--snesbrr TOOL]
// Writes a recording of N seconds (600 by default) at HZ (44,100), a tone with noise, runs the
// tool on it plain and with -g, and prints each run's peak memory, bytes per input sample and
// time, against the targets.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "brr/wav.h"

extern char** environ;

// Runs the tool with args; its peak resident memory in bytes (0 when it failed).
static double PeakOf(const std::string& tool, const std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
    int status = 0;
    struct rusage use;
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return double(use.ru_maxrss) * 1024;   // kilobytes on Linux
}

// A tone with two partials and noise, as a long instrument recording might be.
static std::vector<int16_t> Recording(size_t n)
{
    std::vector<int16_t> x(n);
    uint32_t seed = 1, p1 = 0, p2 = 0;
    for (size_t i = 0; i < n; i++, p1 += 0x01400000u, p2 += 0x07100000u) {
        seed = seed * 1664525u + 1013904223u;
        const int a = int(int64_t(p1 >> 16) - 32768), b = int(int64_t(p2 >> 16) - 32768);
        const int tri = (a < 0 ? -a : a) - 16384, tri2 = (b < 0 ? -b : b) - 16384;
        x[i] = int16_t(tri / 2 + tri2 / 6 + int(seed >> 22) - 512);
    }
    return x;
}

int main(int argc, char** argv)
{
    double seconds = 600;
    unsigned rate = 44100;
    std::string tool = TARN_SNESBRR;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "--seconds") && a + 1 < argc) seconds = atof(argv[++a]);
        else if (!strcmp(argv[a], "--rate") && a + 1 < argc) rate = unsigned(atoi(argv[++a]));
        else if (!strcmp(argv[a], "--snesbrr") && a + 1 < argc) tool = argv[++a];
        else { fprintf(stderr, "usage: bench_memory [--seconds N] [--rate HZ] [--snesbrr TOOL]\n"); return 1; }
    }
    const size_t n = size_t(seconds * rate);
    const std::string base = "/tmp/bench_memory." + std::to_string(getpid());
    const std::string wav = base + ".wav", brr = base + ".brr";
    {
        std::vector<uint8_t> file = WavWrite(Recording(n).data(), n, rate);
        FILE* f = fopen(wav.c_str(), "wb");
        if (!f || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0) {
            fprintf(stderr, "bench_memory: cannot write %s\n", wav.c_str());
            return 1;
        }
    }
    printf("Input: %.0f s at %u Hz, 16-bit mono (%zu samples)\n\n", seconds, rate, n);
    printf("| snesbrr -e | peak memory | bytes per input sample | time | target |\n|---|---|---|---|---|\n");
    struct Mode {
        const char* name;
        std::vector<std::string> args;
        const char* target;
    } modes[] = {{"plain", {wav, "-e", brr}, ""}, {"-g", {wav, "-e", "-g", brr}, "<= 40"}};
    int status = 0;
    for (const Mode& m : modes) {
        const Clock::time_point t0 = Clock::now();
        const double peak = PeakOf(tool, m.args);
        const double ms = Ms(t0, Clock::now());
        if (peak == 0) {
            printf("| %s | (the run failed) | | | %s |\n", m.name, m.target);
            status = 1;
            continue;
        }
        printf("| %s | %.1f MB | %.1f | %.2f s | %s |\n", m.name, peak / 1e6, peak / double(n),
               ms / 1000, m.target);
    }
    remove(wav.c_str());
    remove(brr.c_str());
    return status;
}
