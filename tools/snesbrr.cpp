// snesbrr.cpp - the codec's command line: WAV to BRR (-e, -r, -l) and BRR to a 32 kHz preview WAV (-d -p).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "brr/brr.h"
#include "brr/exitcodes.h"
#include "brr/note.h"
#include "brr/pipeline.h"
#include "brr/pitch.h"
#include "brr/resample.h"
#include "brr/version.h"
#include "brr/wav.h"
#include "common/verdict.h"
#include "platform/platform.h"
#include "tools/progress.h"

// Turns one command line into one run of the codec: a WAV file encoded to BRR, a BRR file decoded
// to a preview WAV, or the note of either printed. Run has the arguments sorted into a CommandLine
// of raw texts, refuses combinations that make no sense, then hands over to Encode, Note or
// Decode. Each step returns an exit code or a Verdict that carries one, and the first failure ends
// the run with a line on stderr. Output bytes are built whole in memory and written last, so a
// refused input never touches the output file. File names and option texts are pointers into argv,
// which lives as long as the program.
static const char kHelp[] =
    "Usage: snesbrr IN.wav -e [-r HZ | --tune NOTE@PITCH [--root NOTE]]\n"
    "                         [-l N|smpl [--loop-end M]] [-g] OUT.brr\n"
    "       snesbrr IN.brr -d [-p HEX] OUT.wav\n"
    "       snesbrr IN.wav|IN.brr -n|--note [--root NOTE] [-l N|smpl [--loop-end M]]\n"
    "Options may stand before, between or after the file names; -- ends the options.\n"
    "\n"
    "  -e        encode the WAV file IN.wav into the BRR file OUT.brr\n"
    "  -r HZ     resample to HZ (decimal, 1000 to 128000, a fraction allowed: 2000.5)\n"
    "            before encoding, with libsoxr at its very-high quality\n"
    "  -l N      loop the encoding at input sample N (decimal; 0 = no loop), counted at\n"
    "            the file's own rate (with -r the tool scales it). The loop begins at\n"
    "            byte ceil(N' / 16) * 9 of OUT.brr, N' the loop start at the output rate;\n"
    "            a loop body whose length is not a multiple of 16 samples is repeated\n"
    "            until it fills whole blocks. LOOP is set from the loop block to the last\n"
    "            block, END + LOOP on the last block.\n"
    "  -l smpl   loop as the file's smpl chunk says: its first loop, from its start to\n"
    "            its end (the last sample of the loop, included)\n"
    "  --loop-end M  the loop's last input sample by hand (decimal, at the file's rate)\n"
    "  -g        Gaussian-aware: choose the BRR data for what the console plays at\n"
    "            pitch 1000 (the decoded samples through its interpolation, which\n"
    "            softens the treble) instead of for the decoded samples themselves;\n"
    "            a loop is judged across its seam into the next pass. The treble comes\n"
    "            out as recorded at pitches near 1000; the same layout and sizes as\n"
    "            without -g. A bright full-scale input that cannot be matched is held\n"
    "            within the range the interpolation plays without overflow.\n"
    "  --tune NOTE@PITCH  resample so that DSP pitch PITCH (hexadecimal, 1 to 3fff)\n"
    "            plays NOTE: C4, F#3, Eb5 (C4 is MIDI note 60, A4 440 Hz), optionally\n"
    "            with cents (A4-12), or a frequency (440Hz). With a loop, the rate is the\n"
    "            nearest at which the loop is a whole number of samples; the tuning wins\n"
    "            over a block-aligned loop. One line on stdout gives the rate, what\n"
    "            remains of the tuning in cents and whether the loop was unrolled.\n"
    "            Refused (exit 3) when the recording has no clear pitch.\n"
    "  --root NOTE  the recording's note, in place of the one detected\n"
    "  -n, --note  report the note of IN on stdout: of a WAV file, the fundamental of\n"
    "            its sustained part (the loop played on), the smpl chunk settling an\n"
    "            octave, with where it came from (detected, smpl, given or none); of a\n"
    "            BRR file, the note it plays at pitch 1000 as the console plays it\n"
    "  -d        decode the BRR file IN.brr into OUT.wav as the console plays it\n"
    "  -p HEX    the voice pitch, 0 to 3fff hexadecimal without prefix (default 1000,\n"
    "            one BRR sample per output sample)\n"
    "  --help    show this text;  --version  show the version\n"
    "\n"
    "Encoding: WAV PCM 8/16/24/32-bit, float 32/64-bit or extensible, any channels\n"
    "(averaged to mono), any rate (kept unless -r is given: input sample n is BRR\n"
    "sample n). The encoder loops from the loop start to the end of its input, so the\n"
    "input is cut after the loop end; without an end the loop runs to the last sample.\n"
    "A loop that starts at the first sample is stored after one pass of the loop.\n"
    "Output is 9 bytes per 16 samples and nothing else. Without a loop the input is\n"
    "followed by at least 10 samples of silence and a silent END block, the fewest\n"
    "that let every input sample be played at any pitch (the console goes quiet on\n"
    "entering the END block, before the samples just ahead of it are played): N\n"
    "samples take (ceil((N + 10) / 16) + 1) * 9 bytes.\n"
    "\n"
    "Decoding renders 16-bit mono PCM at 32000 Hz at full voice volume (no envelope):\n"
    "5 silent key-on ticks, then the Gaussian-interpolated voice at the pitch. An\n"
    "unlooped stream ends where the console silences it (on entering its END block).\n"
    "A looped stream (last block END + LOOP; the loop block is the first block with\n"
    "LOOP set) plays its first pass, the loop once more, and further loops until 3 s\n"
    "have passed. At pitch 0 the counter stands still: 3 s of the voice's first output.\n"
    "Every preview stops at 60 s. A BRR file whose length is not a multiple of 9 is\n"
    "decoded to its last whole block, with a warning.\n"
    "\n"
    "IN must be a regular file (not a pipe, a device or a folder) of at most 1 GiB (a\n"
    "WAV file) or 1 MiB (a BRR file); anything else is refused before it is read.\n"
    "\n"
    "On failure one line goes to stderr, OUT is neither created nor changed, and the\n"
    "exit code tells the kind:\n"
    "  0  success (nothing is printed but -n's note and --tune's line)\n"
    "  1  bad command line\n"
    "  2  the input file could not be read: missing, not a regular file, or too large\n"
    "  3  the input is malformed, unsupported (e.g. compressed), holds no samples,\n"
    "     gives no sample rate to resample from, or cannot be tuned\n"
    "  4  the loop lies outside the sample: its start at or past the end, its end\n"
    "     before its start or past the end, or too short for the rate\n"
    "  5  the output file could not be written\n"
    "  6  the input is too long to convert in the memory available\n"
    "  7  -l smpl: the file has no smpl chunk, none with a loop, or its loop is not\n"
    "     a forward loop\n";

