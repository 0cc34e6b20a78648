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
#include "packer/ffspack-pack.h"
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
    // An installer is not read whole: only its script entry is.
    FileInPieces installer;
    if (!installer.open(path, error)) return false;
    if (!carriesArchive(installer.source())) {
        std::vector<uint8_t> file;
        installer.close();
        if (!readWholeFile(path, file, error)) return false;
        bytes.assign(file.begin(), file.end());
        return true;
    }
    installer.close();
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

// The jobs of an installer: with --solid the blocks of the product's files
// (planSolid) and a parts record per file, every other entry packed on its
// own (the script and the uninstaller always: the setup program reads them
// before and after the files).
struct InstallerPlan {
    std::vector<PackJob> jobs;
    std::vector<std::string> notes;  // the pending entry's note, per job
    PackOptions blockOptions;        // type 3 for the blocks
};

void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    writeLe32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

Content contentOf(const Pending& p) {
    Content content;
    content.add(p.data, p.data ? std::string() : p.path, 0, p.data ? p.data->size() : p.size);
    return content;
}

// Under --solid, whether a file of the block size or more would only be
// cut into blocks stored plain: its sample does not get smaller as a type-3
// stream. Such a file is packed on its own instead (stored plain, a piece
// at a time, by packContent's same sample), so the setup program copies it
// as it copies any plain file rather than block by block. A file that
// begins like a stream stays in blocks (it cannot be stored plain).
bool storedPlainWhole(const Pending& p, const PackOptions& options) {
    if (!options.plainWhenNotSmaller || p.size < options.solidBlock || !cmp3EncoderAvailable()) return false;
    const Content content = contentOf(p);
    ContentReader reader(content);
    uint8_t head[kFfsStreamHeaderSize];
    if (!reader.readExactly(head, sizeof head) || ffsIsStream(head, sizeof head)) return false;
    const auto readAt = [&](uint64_t at, uint8_t* buffer, size_t n) { return reader.readAt(at, buffer, n); };
    return !sampleShrinks(StoredType::Type3, p.size, readAt, options.symbolCost);
}

bool planInstaller(const std::vector<Pending>& pending, const PackOptions& options, InstallerPlan& plan,
                   std::string* error) {
    plan.blockOptions = options;
    plan.blockOptions.method = Method::Lzma;
    std::vector<size_t> solid;  // indices in pending
    std::vector<SolidFile> files;
    for (size_t k = 0; k < pending.size(); ++k) {
        const Pending& p = pending[k];
        const bool own = options.solidBlock == 0 || p.name == kScriptEntry || p.name == kUninstallerEntry ||
                         p.size == 0 || storedPlainWhole(p, options);
        if (own) continue;
        solid.push_back(k);
        files.push_back(SolidFile{p.name, p.size});
    }
    if (!solid.empty() && !cmp3EncoderAvailable()) {
        *error = "this build of ffspack makes no LZMA (type-3) streams, so no solid blocks; use the Linux build";
        return false;
    }
    const SolidPlan solidPlan = planSolid(files, options.solidBlock);
    std::vector<std::vector<FfsPart>> parts(files.size());
    for (size_t b = 0; b < solidPlan.blocks.size(); ++b) {
        PackJob job;
        char name[kFfsBlockNameSize];
        ffsBlockName(uint32_t(b + 1), name);
        job.name = name;
        job.needs.block = true;
        job.options = &plan.blockOptions;
        uint64_t offset = 0;
        for (const SolidPiece& piece : solidPlan.blocks[b]) {
            const Pending& p = pending[solid[piece.file]];
            job.content.add(p.data, p.data ? std::string() : p.path, piece.offset, piece.length);
            parts[piece.file].push_back(FfsPart{uint32_t(b + 1), uint32_t(offset), uint32_t(piece.length)});
            offset += piece.length;
        }
        const size_t count = solidPlan.blocks[b].size();
        plan.notes.push_back("a block of " + std::to_string(count) + " file" + (count == 1 ? "" : "s") +
                             " or pieces");
        plan.jobs.push_back(std::move(job));
    }
    size_t nextSolid = 0;
    for (size_t k = 0; k < pending.size(); ++k) {
        const Pending& p = pending[k];
        PackJob job;
        job.name = p.name;
        if (nextSolid < solid.size() && solid[nextSolid] == k) {
            const std::vector<FfsPart>& own = parts[nextSolid++];
            if (own.size() > kFfsMaxParts) {
                *error = "'" + p.name + "' needs more than " + std::to_string(kFfsMaxParts) + " blocks";
                return false;
            }
            job.given = true;
            job.content.size = p.size;  // what the summary shows; nothing is read
            job.stored.assign(kFfsPartsTag, kFfsPartsTag + kFfsTagSize);
            putLe32(job.stored, uint32_t(p.size));
            putLe32(job.stored, uint32_t(own.size()));
            for (const FfsPart& part : own) {
                putLe32(job.stored, part.block);
                putLe32(job.stored, part.offset);
                putLe32(job.stored, part.length);
            }
        } else {
            job.content = contentOf(p);
            job.needs.readWhole = p.readWhole;
            // Under --solid a product file packed on its own was found
            // incompressible by the blocks' method.
            const bool product = p.name != kScriptEntry && p.name != kUninstallerEntry;
            job.options = options.solidBlock != 0 && product ? &plan.blockOptions : &options;
        }
        plan.notes.push_back(p.note);
        plan.jobs.push_back(std::move(job));
    }
    return true;
}

