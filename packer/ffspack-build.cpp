// ffspack compile, decompile, build, brand, compress and decompress.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ffs/ffs.h"
#include "ffs-writer/ffs-writer.h"
#include "packer/ffspack-brand.h"
#include "packer/ffspack-entries.h"
#include "packer/ffspack-files.h"
#include "packer/ffspack-locate.h"
#include "packer/ffspack-prepare.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "packer/ffspack-solid.h"
#include "packer/ffspack.h"

namespace {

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

// False, with the message printed, when the output is one of the inputs.
bool refuseClash(const std::string& output, const std::vector<std::pair<std::string, std::string>>& inputs,
                 ToolIo& io) {
    const std::string clash = outputClash(output, inputs);
    if (clash.empty()) return true;
    io.printError("ffspack: error: " + clash + "\n");
    return false;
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
    std::vector<std::pair<std::string, std::string>> inputs = {{"the script", scriptPath}};
    for (const SourceFile& file : prepared.files) inputs.push_back({"the product file", file.path});
    if (!refuseClash(output, inputs, io)) return kExitInput;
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
    if (args.has("-o") && !refuseClash(args.value("-o"), {{"the input", args.positional[0]}}, io)) return kExitInput;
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

namespace {

// The options of ffspack build.
struct BuildOptions {
    PrepareOptions prepare;
    PackOptions pack;
    std::string stubPath;
    bool stubDefault = false;  // not given with --stub: found by the search
    bool brand = false;
    std::string brandText;  // as given (UTF-8)
    uint32_t flags = kArchiveDefaultFlags;
    std::string output;
    bool showSummary = false;
    bool showProgress = false;
};

// The stub the installer is built on, read and, with --brand, stamped.
// False with the message printed.
bool loadStub(const BuildOptions& options, std::vector<uint8_t>& stub, ToolIo& io) {
    const std::string& stubPath = options.stubPath;
    std::string error;
    if (!fileExists(stubPath)) {
        io.printError("ffspack: error: the stub " + fileKindProblem(stubPath) + " (give it with --stub FILE)" +
                      (options.stubDefault ? toolSearchText(io, "install.exe") : "") + "\n");
        return false;
    }
    if (!readWholeFile(stubPath, stub, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return false;
    }
    if (carriesArchive(stub)) {
        io.printError("ffspack: error: the stub '" + stubPath + "' already carries an archive\n");
        return false;
    }
    // The setup program is a 32-bit Windows program; anything else would
    // make an installer that never starts. Its PE headers are also where
    // signing writes, which the integrity record must know.
    const FfsPeLayout pe = ffsPeLayoutOf(stub.data(), std::min(stub.size(), size_t(kFfsPeHeadSize)));
    if (!pe.pe32 || pe.machine != kFfsPeMachineI386) {
        io.printError("ffspack: error: the stub '" + stubPath + "' is not a 32-bit Windows program (" +
                      (stub.empty() ? "it is empty" : "no PE32 headers for i386 in its first 1024 bytes") + ")\n");
        return false;
    }
    if (ffsIsSigned(pe)) {
        io.printError("ffspack: error: the stub '" + stubPath + "' is signed; sign the finished installer instead\n");
        return false;
    }
    if (options.brand) {
        std::string text;
        if (!brandTextOf(options.brandText, options.prepare.compile.codePage, &text, io)) return false;
        if (!stampBrand(stub, stub.size(), text, &error)) {
            io.printError("ffspack: error: --brand: " + stubPath + ": " + error + "\n");
            return false;
        }
    }
    return true;
}

// BRAND LIST stamps at install time what the build could not: warns when
// the stub is unbranded or has no field, when a listed file holds no brand
// tag, and when the uninstaller has no field.
void checkBrandList(const Prepared& prepared, const std::vector<uint8_t>& stub, const std::string& stubPath,
                    ScriptMessages& messages) {
    std::vector<const ScriptCommand*> brandLists = findCommands(prepared.script, "BRAND LIST");
    if (brandLists.empty()) return;
    const int line = brandLists[0]->line;
    if (!findBrandFields(stub, stub.size()).empty()) {
        messages.warning(line, "BRAND LIST without a brand: the setup program stops at this command "
                               "(give --brand TEXT)");
    } else if (!holdsBrandTag(stub)) {
        messages.warning(line, "BRAND LIST: the stub '" + stubPath + "' has no brand field, so it cannot be branded");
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
                if (upperText(file.name) != key || holdsBrandTag(file.data)) continue;
                messages.warning(line, "BRAND LIST: '" + file.name + "' holds no brand tag " + brandTagText() +
                                           ", so nothing is stamped in it");
                warned.push_back(key);
            }
        }
    }
    if (prepared.wantsUninstaller && findBrandFields(prepared.uninstaller, prepared.uninstaller.size()).empty()) {
        messages.warning(line, "BRAND LIST: the setup program stamps the uninstaller, but '" +
                                   prepared.uninstallerPath + "' has no brand field");
    }
}

// One entry to pack: its content and what to note about it.
struct Pending {
    std::string name;
    const std::vector<uint8_t>* data;
    std::string note;
};

// The entries in script order, then the uninstaller and the script.
std::vector<Pending> pendingEntries(const Prepared& prepared, const std::vector<uint8_t>& scriptData) {
    std::vector<Pending> pending;
    for (const SourceFile& file : prepared.files) pending.push_back({file.name, &file.data, file.note});
    if (prepared.wantsUninstaller) pending.push_back({kUninstallerEntry, &prepared.uninstaller, ""});
    pending.push_back({kScriptEntry, &scriptData,
                       prepared.autoSize >= 0 ? "INSTALL SIZE: auto is " + std::to_string(prepared.autoSize) + " KB"
                                              : ""});
    return pending;
}

StoredKind storedKindOf(StoredType type) {
    return type == StoredType::Plain   ? StoredKind::plain
           : type == StoredType::Type1 ? StoredKind::type1
           : type == StoredType::Type2 ? StoredKind::type2
           : type == StoredType::Type3 ? StoredKind::type3
                                       : StoredKind::parts;
}

// One pending entry packed on its own (on a thread of runInParallel).
struct EntryWork {
    const std::vector<Pending>* pending;
    const PackOptions* options;
    std::vector<PackedEntry> packed;
    std::vector<std::string> errors;
};

bool packOne(size_t i, void* context) {
    EntryWork& w = *static_cast<EntryWork*>(context);
    const Pending& p = (*w.pending)[i];
    PackedEntry& entry = w.packed[i];
    if (!packEntry(p.name, *p.data, *w.options, entry, &w.errors[i])) return false;
    if (!ffsFitsMemory(entry.stored.size(), entry.inputSize)) {
        w.errors[i] = "'" + entry.name + "' is too large for the setup program to read (" +
                      std::to_string(entry.inputSize) + " bytes, stored " + std::to_string(entry.stored.size()) +
                      "; together at most " + std::to_string(kMemoryMaximum) + ")";
        return false;
    }
    if (!p.note.empty()) entry.note = p.note + (entry.note.empty() ? "" : "; " + entry.note);
    return true;
}

// Packs every pending entry as the options say, on every core, showing the
// progress. With --solid the product's files go into blocks (packSolid);
// the script and the uninstaller stay entries of their own, which the
// setup program reads before and after the files. False with the reason
// in error.
bool packEntries(const std::vector<Pending>& all, const PackOptions& options, ProgressLine& progress,
                 std::vector<PackedEntry>& packed, std::vector<ArchiveEntry>& entries, std::string* error) {
    std::vector<Pending> pending;
    std::vector<SolidFile> solid;
    for (const Pending& p : all) {
        const bool own = options.solidBlock == 0 || p.name == kScriptEntry || p.name == kUninstallerEntry;
        if (own) {
            pending.push_back(p);
        } else {
            solid.push_back(SolidFile{p.name, p.data});
        }
    }
    uint64_t bytesTotal = 0;
    for (const Pending& p : all) bytesTotal += p.data->size();
    progress.show(progressBar(0, all.size(), 0, bytesTotal));
    if (!solid.empty()) {
        const size_t first = packed.size();
        if (!packSolid(solid, options.solidBlock, options, 0, packed, entries, error)) return false;
        for (size_t k = first; k < packed.size(); ++k) {
            for (const Pending& p : all) {
                if (p.name == packed[k].name && !p.note.empty()) packed[k].note = p.note;
            }
        }
    }
    EntryWork work{&pending, &options, std::vector<PackedEntry>(pending.size()),
                   std::vector<std::string>(pending.size())};
    size_t failed = 0;
    if (!runInParallel(pending.size(), 0, packOne, &work, &failed)) {
        *error = work.errors[failed];
        return false;
    }
    for (PackedEntry& entry : work.packed) {
        entries.push_back(ArchiveEntry{entry.name, entry.stored, storedKindOf(entry.type)});
        packed.push_back(std::move(entry));
    }
    progress.show(progressBar(all.size(), all.size(), bytesTotal, bytesTotal));
    return true;
}

// Stub + archive + trailer, written to the output (its folders made).
bool writeInstaller(const std::vector<uint8_t>& stub, const std::vector<ArchiveEntry>& entries,
                    const BuildOptions& options, std::vector<uint8_t>& image, std::string* error) {
    return writeArchive(stub, entries, options.flags, image, *error) &&
           makeDirectories(directoryOf(options.output), error) &&
           writeWholeFile(options.output, image.data(), image.size(), true, error);
}

// The table of entries with their types, sizes and ratios, the totals, and
// the notes (conversions, forced compression).
void printSummary(const std::vector<PackedEntry>& packed, const std::string& output, size_t imageSize,
                  size_t stubSize, double seconds, ToolIo& io) {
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
    std::snprintf(line, sizeof line, "%s: %zu bytes (stub %zu, archive %zu, trailer %u), %.2f s\n", output.c_str(),
                  imageSize, stubSize, imageSize - stubSize - kFfsTrailerSize, unsigned(kFfsTrailerSize), seconds);
    table += line;
    io.print(table + notes);
}

// The command line of ffspack build; false (message printed) for a usage
// error other than the parser's.
bool buildOptionsFrom(const ParsedArgs& args, BuildOptions& options, ToolIo& io) {
    const std::string& scriptPath = args.positional[0];
    bool ok = true;
    options.prepare = prepareOptionsFrom(args, scriptPath, &ok, io);
    if (!parseMethod(args.value("--method", "type2"), &options.pack.method)) {
        io.printError("ffspack build: unknown method '" + args.value("--method") +
                      "' (store, type1, type2, lzma or best)\n");
        ok = false;
    }
    ok = symbolCostOption(args, &options.pack.symbolCost, io) && ok;
    ok = dictionaryOption(args, &options.pack.dictionarySize, io) && ok;
    ok = solidOption(args, &options.pack.solidBlock, io) && ok;
    // The default, chosen by make bench-install: the smallest installers of
    // the methods that install no slower than the peers' (doc/benchmarks.md).
    // A build without the type-3 encoder keeps type 2.
    if (!args.has("--method") && !args.has("--solid") && cmp3EncoderAvailable()) {
        options.pack.method = Method::Lzma;
        options.pack.solidBlock = kSolidDefaultBlock;
    }
    const bool quiet = args.has("-q") || args.has("--quiet");
    options.showSummary = args.has("--summary") || (io.terminal && !quiet);
    options.showProgress = io.terminal && !quiet;
    options.stubPath = args.value("--stub", defaultToolFile(io, "install.exe"));
    options.stubDefault = !args.has("--stub");
    options.brand = args.has("--brand");
    options.brandText = args.value("--brand");
    options.flags = kArchiveDefaultFlags | (args.has("--turbo") ? uint32_t(FFS_FLAG_TURBO) : 0u);
    options.output = args.value("-o", "setup.exe");
    return ok;
}

}  // namespace

int commandBuild(const std::vector<std::string>& argv, ToolIo& io) {
    ParsedArgs args = parseArgs(argv,
                                {"-o", "-C", "--stub", "--uninstaller", "--brand", "--method", "--codepage", "--dictionary"},
                                {"--turbo", "-q", "--quiet", "--summary"}, {"--fewer-symbols", "--solid"});
    if (!args.error.empty() || args.positional.size() != 1) {
        return usageError("build", args, "one SCRIPT expected", io);
    }
    const double started = secondsNow();
    const std::string& scriptPath = args.positional[0];
    BuildOptions options;
    if (!buildOptionsFrom(args, options, io)) return kExitUsage;

    Prepared prepared;
    if (!prepareScript(scriptPath, options.prepare, prepared, io)) return kExitInput;
    std::vector<uint8_t> stub;
    if (!loadStub(options, stub, io)) return kExitInput;
    std::vector<std::pair<std::string, std::string>> inputs = {{"the script", scriptPath},
                                                               {"the stub", options.stubPath}};
    for (const SourceFile& file : prepared.files) inputs.push_back({"the product file", file.path});
    if (prepared.wantsUninstaller) inputs.push_back({"the uninstaller", prepared.uninstallerPath});
    if (!refuseClash(options.output, inputs, io)) return kExitInput;
    ScriptMessages messages;
    messages.file = scriptPath;
    checkBrandList(prepared, stub, options.stubPath, messages);
    printMessages(messages, io);

    const std::vector<uint8_t> scriptData(prepared.scriptBytes.begin(), prepared.scriptBytes.end());
    std::vector<PackedEntry> packed;
    std::vector<ArchiveEntry> entries;
    std::vector<uint8_t> image;
    std::string error;
    bool ok;
    {
        ProgressLine progress(options.showProgress ? &io : nullptr);
        ok = packEntries(pendingEntries(prepared, scriptData), options.pack, progress, packed, entries, &error) &&
             writeInstaller(stub, entries, options, image, &error);
    }
    if (!ok) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (options.showSummary) printSummary(packed, options.output, image.size(), stub.size(), secondsNow() - started, io);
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
    if (ffsIsSigned(ffsPeLayoutOf(image.data(), std::min(image.size(), size_t(kFfsPeHeadSize))))) {
        io.printError("ffspack: error: " + path + " is signed, and branding would break its signature: "
                      "brand the installer first, then sign it\n");
        return kExitInput;
    }
    // Only the program itself: an appended archive may carry other files
    // with brand fields of their own (the uninstaller).
    size_t end = archiveStartOf(image);
    const bool installer = end != 0;
    if (installer) {
        // The record is written anew below, so it must hold now: a damaged
        // installer would otherwise come out sealed as intact.
        const int opened = ffsOpen(path.c_str());
        const FfsIntegrity integrity = ffsIntegrity();
        ffsClose();
        if (!opened) {
            io.printError("ffspack: error: " + path + ": the installer is damaged (" +
                          (integrity == kFfsNoRecord ? std::string("its archive cannot be read")
                                                     : integrityText(integrity)) +
                          "); nothing stamped\n");
            return kExitInput;
        }
    } else {
        end = image.size();
    }
    if (!stampBrand(image, end, text, &error) || (installer && !resealArchive(image, error))) {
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
    ParsedArgs args = parseArgs(argv, {"--type", "--dictionary"}, {}, {"--fewer-symbols"});
    std::string type = args.value("--type");
    if (!args.error.empty() || args.positional.size() != 2 || (type != "1" && type != "2" && type != "3")) {
        return usageError("compress", args, "--type 1|2|3, IN and OUT expected", io);
    }
    PackOptions pack;
    pack.method = type == "1" ? Method::Type1 : type == "2" ? Method::Type2 : Method::Lzma;
    if (!symbolCostOption(args, &pack.symbolCost, io)) return kExitUsage;
    if (!dictionaryOption(args, &pack.dictionarySize, io)) return kExitUsage;
    std::vector<uint8_t> data;
    std::string error;
    if (!refuseClash(args.positional[1], {{"the input", args.positional[0]}}, io)) return kExitInput;
    if (!readWholeFile(args.positional[0], data, &error, uint64_t(kMemoryMaximum))) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    PackedEntry entry;
    if (!packEntry(args.positional[0], data, pack, entry, &error) ||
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
    if (!refuseClash(args.positional[1], {{"the input", args.positional[0]}}, io)) return kExitInput;
    if (!readWholeFile(args.positional[0], stream, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (!ffsIsStream(stream.data(), stream.size())) {
        io.printError("ffspack: error: " + args.positional[0] + ": no \"" FFS_TYPE1_TAG "\", \"" FFS_TYPE2_TAG
                      "\" or \"" FFS_TYPE3_TAG "\" stream\n");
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
