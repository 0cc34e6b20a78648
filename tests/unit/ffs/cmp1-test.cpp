// Type-1 decoder: each opcode's output (every count form, overlapping
// copies, carries of the 16-bit deltas, interleaved channels), the header
// refusals, and damaged streams that would read or write outside their
// buffers. Input and output end at no-access pages, so any over-read or
// over-write crashes the test instead of passing unnoticed.
#include <gtest/gtest.h>

#include <random>

#include "ffs-cmp1/ffs-cmp1.h"
#include "test-support.h"

using ffstest::GuardedBuffer;
using ffstest::type1Stream;
using Bytes = std::vector<uint8_t>;

namespace {

// Opcode 1 with a count of zero ends a stream: the high nibble is 0 and so is the next byte, so
// the count is the 16-bit field after them, which is 0 as well. No fill byte follows, unlike in a
// real run.
const Bytes kEnd = {0x01, 0x00, 0x00, 0x00};

// Joins the parts in order, so a case can mix literal opcode bytes, generated data and the end
// marker.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

using Result = ffstest::DecodeResult;

// `outputLength` sizes the buffer independently of the size in the stream's header, which lets the
// refusal cases make the two disagree.
Result decode(const Bytes& stream, uint32_t outputLength) {
    return ffstest::decodeGuarded(cmp1Decompress, stream, outputLength);
}

struct OpcodeCase {
    // Becomes the end of the test's name, so it must be unique in its suite and hold only
    // characters GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    Bytes opcodes;   // between the header and the end marker
    Bytes expected;  // the whole output
};

Bytes run(size_t n, uint8_t b) { return Bytes(n, b); }
// Steps by 7 so that neighbouring bytes differ (3, 10, 17, ...); the pattern starts again at index
// 256.
Bytes counting(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + 3);
    return b;
}

class Cmp1Opcodes : public ::testing::TestWithParam<OpcodeCase> {};

TEST_P(Cmp1Opcodes, ProduceTheirBytes) {
    const OpcodeCase& c = GetParam();
    // The expected length goes into both the header and the buffer, since the decoder refuses a
    // stream when the two differ or when the end marker comes before the buffer is full. A wrong
    // length in a case therefore shows as a refusal too, not just as different bytes.
    const Bytes stream = type1Stream(int32_t(c.expected.size()), cat({c.opcodes, kEnd}));
    const Result r = decode(stream, uint32_t(c.expected.size()));
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, c.expected);
}