static const char* inputName;   // the input file, for the message of a failure anywhere

// Hands code back unchanged, so that a caller can print its message and leave in one statement:
// return Fail(...). A null file marks a command line error, and the message then points to --help
// instead of naming a file.
static int Fail(int code, const char* file, const char* why)
{
    if (file)
        fprintf(stderr, "snesbrr: %s: %s\n", file, why);
    else
        fprintf(stderr, "snesbrr: %s (see snesbrr --help)\n", why);
    return code;
}

// Reads the whole file; refused (kSnesbrrCannotRead) with the reason when it cannot be read.
static Verdict ReadAll(const char* path, std::vector<uint8_t>& data)
{
    // The limit is the one for BRR files. WAV input does not come through here; EncodeRead reads
    // it.
    int r = PlatReadWholeFile(path, data, kBrrFileLimit);
    if (r != PLAT_READ_OK)
        return FailedWith(kSnesbrrCannotRead, "cannot read: " + PlatReadProblem(r, kBrrFileLimit));
    return Done();
}

// Replaces path with data in one step, so that a failure never leaves path created or
// changed; refused (kSnesbrrCannotWrite) with the reason. Not synced: the window runs the tool once per
// candidate of a loop range search and reads each output at once, where a disk flush per
// run would only cost time.
static Verdict WriteReplacing(const char* path, const std::vector<uint8_t>& data)
{
    // The final 0 is the choice not to sync described above.
    if (PlatReplaceFile(path, data.data(), data.size(), 0) == PLAT_REPLACED) return Done();
    // errno is read at once, before another library call can change it.
    return Failed(kSnesbrrCannotWrite, "cannot write: %s", strerror(errno));
}

