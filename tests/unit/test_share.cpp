// test_share.cpp - many hands on one ROM, natively: the lock that keeps changing runs apart
// (refused at once, or waited for with --wait), trials of two runs at once, a read-only ROM,
// inputs that are not regular files or pass their limits, and exports that keep what is
// there and never write through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bank/SPCM.h"
#include "brr/brr.h"
#include "brr/wav.h"
#include "platform/platform.h"
#include "support/child.h"
#include "support/fixture.h"
#include "support/progdir.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/manifest.h"

#if defined(TARN_TARNSAMPLES) && defined(TARN_SNESBRR)
namespace {

// A tone of n samples: 2,000 of them store in 1,143 bytes, three of which fit a new bank.
std::vector<int16_t> Tone(int n)
{
    // A count of zero or less gives an empty tone instead of a huge vector.
    std::vector<int16_t> v(size_t(n > 0 ? n : 0));
    // A sawtooth with a period of 64 samples, from -19200 up to 63 * 600 - 19200 = 18600, well
    // inside 16 bits.
    for (int i = 0; i < n; i++) v[size_t(i)] = int16_t((i % 64) * 600 - 19200);
    return v;
}

std::string Text(const std::string& path)
{
    std::vector<uint8_t> b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// Gives each test a program folder of its own with a ROM that has a bank at 80200h and a WAV file
// of 2,000 samples. The tests start the real programs as child processes, then judge them by exit
// code, stderr and the files left behind.
class Share : public ::testing::Test {
protected:
    std::string dir, rom, wav;

    void SetUp() override
    {
        dir = MakeProgramDir();
        ASSERT_FALSE(dir.empty());
        rom = dir + "/game.smc";
        wav = dir + "/tone.wav";
        ASSERT_TRUE(WriteWav(wav, Tone(2000)));
        ASSERT_TRUE(WriteBytes(rom, DemoRomWithBank(0x80200)));
    }
    void TearDown() override { RemoveTree(dir); }

    // The program's path goes first, as argv[0], and the child is given a limit in seconds, so
    // that one which blocks shows up as hung instead of stopping the tests.
    ChildRun Run(const char* program, const std::vector<std::string>& args, int seconds = 60)
    {
        ChildDesc desc;
        desc.args.push_back(program);
        desc.args.insert(desc.args.end(), args.begin(), args.end());
        return RunChild(desc, dir, seconds);
    }
    ChildRun Cli(const std::vector<std::string>& args) { return Run(TARN_TARNSAMPLES, args); }
    // Starts tarnsamples with args, its stderr into errPath.
    pid_t Start(const std::vector<std::string>& args, const std::string& errPath)
    {
        // Unlike Run, this returns while the child is still running. The caller has to collect it
        // with WaitChild, and children that run together need separate errPath files to keep their
        // messages apart.
        ChildDesc desc;
        desc.args.push_back(TARN_TARNSAMPLES);
        desc.args.insert(desc.args.end(), args.begin(), args.end());
        desc.err = errPath;
        return StartChild(desc);
    }
    bool Used(int slot)
    {
        // Reads the ROM from disk again on each call, so the answer is what the child runs wrote
        // and not a bank this process read earlier. Call it once the writers have ended.
        AdoptRom(ReadBytes(rom));
        // A start address of 0 marks a slot without a sample.
        return SPCMReadIn(nullptr) == 0 && uint16_t(SPCMFetchStart(slot)) != 0;
    }
};

// Only the beginning of the message: the holder's PID follows and differs from run to run.
const char kInUse[] = "Error: ROM is in use by another program";

TEST_F(Share, AHeldRomIsRefusedAtOnceWithItsHolderOrWaitedForWithWait)
{
    const std::vector<uint8_t> before = ReadBytes(rom);
    PlatHeldFile held;
    // The test process itself takes the hold, which is why the PID in the expected messages is
    // that of getpid().
    ASSERT_EQ(PLAT_HELD, PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &held));
    const std::string holder = " (PID " + std::to_string(long(getpid())) + ")\n";
    // Only the first list spells out its type; the loop takes its element type from there, since
    // bare braces give none.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"insert", rom, "20", wav}, {"delete", rom, "00"},
          {"setup", rom, "88200"}}) {
        ChildRun r = Cli(args);
        EXPECT_EQ(1, r.code) << args[0];
        EXPECT_EQ(kInUse + holder, r.err) << args[0];
    }
    // Reading is open to others.
    EXPECT_EQ(0, Cli({"list", rom}).code);
    // An export writes a file of its own but only reads the ROM, so the hold does not stop it.
    EXPECT_EQ(0, Cli({"export", rom, "00", dir + "/00.brr"}).code);
    EXPECT_EQ(before, ReadBytes(rom));

    // With --wait the run says so, waits, and goes on once the holder lets go.
    const std::string err = dir + "/wait.err";
    pid_t waiter = Start({"insert", rom, "20", wav, "--wait"}, err);
    ASSERT_GT(waiter, 0);
    // The notice is the refusal without "Error: ". Cutting the last character of holder drops its
    // newline, so that the sentence can go on after the PID.
    const std::string said = std::string("ROM is in use by another program") +
                             holder.substr(0, holder.size() - 1) + "; waiting for it...\n";
    // Looks up to 1000 times, 10 ms apart, so for about 10 seconds, and goes on as soon as the
    // whole notice is there. A fixed sleep would be either slow or too short on a busy machine.
    for (int i = 0; i < 1000 && Text(err) != said; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(said, Text(err));
    // Has to come before the release: from then on the waiter may change the ROM at once.
    EXPECT_EQ(before, ReadBytes(rom));
    PlatReleaseFile(&held);
    ChildEnd end = WaitChild(waiter, 60);
    EXPECT_TRUE(end.exited && end.code == 0);
    // An exit code of 0 alone would not show that the insert took place after the wait, so the
    // slot is looked up in the file.
    EXPECT_TRUE(Used(0x20));
}

