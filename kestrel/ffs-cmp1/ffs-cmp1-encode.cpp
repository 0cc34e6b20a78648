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

// How a position was reached: the opcode that produced the bytes before it.
struct Step {
    uint32_t length;  // bytes produced
    uint16_t param;   // distance, channel count or short value
    uint8_t opcode;
};

// Finds copies: hash chains over 3-byte prefixes within 65,535 bytes.
class CopyFinder {
public:
    CopyFinder(const uint8_t* data, size_t size) : data_(data), size_(size) {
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
        const uint32_t h = hash(data_ + i);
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
        const uint8_t* cur = data_ + i;
        for (int depth = 0; depth < kMaxDepth && candidate != kNone; ++depth) {
            const size_t distance = i - candidate;
            if (distance > kFarDistance) break;
            const uint8_t* from = data_ + candidate;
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

    const uint8_t* data_;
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
// position j >= i + offset where `continues(j)` fails (or the input's end).
// Queries come in increasing i, and a failure found once answers every
// query up to it, so the scans never cover the same ground twice.
template <class Continues>
class Extent {
public:
    Extent(size_t offset, size_t size, Continues continues) : offset_(offset), size_(size), continues_(continues) {}
    size_t from(size_t i) {
        size_t start = i + offset_;
        if (start >= size_) return size_;
        if (failAt_ < start) {
            size_t j = start;
            while (j < size_ && continues_(j)) ++j;
            failAt_ = j;
        }
        return failAt_;
    }

private:
    size_t offset_, size_;
    Continues continues_;
    size_t failAt_ = 0;  // first failure at or after the last scan's start
};

}  // namespace

std::vector<uint8_t> encodeType1(const uint8_t* data, size_t size) {
    return encodeType1Blocks(data, size, kType1Block);
}

std::vector<uint8_t> encodeType1Blocks(const uint8_t* data, size_t size, size_t blockSize) {
    if (size == 0 || size > kFfsMaxStreamSize || !data || blockSize == 0) return {};
    const uint8_t* x = data;
    std::vector<uint8_t> out(kFfsStreamHeaderSize);
    ffsWriteStreamHeader(kFfsType1, static_cast<uint32_t>(size), out.data());
    out.reserve(size / 2 + 64);

    CopyFinder copies(data, size);
    // Progressions: runs of one byte, byte steps, and per-channel steps.
    auto sameByte = [x](size_t j) { return x[j] == x[j - 1]; };
    auto sameStep = [x](size_t j) { return uint8_t(x[j] - x[j - 1]) == uint8_t(x[j - 1] - x[j - 2]); };
    Extent<decltype(sameByte)> runs(1, size, sameByte);
    Extent<decltype(sameStep)> steps(1, size, sameStep);
    struct ChannelStep {
        const uint8_t* x;
        size_t m;
        bool operator()(size_t j) const { return uint8_t(x[j] - x[j - m]) == uint8_t(x[j - m] - x[j - 2 * m]); }
    };
    std::vector<Extent<ChannelStep>> channels;
    for (size_t m = 2; m <= size_t(kCmp1Channels); ++m) channels.emplace_back(m, size, ChannelStep{x, m});
    size_t lastSeen[256];
    std::fill(std::begin(lastSeen), std::end(lastSeen), SIZE_MAX);

    std::vector<uint32_t> cost;
    std::vector<Step> how;
    std::vector<Step> path;

    for (size_t blockStart = 0; blockStart < size; blockStart += blockSize) {
        const size_t end = std::min(size, blockStart + blockSize);
        const size_t n = end - blockStart;
        cost.assign(n + 1, kInfinite);
        how.assign(n + 1, Step{0, 0, 0});
        cost[0] = 0;
        // Cheapest start of a literal run for each count width, as
        // cost[j] - j over the window of starts that width allows.
        struct Window {
            uint32_t shortest, longest, countCost;
            StartQueue starts;
        };
        Window windows[3] = {{1, 15, 1, {}}, {16, 270, 2, {}}, {271, kMaxCount, 4, {}}};
        for (Window& w : windows) w.starts.reset(n + 1);

        for (size_t k = 0; k <= n; ++k) {
            // Literal runs ending at k.
            for (Window& w : windows) {
                if (k >= w.shortest) {
                    size_t j = k - w.shortest;  // newest start this width allows
                    if (cost[j] != kInfinite) {
                        int64_t v = int64_t(cost[j]) - int64_t(j);
                        while (!w.starts.empty() && int64_t(cost[w.starts.back()]) - int64_t(w.starts.back()) >= v) {
                            w.starts.popBack();
                        }
                        w.starts.pushBack(uint32_t(j));
                    }
                }
                while (!w.starts.empty() && w.starts.front() + w.longest < k) w.starts.popFront();
                if (!w.starts.empty()) {
                    size_t j = w.starts.front();
                    uint32_t c = cost[j] + w.countCost + uint32_t(k - j);
                    if (c < cost[k]) {
                        cost[k] = c;
                        how[k] = Step{uint32_t(k - j), 0, kUnique};
                    }
                }
            }
            if (k == n) break;

            const size_t i = blockStart + k;
            const uint32_t base = cost[k];
            const uint32_t room = static_cast<uint32_t>(std::min<size_t>(n - k, kMaxCount));
            auto relax = [&](uint32_t length, uint32_t c, uint8_t opcode, uint16_t param) {
                if (c < cost[k + length]) {
                    cost[k + length] = c;
                    how[k + length] = Step{length, param, opcode};
                }
            };
            // A long-count opcode that can run up to `most` bytes: every
            // short length, the longest of each count width, and the end
            // with a few bytes given back to what follows.
            auto relaxLong = [&](uint32_t most, uint32_t least, uint32_t extra, uint8_t opcode, uint16_t param) {
                most = std::min(most, room);
                if (most < least) return;
                uint32_t top = std::min<uint32_t>(most, 16);
                for (uint32_t L = least; L <= top; ++L) relax(L, base + countBytes(L) + extra, opcode, param);
                for (uint32_t L : {uint32_t(15), uint32_t(270), most - 3, most - 2, most - 1, most}) {
                    if (L > top && L <= most) relax(L, base + countBytes(L) + extra, opcode, param);
                }
            };

            // Runs of x[i].
            relaxLong(uint32_t(std::min(runs.from(i), end) - i), 1, 1, kRun, 0);
            if (i >= 1) {
                // Byte progression (a step of 0 is a run).
                if (x[i] != x[i - 1]) relaxLong(uint32_t(std::min(steps.from(i), end) - i), 1, 1, kDelta, 0);
                // Interleaved progressions of m channels: worth it past m bytes.
                for (size_t m = 2; m <= size_t(kCmp1Channels) && m <= i; ++m) {
                    size_t reach = std::min(channels[m - 2].from(i), end);
                    relaxLong(uint32_t(reach - i), uint32_t(m + 1), uint32_t(1 + m), kDeltaC, uint16_t(m));
                }
            }
            // Copies.
            uint32_t nearLength, nearDistance, farLength, farDistance;
            copies.find(i, room, nearLength, nearDistance, farLength, farDistance);
            if (nearLength >= 2) relaxLong(nearLength, 2, 1, kStringNear, uint16_t(nearDistance));
            if (farLength > nearLength && farLength >= 3) {
                relaxLong(farLength, std::max<uint32_t>(3, nearLength + 1), 2, kStringFar, uint16_t(farDistance));
            }
            // One 16-bit sample off by at most 15, in either byte order.
            if (i >= 2 && room >= 2) {
                uint32_t before = x[i - 2] | x[i - 1] << 8, now = x[i] | x[i + 1] << 8;
                uint32_t up = (now - before) & 0xFFFF, down = (before - now) & 0xFFFF;
                if (up <= 15) relax(2, base + 1, kDeltaP, uint16_t(up));
                else if (down <= 15) relax(2, base + 1, kDeltaPX, uint16_t(down));
                before = x[i - 2] << 8 | x[i - 1];
                now = x[i] << 8 | x[i + 1];
                up = (now - before) & 0xFFFF;
                down = (before - now) & 0xFFFF;
                if (up <= 15) relax(2, base + 1, kDeltaN, uint16_t(up));
                else if (down <= 15) relax(2, base + 1, kDeltaNX, uint16_t(down));
            }
            // One byte from up to 16 back.
            size_t seen = lastSeen[x[i]];
            if (seen != SIZE_MAX && i - seen <= 16) relax(1, base + 1, kByteCopy, uint16_t(i - seen - 1));
            lastSeen[x[i]] = i;
        }

        // Walk back from the block's end and write the opcodes in order.
        path.clear();
        for (size_t k = n; k > 0; k -= how[k].length) path.push_back(how[k]);
        size_t i = blockStart;
        for (auto step = path.rbegin(); step != path.rend(); ++step) {
            const uint32_t L = step->length;
            switch (step->opcode) {
            case kUnique:
                putCount(out, kUnique, L);
                out.insert(out.end(), x + i, x + i + L);
                break;
            case kRun:
                putCount(out, kRun, L);
                out.push_back(x[i]);
                break;
            case kStringNear:
                putCount(out, kStringNear, L);
                out.push_back(static_cast<uint8_t>(step->param));
                break;
            case kStringFar:
                putCount(out, kStringFar, L);
                out.push_back(static_cast<uint8_t>(step->param));
                out.push_back(static_cast<uint8_t>(step->param >> 8));
                break;
            case kDelta:
                putCount(out, kDelta, L);
                out.push_back(static_cast<uint8_t>(x[i] - x[i - 1]));
                break;
            case kDeltaC: {
                const size_t m = step->param;
                putCount(out, kDeltaC, L);
                out.push_back(static_cast<uint8_t>(m));
                for (size_t c = 0; c < m; ++c) out.push_back(static_cast<uint8_t>(x[i + c] - x[i + c - m]));
                break;
            }
            default:  // the short-value opcodes
                out.push_back(static_cast<uint8_t>(step->param << 4 | step->opcode));
                break;
            }
            i += L;
        }
    }
    out.insert(out.end(), {1, 0, 0, 0});  // end marker: Run of count 0
    return out;
}
