// test_wav.cpp - the WAV reader (formats, chunk layouts, clipping, errors) and writer.
#include <gtest/gtest.h>

#include <cmath>

#include "brr/brr.h"
#include "brr/exitcodes.h"
#include "brr/wav.h"
#include "tests/wavmaker.h"

// Samples that every format holds exactly: multiples of 256 (8-bit), both extremes.
static std::vector<int16_t> Reference()
{
    std::vector<int16_t> s;
    // The sine and the small ramp stay within 103 steps of 256, so within 26368 either way; only
    // the two values set below reach the ends of the range.
    for (int i = 0; i < 300; i++) s.push_back(int16_t(256 * (int(std::lround(100 * std::sin(i * 0.21))) + (i % 7) - 3)));
    s[10] = -32768;
    // 127 * 256, not 32767: as an 8-bit sample it becomes 127 + 128 = 255, the largest byte, and
    // reads back as 32512, where 32767 would lose its low bits.
    s[11] = 32512;
    return s;
}

// The frames of the reference in a format; stereo frames carry v + d and v - d.
static std::vector<uint8_t> Frames(uint16_t kind, uint16_t bits, uint16_t channels)
{
    std::vector<uint8_t> v;
    for (int16_t x : Reference()) {
        for (uint16_t c = 0; c < channels; c++) {
            // The two channels differ by 512 but average to x, so a reader that took one channel
            // alone would miss the reference by 256. The comparison yields 0 at both extremes,
            // which leaves them unshifted and inside the 16-bit range.
            double val = channels == 1 ? x : x + (c % 2 ? -256 : 256) * (x > -32000 && x < 32000);
            // The third and fourth channels hold x itself, so the mean of four stays exact: (x +
            // 256 + x - 256 + x + x) / 4 = x.
            if (channels > 2 && c >= 2) val = x;
            if (kind == 3 && bits == 32) {
                // Dividing by a power of two changes only the exponent, so the float holds the
                // sample without rounding.
                float f = float(val / 32768.0);
                uint32_t u;
                memcpy(&u, &f, 4);
                WavPut(v, u, 4);
            } else if (kind == 3) {
                double d = val / 32768.0;
                uint64_t u;
                memcpy(&u, &d, 8);
                // WavPut takes 32 bits at a time; the low half goes first to keep the eight bytes
                // little-endian.
                WavPut(v, uint32_t(u), 4);
                WavPut(v, uint32_t(u >> 32), 4);
            } else if (bits == 8) {
                // 8-bit WAV samples are unsigned with their middle at 128: -32768 becomes 0, and 0
                // becomes 128.
                v.push_back(uint8_t(int(val) / 256 + 128));
            } else {
                // Scales the sample to the top of the wider integer, by 256 for 24 bits and 65536
                // for 32. It multiplies because shifting a negative value left is not defined in
                // older C++.
                WavPut(v, uint32_t(int32_t(val) * (1 << (bits - 16))), bits / 8);
            }
        }
    }
    return v;
}

struct FormatCase {
    const char* what;
    WavDesc desc;
    // Kept apart from desc.tag because an extensible file's tag, 0xFFFE, does not say how its
    // samples are encoded.
    uint16_t kind;   // 1 integer PCM, 3 float
};

static WavDesc Desc(uint16_t tag, uint16_t bits, uint16_t channels)
{
    WavDesc s;
    s.tag = tag;
    s.bits = bits;
    s.channels = channels;
    s.rate = 22050;
    return s;
}

