// The brand field and the brand stamp.
#include "brand/brand.h"

#include <cstring>

bool brandFieldStamped(const char* field) {
    return std::memcmp(field, kBrandTag, kBrandTagSize) != 0;
}

size_t brandFieldText(const char* field, char* text) {
    size_t length = 0;
    // Stopping at 79 characters leaves text[79] for the zero byte when a field has no zero of its
    // own.
    while (length < kBrandTextMaximum && field[length] != 0) {
        text[length] = field[length];
        ++length;
    }
    text[length] = 0;
    return length;
}

int64_t findBrandTag(const uint8_t* bytes, size_t size) {
    // The sizes are unsigned: without this test a size below 8 would wrap `last` to a huge value
    // and the loop would read past the end.
    if (size < kBrandTagSize) return -1;
    const size_t last = size - kBrandTagSize;
    for (size_t i = 0; i <= last; ++i) {
        if (bytes[i] == static_cast<uint8_t>(kBrandTag[0]) &&
            std::memcmp(bytes + i, kBrandTag, kBrandTagSize) == 0)
            return static_cast<int64_t>(i);
    }
    return -1;
}

BrandStampResult stampBrand(uint8_t* bytes, size_t size, const char* text) {
    const int64_t found = findBrandTag(bytes, size);
    if (found < 0) return BRAND_NO_TAG;
    const size_t at = static_cast<size_t>(found);
    const size_t length = std::strlen(text) + 1;  // with its zero byte
    // The tag lies inside the bytes, so size - at is at least 8 and cannot wrap. With size 100 and
    // the tag at 90, 10 bytes remain: a text of 9 characters fits, one of 10 does not.
    if (length > size - at) return BRAND_NO_ROOM;
    std::memcpy(bytes + at, text, length);
    return BRAND_STAMPED;
}

void brandStreamBegin(BrandStream* s, const char* text, uint64_t size) {
    // Only the pointer is kept, so the caller's text must stay valid and unchanged until the last
    // piece has been fed.
    s->text = text;
    s->length = std::strlen(text) + 1;
    s->size = size;
    s->position = 0;
    s->stampAt = -1;
    s->decided = false;
    s->result = BRAND_NO_TAG;
    s->heldCount = 0;
}

namespace {

int put(BrandWriter write, void* context, const uint8_t* bytes, size_t count) {
    return count == 0 || write(context, bytes, count);
}

// Writes the bytes that lie at `at` in the file, the text in place of the
// ones it covers.
int writeStamped(const BrandStream* s, const uint8_t* bytes, size_t count, uint64_t at, BrandWriter write,
                 void* context) {
    if (count == 0) return 1;
    const uint64_t end = at + count;
    if (s->stampAt < 0 || end <= uint64_t(s->stampAt) || at >= uint64_t(s->stampAt) + s->length) {
        return put(write, context, bytes, count);
    }
    // The piece splits into bytes before the text, the part of the text that falls in it, and
    // bytes after. With stampAt 103, length 20 and 10 bytes at 100, 3 bytes pass and text bytes 0
    // to 6 follow; the next piece, at 110, starts with text byte 7.
    const uint64_t from = at > uint64_t(s->stampAt) ? at : uint64_t(s->stampAt);
    const uint64_t textEnd = uint64_t(s->stampAt) + s->length;
    const uint64_t to = end < textEnd ? end : textEnd;
    const size_t before = size_t(from - at);
    return put(write, context, bytes, before) &&
           put(write, context, reinterpret_cast<const uint8_t*>(s->text) + (from - uint64_t(s->stampAt)),
               size_t(to - from)) &&
           put(write, context, bytes + (to - at), size_t(end - to));
}

}  // namespace

int brandStreamFeed(BrandStream* s, const uint8_t* bytes, size_t count, BrandWriter write, void* context) {
    if (!s->decided) {
        // A tag that begins in the held bytes runs into this piece.
        uint8_t joined[2 * (kBrandTagSize - 1)];
        const size_t take = count < kBrandTagSize - 1 ? count : kBrandTagSize - 1;
        std::memcpy(joined, s->held, s->heldCount);
        std::memcpy(joined + s->heldCount, bytes, take);
        int64_t found = findBrandTag(joined, s->heldCount + take);
        int64_t at = -1;
        if (found >= 0 && size_t(found) < s->heldCount) {
            // With position 107, 7 bytes held and the tag at 3 in joined, the tag starts at 100 +
            // 3 = 103 in the file.
            at = int64_t(s->position - s->heldCount) + found;
        } else if ((found = findBrandTag(bytes, count)) >= 0) {
            at = int64_t(s->position) + found;
        }
        if (at >= 0) {
            s->decided = true;
            if (s->length > s->size - uint64_t(at)) {
                s->result = BRAND_NO_ROOM;  // a cut brand would be a different brand
            } else {
                s->result = BRAND_STAMPED;
                s->stampAt = at;
            }
        }
    }
    // Taken before position moves on, since the held bytes end where this piece begins.
    const uint64_t heldAt = s->position - s->heldCount;
    s->position += count;
    if (s->decided) {
        const size_t held = s->heldCount;
        s->heldCount = 0;
        return writeStamped(s, s->held, held, heldAt, write, context) &&
               writeStamped(s, bytes, count, heldAt + held, write, context);
    }
    // Nothing found: all but the last kBrandTagSize - 1 bytes go on.
    const size_t total = s->heldCount + count;
    // Seven bytes are too few for a whole tag but enough for any unfinished one, so no byte of the
    // first tag is written before it is found. With 7 held and 3 new bytes, 3 held ones go out and
    // 4 held plus the 3 new ones stay.
    const size_t keep = total < kBrandTagSize - 1 ? total : kBrandTagSize - 1;
    const size_t out = total - keep;  // bytes that go on, held ones first
    const size_t fromHeld = out < s->heldCount ? out : s->heldCount;
    if (!put(write, context, s->held, fromHeld) || !put(write, context, bytes, out - fromHeld)) return 0;
    // Built aside because held is still being read while its new content is put together.
    uint8_t next[kBrandTagSize - 1];
    for (size_t k = 0; k < keep; ++k) {
        const size_t i = out + k;  // index in held + bytes
        next[k] = i < s->heldCount ? s->held[i] : bytes[i - s->heldCount];
    }
    std::memcpy(s->held, next, keep);
    s->heldCount = keep;
    return 1;
}

int brandStreamEnd(BrandStream* s, BrandWriter write, void* context) {
    const size_t held = s->heldCount;
    s->heldCount = 0;
    s->decided = true;
    // Bytes still held here are too few to contain a tag, so they go out unchanged; once a tag was
    // found, none are held.
    return put(write, context, s->held, held);
}