// Two runs at once, each inserting into a slot of its own, a bounded number of times: each
// ends with both samples in the ROM, or with one run refused and its sample not in it.
TEST_F(Share, TwoNativeRunsAtOnceNeverLoseAChange)
{
    // Written back before each trial, so that slots 20h and 21h start out empty and a sample from
    // the trial before cannot pass for a new one.
    const std::vector<uint8_t> fresh = ReadBytes(rom);
    const int kTrials = 30;
    int both = 0, firstRefused = 0, secondRefused = 0, lost = 0;
    for (int t = 0; t < kTrials; t++) {
        ASSERT_TRUE(WriteBytes(rom, fresh));
        const std::string errA = dir + "/a.err", errB = dir + "/b.err";
        // The second starts a little later each time: from at once to after the first ends.
        pid_t a = Start({"insert", rom, "20", wav}, errA);
        // The delay grows from 0 to 29 * 300 = 8700 microseconds, which moves the second start
        // across the stretch in which the first run reads, changes and writes the ROM.
        std::this_thread::sleep_for(std::chrono::microseconds(t * 300));
        pid_t b = Start({"insert", rom, "21", wav}, errB);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        // Both runs have to be over before the ROM is read below; otherwise a write still under
        // way could look like a lost change.
        ChildEnd ea = WaitChild(a, 60), eb = WaitChild(b, 60);
        const bool okA = ea.exited && ea.code == 0, okB = eb.exited && eb.code == 0;
        const bool inA = Used(0x20), inB = Used(0x21);
        // A refusal is the lock's, with a clean message.
        if (!okA) {
            // Position 0 means the text begins with the lock's message; the PID behind it is left
            // open. Any other cause of failure shows up here with its full text.
            EXPECT_EQ(0u, Text(errA).find(kInUse)) << Text(errA);
        }
        if (!okB) {
            EXPECT_EQ(0u, Text(errB).find(kInUse)) << Text(errB);
        }
        // A trial is lost when an exit code and the ROM disagree: if both runs report success but
        // slot 20h is empty, the second wrote over the first one's change. Both being refused
        // counts as well, since one of the two should get the lock.
        if (okA != inA || okB != inB || (!okA && !okB))
            lost++;
        else if (okA && okB)
            both++;
        else if (!okA)
            firstRefused++;
        else
            secondRefused++;
    }
    // How the trials divide depends on the machine's timing, so these counts are only printed; the
    // test insists on lost being 0 and nothing else.
    printf("two native runs, %d trials: both kept %d, first refused %d, second refused %d, "
           "failed %d\n", kTrials, both, firstRefused, secondRefused, lost);
    EXPECT_EQ(0, lost);
}