static std::vector<FormatCase> FormatCases()
{
    std::vector<FormatCase> c = {
        {"pcm8", Desc(1, 8, 1), 1},       {"pcm16", Desc(1, 16, 1), 1},
        {"pcm24", Desc(1, 24, 1), 1},     {"pcm32", Desc(1, 32, 1), 1},
        {"float32", Desc(3, 32, 1), 3},   {"float64", Desc(3, 64, 1), 3},
        {"pcm16 stereo", Desc(1, 16, 2), 1}, {"pcm24 stereo", Desc(1, 24, 2), 1},
        {"float32 4ch", Desc(3, 32, 4), 3}, {"pcm8 stereo", Desc(1, 8, 2), 1},
        {"extensible pcm24", Desc(0xFFFE, 24, 2), 1}, {"extensible float32", Desc(0xFFFE, 32, 1), 3},
    };
    // These indexes point at the two extensible rows, the last of the table above; a row inserted
    // before them needs both indexes moved.
    c[10].desc.subTag = 1;
    c[11].desc.subTag = 3;
    FormatCase data = {"data before fmt, LIST before both", Desc(1, 16, 1), 1};
    data.desc.dataFirst = data.desc.junkBefore = true;
    FormatCase tail = {"smpl after data, fmt of 18 bytes", Desc(1, 16, 1), 1};
    tail.desc.junkAfter = true;
    // Two extra bytes are just the extension's size field, which MakeWav writes as 0.
    tail.desc.fmtExtra = 2;
    FormatCase ext = {"fmt of 40 bytes", Desc(1, 24, 1), 1};
    // As long as an extensible fmt, but the tag is plain PCM: the 22 bytes after the size field
    // are 0xEE filler that must not be taken for a subformat.
    ext.desc.fmtExtra = 24;
    c.push_back(data);
    c.push_back(tail);
    c.push_back(ext);
    return c;
}

TEST(WavRead, EveryFormatGivesTheSixteenBitMonoSamples)
{
    std::vector<int16_t> ref = Reference();
    // The reference is encoded once, with its loop start at sample 40; each format's samples must
    // then encode to the same bytes.
    std::vector<uint8_t> expectBrr = BrrEncode(ref.data(), ref.size(), 40);
    for (const FormatCase& c : FormatCases()) {
        std::vector<uint8_t> file = MakeWav(c.desc, Frames(c.kind, c.desc.bits, c.desc.channels));
        WavAudio a;
        Verdict v = WavRead(file.data(), file.size(), a);
        ASSERT_TRUE(bool(v)) << c.what << ": " << v.message;
        EXPECT_EQ(a.rate, 22050u) << c.what;
        ASSERT_EQ(a.samples, ref) << c.what;
        EXPECT_EQ(BrrEncode(a.samples.data(), a.samples.size(), 40), expectBrr) << c.what;
    }
}

TEST(WavRead, FloatBeyondFullScaleClipsAndOddDataKeepsWholeFrames)
{
    std::vector<uint8_t> frames;
    // Both overshoots stop at the nearest 16-bit end, 0.5 gives 16384, -1.0 fits exactly as
    // -32768, and NAN has to come out as silence.
    for (float f : {1.5f, -2.0f, 0.5f, -1.0f, NAN}) {
        uint32_t u;
        memcpy(&u, &f, 4);
        WavPut(frames, u, 4);
    }
    std::vector<uint8_t> file = MakeWav(Desc(3, 32, 1), frames);
    WavAudio a;
    Verdict v = WavRead(file.data(), file.size(), a);
    ASSERT_TRUE(bool(v)) << v.message;
    EXPECT_EQ(a.samples, (std::vector<int16_t>{32767, -32768, 16384, -32768, 0}));
    EXPECT_FALSE(a.truncated);

    // A data size past the end of the file: the whole frames that are there.
    WavDesc cut = Desc(1, 16, 2);
    // MakeWav applies this only when data follows fmt and junkAfter is off.
    cut.dataSizeExtra = 1000;
    std::vector<uint8_t> frames16 = {1, 0, 3, 0, 5, 0, 7, 0, 9};   // two frames and a byte
    // A stereo frame is 4 bytes, so 9 bytes hold the pairs (1, 3) and (5, 7), which average to 2
    // and 6; the last byte belongs to no whole frame.
    file = MakeWav(cut, frames16);
    file.pop_back();   // no pad byte: the file simply ends
    v = WavRead(file.data(), file.size(), a);
    ASSERT_TRUE(bool(v)) << v.message;
    EXPECT_EQ(a.samples, (std::vector<int16_t>{2, 6}));
    EXPECT_TRUE(a.truncated);
    EXPECT_EQ(a.claimedBytes, 9u + 1000u);
}

