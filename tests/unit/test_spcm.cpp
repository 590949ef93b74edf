// test_spcm.cpp - the sample bank: presence check, setup byte for byte, read-in and its refusals
// (banks whose pointer, counter or directory lie), store and save, sizes, deletion, placement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "bank/addr.h"
#include "files/FileIO.h"
#include "platform/posix_test.h"
#include "demo/demorom.h"
#include "support/fixture.h"
#include "support/progdir.h"

namespace {

constexpr uint32_t kRomSize = 0x100200;
constexpr uint32_t kBank = 0x80200;       // bank $90
constexpr uint32_t kP = kBank + 8;        // the pointer's file offset
constexpr uint16_t kFreshEnd = 0xF01C;
PlatWindow const kOwner = (PlatWindow)0x5150;

class Bank : public testing::Test {
protected:
    void SetUp() override { PlatTestReset(); }
    void TearDown() override
    {
        FIOAdoptImage(SPCMGetPPtr(), nullptr, 0);
        PlatTestReset();
    }
    // The demo ROM with a fresh bank at $90, read in.
    void ReadFresh()
    {
        ASSERT_FALSE(DemoRomWithBank(kBank).empty());
        ASSERT_EQ(SPCMReadIn(kOwner), 0);
    }
    // An image holding an empty bank at $90 whose directory and counter the test fills in.
    std::vector<uint8_t> EmptyBank()
    {
        std::vector<uint8_t> rom = DemoRomWithBank(kBank);
        memset(rom.data() + kP + 4, 0, 0x100);
        SetLe16(rom.data() + kP + 0x7FEE, kSampleAreaSize);
        return rom;
    }
};

uint16_t UsedEnd() { return uint16_t(0xFFE2 - SPCMGetFree()); }
const uint8_t* Spc(uint16_t address) { return SPCMGetSPCPtr() + (address - 0x8000); }

// ---- presence check

struct PresenceCase {
    const char* what;
    uint32_t size;
    int64_t at;      // where the tag's bytes are put, -1 for nowhere
    uint32_t length; // how many of its bytes
    int found;
};
const PresenceCase kPresence[] = {
    {"tag in the last 8 bytes", kRomSize, kRomSize - 8, 8, 1},
    {"first 7 characters at the very end", kRomSize, kRomSize - 7, 7, 0},
    {"tag right behind the header", kRomSize, 0x200, 8, 1},
    {"tag only in the header", kRomSize, 0x1F8, 8, 0},
    {"tag across the header's end", kRomSize, 0x1FC, 8, 0},
    {"no tag", kRomSize, -1, 0, 0},
    {"image of 0x208 bytes with the tag", 0x208, 0x200, 8, 1},
    {"image of 0x207 bytes", 0x207, 0x200, 7, 0},
    {"image of 0x200 bytes", 0x200, 0x1F8, 8, 0},
    {"empty image", 0, -1, 0, 0},
};

TEST_F(Bank, PresenceCheckAtTheImagesEdges)
{
    for (const PresenceCase& c : kPresence) {
        std::vector<uint8_t> rom(c.size, 0xFF);
        if (c.at >= 0) memcpy(rom.data() + c.at, "pelvanox", c.length);
        // The image is allocated at its exact size: the sanitizers see any read beyond it.
        uint8_t* before = AdoptRom(rom);
        EXPECT_EQ(SPCMCheckPresence(), c.found) << c.what;
        EXPECT_EQ(SPCMGetPtr(), before);
        EXPECT_EQ(CurrentRom(), rom) << c.what;
    }
}

// ---- setup

struct Field {
    uint32_t offset;
    std::vector<uint8_t> bytes;
};

TEST_F(Bank, SetupWritesTheLayoutAndChangesNothingElse)
{
    const std::vector<uint8_t>& demo = DemoRom();
    AdoptRom(demo);
    ASSERT_EQ(SPCMCheckPresence(), 0);
    ASSERT_EQ(SPCMSetupROM(int(kBank)), 1);
    std::vector<uint8_t> rom = CurrentRom();
    const uint8_t* b = rom.data() + kBank;

    std::vector<uint8_t> dir(demo.begin() + kStockDirOffset,
                             demo.begin() + kStockDirOffset + kStockDirSize);
    dir.resize(256, 0);
    std::vector<uint8_t> area(demo.begin() + kStockDataOffset,
                              demo.begin() + kStockDataOffset + kStockDataSize);
    area.resize(kSampleAreaSize, 0);
    const Field fields[] = {
        {0x0000, {'S', 'T', 'A', 'R'}},
        {0x0004, {0xF8, 0x7F}},
        {0x0006, {0x07, 0x80}},
        {0x0008, {0x00, 0x01}},
        {0x000A, {0x00, 0x80}},
        {0x000C, dir},
        {0x010C, {0xE2, 0x7E}},
        {0x010E, {0x00, 0x81}},
        {0x0110, area},
        {0x7FF2, {0, 0, 0, 0}},
        {0x7FF6, {0xC6, 0x0F}},
        {0x7FF8, {'p', 'e', 'l', 'v', 'a', 'n', 'o', 'x'}},
    };
    uint32_t covered = 0;
    for (const Field& f : fields) {
        EXPECT_EQ(std::vector<uint8_t>(b + f.offset, b + f.offset + f.bytes.size()), f.bytes)
            << "field at bank offset " << std::hex << f.offset;
        covered += uint32_t(f.bytes.size());
    }
    EXPECT_EQ(covered, kBankSize);
    EXPECT_EQ(rom[0x2FE], 0x08);
    EXPECT_EQ(rom[0x303], 0x80);
    EXPECT_EQ(rom[0x308], 0x90);
    for (uint32_t i = 0; i < kRomSize; ++i) {
        bool mayChange = (i >= kBank && i < kBank + kBankSize) || i == 0x2FE || i == 0x303 ||
                         i == 0x308;
        if (!mayChange) {
            ASSERT_EQ(rom[i], demo[i]) << "offset " << std::hex << i;
        }
    }
    EXPECT_EQ(SPCMCheckPresence(), 1);

    ASSERT_EQ(SPCMReadIn(kOwner), 0);
    EXPECT_EQ(SPCMGetFree(), 4038);
    EXPECT_EQ(UsedEnd(), kFreshEnd);
    for (int s = 20; s < 64; ++s) {
        EXPECT_EQ(SPCMFetchStart(s), 0) << s;
        EXPECT_EQ(SPCMFetchLoop(s), 0) << s;
    }
    EXPECT_EQ(SPCMFetchStart(0), 0x8100);
    EXPECT_TRUE(PlatTestBoxes().empty());
}

TEST_F(Bank, SetupOverTheStockDataKeepsAllOfIt)
{
    const std::vector<uint8_t>& demo = DemoRom();
    AdoptRom(demo);
    ASSERT_EQ(SPCMSetupROM(0x78200), 1);
    EXPECT_EQ(AddrReadBankPointer(SPCMGetPtr()), 0x8F8008u);
    ASSERT_EQ(SPCMReadIn(kOwner), 0);
    EXPECT_EQ(memcmp(SPCMGetSPCPtr(), demo.data() + kStockDirOffset, kStockDirSize), 0);
    EXPECT_EQ(memcmp(SPCMGetSPCPtr() + 0x100, demo.data() + kStockDataOffset, kStockDataSize), 0);
    EXPECT_EQ(SPCMGetFree(), 4038);
}

struct OffsetCase {
    int offset;
    uint32_t size;
    bool built;
};
const OffsetCase kOffsets[] = {
    {0, kRomSize, false},
    {0x80201, kRomSize, false},          // not 0x200 + k * 0x8000
    {0x80000, kRomSize, false},
    {-0x7E00, kRomSize, false},          // 0x200 - 0x8000
    {0x200, kRomSize, false},            // would cover the pointer bytes
    {0x8200, kRomSize, true},            // the lowest allowed
    {0xF8200, kRomSize, true},           // the image's last bank
    {0x100200, kRomSize, false},         // one bank beyond the image
    {0xF8200, kRomSize - 1, false},      // last byte outside
    {0x3F8200, 0x400200, true},          // bank $FF
    {0x400200, 0x408200, false},         // beyond bank $FF
    {0x8200, 0x10200, false},            // image too small for the stock data
};

TEST_F(Bank, SetupRefusesOffsetsOutsideTheLimits)
{
    for (const OffsetCase& c : kOffsets) {
        std::vector<uint8_t> rom = demorom::Image(c.size);
        AdoptRom(rom);
        int built = SPCMSetupROM(c.offset);
        Verdict problem = SPCMBankOffsetProblem(c.offset, int(c.size));
        EXPECT_EQ(built, c.built ? 1 : 0) << std::hex << c.offset << " in " << c.size;
        EXPECT_EQ(bool(problem), c.built) << std::hex << c.offset << " in " << c.size;
        if (!problem) {
            EXPECT_GT(problem.message.size(), 10u);
        }
        if (!c.built) {
            EXPECT_EQ(CurrentRom(), rom) << std::hex << c.offset << " wrote";
        } else {
            EXPECT_EQ(SPCMCheckPresence(), 1);
        }
    }
    EXPECT_TRUE(PlatTestBoxes().empty());
}

TEST_F(Bank, OffsetProblemTextNamesTheLimit)
{
    auto text = [](int offset, int size) { return SPCMBankOffsetProblem(offset, size).message; };
    EXPECT_NE(text(0x80201, int(kRomSize)).find("8000h"), std::string::npos);
    EXPECT_NE(text(0x200, int(kRomSize)).find("8200h"), std::string::npos);
    EXPECT_NE(text(0x400200, 0x500000).find("3F8200h"), std::string::npos);
    EXPECT_EQ(text(0x100200, int(kRomSize)), "The bank must lie inside the ROM.\nROM size: 100200h");
}

// ---- what occupies the place of a new bank

struct VacancyCase {
    const char* what;
    uint32_t offset;
    uint8_t fill;          // the bank's bytes before the changes below
    int64_t setAt;         // bank offset of one byte set to setTo, -1 for none
    uint8_t setTo;
    int64_t tagAt;         // bank offset of a RATS tag over 16 bytes of 0x42, -1 for none
    bool tagComplement;    // whether the tag's size is followed by its complement
    uint32_t minData, maxData;
    bool rats;
};
const VacancyCase kVacancies[] = {
    {"all 0x00", 0x88200, 0x00, -1, 0, -1, true, 0, 0, false},
    {"all 0xFF", 0x88200, 0xFF, -1, 0, -1, true, 0, 0, false},
    {"one byte set among 0xFF", 0x88200, 0xFF, 0x4000, 0x12, -1, true, 1, 1, false},
    {"one 0x00 among 0xFF", 0x88200, 0xFF, 0x7FFF, 0x00, -1, true, 1, 1, false},
    {"one 0xFF among 0x00", 0x88200, 0x00, 0, 0xFF, -1, true, 1, 1, false},
    {"a RATS tag at the start", 0x88200, 0xFF, -1, 0, 0, true, 24, 24, true},
    {"a RATS tag inside", 0x88200, 0x00, -1, 0, 0x1234, true, 24, 24, true},
    {"STAR without the complement", 0x88200, 0xFF, -1, 0, 0x100, false, 24, 24, false},
    // The stock upload stream (28,540 bytes from 78200h) and the vacant 0xFF behind it; the
    // 0xFF bytes inside the stream do not count.
    {"the stock area", 0x78200, 0, -1, 0, -1, true, 20000, 28540, false},
};

TEST_F(Bank, VacancyOfABanksPlace)
{
    for (const VacancyCase& c : kVacancies) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> rom = DemoRom();
        uint8_t* b = rom.data() + c.offset;
        if (c.offset != demorom::kStockBlock) memset(b, c.fill, kBankSize);
        if (c.setAt >= 0) b[c.setAt] = c.setTo;
        if (c.tagAt >= 0) {
            memcpy(b + c.tagAt, "STAR", 4);
            SetLe16(b + c.tagAt + 4, 0x0123);
            SetLe16(b + c.tagAt + 6, c.tagComplement ? uint16_t(0x0123 ^ 0xFFFF) : 0x0123);
            memset(b + c.tagAt + 8, 0x42, 16);
        }
        AdoptRom(rom);
        bool rats = !c.rats;
        uint32_t data = SPCMBankDataBytes(int(c.offset), &rats);
        EXPECT_GE(data, c.minData);
        EXPECT_LE(data, c.maxData);
        EXPECT_EQ(rats, c.rats);
        EXPECT_EQ(SPCMBankDataBytes(int(c.offset), nullptr), data);
        EXPECT_EQ(CurrentRom(), rom);
    }
    // A bank that does not lie inside the image is never read.
    AdoptRom(std::vector<uint8_t>(0x10000, 0x42));
    EXPECT_EQ(SPCMBankDataBytes(0x8200, nullptr), 0u);
}

