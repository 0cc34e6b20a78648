// The script walk: the runner's reading of the script (kestrel/script-runner),
// with handlers that only read the fields.
#include "uninstaller/script-walk.h"

#include <cstring>

#include "core/core.h"
#include "script-runner/script-runner.h"
#include "str/str.h"

namespace {

// Reads the fields in the format's order, each starting where the one before it ended. *consumed
// is written only after the last field, so a cut command leaves it at the 0 that walkDispatch put
// there.
int walkCommand(const char* fields, const char* end, const CommandFormat& format, ScriptCommand* command,
                int32_t* consumed) {
    command->listField = nullptr;
    int32_t position = 0;
    for (int i = 0; i < format.fieldCount; ++i) {
        // A field that would start beyond the terminating zero: the script
        // was cut inside this command.
        if (fields + position > end) {
            debugPrint("Script ends inside '%s'\n", format.keyword);
            return 0;
        }
        const FieldFormat& field = format.fields[i];
        // Cleared for a list as well: its text is reached only through listField, and its row here
        // stays an empty string.
        command->fields[i][0] = 0;
        if (field.kind == FieldKind::List) {
            command->listField = fields + position;
            int32_t count = 1;
            countListEntries(fields, kListSeparator, &count, &position);
        } else {
            // The count includes the terminating zero, so a format's capacity + 1 has to stay
            // within the kWalkFieldSize bytes of a row.
            readField(fields, command->fields[i], field.capacity + 1, &position);
        }
    }
    *consumed = position;
    return 1;
}

bool isCommand(const ScriptCommand& command, const char* keyword) {
    return command.index == commandIndex(keyword);
}

// Serves readProductSettings directly and collectVisitor as its first step. It never stops the
// walk, and a repeated command overwrites the earlier value.
int settingsVisitor(const ScriptCommand& command, void* data) {
    auto* s = static_cast<ProductSettings*>(data);
    struct Setting {
        const char* keyword;
        char* destination;
    };
    const Setting settings[] = {
        {"COMPANY NAME", s->companyName},   {"PRODUCT NAME", s->productName},
        {"PRODUCT VERSION", s->productVersion}, {"REGISTRY PATH", s->registryPath},
        {"UNINSTALL NAME", s->uninstallName}, {"UPDATE URL", s->updateUrl},
        {"INSTALL DIR", s->installDir},
    };
    for (const Setting& setting : settings)
        if (isCommand(command, setting.keyword)) stringCopy(setting.destination, kTextSize, command.fields[0]);
    // INSTALL DIR is kept as the setup program keeps it: with a backslash.
    if (isCommand(command, "INSTALL DIR") && s->installDir[0]) {
        // The test for an empty directory above keeps n - 1 from becoming -1. "C:\App" becomes
        // "C:\App\", while "C:\" stays as it is.
        const int32_t n = stringLength(s->installDir);
        if (s->installDir[n - 1] != '\\') stringAppend(s->installDir, "\\");
    }
    if (isCommand(command, "REGISTER")) s->hasRegister = true;
    return 1;
}

// What one command leaves for later ones. fileList points into the script itself, so the script
// must stay in place for the whole walk.
struct Collector {
    const WalkPlaces* places;
    InstallRecord* record;
    ProductSettings settings;  // as far as the walk has come
    const char* fileList;
    char group[kTextSize];
};

// A name whose path does not fit is logged and skipped, and the walk goes on with the rest.
void addExpanded(Collector* c, char kind, const char* name) {
    char path[kRecordPathSize];
    if (!c->places->expand(c->places->installPath, name, path, sizeof path)) {
        debugPrint("Path of '%s' too long, left out\n", name);
        return;
    }
    if (kind == RECORD_FILE) recordAddFile(c->record, path, 0, 0);
    else recordAddPath(c->record, kind, path);
}

// Works with the list and settings in effect at this INSTALL: a REGISTRY PATH further down the
// script does not count for it. The list is not cleared, so a second INSTALL without a new one
// goes through the same entries again.
void collectInstall(Collector* c) {
    const char* cursor = c->fileList;
    // The count is that of the FILE LIST, so a list always has an entry.
    while (cursor) {
        char entry[kListEntrySize];
        if (!takeListEntry(&cursor, entry)) {
            // INSTALL stops at an entry it refuses: nothing after it was written.
            debugPrint("File list entry too long '%s...'\n", entry);
            break;
        }
        if (entry[0]) addExpanded(c, RECORD_FILE, entry);
        // The cast matters where char is signed: a byte of 0x80 or more, such as an accented
        // letter, would compare as negative and end the list early.
        if (static_cast<unsigned char>(*cursor) < kFieldEnd) break;
    }
    if (c->settings.registryPath[0]) {
        recordAddValue(c->record, RegRootCurrentUser, c->settings.registryPath, kInstallPathValue);
        // Its parents were made with it; the first component ("Software") is
        // never the installation's.
        int32_t levels = 0;
        // Counts the components after the first: "Software\Acme\App" gives 2, for App and Acme. A
        // backslash at the very end has nothing after it and is not counted.
        for (const char* p = c->settings.registryPath; *p; ++p)
            if (*p == '\\' && p[1]) ++levels;
        recordAddKey(c->record, RegRootCurrentUser, c->settings.registryPath, levels > 0 ? levels : 1);
    }
}

// Each level of the group below the Programs folder, as CREATE GROUP makes
// them all.
void collectGroup(Collector* c, const char* group) {
    char path[kRecordPathSize];
    if (!stringCopy(path, c->places->programsFolder) || !stringAppend(path, group)) return;
    const size_t base = std::strlen(c->places->programsFolder);
    // Goes from the deepest folder up by cutting the path at each backslash: "Acme\Tools" records
    // ...\Acme\Tools, then ...\Acme. Stopping above base keeps the Programs folder itself out of
    // the record.
    for (size_t i = std::strlen(path); i > base; --i) {
        if (path[i] == '\\' || path[i] == 0) {
            const char saved = path[i];
            path[i] = 0;
            // A backslash just before the cut means an empty level, as with a group written
            // "Acme\", which would otherwise be recorded twice.
            if (path[i - 1] != '\\') recordAddPath(c->record, RECORD_GROUP, path);
            path[i] = saved;
        }
    }
}

// Without a group the shortcut lies directly in the Programs folder. A path that does not fit is
// left out.
void collectShortcut(Collector* c, const char* itemName) {
    char path[kRecordPathSize];
    if (!stringCopy(path, c->places->programsFolder)) return;
    if (c->group[0] && (!stringAppend(path, c->group) || !stringAppend(path, "\\"))) return;
    if (stringAppend(path, itemName) && stringAppend(path, ".lnk")) recordAddPath(c->record, RECORD_SHORTCUT, path);
}

void collectUninstallEntry(Collector* c) {
    char key[kRecordPathSize];
    if (!uninstallKeyPath(c->settings, key, sizeof key)) return;
    recordAddKey(c->record, RegRootLocalMachine, key, 1);
    recordAddValue(c->record, RegRootLocalMachine, key, kDisplayNameValue);
    recordAddValue(c->record, RegRootLocalMachine, key, kUninstallStringValue);
}

// The settings are updated first, so that the branches below see them with this command included.
int collectVisitor(const ScriptCommand& command, void* data) {
    auto* c = static_cast<Collector*>(data);
    settingsVisitor(command, &c->settings);
    if (isCommand(command, "FILE LIST")) c->fileList = command.listField;
    else if (isCommand(command, "INSTALL")) collectInstall(c);
    else if (isCommand(command, "CREATE GROUP")) {
        // Copied even when empty: shortcuts after an empty CREATE GROUP go to the Programs folder,
        // not to the previous group.
        stringCopy(c->group, command.fields[0]);
        if (c->group[0]) collectGroup(c, c->group);
    } else if (isCommand(command, "ADD ITEM")) collectShortcut(c, command.fields[3]);
    else if (isCommand(command, "OLE") && stringEqualNoCase(command.fields[0], "REGISTER"))
        addExpanded(c, RECORD_COMPONENT, command.fields[1]);
    else if (isCommand(command, "DONE") && c->settings.uninstallName[0])
        collectUninstallEntry(c);
    return 1;
}

// The walk as a client of the runner: every keyword of the format table is
// known, and its "handler" reads the command's fields and shows them to
// the visitor.
struct Walk {
    const char* end;  // the script's terminating zero
    CommandVisitor visit;
    void* data;
    // One buffer reused for every command, so a visitor must copy the field text it wants to keep.
    ScriptCommand command;
};

const CommandFormat* formatOf(const char* keyword) { return findCommandFormat(keyword, std::strlen(keyword)); }

int walkHas(const char* keyword) { return formatOf(keyword) ? 1 : 0; }

int32_t walkDispatch(const char* keyword, void* state, const char* fields, int32_t* consumed) {
    auto* walk = static_cast<Walk*>(state);
    const CommandFormat* format = formatOf(keyword);
    *consumed = 0;
    if (!format) return 0;
    // The index is the row's distance from the table's start, the number isCommand compares with.
    walk->command.index = static_cast<int>(format - kCommandFormats);
    if (!walkCommand(fields, walk->end, *format, &walk->command, consumed)) return 0;
    return !walk->visit || walk->visit(walk->command, walk->data) ? 1 : 0;
}

}  // namespace

