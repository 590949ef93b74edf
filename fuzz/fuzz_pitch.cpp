// fuzz_pitch.cpp - fuzzes the note reader and the pitch detector. A note that reads must give a
// frequency in range, and one that a name gives must read back from that name; whatever the
// detector is given, a pitched result lies within the range it looks in.
// Input: a mode byte; mode even: the rest is the text of a note (NOTE or NOTE@PITCH);
// mode odd: a rate (2 bytes), a loop start (2; used when mode has bit 1), then 16-bit samples.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brr/note.h"
#include "brr/pitch.h"

static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (!(data[0] & 1)) {
        std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        double hz = 0;
        unsigned pitch = 0;
        Verdict v = BrrParseNote(text.c_str(), hz);
        if (v) {
            Check(hz >= 8 * 0.94 && hz <= 20000, "a note's frequency is in range");
            BrrNote n = BrrNoteOf(hz);
            Check(n.cents >= -50 && n.cents < 50, "cents within a half step");
            double back = 0;
            Check(bool(BrrParseNote(BrrNoteName(n.midi).c_str(), back)), "a note's name reads back");
            Check(std::fabs(BrrCents(hz, back) - n.cents) < 1e-6, "the name is the nearest note");
        } else {
            Check(!v.message.empty(), "a refusal says why");
        }
        if (BrrParseTune(text.c_str(), hz, pitch))
            Check(pitch >= 1 && pitch <= kBrrPitchMax && hz > 0, "a tuning's pitch is in range");
        return 0;
    }
    if (size < 5) return 0;
    double rate = 1000 + double((data[1] | data[2] << 8) % 47001);
    size_t loop = (data[0] & 2) ? size_t(data[3] | data[4] << 8) : 0;
    std::vector<int16_t> samples((size - 5) / 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = int16_t(data[5 + 2 * i] | data[6 + 2 * i] << 8);
    BrrPitch p = BrrDetectPitchLooped(samples.data(), samples.size(), loop, rate);
    if (p.pitched) {
        Check(p.hz >= kBrrPitchLowHz * 0.9 && p.hz <= rate / 2, "the pitch lies in the range");
        Check(p.confidence > 0 && p.confidence <= 1, "the confidence is a share");
    }
    return 0;
}
