// The setup program's runner core and field readers on arbitrary
// install.dat bytes, with portable handlers that read every field of their
// command as the setup program's do: a text into a guarded buffer of its
// capacity, a list counted in place, numbers, colours and flag words
// parsed, STRING and FONT slots grown in tracked memory. The run goes to
// each BREAK and resumes; a failed or unknown command is run again once
// (the user's No) and must stop at the same place. Checked: the cursor
// rules, every text terminated within its buffer and equal to the field's
// start, nothing read outside the script and its zero tail (the text lies
// in a guarded buffer), and no tracked block left at the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "core/core.h"
#include "script-format/script-format.h"
#include "script-runner/script-runner.h"
#include "support/guarded-buffer.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "runner: %s\n", what);
    std::abort();
}

// One guarded destination per capacity, reused.
uint8_t* destinationOf(size_t size) {
    static std::map<size_t, std::unique_ptr<testsupport::GuardedBuffer>> buffers;
    std::unique_ptr<testsupport::GuardedBuffer>& buffer = buffers[size];
    if (!buffer) buffer = std::make_unique<testsupport::GuardedBuffer>(size);
    buffer->fill(0xA5);
    return buffer->data();
}

// What the handlers keep between commands, as the setup program's context.
struct RunState {
    const char* text;
    const char* end;        // behind the last script byte (the tail follows)
    const char* lastFields; // fields of the previous command run, for the order check
    void* strings;          // STRING's slot array
    int32_t stringCount;
    void* fonts;            // FONT's slot array
    int32_t fontCount;
};

constexpr int32_t kSlotLimit = 64;  // ids beyond are refused here (the program's limit is its memory)

// Grows a 1-based slot array in tracked memory so that slot id exists.
void ensureSlot(void** array, int32_t* count, int32_t id, int32_t slotSize) {
    if (id <= *count) return;
    char* grown = static_cast<char*>(MEMORY_ALLOC(id * slotSize));
    if (*array) {
        std::memcpy(grown, *array, size_t(*count) * size_t(slotSize));
        MEMORY_FREE(array, *count * slotSize);
    }
    *array = grown;
    *count = id;
}

int has(const char* keyword) { return findCommandFormat(keyword, std::strlen(keyword)) != nullptr; }

// Reads one text field into a guarded buffer of its capacity and checks it.
const char* readText(const char* fields, int32_t* consumed, size_t capacity) {
    const size_t size = capacity + 1;
    char* destination = reinterpret_cast<char*>(destinationOf(size));
    const char* field = fields + *consumed;
    const int32_t before = *consumed;
    readField(fields, destination, size, consumed);
    const void* terminator = std::memchr(destination, 0, size);
    if (!terminator) fail("a field is not terminated within its buffer");
    const size_t length = size_t(static_cast<const char*>(terminator) - destination);
    if (std::memcmp(destination, field, length) != 0) fail("a field's text is not the field's start");
    int32_t whole = 0;
    while (static_cast<unsigned char>(field[whole]) >= kFieldEnd) ++whole;
    if (*consumed != before + whole + 1) fail("readField did not move behind the field's end byte");
    if (length != (size_t(whole) < capacity ? size_t(whole) : capacity)) fail("a field was cut wrongly");
    return destination;
}

