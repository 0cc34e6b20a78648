// ffspack compile, decompile, build, brand, compress and decompress.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ffs/ffs.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "ffs-writer/ffs-writer.h"
#include "packer/ffspack-brand.h"
#include "packer/ffspack-entries.h"
#include "packer/ffspack-files.h"
#include "packer/ffspack-locate.h"
#include "packer/ffspack-platform.h"
#include "packer/ffspack-prepare.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "packer/ffspack-solid.h"
#include "packer/ffspack.h"
#include "script-format/script-format.h"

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

std::string ratioText(uint64_t stored, uint64_t input) {
    char text[16];
    std::snprintf(text, sizeof text, "%5.1f%%", input ? 100.0 * double(stored) / double(input) : 0.0);
    return text;
}

std::string progressBar(size_t done, size_t total, uint64_t bytesDone, uint64_t bytesTotal) {
    if (bytesDone > bytesTotal) bytesDone = bytesTotal;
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

int commandCompile(const ParsedArgs& args, ToolIo& io) {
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

int commandDecompile(const ParsedArgs& args, ToolIo& io) {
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

// Whether a product file holds the brand tag, read a piece at a time (a
// tag across two pieces counts).
bool fileHoldsBrandTag(const SourceFile& file) {
    if (file.text) return holdsBrandTag(file.data);
    std::FILE* f = std::fopen(file.path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> piece(size_t(1) << 20);
    const size_t keep = kBrandTagSize - 1;
    size_t held = 0;  // bytes of the previous piece kept at the front
    bool found = false;
    size_t n;
    while (!found && (n = std::fread(piece.data() + held, 1, piece.size() - held, f)) > 0) {
        std::vector<uint8_t> view(piece.begin(), piece.begin() + long(held + n));
        found = holdsBrandTag(view);
        held = std::min(keep, held + n);
        std::memmove(piece.data(), view.data() + view.size() - held, held);
    }
    std::fclose(f);
    return found;
}

// The 143-character destination rule of the setup program, known here: a
// FILE LIST entry written below the script's INSTALL DIR under Program
// Files (the folder the setup program proposes) must fit it. Entries with
// another macro land in folders whose length only the machine knows.
void checkDestinationLengths(const Prepared& prepared, ScriptMessages& messages) {
    const std::string programFiles = "C:\\Program Files\\";
    std::string installDir;
    for (const ScriptCommand* dir : findCommands(prepared.script, "INSTALL DIR")) {
        if (!dir->fields.empty()) installDir = dir->fields[0];
    }
    if (installDir.rfind("$0", 0) == 0) installDir = installDir.substr(2);
    if (!installDir.empty() && installDir.back() != '\\' && installDir.back() != '/') installDir += "\\";
    const size_t room = kDestinationMaximum;
    std::vector<std::string> warned;
    for (const ScriptCommand* files : findCommands(prepared.script, "FILE LIST")) {
        for (const std::string& entry : splitList(files->fields[0])) {
            std::string destination;
            if (entry.rfind("$0", 0) == 0) {
                destination = programFiles + entry.substr(2);
            } else if (entry.empty() || entry[0] != '$') {
                destination = programFiles + installDir + entry;
            } else {
                continue;
            }
            if (destination.size() <= room || std::find(warned.begin(), warned.end(), entry) != warned.end()) continue;
            warned.push_back(entry);
            const size_t base = destination.size() - (entry[0] == '$' ? entry.size() - 2 : entry.size());
            const long left = long(room) - long(base);
            messages.warning(files->line, "FILE LIST: '" + entry + "' would be written as '" + destination + "' (" +
                                              std::to_string(destination.size()) + " characters) below the proposed "
                                              "folder, where a destination holds at most " +
                                              std::to_string(room) + "; " +
                                              (left > 0 ? std::to_string(left) : std::string("no")) +
                                              " characters are left there for the name, and the setup program will "
                                              "refuse it unless a shorter folder is chosen");
        }
    }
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
                if (upperText(file.name) != key || fileHoldsBrandTag(file)) continue;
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

// One entry to pack: where its content is and what to note about it.
struct Pending {
    std::string name;
    const std::vector<uint8_t>* data;  // in memory, or null: read from path when packed
    std::string path;
    uint64_t size;
    std::string note;
    bool readWhole;  // by the setup program: its stored and decoded bytes must fit its memory
};

// The entries in script order, then the uninstaller and the script.
std::vector<Pending> pendingEntries(const Prepared& prepared, const std::vector<uint8_t>& scriptData) {
    std::vector<Pending> pending;
    for (const SourceFile& file : prepared.files) {
        pending.push_back({file.name, file.text ? &file.data : nullptr, file.path, file.size, file.note, file.readWhole});
    }
    if (prepared.wantsUninstaller) {
        pending.push_back({kUninstallerEntry, &prepared.uninstaller, "", prepared.uninstaller.size(), "", true});
    }
    pending.push_back({kScriptEntry, &scriptData, "", scriptData.size(),
                       prepared.autoSize >= 0 ? "INSTALL SIZE: auto is " + std::to_string(prepared.autoSize) + " KB"
                                              : "",
                       true});
    return pending;
}

StoredKind storedKindOf(StoredType type) {
    return type == StoredType::Plain   ? StoredKind::plain
           : type == StoredType::Type1 ? StoredKind::type1
           : type == StoredType::Type2 ? StoredKind::type2
           : type == StoredType::Type3 ? StoredKind::type3
                                       : StoredKind::parts;
}

// What the summary shows of a packed entry.
struct PackedLine {
    std::string name;
    StoredType type = StoredType::Plain;
    uint64_t inputSize = 0;
    uint64_t storedSize = 0;
    std::string note;
};

// The output file as the archive writer's sink.
struct OutputSink : ArchiveSink {
    OutputFile* file;
    std::string* error;
    bool append(const uint8_t* bytes, size_t size) override { return writeOutput(*file, bytes, size, error); }
    bool overwrite(uint64_t at, const uint8_t* bytes, size_t size) override {
        return overwriteOutput(*file, at, bytes, size, error);
    }
};

// A product file read front to back in pieces.
struct FileReader {
    std::FILE* file = nullptr;
    uint64_t left = 0;
    bool failed = false;
};

size_t readFilePiece(void* context, uint8_t* buffer, size_t capacity) {
    FileReader& r = *static_cast<FileReader*>(context);
    const size_t n = size_t(std::min<uint64_t>(capacity, r.left));
    if (n == 0 || std::fread(buffer, 1, n, r.file) != n) {
        r.failed = n != 0;
        return 0;
    }
    r.left -= n;
    return n;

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
    for (const Pending& p : all) bytesTotal += p.size;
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


// Starts reading the file again from its first byte.
bool rewind(FileReader& r, uint64_t size) {
    r.left = size;
    r.failed = false;
    return readFileAt(r.file, 0, nullptr, 0);
}

// A product file packed without holding it: stored plain straight from the
// file, or as a type-2 stream encoded from a window of it (the stream goes
// to a scratch file in the output's folder, is checked by decoding it
// against the file read again, then copied into the installer). The same
// choices as packEntry: a file that begins with a stream tag is not stored
// plain, and one its stream does not make smaller is (a large one after a
// sample). Store and Type2 only; false with the reason in error.
bool packFileInPieces(const Pending& p, const PackOptions& options, const std::string& scratchDirectory,
                      ArchiveWriter& writer, PackedLine& line, std::string* error) {
    FileReader r;
    r.file = std::fopen(p.path.c_str(), "rb");
    if (!r.file) {
        *error = "cannot open '" + p.path + "'";
        return false;
    }
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{r.file};
    uint8_t head[kFfsStreamHeaderSize] = {};
    const size_t headSize = size_t(std::min<uint64_t>(p.size, sizeof head));
    if (!readFileAt(r.file, 0, head, headSize)) {
        *error = "cannot read '" + p.path + "'";
        return false;
    }
    const bool plainAllowed = !ffsIsStream(head, headSize);
    line.name = p.name;
    line.inputSize = p.size;
    Method method = options.method;
    if (method == Method::Store && !plainAllowed) {
        method = Method::Type2;
        line.note = "begins like a compressed stream, so it is stored compressed";
    }
    const bool plainInstead = options.plainWhenNotSmaller && plainAllowed;
    auto storePlain = [&](const std::string& note) {
        line.type = StoredType::Plain;
        line.storedSize = p.size;
        if (!note.empty()) line.note = note;
        if (!rewind(r, p.size)) {
            *error = "cannot read '" + p.path + "'";
            return false;
        }
        if (writer.addFrom(p.size, StoredKind::plain, readFilePiece, &r, *error)) return true;
        if (r.failed) *error = "cannot read '" + p.path + "'";
        return false;
    };
    if (method == Method::Store) return storePlain("");
    const auto readAt = [&](uint64_t at, uint8_t* buffer, size_t n) { return readFileAt(r.file, at, buffer, n); };
    if (plainInstead && !sampleShrinks(StoredType::Type2, p.size, readAt, options.symbolCost)) {
        return storePlain("stored plain: a sample of it does not get smaller as a type2 stream");
    }
    // The stream goes to a scratch file as it is made, is checked from
    // there and then copied into the installer: neither it nor the file is
    // ever held whole.
    std::FILE* scratch = createScratchFile(scratchDirectory, error);
    if (!scratch) return false;
    struct ScratchCloser {
        std::FILE* f;
        ~ScratchCloser() { std::fclose(f); }
    } scratchCloser{scratch};
    struct Written {
        std::FILE* file;
        uint64_t size;
    } written{scratch, 0};
    const Type2Sink sink{[](void* context, const uint8_t* bytes, size_t length) {
                             Written& w = *static_cast<Written*>(context);
                             w.size += length;
                             return std::fwrite(bytes, 1, length, w.file) == length;
                         },
                         &written};
    Type2Options type2;
    type2.symbolCost = options.symbolCost;
    if (!rewind(r, p.size)) {
        *error = "cannot read '" + p.path + "'";
        return false;
    }
    if (!encodeType2Pieces(Type2Source{readFilePiece, &r}, size_t(p.size), type2, sink) ||
        std::fflush(scratch) != 0) {
        *error = r.failed ? "cannot read '" + p.path + "'"
                          : "'" + p.name + "': cannot write its stream to a scratch file (disk full?)";
        return false;
    }
    if (plainInstead && written.size >= p.size) return storePlain("stored plain: as a type2 stream it is not smaller");
    FileReader fromScratch;
    fromScratch.file = scratch;
    if (!rewind(r, p.size) || !rewind(fromScratch, written.size)) {
        *error = "cannot read '" + p.path + "'";
        return false;
    }
    const auto streamBytes = [&](uint8_t* buffer, size_t n) { return readFilePiece(&fromScratch, buffer, n); };
    const auto next = [&](uint8_t* buffer, size_t n) { return readFilePiece(&r, buffer, n) == n; };
    if (!streamDecodesTo(StoredType::Type2, streamBytes, p.size, next)) {
        *error = "'" + p.name + "': the type2 stream does not decode back to the file";
        return false;
    }
    line.type = StoredType::Type2;
    line.storedSize = written.size;
    if (!rewind(fromScratch, written.size)) {
        *error = "cannot read the scratch file";
        return false;
    }
    if (writer.addFrom(written.size, StoredKind::type2, readFilePiece, &fromScratch, *error)) return true;
    if (fromScratch.failed) *error = "'" + p.name + "': cannot read its stream back from the scratch file";
    return false;
}

// Packs every pending entry as the options say and writes it into the
// installer at once, one entry at a time in the archive's order (only the
// entry being packed is in memory); shows the progress. The names are
// checked before anything is read or compressed. The output is written to
// a temporary file and renamed over options.output at the end. False with
// the reason in error (the temporary removed, the output as it was).
bool packInstaller(const std::vector<Pending>& pending, const std::vector<uint8_t>& stub, const BuildOptions& options,
                   ProgressLine& progress, std::vector<PackedLine>& packed, uint64_t* imageSize, std::string* error) {
    std::vector<std::string> names;
    for (const Pending& p : pending) names.push_back(p.name);
    std::vector<size_t> order;
    if (!planArchive(names, options.flags, order, *error)) return false;
    // Stored plain, the installer's size is known now.
    if (options.pack.method == Method::Store) {
        uint64_t total = stub.size() + kFfsHeaderSize + uint64_t(kFfsDirEntrySize) * pending.size() + kFfsPeekSize +
                         kFfsFileAlignment + kFfsRecordSize + kFfsTrailerSize;
        for (const Pending& p : pending) {
            total += kFfsEntryHeaderSize + p.size;
            if (total > UINT32_MAX) {
                *error = "the installer would be larger than 4 GiB (the archive's offsets are 32-bit) with entry '" +
                         p.name + "': " + std::to_string(total) + " bytes";
                return false;
            }
        }
    }
    std::vector<std::string> planned;
    for (size_t k : order) planned.push_back(names[k]);
    if (!makeDirectories(directoryOf(options.output), error)) return false;
    OutputFile output;
    if (!openOutput(options.output, output, error)) return false;
    OutputSink sink;
    sink.file = &output;
    sink.error = error;
    ArchiveWriter writer;
    auto failed = [&] {
        if (output.file) abandonOutput(output);
        return false;
    };
    if (!writer.begin(sink, stub, planned, options.flags, *error)) return failed();

    uint64_t bytesTotal = 0, bytesDone = 0;
    for (const Pending& p : pending) bytesTotal += p.size;
    packed.assign(pending.size(), PackedLine());
    for (size_t i = 0; i < order.size(); i++) {
        const Pending& p = pending[order[i]];
        progress.show(progressBar(i, pending.size(), bytesDone, bytesTotal) + "  " + p.name);
        PackedLine& line = packed[order[i]];
        if (!p.data && !p.readWhole &&
            (options.pack.method == Method::Store || options.pack.method == Method::Type2)) {
            // A product file, never held whole.
            if (!packFileInPieces(p, options.pack, directoryOf(output.target), writer, line, error)) return failed();
            if (!p.note.empty()) line.note = p.note + (line.note.empty() ? "" : "; " + line.note);
            bytesDone += p.size;
            continue;
        }
        std::vector<uint8_t> read;
        if (!p.data && !readWholeFile(p.path, read, error, kFfsMaxEntrySize)) return failed();
        const std::vector<uint8_t>& data = p.data ? *p.data : read;
        PackedEntry entry;
        if (!packEntry(p.name, data, options.pack, entry, error)) return failed();
        read = std::vector<uint8_t>();  // released before the next entry
        // Type-3 streams, like the files the setup program reads whole, are
        // decoded whole.
        if ((p.readWhole || entry.type == StoredType::Type3) && !ffsFitsMemory(entry.stored.size(), entry.inputSize)) {
            *error = "'" + entry.name + "' is too large for the setup program to read whole (" +
                     std::to_string(entry.inputSize) + " bytes, stored " + std::to_string(entry.stored.size()) +
                     "; together at most " + std::to_string(kMemoryMaximum) + ")";
            return failed();
        }
        if (!writer.add(entry.stored.data(), entry.stored.size(), storedKindOf(entry.type), *error)) return failed();
        line.name = entry.name;
        line.type = entry.type;
        line.inputSize = entry.inputSize;
        line.storedSize = entry.stored.size();
        line.note = p.note.empty() ? entry.note : p.note + (entry.note.empty() ? "" : "; " + entry.note);
        bytesDone += p.size;
    }
    if (!writer.finish(*error)) return failed();
    progress.show(progressBar(pending.size(), pending.size(), bytesDone, bytesTotal));
    *imageSize = writer.size();
    return commitOutput(output, true, error);
}

// The table of entries with their types, sizes and ratios, the totals, and
// the notes (conversions, forced compression).
void printSummary(const std::vector<PackedLine>& packed, const std::string& output, uint64_t imageSize,
                  size_t stubSize, double seconds, ToolIo& io) {
    size_t width = 5;
    for (const PackedLine& e : packed) width = std::max(width, e.name.size());
    char line[512];
    std::string table;
    std::snprintf(line, sizeof line, "  %-*s  %-5s  %10s  %10s  %6s\n", int(width), "entry", "type", "input",
                  "stored", "ratio");
    table += line;
    uint64_t inputTotal = 0, storedTotal = 0;
    std::string notes;
    for (const PackedLine& e : packed) {
        std::snprintf(line, sizeof line, "  %-*s  %-5s  %10llu  %10llu  %s\n", int(width), e.name.c_str(),
                      storedTypeName(e.type), (unsigned long long)e.inputSize, (unsigned long long)e.storedSize,
                      ratioText(e.storedSize, e.inputSize).c_str());
        table += line;
        inputTotal += e.inputSize;
        storedTotal += e.storedSize;
        if (!e.note.empty()) notes += "  " + e.name + ": " + e.note + "\n";
    }
    std::string totalLabel = std::to_string(packed.size()) + " entries";
    std::snprintf(line, sizeof line, "  %-*s  %-5s  %10llu  %10llu  %s\n", int(width), totalLabel.c_str(), "",
                  (unsigned long long)inputTotal, (unsigned long long)storedTotal,
                  ratioText(storedTotal, inputTotal).c_str());
    table += std::string(width + 45, '-').insert(0, "  ") + "\n" + line;
    std::snprintf(line, sizeof line, "%s: %llu bytes (stub %zu, archive %llu, trailer %u), %.2f s\n", output.c_str(),
                  (unsigned long long)imageSize, stubSize,
                  (unsigned long long)(imageSize - stubSize - kFfsTrailerSize), unsigned(kFfsTrailerSize), seconds);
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
    options.prepare.archiveFlags = options.flags;
    options.output = args.value("-o", "setup.exe");
    return ok;
}

}  // namespace

namespace {

// --solid (the default where the type-3 encoder is built): the files are
// packed together into blocks, on every core, and the installer is made
// in memory; unlike packInstaller this holds the whole product.
bool packSolidInstaller(std::vector<Pending> pending, const std::vector<uint8_t>& stub, const BuildOptions& options,
                        ProgressLine& progress, std::vector<PackedLine>& lines, uint64_t* imageSize,
                        std::string* error) {
    std::vector<std::vector<uint8_t>> files(pending.size());
    for (size_t k = 0; k < pending.size(); ++k) {
        if (pending[k].data) continue;
        if (!readWholeFile(pending[k].path, files[k], error, kFfsMaxEntrySize)) return false;
        pending[k].data = &files[k];
    }
    std::vector<PackedEntry> packed;
    std::vector<ArchiveEntry> entries;
    std::vector<uint8_t> image;
    if (!packEntries(pending, options.pack, progress, packed, entries, error) ||
        !writeInstaller(stub, entries, options, image, error)) {
        return false;
    }
    for (const PackedEntry& e : packed) {
        lines.push_back(PackedLine{e.name, e.type, e.inputSize, e.stored.size(), e.note});
    }
    *imageSize = image.size();
    return true;
}

}  // namespace

int commandBuild(const ParsedArgs& args, ToolIo& io) {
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
    checkDestinationLengths(prepared, messages);
    printMessages(messages, io);

    const std::vector<uint8_t> scriptData(prepared.scriptBytes.begin(), prepared.scriptBytes.end());
    std::vector<PackedLine> packed;
    uint64_t imageSize = 0;
    std::string error;
    bool ok;
    {
        ProgressLine progress(options.showProgress ? &io : nullptr);
        const std::vector<Pending> pending = pendingEntries(prepared, scriptData);
        if (options.pack.solidBlock == 0) {
            ok = packInstaller(pending, stub, options, progress, packed, &imageSize, &error);
        } else {
            ok = packSolidInstaller(pending, stub, options, progress, packed, &imageSize, &error);
        }
    }
    if (!ok) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (options.showSummary) printSummary(packed, options.output, imageSize, stub.size(), secondsNow() - started, io);
    return kExitOk;
}

// ---- brand ---------------------------------------------------------------

int commandBrand(const ParsedArgs& args, ToolIo& io) {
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

int commandCompress(const ParsedArgs& args, ToolIo& io) {
    std::string type = args.value("--type");
    if (!args.error.empty() || args.positional.size() != 2 || (type != "1" && type != "2" && type != "3")) {
        return usageError("compress", args, "--type 1|2|3, IN and OUT expected", io);
    }
    PackOptions pack;
    pack.method = type == "1" ? Method::Type1 : type == "2" ? Method::Type2 : Method::Lzma;
    pack.plainWhenNotSmaller = false;
    if (!symbolCostOption(args, &pack.symbolCost, io)) return kExitUsage;
    if (!dictionaryOption(args, &pack.dictionarySize, io)) return kExitUsage;
    std::vector<uint8_t> data;
    std::string error;
    if (!refuseClash(args.positional[1], {{"the input", args.positional[0]}}, io)) return kExitInput;
    if (!readWholeFile(args.positional[0], data, &error, kFfsMaxEntrySize)) {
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

int commandDecompress(const ParsedArgs& args, ToolIo& io) {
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
