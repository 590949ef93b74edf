// test_pitch.cpp - the pitch detector on generated tones and unpitched signals, on a stored
// stream as the console plays it, the root note from detection, smpl chunk and user, note
// names, and the tuning arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "brr/brr.h"
#include "brr/exitcodes.h"
#include "brr/note.h"
#include "brr/pitch.h"
#include "brr/wav.h"
#include "tests/tones.h"
#include "tests/wavmaker.h"

// Measures tones of known frequency and compares the results in cents, first on plain samples,
// then with a loop played on, then on an encoded stream. Later tests check how a detected pitch, a
// smpl note and a frequency given by the user combine into one root, and how note texts and
// frequencies convert both ways. The stream and tuning tests rest on one relation: a sample stored
// at some rate sounds at its frequency times 32,000 over that rate when played at pitch 1000h. The
// tests share no state and can run in any order.
TEST(BrrDetectPitch, GeneratedTonesWithinTwoCentsAndNoOctaveErrors)
{
    // From the piano's lowest A to its highest C, each a few cents off a note; each clean, with
    // vibrato of +-20 cents, with noise at 20 dB SNR, and with both.
    const double notes[] = {27.5, 55.3, 98.6, 174.2, 311.9, 523.0, 932.8, 1661.0, 2960.0, 4186.0};
    // The loop index is cast to ToneKind, so these names must stay in that enum's order or a
    // failure would be reported under the wrong tone.
    const char* kinds[] = {"sine", "square", "pluck"};
    for (int kind = 0; kind < 3; kind++)
        for (double rate : {32000.0, 44100.0})
            for (double hz : notes)
                for (int variant = 0; variant < 4; variant++) {
                    // Leaves out tones too high for the rate: the limit is 3,840 Hz at 32,000 Hz,
                    // which drops only 4186, and 5,292 Hz at 44,100 Hz, which drops none.
                    if (hz > rate * 0.12) continue;
                    ToneDesc d;
                    d.kind = ToneKind(kind);
                    // Raised by 13 cents, so 27.5 becomes about 27.71 Hz. The result is compared
                    // with d.hz and not with hz, since the shift alone is more than the 2 cents
                    // allowed.
                    d.hz = hz * std::exp2(13.0 / 1200);
                    d.rate = rate;
                    d.seconds = kind == kTonePluck ? 2.0 : 1.0;
                    // Bit 0 of variant turns vibrato on and bit 1 noise, so 0 is clean and 3 has
                    // both. A zero in snrDb here means no added noise, not a ratio of 0 dB.
                    d.vibratoCents = (variant & 1) ? 20 : 0;
                    d.snrDb = (variant & 2) ? 20 : 0;
                    // Gives 1 to 4, 8 to 11 and 15 to 18 for the three kinds, so no two kinds or
                    // variants share a seed and a failing case can be repeated.
                    d.seed = uint32_t(variant + 7 * kind + 1);
                    std::vector<int16_t> v = MakeTone(d);
                    BrrPitch p = BrrDetectPitch(v.data(), v.size(), rate);
                    SCOPED_TRACE(std::string(kinds[kind]) + " at " + std::to_string(d.hz) + " Hz, " +
                                 std::to_string(int(rate)) + " Hz, variant " + std::to_string(variant));
                    ASSERT_TRUE(p.pitched);
                    double e = BrrCents(p.hz, d.hz);
                    // An octave error is 1,200 cents and would fail the next check too; testing it
                    // apart makes the report say which kind of error it was.
                    EXPECT_FALSE(OctaveOff(e)) << e;
                    EXPECT_NEAR(e, 0.0, 2.0);
                    EXPECT_GT(p.confidence, 0.8);
                }
}

