// test_brr.cpp - the BRR decoder, Gaussian renderer and encoder: the format's test vectors,
// round trips with SNR floors, the safe range and the loop layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "brr/brr.h"
#include "brr/dsp.h"
#include "brr/encode_gauss.h"
#include "brr/render_error.h"

using Bytes = std::vector<uint8_t>;
using Pcm = std::vector<int16_t>;

static Bytes Block(uint8_t header, uint8_t fill) { Bytes b(9, fill); b[0] = header; return b; }
static Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
static Pcm Decode(const Bytes& b) { return BrrDecode(b.data(), b.size()); }

struct DecodeCase {
    const char* what;
    Bytes data;
    Pcm expect;   // the first expect.size() decoded samples
};

// Vectors 1 to 4 of the format notes (history 0, 0).
static const DecodeCase kDecodeCases[] = {
    {"shift 12 nibble 7", Block(0xC0, 0x77), Pcm(16, 28672)},
    {"shift 12 nibble -8", Block(0xC0, 0x88), Pcm(16, -32768)},
    {"nibble order and sign", {0xB0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0},
     {2048, 4096, 6144, 8192, 10240, 12288, 14336, -16384, -14336, -12288, -10240, -8192,
      -6144, -4096, -2048, 0}},
    {"shift 0", {0x00, 0x71, 0xF8, 0, 0, 0, 0, 0, 0}, {6, 0, -2, -8}},
    {"shift 1", {0x10, 0x71, 0xF8, 0, 0, 0, 0, 0, 0}, {14, 2, -2, -16}},
    {"shift 13", {0xD0, 0x71, 0xF8, 0, 0, 0, 0, 0, 0}, {0, 0, -4096, -4096}},
    {"shift 14", {0xE0, 0x71, 0xF8, 0, 0, 0, 0, 0, 0}, {0, 0, -4096, -4096}},
    {"shift 15", {0xF0, 0x71, 0xF8, 0, 0, 0, 0, 0, 0}, {0, 0, -4096, -4096}},
    {"filter 1 impulse", {0x84, 0x70, 0, 0, 0, 0, 0, 0, 0},
     {1792, 1680, 1574, 1474, 1380, 1292}},
    {"filter 2 impulse", {0x88, 0x70, 0, 0, 0, 0, 0, 0, 0},
     {1792, 3416, 4830, 6002, 6910, 7544, 7900, 7984, 7810, 7400, 6784, 5994, 5066, 4036,
      2942, 1824}},
    {"filter 3 impulse", {0x8C, 0x70, 0, 0, 0, 0, 0, 0, 0},
     {1792, 3220, 4328, 5158, 5750, 6140, 6360, 6438, 6400, 6268, 6062, 5798, 5492, 5156,
      4800, 4434}},
    {"filter 2 negative impulse", {0x88, 0x90, 0, 0, 0, 0, 0, 0, 0},
     {-1792, -3416, -4832, -6010, -6928}},
};

