// bench_pitch.cpp - the pitch detector against its targets: generated tones (absolute error,
// octave errors), the SoundFont's pitched recordings (octave errors against their root keys,
// and the detected change when each is shifted by known amounts), unpitched signals (noise,
// cymbals, snares), and the time per second of 44.1 kHz audio on one core.
//
// Usage: bench_pitch [--sf2 FILE] [--every K] [--no-shifts] [--verbose]
// The set: the SoundFont's samples that its melodic presets (General MIDI programs 0-111, not
// the sound effects) use and no drum kit does, every K-th of them (1 by default); the unpitched
// ones: its drum kits' snares and cymbals, and generated white and pink noise, cymbals and
// snares. A looped sample is played on through its loop, as a sampler plays it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/sf2.h"
#include "bench/timing.h"
#include "brr/note.h"
#include "brr/pitch.h"
#include "brr/resample.h"
#include "tests/tones.h"

static const double kShifts[] = {-700, -520, -310, -95, -20, 35, 140, 360, 555, 700};

// The sample as a sampler plays it: the loop played on until about 2.5 s have passed.
static std::vector<int16_t> Played(const Sf2Sample& s)
{
    std::vector<int16_t> v = s.pcm;
    if (s.loop == 0) return v;
    size_t want = s.loop + size_t(2.5 * s.rate);
    while (v.size() < want) v.insert(v.end(), s.pcm.begin() + long(s.loop), s.pcm.end());
    return v;
}

static bool Contains(const std::string& name, const char* const* words)
{
    for (; *words; words++)
        if (name.find(*words) != std::string::npos) return true;
    return false;
}

static double Percent(size_t a, size_t b) { return b ? 100.0 * double(a) / double(b) : 0; }