TEST(WavRead, RefusalsSayWhy)
{
    struct Case { const char* what; std::vector<uint8_t> file; const char* words; };
    std::vector<uint8_t> frames = Pcm16Frames({1, 2, 3});
    // With 4 bits MakeWav computes a block size of 4 / 8 = 0, yet the message must name the
    // compression and not the block size.
    WavDesc adpcm = Desc(2, 4, 1);
    WavDesc ext = Desc(0xFFFE, 16, 1);
    ext.subTag = 0x55;
    // Put together by hand because MakeWav always writes a fmt chunk.
    std::vector<uint8_t> noFmt = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    WavChunk(noFmt, "data", frames);
    std::vector<uint8_t> noData = MakeWav(Desc(1, 16, 1), frames);
    // Keeps the RIFF header (12), the fmt chunk's header (8) and its 16 bytes, so the file ends
    // just before the data chunk.
    noData.resize(12 + 8 + 16);
    std::vector<uint8_t> badAlign = MakeWav(Desc(1, 16, 1), frames);
    // The low byte of the block size, 12 bytes into the fmt body: 3 where 16-bit mono needs 2.
    badAlign[12 + 8 + 12] = 3;
    std::vector<uint8_t> cutFmt = MakeWav(Desc(1, 16, 1), frames);
    // The fmt chunk still claims 16 bytes, but only 10 are left.
    cutFmt.resize(12 + 8 + 10);
    // All these refusals share one code, so each row also names words that its message must
    // contain to show that the right check fired.
    const Case cases[] = {
        {"empty", {}, "RIFF"},
        {"text", std::vector<uint8_t>(40, 'a'), "RIFF"},
        {"no fmt", noFmt, "fmt"},
        {"no data", noData, "data"},
        {"cut fmt", cutFmt, "fmt"},
        {"block size", badAlign, "block"},
        {"adpcm", MakeWav(adpcm, frames), "compressed"},
        {"extensible mp3", MakeWav(ext, frames), "unsupported"},
        {"12-bit", MakeWav(Desc(1, 12, 1), frames), "12-bit"},
        {"float16", MakeWav(Desc(3, 16, 1), frames), "float"},
        {"no frames", MakeWav(Desc(1, 16, 1), {}), "no sample frames"},
        {"less than a frame", MakeWav(Desc(1, 16, 2), {1, 2, 3}), "no sample frames"},
    };
    for (const Case& c : cases) {
        WavAudio a;
        // Starts with a sample in place, so the emptiness checked below shows that a refusal
        // clears old samples.
        a.samples = {1};
        Verdict v = WavRead(c.file.data(), c.file.size(), a);
        EXPECT_EQ(v.code, kSnesbrrBadFormat) << c.what;
        EXPECT_NE(v.message.find(c.words), std::string::npos) << c.what << ": " << v.message;
        EXPECT_TRUE(a.samples.empty()) << c.what;
    }
    // A file that cannot be opened has a code of its own, apart from the one for bad contents.
    WavAudio a;
    Verdict v = WavReadFile("/nonexistent/dir/x.wav", a);
    EXPECT_EQ(v.code, kSnesbrrCannotRead);
    EXPECT_FALSE(v.message.empty());
}