TEST_F(Share, AReadOnlyRomIsRefusedForChangesEvenWhereTheRunCouldWriteIt)
{
    // Mode bits do not stop root from opening a file for writing, so under such a user the refusal
    // has to come from looking at the mode, not from a failed open.
    ASSERT_EQ(0, chmod(rom.c_str(), 0444));
    const std::vector<uint8_t> before = ReadBytes(rom);
    const std::string manifest = dir + "/m.toml";
    // An empty manifest asks for no change, yet apply must refuse the read-only ROM all the same.
    ASSERT_TRUE(WriteBytes(manifest, {}));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"insert", rom, "20", wav}, {"delete", rom, "00"},
          {"setup", rom, "88200"}, {"apply", rom, manifest}}) {
        ChildRun r = Cli(args);
        EXPECT_EQ(1, r.code) << args[0];
        EXPECT_EQ("Error: ROM is read-only: " + rom + "\n", r.err) << args[0];
    }
    EXPECT_EQ(0, Cli({"list", rom}).code);
    // The same manifest and ROM pass with --dry-run, which writes nothing.
    EXPECT_EQ(0, Cli({"apply", rom, manifest, "--dry-run"}).code);
    EXPECT_EQ(before, ReadBytes(rom));
}

// A run of one of the programs that must be refused: its exit code and all it writes to stderr.
struct Case {
    const char* program;
    std::vector<std::string> args;
    int code;
    // Compared in full, so a second message or a stray warning fails the case too.
    std::string err;
};

TEST_F(Share, InputsThatAreNotRegularFilesAreRefusedBeforeAnyRead)
{
    // Opening a pipe for reading blocks until somebody opens it for writing, and here nobody does.
    // A program that opens its input before it checks the kind of file would hang.
    for (const char* name : {"pipe.smc", "pipe.wav", "pipe.brr", "pipe.toml"})
        ASSERT_EQ(0, mkfifo((dir + "/" + name).c_str(), 0600));
    // /dev/zero has no end, so a program that reads until the end of the file would not finish.
    // Going through a link also shows that the check looks at what the link leads to.
    for (const char* name : {"zero.smc", "zero.wav", "zero.brr", "zero.toml"})
        ASSERT_EQ(0, symlink("/dev/zero", (dir + "/" + name).c_str()));
    ASSERT_EQ(0, mkdir((dir + "/folder.wav").c_str(), 0700));
    const std::string names = dir + "/names.toml";
    ASSERT_TRUE(WriteBytes(names, {}));
    {
        // The file key stands on the third line, which is where the ":3:" in the expected message
        // comes from. The manifest itself is a regular file; only the sample it names is not.
        const std::string t = "[[sample]]\nslot = \"20\"\nfile = \"pipe.wav\"\n";
        ASSERT_TRUE(WriteBytes(names, std::vector<uint8_t>(t.begin(), t.end())));
    }
    const std::string d = dir + "/";
    // tarnsamples ends with 1 when it refuses an input, snesbrr with 2.
    const Case cases[] = {
        {TARN_TARNSAMPLES, {"list", d + "pipe.smc"}, 1,
         "Error: Invalid ROM path: " + d + "pipe.smc (not a regular file)\n"},
        {TARN_TARNSAMPLES, {"insert", d + "zero.smc", "20", wav}, 1,
         "Error: Invalid ROM path: " + d + "zero.smc (not a regular file)\n"},
        {TARN_TARNSAMPLES, {"insert", rom, "20", d + "pipe.wav"}, 1,
         "Error: Cannot use the WAV file " + d + "pipe.wav: not a regular file\n"},
        {TARN_TARNSAMPLES, {"insert", rom, "20", d + "zero.wav"}, 1,
         "Error: Cannot use the WAV file " + d + "zero.wav: not a regular file\n"},
        {TARN_TARNSAMPLES, {"insert", rom, "20", d + "folder.wav"}, 1,
         "Error: Cannot use the WAV file " + d + "folder.wav: not a regular file\n"},
        {TARN_TARNSAMPLES, {"insert", rom, "20", d + "pipe.brr"}, 1,
         "Error: Cannot read the BRR file " + d + "pipe.brr (not a regular file)\n"},
        {TARN_TARNSAMPLES, {"apply", rom, d + "zero.toml"}, 1,
         "Error: Cannot read the manifest " + d + "zero.toml (not a regular file)\n"},
        {TARN_TARNSAMPLES, {"apply", rom, d + "pipe.toml"}, 1,
         "Error: Cannot read the manifest " + d + "pipe.toml (not a regular file)\n"},
        {TARN_TARNSAMPLES, {"apply", rom, names}, 1,
         "Error: " + names + ":3: file \"pipe.wav\" is not a regular file (" + d + "pipe.wav)\n"},
        {TARN_SNESBRR, {d + "pipe.wav", "-e", d + "out.brr"}, 2,
         "snesbrr: Cannot use the WAV file " + d + "pipe.wav: not a regular file\n"},
        {TARN_SNESBRR, {d + "zero.brr", "-d", d + "out.wav"}, 2,
         "snesbrr: " + d + "zero.brr: cannot read: not a regular file\n"},
    };
    const std::vector<uint8_t> before = ReadBytes(rom);
    for (const Case& c : cases) {
        // 20 seconds is ample for a refusal; a child that blocks on a pipe or keeps reading zeros
        // runs into the limit and is reported as hung.
        ChildRun r = Run(c.program, c.args, 20);
        std::string what = c.args[0] + " " + c.args.back();
        EXPECT_FALSE(r.hung) << what;
        EXPECT_EQ(c.code, r.code) << what;
        EXPECT_EQ(c.err, r.err) << what;
    }
    EXPECT_EQ(before, ReadBytes(rom));
    // The refusal has to come before the output is created, or an empty file would be left behind.
    EXPECT_FALSE(Exists(d + "out.brr"));
    EXPECT_FALSE(Exists(d + "out.wav"));
}