TEST(BrrDecode, FormatVectors)
{
    for (const DecodeCase& c : kDecodeCases) {
        Pcm got = Decode(c.data);
        ASSERT_EQ(got.size(), 16u) << c.what;
        for (size_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(got[i], c.expect[i]) << c.what << " sample " << i;
    }
    EXPECT_EQ(Decode({0x84, 0x70, 0, 0, 0, 0, 0, 0, 0})[15], 668);
}

TEST(BrrDecode, FilterOneSettlesWithFloorBias)
{
    // Vector 5: nibbles of 1 at shift 4 climb 16, 30, 44, ... to 226.
    Bytes ones;
    for (int i = 0; i < 8; i++) ones = Cat({ones, Block(i ? 0x44 : 0x40, 0x11)});
    ones[0] = 0x44;
    Pcm got = Decode(ones);
    const int16_t start[] = {16, 30, 44, 56, 68, 78, 88, 98};
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(got[i], start[i]) << i;
    EXPECT_EQ(got.back(), 226);
    // Zero nibbles settle at -30 from a negative history and at 0 from a positive one.
    for (uint8_t fill : {0x88, 0x77}) {
        Bytes b = Block(0xC0, fill);
        for (int i = 0; i < 20; i++) b = Cat({b, Block(0x44, 0x00)});
        EXPECT_EQ(Decode(b).back(), fill == 0x88 ? -30 : 0);
    }
}

TEST(BrrDecode, SaturationThenFifteenBitWrap)
{
    // Vector 6, on the decoder's arithmetic: {filter, o, oo (stored), nibble, result}.
    struct Case { int filter, o, oo, nibble, stored; };
    const Case cases[] = {{1, 32766, 32766, 7, -6146}, {2, 32766, 0, 7, -2}, {2, -32768, 0, -8, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(BrrStore(BrrExpand(c.nibble, 12) + BrrPredict(c.filter, c.o >> 1, c.oo >> 1)), c.stored)
            << "filter " << c.filter;
}

TEST(BrrDecode, StopsAtEndAndAtTheLastWholeBlock)
{
    Bytes b = Cat({Block(0xC0, 0x11), Block(0xC1, 0x22), Block(0xC0, 0x33)});
    EXPECT_EQ(Decode(b).size(), 32u);
    Bytes noEnd = Cat({Block(0xC0, 0x11), Block(0xC0, 0x22)});
    EXPECT_EQ(BrrDecode(noEnd.data(), 17).size(), 16u);
    EXPECT_TRUE(BrrDecode(noEnd.data(), 8).empty());
}

TEST(BrrGaussTable, ShapeAndSums)
{
    const int16_t* T = kBrrGaussTable;
    for (int i = 0; i < 16; i++) EXPECT_EQ(T[i], 0);
    EXPECT_EQ(T[255], 370);
    EXPECT_EQ(T[256], 374);
    EXPECT_EQ(T[511], 1305);
    int count[3] = {0, 0, 0};
    for (int i = 0; i < 512; i++) {
        if (i) {
            EXPECT_GE(T[i], T[i - 1]) << i;
        }
        if (i < 256) {
            int sum = T[i] + T[255 - i] + T[256 + i] + T[511 - i];
            ASSERT_GE(sum, 2047) << i;
            ASSERT_LE(sum, 2049) << i;
            count[sum - 2047]++;
        }
    }
    EXPECT_EQ(count[0], 42);
    EXPECT_EQ(count[1], 168);
    EXPECT_EQ(count[2], 46);
}

TEST(BrrGauss, Vectors)
{
    EXPECT_EQ(BrrGauss(28672, 28672, 28672, 28672, 0), 28686);
    EXPECT_EQ(BrrGauss(28672, 0, 0, 0, 0), 5180);
    EXPECT_EQ(BrrGauss(0, 28672, 0, 0, 0), 18270);
    EXPECT_EQ(BrrGauss(0, 0, 28672, 0, 0), 5236);
    EXPECT_EQ(BrrGauss(-32768, -32768, -32768, -32768, 0), 32752);   // the wrap of the partial sum
}

TEST(BrrRender, KeyOnDelayThenTheEndWhereTheConsoleStops)
{
    Bytes b = Cat({Block(0xC0, 0x77), Block(0xC0, 0x77), Block(0xC1, 0x00)});
    struct Case { uint16_t pitch; size_t audible; };
    for (Case c : {Case{0x1000, 22}, Case{0x2000, 12}, Case{0x0800, 42}}) {
        Pcm out = BrrRender(b.data(), b.size(), c.pitch, -1, 100000);
        ASSERT_EQ(out.size(), 5 + c.audible) << std::hex << c.pitch;
        for (size_t j = 0; j < 5; j++) EXPECT_EQ(out[j], 0);
        for (size_t j = 5; j < out.size(); j++) {
            if (c.pitch != 0x0800) {
                EXPECT_EQ(out[j], 28686) << j;
            } else {
                EXPECT_NEAR(out[j], 28686, 16) << j;
            }
        }
    }
    Bytes lone = Block(0xC1, 0x77);
    for (int16_t v : BrrRender(lone.data(), lone.size(), 0x1000, -1, 1000)) EXPECT_EQ(v, 0);
}

TEST(BrrRender, SingleBlockLoops)
{
    Bytes zig = Block(0xC3, 0x79);
    ASSERT_EQ(BrrFindLoopBlock(zig.data(), zig.size()), 0);
    Pcm out = BrrRender(zig.data(), zig.size(), 0x1000, 0, 5 + 200);
    ASSERT_EQ(out.size(), 205u);
    for (size_t j = 5; j < out.size(); j++) EXPECT_EQ(out[j], (j - 5) % 2 ? 7854 : -7854) << j;

    Bytes low = Block(0xC3, 0x88);
    Pcm steady = BrrRender(low.data(), low.size(), 0x1000, 0, 5 + 100);
    for (size_t j = 5; j < steady.size(); j++) EXPECT_EQ(steady[j], 32752) << j;
    Pcm half = BrrRender(low.data(), low.size(), 0x0800, 0, 5 + 100);
    for (size_t j = 5; j < half.size(); j++) EXPECT_EQ(half[j], (j - 5) % 2 ? -32768 : 32752) << j;
}

TEST(BrrPreview, BoundedForEveryPitchAndInput)
{
    const size_t cap = size_t(kBrrPreviewMaxSeconds) * kBrrOutputRate;
    const size_t loopTime = size_t(kBrrPreviewLoopSeconds) * kBrrOutputRate;
    Bytes loop = Cat({Block(0xC0, 0x12), Block(0xC2, 0x34), Block(0xC3, 0x56)});
    EXPECT_EQ(BrrFindLoopBlock(loop.data(), loop.size()), 1);
    EXPECT_EQ(BrrPreview(loop.data(), loop.size(), 0).size(), loopTime);
    EXPECT_EQ(BrrPreview(loop.data(), loop.size(), 0x1000).size(), loopTime);
    // The first pass and the loop once more: (48 + 32) samples at 4096 ticks each, 10 s.
    EXPECT_EQ(BrrPreview(loop.data(), loop.size(), 1).size(), 5 + 80 * 4096u);
    // A long looped stream (LOOP on every block: the loop is all of it) plays twice.
    Bytes longLoop(9 * 12000, 0x11);
    for (size_t b = 0; b < 12000; b++) longLoop[9 * b] = b == 11999 ? 0xC3 : 0xC2;
    EXPECT_EQ(BrrPreview(longLoop.data(), longLoop.size(), 0x1000).size(), 5 + 2 * 12000u * 16);
    EXPECT_EQ(BrrPreview(longLoop.data(), longLoop.size(), 1).size(), cap);
    // Unlooped streams end by themselves; random bytes at any pitch stay bounded.
    uint32_t seed = 12345;
    for (int round = 0; round < 40; round++) {
        Bytes junk(9 * (1 + round * 7));
        for (uint8_t& x : junk) x = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        uint16_t pitch = uint16_t(round == 0 ? 0 : (seed >> 8) & 0x3FFF);
        EXPECT_LE(BrrPreview(junk.data(), junk.size(), pitch).size(), cap);
    }
    // No END: it plays as if an END block followed (2 blocks give 16 * 2 - 26 outputs).
    Bytes none = Block(0xC0, 0x77);
    EXPECT_EQ(BrrPreview(none.data(), none.size(), 0x1000).size(), 5 + 6u);
}

// --- Encoder -------------------------------------------------------------------------------

static double Snr(const Pcm& x, const Pcm& y)
{
    double sig = 0, err = 0;
    for (size_t i = 0; i < x.size(); i++) {
        sig += double(x[i]) * x[i];
        err += (double(x[i]) - y[i]) * (double(x[i]) - y[i]);
    }
    return err == 0 ? 200 : 10 * std::log10(std::max(sig, 1.0) / err);
}

// A test signal of n samples; a kind it does not know fails the test.
static Pcm Signal(const char* kind, size_t n)
{
    Pcm s(n);
    uint32_t seed = 1;
    const double pi = 3.14159265358979323846;
    const std::string k = kind;
    for (size_t i = 0; i < n; i++) {
        double v = 0;
        if (k == "silence") v = 0;
        else if (k == "sine") v = 20000 * std::sin(2 * pi * 440 * double(i) / 32000);
        else if (k == "saw") v = 30000.0 * (double(i % 73) / 36.5 - 1);
        else if (k == "noise") v = double(int32_t(seed = seed * 1664525u + 1013904223u) >> 17);
        else if (k == "roar") v = double(int32_t(seed = seed * 1664525u + 1013904223u) >> 16);
        else if (k == "square") v = (i / 40) % 2 ? 32767 : -32768;
        else if (k == "clipped") v = 40000 * std::sin(2 * pi * 440 * double(i) / 32000);
        else if (k == "burst") v = i >= n / 4 && i < n / 2 ? double(int32_t(seed = seed * 1664525u + 1013904223u) >> 17) : 0;
        else if (k == "low") v = -32768;
        else if (k == "hum") v = 20000 * std::sin(0.005 * double(i)) + 3000 * std::sin(0.37 * double(i));
        else if (k == "gated") v = (i / 250) % 2 ? 20000 * std::sin(2 * pi * 440 * double(i) / 32000) : 0;
        else {
            ADD_FAILURE() << "no test signal of kind \"" << kind << "\"";
            return s;
        }
        s[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
    return s;
}

// Checks the invariants every encoding keeps: whole blocks, shifts 0-12, filter 0 on the
// first block, decoded values inside the safe range, no decoded sample a glitch away.
static void CheckEncoding(const Bytes& brr, const Pcm& target, const char* what)
{
    ASSERT_EQ(brr.size() % 9, 0u) << what;
    ASSERT_FALSE(brr.empty()) << what;
    EXPECT_EQ((brr[0] >> 2) & 3, 0) << what;
    for (size_t b = 0; b < brr.size(); b += 9) ASSERT_LE(brr[b] >> 4, 12) << what << " block " << b / 9;
    Pcm y = Decode(brr);
    for (size_t i = 0; i < y.size(); i++) {
        ASSERT_GE(y[i], -32750) << what << " sample " << i;
        ASSERT_LE(y[i], 32752) << what << " sample " << i;
        if (i < target.size()) {
            ASSERT_LE(std::abs(int(y[i]) - target[i]), 8192) << what << " sample " << i;
        }
    }
}

TEST(BrrEncode, RoundTripsAboveTheirFloors)
{
    struct Case { const char* kind; double floor; };
    const Case cases[] = {{"sine", 40}, {"saw", 28}, {"noise", 18}, {"silence", 200},
                          {"square", 20}, {"low", 38}};
    for (const Case& c : cases) {
        Pcm x = Signal(c.kind, 3001);
        Bytes brr = BrrEncode(x.data(), x.size(), 0);
        // 3,001 samples and 10 of silence fill 189 blocks; then the END block.
        ASSERT_EQ(brr.size(), 9 * 190u) << c.kind;
        CheckEncoding(brr, x, c.kind);
        Pcm y = Decode(brr);
        y.resize(x.size());
        EXPECT_GE(Snr(x, y), c.floor) << c.kind;
        for (size_t b = 0; b + 9 < brr.size(); b += 9) EXPECT_EQ(brr[b] & 3, 0) << c.kind;
        EXPECT_EQ(brr[brr.size() - 9] & 3, 1) << c.kind;
        EXPECT_EQ(BrrFindLoopBlock(brr.data(), brr.size()), -1) << c.kind;
    }
}

TEST(BrrEncode, ExtremesPlayWithoutWrapping)
{
    // Full-scale squares and -32768 runs must not wrap in the interpolation either.
    for (const char* kind : {"square", "low"}) {
        Pcm x = Signal(kind, 2000);
        Bytes brr = BrrEncode(x.data(), x.size(), 0);
        Pcm out = BrrRender(brr.data(), brr.size(), 0x1000, -1, 100000);
        for (size_t j = 5; j + 40 < out.size(); j++) {
            int ideal = x[j - 5 + 1];   // at 0x1000 the output sits on the second tap
            ASSERT_LE(std::abs(out[j] - ideal), 16384) << kind << " tick " << j;
        }
    }
}

TEST(BrrEncode, WiderSearchesDoNoWorseThanTheClassicOne)
{
    Pcm x = Signal("sine", 4000);
    for (size_t i = 0; i < x.size(); i++) x[i] = int16_t(x[i] / 2 + Signal("noise", 4000)[i] / 64);
    double classic = 0, def = 0, wide = 0;
    for (int k = 0; k < 3; k++) {
        BrrSearch s = k == 0 ? BrrSearch{1, 1, 0} : k == 1 ? BrrSearch() : BrrSearch{16, 4, 16};
        Bytes brr = BrrEncode(x.data(), x.size(), 0, s);
        Pcm y = Decode(brr);
        y.resize(x.size());
        (k == 0 ? classic : k == 1 ? def : wide) = Snr(x, y);
    }
    EXPECT_GT(def, classic + 0.2);
    EXPECT_GE(wide, def);
}

TEST(BrrEncode, SameInputSameBytes)
{
    Pcm x = Signal("noise", 5000);
    EXPECT_EQ(BrrEncode(x.data(), x.size(), 1234), BrrEncode(x.data(), x.size(), 1234));
}

// A long input is cut into pieces searched on threads of their own, from a guessed history
// and put right afterwards; the bytes must be those of one search in one pass, whatever the
// number of pieces, the loop's layout and the search's width.
TEST(BrrEncode, AnyNumberOfThreadsGivesTheBytesOfOne)
{
    struct Case {
        const char* kind;
        size_t loop;   // the loop block is ceil(loop / 16); 0: no loop
    } cases[] = {{"saw", 2048}, {"noise", 2033}, {"sine", 4001}, {"hum", 0}, {"gated", 0}};
    for (const Case& c : cases) {
        Pcm x = Signal(c.kind, 12000);
        // With 6, 2, 4 the hum has a piece that the true search never catches up with. At
        // 32, 1, 8 the silences of the gated tone keep fewer states than the beam, and a
        // repair may end where the guess's states agree with fewer true ones.
        for (BrrSearch search : {BrrSearch(), BrrSearch{4, 2, 4}, BrrSearch{6, 2, 4},
                                 BrrSearch{32, 1, 8}}) {
            search.threads = 1;
            search.pieceBlocks = 128;
            Bytes one = BrrEncode(x.data(), x.size(), c.loop, search);
            for (int threads : {2, 5}) {
                search.threads = threads;
                EXPECT_EQ(BrrEncode(x.data(), x.size(), c.loop, search), one)
                    << c.kind << " loop " << c.loop << " inner " << search.inner << " threads "
                    << threads;
            }
        }
    }
}

TEST(BrrEncode, SideBySideRankingGivesTheBytesOfTheSortedInsert)
{
    // Noise at 16,1,4 keeps a path further above the best than the ranking keys hold, so
    // the ranking hands that block to the sorted insert; full-scale noise ("roar") spreads
    // the errors widest. The nearest-nibble paths of every choice, made side by side, weigh
    // as those made one after another; a clipped sine's filters predict past the safe range.
    struct Case {
        const char* kind;
        size_t loop;
    } cases[] = {{"sine", 0}, {"saw", 1001}, {"noise", 0}, {"roar", 1500},
                 {"square", 0}, {"low", 0}, {"hum", 2000}, {"clipped", 0}};
    for (const Case& c : cases) {
        Pcm x = Signal(c.kind, 3000);
        for (BrrSearch search : {BrrSearch(), BrrSearch{6, 1, 4}, BrrSearch{32, 1, 4},
                                 BrrSearch{8, 2, 4}, BrrSearch{3, 8, 48}}) {
            search.threads = 1;
            Bytes side = BrrEncode(x.data(), x.size(), c.loop, search);
            search.sideBySide = false;
            EXPECT_EQ(BrrEncode(x.data(), x.size(), c.loop, search), side)
                << c.kind << " beam " << search.beam << " inner " << search.inner;
        }
    }
}

TEST(BrrEncode, RefusesEmptyInputAndLoopsPastTheEnd)
{
    Pcm x = Signal("sine", 100);
    EXPECT_TRUE(BrrEncode(x.data(), 0, 0).empty());
    EXPECT_TRUE(BrrEncode(x.data(), x.size(), 100).empty());
    EXPECT_TRUE(BrrEncode(x.data(), x.size(), 1000).empty());
    EXPECT_EQ(BrrEncode(x.data(), x.size(), 99).size() % 9, 0u);
}

TEST(BrrEncode, LoopLayout)
{
    // A periodic signal whose period is not a multiple of 16, so the body is unrolled.
    const size_t n = 1000;
    Pcm x(n);
    for (size_t i = 0; i < n; i++) x[i] = int16_t(12000 * std::sin(double(i) * 0.37) + 3000 * std::sin(double(i) * 1.9));
    for (size_t loop : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(985), n - 1}) {
        Bytes brr = BrrEncode(x.data(), n, loop);
        size_t len = n - loop, k = 16;
        while ((k * len) % 16 == 0 && k > 1 && (k / 2 * len) % 16 == 0) k /= 2;
        EXPECT_EQ(BrrLoopRepeats(len), k) << loop;
        size_t loopBlock = (loop + 15) / 16;
        size_t blocks = loopBlock + k * len / 16;
        ASSERT_EQ(brr.size(), 9 * blocks) << loop;
        EXPECT_EQ(BrrFindLoopBlock(brr.data(), brr.size()), long(loopBlock)) << loop;
        for (size_t b = 0; b < blocks; b++) {
            uint8_t h = brr[9 * b];
            EXPECT_EQ((h >> 1) & 1, b >= loopBlock ? 1 : 0) << loop << " block " << b;
            EXPECT_EQ(h & 1, b + 1 == blocks ? 1 : 0) << loop << " block " << b;
        }
        EXPECT_EQ((brr[9 * loopBlock] >> 2) & 3, 0) << loop;
        Pcm target = BrrLoopTarget(x.data(), n, loop);
        ASSERT_EQ(target.size(), 16 * blocks);
        CheckEncoding(brr, target, "loop");
        // The seam: after the jump the loop plays the same samples again, and they follow
        // the input's own periodic continuation.
        size_t m = 16 * blocks, body = m - 16 * loopBlock;
        Pcm played = BrrDecodeLooped(brr.data(), brr.size(), loopBlock, m + body);
        ASSERT_EQ(played.size(), m + body);
        Pcm ideal(body), again(body);
        for (size_t i = 0; i < body; i++) {
            again[i] = played[m + i];
            EXPECT_EQ(played[m + i], played[16 * loopBlock + i]) << loop << " sample " << i;
            ideal[i] = x[loop + (16 * loopBlock + i - loop) % len];
        }
        EXPECT_GE(Snr(ideal, again), 20) << loop;
    }
    // A body of 5,065 samples (odd) is laid out 16 times, one of 4,096 once.
    EXPECT_EQ(BrrLoopRepeats(5065), 16u);
    EXPECT_EQ(BrrLoopRepeats(4096), 1u);
    EXPECT_EQ(BrrLoopRepeats(7068), 4u);
}

// Found by fuzzing: a single sample with two paths kept within a block made the sorted
// insert step its index below the row's start (caught by the sanitizers as undefined).
TEST(BrrEncode, OneSampleWithInnerPathsIsABlockAndASilentEndBlock)
{
    const int16_t one[1] = {-9000};
    BrrSearch search;
    search.beam = 4;
    search.inner = 2;
    std::vector<uint8_t> brr = BrrEncode(one, 1, 0, search);
    ASSERT_EQ(brr.size(), 2 * kBrrBlockBytes);
    EXPECT_EQ(brr[0] & 3, 0);
    EXPECT_EQ((brr[0] >> 2) & 3, 0);  // filter 0 on the first block
    EXPECT_EQ(brr[9] & 3, 1);  // END without LOOP
}

// An unlooped sample is laid out so that the voice plays all of it: the centre of its last
// audible output (its second tap, with the voice stopped where the renderer stops it) lies at
// or past the last input sample at 800h, 1000h and 3FFFh. Where the centres step
// through every sample (1000h, 800h), the output centred on the last one carries it. The
// console centres no output on sample 0: a one-sample input is heard in the first output's
// oldest tap.
TEST(BrrEncode, EveryInputSampleOfAnUnloopedSampleIsPlayed)
{
    struct Case { size_t n, blocks; };
    const Case cases[] = {{1, 2}, {15, 3}, {16, 3}, {17, 3}, {31, 4}, {32, 4}};
    // The Gaussian-aware encoder lays the stream out alike. It weighs what plays at 1000h,
    // where no output is centred on sample 0, so a one-sample input is left to the plain one.
    for (bool gauss : {false, true})
    for (const Case& c : cases) {
        if (gauss && c.n == 1) continue;
        Pcm x(c.n, 0);
        x[c.n - 1] = 16000;
        Bytes brr = gauss ? BrrEncodeGauss(x.data(), x.size(), 0) : BrrEncode(x.data(), x.size(), 0);
        ASSERT_EQ(brr.size(), 9 * c.blocks) << c.n;
        for (uint16_t pitch : {uint16_t(0x1000), uint16_t(0x0800), uint16_t(0x3FFF)}) {
            Pcm out = BrrRender(brr.data(), brr.size(), pitch, -1, 100000);
            ASSERT_GT(out.size(), 5u) << c.n << " at " << std::hex << pitch;
            const size_t audible = out.size() - 5;
            EXPECT_GE(((audible - 1) * pitch >> 12) + 1, c.n - 1) << c.n << " at " << std::hex << pitch;
            if (c.n == 1) {
                EXPECT_GT(out[5], 2000) << std::hex << pitch;
            } else if (pitch != 0x3FFF) {
                const size_t j = (c.n - 2) * 4096 / pitch;   // centred on sample n - 1
                ASSERT_LT(j, audible) << c.n << " at " << std::hex << pitch;
                EXPECT_GT(out[5 + j], 8000) << c.n << " at " << std::hex << pitch;
            }
        }
    }
}

// --- Gaussian-aware encoder ----------------------------------------------------------------

// What the console plays at pitch 1000h, its fixed delay removed, for the first n samples.
static Pcm Played(const Bytes& brr, size_t n)
{
    Pcm out = BrrPreview(brr.data(), brr.size(), 0x1000), got(n, 0);
    for (size_t i = 0; i < n && i + kBrrRenderDelay < out.size(); i++) got[i] = out[i + kBrrRenderDelay];
    return got;
}

// Counts the places where a stream would overflow as the console plays it: decoded values
// outside the safe range, and interpolation sums at 1000h outside 16 bits.
static size_t Overflows(const Pcm& x)
{
    size_t bad = 0;
    for (size_t i = 0; i < x.size(); i++) {
        if ((x[i] >> 1) < kBrrSafeLow || (x[i] >> 1) > kBrrSafeHigh) bad++;
        if (i >= 1 && i + 1 < x.size()) {
            int a = BrrTapOld(x[i - 1]) + BrrTapMid(x[i]) + BrrTapNew(x[i + 1]);
            if (a != int16_t(a)) bad++;
        }
    }
    return bad;
}

TEST(BrrEncodeGauss, BrightSignalsPlayCloserAndDecodeFurther)
{
    // The interpolation softens the treble; -g makes up for it in the decoded stream, which
    // then lies further from the input than the plain encoding does.
    struct Case { const char* kind; double gain; };
    for (Case c : {Case{"saw", 3}, Case{"burst", 3}}) {
        Pcm x = Signal(c.kind, 4000);
        for (int16_t& v : x) v = int16_t(v / 2);   // room above for the treble -g makes up
        Bytes plain = BrrEncode(x.data(), x.size(), 0), gauss = BrrEncodeGauss(x.data(), x.size(), 0);
        ASSERT_EQ(gauss.size(), plain.size()) << c.kind;
        // Compared short of the end, so that only how each encoding plays counts, not where an
        // unlooped stream stops.
        Pcm heard(x.begin(), x.end() - 32);
        double playedPlain = Snr(heard, Played(plain, heard.size()));
        double playedGauss = Snr(heard, Played(gauss, heard.size()));
        EXPECT_GT(playedGauss, playedPlain + c.gain) << c.kind;
        Pcm yp = Decode(plain), yg = Decode(gauss);
        yp.resize(x.size());
        yg.resize(x.size());
        EXPECT_LT(Snr(x, yg), Snr(x, yp)) << c.kind;
        EXPECT_EQ(Overflows(Decode(gauss)), 0u) << c.kind;
    }
}

TEST(BrrEncodeGauss, LanesGiveTheBytesOfOnePathAtATime)
{
    // Bright, full-scale, clipped and quiet inputs, looped and not, narrow and wide: the
    // vector lanes keep 32-bit errors and hand over to the one-path search where those
    // would not do, so any difference shows up here.
    struct Case {
        const char* kind;
        size_t loop;
    } cases[] = {{"saw", 0}, {"burst", 1001}, {"roar", 0}, {"square", 1500},
                 {"clipped", 0}, {"low", 2000}, {"sine", 0}};
    for (const Case& c : cases) {
        Pcm x = Signal(c.kind, 3000);
        for (BrrGaussSearch search : {BrrGaussSearch(), BrrGaussSearch{6, 4, 1, 1},
                                      BrrGaussSearch{16, 4, 1, 2}, BrrGaussSearch{3, 2, 2, 1}}) {
            Bytes side = BrrEncodeGauss(x.data(), x.size(), c.loop, search);
            search.sideBySide = false;
            EXPECT_EQ(BrrEncodeGauss(x.data(), x.size(), c.loop, search), side)
                << c.kind << " beam " << search.beam << " inner " << search.inner;
        }
    }
}

TEST(BrrEncodeGauss, FullScaleInputsStayInsideTheSafeRange)
{
    // Inputs the interpolation cannot reproduce at full scale: -g holds the stream inside the
    // range that plays without overflow, with no wrap and no click.
    for (const char* kind : {"square", "low", "roar"}) {
        Pcm x = Signal(kind, 3000);
        for (size_t loop : {size_t(0), size_t(1000)}) {
            Bytes brr = BrrEncodeGauss(x.data(), x.size(), loop);
            Pcm target = BrrLoopTarget(x.data(), x.size(), loop);
            Pcm stream = loop ? BrrDecodeLooped(brr.data(), brr.size(), (loop + 15) / 16, 2 * target.size())
                              : Decode(brr);
            EXPECT_EQ(Overflows(stream), 0u) << kind << " loop " << loop;
            if (std::string(kind) == "roar") continue;   // a full-scale random signal has no smooth ideal
            Pcm got = Played(brr, x.size() - 32);
            for (size_t i = 1; i < got.size(); i++)
                ASSERT_LE(std::abs(got[i] - x[i]), 16384) << kind << " loop " << loop << " sample " << i;
        }
    }
}

TEST(BrrEncodeGauss, LoopLayoutIsThatOfThePlainEncoder)
{
    const size_t n = 1000;
    Pcm x(n);
    for (size_t i = 0; i < n; i++) x[i] = int16_t(12000 * std::sin(double(i) * 0.37) + 3000 * std::sin(double(i) * 1.9));
    for (size_t loop : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(985), n - 1}) {
        Bytes plain = BrrEncode(x.data(), n, loop), gauss = BrrEncodeGauss(x.data(), n, loop);
        ASSERT_EQ(gauss.size(), plain.size()) << loop;
        EXPECT_EQ(BrrFindLoopBlock(gauss.data(), gauss.size()), BrrFindLoopBlock(plain.data(), plain.size())) << loop;
        for (size_t b = 0; b < gauss.size(); b += 9) {
            EXPECT_EQ(gauss[b] & 3, plain[b] & 3) << loop << " block " << b / 9;
            EXPECT_LE(gauss[b] >> 4, 12) << loop << " block " << b / 9;
        }
        EXPECT_EQ((gauss[0] >> 2) & 3, 0) << loop;
        if (!loop) continue;
        const size_t loopBlock = (loop + 15) / 16;
        EXPECT_EQ((gauss[9 * loopBlock] >> 2) & 3, 0) << loop;
        // After the jump the loop plays the same samples again, and what is heard across the
        // seam follows the input's periodic continuation.
        Pcm target = BrrLoopTarget(x.data(), n, loop);
        size_t m = target.size(), body = m - 16 * loopBlock;
        Pcm played = BrrDecodeLooped(gauss.data(), gauss.size(), loopBlock, m + body + 1);
        for (size_t i = 0; i < body; i++) EXPECT_EQ(played[m + i], played[16 * loopBlock + i]) << loop << " sample " << i;
        EXPECT_EQ(Overflows(played), 0u) << loop;
        Pcm ideal(2 * body), got(2 * body);
        for (size_t i = 0; i < 2 * body; i++) {
            size_t at = m - body + i;
            ideal[i] = x[loop + (at - loop) % (n - loop)];
            got[i] = int16_t(BrrGaussPhase0(played[at - 1], played[at], played[at + 1]));
        }
        EXPECT_GE(Snr(ideal, got), 25) << loop;
    }
}
