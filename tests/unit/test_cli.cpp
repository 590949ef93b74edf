// test_cli.cpp - the tarnsamples command line end to end: each command run as a process on
// fixture ROMs, its output, its exit code and the ROM's bytes afterwards.
#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "bank/addr.h"
#include "brr/brr.h"
#include "brr/resample.h"
#include "brr/wav.h"
#include "demo/demorom.h"
#include "tests/tones.h"
#include "tests/wavmaker.h"
#include "support/child.h"
#include "support/fixture.h"
#include "support/progdir.h"
#include "tools/tarnsamples/bankplan.h"

#ifdef TARN_TARNSAMPLES

namespace {

using Result = ChildRun;

// Runs a program with args, stdout and stderr caught in files in scratch. fileLimit > 0 caps
// the size of any file the program writes, to make its writes fail.
Result RunProgram(const char* program, const std::vector<std::string>& args,
                  const std::string& scratch, long fileLimit = 0)
{
    // args[0] is the program itself and the caller's arguments follow in order, so the vector is
    // the child's whole argument list. A fileLimit of 0 means no cap.
    ChildDesc desc;
    desc.args.push_back(program);
    desc.args.insert(desc.args.end(), args.begin(), args.end());
    desc.fileLimit = fileLimit;
    return RunChild(desc, scratch);
}

// A small strict JSON reader, enough to read the list back: objects, arrays, strings with
// every escape, numbers, true, false, null.
struct JsonValue {
    // kNull is the default kind, so a value that was never filled looks the same as a parsed null.
    // The reader relies on this: for the word null it checks the spelling and leaves the kind
    // alone.
    enum Kind { kNull, kBool, kNumber, kText, kArray, kObject } kind = kNull;
    bool boolean = false;
    // Numbers are held as double, which is exact for the whole numbers compared here (offsets,
    // addresses, sizes). That is why the tests can use EXPECT_EQ against double(x) and need no
    // tolerance.
    double number = 0;
    std::string text;
    // A vector of the type being defined is allowed since C++17. It lets a value own its children
    // directly, so copying a JsonValue copies the whole tree below it.
    std::vector<JsonValue> items;
    std::vector<std::string> keys;  // an object's members: keys[i] names values[i]
    std::vector<JsonValue> values;

    const JsonValue& operator[](const char* key) const;
};

// Looks a member up by a linear scan; with duplicate keys the first one wins. A missing key, or a
// value that is no object, gives a shared null value, so chains such as doc["bank"]["offset"] need
// no checks on the way. In return, a comparison with 0, false, an empty text or kNull also holds
// for an absent member; compare keys where presence matters.
const JsonValue& JsonValue::operator[](const char* key) const
{
    // Static, because the function returns a reference that has to stay valid after the call.
    static const JsonValue none;
    for (size_t i = 0; i < keys.size(); i++)
        if (keys[i] == key) return values[i];
    return none;
}

// A recursive-descent reader with one cursor, at, shared by its methods. On success a method
// leaves the cursor just behind what it read; on failure it returns false and the cursor stays
// wherever reading stopped. Whitespace is skipped by Value and JsonParse, not by Word, Hex4 or
// Text.
struct JsonReader {
    // A reference, not a copy: the text has to outlive the reader. JsonParse meets this by keeping
    // the reader local.
    const std::string& s;
    size_t at = 0;
    std::string why;

    void Space()
    {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            at++;
    }
    // Returns false so that a caller can write return Fail(...). The first reason is kept because
    // the callers fail again while the recursion unwinds: a control character inside a key is
    // reported as that, and the later "expected a key" does not replace it.
    bool Fail(const char* w)
    {
        if (why.empty()) why = std::string(w) + " at " + std::to_string(at);
        return false;
    }
    bool Word(const char* w)
    {
        size_t n = strlen(w);
        // If fewer than n characters are left, compare sees a shorter string and reports a
        // difference, so a text cut off inside a word fails here. What follows the word is not
        // looked at: for "truex" the x is left for the caller, which then finds no comma, bracket
        // or end.
        if (s.compare(at, n, w) != 0) return Fail("bad literal");
        at += n;
        return true;
    }
    // Appends one code point as one to four UTF-8 bytes, six bits in each trailing byte. For E9h:
    // E9h >> 6 is 3, giving C3h, and E9h & 3Fh is 29h, giving A9h. The shifts bind tighter than
    // the |, so 0xC0 | cp >> 6 needs no parentheses.
    static void Utf8(std::string& o, unsigned cp)
    {
        if (cp < 0x80) o += char(cp);
        else if (cp < 0x800) o += char(0xC0 | cp >> 6), o += char(0x80 | (cp & 0x3F));
        else if (cp < 0x10000)
            o += char(0xE0 | cp >> 12), o += char(0x80 | (cp >> 6 & 0x3F)), o += char(0x80 | (cp & 0x3F));
        else
            o += char(0xF0 | cp >> 18), o += char(0x80 | (cp >> 12 & 0x3F)),
                o += char(0x80 | (cp >> 6 & 0x3F)), o += char(0x80 | (cp & 0x3F));
    }
    bool Hex4(unsigned& v)
    {
        // Checked once up front, so the four reads below stay inside the text.
        if (at + 4 > s.size()) return Fail("short \\u");
        v = 0;
        for (int i = 0; i < 4; i++) {
            char c = s[at++];
            // The digits come most significant first, so the value so far moves up four bits
            // before the next digit is added: "00e9" goes 0, 0, Eh, E9h.
            v <<= 4;
            if (c >= '0' && c <= '9') v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= unsigned(c - 'A' + 10);
            else return Fail("bad \\u");
        }
        return true;
    }
    // Reads a quoted string and appends its decoded text to o, which the callers pass in empty.
    // The callers also make sure that the cursor is inside the text before calling.
    bool Text(std::string& o)
    {
        if (s[at] != '"') return Fail("expected a string");
        at++;
        while (at < s.size() && s[at] != '"') {
            // Read as unsigned, since with a signed char the bytes from 80h up would be negative
            // and fail the test for control characters below. Such bytes are copied through
            // unchanged, with no check that they form valid UTF-8.
            unsigned char c = (unsigned char)s[at++];
            // JSON allows control characters in a string only as escapes. This is what makes the
            // test with a tab in the ROM's name prove that the program escapes it.
            if (c < 0x20) return Fail("raw control character");
            if (c != '\\') {
                o += char(c);
                continue;
            }
            if (at >= s.size()) return Fail("cut escape");
            char e = s[at++];
            unsigned cp = 0;
            switch (e) {
            case '"': case '\\': case '/': o += e; break;
            case 'b': o += '\b'; break;
            case 'f': o += '\f'; break;
            case 'n': o += '\n'; break;
            case 'r': o += '\r'; break;
            case 't': o += '\t'; break;
            case 'u':
                if (!Hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00) {
                    unsigned lo = 0;
                    if (!Word("\\u") || !Hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
                        return Fail("lone surrogate");
                    // Each half carries ten bits. For D83Dh and DE00h: 3Dh << 10 is F400h, plus
                    // 200h, plus 10000h gives 1F600h.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                Utf8(o, cp);
                break;
            default: return Fail("bad escape");
            }
        }
        // The loop ends at a closing quote or at the end of the text; only the end of the text
        // means that the quote is missing. The cursor then steps over the quote.
        if (at >= s.size()) return Fail("unterminated string");
        at++;
        return true;
    }
    // Reads one value of any kind, calling itself for members and elements. v should be a fresh
    // JsonValue, because the containers and the text are appended to and null leaves the kind as
    // it is. Whitespace before the value is skipped here; whitespace behind it is the caller's to
    // skip.
    bool Value(JsonValue& v)
    {
        Space();
        if (at >= s.size()) return Fail("expected a value");
        char c = s[at];
        if (c == '{') {
            v.kind = JsonValue::kObject;
            at++;
            Space();
            // The comma operator steps over the closing brace and then returns true. An empty
            // object is handled here because the loop below demands a key first.
            if (at < s.size() && s[at] == '}') return at++, true;
            for (;;) {
                Space();
                std::string key;
                if (at >= s.size() || !Text(key)) return Fail("expected a key");
                Space();
                if (at >= s.size() || s[at++] != ':') return Fail("expected :");
                // Key and value are added as a pair so that keys[i] keeps naming values[i]. The
                // value is parsed in place: the recursion adds only to the child's own vectors, so
                // the reference from back() stays valid throughout.
                v.keys.push_back(key);
                v.values.emplace_back();
                if (!Value(v.values.back())) return false;
                Space();
                // After a comma the loop asks for another key, so a trailing comma as in {"a":1,}
                // fails on the brace.
                if (at < s.size() && s[at] == ',') { at++; continue; }
                if (at < s.size() && s[at] == '}') return at++, true;
                return Fail("expected , or }");
            }
        }
        if (c == '[') {
            v.kind = JsonValue::kArray;
            at++;
            Space();
            if (at < s.size() && s[at] == ']') return at++, true;
            for (;;) {
                v.items.emplace_back();
                if (!Value(v.items.back())) return false;
                Space();
                // After a comma another value is demanded. In [1,] the closing bracket reaches the
                // number code and fails there as a bad number.
                if (at < s.size() && s[at] == ',') { at++; continue; }
                if (at < s.size() && s[at] == ']') return at++, true;
                return Fail("expected , or ]");
            }
        }
        if (c == '"') return v.kind = JsonValue::kText, Text(v.text);
        if (c == 't') return v.kind = JsonValue::kBool, v.boolean = true, Word("true");
        if (c == 'f') return v.kind = JsonValue::kBool, Word("false");
        if (c == 'n') return Word("null");
        // What is left must be a number, spelled as JSON has it: no leading plus, no bare point,
        // at least one digit after a point or an exponent mark.
        size_t start = at;
        if (s[at] == '-') at++;
        if (at >= s.size() || !isdigit((unsigned char)s[at])) return Fail("bad number");
        // A leading zero stands alone. Of "01" only the 0 is taken, and the 1 left over makes the
        // caller fail.
        if (s[at] == '0') at++;
        else while (at < s.size() && isdigit((unsigned char)s[at])) at++;
        if (at < s.size() && s[at] == '.') {
            at++;
            if (at >= s.size() || !isdigit((unsigned char)s[at])) return Fail("bad fraction");
            while (at < s.size() && isdigit((unsigned char)s[at])) at++;
        }
        if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
            at++;
            if (at < s.size() && (s[at] == '+' || s[at] == '-')) at++;
            if (at >= s.size() || !isdigit((unsigned char)s[at])) return Fail("bad exponent");
            while (at < s.size() && isdigit((unsigned char)s[at])) at++;
        }
        v.kind = JsonValue::kNumber;
        // strtod gets just the characters the grammar above accepted. On the rest of the text it
        // could read further, for example taking 0x10 as hexadecimal.
        v.number = strtod(s.substr(start, at - start).c_str(), nullptr);
        return true;
    }
};

// Parses one whole JSON document; false with the reason when it is not one.
bool JsonParse(const std::string& text, JsonValue& v, std::string& why)
{
    JsonReader r{text, 0, std::string()};
    bool ok = r.Value(v);
    r.Space();
    // Anything but whitespace behind the value is an error, so two documents in a row or a stray
    // message on stdout make the parse fail. The test on ok keeps this from running after a real
    // failure.
    if (ok && r.at != text.size()) ok = r.Fail("text after the document");
    why = r.why;
    return ok;
}

// step is in radians per sample. The default 0.07 at 32,000 samples a second is 0.07 x 32000 / 2
// pi = 356.5 Hz, the root that the insert and apply reports detect. Changing the step, the
// amplitude or the length changes expected figures in many tests.
std::vector<int16_t> Sine(size_t n, double step = 0.07, double amp = 12000.0)
{
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++) s[i] = int16_t(std::lround(amp * std::sin(double(i) * step)));
    return s;
}

// A sound whose encodings differ in size from one loop start to the next.
std::vector<int16_t> Chirp(size_t n)
{
    // The phase grows with the square of i, so the pitch rises steadily: the step between samples
    // goes from about 0.02 radians at the start to about 0.07 near sample 1,200.
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++)
        s[i] = int16_t(std::lround(9000.0 * std::sin(double(i) * (0.02 + double(i) * 2e-5))));
    return s;
}

// start and loop are addresses in audio RAM, size is in bytes. A start of 0 marks an unused slot,
// and its size is then 0 too.
struct Slot {
    unsigned start, loop, size;
};

// The bank of a ROM file as the core reads it in this process.
struct Bank {
    // False when the core refused the bank. The other members then hold nothing of use: spc is
    // empty and free is 0.
    bool ok = false;
    unsigned free = 0;
    // These have no initial values, so they are indeterminate until ReadBank succeeds. Check ok
    // before reading them where a read may fail.
    Slot slots[64];
    std::vector<uint8_t> spc;
};

// Loads the file into the core's global ROM and copies out what the core reads there. The copy
// stays good when another ROM is adopted later, but the core's own state is overwritten: a test
// that calls the core itself has to adopt its ROM after the last ReadBank.
Bank ReadBank(const std::string& path)
{
    Bank b;
    AdoptRom(ReadBytes(path));
    if (SPCMReadIn(nullptr) != 0) return b;
    b.ok = true;
    // The cast to 16 bits before widening keeps values from 8000h up positive. Without it, an
    // address held in a signed 16-bit type would be sign-extended into a huge unsigned number.
    b.free = unsigned(uint16_t(SPCMGetFree()));
    for (int i = 0; i < 64; i++) {
        unsigned s = unsigned(uint16_t(SPCMFetchStart(i)));
        // The size is asked for only when the slot has a start; an unused slot gets 0 without a
        // call into the core.
        b.slots[i] = {s, unsigned(uint16_t(SPCMFetchLoop(i))),
                      s ? unsigned(uint16_t(SPCMGetSampleSize(i))) : 0u};
    }
    b.spc.assign(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x8000);
    return b;
}

// The stored bytes of one slot. spc[0] stands for address 8000h, so a sample at F01Ch begins at
// index 701Ch. The slot must be used: a start of 0 would put the range before the vector's
// beginning.
std::vector<uint8_t> SampleBytes(const Bank& b, int slot)
{
    const Slot& s = b.slots[slot];
    return std::vector<uint8_t>(b.spc.begin() + (s.start - 0x8000),
                                b.spc.begin() + (s.start - 0x8000 + s.size));
}

// Gives each test a directory of its own with a tone in it. The path of the ROM is set, but no ROM
// is written: a test calls MakeBankRom or MakePlainRom first, and can call them again to get back
// to the starting state.
class Cli : public ::testing::Test {
protected:
    std::string dir, rom, wav;

    void SetUp() override
    {
        dir = MakeProgramDir();
        ASSERT_FALSE(dir.empty());
        rom = dir + "/game.smc";
        wav = dir + "/tone.wav";
        // 2,000 samples. Unlooped they encode to 1,143 bytes (127 blocks of 9), with a loop start
        // at 64 to 1,125 bytes (4 blocks before the loop and 121 in it). Many expected figures
        // rest on these two sizes.
        ASSERT_TRUE(WriteWav(wav, Sine(2000)));
    }
    void TearDown() override { RemoveTree(dir); }

    Result Run(const std::vector<std::string>& args, long fileLimit = 0)
    {
        return RunProgram(TARN_TARNSAMPLES, args, dir, fileLimit);
    }
    // The bank lies at file offset 80200h and has 4,038 bytes free. An ASSERT inside a helper
    // leaves the helper alone; the calling test goes on after it.
    void MakeBankRom() { ASSERT_TRUE(WriteBytes(rom, DemoRomWithBank(0x80200))); }
    void MakePlainRom() { ASSERT_TRUE(WriteBytes(rom, DemoRom())); }