TEST_F(Bank, OccupiedTextGivesTheFacts)
{
    char text[256];
    SPCMBankOccupiedText(0x88200, 32647, true, text, sizeof text);
    EXPECT_STREQ(text, "The 32,768 bytes at 88200h are not free space: 32,647 of them hold data, "
                       "and a RATS tag (\"STAR\") lies there.");
    SPCMBankOccupiedText(0x78200, 1, false, text, sizeof text);
    EXPECT_STREQ(text, "The 32,768 bytes at 78200h are not free space: 1 of them holds data, "
                       "and no RATS tag lies there.");
}

// ---- read-in and its refusals

struct PointerCase {
    uint32_t pointer;
    uint32_t size;
    const char* box;  // what the refusal says; null: accepted
};
// P + 32,752 = size is the last pointer accepted.
const PointerCase kPointers[] = {
    {0x9F8010, kRomSize, nullptr},       // P = 0xF8210, P + 0x7FF0 = size
    {0x9F8011, kRomSize, "ROM pointer outside of ROM size\nPointer: F8211h\nROM size: 100200h"},
    {0x9F8008, kRomSize - 8, nullptr},
    {0x9F8008, kRomSize - 9, "ROM pointer outside of ROM size\nPointer: F8208h\nROM size: 1001F7h"},
    {0x808000, 0x8000, "ROM pointer outside of ROM size\nPointer: 200h\nROM size: 8000h"},
    {0x808109, 0x82F9, nullptr},         // P = 0x309, the lowest clear of the pointer bytes
    {0x808109, 0x82F8, "ROM pointer outside of ROM size\nPointer: 309h\nROM size: 82F8h"},
};

