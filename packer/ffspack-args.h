// The packaging tool's command lines: options with and without values,
// positional arguments, and the --codepage option every subcommand shares.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packer/ffspack-io.h"

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags)
    std::string error;  // a usage error, empty when the line was fine

    bool has(const char* name) const;
    std::string value(const char* name, const std::string& otherwise = "") const;
};

// valueOptions take a value ("-o FILE" or "-o=FILE"); flagOptions none;
// optionalValueOptions may have one, given inline only ("--name" or
// "--name=VALUE"; the value of a bare one is "").
ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions,
                     const std::vector<std::string>& optionalValueOptions = {});

// --codepage N, otherwise the given value. False, with the message printed,
// for a code page the converter does not know.
bool codePageOption(const ParsedArgs& args, int otherwise, int* codePage, ToolIo& io);

// --fewer-symbols[=N]: the type-2 parse's per-symbol cost, N bits (0 to
// kType2MaxSymbolCost; kType2FewerSymbolsCost when bare; 0 without the
// option). False, with the message printed, for another value.
bool symbolCostOption(const ParsedArgs& args, int* symbolCost, ToolIo& io);

// --dictionary MIB: the type-3 (LZMA) dictionary in bytes (1 to 128 MiB;
// 8 MiB without the option). False, with the message printed, otherwise.
bool dictionaryOption(const ParsedArgs& args, uint32_t* dictionarySize, ToolIo& io);

// --solid[=MIB]: the block size of solid packing in bytes (1 to 32 MiB; bare:
// kSolidDefaultBlock; 0 without the option). False, with the message
// printed, otherwise.
bool solidOption(const ParsedArgs& args, uint32_t* blockSize, ToolIo& io);
