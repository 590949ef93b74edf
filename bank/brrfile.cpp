// brrfile.cpp - the checks a .brr file passes before its BRR stream is stored as it is.
#include "bank/brrfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

#include "brr/block.h"
#include "brr/dsp.h"

// Validates a BRR file as a whole before its stream is handed on for storage, and turns any fault
// or warning into text. BrrFileRead loads the file, runs BrrFileCheck and returns the stream
// without its header, plus the loop offset in bytes. The check moves from length to END flags to
// loop, and decodes only a stream that passed all three. BrrFileInfo carries its findings to the
// two text functions, so the check must have filled it before either is called.
constexpr size_t kBlock = kBrrBlockBytes;
constexpr size_t kHeader = 2;   // the loop offset before the stream, little-endian

// Decodes one block from the history p1, p2 (stored values) as the console does, and notes
// the decoded values that leave the range the Gaussian interpolation sums without wrapping.
static void DecodeBlock(const uint8_t* b, size_t block, int& p1, int& p2, BrrFileInfo* info)
{
    int16_t out[kBrrBlockSamples];
    BrrDecodeBlock(b, p1, p2, out);
    for (int16_t v : out) {
        // Halving brings the 16-bit stored value into the range of the two limits: a stored 32766
        // is compared as 16383.
        int o = v >> 1;   // the 15-bit domain
        if (o < kBrrSafeLow || o > kBrrSafeHigh) {
            // Only the first offender's block and value are kept, while the count goes on. A value
            // out of range on both the first pass and the loop pass counts twice.
            if (info->unsafeBlock < 0) {
                info->unsafeBlock = long(block);
                info->unsafeValue = o;
            }
            info->unsafeCount++;
        }
    }
}

static BrrFileFault Fail(BrrFileInfo* info, BrrFileFault fault, long block)
{
    info->fault = fault;
    info->faultBlock = block;
    return fault;
}

// The first fault found ends the check. Fields filled up to then stay in info, because the fault
// text prints them.
BrrFileFault BrrFileCheck(const uint8_t* file, size_t size, long loopBlock, BrrFileInfo* info)
{
    *info = BrrFileInfo();
    info->fileSize = size;
    // A file of 20 bytes leaves remainder 2, so it has a header and 18 stream bytes, which is two
    // blocks. A file of 18 bytes is a raw stream of two blocks.
    info->header = size % kBlock == kHeader;
    if (!info->header && size % kBlock != 0) return Fail(info, kBrrFileLength, -1);
    info->streamAt = info->header ? kHeader : 0;
    info->streamSize = size - info->streamAt;
    info->blocks = info->streamSize / kBlock;
    // Sizes 0 and 2 pass the remainder test but hold no block. Leaving here also keeps the index
    // of the last block from wrapping below zero.
    if (info->blocks == 0) return Fail(info, kBrrFileLength, -1);
    const uint8_t* s = file + info->streamAt;
    const size_t last = info->blocks - 1;

    for (size_t b = 0; b < last; b++)
        if (BrrBlockEnds(s + kBlock * b)) return Fail(info, kBrrFileEarlyEnd, long(b));
    if (!BrrBlockEnds(s + kBlock * last)) return Fail(info, kBrrFileNoEnd, long(last));

    bool lastLoops = BrrBlockLoops(s + kBlock * last);
    bool given;
    uint64_t offset = 0;
    if (info->header) {
        if (loopBlock >= 0) return Fail(info, kBrrFileLoopTwice, loopBlock);
        offset = uint64_t(file[0] | file[1] << 8);
        // A header offset of 0 can mean no loop or a loop to block 0; the LOOP flag of the last
        // block decides which.
        given = offset != 0 || lastLoops;
    } else {
        given = loopBlock >= 0;
        // The product is formed in 64 bits, so a huge block number reaches the range test below
        // instead of wrapping into a small offset.
        if (given) offset = uint64_t(loopBlock) * kBlock;
    }
    if (given) {
        // Stored before the tests because the misalignment text prints it.
        info->loopOffset = int64_t(offset);
        long at = long(offset / kBlock);
        // Alignment is tested first, so offset 20 is reported as pointing into block 2 even when
        // the stream is only 18 bytes long. Both tests must precede the filter lookup, which reads
        // the block at that offset.
        if (offset % kBlock != 0) return Fail(info, kBrrFileLoopAlign, at);
        if (offset >= info->streamSize) return Fail(info, kBrrFileLoopOutside, at);
        if (!lastLoops) return Fail(info, kBrrFileLoopNotSet, long(last));
        info->loopFilter = BrrBlockFilter(s + offset);
    } else if (lastLoops) {
        return Fail(info, kBrrFileLoopUnasked, long(last));
    }

    // The first pass from a silent history, then the loop once more from the history the
    // last block leaves: a loop block with a filter other than 0 decodes differently there.
    int p1 = 0, p2 = 0;
    // p1 and p2 are not reset after this loop, so the second pass starts from the history at the
    // end of the stream.
    for (size_t b = 0; b < info->blocks; b++) DecodeBlock(s + kBlock * b, b, p1, p2, info);
    if (given && info->loopFilter != 0)
        for (size_t b = size_t(offset) / kBlock; b < info->blocks; b++)
            DecodeBlock(s + kBlock * b, b, p1, p2, info);
    return kBrrFileOk;
}