int32_t dispatch(const char* keyword, void* opaque, const char* fields, int32_t* consumed) {
    RunState& state = *static_cast<RunState*>(opaque);
    *consumed = 0;
    if (fields <= state.lastFields) fail("a command ran before one it follows");
    state.lastFields = fields;
    // Behind the ':', behind a keyword cut at 39 bytes (which may hold a
    // NUL: the keyword is then its text before it), or one past the end.
    const bool cut = fields - state.text >= kKeywordSize + 1 && fields[-kKeywordSize - 1] == kCommandStart;
    if (fields[-1] != kKeywordEnd && fields - 1 != state.end && !cut) fail("the fields do not follow the keyword");

    const CommandFormat* format = findCommandFormat(keyword, std::strlen(keyword));
    if (!format) fail("dispatch of a keyword the table does not have");
    if (std::strcmp(format->keyword, "BREAK") == 0) return kCommandPause;

    int32_t id = 0;
    bool emptyFirst = false;
    for (int i = 0; i < format->fieldCount; ++i) {
        const FieldFormat& field = format->fields[i];
        if (field.kind == FieldKind::List) {
            int32_t count = 1;
            const int32_t before = *consumed;
            countListEntries(fields, kListSeparator, &count, consumed);
            if (count < 1 || *consumed < before) fail("a list was counted wrongly");
            if (static_cast<unsigned char>(fields[*consumed]) >= kFieldEnd) fail("a list count stopped inside the field");
            continue;
        }
        const char* text = readText(fields, consumed, field.capacity);
        if (i == 0) emptyFirst = text[0] == 0;
        switch (field.kind) {
        case FieldKind::Integer:
        case FieldKind::Size:
            parseInteger(text);
            break;
        case FieldKind::Id:
            id = parseInteger(text);
            break;
        case FieldKind::Fraction:
            parseFraction(text);
            break;
        case FieldKind::Colour: {
            uint8_t colour[3] = {};
            parseColorList(colour, text);
            break;
        }
        case FieldKind::Flags:
            parseFlagWords(text);
            break;
        default:
            break;
        }
    }
    // The slot commands keep their records, as STRING and FONT do; an id
    // the program would refuse fails the command here.
    if (std::strcmp(format->keyword, "STRING") == 0 || std::strcmp(format->keyword, "FONT") == 0) {
        if (id < 1 || id > kSlotLimit) return 0;
        if (format->keyword[0] == 'S') ensureSlot(&state.strings, &state.stringCount, id, kDisplayStringRecordSize);
        else ensureSlot(&state.fonts, &state.fontCount, id, kFontSlotRecordSize);
    }
    // A page left with its negative button: the pages whose field is empty.
    const bool page = std::strcmp(format->keyword, "MESSAGE") == 0 || std::strcmp(format->keyword, "AGREEMENT") == 0;
    return page && emptyFirst ? 0 : 1;
}

bool sameKeywordAt(const char* at, const char* end, const char* keyword) {
    for (int i = 0; keyword[i]; ++i)
        if (at + 1 + i >= end || at[1 + i] != keyword[i]) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int ready = memoryInit(kMemoryMaximum, 0);
    (void)ready;
    if (size > 1 << 20) return 0;
    const int32_t length = int32_t(size);
    testsupport::GuardedBuffer script(size + kScriptTailSize);
    script.fill(0);
    if (size) std::memcpy(script.data(), data, size);
    const char* text = reinterpret_cast<const char*>(script.data());
    const char* end = text + length;
    const int32_t blocksBefore = memoryStatistics().allocationCount;

    RunState state = {text, end, nullptr, nullptr, 0, nullptr, 0};
    const ScriptCommandTable table = {has, dispatch, &state};
    const char* cursor = text;
    char keyword[kKeywordSize];
    for (;;) {
        const char* from = cursor;
        const ScriptStop stop = runScriptCommands(text, length, &cursor, table, keyword);
        if (std::memchr(keyword, 0, sizeof keyword) == nullptr) fail("the keyword is not terminated");
        if (stop == ScriptStop::End) {
            if (cursor < end || cursor > end + kScriptTailSize) fail("the end left the cursor outside the tail");
            if (keyword[0]) fail("the end names a keyword");
            break;
        }
        if (stop == ScriptStop::Paused) {
            // Behind the ':', or one past the end when the keyword ran into it.
            if (cursor <= from || cursor > end + 1) fail("a pause did not move the cursor on within the script");
            const bool cut = cursor - text >= kKeywordSize + 1 && cursor[-kKeywordSize - 1] == kCommandStart;
            if (cursor[-1] != kKeywordEnd && cursor - 1 != end && !cut) fail("a pause did not resume behind the keyword");
            continue;
        }
        if (cursor < from || cursor >= end) fail("a stop left the cursor outside the script");
        // Unknown or failed: the cursor on the command's 0x16 and its keyword.
        if (*cursor != kCommandStart || !sameKeywordAt(cursor, end, keyword)) fail("a stop is not on its command");
        // The user's No: the same command runs again and stops the same way.
        const char* stoppedAt = cursor;
        state.lastFields = nullptr;
        if (runScriptCommands(text, length, &cursor, table, keyword) != stop || cursor != stoppedAt)
            fail("running a stopped command again did not stop there again");
        break;
    }

    if (state.strings) MEMORY_FREE(&state.strings, state.stringCount * kDisplayStringRecordSize);
    if (state.fonts) MEMORY_FREE(&state.fonts, state.fontCount * kFontSlotRecordSize);
    if (memoryStatistics().allocationCount != blocksBefore) fail("tracked blocks left allocated");
    return 0;
}
