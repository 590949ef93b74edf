// pipeline.cpp - WAV file to BRR bytes: the read, the loop, the rate, the layout and the
// encoding, each step with its messages and exit codes.
#include "brr/pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "brr/brr.h"
#include "brr/encode_gauss.h"
#include "brr/exitcodes.h"
#include "brr/fit.h"
#include "brr/note.h"
#include "brr/wav.h"

// Takes a WAV file to encoded blocks in stages that share one EncodeSource. EncodeRead fills it
// with the samples, the loop and the rates; EncodeTune adds the root and a tuned rate when a
// tuning is asked for; EncodeRate settles the rate to store at, and EncodeAt prepares and encodes
// the samples at that rate. EncodeWavFile runs them in this order and stops at the first refusal.
// The order matters, because EncodeRate looks for the tuned rate that EncodeTune leaves behind.
// The two functions at the top write and read rates as text.
std::string EncodeRateText(double rate)
{
    char text[32];
    if (rate == std::floor(rate)) snprintf(text, sizeof text, "%.0f", rate);
    else snprintf(text, sizeof text, "%.2f", rate);
    return text;
}

// Takes digits with an optional fraction and nothing else: no sign, space or exponent. *rate is
// written only on success.
bool EncodeParseRate(const char* text, double* rate)
{
    const char* p = text;
    size_t whole = 0, fraction = 0;
    while (*p >= '0' && *p <= '9') p++, whole++;
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') p++, fraction++;
        // A point needs digits after it, so "32000." is refused; ".5" fails the next test for want
        // of a whole part.
        if (fraction == 0) return false;
    }
    if (whole == 0 || *p != '\0' || whole > 9) return false;
    double v = strtod(text, nullptr);
    if (v < kBrrRateMin || v > kBrrRateMax) return false;
    *rate = v;
    return true;
}

static Verdict NoMemory(const EncodeRequest& req)
{
    return Failed(kSnesbrrNoMemory, "The WAV file %s is too long to convert in the memory available",
                  req.path.c_str());
}

// The loop of the file's smpl chunk.
static Verdict SmplLoop(const EncodeRequest& req, const WavAudio& wav, BrrLoop& loop)
{
    if (Verdict v = WavSmplLoop(wav, loop.start, loop.end); !v)
        return Within("Cannot use the loop of the WAV file " + req.path + ": ", v);
    // Set only once the chunk has given a loop, so after a refusal the loop stays off.
    loop.on = true;
    return Done();
}

// The loop the request gives a recording of count samples: the smpl chunk's, or one from a
// start to the last sample; then the end given by hand.
static Verdict TakeLoop(const EncodeRequest& req, const WavAudio& wav, BrrLoop& loop)
{
    const char* path = req.path.c_str();
    size_t count = wav.samples.size();
    loop = BrrLoop();
    if (req.loopSmpl) {
        if (Verdict v = SmplLoop(req, wav, loop); !v) return v;
    } else if (req.loopStart) {
        // A start of 0 means that no loop was asked for. Of 100 samples, 99 is the last start
        // accepted, a loop of one sample; when the loop is to be searched for, a later start
        // passes too.
        if (req.loopStart >= count && !req.loopSearched)
            return Failed(kSnesbrrBadLoop, "The loop start %llu lies at or past the end of %s (%zu samples)",
                          (unsigned long long)req.loopStart, path, count);
        // A start past the end stays for the search to report; it never reaches the encoder.
        loop = {true, size_t(std::min<uint64_t>(req.loopStart, SIZE_MAX)), count ? count - 1 : 0};
    }
    // An end given by hand only moves the end of a loop that exists; without one it is ignored.
    if (!req.hasLoopEnd || !loop.on) return Done();
    if (req.loopEnd >= count)
        return Failed(kSnesbrrBadLoop, "The loop end %llu lies at or past the end of %s (%zu samples)",
                      (unsigned long long)req.loopEnd, path, count);
    // The end is inclusive, so an end equal to the start is a valid loop of one sample. A start
    // past the recording is not compared, as it was let through above on purpose.
    if (req.loopEnd < loop.start && loop.start < count)
        return Failed(kSnesbrrBadLoop, "The loop end %llu lies before the loop start %zu in %s",
                      (unsigned long long)req.loopEnd, loop.start, path);
    // The cast loses nothing, since the end is known to be below count.
    loop.end = size_t(req.loopEnd);
    return Done();
}

