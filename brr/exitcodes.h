// exitcodes.h - the exit codes of the snesbrr tool and a short reason for each.
#pragma once

enum SnesbrrExit {
    kSnesbrrOk = 0,
    kSnesbrrUsage = 1,        // bad command line
    kSnesbrrCannotRead = 2,   // the input file could not be opened or read
    kSnesbrrBadFormat = 3,    // the input is malformed, unsupported or has no samples
    kSnesbrrBadLoop = 4,      // the loop start lies at or past the end of the sample
    kSnesbrrCannotWrite = 5,  // the output file could not be written
    kSnesbrrNoMemory = 6,     // the input is too long to convert in the memory there is
    kSnesbrrNoFileLoop = 7,   // -l smpl: the file gives no forward loop to take
};

// A short English reason for an exit code of snesbrr, for messages to the user.
inline const char* SnesbrrExitText(int code)
{
    switch (code) {
    case kSnesbrrOk: return "the encoder succeeded";
    case kSnesbrrUsage: return "the encoder was called with a bad command line";
    case kSnesbrrCannotRead: return "the input file could not be read";
    case kSnesbrrBadFormat: return "the input file is malformed or in an unsupported format";
    case kSnesbrrBadLoop: return "the loop start lies at or past the end of the sample";
    case kSnesbrrCannotWrite: return "the output file could not be written";
    case kSnesbrrNoMemory: return "the input is too long to convert in the memory available";
    case kSnesbrrNoFileLoop: return "the input file gives no forward loop in a smpl chunk";
    }
    return "the encoder failed for an unknown reason";
}
