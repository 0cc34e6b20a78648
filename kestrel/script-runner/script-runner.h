// The portable core of the script runner: finding the next command, its
// keyword, dispatch through the caller's command table, the cursor rules
// and the pause at BREAK. The setup program wraps it with its log lines,
// boxes and window (installer/script.cpp); the fuzz target runs it with
// portable handlers. No state of its own.
//
// Cursor rules: bytes up to the next 0x16 are skipped; the keyword is the
// bytes behind it up to ':' (at most 39, never past the end); the fields
// begin behind the ':'. A run goes on one byte behind what the handler
// read (that byte is skipped unseen). A failed or unknown command leaves
// the cursor on its own 0x16, so the next run starts with it again; a
// pause leaves it on the first field byte of the pausing command; the end
// leaves it where the scan stopped, which may be past the last byte.
#pragma once

#include <cstdint>

#include "script-format/script-format.h"

// The script text is followed by this many zero bytes: a handler that reads
// more fields than a cut-off last command gives reads empty fields there
// (every field reader moves on by at least one byte per field, and no
// command has more than kMaximumFieldCount fields), never bytes outside.
constexpr int32_t kScriptTailSize = 32;
static_assert(kScriptTailSize > kMaximumFieldCount + 1, "room for every field of a cut command");

// A handler's result beside 1 (success) and 0 (failure): pause the run
// behind the command (BREAK).
constexpr int32_t kCommandPause = 2;

// The caller's command table. has: 1 when the keyword is known. dispatch:
// sets *consumed to 0 and returns the handler's result (1, 0 or
// kCommandPause). state is handed to dispatch as it is.
struct ScriptCommandTable {
    int (*has)(const char* keyword);
    int32_t (*dispatch)(const char* keyword, void* state, const char* fields, int32_t* consumed);
    void* state;
};

enum class ScriptStop {
    End,      // no command left; *cursor where the scan stopped
    Paused,   // a handler returned kCommandPause; *cursor on its fields
    Unknown,  // the keyword is not in the table; *cursor on its 0x16
    Failed,   // the handler returned 0; *cursor on its 0x16
};

// Runs the commands of text (length bytes, kScriptTailSize zeros behind)
// from *cursor until one of the stops. keyword receives the keyword of the
// command the run stopped on (empty at the end).
ScriptStop runScriptCommands(const char* text, int32_t length, const char** cursor,
                             const ScriptCommandTable& table, char (&keyword)[kKeywordSize]);
