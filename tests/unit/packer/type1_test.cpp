// Type-1 encoder: every stream must decode, through the reader's decoder,
// to exactly the input, and end with the end marker.
#include <gtest/gtest.h>

#include "packer/encode.h"
#include "samples.h"

using namespace packertest;

TEST(Type1Encoder, RoundTripsVariedInputs) {
    const Bytes inputs[] = {sampleText(20000, 1), sampleRuns(50000, 2), sampleRandom(70000, 3),
                            sampleAudio16(10000, 1, 4), sampleImage24(100, 80, 5)};
    for (const Bytes& input : inputs) {
        Bytes stream = encodeType1(input.data(), input.size());
        ASSERT_GE(stream.size(), 12u);
        EXPECT_EQ((Bytes{1, 0, 0, 0}), Bytes(stream.end() - 4, stream.end()));
        Bytes back;
        ASSERT_EQ(1, decodeType1(stream, input.size(), back));
        EXPECT_EQ(input, back);
    }
}