// Writes each packed job into the installer as it is done.
struct Writing {
    ArchiveWriter* writer;
    ProgressLine* progress;
    std::vector<PackedLine>* lines;
    const std::vector<size_t>* order;  // job of each stored position
    const std::vector<std::string>* notes;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
};

size_t readContentPiece(void* context, uint8_t* buffer, size_t capacity) {
    return static_cast<ContentReader*>(context)->read(buffer, capacity);
}

size_t readStreamPiece(void* context, uint8_t* buffer, size_t capacity) {
    return static_cast<StreamBuffer*>(context)->read(buffer, capacity);
}

bool takePacked(void* context, size_t index, const PackJob& job, PackDone& done, std::string* error) {
    Writing& w = *static_cast<Writing*>(context);
    const size_t k = (*w.order)[index];
    w.progress->show(progressBar(index, w.order->size(), w.bytesDone, w.bytesTotal) + "  " + job.name);
    const StoredKind kind = storedKindOf(done.packed.type);
    bool ok;
    if (job.given) {
        ok = w.writer->add(job.stored.data(), job.stored.size(), kind, *error);
    } else if (done.packed.type == StoredType::Plain) {
        ContentReader reader(job.content);
        ok = w.writer->addFrom(job.content.size, kind, readContentPiece, &reader, *error);
        if (!ok && reader.failed()) *error = "cannot read '" + reader.failedPath() + "'";
    } else {
        ok = done.stream.rewind() && w.writer->addFrom(done.stream.size(), kind, readStreamPiece, &done.stream, *error);
        if (!ok && !done.stream.error().empty()) *error = "'" + job.name + "': " + done.stream.error();
    }
    if (!ok) return false;
    PackedLine& line = (*w.lines)[k];
    line.name = job.name;
    line.type = done.packed.type;
    line.inputSize = done.packed.inputSize;
    line.storedSize = done.packed.storedSize;
    const std::string& note = (*w.notes)[k];
    line.note = note.empty() ? done.packed.note : note + (done.packed.note.empty() ? "" : "; " + done.packed.note);
    if (!job.given) w.bytesDone += job.content.size;
    return true;
}

// Packs every pending entry as the options say and writes it into the
// installer as it is done, in the archive's order: entries are packed on
// every core within kPackBudget, each read in pieces and its stream held
// in memory or a scratch file in the output's folder, so memory stays
// bounded whatever the product's size. The names (the blocks' too) are
// checked before anything is read or compressed. The output is written to
// a temporary file and renamed over options.output at the end. False with
// the reason in error (the temporary removed, the output as it was).
bool packInstaller(const std::vector<Pending>& pending, const std::vector<uint8_t>& stub, const BuildOptions& options,
                   ProgressLine& progress, std::vector<PackedLine>& packed, uint64_t* imageSize, std::string* error) {
    InstallerPlan plan;
    if (!planInstaller(pending, options.pack, plan, error)) return false;
    std::vector<std::string> names;
    for (const PackJob& job : plan.jobs) names.push_back(job.name);
    std::vector<size_t> order;
    if (!planArchive(names, options.flags, order, *error)) return false;
    // Stored plain, the installer's size is known now.
    if (options.pack.method == Method::Store && options.pack.solidBlock == 0) {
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
    std::vector<PackJob> jobs;
    for (size_t k : order) {
        planned.push_back(names[k]);
        jobs.push_back(std::move(plan.jobs[k]));
    }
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
    packed.assign(jobs.size(), PackedLine());
    Writing writing{&writer, &progress, &packed, &order, &plan.notes};
    for (const PackJob& job : jobs) writing.bytesTotal += job.given ? 0 : job.content.size;
    if (!packInOrder(jobs, 0, kPackBudget, directoryOf(output.target), takePacked, &writing, error)) return failed();
    if (!writer.finish(*error)) return failed();
    progress.show(progressBar(jobs.size(), jobs.size(), writing.bytesDone, writing.bytesTotal));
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
        ok = packInstaller(pending, stub, options, progress, packed, &imageSize, &error);
    }
    if (!ok) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (options.showSummary) printSummary(packed, options.output, imageSize, stub.size(), secondsNow() - started, io);
    return kExitOk;
}