// The low nibble is the opcode, the high nibble usually its count. In opcodes 0 and 1 a zero
// nibble takes the count from the next byte plus 15 (0x01 gives 16, 0xFF gives 270) or, if that
// byte is zero too, from the 16 bits after it, low byte first (0x2C 0x01 gives 300). In opcodes 6
// to 9 the nibble is the amount added or subtracted, and 0 really means 0. In opcode 10 it is the
// distance less one, so 0x5A copies the byte 6 back.
INSTANTIATE_TEST_SUITE_P(
    All, Cmp1Opcodes,
    ::testing::Values(
        OpcodeCase{"UniqueNibble", {0x50, 'H', 'e', 'l', 'l', 'o'}, {'H', 'e', 'l', 'l', 'o'}},
        OpcodeCase{"UniqueFourByteCount", cat({{0x00, 0x00, 0x2C, 0x01}, counting(300)}), counting(300)},
        OpcodeCase{"UniqueZeroIsNoOp", {0x10, 'a', 0x00, 0x00, 0x00, 0x00}, {'a'}},
        OpcodeCase{"RunTwoByteCount", {0x01, 0x01, 0x61}, run(16, 0x61)},
        OpcodeCase{"RunTwoByteCountLargest", {0x01, 0xFF, 0x62}, run(270, 0x62)},
        OpcodeCase{"RunFourByteCount", {0x01, 0x00, 0x00, 0x01, 0x7A}, run(256, 0x7A)},
        OpcodeCase{"RunNibble", {0xF1, 0x00}, run(15, 0x00)},
        OpcodeCase{"StringNearRepeatsLastD", {0x50, 'a', 'b', 'c', 'd', 'e', 0xC2, 0x05},
                   {'a', 'b', 'c', 'd', 'e', 'a', 'b', 'c', 'd', 'e', 'a', 'b', 'c', 'd', 'e', 'a', 'b'}},
        OpcodeCase{"StringNearDistanceOneByteByByte", {0x10, 'x', 0x52, 0x01}, run(6, 'x')},
        OpcodeCase{"StringNearDistanceTwoByteByByte", {0x20, 'x', 'y', 0x52, 0x02},
                   {'x', 'y', 'x', 'y', 'x', 'y', 'x'}},
        OpcodeCase{"StringNearDistanceThreeByteByByte", {0x30, 'x', 'y', 'z', 0x72, 0x03},
                   {'x', 'y', 'z', 'x', 'y', 'z', 'x', 'y', 'z', 'x'}},
        OpcodeCase{"StringFarTwoByteDistance", cat({{0x00, 0x00, 0x2C, 0x01}, counting(300), {0x43, 0x2C, 0x01}}),
                   cat({counting(300), {counting(300)[0], counting(300)[1], counting(300)[2], counting(300)[3]}})},
        OpcodeCase{"DeltaStepsFromLastByte", {0x10, 0x6C, 0x34, 0x02}, {0x6C, 0x6E, 0x70, 0x72}},
        OpcodeCase{"DeltaWrapsModulo256", {0x10, 0xFE, 0x34, 0x01}, {0xFE, 0xFF, 0x00, 0x01}},
        OpcodeCase{"DeltaPAddsLittleEndian", {0x20, 0x00, 0x01, 0x16}, {0x00, 0x01, 0x01, 0x01}},
        OpcodeCase{"DeltaPCarries", {0x20, 0xFF, 0x01, 0x16}, {0xFF, 0x01, 0x00, 0x02}},
        OpcodeCase{"DeltaPZeroRepeatsSample", {0x20, 0xAB, 0xCD, 0x06}, {0xAB, 0xCD, 0xAB, 0xCD}},
        OpcodeCase{"DeltaPXSubtractsLittleEndian", {0x20, 0x12, 0x34, 0x38}, {0x12, 0x34, 0x0F, 0x34}},
        OpcodeCase{"DeltaPXWrapsBelowZero", {0x20, 0x00, 0x00, 0x18}, {0x00, 0x00, 0xFF, 0xFF}},
        OpcodeCase{"DeltaNAddsBigEndianWithCarry", {0x20, 0x00, 0xFF, 0x27}, {0x00, 0xFF, 0x01, 0x01}},
        OpcodeCase{"DeltaNXSubtractsBigEndian", {0x20, 0x01, 0x00, 0x19}, {0x01, 0x00, 0x00, 0xFF}},
        OpcodeCase{"DeltaNWrapsAbove65535", {0x20, 0xFF, 0xFF, 0xF7}, {0xFF, 0xFF, 0x00, 0x0E}},
        OpcodeCase{"DeltaCTwoChannels", {0x20, 0x10, 0x20, 0x45, 0x02, 0x01, 0xFF},
                   {0x10, 0x20, 0x11, 0x1F, 0x12, 0x1E}},
        OpcodeCase{"DeltaCEightChannelsSeededFromLastEight",
                   {0x90, 0xAA, 0, 1, 2, 3, 4, 5, 6, 7, 0xA5, 0x08, 1, 2, 3, 4, 5, 6, 7, 8},
                   {0xAA, 0, 1, 2, 3, 4, 5, 6, 7, 1, 3, 5, 7, 9, 11, 13, 15, 2, 5}},
        OpcodeCase{"DeltaCCountNotAMultiple", {0x30, 1, 2, 3, 0x55, 0x03, 0x10, 0x20, 0x30},
                   {1, 2, 3, 0x11, 0x22, 0x33, 0x21, 0x42}},
        OpcodeCase{"ByteCopySixBack", {0x60, 'a', 'b', 'c', 'd', 'e', 'f', 0x5A}, {'a', 'b', 'c', 'd', 'e', 'f', 'a'}},
        OpcodeCase{"ByteCopyZeroRepeatsLast", {0x20, 'a', 'b', 0x0A}, {'a', 'b', 'b'}},
        OpcodeCase{"ByteCopySixteenBack", cat({{0x00, 0x01}, counting(16), {0xFA}}),
                   cat({counting(16), {counting(16)[0]}})}),
    [](const ::testing::TestParamInfo<OpcodeCase>& info) { return std::string(info.param.name); });

