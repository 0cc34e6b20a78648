// Type-1 encoder. The stream is byte-aligned with no entropy coding, so the
// cost of every choice is known exactly in bytes, and the encoder finds the
// cheapest sequence of opcodes by dynamic programming over the input (in
// blocks of 1 MiB, to bound the working memory):
//
//   cost[i] = fewest stream bytes that produce the first i input bytes.
//
// From each position every opcode that fits is tried: literal runs
// (`Unique`), byte runs (`Run`), copies from up to 255 (`String (near)`) or
// 65,535 (`String (far)`) bytes back, byte progressions (`Delta`),
// interleaved progressions of 2 to 8 channels (`DeltaC`: 16-bit samples,
// RGB pixels, stereo), one 16-bit sample in either byte order that differs
// by at most 15 from the one before (`DeltaP`, `DeltaPX`, `DeltaN`,
// `DeltaNX`) and a single byte repeated from up to 16 back (`ByteCopy`).
// Literal runs are priced as a whole (their count takes 1, 2 or 4 bytes by
// length), by keeping the cheapest start of a run for each count width in
// a sliding window.
//
// Copies with a distance below 4 are only made when they do not overlap
// their own output: a 1- to 3-byte pattern is left to `Run` and to `DeltaC`
// with zero steps. The decoder would repeat it too (its copies run forward
// byte by byte, doc/streams.md); the rule only keeps the encoder's choices,
// and so its streams, as they have always been.
#include "ffs-cmp1/ffs-cmp1-encode.h"

#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs/ffs-format.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kMaxCount = 65535;  // longest long count
constexpr uint32_t kNearDistance = 255;
constexpr uint32_t kFarDistance = 65535;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

inline uint32_t countBytes(uint32_t n) { return n <= 15 ? 1 : n <= 270 ? 2 : 4; }

void putCount(std::vector<uint8_t>& out, int opcode, uint32_t count) {
    if (count >= 1 && count <= 15) {
        out.push_back(static_cast<uint8_t>(count << 4 | opcode));
    } else if (count >= 16 && count <= 270) {
        out.push_back(static_cast<uint8_t>(opcode));
        out.push_back(static_cast<uint8_t>(count - 15));
    } else {
        out.push_back(static_cast<uint8_t>(opcode));
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(count));
        out.push_back(static_cast<uint8_t>(count >> 8));
    }
}

// The input as the parse sees it: input position i is at(i). Whole, or
// (for an input read in pieces) a window of it that slides forward block
// by block, keeping the history the opcodes reach back into.
class Text {
public:
    Text(const uint8_t* data) : bytes_(data) {}
    uint8_t operator[](size_t i) const { return bytes_[i - base_]; }
    const uint8_t* at(size_t i) const { return bytes_ + (i - base_); }

protected:
    const uint8_t* bytes_;
    size_t base_ = 0;  // input position of bytes_[0]
};

// How a position was reached: the opcode that produced the bytes before it.
struct Step {
    uint32_t length;  // bytes produced
    uint16_t param;   // distance, channel count or short value
    uint8_t opcode;
};

// Finds copies: hash chains over 3-byte prefixes within 65,535 bytes.
class CopyFinder {
public:
    CopyFinder(const Text& data, size_t size) : data_(data), size_(size) {
        head_.assign(kHashSize, kNone);
        previous_.assign(kWindow, kNone);
    }

