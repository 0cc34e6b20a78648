// The archive's entries as the packaging tool handles them: packing one
// file with a method (every stream decoded back before it is used),
// decoding stored bytes, reading entries of an open archive, and the text
// conversion of MESSAGE and AGREEMENT files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ffs/ffs.h"
#include "script-format/script-format.h"  // kScriptEntry
#include "uninst-image/uninst-image.h"    // kUninstallerEntry

enum class Method { Store, Type1, Type2, Lzma, Best };
enum class StoredType { Plain, Type1, Type2, Type3, Parts };

bool parseMethod(const std::string& text, Method* method);
const char* storedTypeName(StoredType type);

// How entries are packed: the method, for type-2 streams the parse's
// per-symbol cost (ffspack --fewer-symbols; see ffs-cmp2/ffs-cmp2-encode.h), and for
// type-3 (LZMA) streams the dictionary size (--dictionary).
struct PackOptions {
    Method method = Method::Type2;
    int symbolCost = 0;
    uint32_t dictionarySize = 8u << 20;
    uint32_t solidBlock = 0;  // --solid: the block size; 0 packs every file on its own
    // Type1 / Type2 / Lzma and solid blocks: store the entry plain instead
    // when its stream would not be smaller (a sample of a large file is
    // tried first, so incompressible data costs little time). Off for
    // `ffspack compress`, which writes a stream whatever its size.
    bool plainWhenNotSmaller = true;
};

// The sample tried before a large file is compressed: kSamplePieces pieces
// of kSamplePiece bytes spread over it, for files of at least kSampleFrom
// bytes. When they do not shrink together the file is stored plain.
constexpr size_t kSampleFrom = size_t(4) << 20;
constexpr size_t kSamplePiece = size_t(64) << 10;
constexpr size_t kSamplePieces = 16;

// For entries read in pieces (packContent, ffspack-pack.h): whether the samples of a file of `size` bytes shrink as a stream of that
// type (`readAt` reads n bytes at an offset; true for a file below
// kSampleFrom), and whether a stream decodes to exactly the `size` bytes
// `next` hands out in order (compared a piece at a time, no copy of the
// entry); `stream` hands out the stream's bytes the same way (0 at its end).
bool sampleShrinks(StoredType type, uint64_t size, const std::function<bool(uint64_t, uint8_t*, size_t)>& readAt,
                   int symbolCost);
bool streamDecodesTo(StoredType type, const std::function<size_t(uint8_t*, size_t)>& stream, uint64_t size,
                     const std::function<bool(uint8_t*, size_t)>& next);

// Decodes a stored entry to its content (plain entries are copied).
bool unpackStored(const std::vector<uint8_t>& stored, std::vector<uint8_t>& out,
                  std::string* error);

// An entry of the open archive (ffsOpen), decoded. False with the reason in
// error when it is missing, announces more than the setup program's memory
// holds, or does not decode to the size it announces.
bool readArchiveEntry(uint32_t crc, const std::string& name, std::vector<uint8_t>& out, std::string* error);
// An entry of the open archive decoded in pieces to `write` (ffs.h), in
// fixed memory whatever its size. False with the reason in error when its
// size cannot be read or it does not decode to the size it announces (or
// `write` refused).
bool decodeArchiveEntry(uint32_t crc, const std::string& name, FfsPieceWriter write, void* context,
                        std::string* error);
uint32_t archiveCrcOf(const std::string& name);  // as the open archive hashes it
// What an integrity outcome means, for messages: "the entries are damaged".
std::string integrityText(FfsIntegrity integrity);

// Text entries (MESSAGE, AGREEMENT): UTF-8 with characters beyond ASCII is
// converted to the code page, a leading byte-order mark dropped, and lone
// LF line ends become CR LF (the dialog's edit control needs both). Returns
// false with a message naming the line of a character the code page lacks.
bool convertTextEntry(const std::vector<uint8_t>& in, int codePage, std::vector<uint8_t>& out,
                      std::string* what, std::string* error, int* errorLine);
