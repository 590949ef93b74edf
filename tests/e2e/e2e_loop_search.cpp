// e2e_loop_search.cpp - the Loop start sample dialog's loop range search: which candidates it
// tries, the countdown in its title, the smallest encoding and the lowest of equal ones, the
// refused ranges, and the loop offset and bytes that the insertion stores.
#include "e2e_loop.h"

#include <algorithm>

// How the encoder sizes a loop: the loop start n moves up to block ceil(n / 16), and the body
// of N - n samples is repeated until it fills whole 16-sample blocks, 16 / gcd(N - n, 16)
// times. So a candidate n with N - n a multiple of 16 costs only ceil(N / 16) blocks, one with
// N - n = 8 (mod 16) about twice the body, and so on; each WAV length below makes the
// candidate it is built for the smallest, and the candidate just outside the range smaller
// still where that tells a wrong range apart.
struct Search {
    const char* wav;
    int samples, slot;
    const char* loop;
    const char* range;
    int best;           // the loop start the search must choose
    unsigned size;      // its encoding
    unsigned offset;    // its loop offset
    int countFrom;      // the countdown's first value: the number of candidates
};
static const Search kSearches[] = {
    // N = 265: 105 would take 17 blocks but lies outside 95..104; inside, 97 (N - n = 168,
    // twice over) takes 28 blocks, 252 bytes, and every other candidate at least 48.
    {"a.wav", 265, 20, "100", "10", 97, 252, 63, 10},
    // An odd range gives the same ten candidates.
    {"a.wav", 265, 21, "100", "11", 97, 252, 63, 10},
    // N = 271: the lowest candidate, 95, takes 17 blocks, 153 bytes; the next best is 103 with
    // 28. Its loop offset is 54 although the loop start field holds 100.
    {"b.wav", 271, 22, "100", "10", 95, 153, 54, 10},
    // N = 250, range 10 around 5: candidates 0 to 9. Candidate 0 is the plain encoding, 18
    // blocks with the silence before its END block; no body of 241 to 249 samples is a whole
    // number of blocks, and the best loop (at 2, a body of 248 twice over) takes 32: the
    // sample is stored without a loop.
    {"c.wav", 250, 23, "5", "10", 0, 162, 0, 10},
};

// Clicks OK and follows the title until the search's box shows: the countdown values seen,
// in order. A title is seen while the next candidate's encoder run lasts; the last one, 1,
// is replaced at once, so it may pass unseen.
static std::vector<int> FollowCountdown(HWND dlg, DrvBox* box)
{
    std::vector<int> seen;
    std::string last = kLoopTitle;
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    DWORD begin = GetTickCount();
    while (!DrvFindBox(box, dlg, App().pid)) {
        if (GetTickCount() - begin > 120000) Fatal(__FILE__, __LINE__, "the search shows no box");
        std::string t = Title(dlg);
        if (t != last) {
            last = t;
            int n = 0;
            char tail[32] = "";
            if (sscanf(t.c_str(), "%d%31[^\n]", &n, tail) == 2 && std::string(tail) == " samples left...")
                seen.push_back(n);
            else if (t != kLoopTitle)
                Fail(__FILE__, __LINE__, "title \"" + t + "\" during the search");
        }
        Sleep(1);
    }
    return seen;
}

static void ExpectCountdown(const std::vector<int>& seen, int from, const char* file, int line)
{
    std::string list;
    for (int n : seen) {
        char item[16];
        snprintf(item, sizeof item, " %d", n);
        list += item;
    }
    bool falling = std::adjacent_find(seen.begin(), seen.end(),
                                      [](int a, int b) { return b >= a; }) == seen.end();
    bool inRange = std::all_of(seen.begin(), seen.end(), [&](int n) { return n >= 1 && n <= from; });
    // Every value but the last is shown for a whole encoder run, which the poll sees.
    bool enough = seen.size() + 2 >= size_t(from) && !seen.empty() && seen.front() >= from - 1;
    if (!falling || !inRange || !enough)
        Fail(file, line, std::string("countdown from ") + std::to_string(from) + " seen as" + list);
}

static void RunSearch(const Fixture& fx, HWND main, const Search& s, unsigned start,
                      unsigned freeBytes)
{
    SelectSlot(main, s.slot);
    HWND dlg = OpenLoopDialog(main, fx.root + "\\" + s.wav);
    ClickEnable(dlg);
    if (s.best == 0) {
        // Range 10 around 3 would begin at -2.
        REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "3"));
        REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, s.range));
        REQUIRE(DrvClick(dlg, IDC_LP_OK));
        EXPECT_OWNED_BOX(dlg, "Error", "Invalid range value");
        CHECK_STR(kLoopTitle, Title(dlg));
    }
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, s.loop));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, s.range));
    DrvBox box;
    std::vector<int> seen = FollowCountdown(dlg, &box);
    ExpectCountdown(seen, s.countFrom, __FILE__, __LINE__);
    CHECK_STR(kLoopTitle, Title(dlg));
    CHECK_STR("Success", box.caption);
    CHECK_STR(std::string("Loop: ") + std::to_string(s.best) + std::string("\nSize: ") + std::to_string(s.size) +
                  std::string(" bytes\nFree: ") + std::to_string(freeBytes),
              box.text);
    REQUIRE(DrvAnswerBox(box.wnd));
    EXPECT_INSERTED(main, dlg, start, s.offset, freeBytes - s.size);
}