// Reads a whole decimal text with an optional sign into v. False means the text is not a number,
// and v is then left as it was. A number too large for long long still counts as one, so callers
// have to check the range, and the sign, themselves.
static bool ParseDecimal(const char* s, long long& v)
{
    // p serves only to step over the sign for the check that at least one digit follows; strtoll
    // below starts at s and reads the sign itself.
    const char* p = s;
    if (*p == '-' || *p == '+') p++;
    if (!*p) return false;
    // strtoll alone would skip leading spaces and stop quietly at the first other character, so
    // "12x" would pass as 12. Testing each character first refuses it.
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a new one without this.
    errno = 0;
    v = strtoll(s, nullptr, 10);
    // Overflow keeps its sign: twenty nines become 2^62, a huge but valid position, while minus
    // twenty nines become -1, which the callers' n < 0 test refuses.
    if (errno == ERANGE) v = s[0] == '-' ? -1 : (1LL << 62);
    return true;
}

// Reads hexadecimal digits in either case, without sign or prefix: "0x10" fails at the x. On
// failure v may already hold the digits read so far ("12g" leaves 12h), so it is of use only when
// the result is true.
static bool ParseHex(const char* s, unsigned& v)
{
    size_t n = strlen(s);
    // Eight digits fill 32 bits exactly, so the sum below cannot overflow.
    if (n == 0 || n > 8) return false;
    v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return false;
        // Each digit moves the earlier ones up by four bits: "3fff" goes 3, 63, 1023, 16383.
        v = v * 16 + d;
    }
    return true;
}

// Encodes the request's WAV file into out. The pipeline's messages name the file themselves.
static int Encode(EncodeRequest req, const char* out)
{
    // req is a copy, so setting the callback leaves the caller's request alone. ProgressTell stays
    // silent until ProgressBegin has given it an output.
    req.progress = ProgressTell;
    EncodeSource src;
    EncodeResult res;
    // From here v holds the first failure: each later stage runs only while v is good, and the
    // message is printed once, after the last stage. Warnings are printed even if the read failed.
    Verdict v = EncodeRead(req, src);
    for (const std::string& w : src.warnings)
        fprintf(stderr, "snesbrr: %s: warning: %s\n", req.path.c_str(), w.c_str());
    // EncodeTune may add warnings to the same list. Remembering how many are already out lets the
    // second loop print just the new ones.
    size_t shown = src.warnings.size();
    if (v && req.tuneHz > 0) v = EncodeTune(req, src);
    for (size_t i = shown; i < src.warnings.size(); i++)
        fprintf(stderr, "snesbrr: %s: warning: %s\n", req.path.c_str(), src.warnings[i].c_str());
    double rate = 0;
    // The rate is settled after tuning, because src carries the tuned rate. It is kept here as
    // well, since the line on stdout at the end shows it.
    if (v) v = EncodeRate(req, src, &rate);
    // Begin and End enclose the encoding as a pair. End has to come before any message below, so
    // that the text starts on a cleared line instead of behind the percentage.
    ProgressBegin("Encoding");
    if (v) v = EncodeAt(req, src, rate, res);
    ProgressEnd();
    if (!v) {
        // Printed directly and not through Fail, because the pipeline's message already names the
        // file; Fail would put a name in front of it again.
        fprintf(stderr, "snesbrr: %s\n", v.message.c_str());
        return v.code;
    }
    // A failure here concerns the output, so Fail is given out. The tuning line follows only once
    // the file is in place.
    if (Verdict w = WriteReplacing(out, res.bytes); !w) return Fail(w.code, out, w.message.c_str());
    if (src.tunedRate > 0)
        printf("Tuned: %s Hz, %+.2f cents from %s%s\n", EncodeRateText(rate).c_str(), src.tuneCents,
               req.tuneWhat.c_str(),
               !src.loop.on ? "" : BrrPlanUnrolled(res.plan) ? "; the loop was unrolled"
                                                             : "; the loop was not unrolled");
    return kSnesbrrOk;
}

// The note as -n prints it: "A4 -3.1 cents, 439.2 Hz".
static std::string NoteText(double hz)
{
    BrrNote n = BrrNoteOf(hz);
    char text[64];
    snprintf(text, sizeof text, "%s %+.1f cents, %.1f Hz", BrrNoteName(n.midi).c_str(), n.cents, hz);
    return text;
}

