// test_resample.cpp - resampling (frequency and level kept, tones above the new Nyquist gone)
// and the layout of a recording at another rate (loop points scaled, sizes, seamless loops).
#include <gtest/gtest.h>

#include <cmath>

#include "brr/brr.h"
#include "brr/resample.h"

static const double kPi = 3.14159265358979323846;

static std::vector<int16_t> Sine(double freq, double amp, double rate, size_t count)
{
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; i++)
        s[i] = int16_t(std::lround(amp * std::sin(2 * kPi * freq * double(i) / rate)));
    return s;
}

// Root mean square of s[from, to).
static double Rms(const std::vector<int16_t>& s, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; i++) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(to - from));
}

// The frequency of the sine in s[from, to), from the first and last upward zero crossings
// (interpolated) and the number of periods between them.
static double Frequency(const std::vector<int16_t>& s, size_t from, size_t to, double rate)
{
    double first = -1, last = -1;
    int periods = -1;
    for (size_t i = from + 1; i < to; i++) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            double at = double(i - 1) + double(-s[i - 1]) / double(s[i] - s[i - 1]);
            if (first < 0) first = at;
            last = at;
            periods++;
        }
    }
    return periods > 0 ? periods * rate / (last - first) : 0;
}

TEST(BrrResample, KeepsTheFrequencyAndTheLevelOfASine)
{
    struct Case { double in, out, freq; };
    const Case cases[] = {{44100, 16000, 1000}, {44100, 16000, 5000}, {48000, 8000, 440},
                          {22050, 32000, 3000}, {44100, 2000, 300}};
    for (const Case& c : cases) {
        std::vector<int16_t> in = Sine(c.freq, 20000, c.in, size_t(2 * c.in));
        std::vector<int16_t> out;
        Verdict v = BrrResample(in.data(), in.size(), c.in, c.out, out);
        ASSERT_TRUE(bool(v)) << v.message;
        ASSERT_EQ(out.size(), size_t(2 * c.out)) << c.out;
        // Away from the edges, where the filter sees the sine start and stop.
        size_t from = out.size() / 10, to = out.size() - from;
        EXPECT_NEAR(Frequency(out, from, to, c.out), c.freq, c.freq * 1e-4) << c.in << " to " << c.out;
        double db = 20 * std::log10(Rms(out, from, to) / (20000 / std::sqrt(2.0)));
        EXPECT_NEAR(db, 0, 0.02) << c.in << " to " << c.out << " at " << c.freq << " Hz";
    }
}

TEST(BrrResample, RemovesTonesAboveTheNewNyquistFrequency)
{
    struct Case { double in, out, freq; };
    const Case cases[] = {{44100, 16000, 8200}, {44100, 16000, 10000}, {44100, 16000, 20000},
                          {48000, 22050, 11500}, {44100, 8000, 4100}};
    for (const Case& c : cases) {
        std::vector<int16_t> in = Sine(c.freq, 32000, c.in, size_t(c.in));
        std::vector<int16_t> out;
        Verdict v = BrrResample(in.data(), in.size(), c.in, c.out, out);
        ASSERT_TRUE(bool(v)) << v.message;
        size_t from = out.size() / 10, to = out.size() - from;
        double rms = Rms(out, from, to);
        // At least 100 dB down from the input's level; rounded to 16 bits that is silence.
        EXPECT_LE(rms, Rms(in, 0, in.size()) * 1e-5) << c.freq << " Hz to " << c.out;
    }
}

TEST(BrrResample, EqualRatesCopyAndFullScaleClipsInsteadOfWrapping)
{
    std::vector<int16_t> in = Sine(1000, 32767, 44100, 4410);
    std::vector<int16_t> out;
    Verdict v = BrrResample(in.data(), in.size(), 44100, 44100, out);
    ASSERT_TRUE(bool(v)) << v.message;
    EXPECT_EQ(out, in);
    // A 10 Hz square wave at full scale overshoots next to its edges when filtered: the peaks
    // clip, and every sample more than two away from an edge keeps the input's sign.
    std::vector<int16_t> square(44100);
    for (size_t i = 0; i < square.size(); i++) square[i] = (i / 2205) % 2 ? -32768 : 32767;
    v = BrrResample(square.data(), square.size(), 44100, 16000, out);
    ASSERT_TRUE(bool(v)) << v.message;
    int top = 0, bottom = 0;
    for (size_t j = 0; j < out.size(); j++) {
        top += out[j] == 32767;
        bottom += out[j] == -32768;
        double t = double(j) * 44100 / 16000;
        double edge = std::fmod(t, 2205);
        if (std::min(edge, 2205 - edge) < 3 * 44100 / 16000.0 || t < 2205) continue;
        EXPECT_EQ(out[j] > 0, square[size_t(t)] > 0) << j;
    }
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 0);
    v = BrrResample(in.data(), in.size(), 0, 16000, out);
    EXPECT_FALSE(bool(v));
    EXPECT_FALSE(v.message.empty());
}

