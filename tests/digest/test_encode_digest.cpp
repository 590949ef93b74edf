// test_encode_digest.cpp - the encoder's bytes, held to the table in digest_table.h for every
// setting and input of digest_inputs.cpp, natively and in the Windows build under Wine; a long
// input gives the same bytes when it is searched in short pieces on several threads.
//
// A change that changes bytes updates the table: the failures print the rows to put there.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "digest_inputs.h"
#include "digest_table.h"

namespace {

std::vector<uint8_t> Encode(const DigestSetting& st, const DigestInput& in, int threads,
                            int pieceBlocks)
{
    if (st.gauss) {
        BrrGaussSearch search = st.gaussSearch;
        search.threads = threads;
        search.pieceBlocks = pieceBlocks;
        return BrrEncodeGauss(in.pcm.data(), in.pcm.size(), in.loop, search);
    }
    BrrSearch search = st.search;
    search.threads = threads;
    search.pieceBlocks = pieceBlocks;
    return BrrEncode(in.pcm.data(), in.pcm.size(), in.loop, search);
}

const DigestRow* Expected(const char* setting, const char* input)
{
    for (const DigestRow& r : kDigestTable)
        if (std::string(r.setting) == setting && std::string(r.input) == input) return &r;
    return nullptr;
}

}  // namespace

TEST(EncodeDigest, EveryStreamAsInTheTable)
{
    const std::vector<DigestInput> inputs = DigestInputs();
    std::string rows;
    for (const DigestSetting& st : DigestSettings()) {
        for (const DigestInput& in : inputs) {
            const std::vector<uint8_t> bytes = Encode(st, in, 1, 256);
            const uint64_t hash = DigestHash(bytes);
            char row[160];
            snprintf(row, sizeof row, "    {\"%s\", \"%s\", 0x%016" PRIx64 "ull, %zu},\n", st.name,
                     in.name, hash, bytes.size());
            rows += row;
            const DigestRow* want = Expected(st.name, in.name);
            EXPECT_TRUE(want && want->hash == hash && want->bytes == bytes.size())
                << st.name << " / " << in.name << ": " << row;
            if (in.pcm.size() < kDigestLongInput) continue;
            // Pieces of 16 blocks on 2 and 5 threads: guessed histories, repairs, and a
            // repair after a piece that never caught up.
            for (int threads : {2, 5})
                EXPECT_EQ(Encode(st, in, threads, 16), bytes)
                    << st.name << " / " << in.name << " on " << threads << " threads";
        }
    }
    if (HasFailure()) printf("The table as this build encodes it:\n%s", rows.c_str());
}