    // The longest copy with a near distance and the longest with any, for
    // position i; copies reach at most `limit` bytes. Must be called for
    // every position in order (it inserts i).
    void find(size_t i, uint32_t limit, uint32_t& nearLength, uint32_t& nearDistance,
              uint32_t& farLength, uint32_t& farDistance) {
        nearLength = farLength = 0;
        nearDistance = farDistance = 0;
        if (i + 3 > size_) return;
        const uint32_t h = hash(data_.at(i));
        uint32_t candidate = head_[h];
        head_[h] = static_cast<uint32_t>(i);
        previous_[i & (kWindow - 1)] = candidate;

        // Inside a long copy found just before, the same copy continues:
        // no search needed (and none would find much better).
        if (carryEnd_ > i) {
            uint32_t length = static_cast<uint32_t>(std::min<size_t>(carryEnd_ - i, limit));
            if (length >= kLongCopy / 2) {
                farLength = length;
                farDistance = carryDistance_;
                if (carryDistance_ <= kNearDistance) {
                    nearLength = length;
                    nearDistance = carryDistance_;
                }
                return;
            }
        }
        if (limit < 3) return;
        const uint8_t* cur = data_.at(i);
        for (int depth = 0; depth < kMaxDepth && candidate != kNone; ++depth) {
            const size_t distance = i - candidate;
            if (distance > kFarDistance) break;
            const uint8_t* from = data_.at(candidate);
            // A copy shorter than 4 back does not overlap its own output (see
            // the top of the file).
            uint32_t most = distance < 4 ? std::min<uint32_t>(limit, uint32_t(distance)) : limit;
            // Only a copy longer than the best so far matters (nearer
            // candidates come first, so the best near one is among them).
            if (farLength >= most || from[farLength] != cur[farLength]) {
                candidate = previous_[candidate & (kWindow - 1)];
                continue;
            }
            uint32_t length = 0;
            while (length < most && from[length] == cur[length]) ++length;
            if (distance <= kNearDistance && length > nearLength) {
                nearLength = length;
                nearDistance = uint32_t(distance);
            }
            if (length > farLength) {
                farLength = length;
                farDistance = uint32_t(distance);
                if (length >= std::min<uint32_t>(limit, kLongCopy)) break;
            }
            candidate = previous_[candidate & (kWindow - 1)];
        }
        if (farLength >= kLongCopy) {
            carryEnd_ = i + farLength;
            carryDistance_ = farDistance;
        }
    }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    static constexpr uint32_t kHashBits = 16;
    static constexpr uint32_t kHashSize = 1u << kHashBits;
    static constexpr uint32_t kWindow = 65536;
    static constexpr int kMaxDepth = 48;
    static constexpr uint32_t kLongCopy = 512;

    static uint32_t hash(const uint8_t* p) {
        uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    const Text& data_;
    size_t size_;
    std::vector<uint32_t> head_, previous_;
    size_t carryEnd_ = 0;
    uint32_t carryDistance_ = 0;
};

// The starts of literal runs still in a window, in increasing position,
// their values cost[j] - j increasing too: the front is the cheapest start.
// Positions only ever enter at the back, so a plain array serves.
class StartQueue {
public:
    void reset(size_t capacity) {
        items_.resize(capacity);
        head_ = tail_ = 0;
    }
    bool empty() const { return head_ == tail_; }
    uint32_t front() const { return items_[head_]; }
    uint32_t back() const { return items_[tail_ - 1]; }
    void popFront() { ++head_; }
    void popBack() { --tail_; }
    void pushBack(uint32_t j) { items_[tail_++] = j; }

private:
    std::vector<uint32_t> items_;
    size_t head_ = 0, tail_ = 0;
};

// Length of a progression that continues from position i: the first
// position j >= i + offset where `continues(j)` fails (or the input's end),
// looked for up to `cap` at most (a result at or past `cap` only says the
// progression reaches it). Queries come in increasing i, and a failure
// found once answers every query up to it, so the scans never cover the
// same ground twice; a scan stopped by its cap goes on from there.
template <class Continues>
class Extent {
public:
    Extent(size_t offset, size_t size, Continues continues) : offset_(offset), size_(size), continues_(continues) {}
    size_t from(size_t i, size_t cap) {
        size_t start = i + offset_;
        if (start >= size_) return size_;
        if (failAt_ < start || (capped_ && failAt_ < cap)) {
            size_t j = failAt_ < start ? start : failAt_;
            const size_t stop = std::min(size_, cap);
            while (j < stop && continues_(j)) ++j;
            failAt_ = j;
            capped_ = j == stop && stop < size_;
        }
        return failAt_;
    }

private:
    size_t offset_, size_;
    Continues continues_;
    size_t failAt_ = 0;  // first failure at or after the last scan's start
    bool capped_ = false;  // failAt_ is where the last scan stopped, not a failure
};

// Progressions that continue at j: a run of one byte, a byte step, a step
// per channel of m interleaved channels.
struct SameByte {
    const Text* x;
    bool operator()(size_t j) const { return (*x)[j] == (*x)[j - 1]; }
};
struct SameStep {
    const Text* x;
    bool operator()(size_t j) const {
        const Text& t = *x;
        return uint8_t(t[j] - t[j - 1]) == uint8_t(t[j - 1] - t[j - 2]);
    }
};
struct ChannelStep {
    const Text* x;
    size_t m;
    bool operator()(size_t j) const {
        const Text& t = *x;
        return uint8_t(t[j] - t[j - m]) == uint8_t(t[j - m] - t[j - 2 * m]);
    }
};

// Cheapest start of a literal run for one count width, as cost[j] - j over
// the window of starts that width allows.
struct LiteralWindow {
    uint32_t shortest, longest, countCost;
    StartQueue starts;
};

// The parse of one input, block by block: price every opcode that fits at
// each position of the block (cost, how), then walk the cheapest path back
// and write its opcodes. The finders run over the whole input, so a block
// sees copies and progressions that began in the one before.
class Type1Parse {
public:
    Type1Parse(const Text& data, size_t size)
        : x_(data), copies_(data, size), runs_(1, size, SameByte{&data}), steps_(1, size, SameStep{&data}) {
        for (size_t m = 2; m <= size_t(kCmp1Channels); ++m) channels_.emplace_back(m, size, ChannelStep{&data, m});
        std::fill(std::begin(lastSeen_), std::end(lastSeen_), SIZE_MAX);
    }