// A file of size bytes that takes no room: a hole.
bool Sparse(const std::string& path, long long size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // Growing an empty file this way leaves a hole that reads as zeros, so even the 1 GiB file
    // needs next to no disk space.
    bool ok = ftruncate(fd, off_t(size)) == 0;
    close(fd);
    return ok;
}

TEST_F(Share, InputsPastTheirLimitsAreRefusedBeforeTheyAreRead)
{
    const std::string d = dir + "/";
    // One byte over the limit is the smallest size that must be refused.
    ASSERT_TRUE(Sparse(d + "big.smc", kRomFileLimit + 1));
    ASSERT_TRUE(Sparse(d + "big.wav", (long long)kWavFileLimit + 1));
    // The BRR and manifest limits are 1 MiB, small enough to write the files out in full.
    ASSERT_TRUE(WriteBytes(d + "big.brr", std::vector<uint8_t>(kBrrFileLimit + 1, 0)));
    ASSERT_TRUE(WriteBytes(d + "big.toml", std::vector<uint8_t>(kManifestLimit + 1, ' ')));
    const Case cases[] = {
        {TARN_TARNSAMPLES, {"list", d + "big.smc"}, 1,
         "Error: ROM is larger than the limit of 67108864 bytes (64 MiB): " + d + "big.smc\n"},
        {TARN_TARNSAMPLES, {"insert", rom, "20", d + "big.wav"}, 1,
         "Error: Cannot use the WAV file " + d + "big.wav: larger than the limit of 1073741824 bytes\n"},
        {TARN_TARNSAMPLES, {"insert", rom, "20", d + "big.brr"}, 1,
         "Error: Cannot read the BRR file " + d + "big.brr (larger than the limit of 1048576 bytes)\n"},
        {TARN_TARNSAMPLES, {"apply", rom, d + "big.toml"}, 1,
         "Error: Cannot read the manifest " + d + "big.toml (larger than the limit of 1048576 bytes)\n"},
        {TARN_SNESBRR, {d + "big.wav", "-e", d + "out.brr"}, 2,
         "snesbrr: Cannot use the WAV file " + d + "big.wav: larger than the limit of 1073741824 bytes\n"},
        {TARN_SNESBRR, {d + "big.brr", "-d", d + "out.wav"}, 2,
         "snesbrr: " + d + "big.brr: cannot read: larger than the limit of 1048576 bytes\n"},
    };
    for (const Case& c : cases) {
        ChildRun r = Run(c.program, c.args, 20);
        std::string what = c.args[0] + " " + c.args.back();
        EXPECT_EQ(c.code, r.code) << what;
        EXPECT_EQ(c.err, r.err) << what;
    }
    // At the limit a manifest is read (and then found to name nothing).
    ASSERT_TRUE(WriteBytes(d + "big.toml", std::vector<uint8_t>(kManifestLimit, ' ')));
    // Exactly the limit is still allowed. Only the word "limit" is looked for, because the run may
    // have other things to say about a manifest of nothing but spaces.
    EXPECT_EQ(std::string::npos, Cli({"apply", rom, d + "big.toml"}).err.find("limit"));
}