TEST(Cmp1Decoder, DeltaCTablesAreRefilledByEveryOpcode) {
    // A second DeltaC with other channels and steps must not see the
    // first one's running values.
    const Bytes ops = {0x20, 0x10, 0x20, 0x25, 0x02, 0x01, 0x01, 0x25, 0x02, 0x02, 0x02};
    // The first DeltaC adds 1 to 0x10 and 0x20, giving 0x11 and 0x21. The second starts from those
    // two bytes and adds 2, giving 0x13 and 0x23, so steps left over from the first would show in
    // the last two bytes.
    const Bytes expected = {0x10, 0x20, 0x11, 0x21, 0x13, 0x23};
    const Result r = decode(type1Stream(6, cat({ops, kEnd})), 6);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, expected);
}

TEST(Cmp1Decoder, BytesAfterTheEndMarkerAreIgnored) {
    // The tail starts with a byte of opcode 15, which is unknown, so a decoder that read on past
    // the marker would refuse the stream.
    const Result r = decode(type1Stream(1, cat({{0x10, 'q'}, kEnd, {0xFF, 0x0B, 0x00}})), 1);
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.output, Bytes{'q'});
}

TEST(Cmp1Decoder, HeaderHelpers) {
    // With no opcodes the stream is just its 8-byte header: four bytes of tag, then the size, low
    // byte first.
    const Bytes s = type1Stream(1643, {});
    uint32_t size = 0;
    EXPECT_EQ(cmp1Check(s.data(), uint32_t(s.size())), 1);
    EXPECT_EQ(cmp1Size(s.data(), uint32_t(s.size()), &size), 1);
    EXPECT_EQ(size, 1643u);
    const Bytes negative = type1Stream(-2, {});
    EXPECT_EQ(cmp1Size(negative.data(), 8, &size), 1);  // the raw field, as stored
    EXPECT_EQ(size, 0xFFFFFFFEu);
    const Bytes other = {'F', 'F', 'C', '@', 0, 0, 0, 0};
    EXPECT_EQ(cmp1Check(other.data(), 8), 0);
    EXPECT_EQ(cmp1Check(nullptr, 8), 0);
    // A length of 3 cuts the tag, and the 7 below cuts the size field. The helpers must go by the
    // length given, although the bytes beyond it exist here.
    EXPECT_EQ(cmp1Check(s.data(), 3), 0);
    EXPECT_EQ(cmp1Size(nullptr, 8, &size), 0);
    EXPECT_EQ(cmp1Size(s.data(), 7, &size), 0);
}

// A stream the decoder must refuse, and the size of the output buffer it is offered.
struct RefusedCase {
    const char* name;
    Bytes stream;
    uint32_t outputLength;
    // Opcodes before the damaged one may have written their bytes, but the failing opcode must
    // write none of its own. RunPastOutput asks for 5 bytes in a buffer of 4 and is allowed 0, not
    // 4.
    size_t producedBefore;  // bytes that may already be written
};

class Cmp1Refuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Cmp1Refuses, WithoutTouchingMemoryOutsideTheBuffers) {
    const RefusedCase& c = GetParam();
    const Result r = decode(c.stream, c.outputLength);
    EXPECT_EQ(r.ok, 0);
    // The no-access pages catch writes outside the buffer; this loop catches those inside it.
    // Bytes past the allowed ones must still hold the 0xA5 fill.
    for (size_t i = c.producedBefore; i < r.output.size(); ++i)
        ASSERT_EQ(r.output[i], 0xA5) << "byte " << i << " written";
}

// Builds a header with any tag and raw size, where type1Stream supplies the right tag itself.
// Exactly four characters are copied, without the string's terminator.
Bytes header(const char* tag, uint32_t size) {
    Bytes s(tag, tag + 4);
    ffstest::putLe32(s, size);
    return s;
}

