// Loading, running and releasing the installation script.
#include "installer/script.h"

#include "core/core.h"
#include "ffs/ffs.h"
#include "installer/background.h"
#include "installer/boxes.h"
#include "installer/command.h"
#include "installer/process.h"

// Keeps a script in one heap record that lasts across runs: loading points the cursor at the first
// byte, each run moves it on, and release frees the lot. The text must outlive every run, because
// the cursor, fileList and brandList point into it. A failed load leaves *holder untouched.
int scriptLoad(InstallContext** holder, const char* entryName) {
    CHECK_POINTER(holder);
    CHECK_POINTER(entryName);
    InstallContext* context = static_cast<InstallContext*>(MEMORY_ALLOC(sizeof(InstallContext)));
    // The upper bound also keeps the sum with kScriptTailSize, used for the allocation and each
    // free, from overflowing.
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

namespace {

// Fits the registry to the runner's callback; state is the context that scriptRun puts in the
// table.
int32_t dispatchToRegistry(const char* keyword, void* state, const char* fields, int32_t* consumed) {
    return registryDispatch(keyword, static_cast<InstallContext*>(state), fields, consumed);
}

}  // namespace

int scriptRun(InstallContext* context, HWND window) {
    CHECK_POINTER(context);
    CHECK_POINTER(context->scriptText);
    context->mainWindow = window;
    const ScriptCommandTable table = {registryHas, dispatchToRegistry, context};
    char keyword[kKeywordSize];
    // The cursor goes in by address, so the place where this run stops is where the next call
    // starts.
    switch (runScriptCommands(context->scriptText, context->scriptLength, &context->cursor, table, keyword)) {
    case ScriptStop::Unknown:
        debugPrint("Unknown script command '%s'\n", keyword);
        noteFailure(kExitDamaged);
        showProblem("Installation script corrupted!", nullptr);
        return 0;
    case ScriptStop::Failed:
        debugPrint("Command Failed '%s'\n", keyword);
        // Takes effect only while exitCode is still 0: a command that noted 3 itself keeps 3,
        // otherwise the run ends with 4.
        noteFailure(kExitCommandFailed);
        return 0;
    case ScriptStop::Paused:
        debugPrint("Break Encountered\n");
        return 1;
    case ScriptStop::End:
        break;
    }
    debugPrint("Company Name   : %s\n", context->companyName);
    debugPrint("Product Name   : %s\n", context->productName);
    debugPrint("File Count     : %d\n", context->fileCount);
    debugPrint("Install Path   : %s [%s]\n", context->installPath, context->installDir);
    // Sent, not posted: the window procedure has posted the quit message before this returns. The
    // record stays valid, as it is released after the message loop.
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
            // With no path nothing can be removed; under limitedGraphics that counts as success,
            // so nothing is logged.
            int removed = temporaryFontPath(context->fontFiles[i].name, path, sizeof path)
                              ? removeTemporaryFont(path)
                              : installerProcess.limitedGraphics;
            if (!removed)
                debugPrint("Unable to remove font '%d' '%s'\n", i, context->fontFiles[i].name);
        }
        MEMORY_FREE(&context->fontFiles, context->fontFileCount * static_cast<int32_t>(sizeof(FontSlot)));
    }
    // Freed before the record, which holds both the pointer and the length needed here.
    MEMORY_FREE(&context->scriptText, context->scriptLength + kScriptTailSize);
    MEMORY_FREE(holder, sizeof(InstallContext));
    return 1;
}
