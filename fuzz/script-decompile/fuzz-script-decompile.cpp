// The script decompiler and compiler on arbitrary install.dat bytes, in
// every code page: bytes -> readable text -> bytes must give back the very
// bytes (raw lines keep whatever no readable line can), and the text must
// compile without an error. A difference or an error aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "script-compiler/script-compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    static const std::vector<int> codePages = supportedCodePages();
    for (int codePage : codePages) {
        CompileOptions options;
        options.codePage = codePage;
        options.allowAutoSize = false;
        Script decoded, compiled;
        ScriptMessages decodeMessages, compileMessages;
        decodeScript(bytes, options, decoded, decodeMessages);
        const std::string text = formatScriptSource(decoded, options);
        if (!parseScriptSource(text, options, compiled, compileMessages)) {
            std::fprintf(stderr, "code page %d: the decompiled text does not compile:\n%s", codePage,
                         compileMessages.formatAll().c_str());
            std::abort();
        }
        if (encodeScript(compiled) != bytes) {
            std::fprintf(stderr, "code page %d: bytes -> text -> bytes differ\n", codePage);
            std::abort();
        }
    }
    return 0;
}