// Prints the note of a WAV file (its root) or a BRR file (what it plays at pitch 1000).
static int Note(const EncodeRequest& req)
{
    const char* in = req.path.c_str();
    size_t n = req.path.size();
    // The name alone decides the kind, and only these two spellings count: "a.Brr" is read as a
    // WAV file. The length test keeps in + n - 4 from pointing before a name shorter than four
    // characters.
    bool brr = n >= 4 && (!strcmp(in + n - 4, ".brr") || !strcmp(in + n - 4, ".BRR"));
    if (brr) {
        std::vector<uint8_t> data;
        if (Verdict r = ReadAll(in, data); !r) return Fail(r.code, in, r.message.c_str());
        // Rounds down to whole blocks: 20 bytes give 2 blocks, 18 bytes. The loop search and the
        // pitch detection must both get this length, not the file's.
        size_t whole = data.size() / kBrrBlockBytes * kBrrBlockBytes;
        if (whole == 0) return Fail(kSnesbrrBadFormat, in, "holds no whole 9-byte BRR block");
        BrrPitch p = BrrDetectStreamPitch(data.data(), whole, BrrFindLoopBlock(data.data(), whole));
        if (p.pitched) printf("%s: at pitch 1000: %s\n", in, NoteText(p.hz).c_str());
        else printf("%s: at pitch 1000: no clear pitch\n", in);
        // Finding no clear pitch is an answer, not a failure, so the exit code is success either
        // way.
        return kSnesbrrOk;
    }
    EncodeSource src;
    Verdict v = EncodeRead(req, src);
    // Runs before the warnings are printed, so that one loop shows those of the read and of the
    // root search together.
    if (v) EncodeRoot(req, src);
    for (const std::string& w : src.warnings)
        fprintf(stderr, "snesbrr: %s: warning: %s\n", in, w.c_str());
    if (!v) {
        fprintf(stderr, "snesbrr: %s\n", v.message.c_str());
        return v.code;
    }
    // A root can have a frequency though the recording has no clear pitch, for instance when its
    // note was given by --root. The line then shows the note and says so.
    if (src.root.hz > 0)
        printf("%s: %s (%s%s)\n", in, NoteText(src.root.hz).c_str(),
               BrrRootSourceName(src.root.source), src.root.pitched ? "" : "; no clear pitch");
    else
        printf("%s: no clear pitch\n", in);
    return kSnesbrrOk;
}

// Renders the whole blocks of a BRR file and writes them as a WAV file. pitch must already lie
// within kBrrPitchMax, which Run sees to, so the narrowing to 16 bits loses nothing.
static int Decode(const char* in, const char* out, unsigned pitch)
{
    std::vector<uint8_t> data;
    if (Verdict r = ReadAll(in, data); !r) return Fail(r.code, in, r.message.c_str());
    // A tail shorter than a block is dropped with a warning: 1000 bytes decode as 111 blocks, 999
    // bytes. Fewer than 9 bytes leave nothing to play and are refused.
    size_t blocks = data.size() / kBrrBlockBytes;
    if (blocks == 0) return Fail(kSnesbrrBadFormat, in, "holds no whole 9-byte BRR block");
    if (data.size() % kBrrBlockBytes != 0)
        fprintf(stderr, "snesbrr: %s: warning: length %zu is not a multiple of 9; decoding its %zu whole blocks\n",
                in, data.size(), blocks);
    std::vector<int16_t> pcm = BrrPreview(data.data(), blocks * kBrrBlockBytes, uint16_t(pitch));
    std::vector<uint8_t> wav = WavWrite(pcm.data(), pcm.size(), kBrrOutputRate);
    if (Verdict w = WriteReplacing(out, wav); !w) return Fail(w.code, out, w.message.c_str());
    return kSnesbrrOk;
}

// The command line as given: the file names, the mode and each option's text.
struct CommandLine {
    const char* files[2] = {nullptr, nullptr};
    int nfiles = 0;
    // The three modes are separate flags, not one value, so that Run can tell when two are given
    // together. Repeating the same one does no harm.
    bool enc = false, dec = false, note = false, gauss = false;
    // Null means the option was not given. The texts are not checked while the arguments are read;
    // ReadEncodeRequest and Run do that, so a repeated option simply keeps its last text.
    const char* loopText = nullptr;
    const char* pitchText = nullptr;
    const char* rateText = nullptr;
    const char* endText = nullptr;
    const char* rootText = nullptr;
    const char* tuneText = nullptr;
};

// Where an option that takes a value keeps it: -l, -p, -r or --loop-end.
static const char** ValueOf(CommandLine& c, const char* option)
{
    // The second character is enough to tell them apart: "--loop-end" has a dash there and falls
    // through to the last case. It also holds for joined forms, so "-l100" finds the same place as
    // "-l".
    return option[1] == 'l' ? &c.loopText : option[1] == 'p' ? &c.pitchText
                            : option[1] == 'r' ? &c.rateText : &c.endText;
}