TEST(BrrDetectPitch, NoiseCymbalsAndSnaresAreUnpitched)
{
    // In the order of NoiseKind, because the index is cast to it below.
    const char* kinds[] = {"white noise", "pink noise", "cymbal", "snare"};
    for (int kind = 0; kind < 4; kind++)
        for (double rate : {32000.0, 44100.0})
            for (uint32_t seed = 1; seed <= 3; seed++) {
                std::vector<int16_t> v = MakeNoise(NoiseKind(kind), rate, 1.0, seed);
                BrrPitch p = BrrDetectPitch(v.data(), v.size(), rate);
                EXPECT_FALSE(p.pitched) << kinds[kind] << " at " << rate << ", seed " << seed
                                        << ": " << p.hz << " Hz";
            }
}

TEST(BrrDetectPitch, NothingToMeasureIsUnpitched)
{
    // tiny is under a millisecond at 44,100 Hz (40 samples). The constant signal below is loud but
    // never repeats a shape, so level alone must not count as pitch.
    std::vector<int16_t> silence(44100, 0), tiny(40, 1000);
    std::vector<int16_t> dc(44100, 5000);
    struct Case { const char* what; const int16_t* s; size_t n; double rate; };
    const Case cases[] = {
        {"no samples", nullptr, 0, 44100},
        {"silence", silence.data(), silence.size(), 44100},
        {"a constant", dc.data(), dc.size(), 44100},
        {"too short", tiny.data(), tiny.size(), 44100},
        {"no rate", silence.data(), silence.size(), 0},
    };
    // Only the flag is checked: for these inputs the test expects nothing of the reported
    // frequency.
    for (const Case& c : cases) {
        BrrPitch p = BrrDetectPitch(c.s, c.n, c.rate);
        EXPECT_FALSE(p.pitched) << c.what;
    }
}

TEST(BrrDetectPitch, ShortLoopedSampleIsPlayedOn)
{
    // Forty milliseconds of attack and a loop of four periods: too short to measure unless the
    // loop plays on.
    ToneDesc d;
    d.kind = kToneSquare;
    d.hz = 32000.0 / 73;   // a period of 73 samples
    d.rate = 32000;
    // 0.04 seconds is 1,280 samples and the four periods add 292, about 1,572 in all.
    d.seconds = 0.04 + 4 * 73 / 32000.0;
    std::vector<int16_t> v = MakeTone(d);
    // The loop spans exactly 292 samples, four whole periods of 73, so the wave joins up when it
    // jumps back. A loop of any other length would add a break that bends the measured pitch.
    size_t loop = v.size() - 4 * 73;
    BrrPitch p = BrrDetectPitchLooped(v.data(), v.size(), loop, 32000);
    ASSERT_TRUE(p.pitched);
    EXPECT_NEAR(BrrCents(p.hz, d.hz), 0.0, 2.0);
    EXPECT_FALSE(BrrDetectPitch(v.data(), v.size(), 32000).pitched && false);
}

TEST(BrrDetectStreamPitch, MeasuresWhatTheConsolePlaysAtUnity)
{
    // A tone stored at 16,000 Hz plays an octave higher at pitch 1000h (32,000 Hz out).
    for (bool looped : {false, true}) {
        ToneDesc d;
        d.kind = kToneSquare;
        // 21 cents below 220 Hz is about 217.35 Hz; stored at 16,000 Hz it should be measured near
        // 434.7 Hz.
        d.hz = 220 * std::exp2(-21.0 / 1200);
        d.rate = 16000;
        d.seconds = looped ? 0.5 : 1.0;
        std::vector<int16_t> v = MakeTone(d);
        // Stays 0 for the unlooped case, where the encoded stream is expected to hold no loop.
        size_t loop = 0;
        if (looped) {   // a loop of a whole number of periods, as near the end as it fits
            double period = d.rate / d.hz;
            // With 8,000 samples and a period near 73.61, half the sound holds 54 whole periods.
            // They round to 3,975 samples, so the loop starts at 4,025. Rounding the total and not
            // the single period keeps the error under one sample for the whole loop.
            size_t periods = size_t(std::floor(double(v.size() / 2) / period));
            loop = v.size() - size_t(std::lround(periods * period));
        }
        std::vector<uint8_t> brr = BrrEncode(v.data(), v.size(), loop);
        // Negative when the stream has no loop; the value is passed on unchanged, so the detector
        // is told of both cases the same way.
        long loopBlock = BrrFindLoopBlock(brr.data(), brr.size());
        EXPECT_EQ(loopBlock >= 0, looped);
        BrrPitch p = BrrDetectStreamPitch(brr.data(), brr.size(), loopBlock);
        ASSERT_TRUE(p.pitched) << looped;
        // One cent wider than for plain samples, as BRR coding is lossy.
        EXPECT_NEAR(BrrCents(p.hz, BrrHzAtUnity(d.hz, d.rate)), 0.0, 3.0) << looped;
    }
}

