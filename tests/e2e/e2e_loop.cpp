// e2e_loop.cpp - the Loop start sample dialog without the search: the checks before it shows,
// its first state, OK that does nothing, loop starts and their loop offsets, a refused and a
// failed insertion, Escape and the close box, and the bytes that a save then writes.
#include "e2e_loop.h"

// The encoder leaves temp.brr behind; the bridge removes it before every run, so a mark
// written into it survives only while the encoder is not run.
static const std::vector<uint8_t> kScratchMark = {'n', 'o', ' ', 'r', 'u', 'n'};

static void MarkScratch(const Fixture& fx) { REQUIRE(WriteBytes(fx.prog + "\\temp.brr", kScratchMark)); }
static bool ScratchMarked(const Fixture& fx) { return ReadBytes(fx.prog + "\\temp.brr") == kScratchMark; }

static bool LoopWindowShown()
{
    for (HWND w = GetTopWindow(NULL); w; w = GetWindow(w, GW_HWNDNEXT)) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == App().pid && IsWindowVisible(w) && Title(w) == kLoopTitle) return true;
    }
    return false;
}

// 7,142 samples encode without a loop into 448 blocks (with 10 samples of silence in 447,
// then the END block), 4,032 bytes: as large as a free space of 4,032 and one byte more than
// 4,031. The free counts come from patched bank counters.
static void OpeningChecks(const Fixture& fx, HWND main)
{
    std::string big = Wav(fx, "big.wav", 7142);

    // One byte short: the box is owned by the dialog, which never shows; the window refreshes.
    OpenRom(main, BankRom(fx, "over.smc", 4031));
    SelectSlot(main, 20);
    MarkFreeLabel(main);
    StartInsertLooped(main, big);
    DrvBox box;
    REQUIRE(DrvWaitBox(&box, DRV_ANY_OWNER, App().pid));
    CHECK_STR("Error", box.caption);
    CHECK_STR("The smallest possible sample exceeds current free space", box.text);
    HWND owner = GetWindow(box.wnd, GW_OWNER);
    CHECK(owner != main && Title(owner) == kLoopTitle);
    CHECK(!IsWindowVisible(owner));
    REQUIRE(DrvAnswerBox(box.wnd));
    REQUIRE(WaitFor([&] { return IsWindowEnabled(main) != 0; }, "the window's return"));
    Settle(main);
    CHECK(!LoopWindowShown());
    CHECK_STR("4031 bytes", DrvItemText(main, IDC_FREE));

    // Exactly as large: the dialog shows in its first state. Escape and the close box end it
    // without a refresh and without inserting.
    OpenRom(main, BankRom(fx, "fit.smc", 4032));
    SelectSlot(main, 20);
    for (int way = 0; way < 2; way++) {
        MarkFreeLabel(main);
        HWND dlg = OpenLoopDialog(main, big);
        EXPECT_OPENING_STATE(main, dlg);
        REQUIRE(way == 0 ? DrvPressEscape(dlg) : DrvPressClose(dlg));
        REQUIRE(DrvWaitGone(dlg));
        Settle(main);
        CHECK(FreeLabelMarked(main));
        CHECK(IsWindowEnabled(main));
    }
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, 20));
    REQUIRE(WaitFor([&] { return DrvItemText(main, IDC_START) == "0h"; }, "slot 20 unused"));
    CHECK_STR(EntryText(20, false), DrvComboText(main, IDC_SAMPLE_LIST, 20));
}

