// test_snesbrr.cpp - the snesbrr tool: command lines, outputs, errors with their exit codes
// and untouched outputs, and WAV formats through the tool.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "brr/brr.h"
#include "brr/encode_gauss.h"
#include "brr/exitcodes.h"
#include "brr/render_error.h"
#include "brr/resample.h"
#include "brr/wav.h"
#include "support/child.h"
#include "tests/tones.h"
#include "tests/wavmaker.h"

#ifdef TARN_SNESBRR

namespace {

using Outcome = ChildRun;

// A file that can't be opened comes back as an empty string rather than an error, so a missing
// output shows up as a failed comparison with the expected bytes.
std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Opening for output truncates, so the file ends up holding exactly data, whatever an earlier case
// left under that name.
void Spit(const std::string& path, const std::vector<uint8_t>& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// True for directories as well as files; the error test relies on this to check that adir
// survives.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Each test gets its own temporary directory. Tool runs the program inside it, so the bare names
// in the argument lists and the paths built by P() refer to the same files.
class Snesbrr : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/test_snesbrr.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string P(const char* name) const { return dir + "/" + name; }

    // Runs the tool in dir with args; its exit status (-1 when it did not exit) and output.
    Outcome Tool(std::vector<std::string> args)
    {
        ChildDesc desc;
        // The program's own path comes first and the test's arguments follow in their given order,
        // which matters to the cases that move options around.
        desc.args = {TARN_SNESBRR};
        desc.args.insert(desc.args.end(), args.begin(), args.end());
        desc.dir = dir;
        Outcome r = RunChild(desc, dir);
        // This check is not fatal: after a failed start the caller still receives the outcome and
        // goes on to its own checks.
        EXPECT_TRUE(r.started);
        return r;
    }

    // A 1,000-sample 16-bit mono WAV at in.wav; returns its samples.
    std::vector<int16_t> MakeInput(const char* name = "in.wav")
    {
        std::vector<int16_t> s(1000);
        // The peak of 15,000 fits 16 bits, and one period is about 63 samples (2 pi / 0.1), so the
        // input holds some 16 periods.
        for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(15000 * std::sin(double(i) * 0.1));
        Spit(P(name), MakeWav(WavDesc(), Pcm16Frames(s)));
        return s;
    }
};

}  // namespace

// The expected bytes come from calling the encoder directly on the same samples, so the test
// checks the tool's option handling and file output, not the quality of the encoding. Options may
// stand before, between or after the file names, and a value may be attached, as in -l100. A loop
// start of 0 has to give the same bytes as no -l at all.
TEST_F(Snesbrr, EncodesSilentlyWithOptionsAnywhere)
{
    std::vector<int16_t> s = MakeInput();
    std::vector<uint8_t> plain = BrrEncode(s.data(), s.size(), 0);
    std::vector<uint8_t> looped = BrrEncode(s.data(), s.size(), 100);
    std::vector<uint8_t> gauss = BrrEncodeGauss(s.data(), s.size(), 0);
    std::vector<uint8_t> gaussLooped = BrrEncodeGauss(s.data(), s.size(), 100);
    struct Case { std::vector<std::string> args; const std::vector<uint8_t>* expect; };
    const Case cases[] = {
        {{"in.wav", "-e", "out.brr"}, &plain},
        {{"in.wav", "-e", "-l", "0", "out.brr"}, &plain},
        {{"-e", "in.wav", "out.brr"}, &plain},
        {{"in.wav", "-e", "-l", "100", "out.brr"}, &looped},
        {{"-e", "-l", "100", "in.wav", "out.brr"}, &looped},
        {{"-l100", "in.wav", "out.brr", "-e"}, &looped},
        {{"in.wav", "-e", "-g", "out.brr"}, &gauss},
        {{"-g", "in.wav", "out.brr", "-l", "100", "-e"}, &gaussLooped},
    };
    for (const Case& c : cases) {
        // Without removing the old file, a run that wrote nothing could pass on the bytes of the
        // case before it.
        unlink(P("out.brr").c_str());
        Outcome r = Tool(c.args);
        EXPECT_EQ(r.code, 0) << c.args[0] << " " << r.err;
        EXPECT_EQ(r.out + r.err, "") << c.args[0];
        std::string got = Slurp(P("out.brr"));
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), *c.expect) << c.args[0];
    }
    // 100 rounds up to 112 samples, which is 7 blocks. The body of 900 samples is 56.25 blocks, so
    // four copies are the fewest that fill whole blocks: 3,600 / 16 = 225. Together that is 232
    // blocks of 9 bytes, 2,088 in all.
    EXPECT_EQ(looped.size(), 9u * (7 + 4 * 900 / 16));   // loop block 7, a body of 900 four times
    // If both encoders gave the same bytes, the -g cases above could not show that the option has
    // any effect.
    EXPECT_NE(gauss, plain);
    EXPECT_FALSE(Exists(P("out.brr.snesbrr-part")));
}