TEST(WavWrite, SixteenBitMonoThatReadsBack)
{
    std::vector<int16_t> s = {0, 1, -1, 32767, -32768, 1234};
    std::vector<uint8_t> file = WavWrite(s.data(), s.size(), 32000);
    // The header is 12 bytes of RIFF and WAVE, 24 of fmt chunk and 8 of data chunk header; the six
    // samples add 12, which makes 56.
    ASSERT_EQ(file.size(), 44 + 2 * s.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    WavAudio a;
    Verdict v = WavRead(file.data(), file.size(), a);
    ASSERT_TRUE(bool(v)) << v.message;
    EXPECT_EQ(a.samples, s);
    EXPECT_EQ(a.rate, 32000u);
}

TEST(WavSmplLoop, TakesTheFirstForwardLoopAndSaysWhyOtherwise)
{
    // Valid frames are 0 to 999. The sample value is irrelevant here; only the count is held
    // against the loops.
    std::vector<uint8_t> frames = Pcm16Frames(std::vector<int16_t>(1000, 7));
    std::vector<uint8_t> cutLoop = SmplBody({{0, 10, 99}});
    // One loop makes a body of 36 + 24 = 60 bytes. Cutting it to 56 drops the loop's last field
    // while the header still counts one loop.
    cutLoop.resize(36 + 20);
    struct Case {
        const char* what;
        std::vector<uint8_t> smpl;   // empty: no smpl chunk
        bool first;                  // the chunk before fmt
        int code;                    // 0: the loop is taken
        // Both ends are inclusive, so 999 is the last end allowed for 1000 samples and a loop may
        // start and end on the same frame.
        size_t start, end;
        const char* words;
    };
    // A chunk without a usable loop gives kSnesbrrNoFileLoop; a forward loop that does not fit the
    // samples gives kSnesbrrBadLoop. In the last row end + 1 would wrap to 0 in 32 bits, so a
    // check written that way would let it pass.
    const Case cases[] = {
        {"forward", SmplBody({{0, 10, 99}}), false, 0, 10, 99, nullptr},
        {"before fmt", SmplBody({{0, 500, 999}}), true, 0, 500, 999, nullptr},
        {"first of two", SmplBody({{0, 1, 2}, {1, 30, 40}}), false, 0, 1, 2, nullptr},
        {"one sample", SmplBody({{0, 999, 999}}), false, 0, 999, 999, nullptr},
        {"no chunk", {}, false, kSnesbrrNoFileLoop, 0, 0, "no smpl chunk"},
        {"no loop", SmplBody({}), false, kSnesbrrNoFileLoop, 0, 0, "no loop"},
        {"header cut", std::vector<uint8_t>(20, 0), false, kSnesbrrNoFileLoop, 0, 0, "cut short"},
        {"loop cut", cutLoop, false, kSnesbrrNoFileLoop, 0, 0, "cut short"},
        {"alternating", SmplBody({{1, 10, 99}}), false, kSnesbrrNoFileLoop, 0, 0, "alternating"},
        {"backward", SmplBody({{2, 10, 99}}), false, kSnesbrrNoFileLoop, 0, 0, "backward"},
        {"maker's own", SmplBody({{32, 10, 99}}), false, kSnesbrrNoFileLoop, 0, 0, "type 32"},
        {"end before start", SmplBody({{0, 99, 10}}), false, kSnesbrrBadLoop, 0, 0, "outside"},
        {"end at the count", SmplBody({{0, 10, 1000}}), false, kSnesbrrBadLoop, 0, 0, "1000 samples"},
        {"far out", SmplBody({{0, 0xFFFFFFF0u, 0xFFFFFFFFu}}), false, kSnesbrrBadLoop, 0, 0, "outside"},
    };
    for (const Case& c : cases) {
        WavDesc desc = Desc(1, 16, 1);
        desc.smpl = c.smpl;
        desc.smplFirst = c.first;
        std::vector<uint8_t> file = MakeWav(desc, frames);
        WavAudio a;
        // A smpl chunk never keeps the samples from being read.
        Verdict v = WavRead(file.data(), file.size(), a);
        ASSERT_TRUE(bool(v)) << c.what << ": " << v.message;
        ASSERT_EQ(a.samples.size(), 1000u) << c.what;
        // No row expects 12345, so a loop that was reported as taken but never stored fails the
        // comparison.
        size_t start = 12345, end = 12345;
        v = WavSmplLoop(a, start, end);
        EXPECT_EQ(v.code, c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(start, c.start) << c.what;
            EXPECT_EQ(end, c.end) << c.what;
        } else {
            EXPECT_NE(v.message.find(c.words), std::string::npos) << c.what << ": " << v.message;
        }
    }
}
