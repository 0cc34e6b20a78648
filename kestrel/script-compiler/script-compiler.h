// The installation script in its two forms: the readable source a product
// maker writes, and the byte stream "install.dat" the setup program runs.
//
//   source line   KEYWORD: field | field | ...
//   bytes         16 KEYWORD ':' field 16 field ... 0D 0A
//
// Compiling parses the source (UTF-8, converted to an ANSI code page), checks
// every command against what the setup program's handler reads (the field
// count, each field's room, numbers, ids, colours) and warns about the
// pitfalls of the running order. The keyword table and the number forms are
// the setup program's own (script-format.h). Decompiling turns the bytes
// back into source; a command the compiler would refuse, or bytes that are no command
// at all, are kept as a raw line ("\raw: ..."), so that compiling the
// decompiled text gives back the same bytes. doc/script.md describes the
// source format and every keyword.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "script-format/script-format.h"

constexpr int kDefaultCodePage = 1252;

// ---- Messages ------------------------------------------------------------

struct ScriptMessage {
    int line;  // 1-based; 0 when the message concerns no line
    bool error;
    std::string text;
};

// Messages of one compile or decompile, printed as FILE:LINE: error: TEXT.
struct ScriptMessages {
    std::string file;
    std::vector<ScriptMessage> list;
    int errors = 0;
    int warnings = 0;

    void error(int line, const std::string& text);
    void warning(int line, const std::string& text);
    // "FILE:LINE: error: TEXT" (or "FILE: warning: TEXT" for line 0).
    std::string format(const ScriptMessage& message) const;
    // Every message, one per line.
    std::string formatAll() const;
    // True when some message contains the text (tests and tools).
    bool contains(const std::string& text) const;
};

// ---- The keyword table ---------------------------------------------------

// The row of kCommandFormats (script-format.h) for a keyword, compared
// without regard to ASCII case; null for an unknown keyword.
const CommandFormat* findCommand(const std::string& keyword);

// ---- Scripts -------------------------------------------------------------

struct ScriptCommand {
    int line = 0;                     // source line, or line of install.dat
    std::string keyword;              // as written
    std::vector<std::string> fields;  // ANSI bytes; no fields = one empty field
    bool raw = false;                 // a raw line: bytes holds its exact bytes
    std::string bytes;
    std::string note;                 // why a decompiled command became raw
};

struct Script {
    std::vector<ScriptCommand> commands;
};

struct CompileOptions {
    int codePage = kDefaultCodePage;
    bool allowAutoSize = true;  // "INSTALL SIZE: auto" accepted (resolved by the caller)
};

// Source text to commands, then checkScript. Returns false with errors in
// messages; the script then holds what could be read.
bool parseScriptSource(const std::string& text, const CompileOptions& options, Script& script,
                       ScriptMessages& messages);
// One source line (no line end) to a command. Returns false with an error.
bool parseScriptLine(const std::string& line, int lineNumber, const CompileOptions& options,
                     ScriptCommand& command, ScriptMessages& messages);
// The checks of one command (field count, room, numbers); false on an error.
bool checkCommand(const ScriptCommand& command, const CompileOptions& options,
                  ScriptMessages& messages);
// The checks of every command, then the warnings about the running order.
bool checkScript(const Script& script, const CompileOptions& options, ScriptMessages& messages);

// The bytes of install.dat.
std::string encodeScript(const Script& script);
std::string encodeCommand(const ScriptCommand& command);

// install.dat bytes to commands: standard command lines that pass every
// check become commands; everything else becomes raw lines, each with a
// warning. Never fails.
void decodeScript(const std::string& bytes, const CompileOptions& options, Script& script,
                  ScriptMessages& messages);
// Source text of a script (UTF-8). Raw lines carry a comment naming why.
std::string formatScriptSource(const Script& script, const CompileOptions& options);
std::string formatScriptLine(const ScriptCommand& command, const CompileOptions& options);

// ---- Helpers shared with the tool ----------------------------------------

// The text with ASCII a-z upper-cased and every other byte kept, as the
// setup program folds keywords and archive names.
std::string upperText(std::string text);
// Entries of a list field (split at every comma, nothing trimmed).
std::vector<std::string> splitList(const std::string& field);
// The archive name of a FILE LIST entry: without its "$N" macro.
std::string archiveNameOfEntry(const std::string& entry);
// Commands with this keyword (ASCII case ignored), raw lines excluded.
std::vector<const ScriptCommand*> findCommands(const Script& script, const char* keyword);
bool keywordIs(const ScriptCommand& command, const char* keyword);

// Code pages: UTF-8 to ANSI and back. False on a character the code page
// cannot hold or invalid UTF-8; badCharacter names it ("U+20AC", "byte
// 0x81").
bool utf8ToCodePage(const std::string& text, int codePage, std::string& out,
                    std::string* badCharacter);
bool codePageToUtf8(const std::string& bytes, int codePage, std::string& out,
                    std::string* badCharacter);
bool codePageSupported(int codePage);
std::vector<int> supportedCodePages();
// Upper half (0x80..0xFF) of a code page; 0 marks a byte without a character.
const uint16_t* codePageUpperHalf(int codePage);
