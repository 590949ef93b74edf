// SPCM.cpp - the sample bank: its layout in the ROM image, its setup, and the image of audio RAM.
#include "bank/SPCM.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bank/addr.h"
#include "bank/rules.h"
#include "brr/block.h"
#include "encoder/snesbrr.h"
#include "files/FileIO.h"

static uint8_t*  ROMMem;      // the whole ROM file, header included; index = file offset
static uint8_t*  SPCMem;      // audio RAM $8000-$FFFF; index = address - 0x8000
static uint16_t  freespace;   // free bytes at the top of the sample area
static uint32_t  ROMPtr, ROMPtrPC;
// The stock blocks as setup takes them, before it writes: a bank at 0x78200 overwrites them.
static uint8_t   stockDir[kStockDirSize], stockData[kStockDataSize];

const char kPresenceTag[8] = {'p', 'e', 'l', 'v', 'a', 'n', 'o', 'x'};

// Audio RAM and the positions of the bank's fields relative to the pointer's file offset P.
constexpr uint32_t kSpcSize = 0x8000;
constexpr uint16_t kAreaStart = 0x8100;    // first byte of the sample area
constexpr uint16_t kAreaEnd = 0xFFE2;      // one past the sample area's last byte
constexpr uint32_t kDirSize = 0x100;       // 64 entries of 4 bytes
constexpr uint32_t kSlots = kBankSlots;
constexpr uint32_t kDirAt = 4, kAreaAt = 0x108, kFreeAt = 0x7FEE;
constexpr uint32_t kBankSpan = 0x7FF0;     // 32,752 bytes from P to P + 0x7FEF

static int RomSize() { return ROMMem ? FIOGetROMSize() : 0; }

// End of the used data: new samples go here.
static uint16_t UsedEnd() { return uint16_t(kAreaEnd - freespace); }

static uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
static void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

static uint16_t SlotStart(uint32_t slot) { return Get16(SPCMem + 4 * slot); }
static uint16_t SlotLoop(uint32_t slot) { return Get16(SPCMem + 4 * slot + 2); }

// The file offset the LoROM formula gives for any 24-bit pointer, computed wide: banks below
// $80 and addresses below $8000 give offsets below the mapped range, negative ones included.
static int64_t PointerOffset(uint32_t snes)
{
    int64_t bank = (snes >> 16) & 0xFF, addr = snes & 0xFFFF;
    return (bank - 0x80) * 0x8000 + (addr - 0x8000) + 0x200;
}

// True when the bank fields around P (P to P + 0x7FEF) lie inside an image of size bytes.
static bool BankInside(int64_t P, int64_t size) { return P >= 0 && P + kBankSpan <= size; }

// True when the bank fields around P cover one of the bank pointer's three bytes: a save would
// then write sample data over the game's pointer to the bank.
static bool BankCoversPointer(int64_t P)
{
    const int64_t bytes[] = {kBankPtrLo, kBankPtrHi, kBankPtrBank};
    for (int64_t b : bytes)
        if (P <= b && b < P + kBankSpan) return true;
    return false;
}

// The end of the extent that starts at s: the lowest start above s, else the end of the
// used data.
static uint16_t ExtentEnd(uint16_t s)
{
    uint16_t e = UsedEnd();
    bool found = false;
    for (uint32_t j = 0; j < kSlots; ++j) {
        uint16_t t = SlotStart(j);
        if (t > s && (!found || t < e)) {
            e = t;
            found = true;
        }
    }
    return e;
}

// Size of a used slot's extent. A slot whose extent does not lie inside the used data (only
// a bank altered after its read-in can hold one) counts as empty, so that no caller reads or
// moves bytes outside the sample area through it.
static uint16_t ExtentSize(uint32_t slot)
{
    if (!SPCMem || slot >= kSlots) return 0;
    uint16_t s = SlotStart(slot);
    if (s == 0 || freespace > kSampleAreaSize) return 0;
    uint16_t e = ExtentEnd(s);
    if (s < kAreaStart || e < s || e > UsedEnd()) return 0;
    return uint16_t(e - s);
}

// Why a bank read in from the ROM cannot be worked on; done when it can.
static Verdict BankProblem()
{
    if (freespace > kSampleAreaSize)
        return Failed(kVerdictRefused,
                      "Sample bank free-space counter out of range\nCounter: %u bytes\nMaximum: %u bytes",
                      unsigned(freespace), unsigned(kSampleAreaSize));
    // A start equal to the end of the used data is an empty sample, as deleting one of two
    // slots that share the highest start leaves behind; it stays readable.
    for (uint32_t n = 0; n < kSlots; ++n) {
        uint16_t s = SlotStart(n);
        if (s == 0 || (s >= kAreaStart && s <= UsedEnd())) continue;
        return Failed(kVerdictRefused,
                      "Sample bank directory entry out of range\nSlot: %u\nStart: %Xh\n"
                      "Used data: %Xh to %Xh",
                      unsigned(n), unsigned(s), unsigned(kAreaStart), unsigned(UsedEnd()));
    }
    return Done();
}

