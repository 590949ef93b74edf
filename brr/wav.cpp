// wav.cpp - WAV reading (PCM 8/16/24/32, float 32/64, extensible; mixed to mono) and writing.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "brr/wav.h"
#include "brr/exitcodes.h"
#include "platform/platform.h"

// Turns RIFF/WAVE bytes into mono 16-bit samples and back, working on byte buffers so that host
// byte order and alignment do not matter. Reading first walks the chunks and only notes where the
// useful ones lie, then checks the format, and converts frames last. The first loop of a smpl
// chunk is recorded as found, and a bad one does not fail the read; it is judged only when a
// caller asks for it, against the samples read by then. A failed read leaves the output reset and
// a reason in the error text.
static uint32_t Le16(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); }
static uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static Verdict Fail(WavAudio& out, int code, const std::string& why)
{
    out = WavAudio();
    return FailedWith(code, why);
}

// A file that breaks the format or holds a format that cannot be read, with the reason.
static Verdict BadFormat(const char* why) { return FailedWith(kSnesbrrBadFormat, why); }

// One sample of the given kind at p, in 16-bit units (full scale = 32768).
static double SampleValue(const uint8_t* p, int bytes, bool isFloat)
{
    if (isFloat) {
        double v;
        if (bytes == 4) {
            uint32_t u = Le32(p);
            float f;
            memcpy(&f, &u, 4);
            v = f;
        } else {
            uint64_t u = uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32;
            memcpy(&v, &u, 8);
        }
        // A NaN would spread through the channel sum, so it counts as silence.
        if (std::isnan(v)) return 0;
        return v * 32768.0;
    }
    switch (bytes) {
    // 8-bit PCM is unsigned with its middle at 128: 0 gives -32768, 128 gives 0 and 255 gives
    // 32512.
    case 1: return (int(p[0]) - 128) * 256.0;
    case 2: return int16_t(Le16(p));
    // The three bytes go to the top of a 32-bit word so that their sign bit becomes its sign bit;
    // dividing by 65536 then keeps the low byte as a fraction. 400000h becomes 40000000h, which
    // gives 16384.
    case 3: return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) / 65536.0;
    }
    return int32_t(Le32(p)) / 65536.0;
}

// The smpl chunk's header is 36 bytes (the MIDI unity note at 12, its pitch fraction at 16, the
// loop count at 28); its loops follow, 24 bytes each: cue id, type, start, end, fraction, play
// count.
static void ReadSmpl(const uint8_t* p, size_t size, WavSmpl& s)
{
    s.present = true;
    if (size < 36) {
        s.cut = true;
        return;
    }
    s.unityNote = Le32(p + 12);
    s.pitchFraction = Le32(p + 16);
    s.loops = Le32(p + 28);
    if (s.loops == 0) return;
    if (size < 36 + 24) {
        s.cut = true;
        return;
    }
    s.type = Le32(p + 36 + 4);
    s.start = Le32(p + 36 + 8);
    s.end = Le32(p + 36 + 12);
}

Verdict WavSmplLoop(const WavAudio& audio, size_t& start, size_t& end)
{
    const WavSmpl& s = audio.smpl;
    if (!s.present)
        return FailedWith(kSnesbrrNoFileLoop, "the file has no smpl chunk, so it gives no loop");
    if (s.cut) return FailedWith(kSnesbrrNoFileLoop, "the smpl chunk is cut short");
    if (s.loops == 0) return FailedWith(kSnesbrrNoFileLoop, "the smpl chunk holds no loop");
    if (s.type != 0) {
        const char* kind = s.type == 1 ? "an alternating" : s.type == 2 ? "a backward" : "an unknown";
        return Failed(kSnesbrrNoFileLoop,
                      "the smpl chunk's loop is %s loop (type %u); only forward loops (type 0) can "
                      "be stored", kind, unsigned(s.type));
    }
    if (s.start > s.end || s.end >= audio.samples.size())
        return Failed(kSnesbrrBadLoop,
                      "the smpl chunk's loop (samples %u to %u) lies outside the data (%zu samples)",
                      unsigned(s.start), unsigned(s.end), audio.samples.size());
    start = s.start;
    end = s.end;
    return Done();
}

// The chunks a WAV file's reader uses: the first of each kind.
struct WavChunks {
    const uint8_t* fmt = nullptr;
    size_t fmtSize = 0;
    const uint8_t* body = nullptr;   // the data chunk
    size_t bodySize = 0;             // what of it the file holds
    size_t claimed = 0;              // what its size field says
    const uint8_t* smpl = nullptr;
    size_t smplSize = 0;
};

// Walks the chunks after the RIFF header by their own sizes (the RIFF size is not trusted).
// Refused when the fmt chunk is cut short.
static Verdict FindChunks(const uint8_t* data, size_t size, WavChunks& c)
{
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint8_t* id = data + pos;
        size_t len = Le32(data + pos + 4);
        size_t at = pos + 8;
        size_t have = size - at;
        if (memcmp(id, "fmt ", 4) == 0 && !c.fmt) {
            if (len > have) return BadFormat("the fmt chunk is cut short");
            c.fmt = data + at;
            c.fmtSize = len;
        } else if (memcmp(id, "data", 4) == 0 && !c.body) {
            c.body = data + at;
            c.bodySize = len > have ? have : len;   // a size past the end keeps what is there
            c.claimed = len;
        } else if (memcmp(id, "smpl", 4) == 0 && !c.smpl) {
            c.smpl = data + at;
            c.smplSize = len > have ? have : len;
        }
        if (len > have) break;
        pos = at + len + (len & 1);   // odd-sized chunks carry a pad byte
    }
    return Done();
}

