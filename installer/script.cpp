// Loading, running and releasing the installation script.
#include "installer/script.h"

#include "core/core.h"
#include "ffs/ffs.h"
#include "installer/background.h"
#include "installer/boxes.h"
#include "installer/command.h"
#include "installer/process.h"

int scriptLoad(InstallContext** holder, const char* entryName) {
    CHECK_POINTER(holder);
    CHECK_POINTER(entryName);
    InstallContext* context = static_cast<InstallContext*>(MEMORY_ALLOC(sizeof(InstallContext)));
    if (!ffsFileSize(entryName, &context->scriptLength) || context->scriptLength < 0 ||
        context->scriptLength > kMemoryMaximum - kScriptTailSize) {
        MEMORY_FREE(&context, sizeof(InstallContext));
        return 0;
    }
    context->scriptText = static_cast<char*>(MEMORY_ALLOC(context->scriptLength + kScriptTailSize));
    if (!ffsReadFile(entryName, context->scriptText, context->scriptLength)) {
        MEMORY_FREE(&context->scriptText, context->scriptLength + kScriptTailSize);
        MEMORY_FREE(&context, sizeof(InstallContext));
        return 0;
    }
    context->cursor = context->scriptText;
    *holder = context;
    return 1;
}

int scriptRun(InstallContext* context, HWND window) {
    CHECK_POINTER(context);
    CHECK_POINTER(context->scriptText);
    const char* end = context->scriptText + context->scriptLength;
    const char* p = context->cursor;
    context->mainWindow = window;
    while (p < end) {
        if (*p != kCommandStart) {
            ++p;
            continue;
        }
        context->cursor = p;
        char keyword[kKeywordSize];
        const char* q = p + 1;
        int length = 0;
        while (length < kKeywordSize - 1 && q < end && *q != kKeywordEnd) keyword[length++] = *q++;
        keyword[length] = 0;

        if (!registryHas(keyword)) {
            debugPrint("Unknown script command '%s'\n", keyword);
            showProblem("Installation script corrupted!", nullptr);
            return 0;
        }
        const char* fields = q + 1;
        int32_t consumed = 0;
        const int32_t result = registryDispatch(keyword, context, fields, &consumed);
        if (result == kCommandPause) {
            context->cursor = fields;
            debugPrint("Break Encountered\n");
            return 1;
        }
        if (!result) {
            debugPrint("Command Failed '%s'\n", keyword);
            return 0;
        }
        p = fields + consumed + 1;
    }
    context->cursor = p;
    debugPrint("Company Name   : %s\n", context->companyName);
    debugPrint("Product Name   : %s\n", context->productName);
    debugPrint("File Count     : %d\n", context->fileCount);
    debugPrint("Install Path   : %s [%s]\n", context->installPath, context->installDir);
    if (context->mainWindow) SendMessageA(context->mainWindow, WM_DESTROY, 0, 0);
    return 1;
}

int scriptRelease(InstallContext** holder) {
    CHECK_POINTER(holder);
    InstallContext* context = *holder;
    CHECK_POINTER(context);
    if (context->displayStringCount > 0)
        MEMORY_FREE(&context->displayStrings, context->displayStringCount * static_cast<int32_t>(sizeof(DisplayString)));
    if (context->fontFileCount > 0) {
        for (int32_t i = 0; i < context->fontFileCount; ++i) {
            char path[kTemporaryFontPathSize];
            int removed = temporaryFontPath(context->fontFiles[i].name, path, sizeof path)
                              ? removeTemporaryFont(path)
                              : installerProcess.limitedGraphics;
            if (!removed)
                debugPrint("Unable to remove font '%d' '%s'\n", i, context->fontFiles[i].name);
        }
        MEMORY_FREE(&context->fontFiles, context->fontFileCount * static_cast<int32_t>(sizeof(FontSlot)));
    }
    MEMORY_FREE(&context->scriptText, context->scriptLength + kScriptTailSize);
    MEMORY_FREE(holder, sizeof(InstallContext));
    return 1;
}