static void ReleaseSpc()
{
    free(SPCMem);
    SPCMem = nullptr;
}

int SPCMCheckPresence()
{
    int size = RomSize();
    for (int64_t i = 0x200; i + 8 <= size; ++i)
        if (ROMMem[i] == uint8_t(kPresenceTag[0]) && memcmp(ROMMem + i, kPresenceTag, 8) == 0)
            return 1;
    return 0;
}

uint32_t SPCMBankDataBytes(int bankOffset, bool* ratsTag)
{
    if (ratsTag) *ratsTag = false;
    int64_t size = RomSize();
    if (bankOffset < 0 || int64_t(bankOffset) + kBankSize > size) return 0;
    const uint8_t* b = ROMMem + bankOffset;
    uint32_t zeros = 0, ones = 0;
    for (uint32_t i = 0; i < kBankSize; ++i) {
        zeros += b[i] == 0x00;
        ones += b[i] == 0xFF;
    }
    if (zeros == kBankSize || ones == kBankSize) return 0;
    if (ratsTag) {
        // A tag's size and complement may lie just behind the bank; never read past the image.
        int64_t room = size - bankOffset;
        for (uint32_t i = 0; i + 8 <= room && i < kBankSize; ++i)
            if (memcmp(b + i, "STAR", 4) == 0 &&
                uint16_t(Get16(b + i + 4) ^ 0xFFFF) == Get16(b + i + 6)) {
                *ratsTag = true;
                break;
            }
    }
    return kBankSize - (zeros > ones ? zeros : ones);
}

// n in decimal with a comma between each group of three digits.
static void Grouped(char* buf, size_t size, uint32_t n)
{
    if (n >= 1000000)
        snprintf(buf, size, "%u,%03u,%03u", n / 1000000, n / 1000 % 1000, n % 1000);
    else if (n >= 1000)
        snprintf(buf, size, "%u,%03u", n / 1000, n % 1000);
    else
        snprintf(buf, size, "%u", n);
}

void SPCMBankOccupiedText(int bankOffset, uint32_t dataBytes, bool ratsTag, char* buf,
                          size_t size)
{
    char count[16];
    Grouped(count, sizeof count, dataBytes);
    snprintf(buf, size, "The 32,768 bytes at %Xh are not free space: %s of them %s data, and %s.",
             unsigned(bankOffset), count, dataBytes == 1 ? "holds" : "hold",
             ratsTag ? "a RATS tag (\"STAR\") lies there" : "no RATS tag lies there");
}

int SPCMSetupROM(int bankOffset)
{
    if (bankOffset == 0 || !ROMMem || !SPCMBankOffsetProblem(bankOffset, RomSize())) return 0;
    memcpy(stockDir, ROMMem + kStockDirOffset, kStockDirSize);
    memcpy(stockData, ROMMem + kStockDataOffset, kStockDataSize);

    uint8_t* b = ROMMem + bankOffset;
    memcpy(b, "STAR", 4);
    Put16(b + 0x0004, 0x7FF8);
    Put16(b + 0x0006, 0x7FF8 ^ 0xFFFF);
    Put16(b + 0x0008, 0x0100);
    Put16(b + 0x000A, 0x8000);
    memcpy(b + 0x000C, stockDir, kStockDirSize);
    memset(b + 0x000C + kStockDirSize, 0, kDirSize - kStockDirSize);
    Put16(b + 0x010C, kSampleAreaSize);
    Put16(b + 0x010E, kAreaStart);
    memcpy(b + 0x0110, stockData, kStockDataSize);
    memset(b + 0x0110 + kStockDataSize, 0, kSampleAreaSize - kStockDataSize);
    Put16(b + 0x7FF2, 0);
    Put16(b + 0x7FF4, 0);
    Put16(b + 0x7FF6, kFreshFree);
    memcpy(b + 0x7FF8, kPresenceTag, 8);

    AddrWriteBankPointer(ROMMem, uint32_t(AddrPCLOROM(bankOffset + 8)));
    return 1;
}

uint32_t SPCMBankOffset() { return uint32_t(AddrLOROMPC(int(SPCMBankAddress() + 8u))) - 8u; }

uint32_t SPCMBankAddress() { return AddrReadBankPointer(ROMMem) - 8u; }

