// ffspack's subcommands by name: each one's command line declared once, its
// parser and its help made from that declaration, and the overall help.
#include <algorithm>

#include "ffs/ffs-format.h"
#include "packer/ffspack-new.h"
#include "packer/ffspack-try.h"
#include "packer/ffspack.h"

namespace {

using K = ArgKind;

// Turns a command line into a call of one subcommand. ffspackMain looks the first argument up in
// kSubcommands, answers a request for help itself, and otherwise parses the remaining arguments by
// the entry's commandLine and calls its run function. The overall help, the help of one command
// and usageError draw on the same table, so what is parsed and what is shown stay in step. A parse
// error is not reported on the way: it travels in the error member of ParsedArgs, and the command
// has to check it and call usageError.
struct Subcommand {
    const char* name;
    // Called even when parsing failed, so it must look at the error member before it uses the
    // arguments; what it returns is the result of ffspackMain.
    int (*run)(const ParsedArgs&, ToolIo&);
    const char* summary;              // its line in the overall help
    std::vector<ArgDeclaration> commandLine;  // parsed by, and shown in the usage line
    // Printed unchanged right behind the usage text, so it carries its own line breaks, the last
    // one included.
    const char* description;          // the help after the usage line
};

// This and kQuiet stand above the table because its initialisers copy them, and such objects of
// one source file are initialised in the order of their definitions.
const ArgDeclaration kCodePage = {K::Value, "--codepage", "N"};
// One declaration holds both spellings, separated by a comma; a command may still have to ask for
// each of them, as commandNew does.
const ArgDeclaration kQuiet = {K::Flag, "-q,--quiet"};

// The order here is the order of the overall help. Defaults and ranges in the descriptions are
// plain text that nothing ties to the code of the commands, so a change there has to be repeated
// here. The FFS_TYPE tags must be macros for string literals, since they are joined to the
// neighbouring text at compile time.
const Subcommand kSubcommands[] = {
    {"compile", commandCompile, "the readable script to the setup program's bytes",
     {{K::Positional, "SCRIPT"},
      {K::Value, "-o", "install.dat"},
      {K::Value, "-C", "DIR"},
      kCodePage,
      {K::Value, "--uninstaller", "FILE"},
      kQuiet},
     "Checks the script and writes the bytes the setup program runs. \"INSTALL SIZE: auto\"\n"
     "reads the files below DIR (default: the script's directory) to count them.\n"},
    {"decompile", commandDecompile, "install.dat or a setup.exe back to the readable script",
     {{K::Positional, "install.dat|setup.exe"}, {K::Value, "-o", "setup.txt"}, kCodePage},
     "Prints the readable script; commands the compiler would refuse are kept as raw lines.\n"},
    {"build", commandBuild, "the script and its files to a finished installer",
     {{K::Positional, "SCRIPT"},
      {K::Value, "-C", "DIR"},
      {K::Value, "-o", "setup.exe"},
      {K::Value, "--stub", "install.exe"},
      {K::Value, "--uninstaller", "uninst.exe"},
      {K::Value, "--brand", "TEXT"},
      {K::Value, "--method", "store|type1|type2|lzma|best"},
      {K::OptionalValue, "--solid", "MIB"},
      {K::Value, "--dictionary", "MIB"},
      {K::OptionalValue, "--fewer-symbols", "N"},
      {K::Flag, "--turbo"},
      kCodePage,
      kQuiet,
      {K::Flag, "--summary"}},
     "Compiles the script, packs every file it names (read below DIR, default: the\n"
     "script's directory) and writes stub + archive + trailer. The stub and the\n"
     "uninstaller default to install.exe and uninst.exe next to ffspack. Without\n"
     "--method and --solid the method is lzma with --solid (the Windows build:\n"
     "type2). lzma makes type-3 (LZMA) streams with a dictionary of MIB mebibytes\n"
     "(--dictionary, 1 to 32, default 8; the Linux build only); best keeps the\n"
     "smallest of plain, type 1, type 2 and type 3 per entry.\n"
     "--solid[=MIB] packs the product's files together into type-3 blocks of MIB\n"
     "mebibytes (1 to 32, bare: 32): in script order, small files share a block, a\n"
     "file of the block size or more is cut into blocks of its own; each file keeps\n"
     "its own entry, and the setup program decodes the blocks on every core. The\n"
     "script and the uninstaller are packed with the method.\n"
     "--fewer-symbols[=N] charges N bits (0 to 64, bare: 8) for every symbol of a\n"
     "type-2 stream: a stream of fewer literals and longer matches, a little larger,\n"
     "that the setup program decodes in fewer steps.\n"
     "--turbo sets the archive's turbo flag: the setup program looks for each entry\n"
     "first where its last read ended (right for entries read in stored order), and\n"
     "after the first miss in the directory only (doc/archive.md).\n"
     "On a terminal a progress bar and a summary table are shown (-q: neither;\n"
     "--summary: the table also when not on a terminal).\n"},
    {"brand", commandBrand, "stamp the brand field of an installer",
     {{K::Positional, "EXE"}, {K::Positional, "TEXT"}, {K::Value, "-o", "OUT"}, kCodePage},
     "Stamps TEXT (at most 79 characters) into the unbranded brand field of EXE.\n"},
    {"list", commandList, "the entries of an installer",
     {{K::Positional, "SETUP.EXE"}, kCodePage},
     "Lists every entry: the name the script gives it (else its CRC), stored and\n"
     "decoded size, type and ratio.\n"},
    {"extract", commandExtract, "write every entry to DIR",
     {{K::Positional, "SETUP.EXE"}, {K::Value, "-o", "DIR", false}, kQuiet, kCodePage},
     "Writes every entry, decoded, below DIR; an entry the script does not name is\n"
     "written as entry-CRC.bin, a name that would leave DIR is refused.\n"},
    {"verify", commandVerify, "check the archive, the script and the brand",
     {{K::Positional, "SETUP.EXE"}, kQuiet, kCodePage},
     "Checks that every entry decodes to its size, the script compiles back, every\n"
     "name the script uses is present and the brand suits BRAND LIST; exit 1 names\n"
     "each problem.\n"},
    {"compress", commandCompress,
     "a raw \"" FFS_TYPE1_TAG "\", \"" FFS_TYPE2_TAG "\" or \"" FFS_TYPE3_TAG "\" stream",
     {{K::Value, "--type", "1|2|3", false},
      {K::Positional, "IN"},
      {K::Positional, "OUT"},
      {K::OptionalValue, "--fewer-symbols", "N"},
      {K::Value, "--dictionary", "MIB"}},
     "Writes IN as a raw \"" FFS_TYPE1_TAG "\" (type 1), \"" FFS_TYPE2_TAG "\" (type 2) or \"" FFS_TYPE3_TAG
     "\" (type 3,\n"
     "LZMA) stream, decoded back and compared before it is written; --fewer-symbols\n"
     "and --dictionary as for build.\n"},
    {"decompress", commandDecompress, "the content of such a stream",
     {{K::Positional, "IN"}, {K::Positional, "OUT"}},
     "Writes the content of a raw \"" FFS_TYPE1_TAG "\" or \"" FFS_TYPE2_TAG "\" stream.\n"},
    {"new", commandNew, "a starter product: a commented script and its files",
     {{K::Positional, "DIR"}, kQuiet},
     "Writes a starter product into DIR (made when missing; refused when not empty):\n"
     "setup.txt, a commented script with the product's names, the background, the\n"
     "message, licence and destination pages, the files, shortcuts and uninstaller,\n"
     "and the placeholder files it names (readme.txt, licence.txt, myapp.exe). It\n"
     "builds as it is; replace the placeholders with your product.\n"},
    {"try", commandTry, "install and remove it under Wine, and report",
     {{K::Positional, "SETUP.EXE"},
      {K::Value, "--rules", "FILE"},
      {K::Value, "--uninstall-rules", "FILE"},
      {K::Value, "--screenshots", "DIR"},
      {K::Flag, "--json"},
      {K::Value, "--timeout", "S"}},
     "Runs the installer under Wine in a throw-away 32-bit prefix on a virtual display\n"
     "of its own: silently (SETUP.EXE -silent), or with --rules answering its pages\n"
     "and boxes like a user, by the UI driver's rules (tests/e2e/demo.rules). Then removes\n"
     "it with the uninstall entry's QuietUninstallString (with --uninstall-rules: its\n"
     "UninstallString, answered by those rules, as the list of installed programs runs\n"
     "it) and reports: both exit codes,\n"
     "every file written with its size, the registry keys and values added, the\n"
     "shortcuts and their targets, and whatever the removal left. --screenshots keeps\n"
     "the pictures the rules name (and failure.png, after-install.png) in DIR; --json\n"
     "prints the report as JSON; --timeout limits the installation (default 300 s).\n"
     "A damaged installer is reported without running it. Exit code 0 only when the\n"
     "installation and the removal both succeeded, nothing was left, and every\n"
     "picture of the prefix and every shortcut the comparisons need could be read\n"
     "(what is missing is named).\n"},
};

// Names are compared whole and in exact case: neither "Build" nor "bui" finds build. The pointer
// leads into the static table, so it stays valid for the whole run; null means that there is no
// such command, and callers must test for it.
const Subcommand* findSubcommand(const std::string& name) {
    for (const Subcommand& sub : kSubcommands) {
        if (name == sub.name) return &sub;
    }
    return nullptr;
}

// The overall help: each command with what it cannot do without, and its summary.
std::string overallUsage() {
    std::string text = "usage: ffspack COMMAND [ARGS]   (ffspack COMMAND --help for one command)\n\n";
    for (const Subcommand& sub : kSubcommands) {
        std::string line = std::string("  ") + sub.name + " " + requiredText(sub.commandLine);
        // Pads the line to column 39 so that the summaries line up. A line of 20 characters grows
        // to 39, one of 45 to 46: the size plus one keeps a space before the summary and makes
        // sure that resize never cuts. The explicit size_t is needed because size() and the
        // literal 39 have different types.
        line.resize(std::max<size_t>(line.size() + 1, 39), ' ');
        text += line + sub.summary + "\n";
    }
    return text +
           "\n"
           "decompile, list, extract and verify take --codepage N like build; without it,\n"
           "list, extract and verify read the script in the code page that fits its bytes.\n"
           "Exit codes: 0 done, 1 an error in the input, 2 a wrong command line.\n"
           "The script format is described in doc/script.md.\n";
}

}  // namespace

