// e2e_edit.cpp - the main window's commands on a loaded ROM: pitch inputs and Play, Insert,
// Delete, Save and a reopen, with the labels, entries and enabled states after each, and the
// ROM file's bytes after each save.
#include "support.h"

static const unsigned kBank = 0x80200;      // the demo ROM's bank
static const unsigned kDir = kBank + 0x0C;  // directory: slot n at kDir + 4n
static const unsigned kArea = kBank + 0x110;  // audio RAM $8100
static const unsigned kCounter = kBank + 0x7FF6;
static const int kFirstFree = 20;           // the stock directory fills slots 0-19

static unsigned StartOf(const std::vector<uint8_t>& rom, int slot) { return Get16(rom, kDir + 4 * slot); }
static unsigned LoopOf(const std::vector<uint8_t>& rom, int slot) { return Get16(rom, kDir + 4 * slot + 2); }

// The bytes of a slot's sample in a saved ROM: from its start to the next start above it,
// or to the end of the used data.
static std::vector<uint8_t> SampleBytes(const std::vector<uint8_t>& rom, int slot)
{
    unsigned start = StartOf(rom, slot), end = 0xFFE2 - Get16(rom, kCounter);
    for (int i = 0; i < 64; i++) {
        unsigned s = StartOf(rom, i);
        if (s > start && s < end) end = s;
    }
    auto from = rom.begin() + (kArea + start - 0x8100);
    return std::vector<uint8_t>(from, from + (end - start));
}

// Selects a slot as a user would and waits for its labels.
static void Select(HWND main, int slot, const std::vector<uint8_t>& rom)
{
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, slot));
    std::string start = Hex(StartOf(rom, slot)), loop = Hex(LoopOf(rom, slot));
    REQUIRE(WaitFor([&] {
        return DrvItemText(main, IDC_START) == start && DrvItemText(main, IDC_LOOP) == loop;
    }, "the selected slot's labels"));
}

// The slot-dependent controls for a used or an unused slot.
static void ExpectControlsFor(HWND main, bool used, int line)
{
    bool ok = DrvIsEnabled(main, IDC_PLAY) == used && DrvIsEnabled(main, IDC_DELETE) == used &&
              DrvIsEnabled(main, IDC_PITCH) == used && DrvIsEnabled(main, IDC_INSERT) == !used &&
              DrvIsEnabled(main, IDC_INSERT_LOOPED) == !used;
    if (!ok) Fail(__FILE__, line, used ? "controls of a used slot" : "controls of an unused slot");
}

struct Pitch { const char* text; const char* error; };  // error null: it plays
static const Pitch kPitches[] = {
    {"", "No input"},
    {"12x4", "Invalid pitch input"}, {"0x100", "Invalid pitch input"},
    {" 100", "Invalid pitch input"}, {"100 ", "Invalid pitch input"},
    {"-1", "Invalid pitch input"}, {"+1", "Invalid pitch input"}, {"G", "Invalid pitch input"},
    {"4000", "Pitch too high.  Input a value 0 - 0x3FFF."},
    {"80000000", "Pitch too high.  Input a value 0 - 0x3FFF."},
    {"999999999999999999999", "Pitch too high.  Input a value 0 - 0x3FFF."},
    {"3FFF", NULL}, {"3fff", NULL}, {"00003FFF", NULL}, {"0", NULL}, {"1000", NULL},
};

