// pitch.cpp - the pitch detector: a normalised square difference function per frame (the
// autocorrelation through an FFT), the period chosen on the frames' mean with octave checks,
// then refined on a multiple of the period in each frame; and the root note of a recording.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "brr/brr.h"
#include "brr/note.h"
#include "brr/pitch.h"

using Complex = std::complex<double>;

// Frames after the attack that are analysed, in seconds of audio at most, and the quietest
// frame that still counts, against the loudest. The whole of a sustained part is taken, so that
// the same recording at another speed is measured on the same stretch of it.
static const double kSustainSeconds = 12;
// How long a loop is played on, or a stored stream rendered, for the detector.
static const double kPlayedSeconds = 2.5;
static const double kQuietest = 1e-2;
// A period is taken at the first peak of the mean curve that reaches this share of its highest.
static const double kPeakShare = 0.9;
// The mean curve's value at the period from which a recording counts as pitched, and the share
// of frames that must agree with it.
static const double kPitchedClarity = 0.72;
static const double kAgreeing = 0.5;
// A multiple of the period refines it while its peak keeps this share of the first peak's value.
static const double kKeepShare = 0.75;

// In-place radix-2 FFT of a (size a power of two); inverse without the 1/N scale.
static void Fft(std::vector<Complex>& a, const std::vector<Complex>& twiddle, bool inverse)
{
    size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        size_t step = n / len;
        for (size_t i = 0; i < n; i += len) {
            for (size_t k = 0; k < len / 2; k++) {
                Complex w = twiddle[k * step];
                if (inverse) w = std::conj(w);
                Complex u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The normalised square difference of frames x and y (w samples each) at lags 0..lags-1, into
// nx and ny: 2 r(t) / m(t), r the autocorrelation and m the energy of the overlapping parts.
// Both frames go through one complex FFT of size 2w, x as the real part and y as the imaginary.
static void Nsdf2(const double* x, const double* y, size_t w, size_t lags,
                  std::vector<Complex>& buf, const std::vector<Complex>& twiddle, double* nx,
                  double* ny)
{
    size_t n = 2 * w;
    buf.assign(n, Complex(0, 0));
    for (size_t i = 0; i < w; i++) buf[i] = Complex(x[i], y ? y[i] : 0);
    Fft(buf, twiddle, false);
    // The two spectra's powers, then both autocorrelations through one inverse FFT.
    std::vector<Complex> power(n);
    for (size_t k = 0; k < n; k++) {
        Complex z = buf[k], zc = std::conj(buf[(n - k) % n]);
        double pa = std::norm(z + zc) / 4, pb = std::norm(z - zc) / 4;
        power[k] = Complex(pa, pb);
    }
    Fft(power, twiddle, true);
    for (int which = 0; which < (y ? 2 : 1); which++) {
        const double* s = which ? y : x;
        double* out = which ? ny : nx;
        double m = 0;
        for (size_t i = 0; i < w; i++) m += 2 * s[i] * s[i];
        for (size_t t = 0; t < lags; t++) {
            if (t > 0) m -= s[t - 1] * s[t - 1] + s[w - t] * s[w - t];
            double r = (which ? power[t].imag() : power[t].real()) / double(n);
            out[t] = m > 1e-9 ? 2 * r / m : 0;
        }
    }
}

// The peak of curve c nearest lag t within +-span: its interpolated lag and value.
static bool PeakNear(const double* c, size_t lags, double t, double span, double& at, double& value)
{
    long lo = std::max(1L, long(std::floor(t - span)));
    long hi = std::min(long(lags) - 2, long(std::ceil(t + span)));
    if (lo > hi) return false;
    long best = lo;
    for (long i = lo; i <= hi; i++)
        if (c[i] > c[best]) best = i;
    double a = c[best - 1], b = c[best], d = c[best + 1];
    double den = a - 2 * b + d;
    double off = den < 0 ? 0.5 * (a - d) / den : 0;
    if (off > 0.5 || off < -0.5) off = 0;
    at = double(best) + off;
    value = b - 0.25 * (a - d) * off;
    return true;
}

// The key maxima of curve c: the highest point of each positive stretch after the first zero
// crossing, from lag lo on.
struct KeyMax {
    double lag, value;
};
static std::vector<KeyMax> KeyMaxima(const double* c, size_t lags, size_t lo)
{
    std::vector<KeyMax> keys;
    size_t t = 1;
    while (t < lags && c[t] > 0) t++;   // the lobe around lag 0
    long best = -1;
    for (; t + 1 < lags; t++) {
        if (c[t] > 0) {
            if (best < 0 || c[t] > c[best]) best = long(t);
        } else if (best >= 0) {
            double at, v;
            if (size_t(best) >= lo && PeakNear(c, lags, double(best), 1, at, v)) keys.push_back({at, v});
            best = -1;
        }
    }
    if (best >= 0 && size_t(best) >= lo && size_t(best) + 1 < lags) {
        double at, v;
        if (PeakNear(c, lags, double(best), 1, at, v)) keys.push_back({at, v});
    }
    return keys;
}

static size_t PowerOfTwoAtLeast(size_t n)
{
    size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// One detection's frames and curves: w samples a frame, a frame every hop samples, the lags
// looked at for the period (minLag to maxLag) and for its multiples (below lags).
struct Analysis {
    const int16_t* samples;
    double rate;
    size_t w, hop, minLag, maxLag, lags;
    std::vector<size_t> chosen;   // the frames of the sustained part
    std::vector<double> curves;   // each chosen frame's curve, lags values each
    std::vector<double> mean;     // their mean
};

// The frame size and the lags for count samples at rate; false when too few samples.
static bool Sizes(Analysis& an, size_t count)
{
    double highHz = std::min(kBrrPitchHighHz, an.rate / 4);
    an.maxLag = size_t(std::ceil(an.rate / kBrrPitchLowHz));
    an.w = PowerOfTwoAtLeast(2 * an.maxLag);
    if (an.w > count) {
        an.w = PowerOfTwoAtLeast(count + 1) / 2;
        an.maxLag = an.w / 2;
    }
    an.minLag = std::max<size_t>(2, size_t(std::floor(an.rate / highHz)));
    an.lags = an.w / 2 + 2;   // the refinement looks at multiples of the period up to w / 2
    an.hop = an.w / 2;
    return an.maxLag >= an.minLag + 4;
}

// The sustained part's frames: from the frame after the attack (the first frame at a quarter
// of the loudest's energy, each frame less its mean) on, while the frames stay above the
// quietest that counts. False for silence (under 2 LSB RMS).
static bool ChooseFrames(Analysis& an, size_t count)
{
    size_t frames = (count - an.w) / an.hop + 1;
    std::vector<double> energy(frames);
    double loudest = 0;
    for (size_t f = 0; f < frames; f++) {
        const int16_t* p = an.samples + f * an.hop;
        double sum = 0, sq = 0;
        for (size_t i = 0; i < an.w; i++) {
            sum += p[i];
            sq += double(p[i]) * p[i];
        }
        energy[f] = sq - sum * sum / double(an.w);
        loudest = std::max(loudest, energy[f]);
    }
    if (loudest < double(an.w) * 4.0) return false;
    size_t onset = 0;
    while (energy[onset] < 0.25 * loudest) onset++;
    size_t first = onset + 1 < frames ? onset + 1 : onset;
    size_t most = std::max<size_t>(1, size_t(std::ceil(kSustainSeconds * an.rate / double(an.hop))));
    for (size_t f = first; f < frames && an.chosen.size() < most; f++) {
        if (energy[f] < kQuietest * loudest) break;
        an.chosen.push_back(f);
    }
    if (an.chosen.empty()) an.chosen.push_back(onset);
    return true;
}

// Frame f less its mean, into out.
static void FrameAt(const Analysis& an, size_t f, std::vector<double>& out)
{
    const int16_t* p = an.samples + f * an.hop;
    double sum = 0;
    for (size_t i = 0; i < an.w; i++) sum += p[i];
    double dc = sum / double(an.w);
    for (size_t i = 0; i < an.w; i++) out[i] = p[i] - dc;
}

// The curve of each chosen frame, two frames at a time, and their mean.
static void Curves(Analysis& an)
{
    size_t w = an.w, lags = an.lags, n = an.chosen.size();
    std::vector<Complex> twiddle(w);
    const double pi = 3.14159265358979323846;
    for (size_t k = 0; k < w; k++) twiddle[k] = std::polar(1.0, -pi * double(k) / double(w));
    an.curves.assign(n * lags, 0.0);
    an.mean.assign(lags, 0.0);
    std::vector<double> fx(w), fy(w);
    std::vector<Complex> buf;
    for (size_t c = 0; c < n; c += 2) {
        FrameAt(an, an.chosen[c], fx);
        bool pair = c + 1 < n;
        if (pair) FrameAt(an, an.chosen[c + 1], fy);
        Nsdf2(fx.data(), pair ? fy.data() : nullptr, w, lags, buf, twiddle, &an.curves[c * lags],
              pair ? &an.curves[(c + 1) * lags] : nullptr);
    }
    for (size_t c = 0; c < n; c++)
        for (size_t t = 0; t < lags; t++) an.mean[t] += an.curves[c * lags + t] / double(n);
}

// The period: the first key maximum of the mean curve within the range that comes close to
// the highest, so that a sub-octave that repeats as well does not win; its value in clarity,
// and in otherPeriod the octave in doubt (the half period repeating nearly as well, or the
// double repeating better), 0 for none. False when the curve has no key maximum.
static bool Period(const Analysis& an, double& period, double& clarity, double& otherPeriod)
{
    std::vector<KeyMax> keys = KeyMaxima(an.mean.data(), an.maxLag + 2, an.minLag);
    if (keys.empty()) return false;
    double top = 0;
    for (const KeyMax& k : keys) top = std::max(top, k.value);
    const KeyMax* pick = &keys[0];
    for (const KeyMax& k : keys)
        if (k.value >= kPeakShare * top) {
            pick = &k;
            break;
        }
    period = pick->lag;
    clarity = pick->value;
    double at, v;
    const double* mean = an.mean.data();
    otherPeriod = 0;
    if (period / 2 >= double(an.minLag) && PeakNear(mean, an.lags, period / 2, period / 8, at, v) &&
        v > 0.75 * clarity)
        otherPeriod = at;
    else if (2 * period <= double(an.maxLag) &&
             PeakNear(mean, an.lags, 2 * period, period / 8, at, v) && v > clarity + 0.02)
        otherPeriod = at;
    return true;
}

// The period in one frame's curve: the peak nearest the highest multiple of the period that
// fits, divided by that multiple, walking up the multiples so that a drifting pitch is followed
// from one to the next while the peaks stay nearly as high as the first (past that, a changing
// pitch has smeared them and the neighbouring peak may be taken). False when the frame does
// not repeat near the period; value is the first peak's.
static bool FramePeriod(const Analysis& an, const double* curve, double period, double& guess,
                        double& value)
{
    size_t lags = an.lags;
    int multiple = std::max(1, int(std::floor((double(lags - 2) - period / 4) / period)));
    double at;
    if (!PeakNear(curve, lags, period, std::max(1.0, period / 4), at, value) || value <= 0.2)
        return false;
    guess = at;
    for (int m = 2; m <= multiple; m = m == multiple ? multiple + 1 : std::min(2 * m, multiple)) {
        double a2, v2;
        if (!PeakNear(curve, lags, guess * m, std::max(1.0, guess / 4), a2, v2) || v2 < kKeepShare * value)
            break;
        guess = a2 / m;
    }
    return std::fabs(std::log2(guess / period)) <= 50.0 / 1200;
}

// The refined period: the frames' periods that agree with their median, averaged on a log
// scale weighted by their peaks; how many agree in *agree. 0 when no frame repeats.
static double Refined(const Analysis& an, double period, size_t* agree)
{
    std::vector<double> logs, weights;
    for (size_t c = 0; c < an.chosen.size(); c++) {
        double guess = 0, value = 0;
        if (!FramePeriod(an, &an.curves[c * an.lags], period, guess, value)) continue;
        logs.push_back(std::log2(guess));
        weights.push_back(value);
    }
    *agree = 0;
    if (logs.empty()) return 0;
    std::vector<double> sorted = logs;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    double median = sorted[sorted.size() / 2];
    double sum = 0, wsum = 0;
    for (size_t i = 0; i < logs.size(); i++) {
        if (std::fabs(logs[i] - median) > 35.0 / 1200) continue;
        sum += logs[i] * weights[i];
        wsum += weights[i];
        ++*agree;
    }
    return std::exp2(sum / wsum);
}

BrrPitch BrrDetectPitch(const int16_t* samples, size_t count, double rate)
{
    BrrPitch result;
    if (!samples || rate <= 0 || count < 64) return result;
    Analysis an;
    an.samples = samples;
    an.rate = rate;
    if (!Sizes(an, count) || !ChooseFrames(an, count)) return result;
    Curves(an);
    double period = 0, clarity = 0, otherPeriod = 0;
    if (!Period(an, period, clarity, otherPeriod)) return result;
    size_t agree = 0;
    double refined = Refined(an, period, &agree);
    if (refined <= 0) return result;
    result.hz = rate / refined;
    result.confidence = std::max(0.0, std::min(1.0, clarity));
    result.pitched = clarity >= kPitchedClarity && double(agree) >= kAgreeing * double(an.chosen.size());
    if (otherPeriod > 0) result.otherHz = result.hz * period / otherPeriod;
    return result;
}

BrrPitch BrrDetectPitchLooped(const int16_t* samples, size_t count, size_t loopStart, double rate)
{
    if (loopStart == 0 || loopStart >= count) return BrrDetectPitch(samples, count, rate);
    // The first pass and the loop played on for the part that is analysed, and a little more.
    size_t want = loopStart + size_t(kPlayedSeconds * rate);
    std::vector<int16_t> played(samples, samples + count);
    while (played.size() < want) played.insert(played.end(), samples + loopStart, samples + count);
    return BrrDetectPitch(played.data(), played.size(), rate);
}

BrrPitch BrrDetectStreamPitch(const uint8_t* data, size_t size, long loopBlock)
{
    size_t ticks = size_t(kPlayedSeconds * kBrrOutputRate);
    std::vector<int16_t> out = BrrRender(data, size, kBrrPitchUnity, loopBlock, ticks);
    return BrrDetectPitch(out.data(), out.size(), kBrrOutputRate);
}

double BrrSmplHz(const WavSmpl& smpl)
{
    if (!smpl.present || smpl.cut || smpl.unityNote > 127) return 0;
    return BrrMidiHz(double(smpl.unityNote) + double(smpl.pitchFraction) / 4294967296.0);
}

BrrRoot BrrRootOf(const BrrPitch& detected, const WavSmpl& smpl, double givenHz)
{
    BrrRoot root;
    root.confidence = detected.confidence;
    if (givenHz > 0) {
        root.source = kBrrRootGiven;
        root.pitched = true;
        root.hz = givenHz;
        return root;
    }
    double chunk = BrrSmplHz(smpl);
    if (!detected.pitched) {
        if (chunk > 0) {
            root.source = kBrrRootSmpl;
            root.hz = chunk;
        }
        return root;
    }
    root.source = kBrrRootDetected;
    root.pitched = true;
    root.hz = detected.hz;
    if (chunk <= 0) return root;
    // The chunk settles an octave the recording leaves in doubt.
    if (detected.otherHz > 0 && std::fabs(BrrCents(detected.otherHz, chunk)) <= 100 &&
        std::fabs(BrrCents(detected.hz, chunk)) > 100)
        root.hz = detected.otherHz;
    if (std::fabs(BrrCents(root.hz, chunk)) > 100) {
        BrrNote said = BrrNoteOf(chunk), found = BrrNoteOf(root.hz);
        char buf[200];
        snprintf(buf, sizeof buf,
                 "the smpl chunk names %s, but the recording plays %s %+.0f cents; using %s",
                 BrrNoteName(said.midi).c_str(), BrrNoteName(found.midi).c_str(), found.cents,
                 BrrNoteName(found.midi).c_str());
        root.warning = buf;
    }
    return root;
}

const char* BrrRootSourceName(BrrRootSource source)
{
    switch (source) {
    case kBrrRootDetected: return "detected";
    case kBrrRootSmpl: return "smpl";
    case kBrrRootGiven: return "given";
    case kBrrRootNone: break;
    }
    return "none";
}
