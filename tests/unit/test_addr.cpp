// test_addr.cpp - LoROM conversions over their whole ranges and the bank pointer bytes.
#include <gtest/gtest.h>

#include <vector>

#include "bank/addr.h"

// Checks the conversions between LoROM addresses and file offsets, first on fixed pairs and then
// by converting there and back over the whole range. The file has 0x200 bytes before bank 0x80,
// and each bank takes 0x8000: 0x838000 is 3 * 0x8000 + 0x200 = 0x018200.
struct AddrCase { int snes; int pc; };
static const AddrCase kAddrCases[] = {
    {0x808000, 0x000200}, {0x80FFFF, 0x0081FF}, {0x818000, 0x008200}, {0x818001, 0x008201},
    {0x838000, 0x018200}, {0x8F8004, 0x078204}, {0x908008, 0x080208}, {0xFFFFFF, 0x4001FF},
};

TEST(Addr, KnownPairsBothWays)
{
    for (const AddrCase& c : kAddrCases) {
        EXPECT_EQ(AddrLOROMPC(c.snes), c.pc) << std::hex << c.snes;
        EXPECT_EQ(AddrPCLOROM(c.pc), c.snes) << std::hex << c.pc;
    }
}

TEST(Addr, EveryOffsetRoundTrips)
{
    // 128 banks of 0x8000 bytes end at 0x200 + 0x400000 - 1 = 0x4001FF.
    for (int f = 0x200; f <= 0x4001FF; ++f)
        ASSERT_EQ(AddrLOROMPC(AddrPCLOROM(f)), f) << std::hex << f;
}

TEST(Addr, EveryAddressRoundTrips)
{
    for (int bank = 0x80; bank <= 0xFF; ++bank)
        for (int a = 0x8000; a <= 0xFFFF; ++a) {
            int x = bank << 16 | a;
            ASSERT_EQ(AddrPCLOROM(AddrLOROMPC(x)), x) << std::hex << x;
        }
}

TEST(Addr, FirstByteOfEveryBankStartsItsBank)
{
    for (int k = 1; k < 128; ++k)
        EXPECT_EQ(AddrPCLOROM(0x200 + k * 0x8000), (0x80 + k) << 16 | 0x8000) << k;
}

TEST(BankPointer, WritesOnlyItsThreeBytesAndReadsBack)
{
    // The 0xAA fill lets a write outside the three pointer bytes show up.
    std::vector<uint8_t> rom(0x1000, 0xAA), before = rom;
    AddrWriteBankPointer(rom.data(), 0x908008);
    EXPECT_EQ(rom[0x2FE], 0x08);
    EXPECT_EQ(rom[0x303], 0x80);
    EXPECT_EQ(rom[0x308], 0x90);
    for (size_t i = 0; i < rom.size(); ++i)
        if (i != 0x2FE && i != 0x303 && i != 0x308) {
            ASSERT_EQ(rom[i], before[i]) << i;
        }
    EXPECT_EQ(AddrReadBankPointer(rom.data()), 0x908008u);
}
