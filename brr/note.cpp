// note.cpp - note names and frequencies, and the tuning arithmetic of the DSP pitch.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brr/brr.h"
#include "brr/exitcodes.h"
#include "brr/note.h"

// Works in equal temperament around 440 Hz at MIDI note 69, and the rest of the code builds on
// that conversion. Text comes in through BrrParseNote, which turns a name into a MIDI number and
// then a frequency, or takes a frequency as written; BrrParseTune splits its text at the @ and
// hands the front part to it. The tuning functions at the end rearrange one proportion between
// rate, DSP pitch and fundamental. Nothing here keeps state between calls.
double BrrMidiHz(double midi) { return 440.0 * std::exp2((midi - 69.0) / 12.0); }
double BrrHzMidi(double hz) { return 69.0 + 12.0 * std::log2(hz / 440.0); }
double BrrCents(double a, double b) { return 1200.0 * std::log2(a / b); }

BrrNote BrrNoteOf(double hz)
{
    double m = BrrHzMidi(hz);
    BrrNote n;
    // Adding a half and taking the floor rounds to the nearest note: 450 Hz is about 69.39, so
    // note 69 and some 39 cents.
    n.midi = int(std::floor(m + 0.5));
    n.cents = (m - n.midi) * 100.0;
    if (n.cents >= 50.0) {   // rounding at exactly half a semitone
        n.midi++;
        n.cents -= 100.0;
    }
    return n;
}

std::string BrrNoteName(int midi)
{
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                           "F#", "G", "G#", "A", "A#", "B"};
    // Division truncates toward zero, so a negative note is first lowered by 11 to round down: -1
    // gives octave -2 and pc 11, keeping the index within kNames.
    int octave = (midi >= 0 ? midi / 12 : (midi - 11) / 12) - 1;
    int pc = midi - (octave + 1) * 12;
    char buf[16];
    snprintf(buf, sizeof buf, "%s%d", kNames[pc], octave);
    return buf;
}

// A decimal number at p (digits, optionally one point and more digits, no sign): its value and
// where it ends; false when p holds no digit.
static bool Decimal(const char* p, double& v, const char*& end)
{
    const char* q = p;
    while (isdigit((unsigned char)*q)) q++;
    bool whole = q > p;
    if (*q == '.') {
        q++;
        const char* f = q;
        while (isdigit((unsigned char)*q)) q++;
        // Digits on one side of the point are enough: "5." and ".5" pass, a lone point does not.
        if (!whole && q == f) return false;
    } else if (!whole) {
        return false;
    }
    // strtod may read further than the scan, into an exponent for instance. end comes from the
    // scan, so callers find the "e" left over and refuse the text.
    v = strtod(p, nullptr);
    end = q;
    return true;
}

static Verdict Refuse(const char* text, const char* why)
{
    return Failed(kSnesbrrUsage, "'%.40s' is not a note: %s", text, why);
}

static const char kNoteForms[] =
    "give a name with an octave (C4, F#3, Eb5), optionally with cents (A4-12), or a frequency "
    "(440Hz)";

Verdict BrrParseNote(const char* text, double& hz)
{
    const char* p = text;
    if (isdigit((unsigned char)*p) || *p == '.') {
        double v;
        const char* end;
        if (!Decimal(p, v, end)) return Refuse(text, kNoteForms);
        // The tests run left to right and stop at the terminator, so end[2] is read only after two
        // letters have matched.
        bool unit = toupper((unsigned char)end[0]) == 'H' && toupper((unsigned char)end[1]) == 'Z' &&
                    !end[2];
        if (!unit) return Refuse(text, kNoteForms);
        if (v < 8 || v > 20000) return Refuse(text, "frequencies from 8 Hz to 20000 Hz can be given");
        hz = v;
        return Done();
    }
    static const int kSteps[7] = {9, 11, 0, 2, 4, 5, 7};   // A..G above C
    char letter = char(toupper((unsigned char)*p));
    if (letter < 'A' || letter > 'G') return Refuse(text, kNoteForms);
    int pc = kSteps[letter - 'A'];
    p++;
    // The step may leave 0..11 and carries into the next octave: Cb4 is 60 - 1 = 59, the same note
    // as B3. Only a small b is a flat.
    if (*p == '#') {
        pc++;
        p++;
    } else if (*p == 'b') {
        pc--;
        p++;
    }
    // A minus here belongs to the octave, a later one to the cents: C-1-12 is octave -1, 12 cents
    // down.
    bool below = *p == '-';
    if (below) p++;
    if (!isdigit((unsigned char)*p)) return Refuse(text, kNoteForms);
    long octave = 0;
    while (isdigit((unsigned char)*p)) {
        octave = octave * 10 + (*p++ - '0');
        // Tested at each digit, so a long run of digits cannot overflow octave.
        if (octave > 100) return Refuse(text, "the octave is out of range");
    }
    if (below) octave = -octave;
    double cents = 0;
    if (*p == '+' || *p == '-') {
        double sign = *p == '-' ? -1 : 1;
        const char* end;
        if (!Decimal(p + 1, cents, end) || *end) return Refuse(text, kNoteForms);
        if (cents > 100) return Refuse(text, "cents lie within -100 and +100");
        cents *= sign;
        p = end;
    }
    if (*p) return Refuse(text, kNoteForms);
    long midi = (octave + 1) * 12 + pc;
    // The range holds for the note before cents, which may reach slightly beyond it.
    if (midi < 0 || midi > 127) return Refuse(text, "notes from C-1 to G9 can be given");
    hz = BrrMidiHz(double(midi) + cents / 100.0);
    return Done();
}

Verdict BrrParseTune(const char* text, double& hz, unsigned& pitch)
{
    const char* at = strchr(text, '@');
    if (!at) return Failed(kSnesbrrUsage, "'%.40s' is not NOTE@PITCH (for example C4@1000)", text);
    std::string note(text, size_t(at - text));
    // hz is already set if the pitch is refused below, so callers must go by the verdict.
    if (Verdict v = BrrParseNote(note.c_str(), hz); !v) return v;
    const char* p = at + 1;
    char* end = nullptr;
    // strtoul would skip spaces and take a sign; requiring a hex digit first rules both out. A
    // number too large saturates and fails the range test.
    unsigned long v = isxdigit((unsigned char)*p) ? strtoul(p, &end, 16) : 0;
    if (!end || end == p || *end || v == 0 || v > kBrrPitchMax)
        return Failed(kSnesbrrUsage, "'%.40s': the pitch is a hexadecimal DSP pitch from 1 to 3FFF",
                      text);
    pitch = unsigned(v);
    return Done();
}

double BrrPitchForNote(double hz1000, double noteHz) { return kBrrPitchUnity * noteHz / hz1000; }

double BrrHzAtUnity(double hz, double rate) { return hz * kBrrOutputRate / rate; }

double BrrRateForNote(double hz, double pitch, double noteHz)
{
    // For a 440 Hz recording at pitch 1000h, playing 440 Hz needs a rate of 32000, and playing 220
    // Hz needs 64000.
    return double(kBrrOutputRate) * pitch * hz / (double(kBrrPitchUnity) * noteHz);
}

double BrrRateToMatch(double hz, double hz1000) { return BrrRateForNote(hz, kBrrPitchUnity, hz1000); }