// A cancelled chooser ends the dialog before it shows, without an encoder run, and the
// window refreshes; so does a file that the encoder refuses, after the bridge's box.
static void CancelledChooser(const Fixture& fx, HWND main)
{
    MarkScratch(fx);
    MarkFreeLabel(main);
    CancelInsertLooped(main);
    REQUIRE(WaitFor([&] { return IsWindowEnabled(main) && !FreeLabelMarked(main); },
                    "the refresh after the cancelled chooser"));
    CHECK_STR("4038 bytes", DrvItemText(main, IDC_FREE));
    CHECK(!LoopWindowShown());
    CHECK(ScratchMarked(fx));

    // A file that is no WAV: the encoder refuses it, the bridge says so in a box owned by the
    // dialog, and the dialog ends unseen, as when the file is too large.
    std::string junk = fx.root + "\\junk.wav";
    REQUIRE(WriteBytes(junk, kScratchMark));
    MarkFreeLabel(main);
    StartInsertLooped(main, junk);
    DrvBox box;
    REQUIRE(DrvWaitBox(&box, DRV_ANY_OWNER, App().pid));
    CHECK_STR("Error", box.caption);
    CHECK_STR("snesbrr.exe failed (exit code 3): the input file is malformed or in an "
              "unsupported format.", box.text);
    HWND owner = GetWindow(box.wnd, GW_OWNER);
    CHECK(owner != main && Title(owner) == kLoopTitle && !IsWindowVisible(owner));
    REQUIRE(DrvAnswerBox(box.wnd));
    REQUIRE(WaitFor([&] { return IsWindowEnabled(main) && !FreeLabelMarked(main); },
                    "the refresh after the refused file"));
    CHECK(!LoopWindowShown());
}

// Field texts with which OK must do nothing at all: no box, no encoding, the dialog open.
struct Idle { const char* loop; const char* range; bool search; };
static const Idle kIdle[] = {
    {"", "", false}, {"0", "", false}, {"000", "", false},
    {"", "10", true}, {"0", "10", true},
};

// With the search on, a maximum range of 0 or 1 (or none) leaves no candidate: refused.
static const char* const kNoCandidate[] = {"", "0", "1"};
static const char kNoCandidateText[] = "Invalid range value\nThe maximum range must be at least 2.";

static void OkWithoutEffect(const Fixture& fx, HWND dlg)
{
    MarkScratch(fx);
    for (const Idle& c : kIdle) {
        REQUIRE(DrvSetItemText(dlg, IDC_LP_START, c.loop));
        REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, c.range));
        SetEnable(dlg, c.search);
        if (!SendCommand(dlg, IDC_LP_OK, 5000)) {
            Fail(__FILE__, __LINE__, std::string("OK with loop start \"") + c.loop + "\" did not return");
            DrvTakeBox(NULL, dlg, App().pid);
        }
        CHECK(IsWindow(dlg) && IsWindowVisible(dlg));
    }
    CHECK(ScratchMarked(fx));

    SetEnable(dlg, true);
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "100"));
    for (const char* range : kNoCandidate) {
        REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, range));
        REQUIRE(DrvClick(dlg, IDC_LP_OK));
        EXPECT_OWNED_BOX(dlg, "Error", kNoCandidateText);
        CHECK(IsWindowVisible(dlg));
        CHECK_STR(range, DrvItemText(dlg, IDC_LP_RANGE));
    }
    CHECK(ScratchMarked(fx));
    CHECK_STR(kLoopTitle, Title(dlg));
}

struct Plain { int slot; const char* loop; unsigned size, offset; int loopStart; };

