// test_manifest.cpp - the bank manifest reader: a table of bad manifests (each refusal names
// its line), what a good one gives, and the written text reading back to the same manifest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/progdir.h"
#include "tools/tarnsamples/manifest.h"

namespace {

// Feeds manifest texts to the reader and checks either the refusal message or the entries it fills
// in. SetUp first creates a temporary folder with two tiny files, because file names in an entry
// are joined to that folder and a name that cannot be read is refused. Parse takes text straight
// from memory under the fixed name bank.toml, which is the prefix the expected messages carry. The
// last test writes a manifest to disk instead and goes through ManifestRead, to see which folder
// the names start from.
class ManifestTest : public ::testing::Test {
protected:
    // Set before the test body runs. Parse hands it to the reader as the folder for file names, so
    // expected paths are written as dir plus the name.
    std::string dir;
    void SetUp() override
    {
        dir = MakeProgramDir();
        ASSERT_FALSE(dir.empty());
        // One byte is content enough: the good manifest below names this file and is accepted, so
        // a successful parse says nothing about the audio inside.
        ASSERT_TRUE(WriteBytes(dir + "/a.wav", {1}));
        // The capitals matter: entries naming this file are expected to count as .brr whatever the
        // letter case of the extension.
        ASSERT_TRUE(WriteBytes(dir + "/b.BRR", {2}));
    }
    void TearDown() override { RemoveTree(dir); }

