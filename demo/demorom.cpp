// demorom.cpp - the demo ROM's builder: the target game's layout, its stock upload stream and
// the twenty stock instruments, made from generated waves with our encoder.
#include "demo/demorom.h"

#include <cstring>

#include "bank/addr.h"
#include "brr/brr.h"

namespace demorom {

// An unlooped instrument of 16 * B - 26 samples takes B blocks with the silence that ends it,
// as many as the sizes of the stock directory were made for.
const Instrument kInstruments[kStockEntries] = {
    {"sine", 0, 500, 2048, 1024},      {"square", 1, 250, 2048, 1024},
    {"saw", 2, 250, 2048, 1024},       {"pluck", 3, 220, 4070, 0},
    {"snare", 4, 0, 2374, 0},          {"triangle", 5, 500, 2048, 1024},
    {"bass sine", 0, 125, 3072, 2048}, {"low square", 1, 125, 3072, 2048},
    {"low saw", 2, 125, 3072, 2048},   {"low pluck", 3, 110, 4070, 0},
    {"hat", 4, 0, 774, 0},             {"flute", 5, 1000, 1536, 512},
    {"bell", 0, 2000, 2534, 0},        {"lead", 1, 500, 2048, 1024},
    {"brass", 2, 500, 2048, 1024},     {"harp", 3, 440, 3046, 0},
    {"crash", 4, 0, 3974, 0},          {"pad", 5, 250, 2048, 512},
    {"organ", 0, 1000, 2048, 1536},    {"kick", 6, 150, 2374, 0},
};

// A small deterministic generator, the same on every platform.
static uint32_t NextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// One instrument's samples. Integer arithmetic only, so that every platform and compiler
// (x87 or SSE, any libm) makes the same bytes.
static std::vector<int16_t> Wave(const Instrument& in)
{
    const int64_t amp = 12000, rate = 32000;
    std::vector<int16_t> s(in.count);
    uint32_t rnd = 0x1234567u + in.count;
    // Phase as a 32-bit fraction of a period; the sine from a rotation in Q16
    // (x -= k y; y += k x keeps a closed orbit), with k ~ 2 pi f / rate.
    const uint32_t step = uint32_t((uint64_t(in.freq) << 32) / rate);
    int64_t k = int64_t(in.freq) * 411775 / rate;  // 2 pi * 65536 = 411775
    int64_t x = 0, y = amp << 16;
    std::vector<int64_t> ring;
    if (in.kind == 3) {
        ring.resize(size_t(rate / in.freq));
        for (int64_t& r : ring) r = int64_t(NextRandom(rnd) % 24001) - 12000;
    }
    uint32_t phase = 0;
    int64_t env = 1 << 16;  // Q16; unlooped sounds fade out, looped ones keep their level
    for (uint32_t i = 0; i < in.count; ++i) {
        int64_t v = 0;
        switch (in.kind) {
        case 0:
        case 6:
            x -= (k * (y >> 16));
            y += (k * (x >> 16));
            v = x >> 16;
            if (in.kind == 6 && k > 400) k -= i % 2;  // a falling sweep
            break;
        case 1: v = phase < 0x80000000u ? amp * 4 / 5 : -amp * 4 / 5; break;
        case 2: v = int64_t(phase >> 16) * 2 * amp / 65536 - amp; break;
        case 3: {  // a string: a noise burst through a damped delay line
            size_t j = i % ring.size();
            v = ring[j];
            ring[j] = (ring[j] + ring[(j + 1) % ring.size()]) * 249 / 500;
            break;
        }
        case 4: v = int64_t(NextRandom(rnd) % 24001) - 12000; break;
        case 5: {
            int64_t p = phase >> 16;  // 0..65535
            v = (p < 32768 ? p * 4 - 65536 : 196608 - p * 4) * amp / 65536;
            break;
        }
        }
        phase += step;
        if (!in.loop && in.kind != 3) env -= env * 4 / in.count;
        v = v * env >> 16;
        s[i] = int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
    }
    return s;
}

// The stock directory (20 entries: start, loop) and the stock sample data, as the game's
// upload blocks hold them for audio RAM $8000 and $8100.
static void StockData(uint8_t dir[kStockDirSize], uint8_t data[kStockDataSize])
{
    memset(dir, 0, kStockDirSize);
    memset(data, 0, kStockDataSize);
    uint32_t at = 0;
    for (uint32_t n = 0; n < kStockEntries; ++n) {
        const Instrument& in = kInstruments[n];
        std::vector<int16_t> w = Wave(in);
        std::vector<uint8_t> brr = BrrEncode(w.data(), w.size(), in.loop);
        // The lengths are fixed above so that everything fits; cut rather than overrun.
        if (at + brr.size() > kStockDataSize) brr.resize(kStockDataSize - at);
        memcpy(data + at, brr.data(), brr.size());
        uint16_t start = uint16_t(0x8100 + at);
        uint16_t loop = uint16_t(start + (in.loop ? 9 * ((in.loop + 15) / 16) : 0));
        dir[4 * n] = uint8_t(start);
        dir[4 * n + 1] = uint8_t(start >> 8);
        dir[4 * n + 2] = uint8_t(loop);
        dir[4 * n + 3] = uint8_t(loop >> 8);
        at += uint32_t(brr.size());
    }
}

static void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

std::vector<uint8_t> Image(uint32_t size)
{
    std::vector<uint8_t> rom(size, kVacant);
    if (size == 0) return rom;
    memset(rom.data(), 0, size < 0x200 ? size : 0x200);  // copier header
    // The game's code that loads the bank pointer: LDA #lo : STA $0300 : LDA #hi : STA $0301 :
    // LDA #bank : STA $0302, so that the pointer's bytes sit at 0x2FE, 0x303 and 0x308.
    static const uint8_t code[] = {0xE2, 0x20, 0xA9, 0x00, 0x8D, 0x00, 0x03, 0xA9, 0x00, 0x8D,
                                   0x01, 0x03, 0xA9, 0x00, 0x8D, 0x02, 0x03, 0x6B};
    const uint32_t codeAt = 0x2FB;
    if (size >= codeAt + sizeof code) {
        memcpy(rom.data() + codeAt, code, sizeof code);
        AddrWriteBankPointer(rom.data(), kStockPointer);
    }
    // The cartridge header at $80:FFC0: title and LoROM map mode.
    const uint32_t header = 0x81C0;
    if (size >= header + 0x40) {
        static const char title[22] = {'T', 'A', 'R', 'N', ' ', 'D', 'E', 'M', 'O', ' ', 'R',
                                       'O', 'M', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        memcpy(rom.data() + header, title, sizeof title);
        rom[header + 0x15] = 0x20;  // LoROM
        rom[header + 0x16] = 0x00;  // ROM only
        rom[header + 0x17] = 0x0A;  // 1 MiB
        rom[header + 0x18] = 0x00;  // no SRAM
    }
    // The stock upload stream in bank $8F: directory block, sample block, end block.
    if (size >= kStockDataOffset + kStockDataSize + 4) {
        static uint8_t dir[kStockDirSize], data[kStockDataSize];
        static bool made = false;
        if (!made) {
            StockData(dir, data);
            made = true;
        }
        uint8_t* b = rom.data() + kStockBlock;
        Put16(b, uint16_t(kStockDirSize));
        Put16(b + 2, 0x8000);
        memcpy(rom.data() + kStockDirOffset, dir, kStockDirSize);
        Put16(rom.data() + kStockDirOffset + kStockDirSize, uint16_t(kStockDataSize));
        Put16(rom.data() + kStockDirOffset + kStockDirSize + 2, 0x8100);
        memcpy(rom.data() + kStockDataOffset, data, kStockDataSize);
        Put16(rom.data() + kStockDataOffset + kStockDataSize, 0);
        Put16(rom.data() + kStockDataOffset + kStockDataSize + 2, 0);
    }
    return rom;
}

}  // namespace demorom
