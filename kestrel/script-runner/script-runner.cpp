// The runner's portable core.
#include "script-runner/script-runner.h"

ScriptStop runScriptCommands(const char* text, int32_t length, const char** cursor,
                             const ScriptCommandTable& table, char (&keyword)[kKeywordSize]) {
    const char* end = text + length;
    const char* p = *cursor;
    keyword[0] = 0;
    while (p < end) {
        if (*p != kCommandStart) {
            ++p;
            continue;
        }
        *cursor = p;
        const char* q = scanKeyword(p, end, keyword);
        if (!table.has(keyword)) return ScriptStop::Unknown;
        const char* fields = q + 1;
        int32_t consumed = 0;
        const int32_t result = table.dispatch(keyword, table.state, fields, &consumed);
        // Must be tested apart from failure: 2 is nonzero and would otherwise run on as a success.
        if (result == kCommandPause) {
            *cursor = fields;
            return ScriptStop::Paused;
        }
        if (!result) return ScriptStop::Failed;
        // readField leaves consumed behind the CR, so the extra 1 steps over the LF. For "A", CR,
        // LF, consumed is 2 and p moves 3 past fields.
        p = fields + consumed + 1;
    }
    *cursor = p;
    keyword[0] = 0;
    return ScriptStop::End;
}