TEST_F(Bank, PointerBoundIsExact)
{
    for (const PointerCase& c : kPointers) {
        PlatTestReset();
        // An empty bank wherever the pointer lands: a zero directory and a full counter.
        std::vector<uint8_t> rom(c.size, 0);
        AddrWriteBankPointer(rom.data(), c.pointer);
        const uint32_t P = uint32_t(AddrLOROMPC(int(c.pointer)));
        if (P + 0x7FEF < c.size) SetLe16(rom.data() + P + 0x7FEE, kSampleAreaSize);
        AdoptRom(rom);
        int r = SPCMReadIn(kOwner);
        EXPECT_EQ(r, c.box ? 1 : 0) << std::hex << c.pointer << " in " << c.size;
        EXPECT_EQ(SPCMGetSPCPtr() != nullptr, !c.box);
        if (!c.box) {
            EXPECT_TRUE(PlatTestBoxes().empty());
            continue;
        }
        ASSERT_EQ(PlatTestBoxes().size(), 1u);
        EXPECT_EQ(PlatTestBoxes()[0].text, c.box);
        EXPECT_EQ(PlatTestBoxes()[0].caption, "Error");
        EXPECT_EQ(PlatTestBoxes()[0].flags, PLAT_MB_ICONERROR);
        EXPECT_EQ(PlatTestBoxes()[0].owner, kOwner);
    }
}