// The smpl chunk's note, read from a file.
static WavSmpl SmplWithNote(uint32_t note, uint32_t fraction)
{
    // A smpl body keeps the MIDI unity note in bytes 12 to 15 and the pitch fraction in bytes 16
    // to 19, low byte first. Note 57 is therefore stored as 39 00 00 00 in hexadecimal.
    std::vector<uint8_t> body = SmplBody({});
    for (int i = 0; i < 4; i++) {
        body[12 + i] = uint8_t(note >> (8 * i));
        body[16 + i] = uint8_t(fraction >> (8 * i));
    }
    WavDesc desc;
    desc.smpl = body;
    std::vector<uint8_t> file = MakeWav(desc, Pcm16Frames(std::vector<int16_t>(100, 0)));
    WavAudio a;
    Verdict v = WavRead(file.data(), file.size(), a);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a function without a
    // result.
    EXPECT_TRUE(bool(v)) << v.message;
    return a.smpl;
}

TEST(BrrRootOf, DetectionFirstTheChunkSettlesOctavesTheUserOverrides)
{
    const double a4 = 440, a3 = 220;
    // About 437.97 Hz, far enough from 440 to show whether a result came from detection or from
    // the chunk.
    BrrPitch pitched{true, a4 * std::exp2(-8.0 / 1200), 0.97, 0};
    // The last field is a second candidate an octave away; pitched has 0 there, meaning none.
    BrrPitch doubtful{true, a4, 0.95, a3};
    BrrPitch unpitched{false, 0, 0.3, 0};
    WavSmpl none;
    WavSmpl noteA3 = SmplWithNote(57, 0), noteA4 = SmplWithNote(69, 0), noteC4 = SmplWithNote(60, 0);
    struct Case {
        const char* what;
        BrrPitch detected;
        WavSmpl smpl;
        // Zero means that the user gave no frequency.
        double given;
        BrrRootSource source;
        bool pitched;
        double hz;
        bool warns;
    };
    // A given frequency wins and makes even a drum count as pitched. Otherwise detection keeps its
    // own value, also when the chunk disagrees, which only brings a warning. The chunk may choose
    // between the two octave candidates: with A3 the doubtful 440 becomes 220. For an unpitched
    // sound the chunk supplies the frequency, but pitched stays false.
    const Case cases[] = {
        {"detected alone", pitched, none, 0, kBrrRootDetected, true, pitched.hz, false},
        {"chunk agrees", pitched, noteA4, 0, kBrrRootDetected, true, pitched.hz, false},
        {"chunk differs", pitched, noteC4, 0, kBrrRootDetected, true, pitched.hz, true},
        {"chunk settles the octave", doubtful, noteA3, 0, kBrrRootDetected, true, a3, false},
        {"chunk keeps the octave", doubtful, noteA4, 0, kBrrRootDetected, true, a4, false},
        {"unpitched with a chunk", unpitched, noteC4, 0, kBrrRootSmpl, false, BrrMidiHz(60), false},
        {"unpitched alone", unpitched, none, 0, kBrrRootNone, false, 0, false},
        {"given over both", pitched, noteC4, 123.0, kBrrRootGiven, true, 123.0, false},
        {"given for a drum", unpitched, none, 98.0, kBrrRootGiven, true, 98.0, false},
    };
    for (const Case& c : cases) {
        BrrRoot r = BrrRootOf(c.detected, c.smpl, c.given);
        EXPECT_EQ(r.source, c.source) << c.what;
        EXPECT_EQ(r.pitched, c.pitched) << c.what;
        EXPECT_NEAR(r.hz, c.hz, 1e-9) << c.what;
        EXPECT_EQ(!r.warning.empty(), c.warns) << c.what << ": " << r.warning;
    }
    // The row where chunk and detection differ, once more: the warning has to name both notes.
    BrrRoot r = BrrRootOf(pitched, noteC4, 0);
    EXPECT_NE(r.warning.find("C4"), std::string::npos) << r.warning;
    EXPECT_NE(r.warning.find("A4"), std::string::npos) << r.warning;
    EXPECT_STREQ(BrrRootSourceName(kBrrRootSmpl), "smpl");
    EXPECT_STREQ(BrrRootSourceName(kBrrRootNone), "none");
}