    // The names in the test directory, to see that no stray file is left behind.
    std::set<std::string> Names()
    {
        // Names starting with a dot are left out, which drops the entries . and .., unless they
        // contain ".tmp". A hidden temporary file left behind by a failed write therefore still
        // shows up when two sets are compared.
        std::set<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' || strstr(e->d_name, ".tmp")) names.insert(e->d_name);
            closedir(d);
        }
        return names;
    }

    // What the window stores for wavPath and loop: the real encoder tool's output.
    std::vector<uint8_t> ToolEncoding(const std::string& wavPath, unsigned loop, bool gauss = false)
    {
#ifdef TARN_SNESBRR
        std::string brr = dir + "/tool.brr";
        std::vector<std::string> args = {wavPath, "-e"};
        // A loop start of 0 means no loop, so -l is passed just for a start above 0, the same rule
        // as the loop figures in the test tables.
        if (loop) args.insert(args.end(), {"-l", std::to_string(loop)});
        if (gauss) args.push_back("-g");
        args.push_back(brr);
        Result r = RunProgram(TARN_SNESBRR, args, dir);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function
        // cannot do. On a failed run the caller gets whatever file is there and its comparison
        // fails as well.
        EXPECT_EQ(0, r.code) << r.err;
        std::vector<uint8_t> bytes = ReadBytes(brr);
        // Removed so that it does not count as a stray file in Names and a later call cannot read
        // an old result.
        unlink(brr.c_str());
        return bytes;
#else
        (void)wavPath;
        (void)loop;
        (void)gauss;
        // Without the tool there is nothing to compare with, so the calling test fails visibly
        // instead of comparing with nothing and passing.
        ADD_FAILURE() << "the snesbrr tool is not part of this build";
        return {};
#endif
    }
};

TEST_F(Cli, SetupBuildsTheBankTheCoreBuildsAndChangesNothingElse)
{
    MakePlainRom();
    Result r = Run({"setup", rom, "80200"});
    ASSERT_EQ(0, r.code) << r.err;
    // The file has 200h bytes before the ROM data and the banks are 8000h long: (80200h - 200h) /
    // 8000h = 10h, shown as bank $90. In the same way A8200h gives 15h and $95.
    EXPECT_EQ("Bank: 80200h ($90:8000)\nFree space: 4038 bytes\n", r.out);
    EXPECT_EQ("", r.err);
    // The whole image is compared, so a byte changed outside the bank and its pointer fails the
    // test too.
    EXPECT_EQ(DemoRomWithBank(0x80200), ReadBytes(rom));

    // A second setup is refused: a bank is never built twice.
    std::vector<uint8_t> before = ReadBytes(rom);
    // Another offset than the first, so the refusal must come from the bank that is already there
    // and not from its place being taken.
    r = Run({"setup", rom, "88200"});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("already has a sample bank")) << r.err;
    EXPECT_EQ(before, ReadBytes(rom));
}

TEST_F(Cli, SetupRefusesOffsetsWithTheNewRomDialogsMessagesAndTheBankLimits)
{
    struct Case {
        const char* offset;
        const char* message;
    };
    // Three groups in the order of the checks: text that is not plain hexadecimal digits, numbers
    // not of the form n x 8000h + 200h or too large, and well-formed offsets whose bank would
    // cover the pointer or leave the ROM. The values with eight and nine digits show that a large
    // number gets a message and does not wrap round into a valid offset.
    static const Case kCases[] = {
        {"", "Error: Invalid pointer input\n"},
        {"0x80200", "Error: Invalid pointer input\n"},
        {"-80200", "Error: Invalid pointer input\n"},
        {"80200 ", "Error: Invalid pointer input\n"},
        {"8020G", "Error: Invalid pointer input\n"},
        {"80201", "Error: Pointer is not on 32kb boundary\ni.e. 80200, 88200, 90200...\n"},
        {"0", "Error: Pointer is not on 32kb boundary\ni.e. 80200, 88200, 90200...\n"},
        {"80000200", "Error: Pointer is not on 32kb boundary\ni.e. 80200, 88200, 90200...\n"},
        {"FFFFFFFFF", "Error: Pointer is not on 32kb boundary\ni.e. 80200, 88200, 90200...\n"},
        {"200", "Error: The bank must not cover the bank pointer"},
        {"100200", "Error: The bank must lie inside the ROM."},
        {"3F8200", "Error: The bank must lie inside the ROM."},
    };
    MakePlainRom();
    // One ROM serves all the cases, because a refusal must leave it as it was. Any case that
    // changed it would show in its own comparison.
    const std::vector<uint8_t> before = ReadBytes(rom);
    const std::set<std::string> names = Names();
    for (const Case& c : kCases) {
        // An offset that starts with a minus sign comes after "--", or it is an option.
        Result r = c.offset[0] == '-' ? Run({"setup", rom, "--", c.offset})
                                      : Run({"setup", rom, c.offset});
        EXPECT_EQ(1, r.code) << c.offset;
        // A find result of 0 means that stderr starts with the message; what follows it is left
        // open. Other tests here use the same idiom.
        EXPECT_EQ(0u, r.err.find(c.message)) << c.offset << ": " << r.err;
        EXPECT_EQ("", r.out) << c.offset;
        EXPECT_EQ(before, ReadBytes(rom)) << c.offset;
    }
    EXPECT_EQ(names, Names());

    // Upper and lower case and leading zeros are the same offset, as in the dialog.
    Result r = Run({"setup", rom, "000a8200"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ("Bank: A8200h ($95:8000)\nFree space: 4038 bytes\n", r.out);
}

// A place that is not vacant is refused with its facts and the ROM unchanged; --force builds
// the bank there, as the core does.
TEST_F(Cli, SetupRefusesAnOccupiedPlaceUnlessForced)
{
    std::vector<uint8_t> occupied = DemoRom();
    // STAR is followed by 1007h in little-endian order and by its bitwise complement EFF8h. All
    // eight tag bytes are non-zero, so with the 1000h bytes of 42h the place holds 8 + 4,096 =
    // 4,104 bytes of data, the figure in the message.
    memcpy(occupied.data() + 0x88200, "STAR\x07\x10\xF8\xEF", 8);
    memset(occupied.data() + 0x88208, 0x42, 0x1000);
    // Filled with zeros: this place counts as vacant, so setup takes it without --force.
    memset(occupied.data() + 0x90200, 0x00, 0x8000);
    struct Case {
        const char* offset;
        const char* message;  // the start of stderr without --force; null: vacant
    };
    const Case kCases[] = {
        {"88200", "Error: The 32,768 bytes at 88200h are not free space: 4,104 of them hold data, "
                  "and a RATS tag (\"STAR\") lies there.\nGive --force to overwrite them.\n"},
        {"78200", "Error: The 32,768 bytes at 78200h are not free space: "},
        {"90200", nullptr},
    };
    for (const Case& c : kCases) {
        for (bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.offset) + (force ? " --force" : ""));
            // Written anew for each run, since a run that succeeds leaves a bank in the file and
            // the next setup would be refused for that.
            ASSERT_TRUE(WriteBytes(rom, occupied));
            std::vector<std::string> args = {"setup", rom, c.offset};
            if (force) args.push_back("--force");
            Result r = Run(args);
            if (c.message && !force) {
                EXPECT_EQ(1, r.code);
                EXPECT_EQ(0u, r.err.find(c.message)) << r.err;
                EXPECT_EQ("", r.out);
                EXPECT_EQ(occupied, ReadBytes(rom));
                continue;
            }
            EXPECT_EQ(0, r.code) << r.err;
            // The same image goes through the core in this process, and the two results must agree
            // byte for byte. AdoptRom comes first because SPCMSetupROM works on the current ROM;
            // it returns 1 on success.
            AdoptRom(occupied);
            ASSERT_EQ(1, SPCMSetupROM(int(strtol(c.offset, nullptr, 16))));
            EXPECT_EQ(CurrentRom(), ReadBytes(rom));
        }
    }
}

TEST_F(Cli, ListShowsTheBankAndEverySlotAsTheCoreReadsIt)
{
    MakeBankRom();
    // A loop start at sample 64 lies 4 blocks of 9 bytes into the stream, so the loop address is
    // F01Ch + 24h = F040h. The size of 1,125 bytes brings the free space from 4,038 to 2,913.
    ASSERT_EQ(0, Run({"insert", rom, "3F", wav, "--loop", "64"}).code);

    // The stock instruments fill slots 00-13; the new sample sits in 3F at the former end.
    Result r = Run({"list", rom});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ(R"(Bank: 80200h ($90:8000)
Free space: 2913 bytes
Slot  Use     Start  Loop   Size
00    Used    8100h  8340h  1152
01    Used    8580h  87C0h  1152
02    Used    8A00h  8C40h  1152
03    Used    8E80h  8E80h  2304
04    Used    9780h  9780h  1350
05    Used    9CC6h  9F06h  1152
06    Used    A146h  A5C6h  1728
07    Used    A806h  AC86h  1728
08    Used    AEC6h  B346h  1728
09    Used    B586h  B586h  2304
0A    Used    BE86h  BE86h  450
0B    Used    C048h  C168h  864
0C    Used    C3A8h  C3A8h  1440
0D    Used    C948h  CB88h  1152
0E    Used    CDC8h  D008h  1152
0F    Used    D248h  D248h  1728
10    Used    D908h  D908h  2250
11    Used    E1D2h  E2F2h  1152
12    Used    E652h  E9B2h  1152
13    Used    EAD2h  EAD2h  1354
14    Unused  0h     0h     0
15    Unused  0h     0h     0
16    Unused  0h     0h     0
17    Unused  0h     0h     0
18    Unused  0h     0h     0
19    Unused  0h     0h     0
1A    Unused  0h     0h     0
1B    Unused  0h     0h     0
1C    Unused  0h     0h     0
1D    Unused  0h     0h     0
1E    Unused  0h     0h     0
1F    Unused  0h     0h     0
20    Unused  0h     0h     0
21    Unused  0h     0h     0
22    Unused  0h     0h     0
23    Unused  0h     0h     0
24    Unused  0h     0h     0
25    Unused  0h     0h     0
26    Unused  0h     0h     0
27    Unused  0h     0h     0
28    Unused  0h     0h     0
29    Unused  0h     0h     0
2A    Unused  0h     0h     0
2B    Unused  0h     0h     0
2C    Unused  0h     0h     0
2D    Unused  0h     0h     0
2E    Unused  0h     0h     0
2F    Unused  0h     0h     0
30    Unused  0h     0h     0
31    Unused  0h     0h     0
32    Unused  0h     0h     0
33    Unused  0h     0h     0
34    Unused  0h     0h     0
35    Unused  0h     0h     0
36    Unused  0h     0h     0
37    Unused  0h     0h     0
38    Unused  0h     0h     0
39    Unused  0h     0h     0
3A    Unused  0h     0h     0
3B    Unused  0h     0h     0
3C    Unused  0h     0h     0
3D    Unused  0h     0h     0
3E    Unused  0h     0h     0
3F    Used    F01Ch  F040h  1125
)",
              r.out);
}

