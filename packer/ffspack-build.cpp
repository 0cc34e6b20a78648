// ffspack compile, decompile, build, brand, compress and decompress.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/core.h"
#include "ffs/ffs.h"
#include "packer/archive.h"
#include "packer/encode.h"
#include "packer/ffspack.h"

namespace {

// One file the script names, read from the product directory.
struct SourceFile {
    std::string name;     // archive name
    std::string path;     // where it was read
    int line = 0;         // first script line naming it
    std::string keyword;  // the command of that line
    bool text = false;    // a MESSAGE / AGREEMENT text
    std::vector<uint8_t> data;
    std::string note;     // what the text conversion did
};

struct PrepareOptions {
    CompileOptions compile;
    std::string directory;        // product files
    std::string uninstallerPath;  // "" = next to the tool
    bool readFiles = true;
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

void printMessages(const ScriptMessages& messages, ToolIo& io) {
    io.printError(messages.formatAll());
}

std::string defaultToolFile(const ToolIo& io, const char* name) {
    return io.toolDirectory.empty() ? std::string(name) : joinPath(io.toolDirectory, name);
}

// Parses and checks the script, reads every file it names, resolves
// "INSTALL SIZE: auto" and encodes the result.
bool prepareScript(const std::string& scriptPath, const PrepareOptions& options, Prepared& out,
                   ToolIo& io) {
    ScriptMessages messages;
    messages.file = scriptPath;
    std::vector<uint8_t> sourceBytes;
    std::string error;
    if (!readWholeFile(scriptPath, sourceBytes, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return false;
    }
    std::string source(sourceBytes.begin(), sourceBytes.end());
    bool ok = parseScriptSource(source, options.compile, out.script, messages);
    if (!ok) {
        printMessages(messages, io);
        return false;
    }

    std::vector<ScriptCommand*> autoSizes;
    const ScriptCommand* uninstallName = nullptr;
    for (ScriptCommand& command : out.script.commands) {
        if (keywordIs(command, "UNINSTALL NAME") && !uninstallName) uninstallName = &command;
        if (keywordIs(command, "INSTALL SIZE") && upperText(command.fields.empty() ? "" : command.fields[0]) == "AUTO") {
            autoSizes.push_back(&command);
        }
    }
    out.wantsUninstaller = uninstallName != nullptr;
    bool readFiles = options.readFiles || !autoSizes.empty();

    // The entries the script names, each once (names compare as the
    // archive hashes them: upper-cased).
    std::map<std::string, size_t> byName;
    auto addFile = [&](const std::string& name, const ScriptCommand& command, bool text) {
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
        file.path = pathOfName(options.directory, name);
        byName[key] = out.files.size();
        out.files.push_back(file);
    };
    for (const ScriptCommand& command : out.script.commands) {
        if (command.raw) continue;
        if (keywordIs(command, "FILE LIST")) {
            for (const std::string& entry : splitList(command.fields[0])) {
                addFile(archiveNameOfEntry(entry), command, false);
            }
        } else if (keywordIs(command, "FONT")) {
            addFile(command.fields[1], command, false);
        } else if (keywordIs(command, "MESSAGE") || keywordIs(command, "AGREEMENT")) {
            addFile(command.fields[0], command, true);
        }
    }

    if (readFiles) {
        for (SourceFile& file : out.files) {
            if (!fileExists(file.path)) {
                messages.error(file.line, file.keyword + ": '" + file.name + "' not found (looked for " +
                                              file.path + ")");
                continue;
            }
            std::vector<uint8_t> data;
            if (!readWholeFile(file.path, data, &error, kSetupMemoryLimit)) {
                messages.error(file.line, file.keyword + ": " + error);
                continue;
            }
            if (data.empty()) {
                messages.error(file.line, file.keyword + ": '" + file.name +
                                              "' is empty; the archive cannot hold an empty entry");
                continue;
            }
            if (file.text) {
                std::string textError;
                int textLine = 0;
                if (!convertTextEntry(data, options.compile.codePage, file.data, &file.note, &textError,
                                      &textLine)) {
                    io.printError(file.path + ":" + std::to_string(textLine) + ": error: " + textError + "\n");
                    messages.errors++;
                    continue;
                }
            } else {
                file.data = std::move(data);
            }
        }
        if (out.wantsUninstaller) {
            out.uninstallerPath = options.uninstallerPath.empty() ? defaultToolFile(io, kUninstallerEntry)
                                                                   : options.uninstallerPath;
            if (!fileExists(out.uninstallerPath)) {
                messages.error(uninstallName->line,
                               "UNINSTALL NAME needs the uninstaller, but '" + out.uninstallerPath +
                                   "' does not exist (give it with --uninstaller FILE)");
            } else if (!readWholeFile(out.uninstallerPath, out.uninstaller, &error, kSetupMemoryLimit)) {
                messages.error(uninstallName->line, "UNINSTALL NAME: " + error);
            } else if (out.uninstaller.empty()) {
                messages.error(uninstallName->line, "UNINSTALL NAME: the uninstaller '" +
                                                        out.uninstallerPath + "' is empty");
            }
        }
    }
    if (messages.errors > 0) {
        printMessages(messages, io);
        return false;
    }

    // INSTALL SIZE: auto. The files INSTALL writes, in kilobytes rounded
    // up. UNINSTALL NAME adds the uninstaller's share (uninstaller + script,
    // whole kilobytes) when it runs after the last INSTALL SIZE; otherwise
    // that INSTALL SIZE replaces the share and it is counted here instead.
    // The script's own length depends on the number, so settle it.
    if (!autoSizes.empty()) {
        uint64_t bytes = 0;
        for (const ScriptCommand* command : installedFileLists(out.script)) {
            for (const std::string& entry : splitList(command->fields[0])) {
                bytes += out.files[byName[upperText(archiveNameOfEntry(entry))]].data.size();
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
    out.scriptBytes = encodeScript(out.script);
    printMessages(messages, io);  // the warnings
    return true;
}

PrepareOptions prepareOptionsFrom(const ParsedArgs& args, const std::string& scriptPath, bool* ok,
                                  ToolIo& io) {
    PrepareOptions options;
    *ok = codePageOption(args, kDefaultCodePage, &options.compile.codePage, io);
    options.directory = args.value("-C", directoryOf(scriptPath));
    options.uninstallerPath = args.value("--uninstaller");
    return options;
}

// The brand text of the command line in the code page; false, with the
// message printed, for a character the code page lacks.
bool brandTextOf(const std::string& utf8, int codePage, std::string* text, ToolIo& io) {
    std::string bad;
    if (utf8ToCodePage(utf8, codePage, *text, &bad)) return true;
    io.printError("ffspack: error: the brand text: " + bad + " cannot be written in code page " +
                  std::to_string(codePage) + "\n");
    return false;
}

std::string formatBytes(uint64_t n) {
    char text[32];
    if (n >= 10 * 1024 * 1024) std::snprintf(text, sizeof text, "%.1f MB", double(n) / (1024.0 * 1024.0));
    else if (n >= 10 * 1024) std::snprintf(text, sizeof text, "%.1f KB", double(n) / 1024.0);
    else std::snprintf(text, sizeof text, "%llu B", (unsigned long long)n);
    return text;
}

std::string ratioText(size_t stored, size_t input) {
    char text[16];
    std::snprintf(text, sizeof text, "%5.1f%%", input ? 100.0 * double(stored) / double(input) : 0.0);
    return text;
}

std::string progressBar(size_t done, size_t total, uint64_t bytesDone, uint64_t bytesTotal) {
    const int width = 28;
    int filled = bytesTotal ? int(double(bytesDone) / double(bytesTotal) * width) : width;
    std::string bar = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "] ";
    return bar + std::to_string(done) + "/" + std::to_string(total) + " entries, " + formatBytes(bytesDone) +
           " of " + formatBytes(bytesTotal);
}

}  // namespace

// ---- compile -------------------------------------------------------------

int commandCompile(const std::vector<std::string>& argv, ToolIo& io) {
    ParsedArgs args = parseArgs(argv, {"-o", "-C", "--codepage", "--uninstaller"}, {"-q", "--quiet"});
    if (!args.error.empty() || args.positional.size() != 1) {
        return usageError("compile", args, "one SCRIPT expected", io);
    }
    const std::string& scriptPath = args.positional[0];
    bool ok = true;
    PrepareOptions options = prepareOptionsFrom(args, scriptPath, &ok, io);
    if (!ok) return kExitUsage;
    options.readFiles = false;
    Prepared prepared;
    if (!prepareScript(scriptPath, options, prepared, io)) return kExitInput;
    std::string output = args.value("-o", kScriptEntry);
    std::string error;
    if (!writeWholeFile(output, prepared.scriptBytes.data(), prepared.scriptBytes.size(), false, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (prepared.autoSize >= 0 && !args.has("-q") && !args.has("--quiet")) {
        io.printError("ffspack: INSTALL SIZE: auto is " + std::to_string(prepared.autoSize) + " KB\n");
    }
    return kExitOk;
}

// ---- decompile -----------------------------------------------------------

// The script bytes of a file: install.dat itself, or the entry of an
// installer's archive.
static bool scriptBytesOf(const std::string& path, std::string& bytes, std::string* error) {
    std::vector<uint8_t> file;
    if (!readWholeFile(path, file, error)) return false;
    if (!carriesArchive(file)) {
        bytes.assign(file.begin(), file.end());
        return true;
    }
    bool ok = false;
    std::string why = "no archive found";
    if (ffsOpen(path.c_str())) {
        std::vector<uint8_t> script;
        ok = readArchiveEntry(archiveCrcOf(kScriptEntry), kScriptEntry, script, &why);
        if (ok) bytes.assign(script.begin(), script.end());
    }
    ffsClose();
    if (!ok) *error = path + ": no readable install.dat (" + why + ")";
    return ok;
}

int commandDecompile(const std::vector<std::string>& argv, ToolIo& io) {
    ParsedArgs args = parseArgs(argv, {"-o", "--codepage"}, {});
    if (!args.error.empty() || args.positional.size() != 1) {
        return usageError("decompile", args, "one FILE expected", io);
    }
    CompileOptions options;
    if (!codePageOption(args, kDefaultCodePage, &options.codePage, io)) return kExitUsage;
    std::string bytes, error;
    if (!scriptBytesOf(args.positional[0], bytes, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    Script script;
    ScriptMessages messages;
    messages.file = args.positional[0];
    decodeScript(bytes, options, script, messages);
    printMessages(messages, io);
    std::string text = formatScriptSource(script, options);
    if (args.has("-o")) {
        if (!writeWholeFile(args.value("-o"), text.data(), text.size(), false, &error)) {
            io.printError("ffspack: error: " + error + "\n");
            return kExitInput;
        }
    } else {
        io.print(text);
    }
    return kExitOk;
}

// ---- build ---------------------------------------------------------------

int commandBuild(const std::vector<std::string>& argv, ToolIo& io) {
    ParsedArgs args = parseArgs(argv, {"-o", "-C", "--stub", "--uninstaller", "--brand", "--method", "--codepage"},
                                {"--turbo", "-q", "--quiet", "--summary"});
    if (!args.error.empty() || args.positional.size() != 1) {
        return usageError("build", args, "one SCRIPT expected", io);
    }
    double started = secondsNow();
    const std::string& scriptPath = args.positional[0];
    bool ok = true;
    PrepareOptions options = prepareOptionsFrom(args, scriptPath, &ok, io);
    Method method = Method::Type2;
    if (!parseMethod(args.value("--method", "type2"), &method)) {
        io.printError("ffspack build: unknown method '" + args.value("--method") +
                      "' (store, type1, type2 or best)\n");
        ok = false;
    }
    if (!ok) return kExitUsage;
    bool quiet = args.has("-q") || args.has("--quiet");
    bool showSummary = args.has("--summary") || (io.terminal && !quiet);
    ToolIo* progressIo = (io.terminal && !quiet) ? &io : nullptr;

    Prepared prepared;
    if (!prepareScript(scriptPath, options, prepared, io)) return kExitInput;

    ScriptMessages messages;
    messages.file = scriptPath;
    std::string error;
    std::string stubPath = args.value("--stub", defaultToolFile(io, "install.exe"));
    std::vector<uint8_t> stub;
    if (!fileExists(stubPath)) {
        io.printError("ffspack: error: the stub '" + stubPath + "' does not exist (give it with --stub FILE)\n");
        return kExitInput;
    }
    if (!readWholeFile(stubPath, stub, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (carriesArchive(stub)) {
        io.printError("ffspack: error: the stub '" + stubPath + "' already carries an archive\n");
        return kExitInput;
    }
    if (stub.size() < 2 || stub[0] != 'M' || stub[1] != 'Z') {
        io.printError("ffspack: warning: the stub '" + stubPath + "' is no Windows program\n");
    }
    if (args.has("--brand")) {
        std::string text;
        if (!brandTextOf(args.value("--brand"), options.compile.codePage, &text, io)) return kExitInput;
        if (!stampBrand(stub, stub.size(), text, &error)) {
            io.printError("ffspack: error: --brand: " + stubPath + ": " + error + "\n");
            return kExitInput;
        }
    }
    std::vector<const ScriptCommand*> brandLists = findCommands(prepared.script, "BRAND LIST");
    if (!brandLists.empty()) {
        bool hasTag = std::search(stub.begin(), stub.end(), kBrandTag, kBrandTag + kBrandTagSize) != stub.end();
        if (!findBrandFields(stub, stub.size()).empty()) {
            messages.warning(brandLists[0]->line,
                             "BRAND LIST without a brand: the setup program stops at this command "
                             "(give --brand TEXT)");
        } else if (!hasTag) {
            messages.warning(brandLists[0]->line, "BRAND LIST: the stub '" + stubPath +
                                                      "' has no brand field, so it cannot be branded");
        }
        // INSTALL stamps a listed file at its first brand tag; a file the
        // BRAND LIST text names but without the tag is written as it is.
        std::vector<std::string> warned;
        for (const ScriptCommand* files : findCommands(prepared.script, "FILE LIST")) {
            for (const std::string& entry : splitList(files->fields[0])) {
                std::string key = upperText(archiveNameOfEntry(entry));
                bool named = false;
                for (const ScriptCommand* brand : brandLists) {
                    named = named || upperText(brand->fields[0]).find(key) != std::string::npos;
                }
                if (!named || std::find(warned.begin(), warned.end(), key) != warned.end()) continue;
                for (const SourceFile& file : prepared.files) {
                    if (upperText(file.name) != key) continue;
                    if (std::search(file.data.begin(), file.data.end(), kBrandTag, kBrandTag + kBrandTagSize) ==
                        file.data.end()) {
                        messages.warning(brandLists[0]->line, "BRAND LIST: '" + file.name + "' holds no brand tag " +
                                                                  kBrandTag + ", so nothing is stamped in it");
                        warned.push_back(key);
                    }
                }
            }
        }
        if (prepared.wantsUninstaller && findBrandFields(prepared.uninstaller, prepared.uninstaller.size()).empty()) {
            messages.warning(brandLists[0]->line, "BRAND LIST: the setup program stamps the uninstaller, but '" +
                                                      prepared.uninstallerPath + "' has no brand field");
        }
    }
    printMessages(messages, io);

    // The entries in script order, then the uninstaller and the script.
    struct Pending {
        std::string name;
        const std::vector<uint8_t>* data;
        std::string note;
    };
    std::vector<Pending> pending;
    for (const SourceFile& file : prepared.files) pending.push_back({file.name, &file.data, file.note});
    if (prepared.wantsUninstaller) pending.push_back({kUninstallerEntry, &prepared.uninstaller, ""});
    std::vector<uint8_t> scriptData(prepared.scriptBytes.begin(), prepared.scriptBytes.end());
    pending.push_back({kScriptEntry, &scriptData,
                       prepared.autoSize >= 0 ? "INSTALL SIZE: auto is " + std::to_string(prepared.autoSize) + " KB"
                                              : ""});
    uint64_t bytesTotal = 0, bytesDone = 0;
    for (const Pending& p : pending) bytesTotal += p.data->size();

    std::vector<PackedEntry> packed;
    std::vector<ArchiveEntry> entries;
    for (size_t i = 0; i < pending.size(); i++) {
        if (progressIo) progressIo->progress(progressBar(i, pending.size(), bytesDone, bytesTotal) + "  " + pending[i].name);
        PackedEntry entry;
        if (!packEntry(pending[i].name, *pending[i].data, method, entry, &error)) {
            if (progressIo) progressIo->progress("");
            io.printError("ffspack: error: " + error + "\n");
            return kExitInput;
        }
        if (!fitsSetupMemory(entry.stored.size(), entry.inputSize)) {
            if (progressIo) progressIo->progress("");
            io.printError("ffspack: error: '" + entry.name + "' is too large for the setup program to read (" +
                          std::to_string(entry.inputSize) + " bytes, stored " + std::to_string(entry.stored.size()) +
                          "; together at most 268435455)\n");
            return kExitInput;
        }
        if (!pending[i].note.empty()) entry.note = pending[i].note + (entry.note.empty() ? "" : "; " + entry.note);
        bytesDone += pending[i].data->size();
        ArchiveEntry archiveEntry;
        archiveEntry.name = entry.name;
        archiveEntry.stored = entry.stored;
        archiveEntry.kind = entry.type == StoredType::Plain   ? StoredKind::plain
                            : entry.type == StoredType::Type1 ? StoredKind::type1
                                                              : StoredKind::type2;
        entries.push_back(std::move(archiveEntry));
        packed.push_back(std::move(entry));
    }
    if (progressIo) progressIo->progress(progressBar(pending.size(), pending.size(), bytesDone, bytesTotal));

    uint32_t flags = kArchiveDefaultFlags | (args.has("--turbo") ? kArchiveFlagTurbo : 0);
    std::vector<uint8_t> image;
    if (!writeArchive(stub, entries, flags, image, error)) {
        if (progressIo) progressIo->progress("");
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    std::string output = args.value("-o", "setup.exe");
    if (!makeDirectories(directoryOf(output), &error) ||
        !writeWholeFile(output, image.data(), image.size(), true, &error)) {
        if (progressIo) progressIo->progress("");
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (progressIo) progressIo->progress("");

    if (showSummary) {
        size_t width = 5;
        for (const PackedEntry& e : packed) width = std::max(width, e.name.size());
        char line[512];
        std::string table;
        std::snprintf(line, sizeof line, "  %-*s  %-5s  %10s  %10s  %6s\n", int(width), "entry", "type", "input",
                      "stored", "ratio");
        table += line;
        size_t inputTotal = 0, storedTotal = 0;
        std::string notes;
        for (const PackedEntry& e : packed) {
            std::snprintf(line, sizeof line, "  %-*s  %-5s  %10zu  %10zu  %s\n", int(width), e.name.c_str(),
                          storedTypeName(e.type), e.inputSize, e.stored.size(),
                          ratioText(e.stored.size(), e.inputSize).c_str());
            table += line;
            inputTotal += e.inputSize;
            storedTotal += e.stored.size();
            if (!e.note.empty()) notes += "  " + e.name + ": " + e.note + "\n";
        }
        std::string totalLabel = std::to_string(packed.size()) + " entries";
        std::snprintf(line, sizeof line, "  %-*s  %-5s  %10zu  %10zu  %s\n", int(width), totalLabel.c_str(), "",
                      inputTotal, storedTotal, ratioText(storedTotal, inputTotal).c_str());
        table += std::string(width + 45, '-').insert(0, "  ") + "\n" + line;
        std::snprintf(line, sizeof line, "%s: %zu bytes (stub %zu, archive %zu, trailer 4), %.2f s\n",
                      output.c_str(), image.size(), stub.size(), image.size() - stub.size() - 4,
                      secondsNow() - started);
        table += line;
        io.print(table + notes);
    }
    return kExitOk;
}

// ---- brand ---------------------------------------------------------------

int commandBrand(const std::vector<std::string>& argv, ToolIo& io) {
    ParsedArgs args = parseArgs(argv, {"-o", "--codepage"}, {});
    if (!args.error.empty() || args.positional.size() != 2) {
        return usageError("brand", args, "EXE and TEXT expected", io);
    }
    int codePage = kDefaultCodePage;
    if (!codePageOption(args, kDefaultCodePage, &codePage, io)) return kExitUsage;
    const std::string& path = args.positional[0];
    std::vector<uint8_t> image;
    std::string error, text;
    if (!readWholeFile(path, image, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (!brandTextOf(args.positional[1], codePage, &text, io)) return kExitInput;
    // Only the program itself: an appended archive may carry other files
    // with brand fields of their own (the uninstaller).
    size_t end = archiveStartOf(image);
    if (end == 0) end = image.size();
    if (!stampBrand(image, end, text, &error)) {
        io.printError("ffspack: error: " + path + ": " + error + "\n");
        return kExitInput;
    }
    if (!writeWholeFile(args.value("-o", path), image.data(), image.size(), true, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    return kExitOk;
}

// ---- compress / decompress -----------------------------------------------

int commandCompress(const std::vector<std::string>& argv, ToolIo& io) {
    ParsedArgs args = parseArgs(argv, {"--type"}, {});
    std::string type = args.value("--type");
    if (!args.error.empty() || args.positional.size() != 2 || (type != "1" && type != "2")) {
        return usageError("compress", args, "--type 1|2, IN and OUT expected", io);
    }
    std::vector<uint8_t> data;
    std::string error;
    if (!readWholeFile(args.positional[0], data, &error, kSetupMemoryLimit)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    PackedEntry entry;
    if (!packEntry(args.positional[0], data, type == "1" ? Method::Type1 : Method::Type2, entry, &error) ||
        !writeWholeFile(args.positional[1], entry.stored.data(), entry.stored.size(), false, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    return kExitOk;
}

int commandDecompress(const std::vector<std::string>& argv, ToolIo& io) {
    ParsedArgs args = parseArgs(argv, {}, {});
    if (!args.error.empty() || args.positional.size() != 2) {
        return usageError("decompress", args, "IN and OUT expected", io);
    }
    std::vector<uint8_t> stream, data;
    std::string error;
    if (!readWholeFile(args.positional[0], stream, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    bool tagged = stream.size() >= 4 && (std::memcmp(stream.data(), "FFC!", 4) == 0 ||
                                         std::memcmp(stream.data(), "FFC@", 4) == 0);
    if (!tagged) {
        io.printError("ffspack: error: " + args.positional[0] + ": no \"FFC!\" or \"FFC@\" stream\n");
        return kExitInput;
    }
    if (!unpackStored(stream, data, &error)) {
        io.printError("ffspack: error: " + args.positional[0] + ": " + error + "\n");
        return kExitInput;
    }
    if (!writeWholeFile(args.positional[1], data.data(), data.size(), false, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    return kExitOk;
}
