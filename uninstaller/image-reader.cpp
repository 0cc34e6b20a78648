// The image reader.
#include "uninstaller/image-reader.h"

#include <cstring>

#include "core/core.h"
#include "uninst-image/uninst-image.h"
#include "uninstaller/script-walk.h"

namespace {

int countCommand(const ScriptCommand&, void* data) {
    ++*static_cast<int32_t*>(data);
    return 1;
}

}  // namespace

ImageResult readImageScript(const uint8_t* image, size_t size, const char* key, size_t keyLength, char** script,
                            int32_t* length) {
    *script = nullptr;
    *length = 0;
    uint32_t programSize = 0, scriptLength = 0;
    if (!locateImageScript(image, size, &programSize, &scriptLength)) return IMAGE_NO_SCRIPT;
    if (scriptLength == 0 || scriptLength >= static_cast<uint32_t>(kMemoryMaximum)) return IMAGE_BAD_SCRIPT;
    const int32_t blockSize = static_cast<int32_t>(scriptLength) + 1;
    char* text = static_cast<char*>(MEMORY_ALLOC(blockSize));
    std::memcpy(text, image + programSize + kImageMarkerSize, scriptLength);
    scrambleBytes(reinterpret_cast<uint8_t*>(text), scriptLength, key, keyLength);
    // A copy unscrambled with another key is noise: it holds no command,
    // or its first 0x16 starts no keyword the setup program knows.
    int32_t commands = 0;
    if (!walkScript(text, static_cast<int32_t>(scriptLength), countCommand, &commands) || commands == 0) {
        MEMORY_FREE(&text, blockSize);
        return IMAGE_BAD_SCRIPT;
    }
    *script = text;
    *length = static_cast<int32_t>(scriptLength);
    return IMAGE_OK;
}
