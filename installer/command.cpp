// The handler table and the command registry.
#include "installer/command.h"

#include <iterator>

#include "core/core.h"
#include "installer/command-wizard.h"
#include "installer/install.h"
#include "str/str.h"

namespace {

// Finds the handler for a script keyword and calls it. registerCommands copies the constant table
// into a linked list through registryAdd, registryDispatch searches that list, and registryRelease
// frees it. Lookups by keyword find nothing before registration, while keywordHandler reads the
// table directly and needs none. ensureSlotRaw stands apart from the registry and grows arrays
// addressed by an id that starts at 1.
struct HandlerRow {
    const char* keyword;
    CommandHandler handler;
};

// One row for each row of kCommandFormats, in its order.
constexpr HandlerRow kHandlerTable[] = {
    {"COMPANY NAME", commandCompanyName},
    {"PRODUCT NAME", commandProductName},
    {"PRODUCT VERSION", commandProductVersion},
    {"TEXT", commandText},
    {"BRAND LIST", commandBrandList},
    {"FILE LIST", commandFileList},
    {"GRADIENT START", commandGradientStart},
    {"GRADIENT END", commandGradientEnd},
    {"FONT", commandFont},
    {"STRING", commandString},
    {"REFRESH", commandRefresh},
    {"CREATE GROUP", commandCreateGroup},
    {"ADD ITEM", commandAddItem},
    {"EXECUTE", commandExecute},
    {"OLE", commandOle},
    {"AGREEMENT", commandAgreement},
    {"MESSAGE", commandMessage},
    {"LISTSERVER", commandListServer},
    {"REGISTER", commandRegister},
    {"BREAK", commandBreak},
    {"UPDATE URL", commandUpdateUrl},
    {"INSTALL", commandInstall},
    {"DONE", commandDone},
    {"REGISTRY PATH", commandRegistryPath},
    {"INSTALL SIZE", commandInstallSize},
    {"INSTALL DIR", commandInstallDir},
    {"INSTALL PATH", commandInstallPath},
    {"UNINSTALL NAME", commandUninstallName},
};

// The row counts are compared first, so the loop indexes both tables within bounds.
constexpr bool followsTheFormatTable() {
    if (std::size(kHandlerTable) != kCommandCount) return false;
    for (size_t i = 0; i < kCommandCount; ++i)
        if (!sameKeyword(kHandlerTable[i].keyword, kCommandFormats[i].keyword)) return false;
    return true;
}
// The order matters because keywordHandler takes a bare row index. Swapping two rows here stops
// the build.
static_assert(followsTheFormatTable(), "one handler row for each keyword, in the table's order");

// Head of the list, null when empty. The list owns its entries until registryRelease.
CommandEntry* registry = nullptr;

// The entry with the keyword's length and quick CRC, or null. The list is
// ordered by length, longest first, so the walk stops at a shorter entry.
CommandEntry* findEntry(const char* keyword) {
    uint32_t crc = 0;
    quickCrc(keyword, &crc);
    int32_t length = stringLength(keyword);
    for (CommandEntry* entry = registry; entry; entry = entry->next) {
        if (entry->length == length) {
            // Length and CRC decide the match; the text is not compared. registryAdd keeps that
            // pair unique among the entries. An equal length with another CRC continues the walk.
            if (entry->crc == crc) return entry;
        } else if (length > entry->length) {
            return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

int registerCommands() {
    // A second call without registryRelease in between would meet its own keywords and end in the
    // duplicate error.
    for (const HandlerRow& row : kHandlerTable) registryAdd(row.keyword, row.handler);
    return 1;
}

CommandHandler keywordHandler(size_t index) {
    return index < std::size(kHandlerTable) ? kHandlerTable[index].handler : nullptr;
}

int registryAdd(const char* keyword, CommandHandler handler) {
    CHECK_POINTER(keyword);
    CHECK_POINTER(reinterpret_cast<const void*>(handler));
    CommandEntry* entry = static_cast<CommandEntry*>(MEMORY_ALLOC(sizeof(CommandEntry)));
    entry->length = stringLength(keyword);
    entry->handler = handler;
    // kKeywordSize includes the terminator, so the longest keyword has one character less. The
    // test must precede the copy.
    if (entry->length >= kKeywordSize)
        FATAL_ERROR("Command keyword too long (%s) (%d > %d)\n", keyword, entry->length, kKeywordSize);
    stringCopy(entry->keyword, keyword);
    quickCrc(entry->keyword, &entry->crc);

    // An equal CRC alone is only logged, since the length still tells the two apart. With both
    // equal, findEntry could not choose, so that is fatal.
    for (CommandEntry* other = registry; other; other = other->next) {
        if (other->crc != entry->crc) continue;
        debugPrint("Matching quick CRC's (%s) and (%s)\n", other->keyword, entry->keyword);
        if (other->length == entry->length) FATAL_ERROR("Matching lengths failure (%d)\n", entry->length);
    }

    // link addresses the pointer to change, so inserting at the head needs no special case. With
    // lengths 12, 7 and 4, a new 7 goes before the old 7.
    CommandEntry** link = &registry;
    while (*link && (*link)->length > entry->length) link = &(*link)->next;
    entry->next = *link;
    *link = entry;
    return 1;
}

int registryHas(const char* keyword) {
    CHECK_POINTER(keyword);
    return findEntry(keyword) ? 1 : 0;
}

int registryDispatch(const char* keyword, InstallContext* context, const char* fields,
                     int32_t* consumed) {
    CHECK_POINTER(consumed);
    *consumed = 0;
    CHECK_POINTER(keyword);
    CHECK_POINTER(context);
    CHECK_POINTER(fields);
    CommandEntry* entry = findEntry(keyword);
    // An unknown keyword gives 0, as a failing handler may; registryHas tells the two apart.
    // consumed stays 0 here.
    if (!entry) return 0;
    return entry->handler(context, fields, consumed);
}

int registryRelease() {
    CommandEntry* entry = registry;
    while (entry) {
        // Read before the entry is freed.
        CommandEntry* next = entry->next;
        MEMORY_FREE(&entry, sizeof(CommandEntry));
        entry = next;
    }
    // Leaves an empty list, so the commands can be registered again.
    registry = nullptr;
    return 1;
}

const CommandEntry* registryHead() { return registry; }

void* ensureSlotRaw(void** array, int32_t* count, int32_t id, int32_t slotSize) {
    if (id < 1) FATAL_ERROR("Invalid string ID (%d / %d)\n", id, *count);
    // A new block replaces the old one here, so slot pointers from earlier calls are no longer
    // valid.
    if (id >= *count) {
        // Dividing the limit avoids the overflow that id * slotSize could cause in 32 bits.
        if (id > kMemoryMaximum / slotSize)
            FATAL_ERROR("Invalid string ID (%d / %d)\n", id, *count);
        char* grown = static_cast<char*>(MEMORY_ALLOC(id * slotSize));
        if (*array) {
            const char* old = static_cast<const char*>(*array);
            // Slots are copied byte by byte, so their type must be trivially copyable.
            for (int32_t i = 0; i < *count * slotSize; ++i) grown[i] = old[i];
            MEMORY_FREE(array, *count * slotSize);
        }
        *array = grown;
        *count = id;
    }
    // Id 1 is at offset 0; id 3 with slots of 40 bytes is at 80.
    return static_cast<char*>(*array) + static_cast<size_t>(id - 1) * slotSize;
}

// Reads no fields, so consumed keeps the 0 that registryDispatch stored, and the pause value
// reaches its caller unchanged.
int32_t commandBreak(InstallContext*, const char*, int32_t*) { return kCommandPause; }