// Reads the arguments into c. -1 to go on; else the exit code (help, version, bad usage).
static int ReadCommandLine(int argc, char** argv, CommandLine& c)
{
    // Set by "--", after which even a name that begins with a dash is taken as a file.
    bool optionsDone = false;
    char msg[96];
    for (int a = 1; a < argc; a++) {
        const char* s = argv[a];
        // A lone "-" has no second character and counts as a file name, not as an option.
        if (optionsDone || s[0] != '-' || !s[1]) {
            if (c.nfiles == 2) return Fail(kSnesbrrUsage, nullptr, "more than two file names");
            c.files[c.nfiles++] = s;
        } else if (!strcmp(s, "--")) optionsDone = true;
        else if (!strcmp(s, "--help") || !strcmp(s, "-h")) { fputs(kHelp, stdout); return 0; }
        else if (!strcmp(s, "--version")) { printf("snesbrr (Tarn Samples) %s\n", kTarnVersion); return 0; }
        else if (!strcmp(s, "-e")) c.enc = true;
        else if (!strcmp(s, "-d")) c.dec = true;
        else if (!strcmp(s, "-g")) c.gauss = true;
        else if (!strcmp(s, "-n") || !strcmp(s, "--note")) c.note = true;
        else if (!strcmp(s, "--root") || !strcmp(s, "--tune")) {
            // The next argument is taken as the value whatever it looks like, even if it starts
            // with a dash; the check here is only that there is one.
            if (a + 1 >= argc) {
                snprintf(msg, sizeof msg, "%s needs a %s", s, s[2] == 'r' ? "NOTE" : "NOTE@PITCH");
                return Fail(kSnesbrrUsage, nullptr, msg);
            }
            (s[2] == 'r' ? c.rootText : c.tuneText) = argv[++a];
        } else if (!strcmp(s, "-l") || !strcmp(s, "-p") || !strcmp(s, "-r") || !strcmp(s, "--loop-end")) {
            // These whole-word tests have to stand before the prefix tests below, which would
            // match a plain "-l" too and give it an empty value.
            if (a + 1 >= argc) {
                snprintf(msg, sizeof msg, "%s needs a %s", s,
                         s[1] == 'l' ? "loop start" : s[1] == 'p' ? "pitch" : s[1] == 'r' ? "rate" : "loop end");
                return Fail(kSnesbrrUsage, nullptr, msg);
            }
            *ValueOf(c, s) = argv[++a];
        } else if (!strncmp(s, "--loop-end=", 11)) c.endText = s + 11;
        else if (!strncmp(s, "-l", 2) || !strncmp(s, "-p", 2) || !strncmp(s, "-r", 2)) *ValueOf(c, s) = s + 2;
        else {
            // The option's text is cut to 40 characters, which keeps the whole message well inside
            // msg.
            snprintf(msg, sizeof msg, "unknown option %.40s", s);
            return Fail(kSnesbrrUsage, nullptr, msg);
        }
    }
    // Not 0, because that is the exit code after --help and --version, which also end the run.
    return -1;
}

