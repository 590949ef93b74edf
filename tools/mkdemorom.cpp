// mkdemorom.cpp - writes the demo ROM (the target game's layout, stock instruments, optionally
// our sample bank) and the test fixtures of other sizes. Output is the same on every run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bank/SPCM.h"
#include "files/FileIO.h"
#include "demo/demorom.h"

// Builds a ROM image in memory, has the bank code add a sample bank if asked, and writes the
// result to one file. The options are parsed completely before the image is made. With a bank, the
// image passes through the storage that the FIO and SPCM functions share and is copied back, so
// both cases end in the same write. The output is opened last, so a refused bank offset leaves an
// existing file as it was. Exit code 2 stands for a bad command line and 1 for a later failure.
static void Usage(FILE* f)
{
    fprintf(f,
            "usage: mkdemorom [--no-bank | --bank OFFSET] [--size BYTES] OUTPUT\n"
            "  --no-bank       the ROM as the game ships it, without a sample bank (default)\n"
            "  --bank OFFSET   also build the sample bank at file offset OFFSET (hex)\n"
            "  --size BYTES    image size in bytes (decimal, or hex with 0x; default %u)\n",
            unsigned(demorom::kImageSize));
}

// Parses all of text as a number in base (0: C rules); false when it is not one.
static bool ParseNumber(const char* text, int base, unsigned long& value)
{
    // strtoul takes a sign and turns a negative number into a large unsigned one, so a leading
    // sign is refused first.
    if (!text || !*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    // strtoul reports overflow only through errno and does not clear it on success.
    errno = 0;
    value = strtoul(text, &end, base);
    return errno == 0 && *end == '\0';
}

// Builds the sample bank at bank in rom through the core. 0 built, 1 after a message.
static int BuildBank(std::vector<uint8_t>& rom, unsigned long bank)
{
    if (Verdict v = SPCMBankOffsetProblem(int(bank), int(rom.size())); !v) {
        fprintf(stderr, "mkdemorom: no bank at %lXh: %s\n", bank, v.message.c_str());
        return 1;
    }
    uint8_t* block = (uint8_t*)malloc(rom.size());
    if (!block) {
        fprintf(stderr, "mkdemorom: out of memory\n");
        return 1;
    }
    memcpy(block, rom.data(), rom.size());
    FIOAdoptImage(SPCMGetPPtr(), block, int(rom.size()));
    if (SPCMSetupROM(int(bank)) != 1) {
        fprintf(stderr, "mkdemorom: the bank could not be built at %lXh\n", bank);
        return 1;
    }
    memcpy(rom.data(), SPCMGetPtr(), rom.size());
    return 0;
}

// Writes the image to path. 0 written, 1 after a message.
static int WriteImage(const std::vector<uint8_t>& rom, const char* path)
{
    FILE* f = fopen(path, "wb");
    if (!f) {
        fprintf(stderr, "mkdemorom: cannot create %s: %s\n", path, strerror(errno));
        return 1;
    }
    bool ok = rom.empty() || fwrite(rom.data(), 1, rom.size(), f) == rom.size();
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        fprintf(stderr, "mkdemorom: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    unsigned long bank = 0, size = demorom::kImageSize;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--no-bank") == 0) {
            bank = 0;
        } else if (strcmp(a, "--bank") == 0 && i + 1 < argc) {
            const char* v = argv[++i];
            if (strncmp(v, "0x", 2) == 0 || strncmp(v, "0X", 2) == 0) v += 2;
            if (!ParseNumber(v, 16, bank) || bank == 0 || bank > 0x7FFFFFFFul) {
                fprintf(stderr, "mkdemorom: bad bank offset '%s'\n", argv[i]);
                return 2;
            }
        } else if (strcmp(a, "--size") == 0 && i + 1 < argc) {
            if (!ParseNumber(argv[++i], 0, size) || size > 0x7FFFFFFFul) {
                fprintf(stderr, "mkdemorom: bad size '%s'\n", argv[i]);
                return 2;
            }
        } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            Usage(stdout);
            return 0;
        } else if (a[0] == '-' || path) {
            Usage(stderr);
            return 2;
        } else {
            path = a;
        }
    }
    if (!path) {
        Usage(stderr);
        return 2;
    }
    std::vector<uint8_t> rom = demorom::Image(uint32_t(size));
    if (bank && BuildBank(rom, bank)) return 1;
    return WriteImage(rom, path);
}
