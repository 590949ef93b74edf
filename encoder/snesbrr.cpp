// snesbrr.cpp - the bridge to the snesbrr tool: runs it hidden in the program's directory to
// encode WAV files into temp.brr, to probe encoded sizes and to decode previews into temp.wav.
// It knows nothing of the bank: a preview plays the bytes its caller hands it.
#include "encoder/snesbrr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brr/exitcodes.h"
#include "common/out.h"
#include "files/FileIO.h"

const char kToolName[] = "snesbrr.exe";

static const char kScratchBRR[] = "temp.brr";
static const char kScratchWAV[] = "temp.wav";

static const uint32_t kPlayFlags = PLAT_SND_FILENAME | PLAT_SND_NOWAIT;  // 0x22000, synchronous

static void ErrorBox(PlatWindow owner, const char* text)
{
    PlatMessageBox(owner, text, "Error", PLAT_MB_ICONERROR);
}

// Runs the tool with the parameter text in out (or argv, where the platform takes a vector)
// after removing its output file, so that an earlier run's output can never pass for this
// run's. 0 when the tool ran and ended with exit code 0; 1 after one box saying what failed.
static int RunTool(const char* const* argv, const char* output, PlatWindow owner)
{
    FIOSetCurDir();
    if (!PlatDeleteFile(output)) {
        snprintf(out, OUT_SIZE, "The old %s could not be removed (error %u), so %s was not run.",
                 output, (unsigned)PlatLastError(), kToolName);
        ErrorBox(owner, out);
        return 1;
    }
    uint32_t code = 0;
    if (PlatRunHidden(kToolName, out, argv, &code) != PLAT_RUN_OK) {
        snprintf(out, OUT_SIZE, "%s could not be started.", kToolName);
        ErrorBox(owner, out);
        return 1;
    }
    if (code != 0) {
        snprintf(out, OUT_SIZE, "%s failed (exit code %d): %s.", kToolName, (int)code,
                 SnesbrrExitText((int)code));
        ErrorBox(owner, out);
        return 1;
    }
    return 0;
}

// Builds the encode parameters in out and runs the encoder into temp.brr. On Windows the path
// is one quoted parameter, which a path holding a double quote would break out of; such a path
// (which no Windows file can have) is refused, as is one too long for the parameter text.
int BRRRunEncoder(const char* wavPath, PlatWindow owner, int loopSample)
{
    int n;
    if (loopSample != 0)
        n = snprintf(out, OUT_SIZE, "\"%s\" -e -l %d temp.brr", wavPath, loopSample);
    else
        n = snprintf(out, OUT_SIZE, "\"%s\" -e temp.brr", wavPath);
    if (PlatRunTakesParamsText() && (strchr(wavPath, '"') || n < 0 || (size_t)n >= OUT_SIZE)) {
        ErrorBox(owner, "The WAV file's path cannot be handed to snesbrr.exe: it holds a double "
                        "quote or is too long.");
        return 1;
    }
    char loopText[16];
    snprintf(loopText, sizeof loopText, "%d", loopSample);
    const char* plain[] = {wavPath, "-e", kScratchBRR, nullptr};
    const char* looped[] = {wavPath, "-e", "-l", loopText, kScratchBRR, nullptr};
    return RunTool(loopSample != 0 ? looped : plain, kScratchBRR, owner);
}

int BRREncSize(const char* wavPath, PlatWindow owner, int loopSample)
{
    if (BRRRunEncoder(wavPath, owner, loopSample)) return 0;
    return FIOGetSize(kScratchBRR);
}

void BRRPlay(const uint8_t* sample, uint16_t length, uint16_t pitch)
{
    uint8_t* block = (uint8_t*)malloc(length > 0 ? length : 1);
    if (!block) return;
    memcpy(block, sample, length);
    // A failed write (its box already shown) stops the preview: decoding whatever temp.brr
    // still holds would play another sample than the one asked for.
    if (FIOSampleWrite(block, length)) {
        free(block);
        return;
    }

    snprintf(out, OUT_SIZE, "temp.brr -d -p %x temp.wav", (unsigned)pitch);
    char pitchText[8];
    snprintf(pitchText, sizeof pitchText, "%x", (unsigned)pitch);
    const char* argv[] = {kScratchBRR, "-d", "-p", pitchText, kScratchWAV, nullptr};
    if (RunTool(argv, kScratchWAV, nullptr) == 0) PlatPlaySound(kScratchWAV, kPlayFlags);
    free(block);
}
