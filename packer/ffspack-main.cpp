// ffspack's subcommands by name, with the overall help.
#include "ffs/ffs-format.h"
#include "packer/ffspack-new.h"
#include "packer/ffspack-try.h"
#include "packer/ffspack.h"

namespace {

constexpr const char* kUsage =
    "usage: ffspack COMMAND [ARGS]   (ffspack COMMAND --help for one command)\n"
    "\n"
    "  compile SCRIPT [-o install.dat]      the readable script to the setup program's bytes\n"
    "  decompile FILE [-o setup.txt]        install.dat or a setup.exe back to the readable script\n"
    "  build SCRIPT [-C DIR] [-o setup.exe] the script and its files to a finished installer\n"
    "        [--stub install.exe] [--uninstaller uninst.exe] [--brand TEXT]\n"
    "        [--method store|type1|type2|lzma|best] [--solid[=MIB]] [--dictionary MIB]\n"
    "        [--fewer-symbols[=N]] [--turbo]\n"
    "        [--codepage N] [-q] [--summary]\n"
    "  brand EXE TEXT [-o OUT]              stamp the brand field of an installer\n"
    "  list SETUP.EXE                       the entries of an installer\n"
    "  extract SETUP.EXE -o DIR             write every entry to DIR\n"
    "  verify SETUP.EXE                     check the archive, the script and the brand\n"
    "  compress --type 1|2|3 IN OUT         a raw \"" FFS_TYPE1_TAG "\", \"" FFS_TYPE2_TAG "\" or \"" FFS_TYPE3_TAG "\" stream\n"
    "  decompress IN OUT                    the content of such a stream\n"
    "  new DIR                              a starter product: a commented script and its files\n"
    "  try SETUP.EXE [--rules FILE]         install and remove it under Wine, and report\n"
    "        [--screenshots DIR] [--json] [--timeout S]\n"
    "\n"
    "decompile, list, extract and verify take --codepage N like build; without it,\n"
    "list, extract and verify read the script in the code page that fits its bytes.\n"
    "Exit codes: 0 done, 1 an error in the input, 2 a wrong command line.\n"
    "The script format is described in doc/script.md.\n";

struct Subcommand {
    const char* name;
    int (*run)(const std::vector<std::string>&, ToolIo&);
    const char* help;
};

constexpr Subcommand kSubcommands[] = {
    {"compile", commandCompile,
     "usage: ffspack compile SCRIPT [-o install.dat] [-C DIR] [--codepage N] [--uninstaller FILE] [-q]\n"
     "Checks the script and writes the bytes the setup program runs. \"INSTALL SIZE: auto\"\n"
     "reads the files below DIR (default: the script's directory) to count them.\n"},
    {"decompile", commandDecompile,
     "usage: ffspack decompile install.dat|setup.exe [-o setup.txt] [--codepage N]\n"
     "Prints the readable script; commands the compiler would refuse are kept as raw lines.\n"},
    {"build", commandBuild,
     "usage: ffspack build SCRIPT [-C DIR] [-o setup.exe] [--stub install.exe]\n"
     "       [--uninstaller uninst.exe] [--brand TEXT] [--method store|type1|type2|lzma|best]\n"
     "       [--solid[=MIB]] [--dictionary MIB] [--fewer-symbols[=N]]\n"
     "       [--turbo] [--codepage N] [-q] [--summary]\n"
     "Compiles the script, packs every file it names (read below DIR, default: the\n"
     "script's directory) and writes stub + archive + trailer. The stub and the\n"
     "uninstaller default to install.exe and uninst.exe next to ffspack. Without\n"
     "--method and --solid the method is lzma with --solid (the Windows build:\n"
     "type2). lzma makes type-3 (LZMA) streams with a dictionary of MIB mebibytes\n"
     "(--dictionary, 1 to 128, default 8; the Linux build only); best keeps the\n"
     "smallest of plain, type 1, type 2 and type 3 per entry.\n"
     "--solid[=MIB] packs the product's files together into type-3 blocks of MIB\n"
     "mebibytes (1 to 32, bare: 16): in script order, small files share a block, a\n"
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
    {"brand", commandBrand,
     "usage: ffspack brand EXE TEXT [-o OUT] [--codepage N]\n"
     "Stamps TEXT (at most 79 characters) into the unbranded brand field of EXE.\n"},
    {"list", commandList,
     "usage: ffspack list SETUP.EXE [--codepage N]\n"
     "Lists every entry: the name the script gives it (else its CRC), stored and\n"
     "decoded size, type and ratio.\n"},
    {"extract", commandExtract,
     "usage: ffspack extract SETUP.EXE -o DIR [-q] [--codepage N]\n"
     "Writes every entry, decoded, below DIR; an entry the script does not name is\n"
     "written as entry-CRC.bin, a name that would leave DIR is refused.\n"},
    {"verify", commandVerify,
     "usage: ffspack verify SETUP.EXE [-q] [--codepage N]\n"
     "Checks that every entry decodes to its size, the script compiles back, every\n"
     "name the script uses is present and the brand suits BRAND LIST; exit 1 names\n"
     "each problem.\n"},
    {"compress", commandCompress,
     "usage: ffspack compress --type 1|2|3 IN OUT\n"
     "       [--fewer-symbols[=N]] [--dictionary MIB]\n"
     "Writes IN as a raw \"" FFS_TYPE1_TAG "\" (type 1), \"" FFS_TYPE2_TAG "\" (type 2) or \"" FFS_TYPE3_TAG "\" (type 3,\n"
     "LZMA) stream, decoded back and compared before it is written; --fewer-symbols\n"
     "and --dictionary as for build.\n"},
    {"decompress", commandDecompress,
     "usage: ffspack decompress IN OUT\n"
     "Writes the content of a raw \"" FFS_TYPE1_TAG "\" or \"" FFS_TYPE2_TAG "\" stream.\n"},
    {"new", commandNew,
     "usage: ffspack new DIR [-q]\n"
     "Writes a starter product into DIR (made when missing; refused when not empty):\n"
     "setup.txt, a commented script with the product's names, the background, the\n"
     "message, licence and destination pages, the files, shortcuts and uninstaller,\n"
     "and the placeholder files it names (readme.txt, licence.txt, myapp.exe). It\n"
     "builds as it is; replace the placeholders with your product.\n"},
    {"try", commandTry,
     "usage: ffspack try SETUP.EXE [--rules FILE] [--uninstall-rules FILE] [--screenshots DIR]\n"
     "                             [--json] [--timeout S]\n"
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
     "snapshot and shortcut copy the comparisons need was made (what is missing is\n"
     "named).\n"},
};

}  // namespace

int usageError(const char* name, const ParsedArgs& args, const char* expected, ToolIo& io) {
    std::string usage;
    for (const Subcommand& sub : kSubcommands) {
        if (std::string(sub.name) != name) continue;
        // The help's first lines: "usage: ..." and its indented continuations.
        std::string help = sub.help;
        size_t start = 0;
        while (start < help.size()) {
            size_t end = help.find('\n', start);
            std::string line = help.substr(start, end - start + 1);
            if (start > 0 && line[0] != ' ') break;
            usage += line;
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    io.printError(std::string("ffspack ") + name + ": " + (args.error.empty() ? expected : args.error) + "\n" +
                  usage);
    return kExitUsage;
}

int ffspackMain(const std::vector<std::string>& args, ToolIo& io) {
    if (args.empty()) {
        io.printError(kUsage);
        return kExitUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        io.print(kUsage);
        return kExitOk;
    }
    for (const Subcommand& sub : kSubcommands) {
        if (args[0] != sub.name) continue;
        std::vector<std::string> rest(args.begin() + 1, args.end());
        for (const std::string& arg : rest) {
            if (arg == "--help" || arg == "-h") {
                io.print(sub.help);
                return kExitOk;
            }
        }
        return sub.run(rest, io);
    }
    io.printError("ffspack: unknown command '" + args[0] + "'\n" + kUsage);
    return kExitUsage;
}
