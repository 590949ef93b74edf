// snesbrr.cpp - the codec's command line: WAV to BRR (-e, -l) and BRR to a 32 kHz preview WAV (-d -p).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "brr/brr.h"
#include "brr/exitcodes.h"
#include "brr/version.h"
#include "brr/wav.h"
#include "platform/platform.h"

static const char kHelp[] =
    "Usage: snesbrr IN.wav -e [-l N] OUT.brr\n"
    "       snesbrr IN.brr -d [-p HEX] OUT.wav\n"
    "Options may stand before, between or after the file names; -- ends the options.\n"
    "\n"
    "  -e        encode the WAV file IN.wav into the BRR file OUT.brr\n"
    "  -l N      loop the encoding at input sample N (decimal; 0 = no loop). The loop\n"
    "            begins at byte ceil(N / 16) * 9 of OUT.brr; the loop body is repeated\n"
    "            until it fills whole 16-sample blocks. LOOP is set from the loop block\n"
    "            to the last block, END + LOOP on the last block.\n"
    "  -d        decode the BRR file IN.brr into OUT.wav as the console plays it\n"
    "  -p HEX    the voice pitch, 0 to 3fff hexadecimal without prefix (default 1000,\n"
    "            one BRR sample per output sample)\n"
    "  --help    show this text;  --version  show the version\n"
    "\n"
    "Encoding: WAV PCM 8/16/24/32-bit, float 32/64-bit or extensible, any channels\n"
    "(averaged to mono), any rate (kept: input sample n is BRR sample n). Output is\n"
    "9 bytes per 16 samples and nothing else.\n"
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
    "On failure one line goes to stderr, OUT is neither created nor changed, and the\n"
    "exit code tells the kind:\n"
    "  0  success (nothing is printed)\n"
    "  1  bad command line\n"
    "  2  the input file could not be read\n"
    "  3  the input is malformed, unsupported (e.g. compressed) or holds no samples\n"
    "  4  the loop start lies at or past the end of the sample\n"
    "  5  the output file could not be written\n"
    "  6  the input is too long to convert in the memory available\n";

static const char* inputName;   // the input file, for the message of a failure anywhere

static int Fail(int code, const char* file, const char* why)
{
    if (file)
        fprintf(stderr, "snesbrr: %s: %s\n", file, why);
    else
        fprintf(stderr, "snesbrr: %s (see snesbrr --help)\n", why);
    return code;
}

// Reads the whole file; false with the reason in why when it cannot be read.
static bool ReadAll(const char* path, std::vector<uint8_t>& data, std::string& why)
{
    int r = PlatReadWholeFile(path, data);
    if (r == PLAT_READ_NOT_OPENED) why = strerror(errno);
    if (r == PLAT_READ_FAILED) why = "read error";
    return r == PLAT_READ_OK;
}

// Replaces path with data in one step, so that a failure never leaves path created or
// changed; false with the reason in why.
static bool WriteReplacing(const char* path, const std::vector<uint8_t>& data, std::string& why)
{
    if (PlatReplaceFile(path, data.data(), data.size()) == PLAT_REPLACED) return true;
    why = strerror(errno);
    return false;
}

static bool ParseDecimal(const char* s, long long& v)
{
    const char* p = s;
    if (*p == '-' || *p == '+') p++;
    if (!*p) return false;
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9') return false;
    errno = 0;
    v = strtoll(s, nullptr, 10);
    if (errno == ERANGE) v = s[0] == '-' ? -1 : (1LL << 62);
    return true;
}

static bool ParseHex(const char* s, unsigned& v)
{
    size_t n = strlen(s);
    if (n == 0 || n > 8) return false;
    v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return false;
        v = v * 16 + d;
    }
    return true;
}

static int Encode(const char* in, const char* out, long long loop)
{
    WavAudio audio;
    std::string why;
    WavStatus st = WavReadFile(in, audio, why);
    if (st == kWavCannotRead) return Fail(kSnesbrrCannotRead, in, ("cannot read: " + why).c_str());
    if (st != kWavOk) return Fail(kSnesbrrBadFormat, in, why.c_str());
    size_t count = audio.samples.size();
    if (audio.truncated)
        fprintf(stderr,
                "snesbrr: %s: warning: the data chunk claims %llu bytes but the file ends before; "
                "encoding the %zu whole frames that are there\n",
                in, (unsigned long long)audio.claimedBytes, count);
    if (loop < 0 || (unsigned long long)loop >= count) {
        char msg[128];
        snprintf(msg, sizeof msg, "loop start %lld is not inside the sample (%zu samples)", loop,
                 count);
        return Fail(kSnesbrrBadLoop, in, msg);
    }
    std::vector<uint8_t> brr = BrrEncode(audio.samples.data(), count, size_t(loop));
    if (!WriteReplacing(out, brr, why)) return Fail(kSnesbrrCannotWrite, out, ("cannot write: " + why).c_str());
    return kSnesbrrOk;
}