// What the fmt chunk says about the frames.
struct WavFormat {
    uint32_t channels = 0, rate = 0, align = 0;
    int bytes = 0;        // per sample
    bool isFloat = false;
};

// Reads the fmt chunk; done, or refused with the reason.
static Verdict ReadFormat(const uint8_t* fmt, size_t fmtSize, WavFormat& f)
{
    if (fmtSize < 16) return BadFormat("the fmt chunk is too short");
    uint32_t tag = Le16(fmt);
    f.channels = Le16(fmt + 2);
    f.rate = Le32(fmt + 4);
    f.align = Le16(fmt + 12);
    uint32_t bits = Le16(fmt + 14);
    if (tag == 0xFFFE) {
        static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (fmtSize < 40) return BadFormat("the extensible fmt chunk is too short");
        if (memcmp(fmt + 26, kTail, 14) != 0)
            return BadFormat("unsupported sample format (unknown subformat)");
        tag = Le16(fmt + 24);
    }
    f.isFloat = tag == 3;
    if (tag != 1 && tag != 3)
        return Failed(kSnesbrrBadFormat, "compressed or unsupported sample format (format tag 0x%04X)",
                      unsigned(tag));
    if (f.isFloat ? (bits != 32 && bits != 64) : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return Failed(kSnesbrrBadFormat, "unsupported sample size (%u-bit %s)", unsigned(bits),
                      f.isFloat ? "float" : "PCM");
    if (f.channels == 0) return BadFormat("the fmt chunk gives no channels");
    f.bytes = int(bits / 8);
    if (f.align != f.channels * uint32_t(f.bytes))
        return BadFormat("the fmt chunk's block size does not match its format");
    return Done();
}

Verdict WavRead(const uint8_t* data, size_t size, WavAudio& out)
{
    out = WavAudio();
    if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0)
        return Fail(out, kSnesbrrBadFormat, "not a RIFF/WAVE file");
    WavChunks c;
    if (Verdict v = FindChunks(data, size, c); !v) return Fail(out, v.code, v.message);
    if (!c.fmt) return Fail(out, kSnesbrrBadFormat, "no fmt chunk");
    WavFormat f;
    if (Verdict v = ReadFormat(c.fmt, c.fmtSize, f); !v) return Fail(out, v.code, v.message);
    if (!c.body) return Fail(out, kSnesbrrBadFormat, "no data chunk");
    size_t frames = c.bodySize / f.align;
    if (frames == 0) return Fail(out, kSnesbrrBadFormat, "the file holds no sample frames");

    out.rate = f.rate;
    if (c.smpl) ReadSmpl(c.smpl, c.smplSize, out.smpl);
    out.truncated = c.claimed > c.bodySize;
    out.claimedBytes = c.claimed;
    out.samples.resize(frames);
    for (size_t n = 0; n < frames; n++) {
        const uint8_t* p = c.body + n * f.align;
        double sum = 0;
        for (uint32_t ch = 0; ch < f.channels; ch++)
            sum += SampleValue(p + ch * uint32_t(f.bytes), f.bytes, f.isFloat);
        double v = std::floor(sum / f.channels + 0.5);
        if (v > 32767) v = 32767;   // beyond full scale clips rather than wraps
        if (v < -32768) v = -32768;
        out.samples[n] = int16_t(v);
    }
    return Done();
}

Verdict WavReadFile(const char* path, WavAudio& out)
{
    out = WavAudio();
    std::vector<uint8_t> data;
    int r = PlatReadWholeFile(path, data, kWavFileLimit);
    if (r != PLAT_READ_OK) return Fail(out, kSnesbrrCannotRead, PlatReadProblem(r, kWavFileLimit));
    return WavRead(data.data(), data.size(), out);
}

static void Put16(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
static void Put32(std::vector<uint8_t>& v, uint32_t x) { Put16(v, x & 0xFFFF); Put16(v, x >> 16); }
// Byte by byte: MinGW's g++ 12 at -O3 takes an initializer-list insert after reserve for an
// overflow (-Wstringop-overflow), which -Werror turns into a failed build.
static void PutTag(std::vector<uint8_t>& v, const char* tag) { while (*tag) v.push_back(uint8_t(*tag++)); }

std::vector<uint8_t> WavWrite(const int16_t* samples, size_t count, uint32_t rate)
{
    std::vector<uint8_t> v;
    v.reserve(44 + 2 * count);
    uint32_t bytes = uint32_t(2 * count);
    PutTag(v, "RIFF");
    // The RIFF size counts what follows its own field: 4 bytes of WAVE, 24 of fmt chunk and 8 of
    // data header, then the samples. Two samples give 40, in a file of 48 bytes.
    Put32(v, 36 + bytes);
    PutTag(v, "WAVEfmt ");
    Put32(v, 16);
    Put16(v, 1);          // PCM
    Put16(v, 1);          // mono
    Put32(v, rate);
    Put32(v, rate * 2);   // bytes per second
    Put16(v, 2);          // block size
    Put16(v, 16);         // bits
    PutTag(v, "data");
    Put32(v, bytes);
    for (size_t i = 0; i < count; i++) Put16(v, uint16_t(samples[i]));
    return v;
}
