// ffspack list, extract and verify: finished installers read back through
// the setup program's own archive reader.
#include <algorithm>
#include <cstdio>
#include <map>

#include "ffs/ffs.h"
#include "ffs-writer/ffs-writer.h"
#include "packer/ffspack-brand.h"
#include "packer/ffspack-entries.h"
#include "packer/ffspack-files.h"
#include "packer/ffspack.h"
#include "script-compiler/script-compiler.h"

namespace {

// An extracted entry's pieces, gathered.
int collectPiece(void* context, const uint8_t* bytes, uint32_t length) {
    // The context must be the vector that the pieces are to be appended to, in the order they
    // arrive.
    auto* data = static_cast<std::vector<uint8_t>*>(context);
    data->insert(data->end(), bytes, bytes + length);
    return 1;
}

// For verify, which wants to know whether an entry decodes but not its bytes; nothing piles up in
// memory, however large the entry.
int discardPiece(void*, const uint8_t*, uint32_t) { return 1; }

// The reader is one per process: open on construction, closed on every
// way out. Opened for inspection: a failed integrity check is reported
// (integrity), and the rest is still looked at.
struct OpenArchive {
    // The order of these two members matters: members are initialised in the order of declaration,
    // and the integrity can be asked for only after the archive was opened.
    bool open;
    FfsIntegrity integrity;
    explicit OpenArchive(const std::string& path)
        : open(ffsOpenInspect(path.c_str()) != 0), integrity(ffsIntegrity()) {}
    // Closes even when opening failed. Hand this object on by reference: a copy would close the
    // shared reader when it goes away.
    ~OpenArchive() { ffsClose(); }
    // A missing record is not damage, and neither is an archive that did not open; callers test
    // open separately.
    bool damaged() const { return open && integrity != kFfsNoRecord && integrity != kFfsIntact; }
};

// One place in the script that refers to an archive entry, with the keyword and line so that a
// missing entry can be reported where it is used.
struct NamedUse {
    std::string name;
    std::string keyword;
    int line;
};

// What is learned about one installer, filled by openForInspection and then read by the commands.
// The directory holds only CRCs, so names is what turns them back into something readable.
struct Inspection {
    FileInPieces file;  // read where asked: an installer may be near 4 GiB
    uint64_t start = 0;
    std::vector<uint8_t> peHead;  // the file's first kFfsPeHeadSize bytes
    bool haveScript = false;
    std::string scriptBytes;
    int codePage = kDefaultCodePage;  // the one the script was read in
    Script script;
    ScriptMessages scriptMessages;
    std::vector<NamedUse> uses;              // every name the script reads
    std::map<uint32_t, std::string> names;  // CRC to name
};

uint32_t crcOf(const std::string& name) { return archiveCrcOf(name); }

// Serves as the score for a code page: the fewer lines left raw, the better the code page fits.
size_t rawCommands(const Script& script) {
    size_t n = 0;
    for (const ScriptCommand& command : script.commands) n += command.raw ? 1 : 0;
    return n;
}

// Reads the script out of the open archive and names what it can. With a
// code page of 0 the script is read in the one that leaves the fewest raw
// lines, the default first: a build for another code page holds bytes the
// default may lack.
void inspectScript(const std::string& path, int codePage, Inspection& in) {
    // No command of the script names the script itself, so its entry is put in by hand.
    in.names[crcOf(kScriptEntry)] = kScriptEntry;
    // The blocks of solid packing, "|block 1|", "|block 2|", ... as far as
    // they go.
    for (uint32_t number = 1;; ++number) {
        char block[kFfsBlockNameSize];
        ffsBlockName(number, block);
        uint32_t stored = 0;
        int32_t size = 0;
        // Block numbers have no gaps, so the first one missing ends the search: with two blocks in
        // the archive, the lookup of number 3 fails and the loop stops.
        if (!ffsEntryInfo(crcOf(block), &stored, &size)) break;
        in.names[crcOf(block)] = block;
    }
    std::vector<uint8_t> script;
    std::string error;
    // A failure is not reported here. It leaves haveScript false, list and extract go on with CRCs
    // in place of names, and checkScript turns it into a problem.
    if (readArchiveEntry(crcOf(kScriptEntry), kScriptEntry, script, &error)) {
        in.haveScript = true;
        in.scriptBytes.assign(script.begin(), script.end());
    }
    if (!in.haveScript) return;
    // A code page the user asked for is the only candidate, even if it leaves raw lines.
    std::vector<int> candidates = {codePage ? codePage : kDefaultCodePage};
    if (!codePage) {
        for (int other : supportedCodePages()) {
            if (other != kDefaultCodePage) candidates.push_back(other);
        }
    }
    // Starts at the largest value so that the first candidate is taken in any case and the script
    // is set after the loop.
    size_t fewest = SIZE_MAX;
    for (int candidate : candidates) {
        CompileOptions options;
        options.codePage = candidate;
        Script script;
        ScriptMessages messages;
        messages.file = path + ":" + kScriptEntry;
        decodeScript(in.scriptBytes, options, script, messages);
        size_t raw = rawCommands(script);
        // Strictly fewer, so the earlier candidate wins a tie. With 3, 1 and 1 raw lines the
        // second one is kept. The code page, script and messages are replaced together, because
        // they must belong to the same reading.
        if (raw < fewest) {
            fewest = raw;
            in.codePage = candidate;
            in.script = script;
            in.scriptMessages = messages;
        }
        // No later candidate can beat zero raw lines.
        if (raw == 0) break;
    }
    for (const ScriptCommand& command : in.script.commands) {
        // A raw line was not understood as a command, so no entry names can be taken from it.
        if (command.raw) continue;
        if (keywordIs(command, "FILE LIST")) {
            for (const std::string& entry : splitList(command.fields.empty() ? "" : command.fields[0])) {
                // One command can list several entries, and each becomes a use of its own with the
                // same line number. The list item is first reduced to the name used in the
                // archive.
                in.uses.push_back({archiveNameOfEntry(entry), "FILE LIST", command.line});
            }
        } else if (keywordIs(command, "FONT")) {
            in.uses.push_back({command.fields[1], "FONT", command.line});
        } else if ((keywordIs(command, "MESSAGE") || keywordIs(command, "AGREEMENT")) && !command.fields.empty()) {
            in.uses.push_back({command.fields[0], upperText(command.keyword), command.line});
        } else if (keywordIs(command, "UNINSTALL NAME")) {
            // This command needs the uninstaller's entry without naming it in its fields, so the
            // fixed name is used.
            in.uses.push_back({kUninstallerEntry, "UNINSTALL NAME", command.line});
        }
    }
    for (const NamedUse& use : in.uses) {
        uint32_t crc = crcOf(use.name);
        // The first name for a CRC stays. The script and the blocks were entered earlier, so a use
        // in the script cannot rename them.
        if (!in.names.count(crc)) in.names[crc] = use.name;
    }
}

// Needs only the first bytes of the stored data, so list can call it without reading whole
// entries. Whatever is not one of the listed kinds is shown as plain.
const char* typeOf(const std::vector<uint8_t>& stored) {
    switch (ffsStoredType(stored.data(), stored.size())) {
        case kFfsType1: return "type1";
        case kFfsType2: return "type2";
        case kFfsType3: return "type3";
        case kFfsParts: return "parts";
        case kFfsPlain: break;
    }
    return "plain";
}

std::string crcName(uint32_t crc) {
    char text[16];
    // Gives ten characters in every case, zeros included: 0xABCD becomes "0x0000ABCD". The extract
    // command relies on the two-character prefix.
    std::snprintf(text, sizeof text, "0x%08X", crc);
    return text;
}

// Falls back to the CRC in text form, so the result is never empty for an entry whose name is
// unknown.
std::string nameOf(const Inspection& in, uint32_t crc) {
    auto found = in.names.find(crc);
    return found == in.names.end() ? crcName(crc) : found->second;
}

// The archive must have been opened by the caller already; this adds the raw file, reports what is
// wrong and reads the script. False means there is nothing to look at. A damaged archive still
// returns true, so callers have to ask damaged() for their exit code.
bool openForInspection(const std::string& path, int codePage, Inspection& in, OpenArchive& archive, ToolIo& io) {
    std::string error;
    // Opened and reported first, so a missing or unreadable file gets its own reason and not the
    // message about a missing archive.
    if (!in.file.open(path, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return false;
    }
    in.start = archiveStartOf(in.file.source());
    // A file may be shorter than the wanted head, so the range is limited to its size.
    in.peHead = in.file.readRange(0, std::min<uint64_t>(in.file.size(), kFfsPeHeadSize));
    if (!archive.open) {
        io.printError(path + ": error: no archive found: the file is truncated, damaged or no installer\n");
        return false;
    }
    if (archive.damaged()) {
        io.printError(path + ": error: integrity check failed: " + integrityText(archive.integrity) +
                      "; the setup program refuses it\n");
    }
    inspectScript(path, codePage, in);
    return true;
}

}  // namespace

// ---- list ----------------------------------------------------------------

int commandList(const ParsedArgs& args, ToolIo& io) {
    int codePage = 0;
    if (!args.error.empty() || args.positional.size() != 1) {
        return usageError("list", args, "one SETUP.EXE expected", io);
    }
    // The fallback 0 lets inspectScript choose the code page itself.
    if (!codePageOption(args, 0, &codePage, io)) return kExitUsage;
    const std::string& path = args.positional[0];
    Inspection in;
    // Declared in this function so that the reader stays open for all the calls below and is
    // closed on each return.
    OpenArchive archive(path);
    if (!openForInspection(path, codePage, in, archive, io)) return kExitInput;
    uint32_t count = ffsEntryCount();
    // Ten is the length of a CRC in text form. A first pass over the directory widens the column
    // to the longest name, since the header line is printed before the entries.
    size_t width = 10;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t crc = 0, offset = 0;
        ffsEntryAt(i, &crc, &offset);
        width = std::max(width, nameOf(in, crc).size());
    }
    char line[512];
    std::string out;
    std::snprintf(line, sizeof line, "%-*s  %10s  %10s  %-5s  %6s\n", int(width), "entry", "stored", "size", "type",
                  "ratio");
    out += line;
    int status = kExitOk;
    uint64_t storedTotal = 0, sizeTotal = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t crc = 0, offset = 0, stored = 0;
        int32_t size = 0;
        ffsEntryAt(i, &crc, &offset);
        // An entry whose details cannot be had still gets its row, with question marks, and the
        // listing goes on; the exit code remembers it.
        if (!ffsEntryInfo(crc, &stored, &size)) {
            std::snprintf(line, sizeof line, "%-*s  %10s  %10s  %-5s  %6s\n", int(width), nameOf(in, crc).c_str(), "?",
                          "?", "?", "");
            out += line;
            status = kExitInput;
            continue;
        }
        // The first bytes tell the type; the entry's header comes before them.
        std::vector<uint8_t> head(std::min<uint32_t>(stored, kFfsPeekSize));
        // Only a few bytes are read, and fewer still for an entry smaller than the peek size. If
        // they cannot be read the head is emptied, so typeOf does not judge by zeros.
        if (!in.file.readAt(uint64_t(offset) + kFfsEntryHeaderSize, head.data(), head.size())) head.clear();
        // The ratio is stored size against original size: 250 bytes for 1000 show as 25.0%. A size
        // of 0 would divide by zero and shows as 0.0%.
        std::snprintf(line, sizeof line, "%-*s  %10u  %10d  %-5s  %5.1f%%\n", int(width), nameOf(in, crc).c_str(),
                      stored, size, typeOf(head), size > 0 ? 100.0 * stored / size : 0.0);
        out += line;
        // The totals cover the entries that could be read; the count in the last row is that of
        // the whole directory.
        storedTotal += stored;
        sizeTotal += uint64_t(size);
    }
    std::snprintf(line, sizeof line, "%-*s  %10llu  %10llu  %-5s  %5.1f%%\n", int(width),
                  (std::to_string(count) + " entries").c_str(), (unsigned long long)storedTotal,
                  (unsigned long long)sizeTotal, "", sizeTotal ? 100.0 * double(storedTotal) / double(sizeTotal) : 0.0);
    out += line;
    out += "integrity record: " +
           std::string(archive.integrity == kFfsIntact     ? "present, intact"
                       : archive.integrity == kFfsNoRecord ? "none (an older ffspack's installer, installed unchecked)"
                                                           : "present, DAMAGED") +
           (ffsIsSigned(ffsPeLayoutOf(in.peHead.data(), in.peHead.size()))
                ? "; signed\n"
                : "\n");
    // The table was gathered first and goes out in one call, before the error about unreadable
    // entries.
    io.print(out);
    if (status != kExitOk) io.printError(path + ": error: some entries cannot be read (run ffspack verify)\n");
    // A damaged archive gives the error code even if every row could be listed.
    return archive.damaged() ? kExitInput : status;
}