void BrrFileFaultText(const BrrFileInfo& info, char* buf, size_t size, bool manifestKeys)
{
    long last = long(info.blocks) - 1;
    switch (info.fault) {
    case kBrrFileOk:
        snprintf(buf, size, "The BRR file is sound");
        break;
    case kBrrFileLength:
        // Two cases share this fault; a size with a valid remainder can only have failed for want
        // of a block.
        if (info.fileSize % kBlock == 0 || info.fileSize % kBlock == kHeader)
            snprintf(buf, size, "The BRR file holds no BRR block (%zu bytes)", info.fileSize);
        else
            snprintf(buf, size,
                     "The BRR file's length, %zu bytes, is neither 9k + 2 (a 2-byte loop "
                     "header and whole 9-byte blocks) nor 9k (whole blocks)",
                     info.fileSize);
        break;
    case kBrrFileEarlyEnd:
        snprintf(buf, size,
                 "Block %ld of %zu has the END flag, but only the last block (%ld) may have it",
                 info.faultBlock, info.blocks, last);
        break;
    case kBrrFileNoEnd:
        snprintf(buf, size, "The last block (block %ld of %zu) has no END flag", last,
                 info.blocks);
        break;
    case kBrrFileLoopAlign:
        snprintf(buf, size,
                 "The loop offset %ld bytes is not a multiple of 9: it points into block %ld",
                 long(info.loopOffset), info.faultBlock);
        break;
    case kBrrFileLoopOutside:
        snprintf(buf, size,
                 "The loop (block %ld) lies outside the stream, which has %zu blocks (0 to %ld)",
                 info.faultBlock, info.blocks, last);
        break;
    case kBrrFileLoopNotSet:
        snprintf(buf, size,
                 "A loop is given, but the last block (block %ld) has no LOOP flag", last);
        break;
    case kBrrFileLoopUnasked:
        snprintf(buf, size,
                 "The last block (block %ld) has the LOOP flag, but no loop is given (a raw "
                 "stream takes %s)",
                 last, manifestKeys ? "loop-block = N" : "--loop-block N");
        break;
    case kBrrFileLoopTwice:
        snprintf(buf, size,
                 "The file's 2-byte header gives the loop; %s is for raw streams (9k bytes)",
                 manifestKeys ? "loop-block" : "--loop-block");
        break;
    }
}

// Returns how many warnings apply, 0 to 2, even if the text was cut short. The buffer needs room
// for at least one byte.
int BrrFileWarnings(const BrrFileInfo& info, char* buf, size_t size)
{
    int n = 0;
    size_t used = 0;
    buf[0] = '\0';
    if (info.fault != kBrrFileOk) return 0;
    if (info.loopOffset >= 0 && info.loopFilter != 0) {
        int w = snprintf(buf, size,
                         "The loop block (block %ld) uses filter %d: it is decoded from another "
                         "history after each loop than on the first pass, which can click at "
                         "the seam\n",
                         long(info.loopOffset / int64_t(kBlock)), info.loopFilter);
        // snprintf returns the untruncated length. The clamp keeps the second message starting at
        // the terminator inside the buffer, with at least one byte left.
        if (w > 0) used = size_t(w) < size ? size_t(w) : size - 1;
        n++;
    }
    if (info.unsafeBlock >= 0) {
        snprintf(buf + used, size - used,
                 "Block %ld decodes to %d, outside %d to %d, the range the console's "
                 "interpolation handles without overflow (%zu values in all)\n",
                 info.unsafeBlock, info.unsafeValue, kBrrSafeLow, kBrrSafeHigh,
                 info.unsafeCount);
        n++;
    }
    return n;
}

// On refusal stream, loopOffset and warnings stay untouched. On success the stream is replaced,
// while warnings are appended to those already there.
Verdict BrrFileRead(const char* path, long loopBlock, std::vector<uint8_t>& stream,
                    uint32_t& loopOffset, std::vector<std::string>& warnings, bool manifestKeys)
{
    std::vector<uint8_t> file;
    int r = PlatReadWholeFile(path, file, kBrrFileLimit);
    if (r != PLAT_READ_OK)
        return Failed(kVerdictRefused, "Cannot read the BRR file %s (%s)", path,
                      PlatReadProblem(r, kBrrFileLimit).c_str());
    BrrFileInfo info;
    char text[600];
    if (BrrFileCheck(file.data(), file.size(), loopBlock, &info) != kBrrFileOk) {
        BrrFileFaultText(info, text, sizeof text, manifestKeys);
        return Failed(kVerdictRefused, "Cannot store the BRR file %s: %s", path, text);
    }
    if (BrrFileWarnings(info, text, sizeof text)) {
        // strtok cuts text in place at the newline that ends each warning, giving each its own
        // entry with the path in front.
        for (char* line = strtok(text, "\n"); line; line = strtok(nullptr, "\n"))
            warnings.push_back(std::string(path) + ": " + line);
    }
    stream.assign(file.begin() + long(info.streamAt), file.end());
    // No loop and a loop to the first block both come out as 0; the stream's last block still
    // tells them apart by its LOOP flag.
    loopOffset = info.loopOffset < 0 ? 0 : uint32_t(info.loopOffset);
    return Done();
}