int main(int argc, char** argv)
{
    Fixture fx = MakeFixture("loop", argc, argv);
    HWND main = StartApp(fx);
    OpeningChecks(fx, main);

    std::string rom = DemoRom(fx, "fresh.smc", "80200");
    OpenRom(main, rom);
    SelectSlot(main, 20);
    CancelledChooser(fx, main);

    // 260 samples: a loop at 100 leaves a body of 160 samples, 10 whole blocks, after 7 blocks
    // (17 blocks, 153 bytes); at 16 the body of 244 is laid out 4 times (61 + 1 blocks, 558
    // bytes); at 17 the odd body of 243 16 times (243 + 2 blocks, 2,205 bytes).
    std::string wav = Wav(fx, "tone.wav", 260);
    static const Plain kPlain[] = {
        {20, "100", 153, 63, 100}, {33, "16", 558, 9, 16}, {40, "17", 2205, 18, 17},
    };
    unsigned start = kFreshStart, freeBytes = 4038;
    for (const Plain& p : kPlain) {
        SelectSlot(main, p.slot);
        HWND dlg = OpenLoopDialog(main, wav);
        if (p.slot == 20) {
            OkWithoutEffect(fx, dlg);
            // A range typed and then disabled keeps its text and is not read.
            REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, "10"));
            SetEnable(dlg, false);
            CHECK_STR("10", DrvItemText(dlg, IDC_LP_RANGE));
        }
        REQUIRE(DrvSetItemText(dlg, IDC_LP_START, p.loop));
        REQUIRE(DrvClick(dlg, IDC_LP_OK));
        // The size report comes before the insertion, with the free space before it.
        EXPECT_OWNED_BOX(dlg, "Success", std::string("Size: ") + std::to_string(p.size) + " bytes\nFree: " +
                                             std::to_string(freeBytes));
        freeBytes -= p.size;
        EXPECT_INSERTED(main, dlg, start, p.offset, freeBytes);
        CHECK_STR(EntryText(p.slot, true), DrvComboText(main, IDC_SAMPLE_LIST, p.slot));
        start += p.size;
    }

    // 1,122 bytes are left. Loop start 17 is refused by the dialog; at 100 it reports success,
    // but the file grows to 7,160 samples before the insertion encodes it (7 blocks and a body
    // of 7,060 laid out 4 times: 1,772 blocks): the insertion refuses it, and the dialog stays
    // open as it was until Escape, which inserts nothing.
    std::string changing = Wav(fx, "changing.wav", 260);
    SelectSlot(main, 41);
    MarkFreeLabel(main);
    HWND dlg = OpenLoopDialog(main, changing);
    // A loop start at the sample's end is refused by the encoder; the bridge says so.
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "260"));
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    EXPECT_OWNED_BOX(dlg, "Error", "snesbrr.exe failed (exit code 4): the loop start lies at or "
                                   "past the end of the sample.");
    CHECK(IsWindowVisible(dlg));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "17"));
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    EXPECT_OWNED_BOX(dlg, "Error", "Input sample too large.\nSize: 2205 bytes\nFree: 1122 bytes");
    CHECK(IsWindowVisible(dlg));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "100"));
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    DrvBox box;
    REQUIRE(DrvWaitBox(&box, dlg, App().pid));
    CHECK_STR("Size: 153 bytes\nFree: 1122", box.text);
    REQUIRE(WriteWav(changing, 7160));
    REQUIRE(DrvAnswerBox(box.wnd));
    EXPECT_OWNED_BOX(dlg, "Error", "Input sample too large.\nSize: 15948 bytes\nFree: 1122 bytes");
    Settle(main);
    CHECK(IsWindowVisible(dlg) && !IsWindowEnabled(main));
    CHECK_STR("100", DrvItemText(dlg, IDC_LP_START));
    REQUIRE(DrvPressEscape(dlg));
    REQUIRE(DrvWaitGone(dlg));
    Settle(main);
    CHECK(FreeLabelMarked(main));

    // The saved bank: each slot's bytes are snesbrr.exe's encoding with its own loop start.
    std::vector<uint8_t> saved = SaveAndRead(main, rom);
    start = kFreshStart;
    for (const Plain& p : kPlain) {
        EXPECT_STORED(saved, p.slot, start, start + p.offset, Reference(fx, wav, p.loopStart));
        start += p.size;
    }
    CHECK(Get16(saved, kBankOffset + 0x0C + 4 * 41) == 0);
    CHECK(FreeCounter(saved) == 1122);

    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    DrvWaitExit(App(), kDrvWait, NULL);
    return Finish("e2e_loop");
}