// ---- extract -------------------------------------------------------------

int commandExtract(const ParsedArgs& args, ToolIo& io) {
    int codePage = 0;
    // The target folder is required, so nothing is unpacked into the current one by accident.
    if (!args.error.empty() || args.positional.size() != 1 || !args.has("-o")) {
        return usageError("extract", args, "SETUP.EXE and -o DIR expected", io);
    }
    if (!codePageOption(args, 0, &codePage, io)) return kExitUsage;
    const std::string& path = args.positional[0];
    std::string directory = args.value("-o");
    bool quiet = args.has("-q") || args.has("--quiet");
    Inspection in;
    OpenArchive archive(path);
    if (!openForInspection(path, codePage, in, archive, io)) return kExitInput;
    std::string error;
    // Made only after the installer was opened, so a wrong file name does not leave an empty
    // folder behind.
    if (!makeDirectories(directory, &error)) {
        io.printError("ffspack: error: " + error + "\n");
        return kExitInput;
    }
    int status = kExitOk;
    uint32_t count = ffsEntryCount();
    // An entry that fails is reported and passed over; the others are still extracted, and the
    // exit code tells that something was left out.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t crc = 0, offset = 0;
        ffsEntryAt(i, &crc, &offset);
        std::string name = nameOf(in, crc);
        // The comparison covers the seven characters that the names of all solid blocks begin
        // with.
        if (name.compare(0, 7, "|block ") == 0) continue;  // its content is in the files made of its parts
        // An entry no command names is still extracted, under a name made from its CRC:
        // "0x1234ABCD" becomes "entry-1234ABCD.bin".
        if (name == crcName(crc)) name = "entry-" + name.substr(2) + ".bin";
        // The names come out of the installer's own script, so they are checked before they become
        // paths.
        if (!isSafeRelativeName(name)) {
            io.printError(path + ": error: '" + name + "' would land outside " + directory + "; not extracted\n");
            status = kExitInput;
            continue;
        }
        // Decoded in pieces as it comes (a damaged header announces no
        // buffer of its size), then written below the folder.
        std::vector<uint8_t> data;
        std::string why;
        // Decoding finishes before anything is written, so an entry that fails halfway leaves no
        // partial file.
        if (!decodeArchiveEntry(crc, name, collectPiece, &data, &why)) {
            io.printError(path + ": error: " + why + "; not extracted\n");
            status = kExitInput;
            continue;
        }
        std::string target = pathOfName(directory, name);
        // Folder and name are passed separately, so the callee knows which part is the folder to
        // stay below; the joined target serves just for the line printed afterwards.
        if (!writeFileBelow(directory, name, data.data(), data.size(), &error)) {
            io.printError(path + ": error: " + error + "\n");
            status = kExitInput;
            continue;
        }
        if (!quiet) io.print(target + "\n");
    }
    // The files are extracted from a damaged archive too, but the exit code does not call that a
    // success.
    return archive.damaged() ? kExitInput : status;
}