int main(int argc, char** argv)
{
    Fixture fx = MakeFixture("loopsearch", argc, argv);
    for (const Search& s : kSearches) Wav(fx, s.wav, s.samples);
    std::string rom = DemoRom(fx, "fresh.smc", "80200");
    HWND main = StartApp(fx);
    OpenRom(main, rom);

    unsigned start = kFreshStart, freeBytes = 4038;
    for (const Search& s : kSearches) {
        RunSearch(fx, main, s, start, freeBytes);
        start += s.size;
        freeBytes -= s.size;
    }

    // 5,000 samples fit without a loop (315 blocks, 2,835 bytes of the 3,219 left), but the
    // candidates 99 and 100 take 4,908 and 1,232 blocks: the search refuses the best of them.
    std::string longer = Wav(fx, "long.wav", 5000);
    SelectSlot(main, 24);
    MarkFreeLabel(main);
    HWND dlg = OpenLoopDialog(main, longer);
    ClickEnable(dlg);
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "100"));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, "2"));
    DrvBox box;
    std::vector<int> seen = FollowCountdown(dlg, &box);
    ExpectCountdown(seen, 2, __FILE__, __LINE__);
    CHECK_STR("Error", box.caption);
    CHECK_STR("No suitable output size was found within range.\nSmallest: 11088 bytes\nFree: 3219",
              box.text);
    REQUIRE(DrvAnswerBox(box.wnd));
    Settle(main);
    CHECK(IsWindowVisible(dlg));
    CHECK_STR(kLoopTitle, Title(dlg));
    REQUIRE(DrvPressEscape(dlg));
    REQUIRE(DrvWaitGone(dlg));
    Settle(main);
    CHECK(FreeLabelMarked(main));

    // A range that runs past the end of a 256-sample file: 250 to 257. 256 and 257 lie at or
    // past the end, so they are no loop starts and are skipped without a box; of 250 to 255,
    // 252 (body 4, four times over) and 254, 255 take 17 blocks, and 252 is the lowest.
    std::string edge = Wav(fx, "edge.wav", 256);
    SelectSlot(main, 25);
    dlg = OpenLoopDialog(main, edge);
    ClickEnable(dlg);
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "254"));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, "8"));
    seen = FollowCountdown(dlg, &box);
    CHECK_STR(kLoopTitle, Title(dlg));
    CHECK_STR("Success", box.caption);
    CHECK_STR("Loop: 252\nSize: 153 bytes\nFree: 3219", box.text);
    REQUIRE(DrvAnswerBox(box.wnd));
    EXPECT_INSERTED(main, dlg, start, 144, 3219 - 153);

    // A range wholly past the end (296 to 303) has no candidate: the first one's run gives
    // the tool's box, and the dialog stays open with nothing inserted.
    SelectSlot(main, 26);
    MarkFreeLabel(main);
    dlg = OpenLoopDialog(main, edge);
    ClickEnable(dlg);
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "300"));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, "8"));
    seen = FollowCountdown(dlg, &box);
    CHECK_STR("Error", box.caption);
    CHECK_STR("snesbrr.exe failed (exit code 4): the loop start lies at or past the end of the "
              "sample.",
              box.text);
    REQUIRE(DrvAnswerBox(box.wnd));
    Settle(main);
    CHECK(IsWindowVisible(dlg) && !BoxOpen());
    CHECK_STR(kLoopTitle, Title(dlg));
    REQUIRE(DrvPressEscape(dlg));
    REQUIRE(DrvWaitGone(dlg));
    Settle(main);
    CHECK(FreeLabelMarked(main));

    // The saved bank holds snesbrr.exe's encoding at each best candidate, back to back.
    std::vector<uint8_t> saved = SaveAndRead(main, rom);
    start = kFreshStart;
    for (const Search& s : kSearches) {
        EXPECT_STORED(saved, s.slot, start, start + s.offset,
                      Reference(fx, fx.root + "\\" + s.wav, s.best));
        start += s.size;
    }
    CHECK(Get16(saved, kBankOffset + 0x0C + 4 * 24) == 0);
    EXPECT_STORED(saved, 25, start, start + 144, Reference(fx, edge, 252));
    CHECK(Get16(saved, kBankOffset + 0x0C + 4 * 26) == 0);
    CHECK(FreeCounter(saved) == 3219 - 153);

    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    DrvWaitExit(App(), kDrvWait, NULL);
    return Finish("e2e_loop_search");
}