// The parser's own message wins; expected is used only when parsing succeeded and the command
// itself found the arguments wrong, for example a wrong number of them. A name that is not in the
// table gives the message without a usage line. The usage exit code is returned so that a command
// can end with a single return of this call.
int usageError(const char* name, const ParsedArgs& args, const char* expected, ToolIo& io) {
    const Subcommand* sub = findSubcommand(name);
    io.printError(std::string("ffspack ") + name + ": " + (args.error.empty() ? expected : args.error) + "\n" +
                  (sub ? usageText(sub->name, sub->commandLine) : std::string()));
    return kExitUsage;
}

// args starts with the command's name, not with the program's. The result is the exit code.
int ffspackMain(const std::vector<std::string>& args, ToolIo& io) {
    // A missing command is an error, so the help goes to stderr with the usage code; the same text
    // asked for by name goes to stdout with success. This test also keeps the reads of args[0] and
    // begin() + 1 below valid.
    if (args.empty()) {
        io.printError(overallUsage());
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        io.print(overallUsage());
        return kExitOk;
    }
    const Subcommand* sub = findSubcommand(args[0]);
    if (!sub) {
        io.printError("ffspack: unknown command '" + args[0] + "'\n" + overallUsage());
        return kExitUsage;
    }
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Help is looked for before parsing, so "build --help" works although SCRIPT is missing. The
    // scan knows nothing of options that take values: in "build --brand --help" the last word
    // still asks for help.
    for (const std::string& arg : rest) {
        // Whatever follows "--" is left to the parser, so "list -- --help" does not show the help.
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            io.print(usageText(sub->name, sub->commandLine) + sub->description);
            return kExitOk;
        }
    }
    return sub->run(parseCommandLine(sub->commandLine, rest), io);
}