// Every bank byte with the addresses at the edges of both halves: the pointer box comes
// exactly when the bank's fields would not lie inside the image, computed here without wrap.
TEST_F(Bank, PointerTestHoldsForEveryBank)
{
    const uint32_t addrs[] = {0x0000, 0x0008, 0x7FFF, 0x8000, 0x8008, 0x8010, 0x8011, 0xFFFF};
    std::vector<uint8_t> rom(kRomSize, 0);
    AdoptRom(rom);
    for (uint32_t bank = 0; bank < 256; ++bank)
        for (uint32_t a : addrs) {
            PlatTestReset();
            const uint32_t ptr = bank << 16 | a;
            AddrWriteBankPointer(SPCMGetPtr(), ptr);
            const int64_t P = (int64_t(bank) - 0x80) * 0x8000 + (int64_t(a) - 0x8000) + 0x200;
            const bool inside = P >= 0 && P + 32752 <= int64_t(kRomSize);
            const int r = SPCMReadIn(kOwner);
            const bool pointerBox = !PlatTestBoxes().empty() &&
                                    PlatTestBoxes()[0].text.rfind("ROM pointer outside", 0) == 0;
            ASSERT_EQ(pointerBox, !inside) << std::hex << ptr;
            ASSERT_TRUE(inside || r == 1) << std::hex << ptr;
        }
}

