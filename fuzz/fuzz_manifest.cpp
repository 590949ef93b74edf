// fuzz_manifest.cpp - fuzzes the bank manifest reader on any text: a refusal names a line, and
// what it accepts has distinct slots and writes back to a text that reads as the same manifest.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/tarnsamples/manifest.h"

// Each input is parsed once. A refusal ends the run after its message is checked; an accepted
// manifest has its entries checked, then goes through ManifestText and a second parse, and Same
// compares the two results. Any broken rule aborts, which the fuzzer reports as a crash.
static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

// Entries and options are compared by position, so a changed order counts as a difference. The
// size checks come first because the loops index b by a's counts.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The length is passed because the input has no terminating zero and may hold zero bytes.
    std::string text((const char*)data, size);
    Manifest m;
    Verdict v = ManifestParse(text, "fuzz.toml", "", false, m);
    if (!v) {
        Check(v.message.rfind("fuzz.toml:", 0) == 0, "a refusal that names no line");
        return 0;
    }
    Check(v.message.empty(), "an accepted manifest with a message");
    bool seen[64] = {};
    for (const ManifestEntry& e : m.entries) {
        // This must precede the use of seen, where slot 64 would index past the end.
        Check(e.slot >= 0 && e.slot < 64, "a slot outside 00-3F");
        Check(!seen[e.slot], "a slot named twice");
        seen[e.slot] = true;
        // The equality works both ways: any other kind must have an empty file name.
        Check((e.kind == kManifestFile) == !e.file.empty(), "a file entry without a file");
        Check(e.kind != kManifestSameAs || (e.sameAs >= 0 && e.sameAs < 64 && e.sameAs != e.slot),
              "a shared start that is no other slot");
        Check(e.kind == kManifestFile || e.options.empty(), "options without a file");
    }
    Manifest again;
    std::string written = ManifestText(m, "fuzz");
    Check(bool(ManifestParse(written, "fuzz.toml", "", false, again)), "written text refused");
    Check(Same(m, again), "written text reads as another manifest");
    return 0;
}