// The cases run in order and build on each other: t.brr and u.brr are written by the --tune cases
// and read by later ones, so moving a reader ahead of its writer breaks it.
TEST_F(Snesbrr, TunesAndReportsNotes)
{
    // A plucked D4 a few cents sharp at 22,050 Hz, and noise.
    ToneDesc d;
    d.kind = kTonePluck;
    // 1,200 cents make an octave, so the factor is 2^(9/1200), about 1.0052, and the tone lies
    // near 295.19 Hz. The expected text stops at "+9." to leave the tenths open.
    d.hz = 293.66 * std::exp2(9.0 / 1200);
    d.rate = 22050;
    d.seconds = 0.5;
    WavDesc desc;
    // The header's rate must equal the rate the tone was made at; otherwise the pitch worked out
    // from the file would be off by the ratio of the two.
    desc.rate = 22050;
    Spit(P("d4.wav"), MakeWav(desc, Pcm16Frames(MakeTone(d))));
    Spit(P("noise.wav"), MakeWav(desc, Pcm16Frames(MakeNoise(kNoiseWhite, 22050, 0.3, 2))));
    struct Case { std::vector<std::string> args; int code; const char* says; };
    // Two worked values: A4-12 is 440 * 2^(-12/1200) = 436.96 Hz, printed as 437.0. Going from
    // pitch 1800h to 1000h is a ratio of 2/3, or -702 cents, which takes C5 down seven semitones
    // to F4 and 2 cents further.
    const Case cases[] = {
        {{"d4.wav", "-n"}, 0, "d4.wav: D4 +9."},
        {{"--note", "d4.wav", "--root", "A4-12"}, 0, "d4.wav: A4 -12.0 cents, 437.0 Hz (given)"},
        {{"noise.wav", "-n"}, 0, "noise.wav: no clear pitch"},
        {{"d4.wav", "-e", "--tune", "A4@1000", "t.brr"}, 0, "Tuned: "},
        {{"t.brr", "-n"}, 0, "t.brr: at pitch 1000: A4 "},
        {{"d4.wav", "-e", "--tune", "C5@1800", "-l", "8000", "u.brr"}, 0, "; the loop was"},
        {{"u.brr", "-n"}, 0, "u.brr: at pitch 1000: F4 -2."},   // C5 * 1000h / 1800h: F4 -2 cents
        {{"noise.wav", "-e", "--tune", "A4@1000", "n.brr"}, kSnesbrrBadFormat, "no clear pitch"},
        {{"d4.wav", "-e", "--tune", "A4@1000", "-r", "16000", "x.brr"}, kSnesbrrUsage, "choose one"},
        {{"d4.wav", "-e", "--tune", "A4", "x.brr"}, kSnesbrrUsage, "NOTE@PITCH"},
        {{"d4.wav", "-n", "x.brr"}, kSnesbrrUsage, "one input file"},
        {{"t.brr", "-d", "--root", "A4", "x.wav"}, kSnesbrrUsage, "belong to -e and -n"},
    };
    for (const Case& c : cases) {
        Outcome r = Tool(c.args);
        EXPECT_EQ(c.code, r.code) << c.args[0] << " " << c.args[1] << ": " << r.err;
        // Both streams are searched together, so the cases fix what is said and not which stream
        // carries it.
        EXPECT_NE(std::string::npos, (r.out + r.err).find(c.says)) << r.out << r.err;
    }
    // The noise has no pitch to tune from, and the cases naming x.brr fail on their command lines;
    // neither kind may leave an output behind.
    EXPECT_FALSE(Exists(P("n.brr")));
    EXPECT_FALSE(Exists(P("x.brr")));
}

