// The input and output of the encoders' piece forms (encodeType1Pieces,
// encodeType3Pieces, type3DecodesTo): host side, never in the setup program.
#pragma once

#include <cstddef>
#include <cstdint>

// Hands out up to `capacity` more input bytes; 0 when it can't.
struct EncodeSource {
    size_t (*read)(void* context, uint8_t* buffer, size_t capacity);
    void* context;
};
// Takes the next bytes of the stream; false when it refuses them.
struct EncodeSink {
    bool (*write)(void* context, const uint8_t* bytes, size_t length);
    void* context;
};