    // Prices [blockStart, end): cost[k] the fewest stream bytes that produce
    // the block's first k bytes, how[k] the opcode that ends there.
    void priceBlock(size_t blockStart, size_t end) {
        const size_t n = end - blockStart;
        cost_.assign(n + 1, kInfinite);
        how_.assign(n + 1, Step{0, 0, 0});
        cost_[0] = 0;
        LiteralWindow windows[3] = {{1, 15, 1, {}}, {16, 270, 2, {}}, {271, kMaxCount, 4, {}}};
        for (LiteralWindow& w : windows) w.starts.reset(n + 1);
        for (size_t k = 0; k <= n; ++k) {
            for (LiteralWindow& w : windows) priceLiteralRun(w, k);
            if (k == n) break;
            priceOpcodesFrom(k, blockStart + k, end);
        }
    }

    // Walks back from the block's end and writes the opcodes in order.
    void writeBlock(size_t blockStart, size_t n, std::vector<uint8_t>& out) {
        path_.clear();
        for (size_t k = n; k > 0; k -= how_[k].length) path_.push_back(how_[k]);
        size_t i = blockStart;
        for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
            writeStep(*step, i, out);
            i += step->length;
        }
    }

private:
    void relax(size_t k, uint32_t length, uint32_t c, uint8_t opcode, uint16_t param) {
        if (c < cost_[k + length]) {
            cost_[k + length] = c;
            how_[k + length] = Step{length, param, opcode};
        }
    }

    // A literal run ending at k, from the cheapest start of its width.
    void priceLiteralRun(LiteralWindow& w, size_t k) {
        if (k >= w.shortest) {
            size_t j = k - w.shortest;  // newest start this width allows
            if (cost_[j] != kInfinite) {
                int64_t v = int64_t(cost_[j]) - int64_t(j);
                while (!w.starts.empty() && int64_t(cost_[w.starts.back()]) - int64_t(w.starts.back()) >= v) {
                    w.starts.popBack();
                }
                w.starts.pushBack(uint32_t(j));
            }
        }
        while (!w.starts.empty() && w.starts.front() + w.longest < k) w.starts.popFront();
        if (!w.starts.empty()) {
            size_t j = w.starts.front();
            uint32_t c = cost_[j] + w.countCost + uint32_t(k - j);
            if (c < cost_[k]) {
                cost_[k] = c;
                how_[k] = Step{uint32_t(k - j), 0, kUnique};
            }
        }
    }

    // A long-count opcode from block position k that can run up to `most`
    // bytes: every short length, the longest of each count width, and the
    // end with a few bytes given back to what follows.
    void relaxLong(size_t k, uint32_t room, uint32_t most, uint32_t least, uint32_t extra, uint8_t opcode,
                   uint16_t param) {
        const uint32_t base = cost_[k];
        most = std::min(most, room);
        if (most < least) return;
        uint32_t top = std::min<uint32_t>(most, 16);
        for (uint32_t L = least; L <= top; ++L) relax(k, L, base + countBytes(L) + extra, opcode, param);
        for (uint32_t L : {uint32_t(15), uint32_t(270), most - 3, most - 2, most - 1, most}) {
            if (L > top && L <= most) relax(k, L, base + countBytes(L) + extra, opcode, param);
        }
    }