int main(int argc, char** argv)
{
    const char* sf2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    size_t every = 1;
    bool verbose = false, shifted = true;
    for (int a = 1; a < argc; a++) {
        if (!strcmp(argv[a], "--sf2") && a + 1 < argc) sf2 = argv[++a];
        else if (!strcmp(argv[a], "--every") && a + 1 < argc) every = size_t(std::max(1, atoi(argv[++a])));
        else if (!strcmp(argv[a], "--verbose")) verbose = true;
        else if (!strcmp(argv[a], "--no-shifts")) shifted = false;
        else {
            fprintf(stderr, "usage: bench_pitch [--sf2 FILE] [--every K] [--no-shifts] [--verbose]\n");
            return 2;
        }
    }

    // Generated tones: three kinds, clean, with vibrato, with noise, with both, at two rates.
    {
        const double notes[] = {27.5, 41.2, 58.27, 87.3, 131.5, 196.1, 293.0, 440.0, 659.3,
                                987.8, 1480.0, 2217.5, 3322.4, 4186.0};
        const char* kinds[] = {"sine", "square", "pluck"};
        size_t total = 0, within = 0, octaves = 0, unpitched = 0;
        double worst = 0;
        for (int kind = 0; kind < 3; kind++)
            for (double rate : {32000.0, 44100.0})
                for (double hz : notes)
                    for (int variant = 0; variant < 4; variant++) {
                        if (hz > rate * 0.12) continue;
                        ToneDesc d;
                        d.kind = ToneKind(kind);
                        d.hz = hz * std::exp2(7.0 / 1200);   // off the note, a little sharp
                        d.rate = rate;
                        d.seconds = kind == kTonePluck ? 2.0 : 1.5;
                        d.vibratoCents = (variant & 1) ? 20 : 0;
                        d.snrDb = (variant & 2) ? 20 : 0;
                        d.seed = uint32_t(total + 1);
                        std::vector<int16_t> v = MakeTone(d);
                        BrrPitch p = BrrDetectPitch(v.data(), v.size(), rate);
                        total++;
                        if (!p.pitched) {
                            unpitched++;
                            if (verbose) printf("  tone %s %.1f Hz v%d: unpitched\n", kinds[kind], d.hz, variant);
                            continue;
                        }
                        double e = BrrCents(p.hz, d.hz);
                        if (OctaveOff(e)) octaves++;
                        if (std::fabs(e) <= 2) within++;
                        worst = std::max(worst, std::fabs(e));
                        if (verbose && std::fabs(e) > 2)
                            printf("  tone %s %.1f Hz at %.0f v%d: %+.2f cents\n", kinds[kind], d.hz, rate,
                                   variant, e);
                    }
        printf("generated tones: %zu (sine, square, plucked; 27.5-4186 Hz; vibrato +-20 cents, "
               "noise at 20 dB SNR)\n", total);
        printf("  within +-2 cents: %.1f%% (target 100%%), worst %.2f cents, octave errors %zu, "
               "called unpitched %zu\n", Percent(within, total), worst, octaves, unpitched);
    }

    // Unpitched, generated.
    size_t noiseTotal = 0, noiseCalled = 0;
    {
        const char* names[] = {"white noise", "pink noise", "cymbal", "snare"};
        for (int kind = 0; kind < 4; kind++) {
            size_t called = 0, n = 0;
            for (double rate : {32000.0, 44100.0})
                for (uint32_t seed = 1; seed <= 10; seed++) {
                    std::vector<int16_t> v = MakeNoise(NoiseKind(kind), rate, kind >= 2 ? 1.5 : 1.0, seed);
                    BrrPitch p = BrrDetectPitch(v.data(), v.size(), rate);
                    n++;
                    if (!p.pitched) called++;
                }
            printf("generated %s: called unpitched %zu of %zu\n", names[kind], called, n);
            noiseTotal += n;
            noiseCalled += called;
        }
    }

    std::vector<Sf2Sample> all = LoadSf2(sf2);
    std::vector<Sf2Use> uses = Sf2Uses(sf2);
    if (all.empty() || uses.empty()) {
        fprintf(stderr, "bench_pitch: %s: no samples (install fluid-soundfont-gm)\n", sf2);
        return 1;
    }
    std::vector<const Sf2Sample*> pitched, drums;
    static const char* const kUnpitched[] = {"Snr", "Snare", "Crash", "Crsh", "Ride", "Splash",
                                             "China", "Hat", "Orchcrash", nullptr};
    size_t seen = 0;
    for (const Sf2Sample& s : all) {
        const Sf2Use& u = uses[s.header];
        if (u.drums && !u.melodic && Contains(s.name, kUnpitched)) drums.push_back(&s);
        if (u.melodic && !u.drums && u.program <= 111 && s.rate > 0) {
            int root = u.rootKey >= 0 ? u.rootKey : s.rootKey;
            if (root > 127) continue;
            if (seen++ % every == 0) pitched.push_back(&s);
        }
    }

    // Unpitched, the SoundFont's snares and cymbals.
    {
        size_t called = 0;
        for (const Sf2Sample* s : drums) {
            std::vector<int16_t> v = Played(*s);
            BrrPitch p = BrrDetectPitch(v.data(), v.size(), s->rate);
            if (!p.pitched) called++;
            else if (verbose) printf("  drum %s: pitched %.1f Hz (%.2f)\n", s->name.c_str(), p.hz, p.confidence);
        }
        printf("SoundFont snares and cymbals: called unpitched %zu of %zu\n", called, drums.size());
        noiseTotal += drums.size();
        noiseCalled += called;
        printf("unpitched in all: %.1f%% (target >= 90%%)\n", Percent(noiseCalled, noiseTotal));
    }

    // Real recordings: octave errors against the root key, and the shifted copies.
    size_t octaves = 0, gross = 0, unpitched = 0, shifts = 0, shiftsWithin = 0;
    double audioSeconds = 0, detectMs = 0;
    std::vector<double> offsets, shiftErrors;
    std::map<std::string, int> octaveFamilies;   // octave errors by the name's first word
    for (const Sf2Sample* s : pitched) {
        const Sf2Use& u = uses[s->header];
        int root = u.rootKey >= 0 ? u.rootKey : s->rootKey;
        // The pitch the sample was recorded at: the key at which the instrument plays it
        // unshifted, as its root key, coarse and fine tuning and the header's correction say.
        double refHz = BrrMidiHz(root - u.coarse - (s->correction + u.fineCents) / 100.0);
        std::vector<int16_t> v = Played(*s);
        Clock::time_point t0 = Clock::now();
        BrrPitch p = BrrDetectPitch(v.data(), v.size(), s->rate);
        detectMs += Ms(t0, Clock::now());
        audioSeconds += double(v.size()) / s->rate;
        if (!p.pitched) {
            unpitched++;
            if (verbose) printf("  %s: unpitched (%.2f, %.1f Hz) root %d\n", s->name.c_str(), p.confidence, p.hz, root);
            continue;
        }
        double e = BrrCents(p.hz, refHz);
        if (OctaveOff(e)) {
            octaves++;
            octaveFamilies[s->name.substr(0, s->name.find_first_of(" _("))]++;
        } else if (std::fabs(e) > 100) {
            gross++;
        }
        else offsets.push_back(std::fabs(e));
        if (verbose && std::fabs(e) > 100)
            printf("  %s: %.1f Hz, root %d (%.1f Hz): %+.0f cents (%.2f%s)\n", s->name.c_str(), p.hz, root,
                   refHz, e, p.confidence, p.otherHz > 0 ? ", octave doubt" : "");
        for (double shift : kShifts) {
            if (!shifted) break;
            std::vector<int16_t> moved;
            if (!BrrResample(v.data(), v.size(), s->rate, s->rate * std::exp2(-shift / 1200), moved))
                continue;
            BrrPitch q = BrrDetectPitch(moved.data(), moved.size(), s->rate);
            shifts++;
            double change = q.pitched ? BrrCents(q.hz, p.hz) : 1e9;
            double miss = std::fabs(change - shift);
            if (miss <= 3) shiftsWithin++;
            shiftErrors.push_back(std::min(miss, 1e4));
            if (verbose && miss > 3)
                printf("  %s shifted %+.0f: %+.2f (%s)\n", s->name.c_str(), shift, change, q.pitched ? "pitched" : "unpitched");
        }
    }
    size_t judged = pitched.size() - unpitched;
    printf("SoundFont pitched recordings: %zu; called unpitched %zu; of the rest, octave errors %zu "
           "(%.1f%% of all, target <= 5%%), other errors over a semitone %zu\n", pitched.size(), unpitched,
           octaves, Percent(octaves, pitched.size()), gross);
    printf("  octave errors by instrument:");
    for (const auto& f : octaveFamilies) printf(" %s %d", f.first.c_str(), f.second);
    printf("\n");
    printf("  against the root key and correction: median %.1f cents off, 90%% within %.1f cents\n",
           Median(offsets), offsets.empty() ? 0.0 : [&] {
               std::vector<double> o = offsets;
               std::sort(o.begin(), o.end());
               return o[size_t(0.9 * double(o.size() - 1))];
           }());
    printf("  shifted by -700..+700 cents (%zu copies of %zu): the change within +-3 cents for %.1f%% "
           "(target >= 95%%), median miss %.3f cents\n", shifts, judged, Percent(shiftsWithin, shifts),
           Median(shiftErrors));

    // Speed: the set as above, and plain 44.1 kHz tones of 1 and 10 seconds.
    printf("speed: %.2f ms per second of audio over the set (%.0f s)\n", detectMs / audioSeconds, audioSeconds);
    for (double seconds : {1.0, 10.0}) {
        ToneDesc d;
        d.kind = kToneSquare;
        d.hz = 220;
        d.seconds = seconds;
        std::vector<int16_t> v = MakeTone(d);
        std::vector<double> times;
        for (int r = 0; r < 20; r++) {
            Clock::time_point t0 = Clock::now();
            BrrPitch p = BrrDetectPitch(v.data(), v.size(), 44100);
            times.push_back(Ms(t0, Clock::now()));
            if (!p.pitched) printf("  (the tone came back unpitched)\n");
        }
        printf("speed: %.0f s at 44.1 kHz: %.2f ms, %.2f ms per second (target <= 20)\n", seconds,
               Median(times), Median(times) / seconds);
    }
    return 0;
}
