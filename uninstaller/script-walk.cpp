// The script walk: the runner's reading of the script, without handlers.
#include "uninstaller/script-walk.h"

#include <cstring>

#include "core/core.h"
#include "str/str.h"

namespace {

constexpr int kEntrySize = 144;  // a FILE LIST entry, as INSTALL takes it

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
        command->fields[i][0] = 0;
        if (field.kind == FieldKind::List) {
            command->listField = fields + position;
            int32_t count = 1;
            countListEntries(fields, kListSeparator, &count, &position);
        } else {
            readField(fields, command->fields[i], field.capacity + 1, &position);
        }
    }
    *consumed = position;
    return 1;
}

// The FILE LIST entry at *cursor, as INSTALL takes it: up to a comma
// (consumed) or a byte below 0x20. 0 for an entry INSTALL refuses (too long).
int takeEntry(const char** cursor, char (&entry)[kEntrySize]) {
    const char* p = *cursor;
    int length = 0;
    bool fits = true;
    while (static_cast<unsigned char>(*p) >= kFieldEnd && *p != kListSeparator) {
        if (length < kEntrySize - 1) entry[length++] = *p;
        else fits = false;
        ++p;
    }
    entry[length] = 0;
    if (*p == kListSeparator) ++p;
    *cursor = p;
    return fits ? 1 : 0;
}

bool isCommand(const ScriptCommand& command, const char* keyword) {
    return command.index == commandIndex(keyword);
}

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
        const int32_t n = stringLength(s->installDir);
        if (s->installDir[n - 1] != '\\') stringAppend(s->installDir, "\\");
    }
    if (isCommand(command, "REGISTER")) s->hasRegister = true;
    return 1;
}

struct Collector {
    const WalkPlaces* places;
    InstallRecord* record;
    ProductSettings settings;  // as far as the walk has come
    const char* fileList;
    char group[kTextSize];
};

void addExpanded(Collector* c, char kind, const char* name) {
    char path[kRecordPathSize];
    if (!c->places->expand(c->places->installPath, name, path, sizeof path)) {
        debugPrint("Path of '%s' too long, left out\n", name);
        return;
    }
    if (kind == RECORD_FILE) recordAddFile(c->record, path, 0, 0);
    else recordAddPath(c->record, kind, path);
}

void collectInstall(Collector* c) {
    const char* cursor = c->fileList;
    // The count is that of the FILE LIST, so a list always has an entry.
    while (cursor) {
        char entry[kEntrySize];
        if (!takeEntry(&cursor, entry)) {
            // INSTALL stops at an entry it refuses: nothing after it was written.
            debugPrint("File list entry too long '%s...'\n", entry);
            break;
        }
        if (entry[0]) addExpanded(c, RECORD_FILE, entry);
        if (static_cast<unsigned char>(*cursor) < kFieldEnd) break;
    }
    if (c->settings.registryPath[0]) {
        recordAddValue(c->record, 1, c->settings.registryPath, kInstallPathValue);
        // Its parents were made with it; the first component ("Software") is
        // never the installation's.
        int32_t levels = 0;
        for (const char* p = c->settings.registryPath; *p; ++p)
            if (*p == '\\' && p[1]) ++levels;
        recordAddKey(c->record, 1, c->settings.registryPath, levels > 0 ? levels : 1);
    }
}

// Each level of the group below the Programs folder, as CREATE GROUP makes
// them all.
void collectGroup(Collector* c, const char* group) {
    char path[kRecordPathSize];
    if (!stringCopy(path, c->places->programsFolder) || !stringAppend(path, group)) return;
    const size_t base = std::strlen(c->places->programsFolder);
    for (size_t i = std::strlen(path); i > base; --i) {
        if (path[i] == '\\' || path[i] == 0) {
            const char saved = path[i];
            path[i] = 0;
            if (path[i - 1] != '\\') recordAddPath(c->record, RECORD_GROUP, path);
            path[i] = saved;
        }
    }
}

void collectShortcut(Collector* c, const char* itemName) {
    char path[kRecordPathSize];
    if (!stringCopy(path, c->places->programsFolder)) return;
    if (c->group[0] && (!stringAppend(path, c->group) || !stringAppend(path, "\\"))) return;
    if (stringAppend(path, itemName) && stringAppend(path, ".lnk")) recordAddPath(c->record, RECORD_SHORTCUT, path);
}

void collectUninstallEntry(Collector* c) {
    char key[kRecordPathSize];
    if (!uninstallKeyPath(c->settings, key, sizeof key)) return;
    recordAddKey(c->record, 4, key, 1);
    recordAddValue(c->record, 4, key, "DisplayName");
    recordAddValue(c->record, 4, key, "UninstallString");
}

int collectVisitor(const ScriptCommand& command, void* data) {
    auto* c = static_cast<Collector*>(data);
    settingsVisitor(command, &c->settings);
    if (isCommand(command, "FILE LIST")) c->fileList = command.listField;
    else if (isCommand(command, "INSTALL")) collectInstall(c);
    else if (isCommand(command, "CREATE GROUP")) {
        stringCopy(c->group, command.fields[0]);
        if (c->group[0]) collectGroup(c, c->group);
    } else if (isCommand(command, "ADD ITEM")) collectShortcut(c, command.fields[3]);
    else if (isCommand(command, "OLE") && stringEqualNoCase(command.fields[0], "REGISTER"))
        addExpanded(c, RECORD_COMPONENT, command.fields[1]);
    else if (isCommand(command, "DONE") && c->settings.uninstallName[0])
        collectUninstallEntry(c);
    return 1;
}

}  // namespace

int walkScript(const char* script, int32_t length, CommandVisitor visit, void* data) {
    const char* end = script + length;
    const char* p = script;
    ScriptCommand command;
    while (p < end) {
        if (*p != kCommandStart) {
            ++p;
            continue;
        }
        char keyword[kKeywordSize];
        const char* q = p + 1;
        size_t n = 0;
        while (q < end && *q != kKeywordEnd && n < kKeywordSize - 1) keyword[n++] = *q++;
        keyword[n] = 0;
        const CommandFormat* format = findCommandFormat(keyword, n);
        if (!format) {
            debugPrint("Unknown script command '%s'\n", keyword);
            return 0;
        }
        command.index = static_cast<int>(format - kCommandFormats);
        int32_t consumed = 0;
        if (!walkCommand(q + 1, end, *format, &command, &consumed)) return 0;
        if (visit && !visit(command, data)) return 0;
        p = q + 1 + consumed + 1;
    }
    return 1;
}

int readProductSettings(const char* script, int32_t length, ProductSettings* settings) {
    std::memset(settings, 0, sizeof *settings);
    return walkScript(script, length, settingsVisitor, settings);
}

int collectInstallation(const char* script, int32_t length, const WalkPlaces& places, InstallRecord* record) {
    Collector c = {};
    c.places = &places;
    c.record = record;
    return walkScript(script, length, collectVisitor, &c);
}

int uninstallKeyPath(const ProductSettings& settings, char* key, size_t capacity) {
    return stringFormat(key, capacity, kUninstallKeyFormat, settings.companyName, settings.productName) <
           static_cast<int>(capacity);
}
