// The packaging tool's command lines, parsed with CLI11.
#include "packer/ffspack-args.h"

#include <algorithm>
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "packer/ffspack-solid.h"
#include "script-compiler/script-compiler.h"

// Turns a subcommand's words into a ParsedArgs by its table of declarations, and makes the help
// texts from the same table. parseCommandLine first rewrites the words into forms CLI11 takes,
// lets it parse, then records each option seen under all its aliases, so has and value work with
// either name. A parse failure comes back as text in the error field, to be checked before the
// options are used. The functions at the end each read one option: they set the default first, and
// on a bad value print a message, return false and leave that default in place.
bool ParsedArgs::has(const char* name) const {
    for (const auto& option : options) {
        if (option.first == name) return true;
    }
    return false;
}

// The fallback is returned only when the option is absent: a flag or a bare optional value gives
// "", not `otherwise`.
std::string ParsedArgs::value(const char* name, const std::string& otherwise) const {
    std::string found = otherwise;
    for (const auto& option : options) {
        if (option.first == name) found = option.second;  // the last one counts
    }
    return found;
}

namespace {

// Splits at the commas: for "-q,--quiet" the first name ends at 2, the second starts at 3 and runs
// to the end. Because the loop also runs for start == size, the result has at least one element,
// which shownItem relies on when it takes the first.
std::vector<std::string> namesOf(const ArgDeclaration& item) {
    std::vector<std::string> names;
    std::string all = item.names;
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        if (comma == std::string::npos) comma = all.size();
        names.push_back(all.substr(start, comma - start));
        start = comma + 1;
    }
    return names;
}

// The kind of the option called `name`, Positional when none is.
ArgKind kindOf(const std::string& name, const std::vector<ArgDeclaration>& grammar) {
    for (const ArgDeclaration& item : grammar) {
        if (item.kind == ArgKind::Positional) continue;
        for (const std::string& known : namesOf(item)) {
            if (known == name) return item.kind;
        }
    }
    return ArgKind::Positional;
}

// With the value name MIB, an optional "--solid" is shown as "[--solid[=MIB]]"; a required "-o"
// with FILE as "-o FILE". Positionals get no brackets, whatever their `optional` says.
std::string shownItem(const ArgDeclaration& item) {
    if (item.kind == ArgKind::Positional) return item.names;
    std::string text = namesOf(item)[0];
    if (item.kind == ArgKind::Value) text += std::string(" ") + item.valueName;
    if (item.kind == ArgKind::OptionalValue) text += std::string("[=") + item.valueName + "]";
    return item.optional ? "[" + text + "]" : text;
}

}  // namespace

ParsedArgs parseCommandLine(const std::vector<ArgDeclaration>& grammar, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    CLI::App app;
    // Without a name this removes CLI11's built-in help option, so --help is treated like any
    // other word.
    app.set_help_flag();
    // Unknown options are collected for the loop over remaining() below instead of throwing, so
    // the message can be worded here.
    app.allow_extras();
    std::vector<std::string> positional;
    app.add_option("positional", positional);
    // CLI11 keeps references to these strings until it parses, so the vector gets its full size
    // now and must not grow afterwards.
    std::vector<std::pair<CLI::Option*, std::string>> declared(grammar.size());
    for (size_t i = 0; i < grammar.size(); i++) {
        const ArgDeclaration& item = grammar[i];
        if (item.kind == ArgKind::Value) {
            declared[i].first = app.add_option(item.names, declared[i].second)
                                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        } else if (item.kind == ArgKind::Flag) {
            declared[i].first = app.add_flag(item.names)->disable_flag_override();
        } else if (item.kind == ArgKind::OptionalValue) {
            // A flag whose default is "": bare gives "", "--name=VALUE" gives VALUE.
            declared[i].first = app.add_flag(std::string(item.names) + "{}", declared[i].second);
        }
    }
    // CLI11 reads a short option's value as "-oFILE" or "-o FILE"; "-o=FILE"
    // is accepted too. A flag given a value ("--quiet=1") is not an option
    // of ours.
    std::vector<std::string> words;
    bool onlyPositional = false;
    for (const std::string& arg : args) {
        size_t equals = arg.find('=');
        // Only a word with '=' that begins with '-' and stands before any "--" is looked up. The
        // test for '=' comes before arg[0], so an empty word never gets that far.
        ArgKind kind = onlyPositional || equals == std::string::npos || arg[0] != '-'
                           ? ArgKind::Positional
                           : kindOf(arg.substr(0, equals), grammar);
        if (kind == ArgKind::Flag) {
            parsed.error = "unknown option " + arg;
            return parsed;
        }
        // Position 2 means a one-letter name: "-o=FILE" becomes "-o" and "FILE". Long names with
        // '=' pass through unchanged, as CLI11 reads that form itself.
        if (kind == ArgKind::Value && equals == 2) {
            words.push_back(arg.substr(0, 2));
            words.push_back(arg.substr(3));
        } else {
            words.push_back(arg);
        }
        onlyPositional = onlyPositional || arg == "--";
    }
    // CLI11's parse of a vector takes the words from the back, so they must be handed over in
    // reverse order.
    std::reverse(words.begin(), words.end());
    try {
        app.parse(words);
    } catch (const CLI::ArgumentMismatch& e) {
        // "-o: 1 required TEXT missing": the only mismatch a value option has.
        std::string what = e.what(), name = what.substr(0, what.find(':'));
        // The name is cut from the front of CLI11's message; if it is not one of our value
        // options, the message is passed on unchanged.
        parsed.error = kindOf(name, grammar) == ArgKind::Value ? "option " + name + " needs a value" : what;
        return parsed;
    } catch (const CLI::ParseError& e) {
        parsed.error = e.what();
        return parsed;
    }
    for (const std::string& extra : app.remaining()) {
        // The separator itself may be among the leftovers and is no error.
        if (extra == "--") continue;
        parsed.error = "unknown option " + extra;
        return parsed;
    }
    parsed.positional = positional;
    for (size_t i = 0; i < grammar.size(); i++) {
        // Positional items were never registered and have a null pointer here, so the kind must be
        // tested before count() is called.
        if (grammar[i].kind == ArgKind::Positional || declared[i].first->count() == 0) continue;
        for (const std::string& name : namesOf(grammar[i])) parsed.options.push_back({name, declared[i].second});
    }
    return parsed;
}

