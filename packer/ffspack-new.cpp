// ffspack new DIR: writes the starter product into a new or empty folder.
#include "packer/ffspack-new.h"

#include <filesystem>
#include <system_error>

#include "packer/ffspack-files.h"
#include "packer/ffspack.h"

namespace {

// Writes a starter product into a new or empty folder. commandNew checks its arguments, lets
// readyFolder refuse or make the folder, then writes the entries of kFiles one after the other and
// ends with the next steps to take. The texts depend on each other: the script names readme.txt,
// licence.txt and myapp.exe, so renaming a file means changing the table, the script and the
// closing message together.
constexpr const char* kScript =
    "# setup.txt: the installation script of a product, made by `ffspack new`.\n"
    "# Replace every \"My ...\" placeholder, put your product's files beside this\n"
    "# script (they replace myapp.exe, readme.txt and licence.txt), then:\n"
    "#     ffspack build setup.txt -o setup.exe && ffspack verify setup.exe\n"
    "#     ffspack try setup.exe\n"
    "# Every command is described in doc/script.md. Lines starting with # are\n"
    "# comments; fields are separated by \" | \".\n"
    "\n"
    "# ---- First section: the product and its background ----------------------\n"
    "# The uninstall entry is named \"COMPANY PRODUCT\"; the window title is\n"
    "# \"PRODUCT Installation\".\n"
    "COMPANY NAME: My Company\n"
    "PRODUCT NAME: My Product\n"
    "PRODUCT VERSION: 1.0\n"
    "# The full-screen background, top colour to bottom colour (red,green,blue).\n"
    "GRADIENT START: 0,70,140\n"
    "GRADIENT END: 0,0,40\n"
    "# The key under HKEY_CURRENT_USER that keeps the chosen folder.\n"
    "REGISTRY PATH: Software\\My Company\\My Product\n"
    "# Proposed below Program Files on the destination page.\n"
    "INSTALL DIR: My Company\\My Product\n"
    "# What INSTALL writes, comma-separated, read below this script's folder\n"
    "# (help\\index.txt would go into a sub-folder).\n"
    "FILE LIST: myapp.exe,readme.txt,licence.txt\n"
    "# The disk space asked for, counted by ffspack.\n"
    "INSTALL SIZE: auto\n"
    "# The uninstaller, written into the installation folder; ffspack adds it.\n"
    "UNINSTALL NAME: uninst.exe\n"
    "REFRESH:\n"
    "BREAK:\n"
    "\n"
    "# ---- Second section: the wizard and the installation --------------------\n"
    "# The three pages: a message, the licence (\"I Do Not Accept\" offers to\n"
    "# abort), the destination folder. TEXT is the next page's title.\n"
    "TEXT: Welcome to My Product\n"
    "MESSAGE: readme.txt\n"
    "TEXT: Licence agreement\n"
    "AGREEMENT: licence.txt\n"
    "INSTALL PATH: Please choose the folder My Product shall be installed in.\n"
    "INSTALL:\n"
    "# A Start-menu group with two shortcuts: icon index | target | arguments | name.\n"
    "CREATE GROUP: My Company\\My Product\n"
    "ADD ITEM: 0 | myapp.exe |  | My Product\n"
    "ADD ITEM: 0 | readme.txt |  | Read me\n"
    "# The record of what was installed, for a complete removal, and the entry\n"
    "# in the list of installed programs.\n"
    "REGISTER: |\n"
    "DONE: My Product is installed. Start it from the Start menu.\n";

// Line ends are spelled out as CR LF here and in kLicence, the two texts the script gives to
// MESSAGE and AGREEMENT; kScript and kProgram use a bare LF.
constexpr const char* kReadme =
    "My Product 1.0\r\n"
    "\r\n"
    "Replace this text: the setup program shows it on its first page.\r\n";

constexpr const char* kLicence =
    "Licence agreement for My Product\r\n"
    "\r\n"
    "Replace this text with your licence. The setup program shows it on its\r\n"
    "second page and goes on only when the user accepts it.\r\n";

// Plain text under the name myapp.exe, there so that FILE LIST and ADD ITEM have a file to refer
// to.
constexpr const char* kProgram =
    "Placeholder for your program: replace this file with myapp.exe, or change\n"
    "FILE LIST and ADD ITEM in setup.txt to name your own files.\n";

// The text's length is found by its ending zero, so a starter file can't hold binary data with
// zero bytes.
struct StarterFile {
    const char* name;
    const char* text;
};

// A file added here is packed into the installer only when the script names it too.
constexpr StarterFile kFiles[] = {
    {"setup.txt", kScript},
    {"readme.txt", kReadme},
    {"licence.txt", kLicence},
    {"myapp.exe", kProgram},
};

// A folder that does not exist yet, or an empty one; false with the
// message printed otherwise (nothing there is touched).
bool readyFolder(const std::string& folder, ToolIo& io) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Links are followed, so a link to an empty folder is accepted. With the error code nothing is
    // thrown: a path whose status can't be found out counts as not existing, and makeDirectories
    // then has to succeed or give the reason.
    fs::file_status status = fs::status(folder, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            io.printError("ffspack new: error: '" + folder + "' exists and is not a folder\n");
            return false;
        }
        // A folder that can't be listed is refused as well, since nothing shows that it is empty.
        if (!fs::is_empty(folder, ec) || ec) {
            io.printError("ffspack new: error: '" + folder +
                          "' is not empty; give a new or empty folder (nothing was written)\n");
            return false;
        }
        return true;
    }
    std::string error;
    if (!makeDirectories(folder, &error)) {
        io.printError("ffspack new: error: " + error + "\n");
        return false;
    }
    return true;
}

}  // namespace

int commandNew(const ParsedArgs& args, ToolIo& io) {
    if (!args.error.empty() || args.positional.size() != 1) return usageError("new", args, "one DIR expected", io);
    const std::string& folder = args.positional[0];
    // A folder that can't be used is an input error, not a usage error, so no usage line is
    // printed; readyFolder has already given the message.
    if (!readyFolder(folder, io)) return kExitInput;
    for (const StarterFile& file : kFiles) {
        std::string error, text = file.text;
        // The flag false asks for no execute permission, for myapp.exe too, which is only text.
        if (!writeWholeFile(joinPath(folder, file.name), text.data(), text.size(), false, &error)) {
            io.printError("ffspack new: error: " + error + "\n");
            // Files written before the failure stay, so another run on the same folder is refused
            // as not empty until they are removed.
            return kExitInput;
        }
    }
    // Both spellings are asked for, since either may have been given.
    if (!args.has("-q") && !args.has("--quiet")) {
        std::string script = joinPath(folder, "setup.txt");
        // The suggested commands name the script by its path from the current folder, while
        // setup.exe is to be written into the current folder itself, not beside the script.
        io.print("ffspack new: wrote " + script + ", readme.txt, licence.txt and myapp.exe in " + folder +
                 "\n"
                 "next: replace the placeholders, then\n"
                 "  ffspack build " + script + " -o setup.exe\n"
                 "  ffspack verify setup.exe\n"
                 "  ffspack try setup.exe\n");
    }
    return kExitOk;
}
