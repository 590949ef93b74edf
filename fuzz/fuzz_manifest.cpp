// fuzz_manifest.cpp - fuzzes the bank manifest reader on any text: a refusal names a line, and
// what it accepts has distinct slots and writes back to a text that reads as the same manifest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/tarnsamples/manifest.h"

static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

static bool Same(const Manifest& a, const Manifest& b)
{
    if (a.hasBank != b.hasBank || a.bankOffset != b.bankOffset) return false;
    if (a.entries.size() != b.entries.size()) return false;
    for (size_t i = 0; i < a.entries.size(); i++) {
        const ManifestEntry &x = a.entries[i], &y = b.entries[i];
        if (x.slot != y.slot || x.kind != y.kind || x.file != y.file || x.brr != y.brr ||
            x.sameAs != y.sameAs || x.options.size() != y.options.size())
            return false;
        for (size_t j = 0; j < x.options.size(); j++)
            if (x.options[j].name != y.options[j].name || x.options[j].value != y.options[j].value)
                return false;
    }
    return true;
}

// True when the text holds a code point for which toml++ 3.3.0's generated whitespace test
// reaches its unreachable branch (U+00A1-U+0499, U+2C5E-U+3057 but U+3000, U+FB26-U+FEFE),
// undefined behaviour inside the library wherever it meets one outside a string. Release
// builds of it answer with the right parse error; such texts are left out here so that the
// fuzzer looks for faults of ours.
static bool HasCodePointTomlMisjudges(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        unsigned c = p[i], cp;
        if (c < 0xC0) continue;
        if (c < 0xE0 && i + 1 < n) cp = (c & 0x1F) << 6 | (p[i + 1] & 0x3F);
        else if (c < 0xF0 && i + 2 < n) cp = (c & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
        else continue;
        if ((cp >= 0xA1 && cp <= 0x499) || (cp >= 0x2C5E && cp <= 0x3057 && cp != 0x3000) ||
            (cp >= 0xFB26 && cp <= 0xFEFE))
            return true;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (HasCodePointTomlMisjudges(data, size)) return 0;
    std::string text((const char*)data, size);
    Manifest m;
    std::string err;
    if (!ManifestParse(text, "fuzz.toml", "", false, m, err)) {
        Check(err.rfind("fuzz.toml:", 0) == 0, "a refusal that names no line");
        return 0;
    }
    Check(err.empty(), "an accepted manifest with a message");
    bool seen[64] = {};
    for (const ManifestEntry& e : m.entries) {
        Check(e.slot >= 0 && e.slot < 64, "a slot outside 00-3F");
        Check(!seen[e.slot], "a slot named twice");
        seen[e.slot] = true;
        Check((e.kind == kManifestFile) == !e.file.empty(), "a file entry without a file");
        Check(e.kind != kManifestSameAs || (e.sameAs >= 0 && e.sameAs < 64 && e.sameAs != e.slot),
              "a shared start that is no other slot");
        Check(e.kind == kManifestFile || e.options.empty(), "options without a file");
    }
    Manifest again;
    std::string written = ManifestText(m, "fuzz");
    Check(ManifestParse(written, "fuzz.toml", "", false, again, err), "written text refused");
    Check(Same(m, again), "written text reads as another manifest");
    return 0;
}
