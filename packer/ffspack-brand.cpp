// The brand field.
#include "packer/ffspack-brand.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Finds unbranded fields by their exact bytes and writes a brand text over one. stampBrand checks
// the text, then searches, and changes the image only when exactly one field is found. Stamping
// destroys the searched pattern, so a stamped field is not found again.
std::string unbrandedField() { return std::string(KESTREL_UNBRANDED_FIELD, kBrandFieldSize); }

std::vector<size_t> findBrandFields(const std::vector<uint8_t>& image, size_t end) {
    std::vector<size_t> found;
    const std::string field = unbrandedField();
    if (end > image.size()) end = image.size();
    // Adding on the left avoids an unsigned wrap when the range is shorter than a field; nothing
    // is found then.
    for (size_t i = 0; i + kBrandFieldSize <= end; i++) {
        if (image[i] == '[' && std::memcmp(&image[i], field.data(), kBrandFieldSize) == 0) {
            found.push_back(i);
            // The loop's own increment adds the last step, so the search resumes right behind the
            // field.
            i += kBrandFieldSize - 1;
        }
    }
    return found;
}

bool checkBrandText(const std::string& text, std::string* error) {
    if (text.empty()) {
        *error = "the brand text is empty";
        return false;
    }
    if (text.size() > kBrandTextMaximum) {
        *error = "the brand text has " + std::to_string(text.size()) + " characters, at most 79 fit";
        return false;
    }
    for (char c : text) {
        // The cast keeps ANSI characters from 0x80 up from counting as negative and being refused.
        if ((unsigned char)c < 0x20) {
            *error = "the brand text holds a control character";
            return false;
        }
    }
    // The tag followed by 71 spaces would be 79 characters and, with its zero byte, look unbranded
    // again.
    if (text.compare(0, kBrandTagSize, brandTagText()) == 0) {
        *error = "the brand text must not begin with the brand tag";
        return false;
    }
    return true;
}

bool stampBrand(std::vector<uint8_t>& image, size_t end, const std::string& text, std::string* error) {
    if (!checkBrandText(text, error)) return false;
    std::vector<size_t> fields = findBrandFields(image, end);
    if (fields.empty()) {
        *error = "no unbranded brand field found (the file is no installer of ours, or it is "
                 "branded already)";
        return false;
    }
    if (fields.size() > 1) {
        *error = std::to_string(fields.size()) + " brand fields found; refusing to guess which one";
        return false;
    }
    uint8_t* field = &image[fields[0]];
    // Clearing first leaves the terminating zero and wipes the old spaces behind a short text.
    std::memset(field, 0, kBrandFieldSize);
    std::memcpy(field, text.data(), text.size());
    return true;
}

bool holdsBrandTag(const std::vector<uint8_t>& bytes) {
    return findBrandTag(bytes.data(), bytes.size()) >= 0;
}
