// fuzz_resample.cpp - fuzzes the way a recording is made ready for the encoder at random rates:
// resampled, its loop scaled and the input cut after it. What comes out must have the layout's
// length, a loop inside it, and encode to exactly the bytes the layout predicts.
// Input: input rate (3 bytes), output rate (3), loop start (2), loop end (2), flags (1), then
// 16-bit little-endian samples.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brr/brr.h"
#include "brr/resample.h"

static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

static uint32_t Le24(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 11) return 0;
    // Recordings are made at 1 to 192 kHz; the tools resample to 1 to 128 kHz.
    double inRate = 1000 + Le24(data) % 191001;
    double outRate = kBrrRateMin + Le24(data + 3) % (kBrrRateMax - kBrrRateMin + 1);
    if (data[10] & 2) outRate = inRate;   // equal rates: a copy, cut after the loop
    size_t count = (size - 11) / 2;
    if (count > 1500) count = 1500;   // longer inputs only cost time
    std::vector<int16_t> pcm(count);
    for (size_t i = 0; i < count; i++) pcm[i] = int16_t(data[11 + 2 * i] | data[12 + 2 * i] << 8);
    BrrLoop loop;
    loop.on = (data[10] & 1) != 0;
    loop.start = size_t(data[6] | data[7] << 8) % (count + 1);
    loop.end = size_t(data[8] | data[9] << 8) % (count + 1);

    std::vector<int16_t> out;
    BrrPlan layout;
    Verdict prepared = BrrPrepare(pcm.data(), count, loop, inRate, outRate, out, layout);
    bool ok = bool(prepared);
    BrrPlan predicted = BrrPlanAt(count, loop, inRate, outRate);
    bool loopFits = !loop.on || (loop.start <= loop.end && loop.end < count);
    if (!ok) {
        Check(!prepared.message.empty(), "refused without a reason");
        Check(out.empty() && layout.count == 0, "refused with output");
        Check(!loopFits || predicted.count == 0, "refused a layout that exists");
        return 0;
    }
    Check(loopFits, "prepared a loop outside the samples");
    Check(layout.count == predicted.count && layout.loopStart == predicted.loopStart &&
              layout.loopLength == predicted.loopLength,
          "layout differs from the prediction");
    Check(out.size() == layout.count && layout.count > 0, "output of another length");
    double q = outRate / inRate;
    if (loop.on) {
        Check(layout.loopStart >= 1 && layout.loopLength >= 1 &&
                  layout.loopStart + layout.loopLength == layout.count,
              "loop outside the output");
        size_t len = loop.end - loop.start + 1;
        Check(layout.loopLength == size_t(std::floor(double(len) * q + 0.5)), "loop length not scaled");
    } else {
        Check(layout.count == size_t(std::floor(double(count) * q + 0.5)), "length not scaled");
    }
    if (outRate == inRate && !loop.on) Check(out == pcm, "equal rates changed the samples");

    // The encoder's size is the layout's; a short piece keeps the encoding quick.
    if (layout.count <= 4000) {
        std::vector<uint8_t> brr = BrrEncode(out.data(), layout.count, layout.loopStart, BrrSearch{1, 1});
        Check(brr.size() == BrrPlanBytes(layout), "encoded size differs from the layout's");
        Check(brr.size() % kBrrBlockBytes == 0 && !brr.empty(), "not whole blocks");
        Check(BrrPlanUnrolled(layout) == (loop.on && layout.loopLength % 16 != 0),
              "unrolled flag wrong");
    }
    return 0;
}