// The encode request the options give. -1 when it is sound; else the usage failure's code.
static int ReadEncodeRequest(const CommandLine& c, EncodeRequest& req)
{
    // Note requests pass through here as well, so this refuses -p for both -e and -n.
    if (c.pitchText) return Fail(kSnesbrrUsage, nullptr, "-p belongs to -d");
    req.path = c.files[0];
    req.gauss = c.gauss;
    // Stays 0 without -l and with "-l smpl". As a loop start, 0 means no loop, so loopStart needs
    // no case of its own for either.
    long long n = 0;
    if (c.loopText && !strcmp(c.loopText, "smpl")) req.loopSmpl = true;
    else if (c.loopText && (!ParseDecimal(c.loopText, n) || n < 0))
        return Fail(kSnesbrrUsage, nullptr,
                    "the loop start after -l must be a decimal number, 0 or more, or smpl");
    req.loopStart = uint64_t(n);
    if (c.endText) {
        if (!ParseDecimal(c.endText, n) || n < 0)
            return Fail(kSnesbrrUsage, nullptr,
                        "the loop end after --loop-end must be a decimal number, 0 or more");
        // With a start of 0 there is no loop to end, so "-l 0 --loop-end 500" is refused just like
        // --loop-end alone. With smpl the start comes from the file and the test does not apply.
        if (!req.loopSmpl && req.loopStart == 0)
            return Fail(kSnesbrrUsage, nullptr, "--loop-end needs a loop start (-l N or -l smpl)");
        req.hasLoopEnd = true;
        req.loopEnd = uint64_t(n);
    }
    if (c.rateText && !EncodeParseRate(c.rateText, &req.rate))
        return Fail(kSnesbrrUsage, nullptr,
                    "the rate after -r must be 1000 to 128000 (Hz, decimal, such as 22050 or 2000.5)");
    // Without --root, Done() stands in for the parser's verdict, and rootHz keeps its default.
    if (Verdict v = c.rootText ? BrrParseNote(c.rootText, req.rootHz) : Done(); !v)
        return Fail(kSnesbrrUsage, nullptr, ("--root: " + v.message).c_str());
    if (c.tuneText) {
        if (Verdict v = BrrParseTune(c.tuneText, req.tuneHz, req.tunePitch); !v)
            return Fail(kSnesbrrUsage, nullptr, ("--tune: " + v.message).c_str());
        if (c.rateText) return Fail(kSnesbrrUsage, nullptr, "-r and --tune both choose the rate; choose one");
        // Turns the wanted frequency back into a note and cents for the line Encode prints:
        // "A4-12@1000" becomes "A4 -12.0 cents at pitch 1000".
        BrrNote t = BrrNoteOf(req.tuneHz);
        char what[96];
        snprintf(what, sizeof what, "%s %+.1f cents at pitch %X", BrrNoteName(t.midi).c_str(), t.cents,
                 req.tunePitch);
        req.tuneWhat = what;
    }
    return -1;
}

// Checks go from general to particular: the mode, the number of files, then the options that do
// not fit the mode. An option in the wrong place is an error, never ignored in silence. No file is
// opened until the command line has passed.
static int Run(int argc, char** argv)
{
    CommandLine c;
    if (int code = ReadCommandLine(argc, argv, c); code >= 0) return code;
    // Adding the flags catches both no mode (0) and several at once (2 or 3).
    if (int(c.enc) + int(c.dec) + int(c.note) != 1)
        return Fail(kSnesbrrUsage, nullptr, "give exactly one of -e, -d and -n");
    if (c.nfiles != (c.note ? 1 : 2))
        return Fail(kSnesbrrUsage, nullptr, c.note ? "-n takes one input file" : "give an input and an output file");
    // Set only after the count above has made sure that there is a first file; main uses it to
    // name the input if memory runs out.
    inputName = c.files[0];
    if ((c.rootText || c.tuneText) && c.dec)
        return Fail(kSnesbrrUsage, nullptr, "--root and --tune belong to -e and -n");
    if (c.note && (c.tuneText || c.rateText || c.gauss))
        return Fail(kSnesbrrUsage, nullptr, "--tune, -r and -g belong to -e");
    if (c.enc || c.note) {
        EncodeRequest req;
        // Codes from 0 up end the run; -1 means the request is complete.
        if (int code = ReadEncodeRequest(c, req); code >= 0) return code;
        return c.note ? Note(req) : Encode(req, c.files[1]);
    }
    if (c.loopText) return Fail(kSnesbrrUsage, nullptr, "-l belongs to -e");
    if (c.rateText) return Fail(kSnesbrrUsage, nullptr, "-r belongs to -e");
    if (c.endText) return Fail(kSnesbrrUsage, nullptr, "--loop-end belongs to -e");
    if (c.gauss) return Fail(kSnesbrrUsage, nullptr, "-g belongs to -e");
    // The pitch used when -p is absent: one BRR sample for each output sample.
    unsigned pitch = kBrrPitchUnity;
    // ParseHex accepts up to 32 bits, so the range is checked separately: 3fff passes, 4000 does
    // not.
    if (c.pitchText && (!ParseHex(c.pitchText, pitch) || pitch > kBrrPitchMax))
        return Fail(kSnesbrrUsage, nullptr, "the pitch after -p must be hexadecimal 0 to 3fff");
    return Decode(c.files[0], c.files[1], pitch);
}

// Runs the tool and turns a failed allocation anywhere below into an exit code of its own.
int main(int argc, char** argv)
{
    // A loop body that has to be repeated 16 times can make a long input very large.
    try {
        // The buffers are vectors owned by the functions under Run, so they are released as the
        // exception passes through, before the message is printed.
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail(kSnesbrrNoMemory, inputName, "too long to convert in the memory available");
    }
}