// Commands before a failure have already been shown to the visitor, so after a 0 its data may be
// partly filled.
int walkScript(const char* script, int32_t length, CommandVisitor visit, void* data) {
    Walk walk = {script + length, visit, data, {}};
    const ScriptCommandTable table = {walkHas, walkDispatch, &walk};
    const char* cursor = script;
    char keyword[kKeywordSize];
    switch (runScriptCommands(script, length, &cursor, table, keyword)) {
    case ScriptStop::End:
        return 1;
    case ScriptStop::Unknown:
        debugPrint("Unknown script command '%s'\n", keyword);
        return 0;
    case ScriptStop::Paused:
    case ScriptStop::Failed:
        break;
    }
    return 0;
}

int readProductSettings(const char* script, int32_t length, ProductSettings* settings) {
    // A setting the script never names must read as an empty string, which the callers test for.
    std::memset(settings, 0, sizeof *settings);
    return walkScript(script, length, settingsVisitor, settings);
}

int collectInstallation(const char* script, int32_t length, const WalkPlaces& places, InstallRecord* record) {
    // Zeroed, so an INSTALL before any FILE LIST finds a null list and adds no files.
    Collector c = {};
    c.places = &places;
    c.record = record;
    return walkScript(script, length, collectVisitor, &c);
}

int uninstallKeyPath(const ProductSettings& settings, char* key, size_t capacity) {
    // A length equal to capacity already counts as too long, because the terminating zero needs a
    // byte too.
    return stringFormat(key, capacity, kUninstallKeyPathFormat, kUninstallKeyParent, settings.companyName, settings.productName) <
           static_cast<int>(capacity);
}
