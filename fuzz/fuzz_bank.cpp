// fuzz_bank.cpp - fuzzes the sample bank: presence check, read-in, then size, delete, insert,
// store, save and setup operations on a ROM image built from the input.
//
// Input layout (every field is optional; a short input just stops early):
//   flags (1)        bit 0: take the bank pointer raw from the next 3 bytes, else $90:8008;
//                           the counter then goes into the pointer's bank as well
//                    bit 1: take the free-space counter raw, else modulo 32,483
//                    bit 2: remove the presence tag
//                    bits 3-4: image size: 0 the smallest accepted, 1 one bank more,
//                              2 a few bytes more, 3 any size from the next 2 bytes
//                    bit 7: run the presence check on a large image too
//   pointer (3), counter (2)
//   size (2)         only for size choice 3 (size = value * 16) or 2 (size = base + value)
//   n (1), then (n % 65) directory entries of 4 bytes
//   m (2), then min(m, 32482) bytes of the sample area
//   (an image too small for the default bank instead: m (1), then m bytes at its very end)
//   operations, one code byte each with its own operands, until the input ends.
// Besides the sanitizers, the harness checks what must hold for any bank: no extent reaches
// outside the audio-RAM image, a delete frees what it reports, an insertion lands at the end of
// the used data, a store touches only the bank's fields and never the bank pointer, and a store
// and read-in keep the state.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bank/SPCM.h"
#include "bank/addr.h"
#include "files/FileIO.h"
#include "platform/posix_test.h"

static const uint32_t kBaseSize = 0x100200;          // 1,049,088 bytes
static const uint32_t kMaxSize = kBaseSize + 0x8000 + 0x10000;
static const uint32_t kBank = 0x80200;               // bank $90
static uint8_t base[kMaxSize];                       // the image every run starts from
static uint8_t shadow[kMaxSize];                     // the image before a store
static int adoptedSize = -1;

struct Reader {
    const uint8_t* p;
    size_t n;
    bool Has(size_t k) const { return n >= k; }
    uint8_t U8() { if (!n) return 0; --n; return *p++; }
    uint16_t U16() { uint16_t lo = U8(); return uint16_t(lo | U8() << 8); }
};

static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

static void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }

// An empty bank at kBank with a valid layout, the pointer at its first upload block.
static void BuildBase()
{
    memset(base, 0, sizeof base);
    uint8_t* b = base + kBank;
    memcpy(b, "STAR", 4);
    Put16(b + 4, 0x7FF8);
    Put16(b + 6, 0x8007);
    Put16(b + 8, 0x0100);
    Put16(b + 10, 0x8000);
    Put16(b + 0x10C, 0x7EE2);
    Put16(b + 0x10E, 0x8100);
    Put16(b + 0x7FF6, kSampleAreaSize);
    memcpy(b + 0x7FF8, "pelvanox", 8);
    AddrWriteBankPointer(base, uint32_t(AddrPCLOROM(int(kBank + 8))));
}

static uint8_t* Image(int size)
{
    if (size != adoptedSize) {
        uint8_t* block = (uint8_t*)malloc(size_t(size));
        FIOAdoptImage(SPCMGetPPtr(), block, size);
        adoptedSize = size;
    }
    uint8_t* img = SPCMGetPtr();
    memcpy(img, base, size_t(size));
    return img;
}

static uint16_t UsedEnd() { return uint16_t(0xFFE2 - SPCMGetFree()); }

// A slot's extent must lie inside the audio-RAM image: the preview copies exactly it.
static void CheckExtent(int slot)
{
    uint32_t start = uint16_t(SPCMFetchStart(slot));
    uint32_t size = uint32_t(SPCMGetSampleSize(slot));
    if (start == 0 || size == 0) return;
    Check(start >= 0x8000 && start - 0x8000 + size <= 0x8000, "extent outside the audio RAM");
    Check(start >= 0x8100 && start + size <= UsedEnd(), "extent outside the used data");
    const uint8_t* spc = SPCMGetSPCPtr();
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < size; ++i) sum = uint8_t(sum + spc[start - 0x8000 + i]);
}

struct State {
    uint8_t dir[256];
    uint8_t area[kSampleAreaSize];
    int free;
};

