// The archive's entries as the packaging tool handles them.
#include "packer/ffspack-entries.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "ffs-cmp1/ffs-cmp1.h"
#include "ffs-cmp2/ffs-cmp2.h"
#include "ffs/ffs.h"
#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs-cmp3/ffs-cmp3.h"
#include "script-compiler/script-compiler.h"

// Turns file contents into the streams an archive stores, and stored bytes back into contents.
// Whole streams are decoded in memory after their announced size is checked, while large entries
// pass through callbacks a piece at a time. Before a big file is encoded, samples of it can show
// whether encoding pays, and a finished stream can be decoded again and compared with its source.
// Entries of the open archive are found by the hash of their name, and the name itself serves only
// for messages. Functions that can fail return false and put the reason in the caller's error
// string where they take one.
bool parseMethod(const std::string& text, Method* method) {
    if (text == "store") *method = Method::Store;
    else if (text == "type1") *method = Method::Type1;
    else if (text == "type2") *method = Method::Type2;
    else if (text == "lzma") *method = Method::Lzma;
    else if (text == "best") *method = Method::Best;
    else return false;
    return true;
}

const char* storedTypeName(StoredType type) {
    switch (type) {
        case StoredType::Plain: return "plain";
        case StoredType::Type1: return "type1";
        case StoredType::Type2: return "type2";
        case StoredType::Type3: return "type3";
        case StoredType::Parts: return "parts";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new type gets no name here.
    return "?";
}

// The stream's own header decides the type and the output size, and both are settled before any
// output memory is claimed. On false, error begins with the kind of stream.
bool unpackStored(const std::vector<uint8_t>& stored, std::vector<uint8_t>& out, std::string* error) {
    uint32_t length = uint32_t(stored.size());
    const FfsStoredType type = ffsStoredType(stored.data(), stored.size());
    if (type == kFfsPlain) {
        out = stored;
        return true;
    }
    // Whatever is not plain, type 1 or type 2 is handled as type 3, here and in the two choices
    // below.
    const std::string kind = type == kFfsType1 ? "type-1" : type == kFfsType2 ? "type-2" : "type-3";
    uint32_t size = 0;
    int known = type == kFfsType1   ? cmp1Size(stored.data(), length, &size)
                : type == kFfsType2 ? cmp2Size(stored.data(), length, &size)
                                    : cmp3Size(stored.data(), length, &size);
    // The upper bound keeps sizes within a positive int32_t, the type in which the archive reports
    // an entry's size.
    if (!known || size == 0 || size > 0x7FFFFFFF) {
        *error = kind + " stream with a bad size";
        return false;
    }
    // Asked before the output is allocated, because a few stored bytes can announce almost 2 GiB.
    if (!ffsFitsMemory(length, size)) {
        *error = kind + " stream announces " + std::to_string(size) + " bytes, more than the setup program's "
                 "memory holds";
        return false;
    }
    out.assign(size, 0);
    int decoded = 0;
    if (type == kFfsType1 || type == kFfsType2) {
        // The type-2 decoder's state is the program's one, and both record
        // the location of their pointer checks: entries are packed on
        // several threads, these two decode one at a time.
        static std::mutex oneAtATime;
        std::lock_guard<std::mutex> hold(oneAtATime);
        if (type == kFfsType1) {
            decoded = cmp1Decompress(stored.data(), length, out.data(), size);
        } else {
            // Under the lock too: no other thread may come between this call and the decode, which
            // share the one state.
            cmp2Create();
            decoded = cmp2Decompress(stored.data(), length, out.data(), size);
        }
    } else {
        // Each call has its own state, so type-3 streams need no lock and can decode in parallel.
        // The vector keeps it off the stack and frees it.
        std::vector<Cmp3State> state(1);
        decoded = cmp3Decompress(state.data(), stored.data(), length, out.data(), size);
    }
    if (!decoded) {
        *error = kind + " stream does not decode";
        return false;
    }
    return true;
}

namespace {

std::vector<uint8_t> encodeAs(StoredType type, const uint8_t* data, size_t size, int symbolCost);

// A stream decoded in pieces and compared with the bytes it must give, so
// that checking it takes no copy of the entry.
struct Comparison {
    // Both point at the caller's functions and are valid only while streamDecodesTo runs.
    const std::function<size_t(uint8_t*, size_t)>* stream;
    const std::function<bool(uint8_t*, size_t)>* next;
    std::vector<uint8_t> expected;
    // Grows only by pieces that matched, so it also shows a stream that ended early.
    uint64_t compared = 0;
};

uint32_t readStream(void* context, uint8_t* buffer, uint32_t capacity) {
    Comparison& c = *static_cast<Comparison*>(context);
    return uint32_t((*c.stream)(buffer, capacity));
}

// Asks the source for as many bytes as were just decoded. Returns 0 on the first difference, or
// when the source cannot supply them.
int compareDecoded(void* context, const uint8_t* bytes, uint32_t length) {
    Comparison& c = *static_cast<Comparison*>(context);
    c.expected.resize(length);
    if (!(*c.next)(c.expected.data(), length) || std::memcmp(bytes, c.expected.data(), length) != 0) return 0;
    c.compared += length;
    return 1;
}

}  // namespace

bool streamDecodesTo(StoredType type, const std::function<size_t(uint8_t*, size_t)>& stream, uint64_t size,
                     const std::function<bool(uint8_t*, size_t)>& next) {
    // Refused before a callback runs. The casts of size to uint32_t below rely on this limit.
    if (size == 0 || size > kFfsMaxStreamSize) return false;
    Comparison c;
    c.stream = &stream;
    c.next = &next;
    std::vector<uint8_t> input(kFfsPieceSize), window(kFfsPieceSize + kFfsPieceHistory);
    FfsPieces pieces{readStream, compareDecoded, &c, input.data(), uint32_t(input.size()), window.data(),
                     uint32_t(window.size())};
    int ok;
    if (type == StoredType::Type1) {
        ok = cmp1DecompressPieces(&pieces, uint32_t(size));
    } else {
        // A private state, unlike the shared one in unpackStored, so this check takes no lock. It
        // is destroyed before the result is judged.
        Cmp2State* state = cmp2StateCreate();
        ok = cmp2DecompressPieces(state, &pieces, uint32_t(size));
        cmp2StateDestroy(&state);
    }
    // Success from the decoder is not enough: with 100000 bytes expected and 65536 compared, the
    // answer is still false.
    return ok && c.compared == size;
}

namespace {

// symbolCost matters to type 2 alone; the other encoders never see it.
std::vector<uint8_t> encodeAs(StoredType type, const uint8_t* data, size_t size, int symbolCost) {
    Type2Options type2;
    type2.symbolCost = symbolCost;
    return type == StoredType::Type1   ? encodeType1(data, size)
           : type == StoredType::Type2 ? encodeType2(data, size, type2)
                                       : encodeType3(data, size);
}

}  // namespace

bool sampleShrinks(StoredType type, uint64_t size, const std::function<bool(uint64_t, uint8_t*, size_t)>& readAt,
                   int symbolCost) {
    if (size < kSampleFrom) return true;
    size_t in = 0, out = 0;
    // Spaces the pieces so that the first starts at 0 and the last ends at or just before the end
    // of the file. For 4 MiB the stride is 4128768 / 15 = 275251, and the last piece covers
    // 4128765 up to 4194301. The subtraction cannot wrap, since smaller files have already
    // returned.
    const uint64_t stride = (size - kSamplePiece) / (kSamplePieces - 1);
    std::vector<uint8_t> piece(kSamplePiece);
    for (size_t k = 0; k < kSamplePieces; ++k) {
        if (!readAt(k * stride, piece.data(), piece.size())) return true;  // the full encode will see
        const std::vector<uint8_t> stream = encodeAs(type, piece.data(), piece.size(), symbolCost);
        in += kSamplePiece;
        // An empty stream counts as no gain. The pieces are judged by their sum, so some may grow
        // if others make up for it.
        out += stream.empty() ? kSamplePiece : stream.size();
    }
    return out < in;
}

bool convertTextEntry(const std::vector<uint8_t>& in, int codePage, std::vector<uint8_t>& out,
                      std::string* what, std::string* error, int* errorLine) {
    std::string text(in.begin(), in.end());
    what->clear();
    // The mark's own bytes are above 0x7F, so a marked file takes the conversion branch even when
    // the rest is ASCII. That is where the mark is dropped.
    bool bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    bool beyondAscii = false;
    for (unsigned char c : text) beyondAscii = beyondAscii || c >= 0x80;
    std::string converted = text;
    if (beyondAscii) {
        std::string body = bom ? text.substr(3) : text;
        std::string probe, bad;
        // Converts into probe, so that converted still holds the original bytes if the text turns
        // out not to be UTF-8.
        if (utf8ToCodePage(body, codePage, probe, &bad)) {
            converted = probe;
            *what = "UTF-8 converted to code page " + std::to_string(codePage);
        } else if (bad != "invalid UTF-8") {
            // Valid UTF-8, but a character the code page lacks: name its line.
            int line = 1;
            size_t start = 0;
            for (;;) {
                size_t end = body.find('\n', start);
                std::string part = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
                std::string ignored;
                if (!utf8ToCodePage(part, codePage, ignored, &bad)) break;
                if (end == std::string::npos) break;
                start = end + 1;
                line++;
            }
            *errorLine = line;
            *error = "character " + bad + " cannot be written in code page " + std::to_string(codePage);
            return false;
        }
        // Not UTF-8: taken as bytes of the code page already.
    }
    std::string lines;
    bool changedEnds = false;
    for (size_t i = 0; i < converted.size(); i++) {
        // Adds CR only where none precedes, so "a\nb\r\n" becomes "a\r\nb\r\n" and a second run
        // changes nothing.
        if (converted[i] == '\n' && (i == 0 || converted[i - 1] != '\r')) {
            lines += '\r';
            changedEnds = true;
        }
        lines += converted[i];
    }
    if (changedEnds) *what += std::string(what->empty() ? "" : ", ") + "line ends made CR LF";
    out.assign(lines.begin(), lines.end());
    return true;
}

uint32_t archiveCrcOf(const std::string& name) {
    uint32_t crc = 0;
    ffsNameHash(name.c_str(), &crc);
    return crc;
}

bool readArchiveEntry(uint32_t crc, const std::string& name, std::vector<uint8_t>& out, std::string* error) {
    out.clear();
    uint32_t stored = 0;
    int32_t size = 0;
    // A size of zero or less must stop here, as a negative one would become huge in the cast to
    // size_t.
    if (!ffsEntryInfo(crc, &stored, &size) || size <= 0) {
        *error = "entry '" + name + "': its size cannot be read";
        return false;
    }
    if (!ffsFitsMemory(stored, uint64_t(size))) {
        *error = "entry '" + name + "': it announces " + std::to_string(size) + " bytes, more than the setup "
                 "program's memory holds with its " + std::to_string(stored) + " stored bytes";
        return false;
    }
    out.resize(size_t(size));
    if (!ffsReadFileCrc(crc, out.data(), size)) {
        *error = "entry '" + name + "': it does not decode to its " + std::to_string(size) + " bytes";
        // Leaves the caller nothing partly decoded.
        out.clear();
        return false;
    }
    return true;
}

// The writer receives pieces before the outcome is known, so a caller must be ready to discard
// them on false. No memory check is made, because the entry is never held whole.
bool decodeArchiveEntry(uint32_t crc, const std::string& name, FfsPieceWriter write, void* context,
                        std::string* error) {
    uint32_t stored = 0;
    int32_t size = 0;
    if (!ffsEntryInfo(crc, &stored, &size) || size <= 0) {
        *error = "entry '" + name + "': its size cannot be read";
        return false;
    }
    if (!ffsReadFileCrcPieces(crc, size, write, context)) {
        *error = "entry '" + name + "': it does not decode to its " + std::to_string(size) + " bytes";
        return false;
    }
    return true;
}

std::string integrityText(FfsIntegrity integrity) {
    switch (integrity) {
        case kFfsNoRecord: return "no integrity record";
        case kFfsIntact: return "intact";
        case kFfsRecordDamaged: return "the integrity record or the trailer is damaged";
        case kFfsStubDamaged: return "the stub (the setup program itself) is damaged";
        case kFfsHeadDamaged: return "the archive's header or directory is damaged";
        case kFfsBodyDamaged: return "the archive's entries are damaged";
    }
    return "unknown";
}
