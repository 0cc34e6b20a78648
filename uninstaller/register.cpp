// "-InstReg": the record and the uninstall entry's values.
#include "uninstaller/register.h"

#include "core/core.h"
#include "journal/transaction.h"
#include "registry/registry.h"
#include "str/str.h"
#include "uninst-image/uninst-image.h"
#include "uninstaller/places.h"
#include "winhelpr/winhelpr.h"

// The values the list of installed programs shows and deployment tools
// read, besides DONE's two.
const char* const kEntryValues[] = {"Publisher", "DisplayVersion", "InstallLocation", "DisplayIcon",
                                    "EstimatedSize", "NoModify", "NoRepair", "InstallDate",
                                    "URLInfoAbout", kQuietUninstallStringValue};
// Taken from the array, so that the loops here and in the removal follow when a name is added.
const int32_t kEntryValueCount = sizeof kEntryValues / sizeof kEntryValues[0];

namespace {

int setDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

// The uninstaller's path as a command line: quoted when it holds a blank.
void commandOf(const char* path, const char* switches, char* text, size_t capacity) {
    const char* blank = nullptr;
    if (stringFind(path, " ", &blank)) stringFormat(text, capacity, "\"%s\"%s", path, switches);
    else stringFormat(text, capacity, "%s%s", path, switches);
}

// Adds up the file sizes already measured into the record, then the uninstaller's own size as it
// is on the disk. An uninstaller that cannot be read adds nothing.
uint32_t estimatedKilobytes(const InstallRecord& record, const char* programPath) {
    uint64_t bytes = 0;
    for (int32_t i = 0; i < record.count; ++i)
        if (record.entries[i].kind == RECORD_FILE) bytes += record.entries[i].size;
    uint32_t size = 0, crc = 0;
    if (measureFile(programPath, &size, &crc)) bytes += size;
    // Rounds up to whole kilobytes: 2048 bytes give 2, 2049 give 3. The sum is kept in 64 bits,
    // since many files together can pass 4 GB.
    return static_cast<uint32_t>((bytes + 1023) / 1024);
}

// Failures here are logged but not returned, so the caller goes on to write the record even
// without an entry. The key and value names are added to the record only once the key could be
// created.
void writeEntryValues(const UninstallRun& run, InstallRecord* record) {
    char keyPath[kRecordPathSize];
    if (!uninstallKeyPath(run.settings, keyPath, sizeof keyPath)) {
        debugPrint("Uninstall key path too long\n");
        return;
    }
    RegKey owned;
    if (!regCreateKey(owned.out(), RegRootLocalMachine, keyPath)) {
        debugPrint("Unable to create key '%s'\n", keyPath);
        return;
    }
    const HKEY key = owned.get();
    recordAddKey(record, RegRootLocalMachine, keyPath, 1);
    // Of the 8 extra bytes, commandOf can use five around a path: two quotes and " /S".
    char text[kDestinationSize + 8];
    // DONE writes these two as well; written here too, so that the entry is
    // whole whichever comes first.
    stringFormat(text, sizeof text, "%s %s", run.settings.companyName, run.settings.productName);
    regSetString(key, kDisplayNameValue, text);
    commandOf(run.programPath, "", text, sizeof text);
    regSetString(key, kUninstallStringValue, text);
    recordAddValue(record, RegRootLocalMachine, keyPath, kDisplayNameValue);
    recordAddValue(record, RegRootLocalMachine, keyPath, kUninstallStringValue);

    regSetString(key, "Publisher", run.settings.companyName);
    regSetString(key, "DisplayVersion", run.settings.productVersion);
    regSetString(key, "InstallLocation", run.location);
    regSetString(key, "DisplayIcon", run.programPath);
    // Needs a record whose files are measured but into which no earlier record is merged yet;
    // otherwise files of the earlier installation would count towards the size.
    setDword(key, "EstimatedSize", estimatedKilobytes(*record, run.programPath));
    setDword(key, "NoModify", 1);
    setDword(key, "NoRepair", 1);
    SYSTEMTIME now;
    GetLocalTime(&now);
    // Year, month and day with leading zeros and no separators, in local time: 5 March ends in
    // "0305".
    stringFormat(text, sizeof text, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    regSetString(key, "InstallDate", text);
    if (run.settings.updateUrl[0]) regSetString(key, "URLInfoAbout", run.settings.updateUrl);
    commandOf(run.programPath, " /S", text, sizeof text);
    regSetString(key, kQuietUninstallStringValue, text);
    // Lists every name, including URLInfoAbout when no update address was set. That does no harm,
    // as the removal passes over a value it cannot delete.
    for (int32_t i = 0; i < kEntryValueCount; ++i) recordAddValue(record, RegRootLocalMachine, keyPath, kEntryValues[i]);
}

// The digest the uninstall entry holds for the record: 1 with 64 hex digits
// in text, 0 when there is none of that form.
int storedDigest(const ProductSettings& settings, char (&text)[kSha256TextSize]) {
    char keyPath[kRecordPathSize];
    RegKey key;
    if (!uninstallKeyPath(settings, keyPath, sizeof keyPath) || !key.open(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE))
        return 0;
    DWORD type = 0;
    // In bytes, with room for the digest and its final 0. A longer value makes the query fail
    // instead of being cut.
    DWORD size = sizeof text;
    const bool read = RegQueryValueExA(key.get(), kRecordDigestValue, nullptr, &type, reinterpret_cast<BYTE*>(text),
                                       &size) == ERROR_SUCCESS;
    // The registry does not promise a final 0 in a stored string, so size and last byte are
    // checked before stringLength runs over the buffer. The length test then rejects a 0 in the
    // middle. The characters themselves are not checked: text that is not a digest simply never
    // equals the computed one.
    return read && type == REG_SZ && size == sizeof text && text[kSha256TextSize - 1] == 0 &&
           stringLength(text) == static_cast<int32_t>(kSha256TextSize - 1);
}

// Opens the entry's key or creates it, so the digest can be stored even if writeEntryValues could
// not create the key before.
int storeDigest(const ProductSettings& settings, const char* digest) {
    char keyPath[kRecordPathSize];
    RegKey key;
    if (!uninstallKeyPath(settings, keyPath, sizeof keyPath) || !regCreateKey(key.out(), RegRootLocalMachine, keyPath))
        return 0;
    return regSetString(key.get(), kRecordDigestValue, digest);
}

// A record that no digest vouches for is kept under another name, so that
// nothing of it is merged and nothing of it is lost.
void setAside(const char* path) {
    char aside[kFolderPathSize];
    // An earlier file of the same ".unverified" name is replaced, so only the latest record set
    // aside is kept.
    if (stringCopy(aside, path) && stringAppend(aside, ".unverified") &&
        MoveFileExA(path, aside, MOVEFILE_REPLACE_EXISTING))
        debugPrint("The record '%s' is not vouched for by the uninstall entry: set aside as '%s'\n", path, aside);
    else
        debugPrint("The record '%s' is not vouched for by the uninstall entry and could not be set aside (%lu)\n",
                   path, static_cast<unsigned long>(GetLastError()));
}

}  // namespace

// Hashes and parses the same block in memory, so what is parsed is exactly what the digest was
// compared with, even if the file changes meanwhile. The parser sees the bytes only after the
// digest matches; that is why RECORD_DAMAGED means a vouched record that does not parse.
RecordTrust loadRecordWithDigest(const char* path, const char* digest, InstallRecord* record) {
    uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!readWholeFile(path, &bytes, &size)) {
        debugPrint("No installation record '%s'\n", path);
        return RECORD_MISSING;
    }
    uint8_t sum[kSha256Size];
    sha256(bytes, size, sum);
    char found[kSha256TextSize];
    sha256Text(sum, found);
    // The first two branches below only log and leave this value standing.
    RecordTrust trust = RECORD_UNVOUCHED;
    if (!digest || !digest[0])
        debugPrint("The uninstall entry holds no digest of the installation record '%s'\n", path);
    else if (!stringEqual(found, digest))
        debugPrint("The installation record '%s' does not match the digest in the uninstall entry\n", path);
    else if (!recordParse(reinterpret_cast<const char*>(bytes), size, record))
        trust = RECORD_DAMAGED;
    else
        trust = RECORD_VOUCHED;
    MEMORY_FREE(&bytes, static_cast<int32_t>(size) + 1);
    if (trust == RECORD_DAMAGED) debugPrint("The installation record '%s' is damaged\n", path);
    return trust;
}

