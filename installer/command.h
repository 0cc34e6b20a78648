// The command registry, the field readers and the handlers of the display
// commands.
//
// A handler reads every field of its command in order, passing the field
// pointer as base and *consumed as position to readField (one field) or
// countListEntries (a list left in place). The runner continues one byte
// behind what the handler read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "installer/script.h"

// Nonzero for success, 0 for failure. consumed is 0 on entry.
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

// Registers the keyword table in its order; every keyword in it has a
// handler, so a script using any other stops as an unknown command.
int registerCommands();
// Fatal for a keyword of 40 or more characters and for two entries with the
// same quick CRC and length.
int commandRegister(const char* keyword, CommandHandler handler);
int commandExists(const char* keyword);
// Sets *consumed to 0, then returns the handler's result; 0 when no entry
// has the keyword.
int commandDispatch(const char* keyword, InstallContext* context, const char* fields,
                    int32_t* consumed);
int commandsRelease();
// The head of the registry (null when empty); for tests and diagnostics.
const CommandEntry* commandRegistryHead();

// Copies the field at base + *position (up to the first byte below 0x20)
// into destination, cut to capacity - 1 bytes and terminated, and moves
// *position behind the field's end byte, past the whole field even when it
// was cut. A capacity of 0 copies nothing.
int readField(const char* base, char* destination, size_t capacity, int32_t* position);
template <size_t N>
inline int readField(const char* base, char (&destination)[N], int32_t* position) {
    return readField(base, destination, N, position);
}
// Adds 1 to *count for every separator byte of the field at base +
// *position and leaves *position on the field's end byte.
int countListEntries(const char* base, char separator, int32_t* count, int32_t* position);

// Number forms of the fields. An integer: leading white space, an optional
// sign, digits; stops at the first other character; no digits gives 0
// (values wrap modulo 2^32). A fraction: leading white space, an optional
// sign, digits with an optional decimal point, an optional exponent; no
// number gives 0.
int32_t parseInteger(const char* text);
float parseFraction(const char* text);
// Up to three colour bytes from a comma-separated list; bytes without a
// number keep their value; values are stored modulo 256. Numbers after the
// third are read and ignored.
int parseColorList(uint8_t destination[3], const char* field);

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
// Reads nothing and fails; the runner turns the failure into a pause.
int32_t commandBreak(InstallContext* context, const char* fields, int32_t* consumed);
