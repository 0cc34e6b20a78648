// MESSAGE, AGREEMENT, INSTALL PATH and the settings commands of the wizard.
#include "installer/command-wizard.h"

#include <cstdint>

#include "core/core.h"
#include "ffs/ffs.h"
#include "installer/command.h"
#include "installer/process.h"
#include "installer/wizard.h"
#include "str/str.h"
#include "uninst-image/uninst-image.h"
#include "winhelpr/winhelpr.h"

namespace {

// A kilobyte figure held to the 32 bits of installSizeKB.
int32_t clampKilobytes(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// MESSAGE and AGREEMENT: the entry's text in its dialog, under the pending
// caption or the page's own title.
int32_t showTextPage(InstallContext* context, const char* fields, int32_t* consumed,
                     const char* defaultTitle, int32_t kind) {
    char entryName[kEntryNameSize];
    static_assert(sizeof entryName - 1 == fieldCapacity("MESSAGE", 0) &&
                  sizeof entryName - 1 == fieldCapacity("AGREEMENT", 0));
    readField(fields, entryName, consumed);
    if (context->pendingCaption[0] == '\0') stringCopy(context->pendingCaption, defaultTitle);
    int32_t result = showTextDialog(context->mainWindow, context->pendingCaption, entryName, kind);
    // After a refusal the abort question follows, and No shows this page
    // again: under its own title, not the default of its kind.
    if (result) context->pendingCaption[0] = '\0';
    return result;
}

}  // namespace

int32_t commandMessage(InstallContext* context, const char* fields, int32_t* consumed) {
    return showTextPage(context, fields, consumed, "Welcome...", TextDialogMessage);
}

int32_t commandAgreement(InstallContext* context, const char* fields, int32_t* consumed) {
    return showTextPage(context, fields, consumed, "End User Agreement...", TextDialogAgreement);
}

int32_t commandInstallPath(InstallContext* context, const char* fields, int32_t* consumed) {
    // The field is the dialog's prompt and the folder browser's title; it
    // takes the place of any caption TEXT left.
    readField(fields, context->pendingCaption, consumed);
    if (stringLength(context->pendingCaption) < 4) {
        stringCopy(context->pendingCaption, "Please select the destination directory...");
    }
    char systemDir[kDestinationSize];
    getSystemDir(systemDir);
    defaultInstallPath(systemDir, context->installPath, sizeof context->installPath);

    int32_t result = installerProcess.silent ? chooseDestinationSilently(context) : showDirectoryDialog(context);
    context->pendingCaption[0] = '\0';
    return result;
}

int32_t commandInstallDir(InstallContext* context, const char* fields, int32_t* consumed) {
    // One byte less than the field, so that the backslash always fits.
    readField(fields, context->installDir, sizeof context->installDir - 1, consumed);
    int32_t length = stringLength(context->installDir);
    if (length > 0 && context->installDir[length - 1] != '\\') {
        stringAppend(context->installDir, "\\");
    }
    return 1;
}

int32_t commandInstallSize(InstallContext* context, const char* fields, int32_t* consumed) {
    char number[kTextSize];
    static_assert(sizeof number - 1 == fieldCapacity("INSTALL SIZE", 0));
    readField(fields, number, consumed);
    context->installSizeKB = parseInteger(number);
    return 1;
}

int32_t commandRegistryPath(InstallContext* context, const char* fields, int32_t* consumed) {
    readField(fields, context->registryPath, consumed);
    return 1;
}

int32_t commandUninstallName(InstallContext* context, const char* fields, int32_t* consumed) {
    readField(fields, context->uninstallName, consumed);
    int32_t size = 0;
    if (!ffsFileSize(kUninstallerEntry, &size)) {
        debugPrint("Unable to get size for uninstaller\n");
        return 1;
    }
    // The uninstaller that INSTALL writes: the program and a copy of the
    // script, in whole kilobytes. Summed in 64 bits so that no pair of sizes
    // can wrap the figure.
    int64_t kilobytes = (static_cast<int64_t>(size) + context->scriptLength) >> 10;
    context->installSizeKB = clampKilobytes(context->installSizeKB + kilobytes);
    return 1;
}

int32_t commandListServer(InstallContext* context, const char* fields, int32_t* consumed) {
    char number[kTextSize];
    static_assert(sizeof number - 1 == fieldCapacity("LISTSERVER", 0));
    readField(fields, number, consumed);
    context->listServerNumber = parseInteger(number);
    readField(fields, context->listServerAddress, consumed);
    readField(fields, context->listServerListName, consumed);
    return 1;
}

int32_t commandUpdateUrl(InstallContext* context, const char* fields, int32_t* consumed) {
    readField(fields, context->updateUrl, consumed);
    return 1;
}