// A bank whose fields (P to P + 7FEFh) cover a byte of the pointer is refused: a save would
// write sample data over the pointer. Each image is otherwise an empty, consistent bank.
TEST_F(Bank, BankOverThePointerBytesIsRefused)
{
    const struct {
        uint32_t P;
        bool accepted;
    } cases[] = {{0x200, false}, {0x2FE, false}, {0x308, false}, {0x309, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.P);
        PlatTestReset();
        std::vector<uint8_t> rom(kRomSize, 0);
        AddrWriteBankPointer(rom.data(), uint32_t(AddrPCLOROM(int(c.P))));
        SetLe16(rom.data() + c.P + 0x7FEE, kSampleAreaSize);
        AdoptRom(rom);
        int r = SPCMReadIn(kOwner);
        if (c.accepted) {
            ASSERT_EQ(r, 0);
            EXPECT_TRUE(PlatTestBoxes().empty());
            // A sample at the very start of the area, stored, leaves the pointer as it was.
            const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
            ASSERT_EQ(SPCMInsertBytes(0, nine, 9, 0), 0);
            SPCMStore();
            EXPECT_EQ(AddrReadBankPointer(SPCMGetPtr()), AddrReadBankPointer(rom.data()));
            continue;
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(SPCMGetSPCPtr(), nullptr);
        ASSERT_EQ(PlatTestBoxes().size(), 1u);
        char text[160];
        snprintf(text, sizeof text,
                 "Sample bank covers the ROM pointer\nPointer: %Xh\nBank fields: %Xh to %Xh\n"
                 "Pointer bytes: 2FEh, 303h, 308h",
                 c.P, c.P, c.P + 0x7FEF);
        EXPECT_EQ(PlatTestBoxes()[0].text, text);
        EXPECT_EQ(PlatTestBoxes()[0].caption, "Error");
        EXPECT_EQ(PlatTestBoxes()[0].flags, PLAT_MB_ICONERROR);
        EXPECT_EQ(PlatTestBoxes()[0].owner, kOwner);
        SPCMStore();
        EXPECT_EQ(CurrentRom(), rom);
    }
}

TEST_F(Bank, RefusedReadInLeavesNoImageAndTheNextOneWorks)
{
    std::vector<uint8_t> good = DemoRomWithBank(kBank);
    std::vector<uint8_t> bad = good;
    AddrWriteBankPointer(bad.data(), 0xFF8008);
    ASSERT_EQ(SPCMReadIn(kOwner), 0);
    AdoptRom(bad);
    EXPECT_EQ(SPCMReadIn(kOwner), 1);
    EXPECT_EQ(SPCMGetSPCPtr(), nullptr);
    EXPECT_EQ(SPCMReadIn(kOwner), 1);  // nothing left to release twice
    AdoptRom(good);
    EXPECT_EQ(SPCMReadIn(kOwner), 0);
    EXPECT_EQ(SPCMGetFree(), 4038);
    EXPECT_EQ(SPCMFetchStart(0), 0x8100);
    EXPECT_EQ(PlatTestBoxes().size(), 2u);
}

// What a ROM file can hold where the bank is looked for; each is refused at read-in with one
// box, or read in with every extent inside the sample area. Run under the sanitizers.
constexpr uint32_t kKeep = 0xFFFFFFFF;
struct LieCase {
    const char* what;
    uint32_t pointer;     // kKeep: the bank at $90:8008
    uint32_t size;        // image size
    int counter;          // -1: keep
    int slot;             // -1: none
    uint16_t start;
    const char* box;      // what the box says, null when read in
};
const LieCase kLies[] = {
    {"counter 32,483", kKeep, kRomSize, 32483, -1, 0, "Counter: 32483 bytes"},
    {"counter 65,535", kKeep, kRomSize, 65535, -1, 0, "Counter: 65535 bytes"},
    {"counter 32,482 under stock samples", kKeep, kRomSize, 32482, -1, 0, "Slot: 1\nStart: 8580h"},
    {"start below the area", kKeep, kRomSize, -1, 7, 0x80FF, "Slot: 7\nStart: 80FFh"},
    {"start in the directory", kKeep, kRomSize, -1, 63, 0x8000, "Slot: 63\nStart: 8000h"},
    {"start beyond the end", kKeep, kRomSize, -1, 20, kFreshEnd + 1, "Slot: 20\nStart: F01Dh"},
    {"start at the top", kKeep, kRomSize, -1, 0, 0xFFFF, "Slot: 0\nStart: FFFFh"},
    {"start at the end: empty", kKeep, kRomSize, -1, 20, kFreshEnd, nullptr},
    {"pointer bank $00", 0x000000, kRomSize, -1, -1, 0, "ROM pointer outside"},
    {"pointer $00:8008", 0x008008, kRomSize, -1, -1, 0, "ROM pointer outside"},
    {"pointer bank $7F", 0x7F8008, kRomSize, -1, -1, 0, "ROM pointer outside"},
    // P = 0x1FF lies inside the image, and its fields over the pointer bytes; at P = 0x78208
    // what is found is no bank.
    {"pointer $7F:FFFF", 0x7FFFFF, kRomSize, -1, -1, 0, "Sample bank covers the ROM pointer"},
    {"pointer below $8000", 0x900008, kRomSize, -1, -1, 0, "Counter: 65535 bytes"},
    {"pointer $FF:FFFF", 0xFFFFFF, kRomSize, -1, -1, 0, "ROM pointer outside"},
    {"pointer at the image's end", 0x9FFFF8, kRomSize, -1, -1, 0, "ROM pointer outside"},
    {"pointer one bank short", 0x9F8011, kRomSize, -1, -1, 0, "ROM pointer outside"},
    {"image without the pointer bytes", kKeep, 0x308, -1, -1, 0, "ROM size: 308h"},
    {"image of nothing", kKeep, 0, -1, -1, 0, "ROM size: 0h"},
};

TEST_F(Bank, LyingBanksAreRefusedOrContained)
{
    for (const LieCase& c : kLies) {
        SCOPED_TRACE(c.what);
        PlatTestReset();
        std::vector<uint8_t> rom = DemoRomWithBank(kBank);
        uint8_t* b = rom.data() + kP;
        if (c.counter >= 0) SetLe16(b + 0x7FEE, uint16_t(c.counter));
        if (c.slot >= 0) SetLe16(b + 4 + 4 * c.slot, c.start);
        if (c.pointer != kKeep) AddrWriteBankPointer(rom.data(), c.pointer);
        rom.resize(c.size);
        AdoptRom(rom);
        int r = SPCMReadIn(kOwner);
        if (c.box) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(SPCMGetSPCPtr(), nullptr);
            ASSERT_EQ(PlatTestBoxes().size(), 1u);
            EXPECT_NE(PlatTestBoxes()[0].text.find(c.box), std::string::npos)
                << PlatTestBoxes()[0].text;
            EXPECT_EQ(PlatTestBoxes()[0].caption, "Error");
            EXPECT_EQ(PlatTestBoxes()[0].flags, PLAT_MB_ICONERROR);
            // Nothing works on a bank that was refused.
            const uint8_t nine[9] = {};
            EXPECT_EQ(SPCMInsertBytes(0, nine, 9, 0), 1);
            EXPECT_EQ(SPCMDeleteSample(0), 0);
            SPCMStore();
            EXPECT_EQ(CurrentRom(), rom);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_TRUE(PlatTestBoxes().empty());
        // Every extent lies in the sample area, deleting every slot stays inside it, and the
        // free space then covers the whole area.
        for (int s = 0; s < 64; ++s) {
            uint16_t start = uint16_t(SPCMFetchStart(s)), size = uint16_t(SPCMGetSampleSize(s));
            if (!start) continue;
            EXPECT_GE(start, 0x8100);
            EXPECT_LE(start + size, UsedEnd());
        }
        // What the deletions say they freed is what the free space grew by, and it stays so
        // through a store and a fresh read-in.
        const int freeBefore = SPCMGetFree();
        int freed = 0;
        for (int s = 63; s >= 0; --s) freed += SPCMDeleteSample(s);
        EXPECT_EQ(SPCMGetFree(), freeBefore + freed);
        EXPECT_LE(SPCMGetFree(), int(kSampleAreaSize));
        SPCMStore();
        EXPECT_EQ(SPCMReadIn(kOwner), 0);
        EXPECT_EQ(SPCMGetFree(), freeBefore + freed);
    }
}

TEST_F(Bank, EveryOperationIsSafeWithoutAnImage)
{
    AdoptRom(std::vector<uint8_t>(0x100));
    ASSERT_EQ(SPCMReadIn(kOwner), 1);
    AdoptRom(DemoRom());
    ASSERT_EQ(SPCMGetSPCPtr(), nullptr);
    uint8_t bytes[9] = {};
    EXPECT_EQ(SPCMFetchStart(0), 0);
    EXPECT_EQ(SPCMFetchLoop(63), 0);
    EXPECT_EQ(SPCMGetSampleSize(0), 0);
    EXPECT_EQ(SPCMDeleteSample(0), 0);
    EXPECT_EQ(SPCMInsertBytes(0, bytes, 9, 0), 1);
    SPCMStore();
    EXPECT_EQ(CurrentRom(), DemoRom());
}

TEST_F(Bank, SlotsOutsideTheDirectoryAreIgnored)
{
    ReadFresh();
    std::vector<uint8_t> spc(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x8000);
    uint8_t bytes[9] = {1};
    for (int slot : {-1, 64, 1000}) {
        EXPECT_EQ(SPCMFetchStart(slot), 0);
        EXPECT_EQ(SPCMGetSampleSize(slot), 0);
        EXPECT_EQ(SPCMDeleteSample(slot), 0);
        EXPECT_EQ(SPCMInsertBytes(slot, bytes, 9, 0), 1);
    }
    EXPECT_EQ(std::vector<uint8_t>(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x8000), spc);
    EXPECT_EQ(SPCMGetFree(), 4038);
}

// A directory changed in memory after the read-in (the tests and the fuzzer do this) still
// cannot make an operation reach outside the sample area.
TEST_F(Bank, EntriesAlteredAfterReadInAreContained)
{
    const uint16_t starts[] = {0x8000, 0x80FF, 0xF01D, 0xFFFF};
    for (uint16_t start : starts) {
        ReadFresh();
        uint8_t* spc = SPCMGetSPCPtr();
        std::vector<uint8_t> area(spc + 0x100, spc + 0x8000);
        SetLe16(spc + 4 * 30, start);
        EXPECT_EQ(SPCMGetSampleSize(30), 0) << std::hex << start;
        EXPECT_EQ(SPCMDeleteSample(30), 0);
        EXPECT_EQ(SPCMFetchStart(30), 0);
        EXPECT_EQ(std::vector<uint8_t>(spc + 0x100, spc + 0x8000), area);
        EXPECT_EQ(SPCMGetFree(), 4038);
    }
}

// ---- sizes and deletion

TEST_F(Bank, SizesWithAllSlotsUsedAndSharedStarts)
{
    std::vector<uint8_t> rom = EmptyBank();
    uint8_t* dir = rom.data() + kP + 4;
    // Slot n starts at $8100 + 90n and is 90 bytes long; slot 63 ends at the end of the used
    // data, 27 bytes above the last start. Slots 10 and 11 share a start.
    uint16_t expect[64];
    for (int n = 0; n < 64; ++n) {
        SetLe16(dir + 4 * n, uint16_t(0x8100 + 90 * n));
        SetLe16(dir + 4 * n + 2, uint16_t(0x8100 + 90 * n + 9));
        expect[n] = 90;
    }
    SetLe16(dir + 4 * 11, uint16_t(0x8100 + 90 * 10));
    expect[10] = expect[11] = 180;
    const uint16_t end = uint16_t(0x8100 + 90 * 63 + 27);
    expect[63] = 27;
    SetLe16(rom.data() + kP + 0x7FEE, uint16_t(0xFFE2 - end));
    AdoptRom(rom);
    ASSERT_EQ(SPCMReadIn(kOwner), 0);
    for (int n = 0; n < 64; ++n) EXPECT_EQ(SPCMGetSampleSize(n), expect[n]) << "slot " << n;
    EXPECT_EQ(SPCMGetSampleSize(63), UsedEnd() - SPCMFetchStart(63));
}

TEST_F(Bank, UnusedSlotHasNoSizeAndDeletesNothing)
{
    ReadFresh();
    uint8_t* spc = SPCMGetSPCPtr();
    SetLe16(spc + 4 * 40 + 2, 0x9000);  // a stray loop in an unused slot
    std::vector<uint8_t> before(spc, spc + 0x8000);
    EXPECT_EQ(SPCMGetSampleSize(40), 0);
    EXPECT_EQ(SPCMDeleteSample(40), 0);
    EXPECT_EQ(std::vector<uint8_t>(spc, spc + 0x8000), before);
    EXPECT_EQ(SPCMGetFree(), 4038);
}

struct Snapshot {
    uint16_t start[64], loop[64], size[64];
    std::vector<uint8_t> bytes[64];
    uint16_t free;
};

Snapshot Take()
{
    Snapshot s;
    for (int n = 0; n < 64; ++n) {
        s.start[n] = uint16_t(SPCMFetchStart(n));
        s.loop[n] = uint16_t(SPCMFetchLoop(n));
        s.size[n] = uint16_t(SPCMGetSampleSize(n));
        if (s.start[n]) s.bytes[n].assign(Spc(s.start[n]), Spc(s.start[n]) + s.size[n]);
    }
    s.free = uint16_t(SPCMGetFree());
    return s;
}

TEST_F(Bank, DeletingMovesHigherSamplesDownWithTheirLoops)
{
    // 19: the highest stock sample; 3: a lower one; 0: the lowest.
    for (int victim : {19, 3, 0}) {
        ReadFresh();
        Snapshot a = Take();
        const uint16_t L = a.size[victim], S = a.start[victim];
        ASSERT_GT(L, 0);
        EXPECT_EQ(SPCMDeleteSample(victim), L);
        Snapshot b = Take();
        EXPECT_EQ(b.free, uint16_t(a.free + L));
        EXPECT_EQ(b.start[victim], 0);
        EXPECT_EQ(b.loop[victim], 0);
        for (int n = 0; n < 64; ++n) {
            if (n == victim || !a.start[n]) continue;
            uint16_t shift = a.start[n] > S ? L : 0;
            EXPECT_EQ(b.start[n], uint16_t(a.start[n] - shift)) << victim << "/" << n;
            EXPECT_EQ(b.loop[n], uint16_t(a.loop[n] - shift)) << victim << "/" << n;
            EXPECT_EQ(b.bytes[n], a.bytes[n]) << "bytes of " << n << " after deleting " << victim;
        }
    }
}

TEST_F(Bank, DeletingOneOfTwoSharedSamples)
{
    // Slot 30 shares slot 5's start; the other keeps its start, which then names the bytes
    // that moved down into that place.
    for (int shared : {5, 19}) {
        ReadFresh();
        uint8_t* spc = SPCMGetSPCPtr();
        memcpy(spc + 4 * 30, spc + 4 * shared, 4);
        Snapshot a = Take();
        const uint16_t S = a.start[shared], L = a.size[shared];
        EXPECT_EQ(a.size[30], L);
        EXPECT_EQ(SPCMDeleteSample(shared), L);
        Snapshot b = Take();
        EXPECT_EQ(b.start[30], S);
        EXPECT_EQ(b.loop[30], a.loop[30]);
        if (shared + 1 < 20) {
            EXPECT_EQ(b.bytes[30], a.bytes[shared + 1]);
        } else {
            EXPECT_EQ(b.size[30], 0);  // it now starts at the end of the used data
        }
        EXPECT_EQ(b.free, uint16_t(a.free + L));
        // A bank saved so is read in again.
        SPCMStore();
        EXPECT_EQ(SPCMReadIn(kOwner), 0);
        EXPECT_TRUE(PlatTestBoxes().empty());
    }
}

TEST_F(Bank, DeleteThenInsertOfTheSameSizeRestoresTheFreeSpace)
{
    ReadFresh();
    const int size = SPCMGetSampleSize(4);
    std::vector<uint8_t> bytes(Spc(uint16_t(SPCMFetchStart(4))),
                               Spc(uint16_t(SPCMFetchStart(4))) + size);
    EXPECT_EQ(SPCMDeleteSample(4), size);
    ASSERT_EQ(SPCMInsertBytes(4, bytes.data(), uint32_t(size), 0), 0);
    EXPECT_EQ(SPCMGetFree(), 4038);
    EXPECT_EQ(SPCMFetchStart(4), kFreshEnd - size);
    EXPECT_EQ(SPCMGetSampleSize(4), size);
}

// ---- store and save

TEST_F(Bank, StoreAndReadInGiveBackTheSameBank)
{
    ReadFresh();
    uint8_t sample[27];
    for (int i = 0; i < 27; ++i) sample[i] = uint8_t(i * 7 + 1);
    const int size2 = SPCMGetSampleSize(2);
    ASSERT_EQ(SPCMDeleteSample(2), size2);
    ASSERT_EQ(SPCMInsertBytes(50, sample, sizeof sample, 9), 0);
    std::vector<uint8_t> spc(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x7FE2);
    const int free = SPCMGetFree();
    const std::vector<uint8_t> before = CurrentRom();
    SPCMStore();
    std::vector<uint8_t> rom = CurrentRom();
    for (uint32_t i = 0; i < rom.size(); ++i) {
        uint32_t r = i - kP;
        bool field = i >= kP && ((r >= 4 && r <= 0x103) || (r >= 0x108 && r <= 0x7FE9) ||
                                 r == 0x7FEE || r == 0x7FEF);
        if (!field) {
            ASSERT_EQ(rom[i], before[i]) << std::hex << i;
        }
    }
    EXPECT_EQ(Le16(rom.data() + kP + 0x7FEE), free);
    ASSERT_EQ(SPCMReadIn(kOwner), 0);
    EXPECT_EQ(SPCMGetFree(), free);
    EXPECT_EQ(std::vector<uint8_t>(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x7FE2), spc);
}

TEST_F(Bank, SaveWritesTheStoredBankToTheHeldFile)
{
    std::string dir = MakeProgramDir();
    ASSERT_FALSE(dir.empty());
    const std::string path = dir + "/game.smc";
    ASSERT_TRUE(WriteBytes(path, DemoRomWithBank(kBank)));
    PlatTestQueueChoice(path.c_str());
    ASSERT_EQ(FileIn(SPCMGetPPtr(), kOwner), 1);
    ASSERT_EQ(SPCMReadIn(kOwner), 0);
    const int freed = SPCMDeleteSample(0);
    ASSERT_GT(freed, 0);
    EXPECT_EQ(SPCMSave(), 0);
    std::vector<uint8_t> file = ReadBytes(path);
    EXPECT_EQ(file, CurrentRom());
    EXPECT_EQ(Le16(file.data() + kP + 0x7FEE), 4038 + freed);
    EXPECT_EQ(Le16(file.data() + kP + 4), 0);
    FIOAdoptImage(SPCMGetPPtr(), nullptr, 0);
    RemoveTree(dir);
}

// ---- placement

TEST_F(Bank, InsertBytesAppendsAtTheEndOfTheUsedData)
{
    ReadFresh();
    uint8_t a[18], b[45];
    memset(a, 0xA1, sizeof a);
    memset(b, 0xB2, sizeof b);
    ASSERT_EQ(SPCMInsertBytes(40, a, sizeof a, 0), 0);
    EXPECT_EQ(SPCMFetchStart(40), kFreshEnd);
    EXPECT_EQ(SPCMFetchLoop(40), kFreshEnd);
    ASSERT_EQ(SPCMInsertBytes(21, b, sizeof b, 27), 0);
    EXPECT_EQ(SPCMFetchStart(21), kFreshEnd + 18);
    EXPECT_EQ(SPCMFetchLoop(21), kFreshEnd + 18 + 27);  // three blocks behind the start
    EXPECT_EQ(SPCMGetSampleSize(40), 18);
    EXPECT_EQ(SPCMGetSampleSize(21), 45);
    EXPECT_EQ(SPCMGetSampleSize(19), kFreshEnd - SPCMFetchStart(19));
    EXPECT_EQ(memcmp(Spc(kFreshEnd), a, 18), 0);
    EXPECT_EQ(memcmp(Spc(kFreshEnd + 18), b, 45), 0);
    EXPECT_EQ(SPCMGetFree(), 4038 - 63);
}

TEST_F(Bank, InsertBytesFillsExactlyAndRefusesOneMore)
{
    ReadFresh();
    std::vector<uint8_t> big(4039, 0x5A);
    std::vector<uint8_t> spc(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x8000);
    EXPECT_EQ(SPCMInsertBytes(30, big.data(), 4039, 0), 1);
    EXPECT_EQ(std::vector<uint8_t>(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x8000), spc);
    EXPECT_EQ(SPCMGetFree(), 4038);
    ASSERT_EQ(SPCMInsertBytes(30, big.data(), 4038, 0), 0);
    EXPECT_EQ(SPCMGetFree(), 0);
    EXPECT_EQ(UsedEnd(), 0xFFE2);
    EXPECT_EQ(*Spc(0xFFE1), 0x5A);
    EXPECT_EQ(SPCMGetSampleSize(30), 4038);
    uint8_t one = 1;
    EXPECT_EQ(SPCMInsertBytes(31, &one, 1, 0), 1);
    EXPECT_EQ(SPCMFetchStart(31), 0);
    // The full bank is saved and read in again as it is.
    SPCMStore();
    ASSERT_EQ(SPCMReadIn(kOwner), 0);
    EXPECT_EQ(SPCMGetFree(), 0);
    EXPECT_EQ(SPCMGetSampleSize(30), 4038);
}

}  // namespace
