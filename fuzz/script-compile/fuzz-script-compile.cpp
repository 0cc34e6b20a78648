// The script compiler and decompiler on arbitrary source text, in every
// code page: a source that compiles gives bytes; those bytes decompile to
// a text that compiles again to the same bytes. A difference, or a
// decompiled text that does not compile, aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script-compiler/script-compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    static const std::vector<int> codePages = supportedCodePages();
    for (int codePage : codePages) {
        CompileOptions options;
        options.codePage = codePage;
        options.allowAutoSize = false;
        Script script;
        ScriptMessages messages;
        if (!parseScriptSource(source, options, script, messages)) continue;
        const std::string bytes = encodeScript(script);

        Script decoded, again;
        ScriptMessages decodeMessages, againMessages;
        decodeScript(bytes, options, decoded, decodeMessages);
        const std::string text = formatScriptSource(decoded, options);
        if (!parseScriptSource(text, options, again, againMessages)) {
            std::fprintf(stderr, "code page %d: the decompiled text does not compile:\n%s", codePage,
                         againMessages.formatAll().c_str());
            std::abort();
        }
        if (encodeScript(again) != bytes) {
            std::fprintf(stderr, "code page %d: source -> bytes -> text -> bytes differ\n", codePage);
            std::abort();
        }
    }
    return 0;
}