TEST_F(Snesbrr, ResamplesAndLoopsAsTheFileOrTheCommandLineSays)
{
    // Half a second at 44,100 Hz: 220.5 Hz, 200 samples a period; the file's loop holds 11.
    std::vector<int16_t> s(22050);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = int16_t(std::lround(12000 * std::sin(double(i) * 3.14159265358979 / 100)));
    WavDesc desc;
    desc.rate = 44100;
    // Both ends of the loop are inclusive: 2200 to 4399 is 2,200 samples, exactly 11 periods of
    // 200, so the loop joins without a step.
    desc.smpl = SmplBody({{0, 2200, 4399}});
    Spit(P("in.wav"), MakeWav(desc, Pcm16Frames(s)));
    // Computes the expected stream through the library: prepare the samples for the loop and
    // target rate, then encode the prepared count from the prepared loop start. An empty BrrLoop
    // stands for no loop.
    auto expect = [&](BrrLoop loop, double rate) {
        std::vector<int16_t> pcm;
        BrrPlan layout;
        Verdict v = BrrPrepare(s.data(), s.size(), loop, 44100, rate, pcm, layout);
        // A fatal ASSERT can't be used here because it returns without a value, while this lambda
        // has to return the encoded bytes.
        EXPECT_TRUE(bool(v)) << v.message;
        return BrrEncode(pcm.data(), layout.count, layout.loopStart);
    };
    // The file loop has the end stored in the smpl chunk; the open one runs to the last sample,
    // index 22,049, as -l with a number does when no --loop-end is given.
    const BrrLoop file{true, 2200, 4399}, open{true, 2200, s.size() - 1};
    // A bytes value of 0 means that the size is not checked separately; the contents are compared
    // in every case.
    struct Case { std::vector<std::string> args; std::vector<uint8_t> expect; size_t bytes; };
    // At 17,640 Hz everything shrinks by 0.4: the loop start and the 2,200-sample body both become
    // 880 samples, 55 whole blocks each, so one copy of the body is enough. The rate 44100 equals
    // the file's own, so plain encoding of the untouched samples must match. In the smpl cases the
    // samples behind the loop's end are dropped, hence the count of 4,400 passed to the encoder.
    const Case cases[] = {
        // Unlooped, 8,000 and 22,050 samples: with 10 of silence 501 and 1,379 blocks, then END.
        {{"-r", "16000"}, expect({}, 16000), 9 * 502},
        {{"-r", "16000.5"}, expect({}, 16000.5), 0},
        {{"-r44100"}, BrrEncode(s.data(), s.size(), 0), 9 * 1380},
        {{"-r", "16000", "-l", "2200"}, expect(open, 16000), 0},
        // Loop bodies of 2200, 798 and 1100 samples repeated 2, 8 and 4 times; 880 is 55 blocks.
        {{"-l", "smpl"}, BrrEncode(s.data(), 4400, 2200), 9 * (138 + 2 * 2200 / 16)},
        {{"-l", "smpl", "-r", "16000"}, expect(file, 16000), 9 * (50 + 8 * 798 / 16)},
        {{"-l", "smpl", "-r", "17640"}, expect(file, 17640), 9 * (55 + 55)},
        {{"-l", "2200", "--loop-end", "4399", "-r", "17640"}, expect(file, 17640), 9 * (55 + 55)},
        {{"-l", "smpl", "--loop-end=3999", "-r", "32000"}, expect({true, 2200, 3999}, 32000), 0},
        {{"-l", "smpl", "-r", "22050"}, expect(file, 22050), 9 * (69 + 4 * 1100 / 16)},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"in.wav", "-e", "out.brr"};
        // The case's options go in at index 2, between -e and the output name.
        args.insert(args.begin() + 2, c.args.begin(), c.args.end());
        unlink(P("out.brr").c_str());
        Outcome r = Tool(args);
        EXPECT_EQ(r.code, 0) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.out + r.err, "") << c.args[0];
        std::string got = Slurp(P("out.brr"));
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), c.expect) << c.args[0] << " " << c.args.back();
        if (c.bytes) {
            EXPECT_EQ(got.size(), c.bytes) << c.args[0] << " " << c.args.back();
        }
    }
}