static void Snapshot(State& s)
{
    const uint8_t* spc = SPCMGetSPCPtr();
    memcpy(s.dir, spc, 256);
    memcpy(s.area, spc + 0x100, kSampleAreaSize);
    s.free = SPCMGetFree();
}

// Whether a store left every byte alone but the bank's directory, sample area and counter,
// relative to the pointer's file offset P.
static bool OnlyBankFieldsChanged(const uint8_t* img, int64_t P, int64_t size)
{
    const int64_t keep[][2] = {{0, P + 4}, {P + 0x104, P + 0x108}, {P + 0x7FEA, P + 0x7FEE},
                               {P + 0x7FF0, size}};
    for (const auto& k : keep)
        if (k[1] > k[0] && memcmp(img + k[0], shadow + k[0], size_t(k[1] - k[0])) != 0)
            return false;
    return true;
}

static void StoreAndCheck(int size, bool save)
{
    uint8_t* img = SPCMGetPtr();
    memcpy(shadow, img, size_t(size));
    int64_t P = AddrLOROMPC(int(AddrReadBankPointer(img)));
    Check(P >= 0 && P + 0x7FF0 <= size, "a bank outside the image was read in");
    State before;
    Snapshot(before);
    if (save)
        SPCMSave();
    else
        SPCMStore();
    Check(OnlyBankFieldsChanged(SPCMGetPtr(), P, size), "store wrote outside the bank fields");
    Check(AddrReadBankPointer(SPCMGetPtr()) == AddrReadBankPointer(shadow),
          "store changed the bank pointer");
    Check(SPCMReadIn(nullptr) == 0, "a stored bank was refused at read-in");
    State after;
    Snapshot(after);
    Check(memcmp(before.dir, after.dir, 256) == 0, "directory changed by store and read-in");
    Check(before.free == after.free, "counter changed by store and read-in");
    Check(memcmp(before.area, after.area, kSampleAreaSize) == 0,
          "sample area changed by store and read-in");
}