// ---- verify --------------------------------------------------------------

namespace {

// What verify found: each problem and warning printed as it is found.
struct Findings {
    // Path and output are references, so this object must not outlive the variables it was made
    // from.
    const std::string& path;
    ToolIo& io;
    // Decides the exit code of verify. Warnings are printed without being counted, so they alone
    // do not make it fail.
    int problems = 0;

    void problem(const std::string& text) {
        io.printError(path + ": error: " + text + "\n");
        problems++;
    }
    void warning(const std::string& text) { io.printError(path + ": warning: " + text + "\n"); }
    // A problem at a line of the script.
    void scriptProblem(const Inspection& in, int line, const std::string& text) {
        // Uses the file name of the script messages, installer path and entry joined by a colon,
        // followed by the line.
        io.printError(in.scriptMessages.file + ":" + std::to_string(line) + ": error: " + text + "\n");
        problems++;
    }
};

// The layout, read straight from the bytes: header, directory order, entry
// headers inside the file and back to back, before the record and the
// trailer; and every entry decodes to the size its header announces.
void checkLayout(Inspection& in, const OpenArchive& archive, Findings& found) {
    // Counted without printing, so the message does not appear twice but verify still fails.
    if (archive.damaged()) found.problems++;  // reported when it was opened
    if (archive.integrity == kFfsNoRecord) {
        found.warning("no integrity record (built by an older ffspack): the setup program installs it unchecked");
    }
    // Walks back from the end of the data to where the last entry must stop: first the trailer, if
    // this start needs one, then the integrity record, if there is one.
    uint64_t end = archiveDataEnd(in.file.source());
    if (ffsNeedsTrailer(in.start)) end -= kFfsTrailerSize;
    if (archive.integrity != kFfsNoRecord) end -= kFfsRecordSize;
    uint32_t count = ffsEntryCount();
    // Where the first entry must begin: behind the header and one directory record per entry.
    // Entry offsets count from the beginning of the file, not of the archive, so the start is
    // added.
    uint64_t expected = in.start + kFfsHeaderSize + uint64_t(count) * kFfsDirEntrySize;
    uint32_t previousCrc = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t crc = 0, offset = 0;
        ffsEntryAt(i, &crc, &offset);
        std::string name = nameOf(in, crc);
        // Equal neighbours are a problem as well as falling ones, since entries are looked up by
        // CRC and two with the same one could not be told apart.
        if (i > 0 && crc <= previousCrc) found.problem("the directory is not sorted at record " + std::to_string(i));
        previousCrc = crc;
        uint8_t header[kFfsEntryHeaderSize];
        // The sum is made in 64 bits, because an offset near 4 GiB would wrap around in 32 and
        // pass the test.
        if (uint64_t(offset) + kFfsEntryHeaderSize > end || !in.file.readAt(offset, header, sizeof header)) {
            found.problem("entry '" + name + "': its header lies outside the archive");
            continue;
        }
        uint32_t headerCrc = readLe32(header), stored = readLe32(header + 4);
        if (headerCrc != crc) {
            found.problem("entry '" + name + "': its header names " + crcName(headerCrc) + ", the directory " +
                          crcName(crc));
            // The sizes in a header that names another entry are not used. The expected position
            // stays where it was, so the entry after this one will normally be reported as out of
            // place too.
            continue;
        }
        if (stored == 0 || uint64_t(offset) + kFfsEntryHeaderSize + stored > end) {
            found.problem("entry '" + name + "': its stored size " + std::to_string(stored) +
                          " runs outside the archive");
            continue;
        }
        // Reported, but the entry is still decoded: its own header was sound. The directory is
        // walked in its own order, so the data has to lie in that order as well.
        if (offset != expected) {
            found.problem("entry '" + name + "' is not where the previous one ends (at " + std::to_string(offset) +
                          ", expected " + std::to_string(expected) + "): a stored size does not match the layout");
        }
        // Taken from where the entry really is, not from where it should be, so one gap is
        // reported once and not again for each entry behind it. If 500 was expected and the entry
        // is at 520, the next is expected behind the one at 520.
        expected = uint64_t(offset) + kFfsEntryHeaderSize + stored;
        std::string why;
        if (!decodeArchiveEntry(crc, name, discardPiece, nullptr, &why)) found.problem(why);
    }
}

