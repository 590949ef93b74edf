// test_spcm_model.cpp - random insertions and deletions on a bank, checked after every step
// against a plain model of the sample memory: packed data, slot bytes, loops, the counter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "bank/addr.h"
#include "files/FileIO.h"
#include "platform/posix_test.h"

namespace {

constexpr uint32_t kRomSize = 0x100200;  // the smallest accepted image
constexpr int kBankOffset = 0x80200;     // bank $90
constexpr uint16_t kAreaStart = 0x8100;
constexpr uint16_t kFreshEnd = 0xF01C;   // end of the used data in a fresh bank

// The sample memory as the model keeps it: a directory and the used bytes from $8100.
struct Model {
    uint16_t start[64] = {};
    uint16_t loop[64] = {};
    std::vector<uint8_t> used;
    uint16_t free = 0;
    // What was inserted into each slot, while its extent is known to still hold it.
    std::vector<uint8_t> inserted[64];
    bool known[64] = {};

    uint16_t End() const { return uint16_t(kAreaStart + used.size()); }
    uint16_t Size(int slot) const
    {
        uint16_t s = start[slot], e = End();
        for (int j = 0; j < 64; ++j)
            if (start[j] > s && start[j] < e) e = start[j];
        return uint16_t(e - s);
    }
};

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

enum class Start { Stock, StockSharedStarts, EmptyBank };

// A ROM image with stock samples at their fixed offsets and a bank at kBankOffset; the model
// is filled with what the read-in must find.
uint8_t* MakeImage(Start kind, std::mt19937& rng, Model& m)
{
    uint8_t* rom = (uint8_t*)calloc(kRomSize, 1);
    for (uint32_t i = 0; i < kStockDataSize; ++i) rom[kStockDataOffset + i] = uint8_t(rng());
    // 20 stock entries, ascending, each at least one block long, the last below $F01C.
    std::vector<uint16_t> starts;
    uint16_t a = kAreaStart;
    for (int n = 0; n < 20; ++n) {
        starts.push_back(a);
        a = uint16_t(a + 9 * (1 + rng() % 150));
        if (a >= kFreshEnd - 9) a = uint16_t(kFreshEnd - 9);
    }
    if (kind == Start::StockSharedStarts) {
        starts[5] = starts[4];
        starts[12] = starts[11];
        starts[19] = starts[18];  // the highest sample shared
    }
    for (int n = 0; n < 20; ++n) {
        uint16_t lp = uint16_t(starts[n] + 9 * (rng() % 3));
        Put16(rom + kStockDirOffset + 4 * n, starts[n]);
        Put16(rom + kStockDirOffset + 4 * n + 2, lp);
    }
    uint8_t** pp = SPCMGetPPtr();
    FIOAdoptImage(pp, rom, int(kRomSize));
    EXPECT_EQ(SPCMSetupROM(kBankOffset), 1);
    rom = SPCMGetPtr();
    if (kind == Start::EmptyBank) {
        memset(rom + kBankOffset + 0xC, 0, 256);
        memset(rom + kBankOffset + 0x110, 0, kSampleAreaSize);
        Put16(rom + kBankOffset + 0x7FF6, kSampleAreaSize);
        m.free = kSampleAreaSize;
        return rom;
    }
    m.free = kFreshFree;
    m.used.assign(rom + kStockDataOffset, rom + kStockDataOffset + (kFreshEnd - kAreaStart));
    for (int n = 0; n < 20; ++n) {
        m.start[n] = Get16(rom + kStockDirOffset + 4 * n);
        m.loop[n] = Get16(rom + kStockDirOffset + 4 * n + 2);
    }
    return rom;
}

// Compares the bank's whole state with the model; stops at the first difference.
void Verify(const Model& m, int step)
{
    SCOPED_TRACE(testing::Message() << "step " << step);
    ASSERT_EQ(SPCMGetFree(), m.free);
    ASSERT_EQ(m.used.size() + m.free, kSampleAreaSize);
    const uint8_t* spc = SPCMGetSPCPtr();
    ASSERT_NE(spc, nullptr);
    ASSERT_TRUE(m.used.empty() || memcmp(spc + 0x100, m.used.data(), m.used.size()) == 0)
        << "used data differs";
    for (int s = 0; s < 64; ++s) {
        ASSERT_EQ(SPCMFetchStart(s), m.start[s]) << "start of slot " << s;
        ASSERT_EQ(SPCMFetchLoop(s), m.loop[s]) << "loop of slot " << s;
        if (!m.start[s]) continue;
        ASSERT_EQ(SPCMGetSampleSize(s), m.Size(s)) << "size of slot " << s;
        if (m.known[s]) {
            ASSERT_EQ(m.Size(s), m.inserted[s].size());
            ASSERT_TRUE(m.inserted[s].empty() || memcmp(spc + (m.start[s] - 0x8000),
                                                        m.inserted[s].data(),
                                                        m.inserted[s].size()) == 0)
                << "bytes of slot " << s;
        }
    }
}

void ModelInsert(Model& m, int slot, const std::vector<uint8_t>& bytes, uint16_t loopOffset)
{
    uint16_t a = m.End();
    m.start[slot] = a;
    m.loop[slot] = uint16_t(a + loopOffset);
    m.used.insert(m.used.end(), bytes.begin(), bytes.end());
    m.free = uint16_t(m.free - bytes.size());
    m.inserted[slot] = bytes;
    m.known[slot] = true;
}

uint16_t ModelDelete(Model& m, int slot)
{
    uint16_t s = m.start[slot], size = m.Size(slot);
    m.used.erase(m.used.begin() + (s - kAreaStart), m.used.begin() + (s - kAreaStart + size));
    for (int j = 0; j < 64; ++j) {
        if (j == slot) continue;
        if (m.start[j] > s) {
            m.start[j] = uint16_t(m.start[j] - size);
            m.loop[j] = uint16_t(m.loop[j] - size);
        } else if (m.start[j] == s && m.start[j]) {
            m.known[j] = false;  // its bytes went with the other slot
        }
    }
    m.start[slot] = m.loop[slot] = 0;
    m.known[slot] = false;
    m.free = uint16_t(m.free + size);
    return size;
}

struct ModelCase {
    const char* name;
    Start start;
    uint32_t seed;
    int steps;
    bool throughAFile;  // save to a ROM file and open it again instead of storing in memory
};

// Writes the image to a new file and opens it as File/Open does; the path, or "" on failure.
std::string OpenAsFile(const uint8_t* rom, const char* tag)
{
    std::string path = testing::TempDir() + "tarn-model-" + tag + "-" +
                       std::to_string(getpid()) + ".smc";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return "";
    bool ok = fwrite(rom, 1, kRomSize, f) == kRomSize;
    ok = fclose(f) == 0 && ok;
    PlatTestQueueChoice(path.c_str());
    if (!ok || FileIn(SPCMGetPPtr(), nullptr) != 1) return "";
    return path;
}

class SampleMemoryModel : public testing::TestWithParam<ModelCase> {};

TEST_P(SampleMemoryModel, RandomInsertsAndDeletesKeepEveryInvariant)
{
    const ModelCase& c = GetParam();
    std::mt19937 rng(c.seed);
    PlatTestReset();
    Model m;
    uint8_t* rom = MakeImage(c.start, rng, m);
    ASSERT_EQ(SPCMCheckPresence(), 1);
    ASSERT_EQ(SPCMReadIn(nullptr), 0);
    ASSERT_NO_FATAL_FAILURE(Verify(m, 0));
    std::vector<uint8_t> outside(rom, rom + kRomSize);
    const uint32_t P = uint32_t(AddrLOROMPC(int(AddrReadBankPointer(rom))));
    std::string file;
    if (c.throughAFile) {
        file = OpenAsFile(rom, c.name);
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(SPCMReadIn(nullptr), 0);
    }

    for (int step = 1; step <= c.steps; ++step) {
        std::vector<int> unused, usedSlots;
        for (int s = 0; s < 64; ++s) (m.start[s] ? usedSlots : unused).push_back(s);
        int r = int(rng() % 100);
        if (r < 50 && !unused.empty() && m.free > 0) {
            int slot = unused[rng() % unused.size()];
            uint32_t n;
            switch (rng() % 4) {
            case 0: n = 1 + rng() % m.free; break;                        // any size
            case 1: n = m.free; break;                                    // exactly fills
            default: n = 9 * (1 + rng() % 120); if (n > m.free) n = m.free; break;
            }
            std::vector<uint8_t> bytes(n);
            for (uint8_t& b : bytes) b = uint8_t(rng());
            uint16_t loopOffset = uint16_t(9 * (rng() % (n / 9 + 1)));
            ASSERT_EQ(SPCMInsertBytes(slot, bytes.data(), n, loopOffset), 0) << "step " << step;
            ModelInsert(m, slot, bytes, loopOffset);
        } else if (r < 92 && !usedSlots.empty()) {
            int slot = usedSlots[rng() % usedSlots.size()];
            uint16_t freed = ModelDelete(m, slot);
            ASSERT_EQ(SPCMDeleteSample(slot), freed) << "step " << step << " slot " << slot;
        } else if (r < 96 && !unused.empty() && !usedSlots.empty()) {
            // A second slot naming the same bytes, as a ROM's directory may.
            int slot = unused[rng() % unused.size()];
            int other = usedSlots[rng() % usedSlots.size()];
            uint8_t* spc = SPCMGetSPCPtr();
            memcpy(spc + 4 * slot, spc + 4 * other, 4);
            m.start[slot] = m.start[other];
            m.loop[slot] = m.loop[other];
            m.inserted[slot] = m.inserted[other];
            m.known[slot] = m.known[other];
        } else {
            if (c.throughAFile) {
                // Save, then open the file afresh: the new image holds what was saved.
                ASSERT_EQ(SPCMSave(), 0);
                ASSERT_EQ(PlatTestBoxes().size(), 1u);
                EXPECT_EQ(PlatTestBoxes()[0].text, "Save successful");
                PlatTestReset();
                PlatTestQueueChoice(file.c_str());
                ASSERT_EQ(FileIn(SPCMGetPPtr(), nullptr), 1);
                ASSERT_EQ(SPCMCheckPresence(), 1);
            } else {
                SPCMStore();
            }
            rom = SPCMGetPtr();
            ASSERT_EQ(Get16(rom + P + 0x7FEE), m.free);
            for (int s = 0; s < 64; ++s) {
                ASSERT_EQ(Get16(rom + P + 4 + 4 * s), m.start[s]);
                ASSERT_EQ(Get16(rom + P + 6 + 4 * s), m.loop[s]);
            }
            ASSERT_TRUE(m.used.empty() || memcmp(rom + P + 0x108, m.used.data(), m.used.size()) == 0);
            // Nothing but the directory, the sample area and the counter changed.
            memcpy(outside.data() + P + 4, rom + P + 4, 0x100);
            memcpy(outside.data() + P + 0x108, rom + P + 0x108, kSampleAreaSize);
            memcpy(outside.data() + P + 0x7FEE, rom + P + 0x7FEE, 2);
            ASSERT_EQ(memcmp(outside.data(), rom, kRomSize), 0) << "step " << step;
            ASSERT_EQ(SPCMReadIn(nullptr), 0);
        }
        ASSERT_NO_FATAL_FAILURE(Verify(m, step));
    }
    EXPECT_TRUE(PlatTestBoxes().empty());
    if (!file.empty()) remove(file.c_str());
}

const ModelCase kModelCases[] = {
    {"FreshBank", Start::Stock, 1, 4000, false},
    {"FreshBankOtherSeed", Start::Stock, 77, 4000, false},
    {"StockWithSharedStarts", Start::StockSharedStarts, 5, 4000, false},
    {"EmptyBankFilledAndDrained", Start::EmptyBank, 9, 4000, false},
    {"FreshBankSavedToAFileAndReopened", Start::Stock, 31, 3000, true},
};

INSTANTIATE_TEST_SUITE_P(Model, SampleMemoryModel, testing::ValuesIn(kModelCases),
                         [](const testing::TestParamInfo<ModelCase>& i) { return i.param.name; });

}  // namespace