// ---- brand ---------------------------------------------------------------

namespace {

// Brands a file that carries an archive, read in pieces: its stub read,
// stamped, and written with the archive's bytes behind it into a
// temporary output renamed over `outputPath` (which may be the input).
bool brandInstaller(FileInPieces& file, uint64_t start, const std::string& text, const std::string& outputPath,
                    std::string* error) {
    std::vector<uint8_t> stub = file.readRange(0, start);
    if (stub.empty()) {
        *error = "cannot read the stub";
        return false;
    }
    if (!stampBrand(stub, stub.size(), text, error)) return false;
    OutputFile output;
    if (!openOutput(outputPath, output, error)) return false;
    OutputSink sink;
    sink.file = &output;
    sink.error = error;
    const bool written = resealArchive(file.source(), stub, sink, *error);
    // Closed before the rename: Windows replaces no file that is open, and
    // the output may be the input.
    file.close();
    if (!written || !commitOutput(output, true, error)) {
        if (output.file) abandonOutput(output);
        return false;
    }
    return true;
}

}  // namespace

int commandBrand(const ParsedArgs& args, ToolIo& io) {
    if (!args.error.empty() || args.positional.size() != 2) {
        return usageError("brand", args, "EXE and TEXT expected", io);
    }
    int codePage = kDefaultCodePage;
    if (!codePageOption(args, kDefaultCodePage, &codePage, io)) return kExitUsage;
    const std::string& path = args.positional[0];
    std::string error, text;
    FileInPieces file;
    if (!file.open(path, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    if (!brandTextOf(args.positional[1], codePage, &text, io)) return kExitInput;
    const std::vector<uint8_t> head = file.readRange(0, std::min<uint64_t>(file.size(), kFfsPeHeadSize));
    if (ffsIsSigned(ffsPeLayoutOf(head.data(), head.size()))) {
        io.printError("ffspack: error: " + path + " is signed, and branding would break its signature: "
                      "brand the installer first, then sign it\n");
        return kExitInput;
    }
    // Only the program itself: an appended archive may carry other files
    // with brand fields of their own (the uninstaller).
    const uint64_t start = archiveStartOf(file.source());
    const std::string outputPath = args.value("-o", path);
    if (start != 0) {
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
        if (!brandInstaller(file, start, text, outputPath, &error)) {
            io.printError("ffspack: error: " + path + ": " + error + "\n");
            return kExitInput;
        }
        return kExitOk;
    }
    // A program without an archive (a stub) is read whole.
    const uint64_t size = file.size();
    std::vector<uint8_t> image = file.readRange(0, size);
    file.close();
    if (image.size() != size) {
        io.printError("ffspack: error: cannot read '" + path + "'\n");
        return kExitInput;
    }
    if (!stampBrand(image, image.size(), text, &error)) {
        io.printError("ffspack: error: " + path + ": " + error + "\n");
        return kExitInput;
    }
    if (!writeWholeFile(outputPath, image.data(), image.size(), true, &error)) {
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
    std::string error;
    if (!refuseClash(args.positional[1], {{"the input", args.positional[0]}}, io)) return kExitInput;
    // Read and written in pieces: the stream goes to a scratch file beside
    // the output, then into it.
    uint64_t size = 0;
    if (!regularFileSize(args.positional[0], &size, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    Content content;
    content.add(nullptr, args.positional[0], 0, size);
    StreamBuffer stream(directoryOf(args.positional[1]));
    PackedContent packed;
    OutputFile output;
    const bool ok = packContent(args.positional[0], content, pack, EntryNeeds(), stream, packed, &error) &&
                    openOutput(args.positional[1], output, &error) && stream.rewind() && [&] {
                        std::vector<uint8_t> piece(size_t(1) << 20);
                        for (size_t n; (n = stream.read(piece.data(), piece.size())) > 0;) {
                            if (!writeOutput(output, piece.data(), n, &error)) return false;
                        }
                        return stream.error().empty() || (error = stream.error(), false);
                    }() && commitOutput(output, false, &error);
    if (!ok) {
        if (output.file) abandonOutput(output);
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