Verdict EncodeRead(const EncodeRequest& req, EncodeSource& src)
{
    src = EncodeSource();
    WavAudio wav;
    try {
        if (Verdict v = WavReadFile(req.path.c_str(), wav); !v)
            return Within("Cannot use the WAV file " + req.path + ": ", v);
    } catch (const std::bad_alloc&) {
        return NoMemory(req);
    }
    if (wav.truncated) {
        char text[200];
        snprintf(text, sizeof text,
                 "the data chunk claims %llu bytes but the file ends before; encoding the %zu "
                 "whole frames that are there",
                 (unsigned long long)wav.claimedBytes, wav.samples.size());
        src.warnings.push_back(text);
    }
    // The verdict is held back rather than returned at once, so src is filled in even when the
    // loop is refused. This must come before the samples are moved out below, because TakeLoop
    // checks the loop against their count.
    Verdict v = TakeLoop(req, wav, src.loop);
    src.smpl = wav.smpl;
    src.fileRate = wav.rate;
    // A file without a rate gets 1.0, so that later ratios have a nonzero divisor. fileRate keeps
    // the 0, by which tuning and resampling are refused.
    src.rate = wav.rate ? wav.rate : 1.0;
    src.samples = std::move(wav.samples);
    return v;
}

// The highest rate at which the source fits req.room bytes.
static Verdict FitRate(const EncodeRequest& req, const EncodeSource& src, double* rate)
{
    size_t count = src.samples.size();
    // TakeLoop lets such a start through when the loop is to be searched for, so it is checked
    // again before fitting.
    if (src.loop.on && src.loop.start >= count)
        return Failed(kSnesbrrBadLoop, "The loop start %zu lies at or past the end of %s (%zu samples)",
                      src.loop.start, req.path.c_str(), count);
    // A fit never goes above the source's own rate, even where there is room to spare.
    double top = std::min(src.rate, double(kBrrRateMax));
    BrrFit fit = BrrFitRate(count, src.loop, src.rate, top, req.room);
    if (fit.found) {
        *rate = fit.rate;
        return Done();
    }
    // Zero bytes means that no candidate rate left any blocks to measure, so there is no size to
    // report.
    if (fit.bytes == 0)
        return Failed(kVerdictRefused, "The sample cannot be fitted: it is too short for any rate");
    return Failed(kVerdictRefused,
                  "Input sample too large at every rate from %.0f Hz up.\nSize: %zu bytes at %s Hz\n"
                  "Free: %zu bytes",
                  std::min(kBrrFitFloorRate, top), fit.bytes, EncodeRateText(fit.rate).c_str(),
                  req.room);
}

void EncodeRoot(const EncodeRequest& req, EncodeSource& src)
{
    BrrPitch detected;
    if (req.rootHz <= 0) {
        // A loop whose end lies outside the samples is passed on as 0, no loop.
        size_t loopStart = src.loop.on && src.loop.end < src.samples.size() ? src.loop.start : 0;
        // What follows the loop's end is left out of the detection. The end is inclusive: an end
        // of 999 gives 1000 samples.
        size_t count = src.loop.on ? std::min(src.samples.size(), src.loop.end + 1) : src.samples.size();
        detected = BrrDetectPitchLooped(src.samples.data(), count, loopStart, src.rate);
    }
    src.root = BrrRootOf(detected, src.smpl, req.rootHz);
    // Tells EncodeTune that the root is known, so it is not detected twice. This function does not
    // test the flag itself, and a second call may add its warning again.
    src.rooted = true;
    if (!src.root.warning.empty()) src.warnings.push_back(src.root.warning);
}

Verdict EncodeTune(const EncodeRequest& req, EncodeSource& src)
{
    // Cleared first, so that after a refusal, or without a tuning, EncodeRate finds no tuned rate
    // from an earlier call.
    src.tunedRate = 0;
    src.tuneCents = 0;
    if (req.tuneHz <= 0) return Done();
    if (!src.rooted) EncodeRoot(req, src);
    const char* path = req.path.c_str();
    if (src.fileRate == 0)
        return Failed(kSnesbrrBadFormat, "The WAV file %s gives no sample rate to tune from", path);
    if (!src.root.pitched)
        return Failed(kSnesbrrBadFormat,
                      "The WAV file %s has no clear pitch, so it cannot be tuned to %s; give its "
                      "note with --root NOTE to tune it all the same",
                      path, req.tuneWhat.c_str());
    double rate = BrrRateForNote(src.root.hz, req.tunePitch, req.tuneHz);
    double stored = rate;
    // A loop's length at the stored rate is a whole number of samples: the rate is moved to
    // the nearest at which it is exactly that, so that the loop plays at the pitch the rest of
    // the sample does. Tuning wins over a block-aligned loop rate.
    if (src.loop.on && src.loop.end >= src.loop.start) {
        double length = double(src.loop.end - src.loop.start + 1);
        // For a loop of 100 samples at 44100 Hz and a wanted rate of 32000, the stored length is
        // 72.56, rounded to 73, and the rate becomes 44100 * 73 / 100 = 32193. The lower bound of
        // 1 keeps a very short loop from rounding to no samples and a rate of 0.
        double at = std::max(1.0, std::floor(length * rate / src.rate + 0.5));
        stored = src.rate * at / length;
    }
    // The limits apply to the moved rate, the one that will be used.
    if (stored < kBrrRateMin || stored > kBrrRateMax)
        return Failed(kSnesbrrBadFormat,
                      "Tuning %s to %s needs a rate of %s Hz, outside %u to %u Hz", path,
                      req.tuneWhat.c_str(), EncodeRateText(stored).c_str(), kBrrRateMin, kBrrRateMax);
    src.tunedRate = stored;
    // Negative when the rate was moved up, as a recording stored at a higher rate sounds lower at
    // the same pitch; the example above gives about -10.4 cents.
    src.tuneCents = BrrCents(rate, stored);
    return Done();
}

