// The brand field and the brand stamp.
//
// A shipped program (the setup program, the uninstaller) holds an 80-byte
// brand field in its static data: the 8-byte tag "[BRND42]", 71 blanks and a
// zero byte. ffspack overwrites the field of a finished setup program with
// the brand text; the setup program then stamps that text into the product
// files the script names, at the first tag each one holds. The tag is
// compared as exactly its 8 bytes, case-sensitive, with no terminator.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr char kBrandTag[] = {'[', 'B', 'R', 'N', 'D', '4', '2', ']'};
constexpr size_t kBrandTagSize = sizeof kBrandTag;
constexpr size_t kBrandFieldSize = 80;
constexpr size_t kBrandTextMaximum = kBrandFieldSize - 1;

// The initializer of an unbranded field: the tag, 71 blanks and the
// literal's zero byte, 80 bytes in all.
#define KESTREL_UNBRANDED_FIELD                                                     \
    "[BRND42]"                                                                      \
    "                                                                       "
static_assert(sizeof(KESTREL_UNBRANDED_FIELD) == kBrandFieldSize, "brand field is 80 bytes");

// Whether a field (80 bytes) has been stamped: its first 8 bytes are no
// longer the tag.
bool brandFieldStamped(const char* field);
// The brand text of a stamped field: its bytes up to the first zero, at
// most 79, into text (kBrandFieldSize bytes), always terminated. Returns
// the text's length.
size_t brandFieldText(const char* field, char* text);

// Offset of the first tag that lies wholly inside bytes[0, size), or -1.
int64_t findBrandTag(const uint8_t* bytes, size_t size);

enum BrandStampResult { BRAND_STAMPED, BRAND_NO_TAG, BRAND_NO_ROOM };
// Writes text and its zero byte over bytes from the first tag on. A file
// without the tag is left as it is (BRAND_NO_TAG). When the text and its
// zero byte would run past the last byte the file is left unstamped too
// (BRAND_NO_ROOM): a cut brand would be a different brand.
BrandStampResult stampBrand(uint8_t* bytes, size_t size, const char* text);

// Stamping a file that passes by in pieces (one too large to hold whole),
// with the result stampBrand gives on the whole file: the pieces go on to
// `write` in order, the text over the first tag, also when the tag or the
// text lies across pieces. The last 7 bytes are held back until the next
// piece shows whether a tag begins there. `size` is the whole file's.
typedef int (*BrandWriter)(void* context, const uint8_t* bytes, size_t length);
struct BrandStream {
    const char* text;
    size_t length;      // the text and its zero byte
    uint64_t size;
    uint64_t position;  // of the next byte fed
    int64_t stampAt;    // where the text goes; -1 for nowhere
    bool decided;       // the first tag was found (or the file ended)
    BrandStampResult result;
    uint8_t held[kBrandTagSize - 1];
    size_t heldCount;
};
void brandStreamBegin(BrandStream* stream, const char* text, uint64_t size);
// 0 when `write` refused.
int brandStreamFeed(BrandStream* stream, const uint8_t* bytes, size_t count, BrandWriter write, void* context);
// After the last piece: the held bytes go out; stream->result says what
// happened. 0 when `write` refused.
int brandStreamEnd(BrandStream* stream, BrandWriter write, void* context);