TEST_F(Snesbrr, DecodesThePreviewAndWarnsOnAPartialBlock)
{
    std::vector<int16_t> s = MakeInput();
    std::vector<uint8_t> brr = BrrEncode(s.data(), s.size(), 0);
    // The pitches are hexadecimal without a prefix, as the base 16 in the comparison below shows.
    // 3fff is the value just below 4000, which the error test expects to be refused.
    for (const char* pitch : {"1000", "3fff", "0", "800"}) {
        Spit(P("t.brr"), brr);
        Outcome r = Tool({"t.brr", "-d", "-p", pitch, "t.wav"});
        EXPECT_EQ(r.code, 0) << pitch;
        EXPECT_EQ(r.out + r.err, "") << pitch;
        std::string wav = Slurp(P("t.wav"));
        WavAudio a;
        Verdict v = WavRead(reinterpret_cast<const uint8_t*>(wav.data()), wav.size(), a);
        // This has to be fatal, since the checks below use the audio that was read.
        ASSERT_TRUE(bool(v)) << pitch << v.message;
        // The WAV's rate stays at 32,000 Hz for every pitch; the pitch changes the samples, not
        // the header.
        EXPECT_EQ(a.rate, 32000u);
        EXPECT_EQ(a.samples, BrrPreview(brr.data(), brr.size(), uint16_t(std::stoul(pitch, nullptr, 16)))) << pitch;
    }
    // Four stray bytes: decoded to the last whole block, with a warning.
    std::vector<uint8_t> odd = brr;
    // Four bytes are less than one 9-byte block, so they can't be decoded. Whole blocks come
    // before them, which is why this is a warning and not the format error that tiny.brr gets in
    // the error test.
    odd.insert(odd.end(), {1, 2, 3, 4});
    Spit(P("odd.brr"), odd);
    Outcome r = Tool({"-d", "odd.brr", "odd.wav"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("odd.brr"), std::string::npos);
    EXPECT_NE(r.err.find("warning"), std::string::npos);
    // t.brr still holds the intact stream from the loop. Decoding odd.brr without -p must match
    // this run at 1000, which checks both the default pitch and that the stray bytes add no sound.
    Tool({"t.brr", "-d", "-p", "1000", "t.wav"});
    EXPECT_EQ(Slurp(P("odd.wav")), Slurp(P("t.wav")));
}

// The error is computed in three ways that must agree to the last unit: from the WAV the tool
// writes, from the model over the whole decoded stream, and from the model summed one step at a
// time. A change to the render, its delay or the counted range has to keep all three in line.
TEST_F(Snesbrr, RenderedErrorModelIsTheErrorOfThePreviewAt1000)
{
    // A bright fixture (a saw with a burst of full-scale alternation), unlooped and looped.
    std::vector<int16_t> s(300);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = int16_t(i >= 120 && i < 140 ? (i % 2 ? 32767 : -32768) : int(i % 37) * 1500 - 27000);
    // 77 is not a multiple of 16, so the looped round also covers a loop start that has to move to
    // a block boundary.
    for (size_t loop : {size_t(0), size_t(77)}) {
        std::vector<uint8_t> brr = BrrEncode(s.data(), s.size(), loop);
        Spit(P("r.brr"), brr);
        ASSERT_EQ(Tool({"r.brr", "-d", "-p", "1000", "r.wav"}).code, 0) << loop;
        WavAudio a;
        Verdict v = WavReadFile(P("r.wav").c_str(), a);
        ASSERT_TRUE(bool(v)) << loop << v.message;
        // What should be heard: the input and the silence after it, or the laid-out loop and
        // one more sample of it.
        std::vector<int16_t> target = BrrLoopTarget(s.data(), s.size(), loop);
        // The loop start is rounded up to a whole block: for 77, (77 + 15) / 16 * 16 = 80. With no
        // loop it stays 0.
        size_t blocks = brr.size() / 9, loopAt = (loop + 15) / 16 * 16, size = target.size();
        std::vector<int16_t> want = target;
        // After the last sample the player continues at the loop start, so the sample expected
        // next is the one at loopAt.
        if (loop) want.push_back(target[loopAt]);
        int64_t tool = 0;
        for (size_t n = 0; n < want.size(); n++) {
            // Output n + kBrrRenderDelay belongs to sample n, and outputs past the end of the WAV
            // count as 0. The sum needs 64 bits: a difference can reach 65,535, whose square no
            // longer fits an int.
            int64_t e = want[n] - (n + kBrrRenderDelay < a.samples.size() ? a.samples[n + kBrrRenderDelay] : 0);
            tool += e * e;
        }
        // The model: at 1000h an unlooped stream of B blocks centres outputs on samples
        // 1..16B - 26; a looped one plays on into the loop.
        size_t heard = loop ? size + 1 : 16 * blocks - 25;
        // The looped decode asks for two samples more than the target because the last step below,
        // k = size + 1, reads x[k].
        std::vector<int16_t> x = loop ? BrrDecodeLooped(brr.data(), brr.size(), loopAt / 16, size + 2)
                                      : BrrDecode(brr.data(), brr.size());
        EXPECT_EQ(BrrRenderedError(x.data(), x.size(), want.data(), want.size(), heard), tool) << loop;
        // The same error settled step by step, as the search counts it along a path.
        BrrRenderTarget rt = BrrMakeRenderTarget(target.data(), size, heard, loop ? loopAt : size);
        // No output is centred on sample 0, so its whole square counts as error. The samples from
        // heard onward are added in the same way by the next loop.
        int64_t settled = int64_t(want[0]) * want[0];
        for (size_t n = heard; n < want.size(); n++) settled += int64_t(want[n]) * want[n];
        // The last step of an unlooped stream reaches past its end, where no output counts.
        for (size_t k = 2; k <= size + (loop ? 1 : 0); k++)
            settled += BrrSettledStep(rt, k, x[k - 2], x[k - 1], k < x.size() ? x[k] : 0);
        EXPECT_EQ(settled, tool) << loop;
    }
}

// Every case must give the right exit code, print nothing to standard output and exactly one line
// to standard error, and leave an existing output file as it was.
TEST_F(Snesbrr, ErrorsNameTheFileTellTheKindAndLeaveTheOutputAlone)
{
    MakeInput();
    Spit(P("text.wav"), std::vector<uint8_t>(100, 'a'));
    // Tag 2 with 4 bits is an ADPCM format: the container is well formed but its coding is not
    // PCM, so this tests a different refusal from text.wav, which has no WAV structure at all.
    Spit(P("adpcm.wav"), MakeWav([] { WavDesc s; s.tag = 2; s.bits = 4; return s; }(), {1, 2, 3, 4}));
    Spit(P("empty.wav"), MakeWav(WavDesc(), {}));
    // Shorter than one 9-byte block, so there is nothing to decode. The cases that pass it with a
    // bad option still expect the usage code, so the command line has to be judged before the
    // contents.
    Spit(P("tiny.brr"), {0xC1, 0, 0, 0});
    std::vector<uint8_t> frames = Pcm16Frames(std::vector<int16_t>(1000, 5));
    WavDesc pingpong, outside, norate;
    // Loop type 1 plays back and forth. Its bounds are valid for 1,000 samples, and the tool must
    // still answer as if the file had no loop it can use.
    pingpong.smpl = SmplBody({{1, 100, 899}});
    // The end is inclusive, so 1000 is one past the last index, 999. This file does have a loop,
    // but a bad one, and gets a different code from pingpong.wav.
    outside.smpl = SmplBody({{0, 100, 1000}});
    norate.rate = 0;
    Spit(P("pingpong.wav"), MakeWav(pingpong, frames));
    Spit(P("outside.wav"), MakeWav(outside, frames));
    Spit(P("norate.wav"), MakeWav(norate, frames));
    // The directory serves as an input that can't be read and as an output that can't be written.
    mkdir(P("adir").c_str(), 0700);
    // names is text that the message must contain, null where no file is to blame. out is the
    // output that gets filled with old contents first, null where the case has none to protect.
    struct Case { std::vector<std::string> args; int code; const char* names; const char* out; };
    // Numbers too large for 64 bits are sorted by sign: a negative loop start is a usage error
    // whatever its size, while 99999999999999999999 is a well-formed number beyond the samples and
    // so a bad loop. The rates 999, 999.99 and 128001 lie just outside the accepted range.
    const Case cases[] = {
        {{}, kSnesbrrUsage, nullptr, nullptr},
        {{"in.wav", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-d", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-x", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-l", "ten", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-l", "-3", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-l", "-99999999999999999999", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "out.brr", "more"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"tiny.brr", "-d", "-p", "4000", "out.wav"}, kSnesbrrUsage, nullptr, "out.wav"},
        {{"tiny.brr", "-d", "-p", "0x100", "out.wav"}, kSnesbrrUsage, nullptr, "out.wav"},
        {{"tiny.brr", "-d", "-g", "out.wav"}, kSnesbrrUsage, nullptr, "out.wav"},
        {{"in.wav", "-e", "-l"}, kSnesbrrUsage, nullptr, nullptr},
        {{"in.wav", "-e", "-r", "999", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-r", "128001", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-r", "16k", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-r", "1.6e4", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-r", "16000.", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-r", "999.99", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-l", "0", "--loop-end", "10", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-l", "5", "--loop-end", "x", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"in.wav", "-e", "-l", "5", "--loop-end", "-1", "out.brr"}, kSnesbrrUsage, nullptr, "out.brr"},
        {{"tiny.brr", "-d", "-r", "16000", "out.wav"}, kSnesbrrUsage, nullptr, "out.wav"},
        {{"tiny.brr", "-d", "--loop-end", "5", "out.wav"}, kSnesbrrUsage, nullptr, "out.wav"},
        {{"missing.wav", "-e", "out.brr"}, kSnesbrrCannotRead, "missing.wav", "out.brr"},
        {{"missing.brr", "-d", "-p", "1000", "out.wav"}, kSnesbrrCannotRead, "missing.brr", "out.wav"},
        {{"adir", "-e", "out.brr"}, kSnesbrrCannotRead, "adir", "out.brr"},
        {{"text.wav", "-e", "out.brr"}, kSnesbrrBadFormat, "text.wav", "out.brr"},
        {{"adpcm.wav", "-e", "out.brr"}, kSnesbrrBadFormat, "adpcm.wav", "out.brr"},
        {{"empty.wav", "-e", "out.brr"}, kSnesbrrBadFormat, "empty.wav", "out.brr"},
        {{"tiny.brr", "-d", "-p", "1000", "out.wav"}, kSnesbrrBadFormat, "tiny.brr", "out.wav"},
        {{"in.wav", "-e", "-l", "1000", "out.brr"}, kSnesbrrBadLoop, "in.wav", "out.brr"},
        {{"in.wav", "-e", "-l", "99999999999999999999", "out.brr"}, kSnesbrrBadLoop, "in.wav", "out.brr"},
        {{"in.wav", "-e", "-l", "100", "--loop-end", "99", "out.brr"}, kSnesbrrBadLoop, "in.wav", "out.brr"},
        {{"in.wav", "-e", "-l", "100", "--loop-end", "1000", "out.brr"}, kSnesbrrBadLoop, "in.wav", "out.brr"},
        {{"outside.wav", "-e", "-l", "smpl", "out.brr"}, kSnesbrrBadLoop, "outside.wav", "out.brr"},
        {{"in.wav", "-e", "-l", "smpl", "out.brr"}, kSnesbrrNoFileLoop, "in.wav", "out.brr"},
        {{"pingpong.wav", "-e", "-l", "smpl", "out.brr"}, kSnesbrrNoFileLoop, "pingpong.wav", "out.brr"},
        {{"norate.wav", "-e", "-r", "16000", "out.brr"}, kSnesbrrBadFormat, "norate.wav", "out.brr"},
        {{"in.wav", "-e", "nodir/out.brr"}, kSnesbrrCannotWrite, "nodir/out.brr", nullptr},
        {{"in.wav", "-e", "adir"}, kSnesbrrCannotWrite, "adir", nullptr},
    };
    for (const Case& c : cases) {
        std::string label = c.args.empty() ? "(none)" : c.args[0] + " ... " + c.args.back();
        if (c.out) Spit(P(c.out), {'o', 'l', 'd'});
        Outcome r = Tool(c.args);
        EXPECT_EQ(r.code, c.code) << label;
        EXPECT_EQ(r.out, "") << label;
        // Counting line ends holds the tool to a single complete line, so a usage error must not
        // print the whole help.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << label << ": " << r.err;
        if (c.names) {
            EXPECT_NE(r.err.find(c.names), std::string::npos) << label << ": " << r.err;
        }
        if (c.out) {
            EXPECT_EQ(Slurp(P(c.out)), "old") << label;
        }
        // The part file is where a half-finished output would show, so it must be gone after every
        // failure, including the one where the output name is a directory.
        EXPECT_FALSE(Exists(P("out.brr.snesbrr-part")) || Exists(P("adir.snesbrr-part"))) << label;
    }
    // The directory given as output must not have been replaced or removed by the failed write.
    EXPECT_TRUE(Exists(P("adir")));
    EXPECT_FALSE(Exists(P("out.wav.snesbrr-part")));
}

TEST_F(Snesbrr, HelpDocumentsTheExitCodesAndTheRender)
{
    Outcome r = Tool({"--help"});
    EXPECT_EQ(r.code, 0);
    // The two spaces on each side tie the digit to a row of the exit code table, so a digit
    // elsewhere in the help does not count. The range is written out here and in the last loop; a
    // new code means raising both.
    for (int code = 0; code <= 7; code++)
        EXPECT_NE(r.out.find("  " + std::to_string(code) + "  "), std::string::npos) << code;
    EXPECT_NE(r.out.find("-r HZ"), std::string::npos);
    EXPECT_NE(r.out.find("-l smpl"), std::string::npos);
    EXPECT_NE(r.out.find("--loop-end"), std::string::npos);
    EXPECT_NE(r.out.find("32000 Hz"), std::string::npos);
    EXPECT_NE(r.out.find("60 s"), std::string::npos);
    Outcome v = Tool({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_NE(v.out.find("snesbrr"), std::string::npos);
    for (int code = 0; code <= 7; code++) EXPECT_GT(strlen(SnesbrrExitText(code)), 10u);
}

TEST_F(Snesbrr, WavFormatsEncodeLikeTheirSixteenBitMonoEquivalent)
{
    // Samples that 8-bit PCM holds exactly; a second channel that averages away.
    std::vector<int16_t> s(700);
    // Every sample is a multiple of 256, at most 90 * 256 = 23,040 in size, so the 8-bit file
    // loses nothing and all formats can be held to the same output bytes.
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(256 * std::lround(90 * std::sin(double(i) * 0.05)));
    Spit(P("ref.wav"), MakeWav(WavDesc(), Pcm16Frames(s)));
    ASSERT_EQ(Tool({"ref.wav", "-e", "-l", "33", "ref.brr"}).code, 0);
    std::string expect = Slurp(P("ref.brr"));
    struct Case { const char* name; uint16_t tag, bits, channels; };
    // Tag 1 is integer PCM, 3 is floating point, and 0xFFFE is the extensible format, whose real
    // coding is in the subformat; the subTag of 1 set below makes that PCM.
    const Case cases[] = {{"u8.wav", 1, 8, 1}, {"s24x2.wav", 1, 24, 2}, {"s32.wav", 1, 32, 1},
                          {"f32x2.wav", 3, 32, 2}, {"f64.wav", 3, 64, 1}, {"ext24.wav", 0xFFFE, 24, 1}};
    for (const Case& c : cases) {
        WavDesc desc;
        desc.tag = c.tag;
        desc.subTag = 1;
        desc.bits = c.bits;
        desc.channels = c.channels;
        // Extra chunks before and after must be skipped, so the reader can't assume that the data
        // follows at a fixed offset.
        desc.junkBefore = desc.junkAfter = true;
        std::vector<uint8_t> frames;
        for (int16_t x : s) {
            for (uint16_t ch = 0; ch < c.channels; ch++) {
                // The two channels get x + 512 and x - 512, whose average is x again. A reader
                // that took one channel alone would be off by 512. The limit of 30,000 keeps both
                // sums within 16 bits.
                int v = x + (c.channels == 2 && std::abs(x) < 30000 ? (ch ? -512 : 512) : 0);
                if (c.tag == 3 && c.bits == 32) {
                    // Dividing by a power of two is exact for a 16-bit value, so the float holds
                    // the sample without rounding.
                    float f = float(v / 32768.0);
                    uint32_t u;
                    memcpy(&u, &f, 4);
                    WavPut(frames, u, 4);
                } else if (c.tag == 3) {
                    double d = v / 32768.0;
                    uint64_t u;
                    memcpy(&u, &d, 8);
                    // WavPut is given 32 bits at a time here, so the double goes out as two
                    // halves, the low one first as WAV's little-endian order requires.
                    WavPut(frames, uint32_t(u), 4);
                    WavPut(frames, uint32_t(u >> 32), 4);
                } else if (c.bits == 8) {
                    // 8-bit WAV samples are unsigned with silence at 128: 23,040 becomes 90 + 128
                    // = 218, and -256 becomes 127.
                    frames.push_back(uint8_t(v / 256 + 128));
                } else {
                    // Scales the sample to the wider format's full range, by 256 for 24 bits and
                    // 65,536 for 32. The largest product, 23,040 * 65,536, still fits an int.
                    WavPut(frames, uint32_t(v * (1 << (c.bits - 16))), c.bits / 8);
                }
            }
        }
        Spit(P(c.name), MakeWav(desc, frames));
        Outcome r = Tool({c.name, "-e", "-l", "33", "out.brr"});
        EXPECT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(Slurp(P("out.brr")), expect) << c.name;
    }
}

#endif
