// test_fit.cpp - the rate at which a recording fits the free space: the highest that fits,
// block-aligned loops preferred and stored without repeating, and the DSP pitch of a rate.
#include <gtest/gtest.h>

#include <cmath>

#include "brr/brr.h"
#include "brr/fit.h"

static size_t BytesAt(size_t count, const BrrLoop& loop, double in, double rate)
{
    return BrrPlanBytes(BrrPlanAt(count, loop, in, rate));
}

TEST(BrrFitRate, UnloopedTakesTheHighestWholeRateThatFits)
{
    struct Case { size_t count; double in; size_t room; bool found; };
    const Case cases[] = {
        {44100, 44100, 4038, true},        // a second into a new bank: about 7,100 Hz
        {2 * 44100, 44100, 4038, true},
        {22050, 22050, 30000, true},       // fits as it is
        {10 * 48000, 48000, 12000, true},
        {8 * 44100, 44100, 4038, false},   // needs 9,000 bytes at the floor rate
    };
    for (const Case& c : cases) {
        BrrFit fit = BrrFitRate(c.count, {}, c.in, c.in, c.room);
        ASSERT_EQ(fit.found, c.found) << c.count << " in " << c.room;
        if (!fit.found) {
            EXPECT_EQ(fit.rate, kBrrFitFloorRate);
            EXPECT_GT(fit.bytes, c.room);
            EXPECT_EQ(fit.bytes, BytesAt(c.count, {}, c.in, kBrrFitFloorRate));
            continue;
        }
        EXPECT_EQ(fit.rate, std::floor(fit.rate)) << c.count;
        EXPECT_LE(fit.bytes, c.room) << c.count;
        EXPECT_EQ(fit.bytes, BytesAt(c.count, {}, c.in, fit.rate));
        if (fit.rate < c.in) {
            EXPECT_GT(BytesAt(c.count, {}, c.in, fit.rate + 1), c.room) << c.count;
            EXPECT_GT(BytesAt(c.count, {}, c.in, fit.rate * 1.01), c.room) << c.count;
        }
    }
}

TEST(BrrFitRate, LoopedPrefersTheHighestBlockAlignedRate)
{
    struct Case { size_t count; BrrLoop loop; double in; size_t room; };
    const Case cases[] = {
        {4 * 44100, {true, 88200, 88200 + 2204}, 44100, 4038},   // 11 periods of 220.5 Hz
        {3 * 44100, {true, 40000, 132299}, 44100, 4038},          // a long loop: low rate
        {44100, {true, 1, 44099}, 44100, 20000},
        {44100, {true, 0, 999}, 44100, 4038},                     // from the first sample
        {5000, {true, 1000, 4999}, 22050, 60000},                 // fits at the file's rate
        {96000, {true, 50000, 50999}, 96000, 4038},
    };
    for (const Case& c : cases) {
        BrrFit fit = BrrFitRate(c.count, c.loop, c.in, c.in, c.room);
        ASSERT_TRUE(fit.found) << c.loop.start;
        EXPECT_TRUE(fit.aligned) << c.loop.start;
        EXPECT_EQ(fit.plan.loopLength % 16, 0u) << c.loop.start;
        EXPECT_LE(fit.bytes, c.room) << c.loop.start;
        EXPECT_LE(fit.rate, c.in) << c.loop.start;
        // Stored without repeating: the blocks before the loop and the loop's own.
        EXPECT_EQ(fit.bytes, ((fit.plan.loopStart + 15) / 16 + fit.plan.loopLength / 16) * 9);
        // The next aligned rate up does not fit, or lies above the file's rate.
        double len = double(c.loop.end - c.loop.start + 1);
        double next = c.in * (double(fit.plan.loopLength) + 16) / len;
        if (next <= c.in) {
            EXPECT_GT(BytesAt(c.count, c.loop, c.in, next), c.room) << c.loop.start;
        }
        // The encoder agrees with the plan.
        std::vector<int16_t> s(c.count);
        for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(8000 * std::sin(double(i) * 0.0314));
        std::vector<int16_t> pcm;
        BrrPlan plan;
        Verdict v = BrrPrepare(s.data(), s.size(), c.loop, c.in, fit.rate, pcm, plan);
        ASSERT_TRUE(bool(v)) << v.message;
        EXPECT_EQ(BrrEncode(pcm.data(), plan.count, plan.loopStart, BrrSearch{1, 1}).size(), fit.bytes);
    }
}

TEST(BrrFitRate, ALoopWithNoAlignedRateThatFitsTakesTheHighestWholeRate)
{
    // A loop of 20 samples is one block at 16/20 of the rate, 35,280 Hz; at no aligned rate
    // do 20,000 samples before it fit 4,038 bytes, so the fit takes a whole rate lower down.
    BrrLoop loop{true, 20000, 20019};
    BrrFit fit = BrrFitRate(20020, loop, 44100, 44100, 4038);
    ASSERT_TRUE(fit.found);
    EXPECT_LE(fit.bytes, 4038u);
    EXPECT_EQ(fit.rate, std::floor(fit.rate));
    for (double r = fit.rate + 1; r <= 44100; r++) ASSERT_GT(BytesAt(20020, loop, 44100, r), 4038u) << r;

    // Nothing fits from 2,000 Hz up: the smallest candidate is given, to say what is needed.
    BrrFit none = BrrFitRate(10 * 44100, {true, 100000, 440000}, 44100, 44100, 4038);
    EXPECT_FALSE(none.found);
    EXPECT_GT(none.bytes, 4038u);
    EXPECT_GE(none.rate, kBrrFitFloorRate);
}

TEST(BrrPitchForRate, PlaysTheRecordedPitch)
{
    struct Case { double rate; unsigned pitch; };
    const Case cases[] = {{32000, 0x1000}, {16000, 0x800}, {44100, 0x160D}, {2000, 0x100},
                          {22050, 0xB06}, {127992, 0x3FFF}, {200000, 0x3FFF}};
    for (const Case& c : cases) EXPECT_EQ(BrrPitchForRate(c.rate), c.pitch) << c.rate;
}