    // err is overwritten on success as well as on refusal, so one string can serve several calls
    // within a test.
    bool Parse(const std::string& text, Manifest& m, std::string& err)
    {
        Verdict v = ManifestParse(text, "bank.toml", dir, true, m);
        err = v.message;
        return bool(v);
    }
};

TEST_F(ManifestTest, RefusesBadManifestsNamingTheLine)
{
    struct Case {
        const char* text;
        // Counted from 1. A bad value is expected at its own line, a fault of the entry as a
        // whole, such as a missing slot or a slot named twice, at its [[sample]] line. In the last
        // row the second header follows three lines and a blank one, which gives 5.
        int line;
        const char* phrase;
    };
    const Case kCases[] = {
        // TOML itself.
        {"[bank]\noffset = \"80200\n", 2, ""},
        {"[[sample]]\nslot = \"01\"\nslot = \"02\"\n", 3, ""},
        {"[!]\n", 1, "bare key"},
        // Characters outside ASCII: only in quoted values and comments, never where the
        // parser would classify them (a Latin-1 letter and one from U+FB3F, each of which
        // reaches an unreachable branch in the parser's whitespace test).
        {"[\xc3\xa9]\n", 1, "outside ASCII"},
        {"[bank]\n\"\xef\xac\xbf\" = 1\n", 2, "outside ASCII"},
        {"[bank]\noffset =\xc2\xa0\"80200\"\n", 2, "outside ASCII"},
        {"[[sample]]\nslot = \"01\"\nfile = \"\"\"a\\\n \xc3\xa9.wav\"\"\"\n", 4, "outside ASCII"},
        {"# fl\xc3\xbbte\n[[sample]]\nslot = \"01\"\nfile = \"fl\xc3\xbbte.wav\"\n", 4,
         "\"fl\xc3\xbbte.wav\" cannot be read"},
        {"[[sample]]\nslot = \"01\"\nfile = 'fl\xc3\xbbte.wav' # \xef\xac\xbf\n", 3,
         "\"fl\xc3\xbbte.wav\" cannot be read"},
        // Unknown keys.
        {"bank_offset = \"80200\"\n", 1, "unknown key \"bank_offset\""},
        {"[bank]\noffset = \"80200\"\nsize = 4\n", 3, "unknown key \"size\" in [bank]"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nlop = 5\n", 4, "unknown key \"lop\""},
        {"[[sample]]\nslot = \"01\"\nempty = true\nloop = 5\n", 4, "unknown key \"loop\""},
        {"[[sample]]\nslot = \"01\"\nfile = \"b.BRR\"\nloop = 5\n", 4, "not an option for a .brr"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nloop-block = 5\n", 4,
         "not an option for a .wav"},
        // Wrong types and values.
        {"bank = 5\n", 1, "bank must be a table"},
        {"[bank]\noffset = 80200\n", 2, "offset must be a text of hexadecimal digits"},
        {"[bank]\noffset = \"0x80200\"\n", 2, "offset must be a text of hexadecimal digits"},
        {"sample = 3\n", 1, "sample must be a list of tables"},
        {"[sample]\nslot = \"01\"\n", 1, "sample must be a list of tables"},
        {"[[sample]]\nslot = 10\nfile = \"a.wav\"\n", 2, "slot must be a text"},
        {"[[sample]]\nslot = \"40\"\nfile = \"a.wav\"\n", 2, "00 to 3F"},
        {"[[sample]]\nfile = \"a.wav\"\n", 1, "needs a slot"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nloop-range = \"64\"\n", 4,
         "loop-range must be a whole number"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nloop = true\n", 4,
         "loop must be a whole number or a text"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nfit = 1\n", 4, "fit must be true or false"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nloop = \"\"\n", 4, "not be an empty text"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nloop = -1\n", 4, "0 or more"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nloop = 1.5\n", 4, "whole number"},
        {"[[sample]]\nslot = \"01\"\nfile = 7\n", 3, "file must be a text"},
        {"[[sample]]\nslot = \"01\"\nempty = \"yes\"\n", 3, "empty must be true or false"},
        {"[[sample]]\nslot = \"01\"\nsame-as = 3\n", 3, "same-as must be a text"},
        // What an entry puts in its slot.
        {"[[sample]]\nslot = \"01\"\n", 1, "needs one of"},
        {"[[sample]]\nslot = \"01\"\nempty = false\n", 1, "needs one of"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\nempty = true\n", 1, "only one"},
        {"[[sample]]\nslot = \"01\"\nsame-as = \"01\"\n", 3, "with itself"},
        {"[[sample]]\nslot = \"01\"\nempty = true\n\n[[sample]]\nslot = \"02\"\nsame-as = \"1\"\n",
         5, "no sample of its own (line 1)"},
        {"[[sample]]\nslot = \"01\"\nfile = \"a.mp3\"\n", 3, "must end in .wav or .brr"},
        {"[[sample]]\nslot = \"01\"\nfile = \"missing.wav\"\n", 3, "\"missing.wav\" cannot be read"},
        // Duplicates: "1" and "01" are the same slot.
        {"[[sample]]\nslot = \"1\"\nempty = true\n\n[[sample]]\nslot = \"01\"\nfile = \"a.wav\"\n",
         5, "slot 01 is named twice (first at line 1)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // A new manifest for this row, so nothing left by an earlier refused text can reach it.
        Manifest m;
        std::string err;
        EXPECT_FALSE(Parse(c.text, m, err));
        std::string where = "bank.toml:" + std::to_string(c.line) + ": ";
        EXPECT_EQ(0u, err.find(where)) << err;
        EXPECT_NE(std::string::npos, err.find(c.phrase)) << err;
    }
}

TEST_F(ManifestTest, ReadsTheBankAndEachEntryInOrder)
{
    const char* text =
        "# a bank\n"
        "[bank]\n"
        "offset = \"88200\"\n"
        "\n"
        "[[sample]]\n"
        "slot = \"1a\"\n"
        "file = \"a.wav\"\n"
        "loop-range = 32\n"
        "loop = \"01200\"\n"
        "\n"
        "[[sample]]\n"
        "slot = \"03\"\n"
        "file = \"b.BRR\"\n"
        "loop-block = 2\n"
        "\n"
        "[[sample]]\n"
        "slot = \"3F\"\n"
        "same-as = \"1A\"\n"
        "\n"
        "[[sample]]\n"
        "slot = \"0\"\n"
        "empty = true\n";
    Manifest m;
    std::string err;
    ASSERT_TRUE(Parse(text, m, err)) << err;
    EXPECT_TRUE(m.hasBank);
    EXPECT_EQ(0x88200, m.bankOffset);
    // The line of the offset key, not of the [bank] header above it.
    EXPECT_EQ(3, m.bankLine);
    ASSERT_EQ(4u, m.entries.size());

    const ManifestEntry& a = m.entries[0];
    EXPECT_EQ(5, a.line);
    EXPECT_EQ(0x1A, a.slot);
    EXPECT_EQ(kManifestFile, a.kind);
    EXPECT_FALSE(a.brr);
    EXPECT_EQ(dir + "/a.wav", a.path);
    ASSERT_EQ(2u, a.options.size());
    // loop comes first although loop-range stands a line above it in the text, so the options do
    // not follow the order of the file.
    EXPECT_EQ("loop", a.options[0].name);
    // Kept as text with its leading zero; the whole number given for loop-range also arrives as
    // text.
    EXPECT_EQ("01200", a.options[0].value);
    EXPECT_EQ(9, a.options[0].line);
    EXPECT_EQ("loop-range", a.options[1].name);
    EXPECT_EQ("32", a.options[1].value);

    const ManifestEntry& b = m.entries[1];
    EXPECT_EQ(3, b.slot);
    EXPECT_TRUE(b.brr);
    ASSERT_EQ(1u, b.options.size());
    EXPECT_EQ("loop-block", b.options[0].name);

    EXPECT_EQ(kManifestSameAs, m.entries[2].kind);
    // Written 1A here and 1a in the first entry: both are slot 26, as letter case does not count.
    EXPECT_EQ(0x1A, m.entries[2].sameAs);
    EXPECT_EQ(kManifestEmpty, m.entries[3].kind);
    EXPECT_EQ(0, m.entries[3].slot);

    // Written out and read again, the manifest is the same.
    Manifest again;
    // The note contains a line break, and its second line needs its own # or the result would not
    // read back as TOML.
    std::string written = ManifestText(m, "written by a test\nsecond line");
    ASSERT_TRUE(Parse(written, again, err)) << err << "\n" << written;
    EXPECT_EQ(0u, written.find("# written by a test\n# second line\n")) << written;
    EXPECT_EQ(m.bankOffset, again.bankOffset);
    // A mismatch has to stop the test here, because the loop indexes both lists with the same i.
    ASSERT_EQ(m.entries.size(), again.entries.size());
    for (size_t i = 0; i < m.entries.size(); i++) {
        EXPECT_EQ(m.entries[i].slot, again.entries[i].slot);
        EXPECT_EQ(m.entries[i].kind, again.entries[i].kind);
        EXPECT_EQ(m.entries[i].path, again.entries[i].path);
        EXPECT_EQ(m.entries[i].sameAs, again.entries[i].sameAs);
        ASSERT_EQ(m.entries[i].options.size(), again.entries[i].options.size());
        for (size_t j = 0; j < m.entries[i].options.size(); j++)
            EXPECT_EQ(m.entries[i].options[j].value, again.entries[i].options[j].value);
    }
}

TEST_F(ManifestTest, FileNamesStartFromTheManifestsFolder)
{
    // The folder must exist before a file can be written into it. c.wav goes here and not into
    // dir, so a reader starting from dir would not find it.
    ASSERT_EQ(0, mkdir((dir + "/pack").c_str(), 0755));
    ASSERT_TRUE(WriteBytes(dir + "/pack/c.wav", {3}));
    const std::string path = dir + "/pack/bank.toml";
    const std::string text = "[[sample]]\nslot = \"2\"\nfile = \"c.wav\"\n";
    ASSERT_TRUE(WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end())));
    Manifest m;
    // Unlike Parse, this passes no folder, so the reader has to take it from the path.
    Verdict v = ManifestRead(path.c_str(), m);
    ASSERT_TRUE(v) << v.message;
    ASSERT_EQ(1u, m.entries.size());
    EXPECT_EQ(dir + "/pack/c.wav", m.entries[0].path);
    // A manifest without a [bank] table is accepted and leaves this flag false.
    EXPECT_FALSE(m.hasBank);

    v = ManifestRead((dir + "/none.toml").c_str(), m);
    EXPECT_FALSE(v);
    EXPECT_NE(std::string::npos, v.message.find("Cannot read the manifest")) << v.message;
}

}  // namespace