static int Decode(const char* in, const char* out, unsigned pitch)
{
    std::vector<uint8_t> data;
    std::string why;
    if (!ReadAll(in, data, why)) return Fail(kSnesbrrCannotRead, in, ("cannot read: " + why).c_str());
    size_t blocks = data.size() / kBrrBlockBytes;
    if (blocks == 0) return Fail(kSnesbrrBadFormat, in, "holds no whole 9-byte BRR block");
    if (data.size() % kBrrBlockBytes != 0)
        fprintf(stderr, "snesbrr: %s: warning: length %zu is not a multiple of 9; decoding its %zu whole blocks\n",
                in, data.size(), blocks);
    std::vector<int16_t> pcm = BrrPreview(data.data(), blocks * kBrrBlockBytes, uint16_t(pitch));
    std::vector<uint8_t> wav = WavWrite(pcm.data(), pcm.size(), kBrrOutputRate);
    if (!WriteReplacing(out, wav, why)) return Fail(kSnesbrrCannotWrite, out, ("cannot write: " + why).c_str());
    return kSnesbrrOk;
}

static int Run(int argc, char** argv)
{
    const char* files[2] = {nullptr, nullptr};
    int nfiles = 0;
    bool enc = false, dec = false, optionsDone = false;
    const char* loopText = nullptr;
    const char* pitchText = nullptr;
    for (int a = 1; a < argc; a++) {
        const char* s = argv[a];
        if (!optionsDone && s[0] == '-' && s[1]) {
            if (!strcmp(s, "--")) optionsDone = true;
            else if (!strcmp(s, "--help") || !strcmp(s, "-h")) { fputs(kHelp, stdout); return 0; }
            else if (!strcmp(s, "--version")) { printf("snesbrr (Tarn Samples) %s\n", kTarnVersion); return 0; }
            else if (!strcmp(s, "-e")) enc = true;
            else if (!strcmp(s, "-d")) dec = true;
            else if (!strcmp(s, "-l") || !strcmp(s, "-p")) {
                if (a + 1 >= argc) return Fail(kSnesbrrUsage, nullptr, s[1] == 'l' ? "-l needs a loop start" : "-p needs a pitch");
                (s[1] == 'l' ? loopText : pitchText) = argv[++a];
            } else if (!strncmp(s, "-l", 2)) loopText = s + 2;
            else if (!strncmp(s, "-p", 2)) pitchText = s + 2;
            else {
                char msg[96];
                snprintf(msg, sizeof msg, "unknown option %.40s", s);
                return Fail(kSnesbrrUsage, nullptr, msg);
            }
            continue;
        }
        if (nfiles == 2) return Fail(kSnesbrrUsage, nullptr, "more than two file names");
        files[nfiles++] = s;
    }
    if (enc == dec) return Fail(kSnesbrrUsage, nullptr, "give exactly one of -e and -d");
    if (nfiles != 2) return Fail(kSnesbrrUsage, nullptr, "give an input and an output file");
    inputName = files[0];
    if (enc) {
        if (pitchText) return Fail(kSnesbrrUsage, nullptr, "-p belongs to -d");
        long long loop = 0;
        if (loopText && (!ParseDecimal(loopText, loop) || loop < 0))
            return Fail(kSnesbrrUsage, nullptr, "the loop start after -l must be a decimal number, 0 or more");
        return Encode(files[0], files[1], loop);
    }
    if (loopText) return Fail(kSnesbrrUsage, nullptr, "-l belongs to -e");
    unsigned pitch = 0x1000;
    if (pitchText && (!ParseHex(pitchText, pitch) || pitch > 0x3FFF))
        return Fail(kSnesbrrUsage, nullptr, "the pitch after -p must be hexadecimal 0 to 3fff");
    return Decode(files[0], files[1], pitch);
}

int main(int argc, char** argv)
{
    // A loop body that has to be repeated 16 times can make a long input very large.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail(kSnesbrrNoMemory, inputName, "too long to convert in the memory available");
    }
}