// Each pitch text either plays slot 0 (temp.brr then holds its bytes and temp.wav is made) or
// gives its box, after which the field keeps its text and nothing was played.
static void PitchInputs(const Fixture& fx, HWND main, const std::vector<uint8_t>& rom)
{
    std::string brr = fx.prog + "\\temp.brr", wav = fx.prog + "\\temp.wav";
    std::vector<uint8_t> slot0 = SampleBytes(rom, 0);
    for (const Pitch& p : kPitches) {
        DeleteFileA(wav.c_str());
        DeleteFileA(brr.c_str());
        REQUIRE(DrvSetItemText(main, IDC_PITCH, p.text));
        std::string shown = DrvItemText(main, IDC_PITCH);
        if (p.error) {
            REQUIRE(DrvClick(main, IDC_PLAY));
            DrvBox box;
            if (!DrvTakeBox(&box, main, App().pid)) {
                Fail(__FILE__, __LINE__, std::string("no box for pitch \"") + p.text + "\"");
                continue;
            }
            if (box.caption != "Error" || box.text != p.error)
                Fail(__FILE__, __LINE__, std::string("pitch \"") + p.text + "\" gave \"" +
                                             box.text + "\"");
            CHECK_STR(shown, DrvItemText(main, IDC_PITCH));
            CHECK(!Exists(wav));
        } else {
            CHECK(SendCommand(main, IDC_PLAY));
            CHECK(!BoxOpen());
            if (ReadBytes(brr) != slot0)
                Fail(__FILE__, __LINE__, std::string("temp.brr after Play at ") + p.text);
            if (!Exists(wav)) Fail(__FILE__, __LINE__, std::string("no temp.wav at ") + p.text);
        }
    }

    // Enter in the pitch field does nothing: with a pitch that Play would refuse, the next
    // box is the About box posted after it.
    REQUIRE(DrvSetItemText(main, IDC_PITCH, "4000"));
    REQUIRE(PressKey(GetDlgItem(main, IDC_PITCH), VK_RETURN));
    EXPECT_NEXT_BOX_ABOUT(main);
    CHECK_STR("4000", DrvItemText(main, IDC_PITCH));
    REQUIRE(DrvSetItemText(main, IDC_PITCH, "1000"));
}

// Insert with the chooser answered by path; waits for the slot to show as used.
static void Insert(HWND main, int slot, const std::string& wav, const char* expectedName)
{
    REQUIRE(DrvClick(main, IDC_INSERT));
    HWND chooser = DrvWaitChooser(main, App().pid);
    REQUIRE(chooser != NULL);
    CHECK_STR(expectedName, DrvChooserName(chooser));
    REQUIRE(DrvChooserAccept(chooser, wav.c_str()));
    REQUIRE(WaitFor([&] {
        return DrvComboText(main, IDC_SAMPLE_LIST, slot) == EntryText(slot, true);
    }, "the inserted slot"));
}

// Only these byte ranges of after differ from before.
static void ExpectChangedOnly(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                              std::vector<std::pair<unsigned, unsigned>> ranges, int line)
{
    if (after.size() != before.size()) {
        Fail(__FILE__, line, "the ROM file changed its size");
        return;
    }
    size_t stray = 0;
    for (size_t i = 0; i < after.size(); i++) {
        bool allowed = false;
        for (auto& r : ranges) allowed = allowed || (i >= r.first && i < r.second);
        if (!allowed && after[i] != before[i]) stray++;
    }
    if (stray) Fail(__FILE__, line, std::to_string(stray) + " bytes changed outside the edit");
}