TEST(BrrPlan, LoopPointsScaleWithTheRate)
{
    struct Case {
        size_t count;
        BrrLoop loop;
        double in, out;
        BrrPlan expect;
    };
    const Case cases[] = {
        {44100, {}, 44100, 16000, {16000, 0, 0}},
        {1000, {}, 44100, 16000, {363, 0, 0}},                       // 362.81 rounds up
        {44100, {true, 22050, 44099}, 44100, 22050, {22050, 11025, 11025}},
        {44100, {true, 22050, 30869}, 44100, 16000, {11200, 8000, 3200}},   // cut after the end
        {10000, {true, 4410, 6614}, 44100, 32000, {4800, 3200, 1600}},
        {5000, {true, 1000, 1999}, 44100, 44100, {2000, 1000, 1000}},     // cut, not resampled
        {5000, {true, 1000, 1999}, 22050, 44100, {4000, 2000, 2000}},     // up
        {5000, {true, 0, 999}, 44100, 44100, {2000, 1000, 1000}},         // from the first sample
        {5000, {true, 1, 1000}, 44100, 2000, {90, 45, 45}},               // starts at 0.05: moved
        {5000, {true, 100, 100}, 44100, 1000, {0, 0, 0}},                 // a loop of no samples
        {5000, {true, 100, 5000}, 44100, 16000, {0, 0, 0}},               // past the end
    };
    for (const Case& c : cases) {
        BrrPlan l = BrrPlanAt(c.count, c.loop, c.in, c.out);
        EXPECT_EQ(l.count, c.expect.count) << c.count << " at " << c.out;
        EXPECT_EQ(l.loopStart, c.expect.loopStart) << c.count << " at " << c.out;
        EXPECT_EQ(l.loopLength, c.expect.loopLength) << c.count << " at " << c.out;
    }
}

TEST(BrrPlan, BytesAreThoseOfTheEncodingAndABlockAlignedLoopIsNotUnrolled)
{
    struct Case { BrrPlan layout; bool unrolled; };
    const Case cases[] = {
        {{100, 0, 0}, false},   {{160, 0, 0}, false},   {{3200, 1600, 1600}, false},
        {{1000, 7, 993}, true}, {{1000, 300, 700}, true}, {{1000, 200, 800}, false},
        {{1030, 1000, 30}, true}, {{1024, 1000, 24}, true}, {{40, 17, 23}, true},
    };
    std::vector<int16_t> s = Sine(440, 12000, 32000, 4000);
    for (const Case& c : cases) {
        const BrrPlan& l = c.layout;
        size_t bytes = BrrEncode(s.data(), l.count, l.loopStart).size();
        EXPECT_EQ(BrrPlanBytes(l), bytes) << l.count << " " << l.loopStart;
        EXPECT_EQ(BrrPlanUnrolled(l), c.unrolled) << l.count << " " << l.loopStart;
        if (l.loopStart && !c.unrolled) {
            EXPECT_EQ(bytes, ((l.loopStart + 15) / 16 + l.loopLength / 16) * 9) << l.loopStart;
        }
    }
}

TEST(BrrPrepare, ALoopOfWholePeriodsPlaysOnWithoutASeam)
{
    // 441 Hz: 100 samples a period at 44,100 Hz, 40 at 17,640 Hz. The loop holds 20 periods;
    // the recording goes on past the loop's end with something else, which must not leak in.
    const double in = 44100, out = 17640;
    std::vector<int16_t> s = Sine(441, 20000, in, 20000);
    for (size_t i = 12000; i < s.size(); i++) s[i] = int16_t((i * 7919) % 20000 - 10000);
    BrrLoop loop{true, 5000, 6999};
    std::vector<int16_t> prepared;
    BrrPlan layout;
    Verdict v = BrrPrepare(s.data(), s.size(), loop, in, out, prepared, layout);
    ASSERT_TRUE(bool(v)) << v.message;
    ASSERT_EQ(prepared.size(), layout.count);
    EXPECT_EQ(layout.loopStart, 2000u);
    EXPECT_EQ(layout.loopLength, 800u);
    // Played as the console loops it, every sample is the sine's, the seam included.
    std::vector<int16_t> played(prepared.begin(), prepared.end());
    played.insert(played.end(), prepared.begin() + 2000, prepared.end());
    for (size_t i = 200; i < played.size(); i++) {
        double ideal = 20000 * std::sin(2 * kPi * 441 * double(i) / out);
        EXPECT_NEAR(played[i], ideal, 2.0) << i;
        if (std::fabs(played[i] - ideal) > 2.0) break;
    }

    // Not resampled: the recording cut after the loop's end, a first-sample loop played once.
    v = BrrPrepare(s.data(), s.size(), loop, in, in, prepared, layout);
    ASSERT_TRUE(bool(v)) << v.message;
    EXPECT_EQ(prepared, std::vector<int16_t>(s.begin(), s.begin() + 7000));
    EXPECT_EQ(layout.loopStart, 5000u);
    BrrLoop first{true, 0, 999};
    v = BrrPrepare(s.data(), s.size(), first, in, in, prepared, layout);
    ASSERT_TRUE(bool(v)) << v.message;
    std::vector<int16_t> twice(s.begin(), s.begin() + 1000);
    twice.insert(twice.end(), s.begin(), s.begin() + 1000);
    EXPECT_EQ(prepared, twice);
    EXPECT_EQ(layout.loopStart, 1000u);

    v = BrrPrepare(s.data(), s.size(), {true, 100, 20000}, in, out, prepared, layout);
    EXPECT_FALSE(bool(v));
    EXPECT_FALSE(v.message.empty());
    v = BrrPrepare(s.data(), 3, {}, in, 1000, prepared, layout);
    EXPECT_FALSE(bool(v));
}