static void RunOps(Reader& in, int size, bool searchLarge)
{
    std::vector<uint8_t> bytes;
    bool searched = false;
    while (in.Has(1)) {
        Check(SPCMGetFree() <= kSampleAreaSize, "counter beyond the sample area");
        uint8_t code = in.U8();
        int slot = in.U8() & 63;
        switch (code & 7) {
        case 0: {
            CheckExtent(slot);
            (void)SPCMFetchLoop(slot);
            break;
        }
        case 1: {
            uint16_t free0 = uint16_t(SPCMGetFree());
            int freed = SPCMDeleteSample(slot);
            Check(freed >= 0, "negative size freed");
            Check(uint16_t(free0 + freed) == uint16_t(SPCMGetFree()), "delete freed another count");
            if (freed > 0) Check(SPCMFetchStart(slot) == 0, "deleted slot still used");
            break;
        }
        case 2: {
            // The caller guarantees n <= free space, as the encoder bridge does.
            uint32_t free0 = uint32_t(SPCMGetFree());
            uint32_t n = in.U16();
            n = free0 ? n % (free0 + 1) : 0;
            if (n > in.n) n = uint32_t(in.n);
            bytes.assign(in.p, in.p + n);
            in.p += n;
            in.n -= n;
            uint32_t loop = uint32_t(in.U8()) * 9;
            uint16_t end0 = UsedEnd();
            if (SPCMInsertBytes(slot, bytes.data(), n, loop) == 0) {
                Check(uint16_t(SPCMFetchStart(slot)) == end0, "insert not at the end of used data");
                Check(uint16_t(SPCMFetchLoop(slot)) == uint16_t(end0 + loop), "loop not offset");
                Check(uint32_t(SPCMGetFree()) == free0 - n, "insert took another count");
                Check(end0 >= 0x8100 && end0 - 0x8000 + n <= 0x8000, "insert outside audio RAM");
                Check(n == 0 || memcmp(SPCMGetSPCPtr() + (end0 - 0x8000), bytes.data(), n) == 0,
                      "inserted bytes differ");
            }
            break;
        }
        case 3:
            StoreAndCheck(size, false);
            break;
        case 4:
            // At most once per input, and on a large image only when asked: slow there.
            if (!searched && (size < 0x10000 || searchLarge)) (void)SPCMCheckPresence();
            searched = true;
            break;
        case 5: {
            // Two slots sharing a start, as a ROM may hold.
            uint8_t* spc = SPCMGetSPCPtr();
            int other = in.U8() & 63;
            memcpy(spc + 4 * slot, spc + 4 * other, 4);
            break;
        }
        case 6:
            StoreAndCheck(size, true);
            break;
        case 7: {
            // A setup at an offset near a bank start; an invalid one must leave the image alone.
            uint8_t k = in.U8();
            int off = 0x200 + (k & 0x3F) * 0x8000 + ((k & 0x40) ? int(in.U8()) : 0);
            if (k & 0x80) off = 0;
            uint8_t* img = SPCMGetPtr();
            memcpy(shadow, img, size_t(size));
            int built = SPCMSetupROM(off);
            if (!built) {
                Check(memcmp(shadow, SPCMGetPtr(), size_t(size)) == 0, "refused setup wrote");
            } else {
                // The stock blocks may hold anything (an earlier bank over them, say), so the
                // read-in may refuse the new bank; then the run ends as the program would.
                if (SPCMReadIn(nullptr) != 0) return;
                Check(SPCMGetFree() == kFreshFree, "built bank counter");
            }
            break;
        }
        }
    }
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    BuildBase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t len)
{
    PlatTestReset();
    Reader in{data, len};
    uint8_t flags = in.U8();
    uint8_t ptr[3] = {in.U8(), in.U8(), in.U8()};
    uint16_t counter = in.U16();
    int size = int(kBaseSize);
    switch ((flags >> 3) & 3) {
    case 1: size = int(kBaseSize + 0x8000); break;
    case 2: size = int(kBaseSize + in.U16() % 0x10000); break;
    case 3: size = int(in.U16()) * 16; break;
    }
    const uint16_t stored = (flags & 2) ? counter : uint16_t(counter % (kSampleAreaSize + 1));
    uint8_t* img = Image(size);
    if (size > int(kBaseSize)) memset(img + kBaseSize, 0xA5, size_t(size) - kBaseSize);
    if (size > 0x308 && (flags & 1)) {
        img[kBankPtrLo] = ptr[0];
        img[kBankPtrHi] = ptr[1];
        img[kBankPtrBank] = ptr[2];
    }
    // The bank's fields at the default place, when the image holds it.
    if (size >= int(kBank + kBankSize)) {
        uint8_t* b = img + kBank;
        if (flags & 4) memset(b + 0x7FF8, 0, 8);
        Put16(b + 0x7FF6, stored);
        int n = in.U8() % 65;
        for (int i = 0; i < n * 4 && in.Has(1); ++i) b[0xC + i] = in.U8();
        uint32_t m = in.U16();
        if (m > kSampleAreaSize) m = kSampleAreaSize;
        if (m > in.n) m = uint32_t(in.n);
        memcpy(b + 0x110, in.p, m);
        in.p += m;
        in.n -= m;
    } else {
        // An image without room for the default bank ends in the input's bytes, so that whole
        // and partial tags at its very end are tried.
        size_t m = in.U8();
        if (m > in.n) m = in.n;
        if (m > size_t(size)) m = size_t(size);
        memcpy(img + size - m, in.p, m);
        in.p += m;
        in.n -= m;
    }
    // A raw pointer's bank gets the counter too, so that samples can be inserted into a bank
    // wherever the pointer puts it, the pointer's own bytes included.
    if (size > 0x308 && (flags & 1)) {
        int64_t P = AddrLOROMPC(int(AddrReadBankPointer(img)));
        if (P >= 0 && P + 0x7FF0 <= size)
            Put16(img + P + 0x7FEE, stored);
    }
    // The tag search reads the whole image, slow under coverage: small images always, large
    // ones when asked.
    if (size < 0x10000 || (flags & 0x80)) {
        int present = SPCMCheckPresence();
        if (size < 0x208) Check(present == 0, "a tag found in an image too small for it");
    }
    if (size < 0x309) return 0;  // too small to hold the bank pointer: never read in
    if (SPCMReadIn(nullptr) != 0) return 0;
    for (int s = 0; s < 64; ++s) CheckExtent(s);
    RunOps(in, size, (flags & 0x80) != 0);
    return 0;
}