// The script: present, every command readable, it compiles back, every name
// it uses is in the archive (and every entry is named by it).
void checkScript(const Inspection& in, Findings& found) {
    // Without a script there is nothing to compile or compare, so this one problem stands for all
    // the checks below.
    if (!in.haveScript) {
        found.problem("no readable install.dat");
        return;
    }
    // Bytes the decompiler kept raw are no command the setup program can run
    // as written: each is an error, with the decompiler's reason.
    for (const ScriptCommand& command : in.script.commands) {
        if (command.raw) found.scriptProblem(in, command.line, command.note);
    }
    CompileOptions options;
    // The same code page as in the reading; with another one the text could turn into different
    // bytes and fail the comparison for no fault of the script.
    options.codePage = in.codePage;
    std::string text = formatScriptSource(in.script, options);
    Script again;
    ScriptMessages messages;
    // The round trip goes from bytes to commands, to source text, to commands and back to bytes.
    // The encoding is tried only if the text parses, and the result must match in every byte.
    if (!parseScriptSource(text, options, again, messages) || encodeScript(again) != in.scriptBytes) {
        found.problem("install.dat does not compile back to the same bytes");
    }
    std::vector<uint32_t> present;
    for (uint32_t i = 0; i < ffsEntryCount(); i++) {
        uint32_t crc = 0, offset = 0;
        ffsEntryAt(i, &crc, &offset);
        present.push_back(crc);
    }
    for (const NamedUse& use : in.uses) {
        // Compared by CRC, because that is what the directory holds. The error points to the
        // script line that needs the entry.
        if (std::find(present.begin(), present.end(), crcOf(use.name)) == present.end()) {
            found.scriptProblem(in, use.line, use.keyword + ": '" + use.name + "' is missing from the archive");
        }
    }
    for (uint32_t crc : present) {
        // An entry nobody asks for does not stop an installation, so this is a warning. The script
        // and the solid blocks were named by inspectScript and do not show up here.
        if (!in.names.count(crc)) found.warning("entry " + crcName(crc) + " is named by no command of the script");
    }
}