RecordTrust loadVouchedRecord(const UninstallRun& run, InstallRecord* record) {
    char stored[kSha256TextSize];
    // A failed query may leave part of a value in the buffer. Emptying it makes the loader treat
    // the digest as absent.
    if (!storedDigest(run.settings, stored)) stored[0] = 0;
    return loadRecordWithDigest(run.recordPath, stored, record);
}

int measureInstallation(const UninstallRun& run, InstallRecord* record) {
    InstallRecord walked = {};
    if (!collectInstallation(run.script, run.scriptLength, walkPlaces(run), &walked)) return 0;
    for (int32_t i = 0; i < walked.count; ++i) {
        // A copy, so that measureFile fills in size and CRC there and the list being walked stays
        // unchanged. Entries that are not files are passed on unmeasured.
        RecordEntry e = walked.entries[i];
        if (e.kind == RECORD_FILE && !measureFile(e.path, &e.size, &e.crc)) {
            debugPrint("'%s' is not there, left out of the record\n", e.path);
            continue;
        }
        recordAdd(record, e);
    }
    recordRelease(&walked);
    // The location itself has to be in the record: the removal of an earlier installation takes
    // the longest recorded folder as its location.
    recordAddPath(record, RECORD_FOLDER, run.location);
    char folders[8][kFolderPathSize];
    const int32_t n = installDirFolders(run.location, run.settings.installDir, folders, 8);
    for (int32_t i = 0; i < n; ++i) recordAddPath(record, RECORD_FOLDER, folders[i]);
    // The folders the installation made above its location ("C:\My Apps\"
    // for "C:\My Apps\Tool\"): the setup program's journal names them.
    struct Above {
        // Carries what the callback needs through the void pointer, since a lambda passed as a
        // plain function pointer cannot capture anything.
        const char* location;
        InstallRecord* record;
    } above = {run.location, record};
    transactionFoldersMade(
        run.settings.companyName, run.settings.productName,
        [](const char* folder, void* raw) {
            const Above* a = static_cast<const Above*>(raw);
            char path[kFolderPathSize];
            const int32_t length = stringLength(folder);
            // A result as large as the buffer means the path was cut; such a folder is left out.
            if (stringFormat(path, sizeof path, "%s\\", folder) >= static_cast<int>(sizeof path)) return;
            // Keeps only true parents of the location. For "C:\My Apps\Tool\" (16 characters),
            // "C:\My Apps" becomes an 11-character path that matches the start and is recorded.
            // "C:\My Apps\Tool" becomes all 16 and fails the length test, as the location is
            // recorded already. The added backslash stops "C:\My" from matching as a mere prefix.
            if (stringLength(a->location) > length + 1 && stringEqualNoCaseN(a->location, path, length + 1))
                recordAddPath(a->record, RECORD_FOLDER, path);
        },
        &above);
    return 1;
}

