// The Windows build of the packaging tool: no xz library, no type-3 streams.
#include "ffs-cmp3/ffs-cmp3-encode.h"

bool cmp3EncoderAvailable() { return false; }

std::vector<uint8_t> encodeType3(const uint8_t*, size_t, const Type3Options&) { return {}; }

bool encodeType3Pieces(const EncodeSource&, size_t, const Type3Options&, const EncodeSink&) { return false; }

uint64_t type3EncoderMemory(size_t, const Type3Options&) { return 0; }

bool type3DecodesTo(const EncodeSource&, size_t, bool (*)(void*, uint8_t*, size_t), void*) { return false; }