// The header's size must be nonzero and equal to the buffer's: 1 is refused for a buffer of 2, and
// 2 for a buffer of 1. None of these cases may write a byte.
INSTANTIATE_TEST_SUITE_P(
    Header, Cmp1Refuses,
    ::testing::Values(RefusedCase{"WrongTag", cat({header("FFC@", 1), {0x10, 'a'}, kEnd}), 1, 0},
                      RefusedCase{"SizeZero", cat({header("FFC!", 0), kEnd}), 0, 0},
                      RefusedCase{"SizeNegative", cat({header("FFC!", 0xFFFFFFFF), {0x10, 'a'}, kEnd}), 1, 0},
                      RefusedCase{"SizeOneBelowBuffer", type1Stream(1, cat({{0x10, 'a'}, kEnd})), 2, 0},
                      RefusedCase{"SizeOneAboveBuffer", type1Stream(2, cat({{0x20, 'a', 'b'}, kEnd})), 1, 0},
                      RefusedCase{"OnlySevenBytes", {'F', 'F', 'C', '!', 1, 0, 0}, 1, 0},
                      RefusedCase{"HeaderOnly", type1Stream(1, {}), 1, 0}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// Where it can, a case leaves just one reason to refuse. DeltaCNineChannels has nine bytes
// written, nine steps and room for its count (9 + 3 = 12), so only the limit of eight channels
// stops it. ByteCopyBeforeOutputStart reaches 3 back with 2 bytes written. An opcode that runs
// past the output is refused whole, not cut to fit: StringPastOutput has 2 bytes and wants 3 more
// in a buffer of 4, and the last two must stay untouched.
INSTANTIATE_TEST_SUITE_P(
    Damaged, Cmp1Refuses,
    ::testing::Values(
        RefusedCase{"DistanceZero", type1Stream(4, cat({{0x10, 'a', 0x32, 0x00}, kEnd})), 4, 1},
        RefusedCase{"DistanceBeyondOutput", type1Stream(4, cat({{0x10, 'a', 0x32, 0x02}, kEnd})), 4, 1},
        RefusedCase{"FarDistanceBeyondOutput", type1Stream(4, cat({{0x10, 'a', 0x33, 0x00, 0x01}, kEnd})), 4, 1},
        RefusedCase{"DeltaWithNoOutput", type1Stream(3, cat({{0x34, 0x01}, kEnd})), 3, 0},
        RefusedCase{"DeltaPWithOneByte", type1Stream(3, cat({{0x10, 'a', 0x16}, kEnd})), 3, 1},
        RefusedCase{"DeltaNXWithNoOutput", type1Stream(2, cat({{0x19}, kEnd})), 2, 0},
        RefusedCase{"ByteCopyBeforeOutputStart", type1Stream(3, cat({{0x20, 'a', 'b', 0x2A}, kEnd})), 3, 2},
        RefusedCase{"DeltaCZeroChannels", type1Stream(3, cat({{0x10, 'a', 0x25, 0x00}, kEnd})), 3, 1},
        RefusedCase{"DeltaCNineChannels",
                    type1Stream(12, cat({{0x90, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x35, 0x09, 1, 1, 1, 1, 1, 1, 1, 1, 1}, kEnd})),
                    12, 9},
        RefusedCase{"DeltaCMoreChannelsThanOutput", type1Stream(5, cat({{0x20, 1, 2, 0x35, 0x03, 1, 1, 1}, kEnd})), 5, 2},
        RefusedCase{"DeltaCStepsBeyondInput", type1Stream(5, {0x20, 1, 2, 0x35, 0x02, 0x01}), 5, 2},
        RefusedCase{"UniqueBeyondInput", type1Stream(5, {0x50, 'a', 'b'}), 5, 0},
        RefusedCase{"RunWithoutFillByte", type1Stream(5, {0x51}), 5, 0},
        RefusedCase{"LongCountCutAfterZero", type1Stream(5, {0x00}), 5, 0},
        RefusedCase{"LongCountCutInsideSixteenBits", type1Stream(5, {0x01, 0x00, 0x05}), 5, 0},
        RefusedCase{"NearDistanceMissing", type1Stream(5, {0x10, 'a', 0x42}), 5, 1},
        RefusedCase{"FarDistanceHalfMissing", type1Stream(5, {0x10, 'a', 0x43, 0x01}), 5, 1},
        RefusedCase{"RunPastOutput", type1Stream(4, cat({{0x51, 'z'}, kEnd})), 4, 0},
        RefusedCase{"UniquePastOutput", type1Stream(2, cat({{0x30, 'a', 'b', 'c'}, kEnd})), 2, 0},
        RefusedCase{"StringPastOutput", type1Stream(4, cat({{0x20, 'a', 'b', 0x32, 0x01}, kEnd})), 4, 2},
        RefusedCase{"DeltaPPastOutput", type1Stream(3, cat({{0x20, 'a', 'b', 0x06}, kEnd})), 3, 2},
        RefusedCase{"ByteCopyPastOutput", type1Stream(1, cat({{0x10, 'a', 0x0A}, kEnd})), 1, 1},
        RefusedCase{"DeltaCPastOutput", type1Stream(4, cat({{0x20, 1, 2, 0x35, 0x02, 1, 1}, kEnd})), 4, 2},
        RefusedCase{"NoEndMarker", type1Stream(2, {0x20, 'a', 'b'}), 2, 2},
        RefusedCase{"EndMarkerCut", type1Stream(2, {0x20, 'a', 'b', 0x01, 0x00, 0x00}), 2, 2},
        // The end marker before the header's size is a short, damaged
        // stream: refused rather than reported as a complete file.
        RefusedCase{"EndMarkerBeforeAnyOutput", type1Stream(1, kEnd), 1, 0},
        RefusedCase{"EndMarkerOneByteShort", type1Stream(3, cat({{0x20, 'a', 'b'}, kEnd})), 3, 2}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// ---- Unknown opcodes: logged with their number ----------------------------

class Cmp1Log : public ::testing::Test {
protected:
    ffstest::ScratchDir dir{"cmp1"};
    // Initialised from `dir`, so it must stay declared after it. Members are destroyed in reverse
    // order, which also keeps the directory in place until the capture is gone.
    ffstest::LogCapture log{dir.path().string()};
};

TEST_F(Cmp1Log, UnknownOpcodesAreLoggedAndRefused) {
    for (int opcode = 11; opcode <= 15; ++opcode) {
        SCOPED_TRACE(opcode);
        log.clear();
        // Gives 0x3B to 0x3F. The nibble 3 must not reach the logged number, which is the low
        // nibble alone.
        const uint8_t byte = uint8_t(0x30 | opcode);
        const Result r = decode(type1Stream(3, cat({{0x10, 'A', byte}, kEnd})), 3);
        EXPECT_EQ(r.ok, 0);
        EXPECT_EQ(r.output[0], 'A');  // what was produced so far stays
        EXPECT_EQ(log.text(), "Unknown Opcode (" + std::to_string(opcode) + ")\n");
    }
}

// The log is not cleared between the two calls, so both messages are expected in order. 0x0B has a
// zero nibble and nothing after it: the unknown opcode must still be reported, not passed over
// silently as a count cut short.
TEST_F(Cmp1Log, OpcodeByte3CReports12And0BReports11) {
    log.clear();
    EXPECT_EQ(decode(type1Stream(1, {0x3C}), 1).ok, 0);
    EXPECT_EQ(decode(type1Stream(1, {0x0B}), 1).ok, 0);
    EXPECT_EQ(log.text(), "Unknown Opcode (12)\nUnknown Opcode (11)\n");
}

// A distance of 5 with one byte written is refused just as an unknown opcode is, but the return
// value is the only sign of it.
TEST_F(Cmp1Log, DamagedStreamsAreRefusedSilently) {
    log.clear();
    EXPECT_EQ(decode(type1Stream(4, cat({{0x10, 'a', 0x32, 0x05}, kEnd})), 4).ok, 0);
    EXPECT_EQ(log.text(), "");
}

// ---- Arbitrary bytes -------------------------------------------------------

TEST(Cmp1Decoder, ArbitraryStreamsStayInsideTheirBuffers) {
    // The fixed seed makes a failing round come back when the same build runs again.
    std::mt19937 random(1234);
    for (int round = 0; round < 4000; ++round) {
        // 1 to 600, never 0, which the header check would refuse before any opcode ran.
        const uint32_t size = 1 + random() % 600;
        // 0 to 199 bytes, with no end marker added, so a stream succeeds only if the random bytes
        // happen to form one at the right place.
        Bytes ops(random() % 200);
        // Mostly valid opcodes with small nibbles, so streams get far.
        for (uint8_t& b : ops) b = uint8_t(random() % 4 ? ((random() % 4) << 4) | (random() % 11) : random());
        const Result r = decode(type1Stream(int32_t(size), ops), size);
        // Either answer will do. The real check is the no-access pages around the buffers, which
        // crash the test on a stray read or write.
        ASSERT_TRUE(r.ok == 0 || r.ok == 1);
    }
}

}  // namespace
