// The small file helpers the tests read their results and fixtures with.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The whole file as bytes in a string (no newline translation); "" when it
// is missing or cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same bytes as a vector.
inline std::vector<uint8_t> readFileBytes(const std::string& path) {
    const std::string bytes = readFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// A file written in text mode, read back with its carriage returns dropped
// (the log on Windows ends its lines with CR LF).
inline std::string readTextModeFile(const std::string& path) {
    std::string text = readFile(path), lines;
    for (char c : text) {
        if (c != '\r') lines += c;
    }
    return lines;
}
