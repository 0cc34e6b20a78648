// The handler table (keyword -> handler), the command registry and the
// handlers of the display commands.
//
// A handler reads every field of its command in order, passing the field
// pointer as base and *consumed as position to readField (one field) or
// countListEntries (a list left in place), both of script-format.h. The
// runner continues one byte behind what the handler read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "installer/script.h"

// 1 for success, 0 for failure, kCommandPause (script-runner.h) to pause
// the run behind the command (BREAK). consumed is 0 on entry.
using CommandHandler = int32_t (*)(InstallContext* context, const char* fields, int32_t* consumed);

// One registered keyword. The list is ordered by length, longest first;
// (length, crc) identifies an entry, the text is never compared.
struct CommandEntry {
    char keyword[kKeywordSize];
    int32_t length;
    uint32_t crc;              // quickCrc with case folding
    CommandHandler handler;
    CommandEntry* next;
};

// Registers every keyword of the table (kCommandFormats) with its handler,
// in table order.
int registerCommands();
// The handler of row index of kCommandFormats; null past the table.
CommandHandler keywordHandler(size_t index);

// Fatal for a keyword of 40 or more characters and for two entries with the
// same quick CRC and length.
int registryAdd(const char* keyword, CommandHandler handler);
int registryHas(const char* keyword);
// Sets *consumed to 0, then returns the handler's result; 0 when no entry
// has the keyword.
int registryDispatch(const char* keyword, InstallContext* context, const char* fields,
                     int32_t* consumed);
int registryRelease();
// The head of the registry (null when empty); for tests and diagnostics.
const CommandEntry* registryHead();

// Grows a 1-based slot array so that slot id exists (a new zero-filled
// array of exactly id slots, the old ones copied) and returns slot id.
// An id below 1 is fatal: "Invalid string ID (%d / %d)\n".
void* ensureSlotRaw(void** array, int32_t* count, int32_t id, int32_t slotSize);
template <class T>
inline T* ensureSlot(T** array, int32_t* count, int32_t id) {
    void* raw = *array;
    T* slot = static_cast<T*>(ensureSlotRaw(&raw, count, id, static_cast<int32_t>(sizeof(T))));
    *array = static_cast<T*>(raw);
    return slot;
}

// ---- Handlers of this module (command-display.cpp and the runner) -------
int32_t commandCompanyName(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandProductName(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandProductVersion(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandText(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandGradientStart(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandGradientEnd(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandFont(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandString(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandRefresh(InstallContext* context, const char* fields, int32_t* consumed);
// Reads nothing and returns kCommandPause.
int32_t commandBreak(InstallContext* context, const char* fields, int32_t* consumed);