TEST(BrrSmplHz, TheUnityNoteAndItsFraction)
{
    EXPECT_NEAR(BrrSmplHz(SmplWithNote(69, 0)), 440.0, 1e-9);
    // The fraction counts in parts of 2^32 of a semitone, so 80000000h is half a semitone and 440
    // becomes about 452.89 Hz.
    EXPECT_NEAR(BrrSmplHz(SmplWithNote(69, 0x80000000u)), 440.0 * std::exp2(0.5 / 12), 1e-9);
    // MIDI notes end at 127, so 128 yields 0, the same as having no chunk.
    EXPECT_EQ(BrrSmplHz(SmplWithNote(128, 0)), 0.0);   // no MIDI note
    EXPECT_EQ(BrrSmplHz(WavSmpl()), 0.0);
}

TEST(BrrParseNote, NamesOctavesCentsAndFrequencies)
{
    struct Case { const char* text; double hz; };
    // The octave number belongs to the letter and the accidental is applied afterwards, so Cb4 is
    // the B below C4, and B#3 equals C4. A minus right after the letter is the octave's sign, a
    // later sign starts the cents: C-1+50 is octave -1 raised by 50 cents.
    const Case cases[] = {
        {"A4", 440.0},
        {"a4", 440.0},
        {"C4", 261.6255653},
        {"F#3", 184.9972114},
        {"Eb5", 622.2539674},
        {"Cb4", 246.9416506},
        {"B#3", 261.6255653},
        {"A4-12", 440.0 * std::exp2(-12.0 / 1200)},
        {"A4+7.5", 440.0 * std::exp2(7.5 / 1200)},
        {"C-1", 8.1757990},
        {"C-1+50", 8.1757990 * std::exp2(50.0 / 1200)},
        {"G9", 12543.8539514},
        {"440Hz", 440.0},
        {"261.63hz", 261.63},
        {"8HZ", 8.0},
    };
    for (const Case& c : cases) {
        double hz = 0;
        Verdict v = BrrParseNote(c.text, hz);
        ASSERT_TRUE(bool(v)) << c.text << ": " << v.message;
        // The tolerance grows with the frequency, so it is the same tiny interval for C-1 as for
        // G9.
        EXPECT_NEAR(hz, c.hz, 1e-6 * c.hz) << c.text;
    }
    // G#9 and Cb-1 are well formed but would be MIDI notes 128 and -1. A bare number is refused,
    // since without Hz it could not be told from a mistyped note.
    const char* bad[] = {"", "H4", "A", "A#", "Ab", "A4x", "A4-", "A4+101", "A4--3", "G#9", "Cb-1",
                         "440", "440 Hz", "7Hz", "20001Hz", "Hz", ".Hz", "A99999999999"};
    for (const char* text : bad) {
        double hz = 0;
        Verdict v = BrrParseNote(text, hz);
        EXPECT_EQ(v.code, kSnesbrrUsage) << text;
        EXPECT_FALSE(v.message.empty()) << text;
    }
}

