// The packaging tool's command lines.
#include "packer/ffspack-args.h"

#include <cstdlib>

#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "packer/ffspack-solid.h"
#include "script-compiler/script-compiler.h"

bool ParsedArgs::has(const char* name) const {
    for (const auto& option : options) {
        if (option.first == name) return true;
    }
    return false;
}

std::string ParsedArgs::value(const char* name, const std::string& otherwise) const {
    std::string found = otherwise;
    for (const auto& option : options) {
        if (option.first == name) found = option.second;  // the last one counts
    }
    return found;
}

ParsedArgs parseArgs(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions,
                     const std::vector<std::string>& optionalValueOptions) {
    ParsedArgs parsed;
    bool onlyPositional = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (onlyPositional || arg.size() < 2 || arg[0] != '-') {
            parsed.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = arg, value;
        bool inlineValue = false;
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            inlineValue = true;
        }
        bool takesValue = false, known = false, mayTakeValue = false;
        for (const std::string& o : valueOptions) takesValue = takesValue || o == name;
        for (const std::string& o : flagOptions) known = known || o == name;
        for (const std::string& o : optionalValueOptions) mayTakeValue = mayTakeValue || o == name;
        if (mayTakeValue) {
            parsed.options.push_back({name, value});
        } else if (takesValue) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    parsed.error = "option " + name + " needs a value";
                    return parsed;
                }
                value = args[++i];
            }
            parsed.options.push_back({name, value});
        } else if (known && !inlineValue) {
            parsed.options.push_back({name, ""});
        } else {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
    }
    return parsed;
}

bool codePageOption(const ParsedArgs& args, int otherwise, int* codePage, ToolIo& io) {
    *codePage = otherwise;
    if (!args.has("--codepage")) return true;
    std::string text = args.value("--codepage");
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || !codePageSupported(int(number))) {
        std::string list;
        for (int cp : supportedCodePages()) list += (list.empty() ? "" : ", ") + std::to_string(cp);
        io.printError("ffspack: error: unknown code page '" + text + "' (known: " + list + ")\n");
        return false;
    }
    *codePage = int(number);
    return true;
}

bool symbolCostOption(const ParsedArgs& args, int* symbolCost, ToolIo& io) {
    *symbolCost = 0;
    if (!args.has("--fewer-symbols")) return true;
    std::string text = args.value("--fewer-symbols");
    if (text.empty()) {
        *symbolCost = kType2FewerSymbolsCost;
        return true;
    }
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || !(text[0] >= '0' && text[0] <= '9') || number > kType2MaxSymbolCost) {
        io.printError("ffspack: error: --fewer-symbols takes a number of bits from 0 to " +
                      std::to_string(kType2MaxSymbolCost) + ", not '" + text + "'\n");
        return false;
    }
    *symbolCost = int(number);
    return true;
}

bool dictionaryOption(const ParsedArgs& args, uint32_t* dictionarySize, ToolIo& io) {
    *dictionarySize = kType3DefaultDictionary;
    if (!args.has("--dictionary")) return true;
    std::string text = args.value("--dictionary");
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || !(text[0] >= '0' && text[0] <= '9') || number < 1 ||
        uint64_t(number) << 20 > kType3MaxDictionary) {
        io.printError("ffspack: error: --dictionary takes a size in MiB from 1 to " +
                      std::to_string(kType3MaxDictionary >> 20) + ", not '" + text + "'\n");
        return false;
    }
    *dictionarySize = uint32_t(number) << 20;
    return true;
}

bool solidOption(const ParsedArgs& args, uint32_t* blockSize, ToolIo& io) {
    *blockSize = 0;
    if (!args.has("--solid")) return true;
    std::string text = args.value("--solid");
    if (text.empty()) {
        *blockSize = kSolidDefaultBlock;
        return true;
    }
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || !(text[0] >= '0' && text[0] <= '9') || number < 1 || uint64_t(number) << 20 > kSolidMaxBlock) {
        io.printError("ffspack: error: --solid takes a block size in MiB from 1 to " +
                      std::to_string(kSolidMaxBlock >> 20) + ", not '" + text + "'\n");
        return false;
    }
    *blockSize = uint32_t(number) << 20;
    return true;
}