// Where the bank that the pointer names lies, checked against the image; done when it may be
// read in from there.
static Verdict BankPlace(int size)
{
    if (size <= int(kBankPtrBank))
        return Failed(kVerdictRefused, "ROM too small to hold the bank pointer\nROM size: %Xh",
                      unsigned(size));
    ROMPtr = AddrReadBankPointer(ROMMem);
    ROMPtrPC = uint32_t(AddrLOROMPC(int(ROMPtr)));
    int64_t P = PointerOffset(ROMPtr);
    if (!BankInside(P, size))
        return Failed(kVerdictRefused, "ROM pointer outside of ROM size\nPointer: %Xh\nROM size: %Xh",
                      unsigned(ROMPtrPC), unsigned(size));
    if (BankCoversPointer(P))
        return Failed(kVerdictRefused,
                      "Sample bank covers the ROM pointer\nPointer: %Xh\nBank fields: %Xh to %Xh\n"
                      "Pointer bytes: %Xh, %Xh, %Xh",
                      unsigned(ROMPtrPC), unsigned(ROMPtrPC), unsigned(ROMPtrPC + kBankSpan - 1),
                      unsigned(kBankPtrLo), unsigned(kBankPtrHi), unsigned(kBankPtrBank));
    return Done();
}

Verdict SPCMLoad()
{
    ReleaseSpc();
    SPCMem = (uint8_t*)calloc(kSpcSize, 1);
    if (!SPCMem) return Failed(kVerdictRefused, "Not enough memory for the audio RAM image");
    Verdict v = BankPlace(RomSize());
    if (v) {
        memcpy(SPCMem, ROMMem + ROMPtrPC + kDirAt, kDirSize);
        memcpy(SPCMem + kDirSize, ROMMem + ROMPtrPC + kAreaAt, kSampleAreaSize);
        freespace = Get16(ROMMem + ROMPtrPC + kFreeAt);
        v = BankProblem();
    }
    if (!v) ReleaseSpc();
    return v;
}

int SPCMReadIn(PlatWindow owner)
{
    Verdict v = SPCMLoad();
    if (!v) PlatMessageBox(owner, v.message.c_str(), "Error", PLAT_MB_ICONERROR);
    return v ? 0 : 1;
}

void SPCMStore()
{
    // The image may have been replaced since the read-in; never write past its end.
    if (!SPCMem || !ROMMem || !BankInside(ROMPtrPC, RomSize())) return;
    memcpy(ROMMem + ROMPtrPC + kDirAt, SPCMem, kDirSize);
    memcpy(ROMMem + ROMPtrPC + kAreaAt, SPCMem + kDirSize, kSampleAreaSize);
    Put16(ROMMem + ROMPtrPC + kFreeAt, freespace);
}

int SPCMSave()
{
    SPCMStore();
    return FileOut(ROMMem);
}

int SPCMFetchStart(int slot)
{
    if (!SPCMem || uint32_t(slot) >= kSlots) return 0;
    return SlotStart(uint32_t(slot));
}

int SPCMFetchLoop(int slot)
{
    if (!SPCMem || uint32_t(slot) >= kSlots) return 0;
    return SlotLoop(uint32_t(slot));
}

int SPCMGetFree() { return freespace; }

int SPCMGetSampleSize(int slot) { return ExtentSize(uint32_t(slot)); }

int SPCMDeleteSample(int slot)
{
    if (!SPCMem || uint32_t(slot) >= kSlots) return 0;
    uint16_t s = SlotStart(uint32_t(slot));
    if (s == 0) return 0;
    uint16_t len = ExtentSize(uint32_t(slot));
    if (len) {
        uint16_t e = uint16_t(s + len);
        // Everything above the sample moves down, the free area included.
        memmove(SPCMem + (s - 0x8000), SPCMem + (e - 0x8000), size_t(kAreaEnd - e));
        for (uint32_t j = 0; j < kSlots; ++j) {
            uint16_t t = SlotStart(j);
            if (t > s) {
                Put16(SPCMem + 4 * j, uint16_t(t - len));
                Put16(SPCMem + 4 * j + 2, uint16_t(SlotLoop(j) - len));
            }
        }
    }
    memset(SPCMem + 4 * slot, 0, 4);
    freespace = uint16_t(freespace + len);
    return len;
}

const uint8_t* SPCMGetSampleData(int slot, uint16_t* size)
{
    uint16_t start = uint16_t(SPCMFetchStart(slot));
    uint16_t n = uint16_t(SPCMGetSampleSize(slot));
    // Whatever the bank holds, the bytes handed out lie inside the 32 KiB image.
    if (!SPCMem || start < 0x8000 || uint32_t(start - 0x8000) + n > kSpcSize) return nullptr;
    *size = n;
    return SPCMem + (start - 0x8000);
}