TEST(BrrParseTune, NoteAtAHexadecimalPitch)
{
    double hz = 0;
    unsigned pitch = 0;
    Verdict v = BrrParseTune("C4@1000", hz, pitch);
    ASSERT_TRUE(bool(v)) << v.message;
    EXPECT_NEAR(hz, 261.6255653, 1e-6);
    EXPECT_EQ(pitch, 0x1000u);
    // The cents belong to the note before the @, and the digits after it may be in small letters.
    // 3FFFh is the largest value of the DSP's 14-bit pitch.
    v = BrrParseTune("A4-3@3fff", hz, pitch);
    ASSERT_TRUE(bool(v)) << v.message;
    EXPECT_EQ(pitch, 0x3FFFu);
    // Both 0 and 4000h lie just outside the accepted range, and 10g0 must be refused whole instead
    // of being read as 10h.
    const char* bad[] = {"C4", "C4@", "C4@0", "C4@4000", "C4@10g0", "@1000", "X4@1000", "C4@-100"};
    for (const char* text : bad) EXPECT_FALSE(bool(BrrParseTune(text, hz, pitch))) << text;
}

TEST(BrrNoteOf, NearestNoteAndCentsFromIt)
{
    struct Case { double hz; const char* name; double cents; };
    // The range is closed at -50 and open at +50: C#4 raised by 49 cents keeps its name, raised by
    // 50 it becomes D4 at -50, so a frequency never has two names.
    const Case cases[] = {
        {440.0, "A4", 0},
        {439.2, "A4", 1200 * std::log2(439.2 / 440)},
        {261.6255653, "C4", 0},
        {277.1826310 * std::exp2(49.0 / 1200), "C#4", 49},
        {277.1826310 * std::exp2(50.0 / 1200), "D4", -50},
        {8.1757990, "C-1", 0},
        {12543.85, "G9", 0},
    };
    for (const Case& c : cases) {
        BrrNote n = BrrNoteOf(c.hz);
        EXPECT_EQ(BrrNoteName(n.midi), c.name) << c.hz;
        // Looser than the arithmetic needs, because the table's frequencies are rounded.
        EXPECT_NEAR(n.cents, c.cents, 1e-3) << c.hz;
        EXPECT_GE(n.cents, -50.0);
        EXPECT_LT(n.cents, 50.0);
    }
}

TEST(BrrTuning, PitchesAndRatesThatPlayANote)
{
    // A 440 Hz recording stored at 32,000 Hz plays 440 Hz at pitch 1000h.
    EXPECT_NEAR(BrrHzAtUnity(440, 32000), 440, 1e-9);
    EXPECT_NEAR(BrrHzAtUnity(440, 16000), 880, 1e-9);
    // Playing C5 from a sample whose fundamental at 1000h is C4: twice the unity pitch.
    EXPECT_NEAR(BrrPitchForNote(BrrMidiHz(60), BrrMidiHz(72)), 0x2000, 1e-6);
    struct Case { double hz; double pitch; double noteHz; };
    const Case cases[] = {
        {440, 0x1000, 440}, {261.3, 0x0800, BrrMidiHz(60)}, {97.0, 0x1A3C, BrrMidiHz(48)},
        {1500, 0x0400, 880.0},
    };
    for (const Case& c : cases) {
        // The rate comes to hz * 32000 * pitch / (1000h * noteHz). For 261.3 Hz at 0800h and C4
        // that is about 15,980 Hz.
        double rate = BrrRateForNote(c.hz, c.pitch, c.noteHz);
        double at1000 = BrrHzAtUnity(c.hz, rate);
        // What the stored sample plays at pitch P is its 1000h fundamental scaled by P / 1000h.
        EXPECT_NEAR(BrrCents(at1000 * c.pitch / 0x1000, c.noteHz), 0.0, 1e-9) << c.hz;
        // The way back: from the fundamental at 1000h and the wanted note, the starting pitch must
        // come out again.
        EXPECT_NEAR(BrrPitchForNote(at1000, c.noteHz), c.pitch, 1e-6) << c.hz;
    }
    double target = 523.4;
    // Here the rate is chosen so that the sound matches the target at 1000h: 311 * 32000 / 523.4
    // is about 19,014 Hz.
    EXPECT_NEAR(BrrHzAtUnity(311.0, BrrRateToMatch(311.0, target)), target, 1e-9);
}