// The DSP pitch that plays the whole note nearest the root, so a root some cents off is corrected.
// With a 440 Hz root stored at 16000 Hz, pitch 1000h plays 880 Hz, so the result is 800h. 0 means
// that the root or the rate is not known; a real result is held within 1 to 3FFFh.
unsigned EncodeRootPitch(const EncodeSource& src, double rate)
{
    if (src.root.hz <= 0 || rate <= 0) return 0;
    double note = BrrMidiHz(BrrNoteOf(src.root.hz).midi);
    double p = std::floor(BrrPitchForNote(BrrHzAtUnity(src.root.hz, rate), note) + 0.5);
    return p > kBrrPitchMax ? kBrrPitchMax : p < 1 ? 1u : unsigned(p);
}

Verdict EncodeRate(const EncodeRequest& req, const EncodeSource& src, double* rate)
{
    *rate = src.rate;
    if (src.tunedRate > 0) {
        if (req.rate || req.fit)
            return Failed(kSnesbrrBadFormat, "A tuning chooses the rate itself; give a rate, a fit or a tuning");
        *rate = src.tunedRate;
        return Done();
    }
    // A missing file rate matters only when the rate is to change; otherwise the samples go
    // through at their own rate, whatever it is.
    if ((req.rate || req.fit) && src.fileRate == 0)
        return Failed(kSnesbrrBadFormat, "The WAV file %s gives no sample rate to resample from",
                      req.path.c_str());
    if (req.rate) *rate = req.rate;
    // When a rate and a fit are both given, a fit that succeeds replaces the rate and is not
    // limited by it.
    return req.fit ? FitRate(req, src, rate) : Done();
}

// src is only read, so one source can be encoded at several rates in turn.
Verdict EncodeAt(const EncodeRequest& req, const EncodeSource& src, double rate,
                 EncodeResult& out)
{
    out = EncodeResult();
    std::vector<int16_t> pcm;
    try {
        if (Verdict v = BrrPrepare(src.samples.data(), src.samples.size(), src.loop, src.rate,
                                   rate, pcm, out.plan);
            !v)
            return Within("Cannot encode the WAV file " + req.path + " at " + EncodeRateText(rate) +
                              " Hz: ",
                          v);
        // The Gaussian-aware encoding has the plain one's layout and size.
        BrrSearch search;
        BrrGaussSearch gauss;
        // Only one of the two searches runs, but both get the callback, so progress is reported
        // whichever is chosen.
        search.progress = gauss.progress = req.progress;
        search.progressContext = gauss.progressContext = req.progressContext;
        // Count and loop start come from the plan, not from src, because they must describe the
        // prepared samples in pcm.
        out.bytes = req.gauss ? BrrEncodeGauss(pcm.data(), out.plan.count, out.plan.loopStart, gauss)
                              : BrrEncode(pcm.data(), out.plan.count, out.plan.loopStart, search);
    } catch (const std::bad_alloc&) {
        // Drops the plan that may already have been filled in, so no partial result is left.
        out = EncodeResult();
        return NoMemory(req);
    }
    out.rate = rate;
    return Done();
}

// src belongs to the caller, who can still read its warnings, and the root where one was found,
// after a later stage has refused.
Verdict EncodeWavFile(const EncodeRequest& req, EncodeSource& src, EncodeResult& out)
{
    if (Verdict v = EncodeRead(req, src); !v) return v;
    if (Verdict v = EncodeTune(req, src); !v) return v;
    double rate = 0;
    if (Verdict v = EncodeRate(req, src, &rate); !v) return v;
    return EncodeAt(req, src, rate, out);
}