int SPCMInsertBytes(int slot, const uint8_t* bytes, uint32_t n, uint32_t loopOffset)
{
    if (!SPCMem || uint32_t(slot) >= kSlots || freespace > kSampleAreaSize || n > freespace)
        return 1;
    if (n > 0 && !bytes) return 1;
    uint16_t a = UsedEnd();
    Put16(SPCMem + 4 * slot, a);
    Put16(SPCMem + 4 * slot + 2, uint16_t(a + loopOffset));
    if (n) memcpy(SPCMem + (a - 0x8000), bytes, n);
    freespace = uint16_t(freespace - n);
    return 0;
}

const uint8_t* SPCMGetStream(int slot, uint16_t* size)
{
    uint16_t n = 0;
    const uint8_t* data = SPCMGetSampleData(slot, &n);
    if (data) *size = uint16_t(BrrStreamBlocks(data, n) * kBrrBlockBytes);
    return data;
}

void SPCMPlay(int slot, uint16_t pitch)
{
    uint16_t length = 0;
    const uint8_t* sample = SPCMGetSampleData(slot, &length);
    if (!sample) {
        char text[80];
        snprintf(text, sizeof text, "The sample of slot %d lies outside audio RAM.", slot);
        PlatMessageBox(nullptr, text, "Error", PLAT_MB_ICONERROR);
        return;
    }
    BRRPlay(sample, length, pitch);
}

uint8_t* BRREncode(const char* wavPath, PlatWindow owner, int loopSample, uint32_t* length)
{
    if (BRRRunEncoder(wavPath, owner, loopSample)) return nullptr;
    // A missing temp.brr reads as size 0 after its box, and its read then says why it failed.
    if (Verdict v = RuleFitProblem(FIOGetSize("temp.brr"), freespace, kFitSample); !v) {
        PlatMessageBox(owner, v.message.c_str(), "Error", PLAT_MB_ICONERROR);
        return nullptr;
    }
    return FIOSampleRead(length);
}

int SPCMShareSample(int slot, int other)
{
    if (!SPCMem || uint32_t(slot) >= kSlots || uint32_t(other) >= kSlots || slot == other)
        return 1;
    if (SlotStart(uint32_t(other)) == 0) return 1;
    memcpy(SPCMem + 4 * slot, SPCMem + 4 * other, 4);
    return 0;
}

int SPCMUnlinkSample(int slot)
{
    if (!SPCMem || uint32_t(slot) >= kSlots) return 1;
    uint16_t s = SlotStart(uint32_t(slot));
    if (s == 0) return 1;
    for (uint32_t j = 0; j < kSlots; ++j)
        if (j != uint32_t(slot) && SlotStart(j) == s) {
            memset(SPCMem + 4 * slot, 0, 4);
            return 0;
        }
    return 1;
}

// Encodes wavPath into temp.brr and places its bytes in slot.
static int InsertEncoded(const char* wavPath, PlatWindow owner, int slot, int loopSample,
                         uint32_t loopOffset)
{
    uint32_t got = 0;
    uint8_t* block = BRREncode(wavPath, owner, loopSample, &got);
    if (!block) return 1;
    // The length is the size of temp.brr, which BRREncode has just checked against the
    // free space; SPCMInsertBytes refuses it again should the file have grown since. A file
    // that changed after it was read (another copy of the program encoding in this folder)
    // no longer matches the block, which must never be copied beyond its end.
    int n = FIOGetSize("temp.brr");
    int r = 1;
    if (n > 0 && uint32_t(n) != got)
        PlatMessageBox(owner, "temp.brr changed while the sample was being inserted.", "Error",
                       PLAT_MB_ICONERROR);
    else if (n > 0)
        r = SPCMInsertBytes(slot, block, uint32_t(n), loopOffset);
    else if (n == 0)
        PlatMessageBox(owner, "The encoded sample is empty", "Error", PLAT_MB_ICONERROR);
    free(block);
    return r;
}

int SPCMInsertSample(int slot, PlatWindow owner)
{
    const char* path = FIOWavIn(owner);
    if (!path) return 1;
    return InsertEncoded(path, owner, slot, 0, 0);
}

int SPCMInsertLP(const char* wavPath, PlatWindow owner, int slot, int loopSample,
                 uint32_t loopOffset)
{
    return InsertEncoded(wavPath, owner, slot, loopSample, loopOffset);
}

uint8_t** SPCMGetPPtr() { return &ROMMem; }
uint8_t* SPCMGetPtr() { return ROMMem; }
uint8_t* SPCMGetSPCPtr() { return SPCMem; }