int main(int argc, char** argv)
{
    Fixture fx = MakeFixture("edit", argc, argv);
    std::string romPath = DemoRom(fx, "demo.smc", "80200");
    std::string wavPath = fx.root + "\\tone one.wav";  // a blank in the path
    REQUIRE(WriteWav(wavPath, 3000));
    std::vector<uint8_t> rom0 = ReadBytes(romPath);
    REQUIRE(Get16(rom0, kCounter) == 4038);

    HWND main = StartApp(fx);
    OpenRom(main, romPath);
    PitchInputs(fx, main, rom0);

    // An unused slot: 0h labels, only the inserts enabled.
    Select(main, kFirstFree, rom0);
    CHECK_STR("0h", DrvItemText(main, IDC_START));
    ExpectControlsFor(main, false, __LINE__);

    // Cancelling the WAV chooser of Insert changes nothing.
    REQUIRE(DrvClick(main, IDC_INSERT));
    HWND chooser = DrvWaitChooser(main, App().pid);
    REQUIRE(chooser != NULL);
    CHECK_STR("", DrvChooserName(chooser));
    REQUIRE(DrvChooserCancel(chooser));
    CHECK(SendCommand(main, 0));
    CHECK_STR(EntryText(kFirstFree, false), DrvComboText(main, IDC_SAMPLE_LIST, kFirstFree));
    CHECK_STR("0h", DrvItemText(main, IDC_START));
    CHECK_STR("4038 bytes", DrvItemText(main, IDC_FREE));
    ExpectControlsFor(main, false, __LINE__);

    // Insert: the sample lands at the end of the used data, $F01C in a fresh bank.
    Insert(main, kFirstFree, wavPath, "");
    std::vector<uint8_t> encoded = ReadBytes(fx.prog + "\\temp.brr");
    REQUIRE(!encoded.empty() && encoded.size() % 9 == 0);
    unsigned freeAfter = 4038 - unsigned(encoded.size());
    CHECK_STR("F01Ch", DrvItemText(main, IDC_START));
    CHECK_STR("F01Ch", DrvItemText(main, IDC_LOOP));
    CHECK_STR(std::to_string(freeAfter) + " bytes", DrvItemText(main, IDC_FREE));
    CHECK(DrvComboSel(main, IDC_SAMPLE_LIST) == kFirstFree);
    CHECK(DrvComboCount(main, IDC_SAMPLE_LIST) == 64);
    ExpectControlsFor(main, true, __LINE__);

    // Play previews the new slot.
    DeleteFileA((fx.prog + "\\temp.wav").c_str());
    CHECK(SendCommand(main, IDC_PLAY));
    CHECK(ReadBytes(fx.prog + "\\temp.brr") == encoded);
    CHECK(Exists(fx.prog + "\\temp.wav"));

    // Save: the slot, its bytes and the counter reach the file, nothing else.
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_BOX(NULL, "Save", "Save successful");
    std::vector<uint8_t> rom1 = ReadBytes(romPath);
    unsigned at = kArea + 0xF01C - 0x8100;
    ExpectChangedOnly(rom0, rom1, {{kDir + 4 * kFirstFree, kDir + 4 * kFirstFree + 4},
                                   {at, at + unsigned(encoded.size())}, {kCounter, kCounter + 2}},
                      __LINE__);
    CHECK(StartOf(rom1, kFirstFree) == 0xF01C && LoopOf(rom1, kFirstFree) == 0xF01C);
    CHECK(std::vector<uint8_t>(rom1.begin() + at, rom1.begin() + at + encoded.size()) == encoded);
    CHECK(Get16(rom1, kCounter) == freeAfter);

    // A reopen shows the same slots.
    OpenRom(main, romPath);
    for (int i = 0; i < 64; i++)
        CHECK_STR(EntryText(i, i <= kFirstFree), DrvComboText(main, IDC_SAMPLE_LIST, i));
    CHECK_STR(std::to_string(freeAfter) + " bytes", DrvItemText(main, IDC_FREE));

    // Delete the new slot: unused again, the selection stays, the space comes back.
    Select(main, kFirstFree, rom1);
    CHECK(SendCommand(main, IDC_DELETE));
    CHECK_STR(EntryText(kFirstFree, false), DrvComboText(main, IDC_SAMPLE_LIST, kFirstFree));
    CHECK(DrvComboSel(main, IDC_SAMPLE_LIST) == kFirstFree);
    CHECK_STR("0h", DrvItemText(main, IDC_START));
    CHECK_STR("0h", DrvItemText(main, IDC_LOOP));
    CHECK_STR("4038 bytes", DrvItemText(main, IDC_FREE));
    ExpectControlsFor(main, false, __LINE__);

    // Delete a stock slot in the middle: the gap closes and higher slots move down.
    unsigned size1 = unsigned(SampleBytes(rom1, 1).size());
    Select(main, 1, rom1);
    CHECK(SendCommand(main, IDC_DELETE));
    CHECK_STR(EntryText(1, false), DrvComboText(main, IDC_SAMPLE_LIST, 1));
    CHECK_STR(std::to_string(4038 + size1) + " bytes", DrvItemText(main, IDC_FREE));
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, 2));
    std::string moved = Hex(StartOf(rom1, 2) - size1);
    CHECK(WaitFor([&] { return DrvItemText(main, IDC_START) == moved; }, "slot 2 moved down"));

    // The second Insert's chooser opens with the WAV chosen last (the chooser shows its folder
    // and its name); then Save and check.
    Select(main, kFirstFree, rom0);
    Insert(main, kFirstFree, wavPath, "tone one.wav");
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_BOX(NULL, "Save", "Save successful");
    std::vector<uint8_t> rom2 = ReadBytes(romPath);
    CHECK(StartOf(rom2, 1) == 0 && LoopOf(rom2, 1) == 0);
    CHECK(StartOf(rom2, 2) == StartOf(rom0, 2) - size1);
    CHECK(StartOf(rom2, kFirstFree) == 0xF01C - size1);
    CHECK(Get16(rom2, kCounter) == 4038 + size1 - encoded.size());
    CHECK(SampleBytes(rom2, kFirstFree) == encoded);
    CHECK(SampleBytes(rom2, 2) == SampleBytes(rom0, 2));

    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    DWORD code = 1;
    CHECK(DrvWaitExit(App(), kDrvWait, &code) && code == 0);
    return Finish("e2e_edit");
}
