// A script made ready to pack: parsed and checked, every file it names
// found in the product directory and sized (texts read and converted), "INSTALL SIZE: auto" settled, and encoded to
// the bytes of install.dat. Shared by ffspack compile and ffspack build.
#pragma once

#include <string>
#include <vector>

#include "packer/ffspack-args.h"
#include "packer/ffspack-io.h"
#include "script-compiler/script-compiler.h"

// One file the script names, read from the product directory.
struct SourceFile {
    std::string name;     // archive name
    std::string path;     // where it was read
    int line = 0;         // first script line naming it
    std::string keyword;  // the command of that line
    bool text = false;    // a MESSAGE / AGREEMENT text
    bool readWhole = false;  // the setup program reads it whole (FONT, MESSAGE, AGREEMENT)
    uint64_t size = 0;    // the entry's size (a text's after its conversion)
    // The converted bytes of a text; other files are read when they are
    // packed, one at a time.
    std::vector<uint8_t> data;
    std::string note;     // what the text conversion did
};

struct PrepareOptions {
    CompileOptions compile;
    std::string directory;        // product files
    std::string uninstallerPath;  // "" = next to the tool
    bool readFiles = true;        // false: only when INSTALL SIZE: auto needs them
    // For a build: the archive's flags, under which the entries' count and
    // names are checked before any file is looked at; 0 for no archive.
    uint32_t archiveFlags = 0;
};

struct Prepared {
    Script script;
    std::string scriptBytes;
    std::vector<SourceFile> files;
    bool wantsUninstaller = false;
    std::string uninstallerPath;
    std::vector<uint8_t> uninstaller;
    long autoSize = -1;  // the value "INSTALL SIZE: auto" became
};

// The options of -C, --uninstaller and --codepage; *ok false (message
// printed) for an unknown code page.
PrepareOptions prepareOptionsFrom(const ParsedArgs& args, const std::string& scriptPath, bool* ok, ToolIo& io);
// False with the messages printed when the script or a file it names is
// refused (with archiveFlags: also when the archive could not hold the
// entries: too many, a name too long, two names with one CRC); otherwise the warnings are printed and out is complete.
bool prepareScript(const std::string& scriptPath, const PrepareOptions& options, Prepared& out, ToolIo& io);

// A file that lives next to the tool (the default stub and uninstaller).
std::string defaultToolFile(const ToolIo& io, const char* name);
void printMessages(const ScriptMessages& messages, ToolIo& io);