// The stub's brand: BRAND LIST stops an unbranded setup program. The
// brand's state for the summary.
std::string checkBrand(Inspection& in, Findings& found) {
    // Only the bytes before the archive are searched, so a brand field inside a packed file does
    // not count. If the archive begins the file, the stub is empty.
    const std::vector<uint8_t> stub = in.file.readRange(0, in.start);
    bool unbranded = !findBrandFields(stub, stub.size()).empty();
    std::vector<const ScriptCommand*> brandLists = findCommands(in.script, "BRAND LIST");
    if (!brandLists.empty() && unbranded) {
        // Reported at the first such command only; further ones have the same cause.
        found.scriptProblem(in, brandLists[0]->line, "BRAND LIST needs a branded installer, and the stub is unbranded");
    }
    // The untouched field is asked for first, and the tag by itself decides only when no such
    // field was found.
    return unbranded ? "unbranded" : holdsBrandTag(stub) ? "branded" : "no brand field";
}

}  // namespace

int commandVerify(const ParsedArgs& args, ToolIo& io) {
    int codePage = 0;
    if (!args.error.empty() || args.positional.size() != 1) {
        return usageError("verify", args, "one SETUP.EXE expected", io);
    }
    if (!codePageOption(args, 0, &codePage, io)) return kExitUsage;
    const std::string& path = args.positional[0];
    bool quiet = args.has("-q") || args.has("--quiet");
    Inspection in;
    OpenArchive archive(path);
    if (!openForInspection(path, codePage, in, archive, io)) return kExitInput;

    Findings found{path, io};
    // The three checks run one after the other whatever they find, so a single run shows all
    // problems. They share the findings, and the count is judged after the last one.
    checkLayout(in, archive, found);
    checkScript(in, found);
    const std::string brandState = checkBrand(in, found);
    if (found.problems > 0) {
        io.printError(path + ": " + std::to_string(found.problems) +
                      (found.problems == 1 ? " problem\n" : " problems\n"));
        return kExitInput;
    }
    // Quiet leaves out the success line only; problems and warnings have been printed by now.
    if (!quiet) {
        // Mentioned only if it is not the default, so the user sees that another code page was
        // chosen or given.
        std::string codePageNote =
            in.codePage == kDefaultCodePage ? "" : " (read in code page " + std::to_string(in.codePage) + ")";
        // Reported for information; a signature or its absence does not change the exit code.
        const bool isSigned = ffsIsSigned(ffsPeLayoutOf(in.peHead.data(), in.peHead.size()));
        io.print(path + ": ok: " + (archive.integrity == kFfsIntact ? "integrity record intact, " : "") +
                 std::to_string(ffsEntryCount()) + " entries decode, the script compiles back" + codePageNote +
                 ", every name it uses is present; stub " + brandState + (isSigned ? ", signed" : "") + "\n");
    }
    return kExitOk;
}
