// wavmaker.h - builds WAV images in memory for the tests and their fixtures: any layout for the
// reader's tests, plain 16-bit mono files for the rest (header only; native and Windows).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct WavDesc {
    uint16_t tag = 1;          // 1 PCM, 3 float, 0xFFFE extensible, others compressed
    uint16_t subTag = 1;       // the subformat of an extensible file
    uint16_t channels = 1;
    uint16_t bits = 16;
    uint32_t rate = 32000;
    uint16_t fmtExtra = 0;     // bytes after the 16 basic fmt bytes (a plain fmt only)
    bool dataFirst = false;    // data before fmt
    bool junkBefore = false;   // an odd-sized LIST chunk (with its pad byte) before fmt
    bool junkAfter = false;    // a smpl chunk after data
    uint32_t dataSizeExtra = 0;   // claim this many bytes more than there are
    std::vector<uint8_t> smpl;    // the body of a smpl chunk to put after data (none if empty)
    bool smplFirst = false;       // put that smpl chunk before fmt instead
};

// One loop of a smpl chunk: its type (0 forward, 1 alternating, 2 backward), first and last frame.
struct SmplLoop {
    uint32_t type, start, end;
};

inline void WavPut(std::vector<uint8_t>& v, uint32_t x, int bytes)
{
    for (int i = 0; i < bytes; i++) v.push_back(uint8_t(x >> (8 * i)));
}

inline void WavChunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& body,
                     uint32_t claimedExtra = 0)
{
    v.insert(v.end(), id, id + 4);
    WavPut(v, uint32_t(body.size()) + claimedExtra, 4);
    v.insert(v.end(), body.begin(), body.end());
    if (body.size() & 1) v.push_back(0);
}

// The body of a smpl chunk holding loops; claimLoops, when set, is the count its header gives.
inline std::vector<uint8_t> SmplBody(const std::vector<SmplLoop>& loops, int claimLoops = -1)
{
    std::vector<uint8_t> b;
    const uint32_t header[9] = {0, 0, 22676, 60, 0, 0, 0,
                                uint32_t(claimLoops < 0 ? int(loops.size()) : claimLoops), 0};
    for (uint32_t x : header) WavPut(b, x, 4);
    for (const SmplLoop& l : loops)
        for (uint32_t x : {uint32_t(0), l.type, l.start, l.end, uint32_t(0), uint32_t(0)}) WavPut(b, x, 4);
    return b;
}

// The frames are given already encoded (frameBytes); the header follows desc.
inline std::vector<uint8_t> MakeWav(const WavDesc& s, const std::vector<uint8_t>& frameBytes)
{
    std::vector<uint8_t> fmt;
    uint16_t align = uint16_t(s.channels * (s.bits / 8));
    WavPut(fmt, s.tag, 2);
    WavPut(fmt, s.channels, 2);
    WavPut(fmt, s.rate, 4);
    WavPut(fmt, s.rate * align, 4);
    WavPut(fmt, align, 2);
    WavPut(fmt, s.bits, 2);
    if (s.tag == 0xFFFE) {
        static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                          0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        WavPut(fmt, 22, 2);
        WavPut(fmt, s.bits, 2);
        WavPut(fmt, (1u << s.channels) - 1, 4);
        WavPut(fmt, s.subTag, 2);
        fmt.insert(fmt.end(), kTail, kTail + 14);
    } else if (s.fmtExtra) {
        WavPut(fmt, s.fmtExtra - 2u, 2);
        for (int i = 2; i < s.fmtExtra; i++) fmt.push_back(0xEE);
    }
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    if (s.junkBefore) WavChunk(body, "LIST", std::vector<uint8_t>(7, 'x'));
    if (!s.smpl.empty() && s.smplFirst) WavChunk(body, "smpl", s.smpl);
    if (s.dataFirst) WavChunk(body, "data", frameBytes);
    WavChunk(body, "fmt ", fmt);
    if (!s.dataFirst) {
        if (s.junkAfter || !s.dataSizeExtra) WavChunk(body, "data", frameBytes);
        else WavChunk(body, "data", frameBytes, s.dataSizeExtra);
    }
    if (s.junkAfter) WavChunk(body, "smpl", std::vector<uint8_t>(36, 0));
    if (!s.smpl.empty() && !s.smplFirst) WavChunk(body, "smpl", s.smpl);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    WavPut(out, uint32_t(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// 16-bit mono frames of samples.
inline std::vector<uint8_t> Pcm16Frames(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> v;
    for (int16_t x : samples) WavPut(v, uint16_t(x), 2);
    return v;
}

// A plain 16-bit mono PCM file of samples at rate: the 44-byte header, then the frames.
inline std::vector<uint8_t> Pcm16Wav(const std::vector<int16_t>& samples, uint32_t rate = 32000)
{
    WavDesc s;
    s.rate = rate;
    return MakeWav(s, Pcm16Frames(samples));
}