TEST_F(Share, ASingleSlotExportKeepsWhatIsThereUnlessForced)
{
    const std::string out = dir + "/sitar.wav";
    // Four bytes that cannot be a WAV file, so an overwrite is sure to show when the file is
    // compared.
    const std::vector<uint8_t> recording = {'m', 'i', 'n', 'e'};
    ASSERT_TRUE(WriteBytes(out, recording));
    ChildRun r = Cli({"export", rom, "04", out});
    EXPECT_EQ(1, r.code);
    EXPECT_EQ("Error: " + out + " is already there; give --force to overwrite it.\n", r.err);
    EXPECT_EQ(recording, ReadBytes(out));
    r = Cli({"export", rom, "04", out, "--force"});
    EXPECT_EQ(0, r.code) << r.err;
    EXPECT_NE(recording, ReadBytes(out));

    // A link in the output's place, even one that names nothing, is there too; forced, the
    // link itself is replaced and the file it names is left as it was.
    const std::string mine = dir + "/mine.brr", link = dir + "/link.brr", dangling = dir + "/gone.brr";
    ASSERT_TRUE(WriteBytes(mine, recording));
    ASSERT_EQ(0, symlink(mine.c_str(), link.c_str()));
    // A check that follows links would find nothing here and take the name for free; writing would
    // then create the file the link names. The test below for dir + "/nothing" would catch that.
    ASSERT_EQ(0, symlink((dir + "/nothing").c_str(), dangling.c_str()));
    EXPECT_EQ(1, Cli({"export", rom, "04", link}).code);
    EXPECT_EQ(1, Cli({"export", rom, "04", dangling}).code);
    EXPECT_FALSE(Exists(dir + "/nothing"));
    ASSERT_EQ(0, Cli({"export", rom, "04", link, "--force"}).code);
    struct stat st;
    // lstat looks at the name itself. stat would follow a link that was still there to mine.brr
    // and report a regular file either way.
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Had the forced export opened the link for writing, the encoded sample would have landed in
    // this file.
    EXPECT_EQ(recording, ReadBytes(mine));
}

TEST_F(Share, ExportAllReplacesLinksInTheFolderAndNeverWritesThroughThem)
{
    const std::string pack = dir + "/pack", outside = dir + "/outside";
    ASSERT_EQ(0, Cli({"export", rom, "--all", pack}).code);
    // Kept as the reference: the ROM does not change in this test, so the forced export at the end
    // has to produce the same bytes again.
    const std::vector<uint8_t> brr = ReadBytes(pack + "/00.brr"), toml = ReadBytes(pack + "/bank.toml");
    ASSERT_EQ(0, mkdir(outside.c_str(), 0700));
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p'};
    // Swaps one sample and the manifest for links to files outside the folder, so that both kinds
    // of output are tested.
    for (const char* name : {"00.brr", "bank.toml"}) {
        ASSERT_TRUE(WriteBytes(outside + "/" + name, keep));
        ASSERT_EQ(0, unlink((pack + "/" + name).c_str()));
        ASSERT_EQ(0, symlink((outside + "/" + name).c_str(), (pack + "/" + name).c_str()));
    }
    // Without --force the folder's contents, links included, are enough for a refusal.
    ChildRun r = Cli({"export", rom, "--all", pack});
    EXPECT_EQ(1, r.code);
    r = Cli({"export", rom, "--all", pack, "--force"});
    ASSERT_EQ(0, r.code) << r.err;
    for (const char* name : {"00.brr", "bank.toml"}) {
        // Unchanged contents outside show that nothing was written through the links; the lstat
        // below shows that a regular file has taken the link's place.
        EXPECT_EQ(keep, ReadBytes(outside + "/" + name)) << name;
        struct stat st;
        ASSERT_EQ(0, lstat((pack + "/" + name).c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
    }
    EXPECT_EQ(brr, ReadBytes(pack + "/00.brr"));
    EXPECT_EQ(toml, ReadBytes(pack + "/bank.toml"));
}

}  // namespace
#endif
