// test_progress.cpp - the encoder's progress callback (from the caller's thread, never falling,
// ending at 1, with any number of threads and either measure) and the tools' progress line
// (nothing off a terminal or before its delay, one redraw per percent, cleared at the end).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "brr/brr.h"
#include "brr/encode_gauss.h"
#include "tools/progress.h"

namespace {

struct Told {
    std::thread::id caller = std::this_thread::get_id();
    std::vector<double> shares;
    bool elsewhere = false;
};

void Tell(void* context, double done)
{
    Told& t = *static_cast<Told*>(context);
    t.elsewhere = t.elsewhere || std::this_thread::get_id() != t.caller;
    t.shares.push_back(done);
}

std::vector<int16_t> Tone(size_t n)
{
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; i++) x[i] = int16_t(12000 * std::sin(double(i) * 0.05) + (i * 7919 % 601) - 300);
    return x;
}

// Either measure's settings on threads, in short pieces, telling told.
template <class Search>
Search Telling(int threads, Told& told)
{
    Search search;
    search.threads = threads;
    search.pieceBlocks = 16;
    search.progress = Tell;
    search.progressContext = &told;
    return search;
}

// What the line wrote to out.
std::string Written(FILE* out)
{
    std::string s;
    rewind(out);
    for (int c; (c = fgetc(out)) != EOF;) s += char(c);
    return s;
}

}  // namespace

TEST(EncodeProgress, ToldFromTheCallersThreadNeverFallingEndingAtOne)
{
    const std::vector<int16_t> x = Tone(40000);
    for (bool gauss : {false, true}) {
        for (int threads : {1, 4}) {
            Told told;
            std::vector<uint8_t> bytes;
            if (gauss)
                bytes = BrrEncodeGauss(x.data(), x.size(), 30000,
                                       Telling<BrrGaussSearch>(threads, told));
            else
                bytes = BrrEncode(x.data(), x.size(), 30000, Telling<BrrSearch>(threads, told));
            const std::string what = std::string(gauss ? "-g" : "plain") + " on " +
                                     std::to_string(threads) + " threads";
            ASSERT_FALSE(told.shares.empty()) << what;
            EXPECT_FALSE(told.elsewhere) << what;
            for (size_t i = 1; i < told.shares.size(); i++)
                EXPECT_GE(told.shares[i], told.shares[i - 1]) << what;
            EXPECT_EQ(told.shares.back(), 1.0) << what;
            EXPECT_EQ(bytes, gauss ? BrrEncodeGauss(x.data(), x.size(), 30000)
                                   : BrrEncode(x.data(), x.size(), 30000))
                << what;
        }
    }
}

TEST(ProgressLine, ShownOnATerminalOnceDueRedrawnPerPercentAndCleared)
{
    struct Case {
        bool terminal;
        double delay;
        const char* expect;
    } cases[] = {
        {false, 0, ""},                                    // not a terminal: nothing
        {true, 60, ""},                                    // done before the delay: nothing
        {true, 0, "\rEncoding... 50%\rEncoding... 100%\r                \r"},
    };
    for (const Case& c : cases) {
        FILE* out = tmpfile();
        ASSERT_TRUE(out);
        ProgressBeginOn(out, c.terminal, c.delay, "Encoding");
        ProgressTell(nullptr, 0.5);
        ProgressTell(nullptr, 0.504);   // the same percent: not drawn again
        ProgressTell(nullptr, 1.0);
        ProgressEnd();
        ProgressTell(nullptr, 0.7);     // after the end: nothing
        EXPECT_EQ(Written(out), c.expect) << c.terminal << " " << c.delay;
        fclose(out);
    }
}
