// The packaging tool's command lines (parsed with CLI11): options with and
// without values, positional arguments, and the --codepage option every
// subcommand shares.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packer/ffspack-io.h"

// One item of a subcommand's command line, declared once: the parser and the
// usage line of the help are both made from these declarations.
enum class ArgKind {
    Positional,     // a word of the synopsis (SCRIPT, IN, OUT): shown, not parsed
    Value,          // "-o FILE" or "-o=FILE"
    Flag,           // "-q"
    OptionalValue,  // "--solid" or "--solid=MIB", the value given inline only ("" when bare)
};

struct ArgDeclaration {
    ArgKind kind;
    const char* names;             // "-q,--quiet": the first is the one the usage shows
    const char* valueName = "";    // shown after the name: "FILE", "store|type1|..."
    bool optional = true;          // shown in brackets
};

struct ParsedArgs {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // name, value ("" for flags), under every alias
    std::string error;  // a usage error, empty when the line was fine

    bool has(const char* name) const;
    std::string value(const char* name, const std::string& otherwise = "") const;
};

// Parses args by the declarations: every word not an option is positional
// (all of them after "--"); the last of a repeated option counts. An option
// not declared, or one without its value, is an error ("unknown option
// --fast", "option -o needs a value").
ParsedArgs parseCommandLine(const std::vector<ArgDeclaration>& grammar, const std::vector<std::string>& args);

// "usage: ffspack NAME ITEMS...", wrapped before `width` columns, continued
// lines indented under the command.
std::string usageText(const char* name, const std::vector<ArgDeclaration>& grammar, size_t width = 80);

// The items a command cannot do without (positionals and options shown
// without brackets): "SETUP.EXE -o DIR".
std::string requiredText(const std::vector<ArgDeclaration>& grammar);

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