    // Every opcode but a literal run that starts at input position i (block
    // position k), inside the block ending at end.
    void priceOpcodesFrom(size_t k, size_t i, size_t end) {
        const Text& x = x_;
        const uint32_t base = cost_[k];
        const uint32_t room = static_cast<uint32_t>(std::min<size_t>(end - i, kMaxCount));
        // Runs of x[i].
        relaxLong(k, room, uint32_t(std::min(runs_.from(i, end), end) - i), 1, 1, kRun, 0);
        if (i >= 1) {
            // Byte progression (a step of 0 is a run).
            if (x[i] != x[i - 1]) relaxLong(k, room, uint32_t(std::min(steps_.from(i, end), end) - i), 1, 1, kDelta, 0);
            // Interleaved progressions of m channels: worth it past m bytes.
            for (size_t m = 2; m <= size_t(kCmp1Channels) && m <= i; ++m) {
                size_t reach = std::min(channels_[m - 2].from(i, end), end);
                relaxLong(k, room, uint32_t(reach - i), uint32_t(m + 1), uint32_t(1 + m), kDeltaC, uint16_t(m));
            }
        }
        // Copies.
        uint32_t nearLength, nearDistance, farLength, farDistance;
        copies_.find(i, room, nearLength, nearDistance, farLength, farDistance);
        if (nearLength >= 2) relaxLong(k, room, nearLength, 2, 1, kStringNear, uint16_t(nearDistance));
        if (farLength > nearLength && farLength >= 3) {
            relaxLong(k, room, farLength, std::max<uint32_t>(3, nearLength + 1), 2, kStringFar, uint16_t(farDistance));
        }
        // One 16-bit sample off by at most 15, in either byte order.
        if (i >= 2 && room >= 2) {
            uint32_t before = x[i - 2] | x[i - 1] << 8, now = x[i] | x[i + 1] << 8;
            uint32_t up = (now - before) & 0xFFFF, down = (before - now) & 0xFFFF;
            if (up <= 15) relax(k, 2, base + 1, kDeltaP, uint16_t(up));
            else if (down <= 15) relax(k, 2, base + 1, kDeltaPX, uint16_t(down));
            before = x[i - 2] << 8 | x[i - 1];
            now = x[i] << 8 | x[i + 1];
            up = (now - before) & 0xFFFF;
            down = (before - now) & 0xFFFF;
            if (up <= 15) relax(k, 2, base + 1, kDeltaN, uint16_t(up));
            else if (down <= 15) relax(k, 2, base + 1, kDeltaNX, uint16_t(down));
        }
        // One byte from up to 16 back.
        size_t seen = lastSeen_[x[i]];
        if (seen != SIZE_MAX && i - seen <= 16) relax(k, 1, base + 1, kByteCopy, uint16_t(i - seen - 1));
        lastSeen_[x[i]] = i;
    }

    // The opcode of one step of the path, producing input bytes from i.
    void writeStep(const Step& step, size_t i, std::vector<uint8_t>& out) const {
        const Text& x = x_;
        const uint32_t L = step.length;
        switch (step.opcode) {
        case kUnique:
            putCount(out, kUnique, L);
            out.insert(out.end(), x.at(i), x.at(i) + L);
            break;
        case kRun:
            putCount(out, kRun, L);
            out.push_back(x[i]);
            break;
        case kStringNear:
            putCount(out, kStringNear, L);
            out.push_back(static_cast<uint8_t>(step.param));
            break;
        case kStringFar:
            putCount(out, kStringFar, L);
            out.push_back(static_cast<uint8_t>(step.param));
            out.push_back(static_cast<uint8_t>(step.param >> 8));
            break;
        case kDelta:
            putCount(out, kDelta, L);
            out.push_back(static_cast<uint8_t>(x[i] - x[i - 1]));
            break;
        case kDeltaC: {
            const size_t m = step.param;
            putCount(out, kDeltaC, L);
            out.push_back(static_cast<uint8_t>(m));
            for (size_t c = 0; c < m; ++c) out.push_back(static_cast<uint8_t>(x[i + c] - x[i + c - m]));
            break;
        }
        default:  // the short-value opcodes
            out.push_back(static_cast<uint8_t>(step.param << 4 | step.opcode));
            break;
        }
    }