// Fills `line` item by item and moves it to `text` when the next item would pass `width`. Items
// are never split, so one wider than `width` still makes a long line.
std::string usageText(const char* name, const std::vector<ArgDeclaration>& grammar, size_t width) {
    const std::string indent(7, ' ');  // under "ffspack" of "usage: ffspack"
    std::string text = std::string("usage: ffspack ") + name, line = text;
    text.clear();
    for (const ArgDeclaration& item : grammar) {
        std::string shown = shownItem(item);
        if (line.size() + 1 + shown.size() > width && line.size() > indent.size()) {
            text += line + "\n";
            line = indent + shown;
        } else {
            line += " " + shown;
        }
    }
    return text + line + "\n";
}

// Positionals are listed even when they are marked optional, which is the default of the
// declaration.
std::string requiredText(const std::vector<ArgDeclaration>& grammar) {
    std::string text;
    for (const ArgDeclaration& item : grammar) {
        if (item.kind == ArgKind::Positional || !item.optional) text += (text.empty() ? "" : " ") + shownItem(item);
    }
    return text;
}

bool codePageOption(const ParsedArgs& args, int otherwise, int* codePage, ToolIo& io) {
    *codePage = otherwise;
    if (!args.has("--codepage")) return true;
    std::string text = args.value("--codepage");
    char* end = nullptr;
    long number = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "1252x" leaves `end` on the x. Empty
    // text leaves it on the terminator and needs its own test.
    if (text.empty() || *end != '\0' || !codePageSupported(int(number))) {
        std::string list;
        for (int cp : supportedCodePages()) list += (list.empty() ? "" : ", ") + std::to_string(cp);
        io.printError("ffspack: error: unknown code page '" + text + "' (known: " + list + ")\n");
        return false;
    }
    *codePage = int(number);
    return true;
}

// A bare option and an explicit 0 differ: the first selects kType2FewerSymbolsCost, the second
// charges nothing.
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
    // The first character must be a digit because strtol would also take leading spaces and signs:
    // "-1" and "+8" are refused. A number too large for long is clamped to its maximum and so
    // fails the limit.
    if (*end != '\0' || !(text[0] >= '0' && text[0] <= '9') || number > kType2MaxSymbolCost) {
        io.printError("ffspack: error: --fewer-symbols takes a number of bits from 0 to " +
                      std::to_string(kType2MaxSymbolCost) + ", not '" + text + "'\n");
        return false;
    }
    *symbolCost = int(number);
    return true;
}

// The value is given in MiB and returned in bytes: 16 becomes 16 << 20 = 16777216. Unlike --solid,
// this option has no bare form, so empty text is an error.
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

// A result of 0 means no solid packing. Only leaving the option out gives it with a true return,
// since an explicit 0 is refused.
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