// The digest is taken from the text in memory, the same bytes that are written to the file. It may
// be filled in even when the write fails, so it is to be used only after a result of 1.
int saveRecord(const char* path, const InstallRecord* record, char (&digest)[kSha256TextSize]) {
    const size_t size = recordTextSize(record);
    if (size >= static_cast<size_t>(kMemoryMaximum)) return 0;
    char* text = static_cast<char*>(MEMORY_ALLOC(static_cast<int32_t>(size)));
    const size_t written = recordFormat(record, text, size);
    uint8_t bytes[kSha256Size];
    sha256(text, size, bytes);
    sha256Text(bytes, digest);
    // A formatted length other than the announced size means the text is not whole, and then
    // nothing is written.
    const int ok = written == size && writeFileWithDirectories(path, text, size);
    MEMORY_FREE(&text, static_cast<int32_t>(size));
    return ok;
}

int registerInstallation(UninstallRun* run) {
    // An installation over an earlier one: what the earlier left stays
    // recorded, so that the removal takes both; but only a record the
    // uninstall entry vouches for (read before this run writes the entry).
    InstallRecord earlier = {};
    const bool hadRecord = fileExists(run->recordPath);
    const RecordTrust trust = hadRecord ? loadVouchedRecord(*run, &earlier) : RECORD_MISSING;
    // Must come before saveRecord, which writes to the same path and would replace the old file.
    if (hadRecord && trust != RECORD_VOUCHED) setAside(run->recordPath);
    InstallRecord record = {};
    if (!measureInstallation(*run, &record)) {
        debugPrint("Unable to write the installation record: the script does not parse\n");
        recordRelease(&earlier);
        return kExitFailed;
    }
    // Comes before the merge, so that the size estimate covers this installation alone, and before
    // the save, so that the entry's key and values are in the saved record.
    writeEntryValues(*run, &record);
    if (trust == RECORD_VOUCHED) {
        recordMerge(&record, &earlier);
        debugPrint("Merged the earlier record (%d entries)\n", earlier.count);
    }
    recordRelease(&earlier);
    char digest[kSha256TextSize];
    int saved = saveRecord(run->recordPath, &record, digest);
    debugPrint(saved ? "Installation record '%s' written (%d entries)\n"
                     : "Unable to write the installation record '%s' (%d entries)\n",
               run->recordPath, record.count);
    recordRelease(&record);
    // Stored only after the record is in place, since it must describe the file now on the disk. A
    // record without its digest would count as RECORD_UNVOUCHED at the next load, so failing here
    // makes the whole registration fail.
    if (saved && !storeDigest(run->settings, digest)) {
        debugPrint("Unable to store the record's digest in the uninstall entry\n");
        saved = 0;
    }
    return saved ? kExitDone : kExitFailed;
}