TEST_F(Cli, ListJsonParsesBackToTheSameBank)
{
    // A ROM name that needs escaping in JSON.
    std::string odd = dir + "/a \"quoted\" \\ name\t\xc3\xa9\xff.smc";
    // The name holds quotes, backslashes, a tab, a two-byte UTF-8 character and the byte FFh,
    // which is valid nowhere in UTF-8. Each of them needs different treatment to end up in a valid
    // JSON string.
    ASSERT_TRUE(WriteBytes(odd, DemoRomWithBank(0x88200)));
    ASSERT_EQ(0, Run({"insert", odd, "20", wav}).code);
    Bank b = ReadBank(odd);
    ASSERT_TRUE(b.ok);

    Result r = Run({"list", odd, "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    JsonValue doc;
    std::string why;
    ASSERT_TRUE(JsonParse(r.out, doc, why)) << why << "\n" << r.out;
    // The byte that is not UTF-8 comes back as the Latin-1 character of the same value.
    EXPECT_EQ(dir + "/a \"quoted\" \\ name\t\xc3\xa9\xc3\xbf.smc", doc["rom"].text);
    EXPECT_EQ(double(0x88200), doc["bank"]["offset"].number);
    EXPECT_EQ("88200h", doc["bank"]["offset_hex"].text);
    EXPECT_EQ("$91:8000", doc["bank"]["snes"].text);
    EXPECT_EQ(double(b.free), doc["free"].number);
    const JsonValue& slots = doc["slots"];
    // Fatal, because the loop below indexes 64 elements without looking at the count again.
    ASSERT_EQ(64u, slots.items.size());
    for (int i = 0; i < 64; i++) {
        const JsonValue& s = slots.items[i];
        char name[4], start[8], loop[8];
        // The format gives at least two digits, so slot 5 is "05". The addresses have no padding:
        // an unused slot reads "0h".
        snprintf(name, sizeof name, "%.2X", i);
        snprintf(start, sizeof start, "%Xh", b.slots[i].start);
        snprintf(loop, sizeof loop, "%Xh", b.slots[i].loop);
        EXPECT_EQ(name, s["slot"].text);
        EXPECT_EQ(double(i), s["index"].number);
        EXPECT_EQ(b.slots[i].start != 0, s["used"].boolean) << i;
        EXPECT_EQ(double(b.slots[i].start), s["start"].number) << i;
        EXPECT_EQ(start, s["start_hex"].text) << i;
        EXPECT_EQ(double(b.slots[i].loop), s["loop"].number) << i;
        EXPECT_EQ(loop, s["loop_hex"].text) << i;
        EXPECT_EQ(double(b.slots[i].size), s["size"].number) << i;
    }
    // The loop only shows that both readings agree. This line pins down that the inserted sample
    // is really there.
    EXPECT_TRUE(slots.items[0x20]["used"].boolean);
}

// Without a bank to list, --json still gives a document: the bank null and why, beside the
// error line and its exit code. A ROM file that cannot be read gives none.
TEST_F(Cli, ListJsonOfARomWithoutABankSaysWhy)
{
    const std::string plain = dir + "/plain.smc", over = dir + "/over.smc";
    ASSERT_TRUE(WriteBytes(plain, DemoRom()));
    std::vector<uint8_t> covering = DemoRomWithBank(0x80200);
    // Address $80:8000 is file offset 200h, the start of the first bank, where the pointer itself
    // is stored.
    AddrWriteBankPointer(covering.data(), 0x808000);  // a bank over the pointer's own bytes
    ASSERT_TRUE(WriteBytes(over, covering));
    struct Case {
        std::string rom, reason, error;
    };
    const Case kCases[] = {
        {plain, plain + " has no sample bank.", "Error: " + plain + " has no sample bank.\nRun 'tarnsamples setup"},
        {over, "Sample bank covers the ROM pointer", "Error: Sample bank covers the ROM pointer\nPointer: 200h\n"},
    };
    for (const Case& c : kCases) {
        Result r = Run({"list", c.rom, "--json"});
        EXPECT_EQ(1, r.code) << c.rom;
        EXPECT_EQ(0u, r.err.find(c.error)) << r.err;
        JsonValue doc;
        std::string why;
        ASSERT_TRUE(JsonParse(r.out, doc, why)) << why << "\n" << r.out;
        // The exact list of members in order. It is needed beside the kNull check below, since
        // looking up an absent member gives kNull as well.
        EXPECT_EQ((std::vector<std::string>{"rom", "bank", "reason"}), doc.keys);
        EXPECT_EQ(c.rom, doc["rom"].text);
        EXPECT_EQ(JsonValue::kNull, doc["bank"].kind);
        EXPECT_EQ(c.reason, doc["reason"].text);
    }
    // With no readable ROM there is nothing to describe, so stdout stays empty even with --json.
    Result r = Run({"list", dir + "/nothing.smc", "--json"});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(0u, r.err.find("Error: Invalid ROM path: ")) << r.err;
}

TEST_F(Cli, InsertStoresWhatTheEncoderToolMakesAtTheEndOfTheUsedData)
{
    struct Case {
        const char* slot;
        unsigned loop;
        unsigned loopOffset;  // ((loop + 15) >> 4) * 9
        const char* printed;  // what it prints, into the ROM the cases before it left
        bool gauss;           // --gauss: what snesbrr -g makes, of the same size
    };
    // The cases run in this order on one ROM, so the printed figures build on each other: 4,038 -
    // 1,143 = 2,895, then 1,770 and 645; deleting slot 03 returns 2,304 bytes, and 2,949 - 1,692 =
    // 1,257; the last sample leaves 132. Moving or adding a case changes all the figures after it.
    // Slots are given as "2a" and "3" to show that lower case and a single digit are taken.
    static const Case kCases[] = {
        {"14", 0, 0,
         "Slot: 14\nStart: F01Ch\nLoop: F01Ch\nSize: 1143 bytes\nRate: 32000 Hz\nPitch: 1000\n"
         "Root: F4 +35.7 cents, 356.5 Hz (detected)\nRoot pitch: FAC (plays F4 in tune)\n"
         "Free space: 2895 bytes\n", false},
        {"2a", 16, 9,
         "Slot: 2A\nStart: F493h\nLoop: F49Ch\nSize: 1125 bytes\nLoop start: 16\n"
         "Rate: 32000 Hz\nLoop length: 1984 samples, 124 blocks, not unrolled\nPitch: 1000\n"
         "Root: F4 +27.6 cents, 354.8 Hz (detected)\nRoot pitch: FBF (plays F4 in tune)\n"
         "Free space: 1770 bytes\n", false},
        {"3F", 64, 36,
         "Slot: 3F\nStart: F8F8h\nLoop: F91Ch\nSize: 1125 bytes\nLoop start: 64\n"
         "Rate: 32000 Hz\nLoop length: 1936 samples, 121 blocks, not unrolled\nPitch: 1000\n"
         "Root: F4 +46.3 cents, 358.7 Hz (detected)\nRoot pitch: F94 (plays F4 in tune)\n"
         "Free space: 645 bytes\n", false},
        {"3", 1000, 567,
         "Slot: 03\nStart: F45Dh\nLoop: F694h\nSize: 1692 bytes\nLoop start: 1000\n"
         "Rate: 32000 Hz\nLoop length: 1000 samples, unrolled to 2000 samples in 125 blocks\n"
         "Pitch: 1000\nRoot: F4 +13.7 cents, 352.0 Hz (detected)\nRoot pitch: FE0 (plays F4 in tune)\n"
         "Free space: 1257 bytes\n", false},
        {"3e", 16, 9,
         "Slot: 3E\nStart: FAF9h\nLoop: FB02h\nSize: 1125 bytes\nLoop start: 16\n"
         "Rate: 32000 Hz\nLoop length: 1984 samples, 124 blocks, not unrolled\nPitch: 1000\n"
         "Root: F4 +27.6 cents, 354.8 Hz (detected)\nRoot pitch: FBF (plays F4 in tune)\n"
         "Free space: 132 bytes\n", true},
    };
    MakeBankRom();
    for (const Case& c : kCases) {
        Bank before = ReadBank(rom);
        // An insert into a used slot is refused without --replace. The bank is read again after
        // the delete, because both the free space and the addresses behind the gap have changed.
        if (before.slots[strtol(c.slot, nullptr, 16)].start) {
            // Slot 03 holds a stock instrument: make room for the new sample first.
            ASSERT_EQ(0, Run({"delete", rom, c.slot}).code);
            before = ReadBank(rom);
        }
        std::vector<std::string> args = {"insert", rom, c.slot, wav};
        if (c.loop) args.insert(args.end(), {"--loop", std::to_string(c.loop)});
        if (c.gauss) args.push_back("--gauss");
        Result r = Run(args);
        ASSERT_EQ(0, r.code) << c.slot << ": " << r.err;
        EXPECT_EQ("", r.err);

        int slot = int(strtol(c.slot, nullptr, 16));
        Bank after = ReadBank(rom);
        std::vector<uint8_t> expect = ToolEncoding(wav, c.loop, c.gauss);
        if (c.gauss) {
            // If both encodings were equal, the comparison further down would pass even if --gauss
            // did nothing.
            EXPECT_NE(ToolEncoding(wav, c.loop), expect) << c.slot;
        }
        // The sample area ends at FFE2h and the used data is packed from its start, so the first
        // free address is the end less the free bytes: FFE2h - 4,038 = F01Ch for the first case.
        unsigned end = 0xFFE2 - before.free;
        EXPECT_EQ(end, after.slots[slot].start) << c.slot;
        // The loop offset counts whole blocks up to the loop start, rounded up: for sample 1,000
        // it is (1,015 >> 4) x 9 = 63 x 9 = 567 bytes.
        EXPECT_EQ(end + c.loopOffset, after.slots[slot].loop) << c.slot;
        EXPECT_EQ(before.free - expect.size(), after.free) << c.slot;
        EXPECT_EQ(expect, SampleBytes(after, slot)) << c.slot;
        for (int i = 0; i < 64; i++)
            if (i != slot) {
                // New data goes behind the old, so no other sample may move.
                EXPECT_EQ(before.slots[i].start, after.slots[i].start) << i;
            }
        EXPECT_EQ(c.printed, r.out) << c.slot;
    }
}

TEST_F(Cli, LoopRangeSearchKeepsTheSmallestEncodingAndTheLowestLoopStartAmongEqualSizes)
{
    const std::vector<int16_t> chirp = Chirp(1208);
    ASSERT_TRUE(WriteWav(wav, chirp));
    struct Case {
        unsigned loop, range;
    };
    // An odd range tries the same candidates as the even one below it.
    static const Case kCases[] = {{100, 10}, {100, 11}, {5, 10}, {700, 20}};
    for (const Case& c : kCases) {
        MakeBankRom();
        long best = -1;
        size_t bestSize = 0;
        // The candidates run from loop - range / 2 up to, but not including, loop + range / 2: for
        // 100 and 10 they are 95 to 104. The arithmetic is signed, and the cases keep the lower
        // end at 0 or above, since it becomes a size_t below.
        for (long i = long(c.loop) - long(c.range / 2); i < long(c.loop + c.range / 2); i++) {
            size_t n = BrrEncode(chirp.data(), chirp.size(), size_t(i)).size();
            // Strictly smaller, so among equal sizes the first and therefore lowest start is kept.
            // A start whose loop is a multiple of 16 samples tends to win because it needs no
            // repeating: 1,208 - 104 = 1,104 = 69 x 16.
            if (best < 0 || n < bestSize) {
                best = i;
                bestSize = n;
            }
        }
        Result r = Run({"insert", rom, "30", wav, "--loop", std::to_string(c.loop),
                        "--loop-range=" + std::to_string(c.range)});
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ("", r.err) << "no progress lines when stderr is not a terminal";
        Bank after = ReadBank(rom);
        EXPECT_EQ(ToolEncoding(wav, unsigned(best)), SampleBytes(after, 0x30)) << c.loop;
        EXPECT_EQ(after.slots[0x30].start + ((unsigned(best) + 15) >> 4) * 9,
                  after.slots[0x30].loop)
            << c.loop;
        // A best start of 0 would mean an unlooped sample, and the report then has no loop line.
        // The case {5, 10} has 0 among its candidates.
        if (best) {
            EXPECT_NE(std::string::npos, r.out.find("Loop start: " + std::to_string(best) + "\n"))
                << r.out;
        }
    }
}

TEST_F(Cli, LoopRangeSearchCountsDownOnATerminal)
{
    MakeBankRom();
    int master = -1, slave = -1;
    // A pseudo-terminal stands in for the user's terminal: the child gets the slave end as its
    // stderr and this process reads the master end. With stderr caught in a file, as Run does it,
    // no countdown is printed.
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
    // Keeps the child from inheriting the master end across its exec.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    ChildDesc desc;
    desc.args = {TARN_TARNSAMPLES, "insert", rom, "30", wav, "--loop", "64", "--loop-range", "6"};
    desc.errFd = slave;
    pid_t pid = StartChild(desc);
    // The parent's copy of the slave end has to go. The read loop below ends when the last open
    // slave is closed, which is then the child's exit; with this copy open it would wait for ever.
    close(slave);
    ASSERT_GT(pid, 0);
    std::string seen;
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) seen.append(buf, size_t(n));
    close(master);
    // The output is read to its end before the child is waited for. The other way round, a child
    // blocked on a full terminal buffer would never exit.
    ChildEnd end = WaitChild(pid);
    EXPECT_TRUE(end.exited && end.code == 0) << seen;
    // The window's countdown, 2 x half after the first candidate down to 1 after the last.
    static const char* const kCountdown[] = {"\r6 samples left...", "\r5 samples left...",
                                             "\r4 samples left...", "\r3 samples left...",
                                             "\r2 samples left...", "\r1 samples left..."};
    // The search for each step starts where the one before it was found, so the steps have to
    // appear in this order. With a loop start of 64 and a range of 6 there are six candidates, 61
    // to 66.
    size_t at = 0;
    for (const char* step : kCountdown) {
        at = seen.find(step, at);
        // step + 1 leaves the carriage return out of the failure message.
        EXPECT_NE(std::string::npos, at) << step + 1 << " in " << seen;
        if (at == std::string::npos) break;
    }
    EXPECT_EQ(std::string::npos, seen.find("Error")) << seen;
}

// Two seconds of a 220.5 Hz tone at 44,100 Hz (200 samples a period) whose smpl chunk loops
// 11 periods from 1.5 s on: 2,205 samples, a whole number of blocks at every 320 Hz.
static std::vector<uint8_t> LoopedRecording(size_t seconds = 2)
{
    // seconds must be 2 or more: the loop ends at sample 68,354, and one second has only 44,100
    // samples. The two partials add up to at most 13,000, well inside 16 bits.
    std::vector<int16_t> s(seconds * 44100);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = int16_t(std::lround(10000 * std::sin(double(i) * 3.14159265358979 / 100) +
                                   3000 * std::sin(double(i) * 3.14159265358979 / 25)));
    WavDesc desc;
    desc.rate = 44100;
    // A loop is given as type, first sample and last sample; type 0 runs forward. The last sample
    // belongs to the loop, hence 2,204 for a length of 2,205.
    desc.smpl = SmplBody({{0, 66150, 66150 + 2204}});
    return MakeWav(desc, Pcm16Frames(s));
}

TEST_F(Cli, FitTakesTheHighestRateThatFitsAndPrintsItsFigures)
{
    const std::string rec = dir + "/recording.wav";
    ASSERT_TRUE(WriteBytes(rec, LoopedRecording()));
    struct Case {
        std::vector<std::string> options;
        bool looped;
        const char* slot;   // 00 holds a stock sample: --replace frees its bytes first
    };
    const Case kCases[] = {
        {{"--fit"}, false, "14"},
        {{"--fit", "--loop", "smpl"}, true, "14"},
        {{"--fit", "--loop", "66150", "--loop-end", "68354"}, true, "14"},
        {{"--fit", "--loop", "smpl", "--replace"}, true, "00"},
    };
    for (const Case& c : kCases) {
        MakeBankRom();
        const Bank before = ReadBank(rom);
        const std::vector<uint8_t> romBefore = ReadBytes(rom);
        int slot = int(strtol(c.slot, nullptr, 16));
        // With --replace the old sample's bytes count as room. For the empty slot 14 the size is
        // 0, so one formula serves both cases.
        unsigned room = before.free + before.slots[slot].size;
        std::vector<std::string> args = {"insert", rom, c.slot, rec, "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = Run(args);
        std::string what = c.options.back() + " " + c.slot;
        ASSERT_EQ(0, r.code) << what << ": " << r.err;
        JsonValue j;
        std::string why;
        ASSERT_TRUE(JsonParse(r.out, j, why)) << why << "\n" << r.out;
        const Bank after = ReadBank(rom);
        const Slot& got = after.slots[slot];
        double rate = j["rate"].number;
        EXPECT_EQ(double(got.size), j["size"].number) << what;
        EXPECT_EQ(double(after.free), j["free"].number) << what;
        EXPECT_LE(got.size, room) << what;
        EXPECT_EQ(room - got.size, after.free) << what;
        EXPECT_EQ(44100, j["file_rate"].number) << what;
        // Pitch 1000h (4,096) plays 32,000 samples a second, and a sample stored at another rate
        // needs a pitch in proportion: 16,000 Hz would give 800h.
        EXPECT_EQ(double(std::lround(rate * 4096 / 32000)), j["pitch"].number) << what;
        // One rate up does not fit: 1% more unlooped, the next block-aligned rate looped.
        std::string higher;
        if (c.looped) {
            // At a multiple of 320 Hz the loop of 2,205 samples becomes a multiple of 16: 2,205 x
            // 320 / 44,100 = 16 samples, one block more for every step. The loop therefore fits
            // whole blocks without being repeated, and its length is the rate divided by 20.
            EXPECT_EQ(0, std::fmod(rate, 320)) << what << " " << rate;
            EXPECT_FALSE(j["unrolled"].boolean) << what;
            EXPECT_EQ(rate / 20, j["loop_length"].number) << what;   // 2,205 samples at the rate
            // Stored without repeating: the blocks before the loop and the loop's own alone.
            EXPECT_EQ(got.loop - got.start + 9 * unsigned(j["loop_length"].number) / 16, got.size)
                << what;
            // The next rate at which the loop is again a whole number of blocks. If it fitted, the
            // fit would have stopped too early.
            higher = std::to_string(long(rate) + 320);
        } else {
            EXPECT_TRUE(j["loop_start"].kind == JsonValue::kNull) << what;
            higher = std::to_string(long(std::ceil(rate * 1.01)));
        }
        std::vector<uint8_t> stored = ReadBytes(rom);
        // Back to the ROM from before the fit, so that the attempt at the higher rate meets the
        // same free space.
        ASSERT_TRUE(WriteBytes(rom, romBefore));
        std::vector<std::string> again = {"insert", rom, c.slot, rec, "--rate", higher};
        // The first option is skipped: it is --fit in all the cases, and --fit together with
        // --rate is a usage error. A new case has to keep --fit in front.
        again.insert(again.end(), c.options.begin() + 1, c.options.end());
        Result up = Run(again);
        EXPECT_EQ(1, up.code) << what << " at " << higher << ": " << up.out;
        // Two wordings are possible because the size can be refused before the sample is encoded
        // as a loop or after.
        EXPECT_TRUE(up.err.find("too large") != std::string::npos ||
                    up.err.find("exceeds current free space") != std::string::npos)
            << up.err;
        EXPECT_EQ(romBefore, ReadBytes(rom)) << what;
        // The rate given by hand stores the same bytes as the fit.
        again[5] = std::to_string(long(rate));
        // Only a whole rate can be repeated this way, since the conversion to long drops a
        // fraction.
        if (rate == std::floor(rate)) {
            ASSERT_EQ(0, Run(again).code) << what;
            EXPECT_EQ(stored, ReadBytes(rom)) << what;
        }
    }
    // The text report names every figure.
    MakeBankRom();
    Result r = Run({"insert", rom, "14", rec, "--fit", "--loop", "smpl"});
    ASSERT_EQ(0, r.code) << r.err;
    for (const char* line : {"Rate: ", " Hz (resampled from 44100 Hz)\n", "Loop start: 66150\n",
                             "Loop length: ", " blocks, not unrolled\n", "Pitch: ", "Free space: "})
        EXPECT_NE(std::string::npos, r.out.find(line)) << line << " in " << r.out;
}

TEST_F(Cli, TheFilesOwnLoopIsTheLoopGivenByHand)
{
    // One second at 44,100 Hz whose smpl chunk loops the last 4,410 samples (0.1 s).
    const std::string rec = dir + "/recording.wav";
    WavDesc desc;
    desc.rate = 44100;
    // Both ends are included: 44,099 - 39,690 + 1 = 4,410 samples. At 4,000 Hz they become 400,
    // which is 25 blocks, and at 3,200 Hz 320, which is 20.
    desc.smpl = SmplBody({{0, 39690, 44099}});
    std::vector<int16_t> s(44100);
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(std::lround(9000 * std::sin(double(i) * 0.031)));
    ASSERT_TRUE(WriteBytes(rec, MakeWav(desc, Pcm16Frames(s))));
    // a and b are two spellings of one request; the ROM and the printed report must come out the
    // same for both.
    struct Case { std::vector<std::string> a, b; };
    const Case kCases[] = {
        {{"--loop", "smpl", "--rate", "4000"}, {"--loop", "39690", "--loop-end", "44099", "--rate", "4000"}},
        {{"--loop", "smpl", "--rate=3200"}, {"--rate", "3200", "--loop", "39690", "--loop-end=44099"}},
        {{"--loop", "smpl", "--loop-end", "40000", "--rate", "4000"},
         {"--loop", "39690", "--loop-end", "40000", "--rate", "4000"}},
    };
    for (const Case& c : kCases) {
        std::vector<uint8_t> roms[2];
        std::string outs[2];
        for (int k = 0; k < 2; k++) {
            // A fresh ROM for each spelling, or the second insert would find the slot in use.
            MakeBankRom();
            std::vector<std::string> args = {"insert", rom, "14", rec};
            const std::vector<std::string>& o = k ? c.b : c.a;
            args.insert(args.end(), o.begin(), o.end());
            Result r = Run(args);
            ASSERT_EQ(0, r.code) << o.back() << ": " << r.err;
            roms[k] = ReadBytes(rom);
            outs[k] = r.out;
        }
        EXPECT_EQ(roms[0], roms[1]) << c.a.back();
        EXPECT_EQ(outs[0], outs[1]) << c.a.back();
        // The report gives the loop start in samples of the WAV file, not of the resampled sound.
        EXPECT_NE(std::string::npos, outs[0].find("Loop start: 39690\n")) << outs[0];
    }
}

TEST_F(Cli, ReplaceDeletesTheOldSampleAndAppendsTheNewOne)
{
    MakeBankRom();
    Bank before = ReadBank(rom);
    Result r = Run({"insert", rom, "05", wav, "--replace"});
    ASSERT_EQ(0, r.code) << r.err;

    // The same as a delete and an insert in the core.
    AdoptRom(DemoRomWithBank(0x80200));
    ASSERT_EQ(0, SPCMReadIn(nullptr));
    SPCMDeleteSample(5);
    std::vector<uint8_t> enc = ToolEncoding(wav, 0);
    ASSERT_EQ(0, SPCMInsertBytes(5, enc.data(), uint32_t(enc.size()), 0));
    SPCMStore();
    EXPECT_EQ(CurrentRom(), ReadBytes(rom));
    // The old sample's bytes come back before the new ones are taken: 4,038 + 1,152 - 1,143 =
    // 4,047.
    EXPECT_EQ(before.free + before.slots[5].size - enc.size(), ReadBank(rom).free);
}

TEST_F(Cli, DeleteClosesTheGapAsTheCoreDoes)
{
    MakeBankRom();
    Result r = Run({"delete", rom, "0A"});
    ASSERT_EQ(0, r.code) << r.err;
    AdoptRom(DemoRomWithBank(0x80200));
    ASSERT_EQ(0, SPCMReadIn(nullptr));
    // The core returns the number of bytes freed, and the expected report is built from it. Slot
    // 0A is 10 in decimal.
    unsigned freed = unsigned(uint16_t(SPCMDeleteSample(10)));
    SPCMStore();
    EXPECT_EQ(CurrentRom(), ReadBytes(rom));
    EXPECT_EQ("Slot: 0A\nFreed: " + std::to_string(freed) + " bytes\nFree space: " +
                  std::to_string(4038 + freed) + " bytes\n",
              r.out);
    EXPECT_EQ("", r.err);
}

TEST_F(Cli, ExportWritesTheStoredBytesOrThePreviewTheToolDecodes)
{
    MakeBankRom();
    // A looped sample is needed beside the stock ones, as the two kinds are exported in different
    // forms.
    ASSERT_EQ(0, Run({"insert", rom, "20", wav, "--loop", "64"}).code);
    Bank b = ReadBank(rom);
    std::vector<uint8_t> romBefore = ReadBytes(rom);

    // Slot 20 loops, slot 0F does not. The .brr file holds the loop offset before a looped
    // stream, as export --all writes it; --raw gives the stream alone, which the tool decodes.
    for (const char* slot : {"20", "0F"}) {
        int n = int(strtol(slot, nullptr, 16));
        std::vector<uint8_t> stream = SampleBytes(b, n), file;
        // The last block starts 9 bytes before the end and its first byte is the header: bit 0 is
        // END, bit 1 is LOOP. Both set means that the stream loops.
        bool loops = (stream[stream.size() - 9] & 3) == 3;
        ASSERT_EQ(n == 0x20, loops) << slot;
        if (loops) {
            unsigned offset = b.slots[n].loop - b.slots[n].start;
            // Low byte first. Here the loop is at block 4, offset 36, so the file starts with 24h
            // 00h.
            file = {uint8_t(offset), uint8_t(offset >> 8)};
        }
        file.insert(file.end(), stream.begin(), stream.end());
        // The second name has its extension in capitals, so the format must be recognised without
        // regard to case.
        std::string headed = dir + "/headed.brr", brr = dir + "/out.BRR";
        // --force is needed because the second slot writes to the names the first one left behind.
        Result r = Run({"export", rom, slot, headed, "--force"});
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ(file, ReadBytes(headed)) << slot;
        r = Run({"export", rom, slot, brr, "--raw", "--force"});
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ(stream, ReadBytes(brr)) << slot;

        for (const char* pitch : {"1000", "3fff", "0800"}) {
            std::string out = dir + "/out.wav";
            r = Run({"export", rom, slot, out, "--pitch", pitch, "--force"});
            ASSERT_EQ(0, r.code) << r.err;
#ifdef TARN_SNESBRR
            std::string toolWav = dir + "/tool.wav";
            // The tool decodes the stream without a header at the same pitch, and the two WAV
            // files must be equal in every byte, header included.
            Result t = RunProgram(TARN_SNESBRR, {brr, "-d", "-p", pitch, toolWav}, dir);
            ASSERT_EQ(0, t.code) << t.err;
            EXPECT_EQ(ReadBytes(toolWav), ReadBytes(out)) << slot << " at " << pitch;
#endif
        }
    }
    // Without --pitch the preview's default pitch 1000 is used.
    std::string a = dir + "/a.wav", c = dir + "/c.wav";
    ASSERT_EQ(0, Run({"export", rom, "20", a}).code);
    ASSERT_EQ(0, Run({"export", rom, "20", c, "--pitch=1000"}).code);
    EXPECT_EQ(ReadBytes(a), ReadBytes(c));
    WavAudio audio;
    Verdict read = WavReadFile(a.c_str(), audio);
    ASSERT_TRUE(bool(read)) << read.message;
    EXPECT_EQ(32000u, audio.rate);
    EXPECT_EQ(romBefore, ReadBytes(rom));
}

TEST_F(Cli, AWavFaultGetsTheEncoderToolsMessageThroughInsertAndApply)
{
#ifdef TARN_SNESBRR
    // Each fault of the encode pipeline, as snesbrr and tarnsamples both meet it.
    const std::string norate = dir + "/norate.wav", plainWav = dir + "/plain.wav",
                      cut = dir + "/cut.wav", text = dir + "/text.wav";
    WavDesc desc;
    // A rate of 0 in the header does no harm until resampling is asked for, so this file is used
    // with a rate option.
    desc.rate = 0;
    ASSERT_TRUE(WriteBytes(norate, MakeWav(desc, Pcm16Frames(Sine(2000)))));
    ASSERT_TRUE(WriteWav(plainWav, Sine(1000)));
    ASSERT_TRUE(WriteBytes(text, std::vector<uint8_t>(100, 'a')));
    struct Case {
        std::string wav;
        std::vector<std::string> tool, cli, toml;  // the same request in each form
        int toolCode;
    };
    // (A manifest that names a missing file is refused before any entry is read.)
    const Case kCases[] = {
        {dir + "/missing.wav", {}, {}, {}, 2},
        {text, {}, {}, {}, 3},
        {plainWav, {"-l", "smpl"}, {"--loop", "smpl"}, {"loop = \"smpl\""}, 7},
        {plainWav, {"-l", "1000"}, {"--loop", "1000"}, {"loop = 1000"}, 4},
        {plainWav, {"-l", "500", "--loop-end", "1000"}, {"--loop", "500", "--loop-end", "1000"},
         {"loop = 500", "loop-end = 1000"}, 4},
        {plainWav, {"-l", "500", "--loop-end", "100"}, {"--loop", "500", "--loop-end", "100"},
         {"loop = 500", "loop-end = 100"}, 4},
        {norate, {"-r", "16000"}, {"--rate", "16000"}, {"rate = 16000"}, 3},
    };
    MakeBankRom();
    const std::vector<uint8_t> romBefore = ReadBytes(rom);
    const std::string manifest = dir + "/bank.toml";
    for (const Case& c : kCases) {
        std::vector<std::string> args = {c.wav, "-e"};
        args.insert(args.end(), c.tool.begin(), c.tool.end());
        args.push_back(dir + "/out.brr");
        Result tool = RunProgram(TARN_SNESBRR, args, dir);
        ASSERT_EQ(c.toolCode, tool.code) << tool.err;
        ASSERT_EQ(0u, tool.err.find("snesbrr: ")) << tool.err;
        // "snesbrr: " is 9 characters long. What remains is the text that both programs must
        // share, whatever prefix they put before it.
        const std::string message = tool.err.substr(9);
        EXPECT_NE(std::string::npos, message.find(c.wav)) << message;

        args = {"insert", rom, "14", c.wav};
        args.insert(args.end(), c.cli.begin(), c.cli.end());
        Result insert = Run(args);
        EXPECT_EQ(1, insert.code) << c.wav;
        EXPECT_EQ("Error: " + message, insert.err);

        // Code 2 is the missing file, which apply refuses with a message of its own.
        if (c.toolCode == 2) continue;
        std::string toml = "[[sample]]\nslot = \"14\"\nfile = \"" + c.wav + "\"\n";
        for (const std::string& line : c.toml) toml += line + "\n";
        ASSERT_TRUE(WriteBytes(manifest, std::vector<uint8_t>(toml.begin(), toml.end())));
        Result apply = Run({"apply", rom, manifest});
        EXPECT_EQ(1, apply.code) << c.wav;
        EXPECT_EQ("Error: " + manifest + ":1: " + message, apply.err);
        EXPECT_EQ(romBefore, ReadBytes(rom));
    }

    // A data chunk that claims more than the file holds: the same warning, and the frames
    // that are there are stored.
    desc = WavDesc();
    // 1,000 samples of 16 bits are 2,000 bytes, so the chunk claims 2,000 + 3,000 = 5,000, the
    // figure looked for in the warning.
    desc.dataSizeExtra = 3000;
    ASSERT_TRUE(WriteBytes(cut, MakeWav(desc, Pcm16Frames(Sine(1000)))));
    Result tool = RunProgram(TARN_SNESBRR, {cut, "-e", dir + "/out.brr"}, dir);
    ASSERT_EQ(0, tool.code) << tool.err;
    const std::string warning = cut + ": warning: ";
    ASSERT_EQ(0u, tool.err.find("snesbrr: " + warning)) << tool.err;
    const std::string text2 = tool.err.substr(9 + warning.size());
    EXPECT_NE(std::string::npos, text2.find("claims 5000 bytes")) << text2;
    Result insert = Run({"insert", rom, "14", cut});
    ASSERT_EQ(0, insert.code) << insert.err;
    EXPECT_EQ("Warning: " + cut + ": " + text2, insert.err);
    EXPECT_EQ(ReadBytes(dir + "/out.brr"), SampleBytes(ReadBank(rom), 0x14));
    // The insert has filled slot 14. Going back to the original ROM makes apply do the same work
    // from the start.
    ASSERT_TRUE(WriteBytes(rom, romBefore));
    // A bare name: the file is found beside the manifest, and the warning still gives its full
    // path.
    const std::string toml = "[[sample]]\nslot = \"14\"\nfile = \"cut.wav\"\n";
    ASSERT_TRUE(WriteBytes(manifest, std::vector<uint8_t>(toml.begin(), toml.end())));
    Result apply = Run({"apply", rom, manifest});
    ASSERT_EQ(0, apply.code) << apply.err;
    EXPECT_EQ("Warning: " + manifest + ":1: " + cut + ": " + text2, apply.err);
#else
    GTEST_SKIP() << "the snesbrr tool is not part of this build";
#endif
}

TEST_F(Cli, RefusalsExitWithOneAndLeaveTheRomByteForByte)
{
    const std::string big = dir + "/big.wav", huge = dir + "/huge.wav", bad = dir + "/bad.wav";
    ASSERT_TRUE(WriteWav(big, Sine(7136)));    // 4,032 bytes unlooped: fits 4,038
    ASSERT_TRUE(WriteWav(huge, Sine(7170)));   // 4,050 bytes: does not
    ASSERT_TRUE(WriteBytes(bad, {'R', 'I', 'F', 'F', 1, 2, 3}));
    // Recordings for the loop and the rate: a smpl loop of another type, one past the data, a
    // file without a rate, and ten seconds that fit at no rate.
    const std::string pingpong = dir + "/pingpong.wav", outside = dir + "/outside.wav",
                      norate = dir + "/norate.wav", longer = dir + "/long.wav";
    WavDesc desc;
    // Loop type 1 is the alternating kind, which cannot be stored.
    desc.smpl = SmplBody({{1, 100, 1999}});
    ASSERT_TRUE(WriteBytes(pingpong, MakeWav(desc, Pcm16Frames(Sine(2000)))));
    // The last sample of 2,000 has index 1,999 and the loop's end is included, so an end of 2,000
    // is the smallest one that lies outside.
    desc.smpl = SmplBody({{0, 100, 2000}});
    ASSERT_TRUE(WriteBytes(outside, MakeWav(desc, Pcm16Frames(Sine(2000)))));
    desc.smpl.clear();
    desc.rate = 0;
    ASSERT_TRUE(WriteBytes(norate, MakeWav(desc, Pcm16Frames(Sine(2000)))));
    ASSERT_TRUE(WriteWav(longer, Sine(441000), 44100));
    const std::string bankRom = dir + "/bank.smc", plain = dir + "/plain.smc",
                      small = dir + "/small.smc";
    ASSERT_TRUE(WriteBytes(bankRom, DemoRomWithBank(0x80200)));
    ASSERT_TRUE(WriteBytes(plain, DemoRom()));
    ASSERT_TRUE(WriteBytes(small, demorom::Image(1049087)));
    // A bank pointer that leads past the end of the image.
    std::vector<uint8_t> wild = DemoRomWithBank(0x80200);
    wild[0x308] = 0xFF;
    const std::string wildRom = dir + "/wild.smc";
    ASSERT_TRUE(WriteBytes(wildRom, wild));
    // A bank pointer whose bank would cover the pointer's own bytes ($80:8000, file offset 200h).
    std::vector<uint8_t> over = wild;
    // Written over the pointer of the copy taken from wild, so this image has a different fault
    // from the one above.
    AddrWriteBankPointer(over.data(), 0x808000);
    const std::string overRom = dir + "/over.smc";
    ASSERT_TRUE(WriteBytes(overRom, over));
    // An export name that is the ROM itself, through a link.
    const std::string romLink = dir + "/bank.brr";
    // The link ends in .brr, so the name passes as an export target. Only finding out which file
    // it leads to can save the ROM.
    ASSERT_EQ(0, symlink(bankRom.c_str(), romLink.c_str()));

    struct Case {
        std::vector<std::string> args;
        std::string message;  // the start of stderr
    };
    const std::string kNoBank = "Error: " + plain + " has no sample bank.\nRun 'tarnsamples setup";
    // Many cases sit just past a limit. For a loop start of 3, a range of 7 reaches down 7 / 2 = 3
    // samples to 0, while 8 would reach -1, hence the maximum of 7. Ten seconds at 2,000 Hz are
    // 20,000 samples, which take 1,252 blocks or 11,268 bytes, far more than the 4,038 free.
    const Case kCases[] = {
        {{"insert", bankRom, "00", wav}, "Error: Slot 00 is in use.\nDelete it first, or give --replace.\n"},
        {{"insert", bankRom, "14", huge}, "Error: Input sample too large.\nSize: 4050 bytes\nFree: 4038 bytes\n"},
        {{"insert", bankRom, "14", huge, "--loop", "100"}, "Error: The smallest possible sample exceeds current free space\n"},
        // The body of 7,036 samples is laid out 4 times: 7 + 1,759 blocks.
        {{"insert", bankRom, "14", big, "--loop", "100"}, "Error: Input sample too large.\nSize: 15894 bytes\nFree: 4038 bytes\nLoop: 7036 samples from sample 100, repeated 4 times to fill whole 16-sample blocks\n"},
        {{"insert", bankRom, "14", big, "--loop", "100", "--loop-range", "4"}, "Error: No suitable output size was found within range.\nSmallest: "},
        {{"insert", bankRom, "14", wav, "--loop", "3", "--loop-range", "10"}, "Error: Invalid range value\nThe maximum range must be at most 2 * 3 + 1 = 7, so that no loop start tried lies below 0.\n"},
        {{"insert", bankRom, "14", wav, "--loop", "0", "--loop-range", "2"}, "Error: Invalid range value\nA range search needs a loop start of 1 or more.\n"},
        {{"insert", bankRom, "14", wav, "--loop", "100", "--loop-range", "1"}, "Error: Invalid range value\nThe maximum range must be at least 2.\n"},
        {{"insert", bankRom, "14", wav, "--loop", "2000"}, "Error: The loop start 2000 lies at or past the end of " + wav + " (2000 samples)\n"},
        {{"insert", bankRom, "14", wav, "--loop", "3000", "--loop-range", "10"}, "Error: No loop start from 2995 to 3004 lies inside the sample"},
        {{"insert", bankRom, "14", bad}, "Error: Cannot use the WAV file "},
        {{"insert", bankRom, "14", wav, "--loop", "smpl"}, "Error: Cannot use the loop of the WAV file " + wav + ": the file has no smpl chunk"},
        {{"insert", bankRom, "14", pingpong, "--loop", "smpl", "--fit"}, "Error: Cannot use the loop of the WAV file " + pingpong + ": the smpl chunk's loop is an alternating loop"},
        {{"insert", bankRom, "14", outside, "--loop=smpl"}, "Error: Cannot use the loop of the WAV file " + outside + ": the smpl chunk's loop (samples 100 to 2000) lies outside the data"},
        {{"insert", bankRom, "14", wav, "--loop", "100", "--loop-end", "50"}, "Error: The loop end 50 lies before the loop start 100 in " + wav + "\n"},
        {{"insert", bankRom, "14", wav, "--loop", "100", "--loop-end", "2000"}, "Error: The loop end 2000 lies at or past the end of " + wav + " (2000 samples)\n"},
        {{"insert", bankRom, "14", norate, "--rate", "16000"}, "Error: The WAV file " + norate + " gives no sample rate to resample from\n"},
        {{"insert", bankRom, "14", longer, "--fit"}, "Error: Input sample too large at every rate from 2000 Hz up.\nSize: 11268 bytes at 2000 Hz\nFree: 4038 bytes\n"},
        {{"insert", bankRom, "00", longer, "--fit", "--replace"}, "Error: Input sample too large at every rate from 2000 Hz up.\n"},
        {{"insert", bankRom, "14", longer, "--rate", "3000"}, "Error: Input sample too large.\nSize: 16893 bytes\nFree: 4038 bytes\n"},
        {{"insert", bankRom, "14", dir + "/missing.wav"}, "Error: Cannot use the WAV file "},
        {{"delete", bankRom, "14"}, "Error: Slot 14 is unused; there is nothing to delete.\n"},
        {{"export", bankRom, "14", dir + "/x.brr"}, "Error: Slot 14 is unused; there is nothing to export.\n"},
        {{"export", bankRom, "00", romLink}, "Error: " + romLink + " is the ROM itself; export to another file.\n"},
        {{"export", bankRom, "00", dir + "/no/such/dir/x.brr"}, "Error: Cannot write "},
        {{"export", bankRom, "00", dir + "/x.wav", "--pitch", ""}, "Error: No input\n"},
        {{"export", bankRom, "00", dir + "/x.wav", "--pitch", "0x100"}, "Error: Invalid pitch input\n"},
        {{"export", bankRom, "00", dir + "/x.wav", "--pitch", "4000"}, "Error: Pitch too high.  Input a value 0 - 0x3FFF.\n"},
        {{"export", bankRom, "00", dir + "/x.wav", "--pitch", "100000000"}, "Error: Pitch too high.  Input a value 0 - 0x3FFF.\n"},
        {{"list", plain}, kNoBank},
        {{"insert", plain, "14", wav}, kNoBank},
        {{"delete", plain, "00"}, kNoBank},
        {{"export", plain, "00", dir + "/x.brr"}, kNoBank},
        {{"list", small}, "Error: An unexpanded ROM does not have any vacant banks.\nExpand it and try again.\n"},
        {{"setup", small, "80200"}, "Error: An unexpanded ROM does not have any vacant banks.\nExpand it and try again.\n"},
        {{"list", dir + "/nothing.smc"}, "Error: Invalid ROM path: "},
        {{"list", dir}, "Error: Invalid ROM path: "},
        {{"delete", wildRom, "00"}, "Error: ROM pointer outside of ROM size\nPointer: "},
        {{"insert", overRom, "14", wav}, "Error: Sample bank covers the ROM pointer\nPointer: 200h\n"},
        {{"list", overRom}, "Error: Sample bank covers the ROM pointer\nPointer: 200h\n"},
    };
    // Taken after all the input files exist, so any further name is something a refused command
    // left behind.
    const std::set<std::string> names = Names();
    const std::vector<uint8_t> b0 = ReadBytes(bankRom), p0 = ReadBytes(plain),
                               s0 = ReadBytes(small), w0 = ReadBytes(wildRom),
                               o0 = ReadBytes(overRom);
    for (const Case& c : kCases) {
        Result r = Run(c.args);
        std::string what = c.args[0] + " " + c.args[c.args.size() - 1];
        EXPECT_EQ(1, r.code) << what << "\n" << r.err;
        EXPECT_EQ(0u, r.err.find(c.message)) << what << "\n" << r.err;
        EXPECT_EQ("", r.out) << what;
    }
    // Compared once after all the cases: no refusal may change any of these ROMs, so one look at
    // the end covers them together.
    EXPECT_EQ(b0, ReadBytes(bankRom));
    EXPECT_EQ(p0, ReadBytes(plain));
    EXPECT_EQ(s0, ReadBytes(small));
    EXPECT_EQ(w0, ReadBytes(wildRom));
    EXPECT_EQ(o0, ReadBytes(overRom));
    EXPECT_EQ(names, Names());
}

TEST_F(Cli, UsageErrorsExitWithTwoBeforeTheRomIsTouched)
{
    MakeBankRom();
    const std::vector<uint8_t> before = ReadBytes(rom);
    // Usage errors are found from the arguments alone, so they exit with 2 where a fault of the
    // ROM or the files gives 1. Several rows lie right at a limit: slot 40 follows 3F, and the
    // rates 999, 999.99 and 128001 are just outside 1,000 to 128,000 Hz. --wait is refused for
    // list and export.
    const std::vector<std::vector<std::string>> kCases = {
        {},
        {"frobnicate", rom},
        {"list"},
        {"list", rom, rom},
        {"list", rom, "--jsn"},
        {"insert", rom, "14"},
        {"insert", rom, "40", wav},
        {"insert", rom, "100", wav},
        {"insert", rom, "x1", wav},
        {"insert", rom, "", wav},
        {"insert", rom, "14", wav, "--loop"},
        {"insert", rom, "14", wav, "--loop", "-5"},
        {"insert", rom, "14", wav, "--loop", "1e3"},
        {"insert", rom, "14", wav, "--loop", "99999999999"},
        {"insert", rom, "14", wav, "--loop-range", "10"},
        {"insert", rom, "14", wav, "--pitch", "1000"},
        {"insert", rom, "14", wav, "--rate", "999"},
        {"insert", rom, "14", wav, "--rate", "128001"},
        {"insert", rom, "14", wav, "--rate", "16kHz"},
        {"insert", rom, "14", wav, "--rate", "2000."},
        {"insert", rom, "14", wav, "--rate", ".5"},
        {"insert", rom, "14", wav, "--rate", "2e3"},
        {"insert", rom, "14", wav, "--rate", "999.99"},
        {"insert", rom, "14", wav, "--rate"},
        {"insert", rom, "14", wav, "--fit", "--rate", "16000"},
        {"insert", rom, "14", wav, "--fit=maybe"},
        {"insert", rom, "14", wav, "--loop", "smpl2"},
        {"insert", rom, "14", wav, "--loop-end", "100"},
        {"insert", rom, "14", wav, "--loop", "0", "--loop-end", "100"},
        {"insert", rom, "14", wav, "--loop", "10", "--loop-end", "-1"},
        {"delete", rom},
        {"delete", rom, "3G"},
        {"setup", rom},
        {"export", rom, "00", dir + "/x.txt"},
        {"export", rom, "00", dir + "/x.brr", "--pitch", "1000"},
        {"export", rom, "00", dir + "/x.wav", "--raw"},
        {"export", rom, "--all", dir + "/all", "--raw"},
        {"export", rom, "00"},
        {"list", rom, "--wait"},
        {"export", rom, "00", dir + "/x.brr", "--wait"},
    };
    for (const std::vector<std::string>& args : kCases) {
        // The paths are real and the ROM holds a bank, so nothing but the arguments can cause the
        // error.
        Result r = Run(args);
        std::string what;
        for (const std::string& a : args) what += a + " ";
        EXPECT_EQ(2, r.code) << what << "\n" << r.err;
        EXPECT_EQ(0u, r.err.find("Error: ")) << what << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find("Usage: tarnsamples")) << what;
        EXPECT_EQ("", r.out) << what;
    }
    EXPECT_EQ(before, ReadBytes(rom));
    // A slot number beyond 3F is told the range; anything else how a slot is written.
    EXPECT_EQ(0u, Run({"insert", rom, "40", wav}).err.find(
                      "Error: Invalid slot '40': slots run from 00 to 3F\n"));
    EXPECT_EQ(0u, Run({"insert", rom, "x1", wav}).err.find(
                      "Error: Invalid slot 'x1': give two hexadecimal digits, 00 to 3F\n"));
}

TEST_F(Cli, HelpForEachCommandAndVersion)
{
    struct Case {
        std::vector<std::string> args;
        const char* first;
    };
    // --help wins over the other arguments: the export row gives two operands that name no files
    // and still gets the help. Help goes to stdout with exit code 0, while usage errors go to
    // stderr.
    const Case kCases[] = {
        {{"--help"}, "Usage: tarnsamples COMMAND"},
        {{"help"}, "Usage: tarnsamples COMMAND"},
        {{"list", "--help"}, "Usage: tarnsamples list ROM"},
        {{"setup", "--help"}, "Usage: tarnsamples setup ROM OFFSET"},
        {{"insert", "-h"}, "Usage: tarnsamples insert ROM SLOT WAV"},
        {{"delete", "--help"}, "Usage: tarnsamples delete ROM SLOT"},
        {{"export", "x", "y", "--help"}, "Usage: tarnsamples export ROM SLOT OUT"},
        {{"apply", "--help"}, "Usage: tarnsamples apply ROM MANIFEST"},
        {{"--version"}, "tarnsamples (Tarn Samples) "},
    };
    for (const Case& c : kCases) {
        Result r = Run(c.args);
        EXPECT_EQ(0, r.code) << c.first;
        EXPECT_EQ(0u, r.out.find(c.first)) << r.out;
        EXPECT_EQ("", r.err);
    }
    // The help says how slots are written and that decimal is not taken.
    Result r = Run({"--help"});
    EXPECT_NE(std::string::npos, r.out.find("00 to 3F")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Decimal is not accepted")) << r.out;
    // Insert's help says why a loop can make a sample large.
    r = Run({"insert", "--help"});
    EXPECT_NE(std::string::npos, r.out.find("repeated until it fills whole 16-sample\n")) << r.out;
    // Setup's help names --force.
    EXPECT_NE(std::string::npos, Run({"setup", "--help"}).out.find("  --force "));
}

TEST_F(Cli, AFailedWriteLeavesTheRomAsItWasAndNoNewFile)
{
    MakeBankRom();
    const std::vector<uint8_t> before = ReadBytes(rom);
    const std::set<std::string> names = Names();
    // Files may not grow past 64 KiB, so the new image cannot be written.
    Result r = Run({"insert", rom, "14", wav}, 65536);
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_EQ(0u, r.err.find("Error: Cannot write " + rom)) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(before, ReadBytes(rom));
    EXPECT_EQ(names, Names());
    // The same for delete, which builds its new image by another command but has to write it out
    // with the same care.
    r = Run({"delete", rom, "00"}, 65536);
    EXPECT_EQ(1, r.code) << r.err;
    EXPECT_EQ(before, ReadBytes(rom));
    EXPECT_EQ(names, Names());
}

TEST_F(Cli, ReplacingTheRomKeepsItsPermissionsAndTheFileALinkNames)
{
    MakeBankRom();
    ASSERT_EQ(0, chmod(rom.c_str(), 0640));
    std::string link = dir + "/link.smc";
    ASSERT_EQ(0, symlink(rom.c_str(), link.c_str()));
    // The ROM is changed through the link. A program that simply put a new file in place of the
    // name it was given would turn the link into a plain file.
    Result r = Run({"insert", link, "14", wav});
    ASSERT_EQ(0, r.code) << r.err;
    struct stat st;
    // lstat looks at the link itself, stat further down at the file behind it. Together they show
    // that the link is still a link and that the target has kept its mode 0640.
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(0, stat(rom.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_NE(0u, ReadBank(rom).slots[0x14].start);
}

TEST_F(Cli, ConcurrentChangesToOneRomAreAllKept)
{
    MakeBankRom();
    // Several runs at once, as a parallel build would start them: with --wait each waits for
    // the other. Three samples of 1,143 bytes fit the 4,038 free bytes.
    const char* slots[] = {"20", "21", "22"};
    std::vector<pid_t> pids;
    for (const char* s : slots) {
        ChildDesc desc;
        desc.args = {TARN_TARNSAMPLES, "insert", rom, s, wav, "--wait"};
        desc.err.clear();  // errors show in the test's output
        // All the children are started before the first is waited for, so that they overlap.
        // StartChild returns at once with the process id.
        pids.push_back(StartChild(desc));
        ASSERT_GT(pids.back(), 0);
    }
    for (pid_t p : pids) {
        ChildEnd end = WaitChild(p);
        EXPECT_TRUE(end.exited && end.code == 0);
    }
    Bank b = ReadBank(rom);
    ASSERT_TRUE(b.ok);
    for (int i = 0x20; i <= 0x22; i++) EXPECT_NE(0u, b.slots[i].start) << i;
    // 4,038 - 3,429 = 609 bytes. If two runs had read the same old image, the later write would
    // have dropped the other's sample, and a slot would be empty and the free space larger.
    EXPECT_EQ(4038u - 3u * 1143u, b.free);
}

// The file that holds text.
bool WriteText(const std::string& path, const std::string& text)
{
    return WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A .brr file: the stream behind its 2-byte little-endian loop offset when header >= 0.
std::vector<uint8_t> BrrFile(const std::vector<uint8_t>& stream, long header)
{
    // A negative header means a raw stream without the two bytes. A header of 0 is different: the
    // two bytes are there and hold 0.
    const size_t head = header >= 0 ? 2 : 0;
    std::vector<uint8_t> f(head + stream.size());
    if (head) {
        f[0] = uint8_t(header);
        f[1] = uint8_t(header >> 8);
    }
    std::copy(stream.begin(), stream.end(), f.begin() + long(head));
    return f;
}

TEST_F(Cli, InsertStoresABrrStreamAsItIs)
{
    MakeBankRom();
    const std::vector<int16_t> tone = Sine(1000);  // four of them fit the free space
    // Sample 64 is the start of block 4, so the loop lies 4 x 9 = 36 bytes into the stream.
    const std::vector<uint8_t> looped = BrrEncode(tone.data(), tone.size(), 64);  // block 4
    const std::vector<uint8_t> plain = BrrEncode(tone.data(), tone.size(), 0);
    struct Case {
        const char* slot;
        std::vector<uint8_t> file;
        std::vector<std::string> options;
        // A reference to one of the two streams above, which outlive the table. It is what must
        // end up in the bank: the header is consumed and not stored.
        const std::vector<uint8_t>& stream;
        unsigned loopOffset;
    };
    // The first two rows give the same loop, once as the file's header of 36 bytes and once as a
    // block number for a raw stream. The last row has a header of 0, which for an unlooped stream
    // is accepted like no header.
    const Case kCases[] = {
        {"14", BrrFile(looped, 36), {}, looped, 36},
        {"15", BrrFile(looped, -1), {"--loop-block", "4"}, looped, 36},
        {"16", BrrFile(plain, -1), {}, plain, 0},
        {"17", BrrFile(plain, 0), {}, plain, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.slot);
        std::string path = dir + "/pack.brr";
        ASSERT_TRUE(WriteBytes(path, c.file));
        Bank before = ReadBank(rom);
        std::vector<std::string> args = {"insert", rom, c.slot, path};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = Run(args);
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ("", r.err);
        int slot = int(strtol(c.slot, nullptr, 16));
        Bank after = ReadBank(rom);
        // The cases fill one bank one after another, so the expected start is worked out anew from
        // the free space before each insert.
        unsigned end = 0xFFE2 - before.free;
        EXPECT_EQ(end, after.slots[slot].start);
        EXPECT_EQ(end + c.loopOffset, after.slots[slot].loop);
        EXPECT_EQ(c.stream, SampleBytes(after, slot));
        EXPECT_EQ(before.free - c.stream.size(), after.free);
        EXPECT_NE(std::string::npos, r.out.find("Size: " + std::to_string(c.stream.size())))
            << r.out;
    }
}

TEST_F(Cli, InsertRefusesABadBrrFileAndWarnsOfARiskyOne)
{
    MakeBankRom();
    // Single blocks that differ in their header byte. Bit 0 is END, bit 1 LOOP, bits 2 and 3 the
    // filter: 41h is END, 43h is END and LOOP, 40h has neither, and in 4Ah the filter bits are
    // (4Ah >> 2) & 3 = 2.
    std::vector<uint8_t> end(9, 0x11), loopEnd(9, 0x11), plain(9, 0x11), filtered(9, 0x11);
    end[0] = 0x41;
    loopEnd[0] = 0x43;
    plain[0] = 0x40;
    filtered[0] = 0x4A;  // filter 2
    // Joins blocks into one stream, so that a case can be read as a list of its blocks.
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> v;
        for (const std::vector<uint8_t>& p : parts) v.insert(v.end(), p.begin(), p.end());
        return v;
    };
    struct Case {
        std::vector<uint8_t> file;
        std::vector<std::string> options;
        int code;
        const char* message;  // the start of stderr
    };
    const std::string kCannot = "Error: Cannot store the BRR file " + dir + "/pack.brr: ";
    // A file's length must be 9k bytes for a raw stream or 9k + 2 with a header; 10 is neither. A
    // loop offset must be a multiple of 9, so 4 is refused while 9 means block 1. The last two
    // rows mix in options for WAV files, which is a usage error with code 2.
    const Case kCases[] = {
        {std::vector<uint8_t>(10, 0x41), {}, 1, "The BRR file's length, 10 bytes"},
        {cat({plain, plain}), {}, 1, "The last block (block 1 of 2) has no END flag"},
        {cat({end, end}), {}, 1, "Block 0 of 2 has the END flag"},
        {cat({plain, loopEnd}), {}, 1, "The last block (block 1) has the LOOP flag"},
        {cat({plain, end}), {"--loop-block", "1"}, 1, "A loop is given"},
        {cat({plain, loopEnd}), {"--loop-block", "2"}, 1, "The loop (block 2) lies outside"},
        {BrrFile(cat({plain, loopEnd}), 4), {}, 1, "The loop offset 4 bytes"},
        {BrrFile(cat({plain, loopEnd}), 9), {"--loop-block", "1"}, 1, "The file's 2-byte header"},
        {cat({plain, end}), {"--loop", "5"}, 2, "--loop and --loop-range are for WAV files"},
        {cat({plain, end}), {"--gauss"}, 2, "--loop-end, --rate, --fit, --gauss and --json are for WAV"},
    };
    const std::vector<uint8_t> before = ReadBytes(rom);
    for (const Case& c : kCases) {
        ASSERT_TRUE(WriteBytes(dir + "/pack.brr", c.file));
        std::vector<std::string> args = {"insert", rom, "14", dir + "/pack.brr"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = Run(args);
        EXPECT_EQ(c.code, r.code) << c.message << "\n" << r.err;
        // A fault of the file is reported with the file's name in front; a usage error comes
        // straight after "Error: ".
        std::string want = c.code == 1 ? kCannot + c.message : std::string("Error: ") + c.message;
        EXPECT_EQ(0u, r.err.find(want)) << r.err;
        EXPECT_EQ(before, ReadBytes(rom)) << c.message;
    }
    Result r = Run({"insert", rom, "14", wav, "--loop-block", "1"});
    EXPECT_EQ(2, r.code) << r.err;

    // A loop block with filter 2 is stored, with a warning naming it.
    ASSERT_TRUE(WriteBytes(dir + "/pack.brr", BrrFile(cat({plain, filtered, loopEnd}), 9)));
    r = Run({"insert", rom, "14", dir + "/pack.brr"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_EQ(0u, r.err.find("Warning: " + dir + "/pack.brr: The loop block (block 1) uses filter 2"))
        << r.err;
    EXPECT_EQ(27u, ReadBank(rom).slots[0x14].size);
}

// The sample area's file offsets in a bank at 80200h: audio RAM a lies at 80310h + a - 8100h.
constexpr uint32_t kAreaFileStart = 0x80310;

TEST_F(Cli, ExportAllThenApplyToAFreshCopyGivesTheSameBank)
{
    MakeBankRom();
    const std::string chirp = dir + "/chirp.wav";
    ASSERT_TRUE(WriteWav(chirp, Chirp(1500)));
    ASSERT_EQ(0, Run({"delete", rom, "05"}).code);
    ASSERT_EQ(0, Run({"insert", rom, "20", wav}).code);
    ASSERT_EQ(0, Run({"insert", rom, "02", chirp, "--loop", "100", "--replace"}).code);
    ASSERT_EQ(0, Run({"insert", rom, "3F", wav, "--loop", "64"}).code);
    // Slot 21 shares the start and loop of slot 20, as some games' banks do.
    std::vector<uint8_t> image = ReadBytes(rom);
    const uint32_t dirAt = 0x8020C;
    // An entry in the bank's directory is four bytes, the start and the loop address with two
    // bytes each, and slot n lies at 4n. Copying all four makes both slots name the same sample.
    for (int i = 0; i < 4; i++) image[dirAt + 4 * 0x21 + i] = image[dirAt + 4 * 0x20 + i];
    ASSERT_TRUE(WriteBytes(rom, image));
    const Bank original = ReadBank(rom);
    ASSERT_TRUE(original.ok);

    const std::string out = dir + "/pack";
    Result r = Run({"export", rom, "--all", out});
    ASSERT_EQ(0, r.code) << r.err;
    // Of the 20 stock samples 19 are left after slot 05 is deleted, with 02 replaced in place.
    // Slots 20, 21 and 3F make 22, and 64 - 22 = 42 are unused.
    EXPECT_EQ("Wrote 22 samples and " + out + "/bank.toml (42 slots unused)\n", r.out);
    EXPECT_EQ(image, ReadBytes(rom));
    // A looped slot's file has the loop header; the WAV is the preview at pitch 1000.
    std::vector<uint8_t> f02 = ReadBytes(out + "/02.brr");
    ASSERT_GE(f02.size(), 2u);
    EXPECT_EQ(original.slots[2].loop - original.slots[2].start, unsigned(f02[0] | f02[1] << 8));
    EXPECT_EQ(SampleBytes(original, 2), std::vector<uint8_t>(f02.begin() + 2, f02.end()));
    EXPECT_TRUE(Exists(out + "/20.wav"));
    EXPECT_EQ(ReadBytes(out + "/20.brr"), ReadBytes(out + "/21.brr"));
    std::vector<uint8_t> tomlBytes = ReadBytes(out + "/bank.toml");
    std::string toml(tomlBytes.begin(), tomlBytes.end());
    EXPECT_NE(std::string::npos, toml.find("[bank]\noffset = \"80200\"\n")) << toml;
    EXPECT_NE(std::string::npos, toml.find("slot = \"21\"\nsame-as = \"20\"\n")) << toml;
    EXPECT_NE(std::string::npos, toml.find("slot = \"05\"\nempty = true\n")) << toml;
    // The used slots in the order their bytes lie: the stock ones, then 20, 21, 02 and 3F.
    size_t at13 = toml.find("slot = \"13\""), at20 = toml.find("slot = \"20\"\nfile"),
           at02 = toml.find("slot = \"02\""), at3F = toml.find("slot = \"3F\"");
    // The order in the manifest matters, because apply appends in that order. Slot 02 comes after
    // 20, as its replacement was appended later; sorted by number, the samples would get other
    // addresses.
    EXPECT_TRUE(at13 < at20 && at20 < at02 && at02 < at3F) << toml;

    // Applied to the ROM as the game ships it, the manifest builds the same bank.
    const std::string fresh = dir + "/fresh.smc";
    ASSERT_TRUE(WriteBytes(fresh, DemoRom()));
    r = Run({"apply", fresh, out + "/bank.toml"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Bank: built at 80200h\n")) << r.out;
    Bank built = ReadBank(fresh);
    ASSERT_TRUE(built.ok);
    EXPECT_EQ(original.free, built.free);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(original.slots[i].start, built.slots[i].start) << i;
        EXPECT_EQ(original.slots[i].loop, built.slots[i].loop) << i;
    }
    const unsigned usedEnd = 0xFFE2 - original.free;
    // Compared only up to the end of the used data. Behind it the original may still hold bytes of
    // samples that were deleted or moved, which the new bank does not share.
    EXPECT_TRUE(std::equal(original.spc.begin(), original.spc.begin() + (usedEnd - 0x8000),
                           built.spc.begin()));
    std::vector<uint8_t> a = ReadBytes(rom), b = ReadBytes(fresh);
    ASSERT_EQ(a.size(), b.size());
    const uint32_t freeFrom = kAreaFileStart + usedEnd - 0x8100,
                   freeTo = kAreaFileStart + 0xFFE2 - 0x8100;
    // Everything outside the free area must agree: the rest of the ROM, the pointer, the directory
    // and the samples. The fatal assertion stops at the first difference, which keeps a shift from
    // being reported hundreds of thousands of times.
    for (uint32_t i = 0; i < a.size(); i++)
        if (i < freeFrom || i >= freeTo) {
            ASSERT_EQ(a[i], b[i]) << "file offset " << i;
        }

    // The second time there is nothing to do, and the ROM is not written.
    struct stat st0, st1;
    ASSERT_EQ(0, stat(fresh.c_str(), &st0));
    r = Run({"apply", fresh, out + "/bank.toml"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Nothing to change")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("inserted")) << r.out;
    EXPECT_EQ(b, ReadBytes(fresh));
    ASSERT_EQ(0, stat(fresh.c_str(), &st1));
    // The same inode shows that the file was not replaced by a new one, which comparing its
    // content alone could not tell.
    EXPECT_EQ(st0.st_ino, st1.st_ino);

    // Files that are there are kept unless --force is given.
    r = Run({"export", rom, "--all", out});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find("Error: " + out + "/bank.toml is already there; give --force"))
        << r.err;
    EXPECT_EQ(0, Run({"export", rom, "--all", out, "--force", "--pitch", "800"}).code);
}

TEST_F(Cli, ApplyPlansKeptInsertedReplacedAndDeletedSlots)
{
    MakeBankRom();
    ASSERT_EQ(0, Run({"export", rom, "--all", dir + "/pack"}).code);
    const Bank before = ReadBank(rom);
    const std::string manifest = dir + "/plan.toml";
    // One entry for each action in the plan. Slot 00 names the bytes exported from it and is kept;
    // 15 is empty already, while 02 has to be deleted to become empty.
    ASSERT_TRUE(WriteText(manifest,
                          "[[sample]]\nslot = \"00\"\nfile = \"pack/00.brr\"\n\n"
                          "[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\n\n"
                          "[[sample]]\nslot = \"01\"\nfile = \"tone.wav\"\nloop = 64\n\n"
                          "[[sample]]\nslot = \"15\"\nempty = true\n\n"
                          "[[sample]]\nslot = \"02\"\nempty = true\n"));
    const unsigned s00 = before.slots[0].size, s01 = before.slots[1].size,
                   s02 = before.slots[2].size, f = before.free;
    char expect[600];
    // The last column is a running total in the manifest's order: 4,038 after the kept slot, 2,895
    // after the 1,143 bytes of slot 14, 2,922 when 1,152 bytes give way to 1,125, and 4,074 once
    // slot 02 is gone. The 2,268 in the arguments is 1,143 + 1,125.
    snprintf(expect, sizeof expect,
             "Plan for %s from %s:\nSlot  Action    Size   Free after\n"
             "00    kept      %-6u %u\n14    inserted  1143   %u\n01    replaced  1125   %u\n"
             "15    empty     0      %u\n02    deleted   %-6u %u\nFree space: %u bytes\n"
             "Root of 14: F4 +35.7 cents, 356.5 Hz (detected); plays F4 in tune at pitch FAC\n"
             "Root of 01: F4 +46.3 cents, 358.7 Hz (detected); plays F4 in tune at pitch F94\n",
             rom.c_str(), manifest.c_str(), s00, f, f - 1143, f - 1143 + s01 - 1125,
             f - 2268 + s01, s02, f - 2268 + s01 + s02, f - 2268 + s01 + s02);
    const std::vector<uint8_t> image = ReadBytes(rom);
    Result r = Run({"apply", rom, manifest, "--dry-run"});
    ASSERT_EQ(0, r.code) << r.err;
    // The dry run and the real run must print the same plan; only the last line tells them apart.
    EXPECT_EQ(std::string(expect) + "Dry run: " + rom + " is unchanged.\n", r.out);
    EXPECT_EQ(image, ReadBytes(rom));

    r = Run({"apply", rom, manifest, "--dry-run", "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    JsonValue doc;
    std::string why;
    ASSERT_TRUE(JsonParse(r.out, doc, why)) << why << "\n" << r.out;
    EXPECT_TRUE(doc["dry_run"].boolean);
    EXPECT_TRUE(doc["changed"].boolean);
    ASSERT_EQ(5u, doc["rows"].items.size());
    EXPECT_EQ("replaced", doc["rows"].items[2]["action"].text);
    EXPECT_EQ(double(f - 1143 + s01 - 1125), doc["rows"].items[2]["free_after"].number);
    EXPECT_EQ(double(9), doc["rows"].items[2]["line"].number);

    r = Run({"apply", rom, manifest});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(std::string(expect) + "Applied: " + rom + " holds the bank " + manifest +
                  " describes.\n",
              r.out);
    // Deletions first, then the new samples at the end in the manifest's order.
    Bank after = ReadBank(rom);
    EXPECT_EQ(f - 2268 + s01 + s02, after.free);
    EXPECT_EQ(0u, after.slots[2].start);
    // Slots 14 and 01 are the last two samples, so the first of them starts 2,268 bytes before the
    // free space and the second 1,143 bytes after that.
    EXPECT_EQ(0xFFE2 - after.free - 2268, after.slots[0x14].start);
    EXPECT_EQ(after.slots[0x14].start + 1143, after.slots[1].start);
    EXPECT_EQ(ToolEncoding(wav, 64), SampleBytes(after, 1));
}

// A rate with a fraction, as --fit chooses them: insert, apply and the codec tool store the
// same bytes at it, and the reports give it with two decimals.
TEST_F(Cli, ADecimalRateStoresWhatTheToolEncodesAtThatRate)
{
    MakeBankRom();
    const std::vector<uint8_t> romBefore = ReadBytes(rom);
    Result r = Run({"insert", rom, "14", wav, "--rate", "2000.5"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Rate: 2000.50 Hz (resampled from 32000 Hz)\n")) << r.out;
    // The 125.03 samples round up to 126. The expected size is then (126 + 10 + 15) / 16 + 1 = 10
    // blocks, or 90 bytes.
    const std::vector<uint8_t> stored = SampleBytes(ReadBank(rom), 0x14);
    // 2,000 samples at 32,000 Hz are 125.03 at 2000.5 Hz.
    EXPECT_EQ(size_t(9 * ((126 + 10 + 15) / 16 + 1)), stored.size());
#ifdef TARN_SNESBRR
    Result tool = RunProgram(TARN_SNESBRR, {wav, "-e", "-r", "2000.5", dir + "/tool.brr"}, dir);
    ASSERT_EQ(0, tool.code) << tool.err;
    EXPECT_EQ(ReadBytes(dir + "/tool.brr"), stored);
#endif
    ASSERT_TRUE(WriteBytes(rom, romBefore));
    r = Run({"insert", rom, "14", wav, "--rate=2000.5", "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    JsonValue j;
    std::string why;
    ASSERT_TRUE(JsonParse(r.out, j, why)) << why << "\n" << r.out;
    EXPECT_EQ(2000.5, j["rate"].number);

    ASSERT_TRUE(WriteBytes(rom, romBefore));
    const std::string manifest = dir + "/bank.toml";
    ASSERT_TRUE(WriteText(manifest, "[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nrate = 2000.5\n"));
    r = Run({"apply", rom, manifest});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_EQ(stored, SampleBytes(ReadBank(rom), 0x14));
}

TEST_F(Cli, AManifestEntryStoresWhatInsertStoresWithTheSameOptions)
{
    struct Case {
        std::vector<std::string> options;  // on the command line
        const char* toml;                  // the same in the manifest
        const char* file;
    };
    // The --fit case uses a longer file: 9,000 samples need more than 562 blocks of 9 bytes, which
    // do not fit 4,038 bytes, so the rate really has to be lowered.
    const Case kCases[] = {
        {{}, "", "tone.wav"},
        {{"--loop", "64", "--loop-range", "8"}, "loop = 64\nloop-range = 8\n", "tone.wav"},
        {{"--loop", "100", "--loop-end", "1499"}, "loop = 100\nloop-end = 1499\n", "tone.wav"},
        {{"--rate", "22050"}, "rate = 22050\n", "tone.wav"},
        {{"--gauss"}, "gauss = true\n", "tone.wav"},
        {{"--fit"}, "fit = true\n", "long.wav"},  // 5,067 bytes at its own rate
    };
    ASSERT_TRUE(WriteWav(dir + "/long.wav", Sine(9000)));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.toml);
        MakeBankRom();
        std::vector<std::string> args = {"insert", rom, "14", dir + "/" + c.file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = Run(args);
        ASSERT_EQ(0, r.code) << r.err;
        const std::vector<uint8_t> inserted = ReadBytes(rom);
        // Both ways start from the same bank, so the whole ROM images can be compared.
        MakeBankRom();
        ASSERT_TRUE(WriteText(dir + "/m.toml", std::string("[[sample]]\nslot = \"14\"\nfile = \"") +
                                                   c.file + "\"\n" + c.toml));
        r = Run({"apply", rom, dir + "/m.toml"});
        ASSERT_EQ(0, r.code) << r.err;
        EXPECT_EQ(inserted, ReadBytes(rom));
    }
}

TEST_F(Cli, ApplyFitsEntriesIntoTheSpaceLeftAtOneFractionOfTheirOwnRates)
{
    MakeBankRom();
    // 4,518 and 2,268 bytes at their own rates, and the tone at half its rate, 585 bytes:
    // more than the 4,038 free bytes.
    ASSERT_TRUE(WriteWav(dir + "/a.wav", Sine(8000), 32000));
    ASSERT_TRUE(WriteWav(dir + "/b.wav", Sine(4000, 0.03), 16000));
    const std::string manifest = dir + "/fit.toml";
    ASSERT_TRUE(WriteText(manifest, "[[sample]]\nslot = \"16\"\nfile = \"tone.wav\"\nrate = 16000\n\n"
                                    "[[sample]]\nslot = \"14\"\nfile = \"a.wav\"\nfit = true\n\n"
                                    "[[sample]]\nslot = \"15\"\nfile = \"b.wav\"\nfit = true\n"));
    Result r = Run({"apply", rom, manifest});
    ASSERT_EQ(0, r.code) << r.err;
    unsigned whole = 0, hundredths = 0, rateA = 0, rateB = 0;
    size_t at = r.out.find("Fit: ");
    ASSERT_NE(std::string::npos, at) << r.out;
    // %*X reads the pitch without storing it, so four conversions are counted and not five.
    ASSERT_EQ(4, sscanf(r.out.c_str() + at, "Fit: %u.%u%% of their own rates: 14 at %u Hz (pitch "
                                            "%*X), 15 at %u Hz", &whole, &hundredths, &rateA, &rateB))
        << r.out;
    // The fraction in hundredths of a percent. It is printed with two decimals, so 87.05 is read
    // as 87 and 5 and gives 8,705.
    const unsigned step = whole * 100 + hundredths;
    const FitRecording a{8000, BrrLoop(), 32000}, b{4000, BrrLoop(), 16000};
    EXPECT_EQ(FitShareRate(a, step), rateA);
    EXPECT_EQ(FitShareRate(b, step), rateB);
    // The bytes both recordings take at one common fraction, worked out with the planner's own
    // functions. This lets the test try the fraction after the chosen one without running the
    // program.
    auto bytesAt = [&](unsigned s) {
        return BrrPlanBytes(BrrPlanAt(8000, BrrLoop(), 32000, FitShareRate(a, s))) +
               BrrPlanBytes(BrrPlanAt(4000, BrrLoop(), 16000, FitShareRate(b, s)));
    };
    // The entry with a fixed rate takes its 585 bytes first; the two that fit share the 3,453
    // left.
    const size_t room = 4038 - 585;
    EXPECT_LE(bytesAt(step), room);
    // One step more must not fit, so the chosen fraction is the largest possible and not just one
    // that works.
    EXPECT_GT(bytesAt(step + 1), room);
    Bank after = ReadBank(rom);
    EXPECT_EQ(585u, after.slots[0x16].size);
    EXPECT_EQ(bytesAt(step), size_t(after.slots[0x14].size + after.slots[0x15].size));
    EXPECT_EQ(room - bytesAt(step), after.free);

    // The same manifest again finds the same fraction and changes nothing.
    const std::vector<uint8_t> image = ReadBytes(rom);
    r = Run({"apply", rom, manifest});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Nothing to change")) << r.out;
    EXPECT_EQ(image, ReadBytes(rom));
}

TEST_F(Cli, ApplyKeepsAnUnloopedSlotWhateverItsUnusedLoopAddressSays)
{
    MakeBankRom();
    // Slot 03 (unlooped) with a loop address past its start, which the console never uses.
    std::vector<uint8_t> image = ReadBytes(rom);
    // The loop address is the second half of the slot's four-byte entry. Slot 03's is 8E80h, so
    // adding 9, one block, to its low byte gives 8E89h without a carry.
    const uint32_t loopAt = 0x8020C + 4 * 3 + 2;
    image[loopAt] = uint8_t(image[loopAt] + 9);
    ASSERT_TRUE(WriteBytes(rom, image));
    ASSERT_EQ(0, Run({"export", rom, "--all", dir + "/pack"}).code);
    Result r = Run({"apply", rom, dir + "/pack/bank.toml"});
    ASSERT_EQ(0, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\n03    kept ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Nothing to change")) << r.out;
    EXPECT_EQ(image, ReadBytes(rom));
}

TEST_F(Cli, ApplyRefusalsNameTheLineAndLeaveTheRom)
{
    MakeBankRom();
    const std::string big = dir + "/big.wav";
    ASSERT_TRUE(WriteWav(big, Sine(7170)));  // 4,050 bytes: more than the 4,038 free
    // 200,000 samples at 32,000 Hz: 7,047 bytes even at 2,000 Hz.
    ASSERT_TRUE(WriteWav(dir + "/long.wav", Sine(200000)));
    // A raw stream whose last block has LOOP, and a headed one, with no loop-block and one.
    const std::vector<int16_t> tone = Sine(1000);
    const std::vector<uint8_t> looped = BrrEncode(tone.data(), tone.size(), 64);
    ASSERT_TRUE(WriteBytes(dir + "/raw.brr", BrrFile(looped, -1)));
    ASSERT_TRUE(WriteBytes(dir + "/headed.brr", BrrFile(looped, 36)));
    // Taken from the encoded length, so the expected message follows the encoder if the number of
    // blocks changes.
    const std::string last = std::to_string(looped.size() / 9 - 1);
    const std::string m = dir + "/m.toml";
    struct Case {
        std::string text;
        std::string message;  // the start of stderr after "Error: "
    };
    const Case kCases[] = {
        {"[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nloop = 64\nlop = 1\n",
         m + ":5: unknown key \"lop\""},
        {"[[sample]]\nslot = \"14\"\nfile = \"none.wav\"\n", m + ":3: file \"none.wav\" cannot"},
        {"[bank]\noffset = \"88200\"\n", m + ":2: the manifest puts the bank at 88200h"},
        {"[[sample]]\nslot = \"14\"\nfile = \"big.wav\"\n",
         "The plan does not fit: it needs 12 bytes more than the bank has free."},
        {"[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nloop = 5000\n",
         m + ":1: The loop start 5000 lies at or past the end"},
        {"[[sample]]\nslot = \"14\"\nsame-as = \"30\"\n", m + ":1: slot 14 shares the start of slot 30"},
        {"[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nrate = 500\n",
         m + ":4: rate needs a rate in Hz, decimal, 1000 to 128000"},
        {"[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nrate = 999.5\n",
         m + ":4: rate needs a rate in Hz"},
        {"[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nfit = true\nrate = 8000\n",
         m + ":1: fit chooses the rate itself: give rate or fit, not both"},
        {"[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nloop = \"end\"\n",
         m + ":4: loop must be a whole number (an input sample) or \"smpl\""},
        {"[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nloop-end = 100\n",
         m + ":1: loop-end ends a loop: give loop = N (N above 0) or loop = \"smpl\""},
        {"[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nloop-range = 8\n",
         m + ":1: loop-range searches around the loop start: give loop as well"},
        {"[[sample]]\nslot = \"14\"\nfile = \"raw.brr\"\n",
         m + ":1: Cannot store the BRR file " + dir + "/raw.brr: The last block (block " + last +
             ") has the LOOP flag, but no loop is given (a raw stream takes loop-block = N)\n"},
        {"[[sample]]\nslot = \"14\"\nfile = \"headed.brr\"\nloop-block = 4\n",
         m + ":1: Cannot store the BRR file " + dir + "/headed.brr: The file's 2-byte header "
             "gives the loop; loop-block is for raw streams (9k bytes)\n"},
        // The entries that do not fit alone say so before any fitting is tried.
        {"[[sample]]\nslot = \"14\"\nfile = \"big.wav\"\n\n[[sample]]\nslot = \"15\"\nfile = "
         "\"long.wav\"\nfit = true\n",
         "The plan does not fit: without the entries that fit (slot 15), it needs 12 bytes more "
         "than the bank has free.\nThe ROM is unchanged.\n"},
        {"[[sample]]\nslot = \"14\"\nfile = \"long.wav\"\nfit = true\n",
         m + ":1: Input sample too large at every rate from 2000 Hz up.\nSize: 7047 bytes"},
        {"[[sample]]\nslot = \"14\"\nfile = \"long.wav\"\nfit = true\n\n"
         "[[sample]]\nslot = \"15\"\nfile = \"long.wav\"\nfit = true\n",
         "The entries that fit (slots 14, 15) do not fit even at their lowest rates.\n"
         "Size: 14094 bytes\nFree for them: 4038 bytes\n"},
    };
    const std::vector<uint8_t> image = ReadBytes(rom);
    for (const Case& c : kCases) {
        ASSERT_TRUE(WriteText(m, c.text));
        Result r = Run({"apply", rom, m});
        EXPECT_EQ(1, r.code) << c.text << r.err;
        EXPECT_EQ(0u, r.err.find("Error: " + c.message)) << c.text << r.err;
        // A manifest's fault names its keys, never the command line's options.
        EXPECT_EQ(std::string::npos, r.err.find("--")) << r.err;
        EXPECT_EQ(image, ReadBytes(rom)) << c.text;
    }
    // A ROM without a bank needs the manifest's [bank].
    const std::string plain = dir + "/plain.smc";
    ASSERT_TRUE(WriteBytes(plain, DemoRom()));
    ASSERT_TRUE(WriteText(m, "[[sample]]\nslot = \"14\"\nempty = true\n"));
    Result r = Run({"apply", plain, m});
    EXPECT_EQ(1, r.code);
    EXPECT_NE(std::string::npos, r.err.find("gives no [bank] offset")) << r.err;
    EXPECT_EQ(DemoRom(), ReadBytes(plain));
    // Its place must be vacant, as for setup, unless --force is given.
    std::vector<uint8_t> occupied = DemoRom();
    // 16 bytes are enough to make the place occupied. With no STAR among them, the message says
    // that no tag lies there.
    memset(occupied.data() + 0x88200, 0x42, 16);
    ASSERT_TRUE(WriteBytes(plain, occupied));
    ASSERT_TRUE(WriteText(m, "[bank]\noffset = \"88200\"\n"));
    r = Run({"apply", plain, m});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ(0u, r.err.find("Error: " + m + ":2: The 32,768 bytes at 88200h are not free space: "
                             "16 of them hold data, and no RATS tag lies there.\n"
                             "Give --force to overwrite them.\n")) << r.err;
    EXPECT_EQ(occupied, ReadBytes(plain));
    r = Run({"apply", plain, m, "--force"});
    EXPECT_EQ(0, r.code) << r.err;
    // A manifest with only a [bank] builds the bank and nothing more, so the result must equal the
    // core's setup at that offset.
    AdoptRom(occupied);
    ASSERT_EQ(1, SPCMSetupROM(0x88200));
    EXPECT_EQ(CurrentRom(), ReadBytes(plain));
}

// A recording of a clear note: a square wave of hz at 22,050 Hz, seconds long.
static std::vector<int16_t> Note(double hz, double seconds)
{
    ToneDesc d;
    d.kind = kToneSquare;
    d.hz = hz;
    d.rate = 22050;
    d.seconds = seconds;
    return MakeTone(d);
}

// The fundamental that slot plays at pitch 1000, as `notes --json` gives it; 0 for unpitched.
static double NoteHz(const std::string& dir, const std::string& rom, const char* slot)
{
    // The errors here are not fatal, as the function has to return a value. A 0 also comes back
    // when the answer is not exactly one entry; in the callers log2 then gives minus infinity,
    // which fails their comparison.
    Result r = RunProgram(TARN_TARNSAMPLES, {"notes", rom, slot, "--json"}, dir);
    EXPECT_EQ(0, r.code) << r.err;
    JsonValue j;
    std::string why;
    EXPECT_TRUE(JsonParse(r.out, j, why)) << why << "\n" << r.out;
    if (j.items.size() != 1) return 0;
    return j.items[0]["pitched"].boolean ? j.items[0]["hz"].number : 0;
}

TEST_F(Cli, TuneToPlaysTheTargetSlotsFundamentalAtUnity)
{
    // 0.12 seconds at 22,050 Hz are about 2,650 samples, short enough for the free space yet long
    // enough for the pitch to be detected.
    ASSERT_TRUE(WriteWav(dir + "/note.wav", Note(311.1, 0.12), 22050));
    ASSERT_TRUE(WriteText(dir + "/m.toml", "[[sample]]\nslot = \"05\"\nfile = \"note.wav\"\n"
                                           "tune-to = \"05\"\n"));
    struct Case {
        std::vector<std::string> args;
        const char* slot;
        const char* target;
    };
    const Case kCases[] = {
        // The main use: the stock sample is measured before it is replaced.
        {{"insert", rom, "05", dir + "/note.wav", "--replace", "--tune-to", "05", "--json"}, "05", "05"},
        {{"insert", rom, "14", dir + "/note.wav", "--tune-to", "01", "--json"}, "14", "01"},
        {{"insert", rom, "15", dir + "/note.wav", "--tune-to", "0C", "--gauss", "--json"}, "15", "0C"},
        {{"apply", rom, dir + "/m.toml"}, "05", "05"},
    };
    for (const Case& c : kCases) {
        MakeBankRom();
        // Measured before the run, because in the first and last cases the target is the sample
        // that gets replaced.
        double target = NoteHz(dir, rom, c.target);
        ASSERT_GT(target, 0) << c.target;
        Result r = Run(c.args);
        ASSERT_EQ(0, r.code) << c.args[0] << " " << c.slot << ": " << r.err;
        double got = NoteHz(dir, rom, c.slot);
        // 1,200 times the base-2 logarithm of a frequency ratio is the distance in cents. Three
        // cents are about 0.17 percent, or 0.8 Hz at 440 Hz.
        EXPECT_NEAR(1200 * std::log2(got / target), 0.0, 3.0) << c.slot << " to " << c.target;
        if (c.args[0] != "insert") continue;
        JsonValue j;
        std::string why;
        ASSERT_TRUE(JsonParse(r.out, j, why)) << why;
        EXPECT_EQ("detected", j["root"]["source"].text);
        // The error the program itself reports, which must be far smaller than the one measured on
        // the stored sound above.
        EXPECT_NEAR(j["tune"]["cents"].number, 0.0, 0.01);
        EXPECT_NE(std::string::npos, j["tune"]["to"].text.find(std::string("slot ") + c.target));
    }
}

TEST_F(Cli, TuneMakesAPitchPlayANote)
{
    ASSERT_TRUE(WriteWav(dir + "/note.wav", Note(277.2, 0.12), 22050));
    struct Case { const char* tune; double at1000; };
    // at1000 is the frequency expected at pitch 1000h, where NoteHz measures. Frequency goes with
    // the pitch: for F#3 less 20 cents at 1200h, 182.87 Hz x 1000h / 1200h is about 162.6 Hz.
    const Case kCases[] = {
        {"A4@1000", 440.0},
        {"C4@800", 2 * 261.6255653},   // pitch 800h plays half the frequency of pitch 1000h
        {"F#3-20@1200", 184.9972114 * std::exp2(-20.0 / 1200) * 0x1000 / 0x1200},
    };
    for (const Case& c : kCases) {
        MakeBankRom();
        Result r = Run({"insert", rom, "14", dir + "/note.wav", "--tune", c.tune});
        ASSERT_EQ(0, r.code) << c.tune << ": " << r.err;
        EXPECT_NE(std::string::npos, r.out.find("Tuned: to ")) << r.out;
        EXPECT_NEAR(1200 * std::log2(NoteHz(dir, rom, "14") / c.at1000), 0.0, 3.0) << c.tune;
    }
}

TEST_F(Cli, TuningsAreRefusedWhenEitherSideHasNoClearPitchOrTheRateIsChosenTwice)
{
    ASSERT_TRUE(WriteWav(dir + "/note.wav", Note(277.2, 0.12), 22050));
    ASSERT_TRUE(WriteWav(dir + "/long.wav", Note(277.2, 2.0), 22050));
    ASSERT_TRUE(WriteWav(dir + "/noise.wav", MakeNoise(kNoiseWhite, 22050, 0.2, 3), 22050));
    struct Case {
        std::vector<std::string> options;
        const char* file;
        int code;
        const char* says;
    };
    // Faults found by analysing the sounds exit with 1, contradicting or malformed options with 2.
    // C8 at pitch 100h is 16 times as high at 1000h, some 66,976 Hz, and 277.2 x 32,000 / 66,976
    // gives a rate of about 132 Hz, far below 1,000. For A4 the rate is 20,160 Hz, at which two
    // seconds do not fit the bank.
    const Case kCases[] = {
        {{"--tune-to", "05"}, "noise.wav", 1, "has no clear pitch"},
        {{"--tune", "C4@1000"}, "noise.wav", 1, "--root NOTE"},
        {{"--tune-to", "04"}, "note.wav", 1, "slot 04 has no clear pitch"},   // a stock noise
        {{"--tune-to", "3F"}, "note.wav", 1, "Slot 3F is unused"},
        {{"--tune", "C8@100"}, "note.wav", 1, "outside 1000 to 128000 Hz"},
        {{"--tune", "A4@1000"}, "long.wav", 1, "Tuned rate: "},
        {{"--tune", "A4@1000", "--fit"}, "note.wav", 2, "choose one"},
        {{"--tune-to", "05", "--rate", "16000"}, "note.wav", 2, "choose one"},
        {{"--tune-to", "05", "--tune", "A4@1000"}, "note.wav", 2, "choose one"},
        {{"--tune", "A4"}, "note.wav", 2, "NOTE@PITCH"},
        {{"--root", "H2"}, "note.wav", 2, "not a note"},
    };
    MakeBankRom();
    const std::vector<uint8_t> before = ReadBytes(rom);
    for (const Case& c : kCases) {
        std::vector<std::string> args = {"insert", rom, "14", dir + "/" + c.file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = Run(args);
        EXPECT_EQ(c.code, r.code) << c.options[0] << " " << c.file << ": " << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        EXPECT_EQ(before, ReadBytes(rom)) << c.options[0];
    }
    // With --root the user vouches for the pitch of what the detector calls unpitched.
    EXPECT_EQ(0, Run({"insert", rom, "14", dir + "/noise.wav", "--tune", "C4@1000", "--root", "C4"}).code);
}

TEST_F(Cli, InsertReportsTheRootItsSourceAndThePitchThatPlaysItInTune)
{
    const double hz = 277.2 * std::exp2(-14.0 / 1200);   // C#4 -14 cents
    ASSERT_TRUE(WriteWav(dir + "/note.wav", Note(hz, 0.12), 22050));
    std::vector<uint8_t> body = SmplBody({});
    // Bytes 12 to 15 of the smpl chunk hold the MIDI unity note in little-endian order, so setting
    // the first of them is enough for a small number.
    body[12] = 60;   // the smpl chunk's unity note: C4
    WavDesc desc;
    desc.rate = 22050;
    desc.smpl = body;
    ASSERT_TRUE(WriteBytes(dir + "/noise.wav", MakeWav(desc, Pcm16Frames(MakeNoise(kNoiseWhite, 22050, 0.1, 5)))));
    desc.smpl[12] = 64;   // E4: more than a semitone from what the recording plays
    ASSERT_TRUE(WriteBytes(dir + "/marked.wav", MakeWav(desc, Pcm16Frames(Note(hz, 0.12)))));
    ASSERT_TRUE(WriteWav(dir + "/plain.wav", MakeNoise(kNoiseWhite, 22050, 0.1, 5), 22050));
    struct Case {
        const char* file;
        std::vector<std::string> options;
        const char* source;
        const char* note;
        bool warns;
    };
    // The rows show the order of the sources: a given root beats the detected one, the detected
    // one beats the smpl chunk, and the chunk's note serves when nothing is detected. In
    // marked.wav the chunk says E4, three semitones above the C#4 that is heard, so there is a
    // warning.
    const Case kCases[] = {
        {"note.wav", {}, "detected", "C#4", false},
        {"note.wav", {"--fit"}, "detected", "C#4", false},
        {"note.wav", {"--root", "A4-12"}, "given", "A4", false},
        {"marked.wav", {}, "detected", "C#4", true},
        {"noise.wav", {}, "smpl", "C4", false},
        {"plain.wav", {}, "none", nullptr, false},
    };
    for (const Case& c : kCases) {
        MakeBankRom();
        std::vector<std::string> args = {"insert", rom, "14", dir + "/" + c.file, "--json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        Result r = Run(args);
        ASSERT_EQ(0, r.code) << c.file << ": " << r.err;
        JsonValue j;
        std::string why;
        ASSERT_TRUE(JsonParse(r.out, j, why)) << why;
        const JsonValue& root = j["root"];
        EXPECT_EQ(c.source, root["source"].text) << c.file;
        EXPECT_EQ(c.warns, r.err.find("smpl chunk names") != std::string::npos) << r.err;
        // With no root there is no pitch that would play it in tune, so both figures are null.
        if (!c.note) {
            EXPECT_EQ(JsonValue::kNull, root["note"].kind);
            EXPECT_EQ(JsonValue::kNull, j["root_pitch"].kind);
            continue;
        }
        EXPECT_EQ(c.note, root["note"].text) << c.file;
        // The pitch that plays the root's note in tune: the pitch at the recorded pitch,
        // moved by the root's cents.
        double inTune = j["pitch"].number * std::exp2(-root["cents"].number / 1200);
        EXPECT_NEAR(j["root_pitch"].number, inTune, 2.0) << c.file;
    }
    MakeBankRom();
    Result r = Run({"insert", rom, "14", dir + "/note.wav", "--fit"});
    ASSERT_EQ(0, r.code) << r.err;
    // Only the first digit of the cents is fixed, so the detector may be off by a few cents
    // without failing the test.
    for (const char* line : {"Root: C#4 -1", " cents, ", " Hz (detected)\n", "Root pitch: ", " (plays C#4 in tune)\n"})
        EXPECT_NE(std::string::npos, r.out.find(line)) << line << " in " << r.out;
}

TEST_F(Cli, NotesTellsTheNoteEachUsedSlotPlaysAtUnity)
{
    MakeBankRom();
    const Bank bank = ReadBank(rom);
    Result r = Run({"notes", rom, "--json"});
    ASSERT_EQ(0, r.code) << r.err;
    JsonValue j;
    std::string why;
    ASSERT_TRUE(JsonParse(r.out, j, why)) << why;
    size_t used = 0;
    // The comparison yields 0 or 1, so this counts the used slots. Unused ones are left out of the
    // report.
    for (const Slot& s : bank.slots) used += s.start != 0;
    ASSERT_EQ(used, j.items.size());
    bool unpitched = false;
    for (const JsonValue& n : j.items) {
        if (!n["pitched"].boolean) {
            unpitched = true;
            EXPECT_EQ(JsonValue::kNull, n["note"].kind) << n["slot"].text;
            continue;
        }
        double hz = n["hz"].number;
        // MIDI note 69 is A4 at 440 Hz, and the part beyond the nearest whole note, times 100, is
        // the cents. The tolerance has two parts: 0.06 for the rounded cents, and what 0.05 Hz of
        // rounding means at this frequency, for example about 0.87 cents at 100 Hz.
        double midi = 69 + 12 * std::log2(hz / 440);
        // Both figures are rounded to a tenth.
        EXPECT_NEAR(n["cents"].number, (midi - std::round(midi)) * 100, 0.06 + 1200 * 0.05 / hz / std::log(2.0))
            << n["slot"].text;
    }
    EXPECT_TRUE(unpitched);   // the demo bank has drums
    Result text = Run({"notes", rom, "04"});
    ASSERT_EQ(0, text.code) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("04    unpitched")) << text.out;
    Result unused = Run({"notes", rom, "3F"});
    EXPECT_EQ(1, unused.code);
    EXPECT_NE(std::string::npos, unused.err.find("unused")) << unused.err;
    // export --all writes the same note above each used slot's entry.
    ASSERT_EQ(0, Run({"export", rom, "--all", dir + "/pack"}).code);
    std::vector<uint8_t> toml = ReadBytes(dir + "/pack/bank.toml");
    std::string t(toml.begin(), toml.end());
    size_t comments = 0;
    for (size_t at = t.find("# At pitch 1000: "); at != std::string::npos; at = t.find("# At pitch 1000: ", at + 1))
        comments++;
    // Unpitched slots are counted as well: their entries carry a comment too.
    EXPECT_EQ(used, comments);
}

}  // namespace

#endif  // TARN_TARNSAMPLES
