// tones.h - generated test signals of a known pitch, and unpitched ones, for the pitch
// detector's tests and benchmark: sine, band-limited square, plucked string, with vibrato and
// noise; white and pink noise, a cymbal and a snare; and the octave-error test on a result.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

enum ToneKind { kToneSine, kToneSquare, kTonePluck };

struct ToneDesc {
    ToneKind kind = kToneSine;
    double hz = 440;            // the fundamental
    double rate = 44100;
    double seconds = 1;
    double vibratoCents = 0;    // depth either way
    double vibratoHz = 5.5;
    double snrDb = 0;           // white noise at this SNR over the whole tone (0: none)
    uint32_t seed = 1;
};

enum NoiseKind { kNoiseWhite, kNoisePink, kNoiseCymbal, kNoiseSnare };

// A deterministic source of uniform values in [0, 1) and of normal ones.
struct ToneRandom {
    uint32_t state;
    double Uniform()
    {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    }
    double Normal()
    {
        double u = std::max(Uniform(), 1e-12), v = Uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
};

// An octave error: a detected pitch this many cents from the reference lies within a semitone
// of the reference moved by whole octaves, but not of the reference itself.
inline bool OctaveOff(double cents)
{
    double octaves = std::round(cents / 1200);
    return octaves != 0 && std::fabs(cents - 1200 * octaves) <= 100;
}

inline std::vector<int16_t> ToneQuantise(const std::vector<double>& v, double peak)
{
    double top = 1e-12;
    for (double x : v) top = std::max(top, std::fabs(x));
    std::vector<int16_t> out(v.size());
    for (size_t i = 0; i < v.size(); i++) out[i] = int16_t(std::lround(v[i] / top * peak));
    return out;
}

// The tone at half of full scale; a kind it does not know stops the program.
inline std::vector<int16_t> MakeTone(const ToneDesc& d)
{
    const double pi = 3.14159265358979323846;
    size_t n = size_t(d.seconds * d.rate);
    std::vector<double> v(n, 0.0);
    double limit = 0.45 * d.rate;   // harmonics stay below the Nyquist frequency
    double phase = 0;
    ToneRandom random{d.seed};
    // Harmonic k's phase is k times the fundamental's: its sine comes from powers of e^(i phase).
    // A plucked string's harmonic k has sin(pi k p) / k^2 (plucked at p = 0.27 of its length),
    // and the higher ones die away sooner.
    std::vector<double> amp, fall, env;
    for (int k = 1; k <= (d.kind == kTonePluck ? 40 : 1 << 20) && k * d.hz < limit; k++) {
        if (d.kind == kToneSine && k > 1) break;
        if (d.kind == kToneSquare) amp.push_back(k % 2 ? 1.0 / k : 0.0);
        else if (d.kind == kTonePluck) amp.push_back(std::sin(pi * k * 0.27) / (k * k));
        else amp.push_back(1.0);
        fall.push_back(d.kind == kTonePluck ? std::exp(-(1.5 + 0.8 * k) / d.rate) : 1.0);
        env.push_back(1.0);
    }
    if (d.kind != kToneSine && d.kind != kToneSquare && d.kind != kTonePluck) {
        fprintf(stderr, "MakeTone: unknown kind %d\n", int(d.kind));
        abort();
    }
    for (size_t i = 0; i < n; i++) {
        double t = double(i) / d.rate;
        double x = 0, c = std::cos(phase), s = std::sin(phase), re = c, im = s;
        for (size_t k = 0; k < amp.size(); k++) {
            x += amp[k] * env[k] * im;
            env[k] *= fall[k];
            double r = re * c - im * s;
            im = re * s + im * c;
            re = r;
        }
        if (d.kind == kTonePluck && t < 0.004) x += 0.3 * (random.Uniform() - 0.5) * (1 - t / 0.004);
        v[i] = x;
        double f = d.hz * std::exp2(d.vibratoCents / 1200 * std::sin(2 * pi * d.vibratoHz * t));
        phase += 2 * pi * f / d.rate;
        if (phase > 2 * pi) phase -= 2 * pi;
    }
    if (d.snrDb > 0) {
        double power = 0;
        for (double x : v) power += x * x;
        double rms = std::sqrt(power / double(std::max<size_t>(n, 1))) * std::pow(10.0, -d.snrDb / 20);
        for (double& x : v) x += rms * random.Normal();
    }
    return ToneQuantise(v, 16000);
}

// Seconds of an unpitched signal at rate; a kind it does not know stops the program.
inline std::vector<int16_t> MakeNoise(NoiseKind kind, double rate, double seconds, uint32_t seed)
{
    const double pi = 3.14159265358979323846;
    size_t n = size_t(seconds * rate);
    std::vector<double> v(n, 0.0);
    ToneRandom random{seed};
    double b[3] = {0, 0, 0};
    // A cymbal: many inharmonic partials from 300 Hz up, each dying at its own rate, over noise.
    std::vector<double> freq, decay, amp;
    if (kind == kNoiseCymbal)
        for (int k = 0; k < 80; k++) {
            freq.push_back(300 * std::pow(std::min(40.0, rate * 0.45 / 300), random.Uniform()));
            decay.push_back(1 + 4 * random.Uniform());
            amp.push_back(0.2 + random.Uniform());
        }
    for (size_t i = 0; i < n; i++) {
        double t = double(i) / rate;
        double white = random.Normal();
        switch (kind) {
        case kNoiseWhite: v[i] = white; break;
        case kNoisePink:   // three one-pole stages approximate the 1/f slope
            b[0] = 0.99765 * b[0] + white * 0.0990460;
            b[1] = 0.96300 * b[1] + white * 0.2965164;
            b[2] = 0.57000 * b[2] + white * 1.0526913;
            v[i] = b[0] + b[1] + b[2] + white * 0.1848;
            break;
        case kNoiseCymbal: {
            double x = 0;
            for (size_t k = 0; k < freq.size(); k++)
                x += amp[k] * std::exp(-t * decay[k]) * std::sin(2 * pi * freq[k] * t + k);
            v[i] = x / 8 + 0.5 * white * std::exp(-t * 2.5);
            break;
        }
        case kNoiseSnare:   // the drum's body, gone in a few tens of milliseconds, and its wires
            v[i] = 0.8 * std::exp(-t / 0.03) * (std::sin(2 * pi * 185 * t) + 0.5 * std::sin(2 * pi * 330 * t)) +
                   white * std::exp(-t / 0.12) * 0.5;
            break;
        default:
            fprintf(stderr, "MakeNoise: unknown kind %d\n", int(kind));
            abort();
        }
    }
    return ToneQuantise(v, 16000);
}