    const Text& x_;
    CopyFinder copies_;
    Extent<SameByte> runs_;
    Extent<SameStep> steps_;
    std::vector<Extent<ChannelStep>> channels_;
    size_t lastSeen_[256];
    std::vector<uint32_t> cost_;
    std::vector<Step> how_;
    std::vector<Step> path_;
};

}  // namespace

std::vector<uint8_t> encodeType1(const uint8_t* data, size_t size) {
    return encodeType1Blocks(data, size, kType1Block);
}

std::vector<uint8_t> encodeType1Blocks(const uint8_t* data, size_t size, size_t blockSize) {
    if (size == 0 || size > kFfsMaxStreamSize || !data || blockSize == 0) return {};
    std::vector<uint8_t> out(kFfsStreamHeaderSize);
    ffsWriteStreamHeader(kFfsType1, static_cast<uint32_t>(size), out.data());
    out.reserve(size / 2 + 64);
    const Text text(data);
    Type1Parse parse(text, size);
    for (size_t blockStart = 0; blockStart < size; blockStart += blockSize) {
        const size_t end = std::min(size, blockStart + blockSize);
        parse.priceBlock(blockStart, end);
        parse.writeBlock(blockStart, end - blockStart, out);
    }
    out.insert(out.end(), {1, 0, 0, 0});  // end marker: Run of count 0
    return out;
}

namespace {

// A window of the input read from a source: a block and what the parse
// looks at around it, the history behind it (copies reach 65,535 bytes back,
// progressions 16) and a few bytes ahead (a copy's hash reads 3).
class WindowText : public Text {
public:
    static constexpr size_t kHistory = size_t(kFarDistance) + 2 * size_t(kCmp1Channels) + 1;
    static constexpr size_t kAhead = 16;
    WindowText(const EncodeSource& source, size_t size, size_t blockSize)
        : Text(nullptr), source_(source), size_(size) {
        own_.resize(kHistory + blockSize + kAhead);
        bytes_ = own_.data();
    }
    // Makes the positions [from - kHistory, to + kAhead) available (cut at
    // the input's ends); `from` never goes back. False when the source ran dry.
    bool ensure(size_t from, size_t to) {
        const size_t keep = from > kHistory ? from - kHistory : 0;
        const size_t end = std::min(size_, to + kAhead);
        if (end - base_ > own_.size()) {
            std::memmove(own_.data(), own_.data() + (keep - base_), filled_ - keep);
            base_ = keep;
        }
        while (filled_ < end) {
            const size_t n = source_.read(source_.context, own_.data() + (filled_ - base_), end - filled_);
            if (n == 0 || n > end - filled_) return false;
            filled_ += n;
        }
        return true;
    }

private:
    EncodeSource source_;
    size_t size_;
    std::vector<uint8_t> own_;
    size_t filled_ = 0;  // input positions below this are in the window
};

}  // namespace

bool encodeType1Pieces(const EncodeSource& source, size_t size, const EncodeSink& sink, size_t blockSize) {
    if (size == 0 || size > kFfsMaxStreamSize || !source.read || !sink.write || blockSize == 0) return false;
    std::vector<uint8_t> out(kFfsStreamHeaderSize);
    ffsWriteStreamHeader(kFfsType1, static_cast<uint32_t>(size), out.data());
    WindowText text(source, size, blockSize);
    Type1Parse parse(text, size);
    for (size_t blockStart = 0; blockStart < size; blockStart += blockSize) {
        const size_t end = std::min(size, blockStart + blockSize);
        if (!text.ensure(blockStart, end)) return false;
        parse.priceBlock(blockStart, end);
        parse.writeBlock(blockStart, end - blockStart, out);
        // Finished blocks go on to the sink, so the stream is never held whole.
        if (!sink.write(sink.context, out.data(), out.size())) return false;
        out.clear();
    }
    const uint8_t endMarker[] = {1, 0, 0, 0};  // Run of count 0
    return sink.write(sink.context, endMarker, sizeof endMarker);
}
