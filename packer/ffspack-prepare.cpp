// A script made ready to pack. prepareScript runs the steps in order:
// parse, collect the names the script reads, read those files and the
// uninstaller, settle "INSTALL SIZE: auto", encode.
#include "packer/ffspack-prepare.h"

#include <map>

#include "ffs/ffs-format.h"
#include "ffs-writer/ffs-writer.h"
#include "packer/ffspack-entries.h"
#include "packer/ffspack-files.h"
#include "packer/ffspack-locate.h"

namespace {

// Archive names as the archive hashes them (upper-cased) to their files.
using FileIndex = std::map<std::string, size_t>;

// The commands prepareScript changes or needs after the parse.
struct ScriptMarks {
    std::vector<ScriptCommand*> autoSizes;          // INSTALL SIZE: auto
    const ScriptCommand* uninstallName = nullptr;   // the first UNINSTALL NAME
};

// The FILE LIST commands whose files INSTALL writes: for each INSTALL the
// list in effect when it runs (a later FILE LIST replaces an earlier one);
// in a script without INSTALL, its last list.
std::vector<const ScriptCommand*> installedFileLists(const Script& script) {
    std::vector<const ScriptCommand*> lists;
    const ScriptCommand* current = nullptr;
    bool install = false;
    for (const ScriptCommand& command : script.commands) {
        if (keywordIs(command, "FILE LIST")) current = &command;
        if (keywordIs(command, "INSTALL")) {
            install = true;
            if (current) lists.push_back(current);
        }
    }
    if (!install && current) lists.push_back(current);
    return lists;
}

// Reads and parses the script source; false with the messages printed.
// The parse's warnings stay in messages, printed with the later ones.
bool parseScriptFile(const std::string& scriptPath, const PrepareOptions& options, Script& script,
                     ScriptMessages& messages, ToolIo& io) {
    std::vector<uint8_t> sourceBytes;
    std::string error;
    if (!readWholeFile(scriptPath, sourceBytes, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return false;
    }
    std::string source(sourceBytes.begin(), sourceBytes.end());
    if (!parseScriptSource(source, options.compile, script, messages)) {
        printMessages(messages, io);
        return false;
    }
    return true;
}

ScriptMarks markCommands(Script& script) {
    ScriptMarks marks;
    for (ScriptCommand& command : script.commands) {
        if (keywordIs(command, "UNINSTALL NAME") && !marks.uninstallName) marks.uninstallName = &command;
        if (keywordIs(command, "INSTALL SIZE") && upperText(command.fields.empty() ? "" : command.fields[0]) == "AUTO") {
            marks.autoSizes.push_back(&command);
        }
    }
    return marks;
}

// The entries the script names, each once, in script order; a name of the
// archive's own entries or one that leaves the product directory is an error.
void collectSourceFiles(const PrepareOptions& options, Prepared& out, FileIndex& byName, ScriptMessages& messages) {
    auto addFile = [&](const std::string& name, const ScriptCommand& command, bool text, bool whole) {
        std::string key = upperText(name);
        if (key == upperText(kScriptEntry) ||
            (out.wantsUninstaller && key == upperText(kUninstallerEntry))) {
            messages.error(command.line, command.keyword + ": '" + name +
                                             "' is the name of the archive's own " +
                                             (key == upperText(kScriptEntry) ? "script" : "uninstaller") +
                                             " entry");
            return;
        }
        auto found = byName.find(key);
        if (found != byName.end()) {
            out.files[found->second].text = out.files[found->second].text || text;
            out.files[found->second].readWhole = out.files[found->second].readWhole || whole;
            return;
        }
        if (!isSafeRelativeName(name)) {
            messages.error(command.line, command.keyword + ": '" + name +
                                             "' must be a name below the product directory");
            return;
        }
        SourceFile file;
        file.name = name;
        file.line = command.line;
        file.keyword = command.keyword;
        file.text = text;
        file.readWhole = whole;
        file.path = pathOfName(options.directory, name);
        byName[key] = out.files.size();
        out.files.push_back(file);
    };
    for (const ScriptCommand& command : out.script.commands) {
        if (command.raw) continue;
        if (keywordIs(command, "FILE LIST")) {
            for (const std::string& entry : splitList(command.fields[0])) {
                addFile(archiveNameOfEntry(entry), command, false, false);
            }
        } else if (keywordIs(command, "FONT")) {
            addFile(command.fields[1], command, false, true);
        } else if (keywordIs(command, "MESSAGE") || keywordIs(command, "AGREEMENT")) {
            addFile(command.fields[0], command, true, true);
        }
    }
}

// Sizes every collected file and refuses the ones the archive can't hold;
// text entries are read and converted to the code page.
void readSourceFiles(const PrepareOptions& options, Prepared& out, ScriptMessages& messages, ToolIo& io) {
    std::string error;
    for (SourceFile& file : out.files) {
        const std::string problem = fileKindProblem(file.path);
        if (!fileExists(file.path) && problem.find("' does not exist") != std::string::npos) {
            messages.error(file.line, file.keyword + ": '" + file.name + "' not found (looked for " +
                                          file.path + ")");
            continue;
        }
        if (!problem.empty()) {
            messages.error(file.line, file.keyword + ": " + problem);
            continue;
        }
        if (!regularFileSize(file.path, &file.size, &error)) {
            messages.error(file.line, file.keyword + ": " + error);
            continue;
        }
        if (file.size > kFfsMaxEntrySize) {
            messages.error(file.line, file.keyword + ": '" + file.name + "' has " + std::to_string(file.size) +
                                          " bytes; an archive entry holds at most " +
                                          std::to_string(kFfsMaxEntrySize) + " (2 GiB - 1)");
            continue;
        }
        if (file.readWhole && !ffsFitsMemory(0, file.size)) {
            messages.error(file.line, file.keyword + ": '" + file.name + "' has " + std::to_string(file.size) +
                                          " bytes; the setup program reads it whole, in memory of at most " +
                                          std::to_string(kMemoryMaximum) + " bytes");
            continue;
        }
        if (file.size == 0) {
            messages.error(file.line, file.keyword + ": '" + file.name +
                                          "' is empty; the archive cannot hold an empty entry");
            continue;
        }
        if (!file.text) continue;
        std::vector<uint8_t> data;
        if (!readWholeFile(file.path, data, &error, kFfsMaxEntrySize)) {
            messages.error(file.line, file.keyword + ": " + error);
            continue;
        }
        std::string textError;
        int textLine = 0;
        if (!convertTextEntry(data, options.compile.codePage, file.data, &file.note, &textError, &textLine)) {
            io.printError(file.path + ":" + std::to_string(textLine) + ": error: " + textError + "\n");
            messages.errors++;
            continue;
        }
        file.size = file.data.size();
        if (file.size > kFfsMaxEntrySize) {
            messages.error(file.line, file.keyword + ": '" + file.name + "' has " + std::to_string(file.size) +
                                          " bytes after its conversion; an archive entry holds at most " +
                                          std::to_string(kFfsMaxEntrySize) + " (2 GiB - 1)");
        }
    }
}

// The uninstaller UNINSTALL NAME asks for: --uninstaller, else next to the tool.
void readUninstaller(const PrepareOptions& options, const ScriptCommand& uninstallName, Prepared& out,
                     ScriptMessages& messages, ToolIo& io) {
    std::string error;
    out.uninstallerPath = options.uninstallerPath.empty() ? defaultToolFile(io, kUninstallerEntry)
                                                           : options.uninstallerPath;
    if (!fileExists(out.uninstallerPath)) {
        messages.error(uninstallName.line, "UNINSTALL NAME needs the uninstaller, but " +
                                               fileKindProblem(out.uninstallerPath) +
                                               " (give it with --uninstaller FILE)" +
                                               (options.uninstallerPath.empty() ? toolSearchText(io, kUninstallerEntry) : ""));
    } else if (!readWholeFile(out.uninstallerPath, out.uninstaller, &error, uint64_t(kMemoryMaximum))) {
        messages.error(uninstallName.line, "UNINSTALL NAME: " + error);
    } else if (out.uninstaller.empty()) {
        messages.error(uninstallName.line, "UNINSTALL NAME: the uninstaller '" + out.uninstallerPath +
                                               "' is empty");
    }
}

// INSTALL SIZE: auto. The files INSTALL writes, in kilobytes rounded up.
// UNINSTALL NAME adds the uninstaller's share (uninstaller + script, whole
// kilobytes) when it runs after the last INSTALL SIZE; otherwise that
// INSTALL SIZE replaces the share and it is counted here instead. The
// script's own length depends on the number, so settle it.
void settleAutoSize(const std::vector<ScriptCommand*>& autoSizes, FileIndex& byName, Prepared& out) {
    uint64_t bytes = 0;
    for (const ScriptCommand* command : installedFileLists(out.script)) {
        for (const std::string& entry : splitList(command->fields[0])) {
            bytes += out.files[byName[upperText(archiveNameOfEntry(entry))]].size;
        }
    }
    bool shareAdded = false;  // an UNINSTALL NAME runs after the last INSTALL SIZE
    for (const ScriptCommand& command : out.script.commands) {
        if (keywordIs(command, "INSTALL SIZE")) shareAdded = false;
        if (keywordIs(command, "UNINSTALL NAME")) shareAdded = true;
    }
    long filesKB = long((bytes + 1023) / 1024);
    long value = filesKB;
    for (int round = 0; round < 8; round++) {
        for (ScriptCommand* command : autoSizes) command->fields[0] = std::to_string(value);
        long share = 0;
        if (out.wantsUninstaller && !shareAdded) {
            share = long((out.uninstaller.size() + encodeScript(out.script).size()) >> 10);
        }
        long next = filesKB + share;
        if (next <= value && round > 0) break;  // settled (or one above: still enough room)
        value = next;
    }
    for (ScriptCommand* command : autoSizes) command->fields[0] = std::to_string(value);
    out.autoSize = value;
}

}  // namespace

void printMessages(const ScriptMessages& messages, ToolIo& io) {
    io.printError(messages.formatAll());
}

std::string defaultToolFile(const ToolIo& io, const char* name) {
    if (io.toolDirectory.empty()) return name;
    std::string found = locateToolFile(io, name);
    return found.empty() ? joinPath(io.toolDirectory, name) : found;
}

bool prepareScript(const std::string& scriptPath, const PrepareOptions& options, Prepared& out, ToolIo& io) {
    ScriptMessages messages;
    messages.file = scriptPath;
    if (!parseScriptFile(scriptPath, options, out.script, messages, io)) return false;
    const ScriptMarks marks = markCommands(out.script);
    out.wantsUninstaller = marks.uninstallName != nullptr;

    FileIndex byName;
    collectSourceFiles(options, out, byName, messages);
    if (options.archiveFlags != 0 && messages.errors == 0) {
        // The archive's own limits, before any file is read.
        std::vector<std::string> names;
        for (const SourceFile& file : out.files) names.push_back(file.name);
        if (out.wantsUninstaller) names.push_back(kUninstallerEntry);
        names.push_back(kScriptEntry);
        std::vector<size_t> order;
        std::string error;
        if (!planArchive(names, options.archiveFlags, order, error)) {
            io.printError(messages.formatAll() + "ffspack: error: " + error + "\n");
            return false;
        }
    }
    if (options.readFiles || !marks.autoSizes.empty()) {
        readSourceFiles(options, out, messages, io);
        if (out.wantsUninstaller) readUninstaller(options, *marks.uninstallName, out, messages, io);
    }
    if (messages.errors > 0) {
        printMessages(messages, io);
        return false;
    }
    if (!marks.autoSizes.empty()) settleAutoSize(marks.autoSizes, byName, out);
    out.scriptBytes = encodeScript(out.script);
    printMessages(messages, io);  // the warnings
    return true;
}

PrepareOptions prepareOptionsFrom(const ParsedArgs& args, const std::string& scriptPath, bool* ok, ToolIo& io) {
    PrepareOptions options;
    *ok = codePageOption(args, kDefaultCodePage, &options.compile.codePage, io);
    options.directory = args.value("-C", directoryOf(scriptPath));
    options.uninstallerPath = args.value("--uninstaller");
    return options;
}
