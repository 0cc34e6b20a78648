// The wizard dialogs: message and agreement pages (one procedure for both)
// and the installation-directory page with its space figures.
#include "installer/wizard.h"

#include <cinttypes>
#include <cstdint>

#include "core/core.h"
#include "ffs/ffs.h"
#include "installer/script.h"
#include "installer/boxes.h"
#include "installer/process.h"
#include "registry/registry.h"
#include "resources/resource.h"
#include "str/str.h"
#include "uninst-image/uninst-image.h"
#include "winhelpr/winhelpr.h"

namespace {

constexpr const char* kDirectoryTitle = "Installation Directory...";

// Takes an unsigned char so that bytes from 128 up count as printable; as a signed char they would
// be negative and pass for control bytes.
bool isPrintable(unsigned char c) { return c >= 32; }

// The path of the directory dialog as the user last gave it, or as the
// registry or the default proposed it; up to what the edit accepts.
struct PathText {
    // 322 bytes: the 320 characters the edit accepts, one for the backslash checkDestination may
    // append, and one for the terminator.
    char text[kEditPathLimit + 2];
};

// Valid once initialiseDirectoryDialog has stored the context in DWLP_USER; the text dialogs store
// nothing there, so this serves the directory dialog alone.
InstallContext* dialogContext(HWND dialog) {
    return reinterpret_cast<InstallContext*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

// The length test comes first, so an empty text gives false instead of reading the byte before it.
bool endsWithBackslash(const char* text) {
    int32_t length = stringLength(text);
    return length > 0 && text[length - 1] == '\\';
}

// Ends the dialog through WM_CLOSE, whose lParam carries the result.
void closeWithResult(HWND dialog, WPARAM button, LPARAM result) {
    // SendMessageA returns after the dialog procedure has handled WM_CLOSE, so EndDialog has been
    // called by then. The button number in wParam takes no part in the result.
    SendMessageA(dialog, WM_CLOSE, button, result);
}

// The result is the low word of lParam, sign-extended. A WM_CLOSE that Windows itself sends, as
// from the close box, carries lParam 0 and so ends the dialog with 0, like the negative button.
INT_PTR endWithCloseResult(HWND dialog, LPARAM lParam) {
    EndDialog(dialog, static_cast<INT_PTR>(static_cast<int16_t>(LOWORD(lParam))));
    return TRUE;
}

int runModal(int templateId, HWND owner, DLGPROC procedure, LPARAM data) {
    INT_PTR result = DialogBoxParamA(installerProcess.instance, MAKEINTRESOURCEA(templateId), owner,
                                     procedure, data);
    if (result == -1) {
        // No dialog at all (no display, missing template): the page was not
        // answered, which must not pass for its positive button.
        debugPrint("Unable to show dialog %d (0x%.8X)\n", templateId,
                   static_cast<unsigned>(GetLastError()));
        return 0;
    }
    // Folds whatever else EndDialog delivered into 0, so callers can rely on 1 or 0.
    return result == 1 ? 1 : 0;
}

// ---- Disk space -----------------------------------------------------------

bool freeSpaceOverridden = false;
// Null is a meaningful setting for either pointer (that export is absent), so freeSpaceOverridden,
// not the pointers, tells whether an override is in force.
DiskFreeSpaceExFunction overrideEx = nullptr;
DiskFreeSpaceFunction overridePlain = nullptr;

}  // namespace

// The override is process-wide and stays until clearDiskFreeSpaceOverride. With both functions
// null, queryFreeSpaceKB returns 0 as for a drive that cannot be queried.
void setDiskFreeSpaceOverride(DiskFreeSpaceExFunction ex, DiskFreeSpaceFunction plain) {
    freeSpaceOverridden = true;
    overrideEx = ex;
    overridePlain = plain;
}

void clearDiskFreeSpaceOverride() {
    freeSpaceOverridden = false;
    overrideEx = nullptr;
    overridePlain = nullptr;
}

// Rounds down: 2047 bytes give 1. After the shift the value is below 2^54, so the conversion to a
// signed type cannot turn it negative.
int64_t kilobytesFromBytes(uint64_t bytes) {
    return static_cast<int64_t>(bytes >> 10);
}

int queryFreeSpaceKB(int64_t* kilobytes, const char* path) {
    CHECK_POINTER(kilobytes);
    CHECK_POINTER(path);
    *kilobytes = 0;
    // Stays in scope until the function returns, so the module is held while the functions looked
    // up in it are called.
    const LoadedModule library(LoadLibraryA("KERNEL32.DLL"));
    if (library.get() == nullptr) {
        debugPrint("Unable to load library KERNEL32.DLL (0x%.8X)\n",
                   static_cast<unsigned>(GetLastError()));
        return 0;
    }
    DiskFreeSpaceExFunction ex;
    DiskFreeSpaceFunction plain;
    if (freeSpaceOverridden) {
        ex = overrideEx;
        plain = overridePlain;
    } else {
        ex = reinterpret_cast<DiskFreeSpaceExFunction>(
            reinterpret_cast<void*>(GetProcAddress(library.get(), "GetDiskFreeSpaceExA")));
        plain = reinterpret_cast<DiskFreeSpaceFunction>(
            reinterpret_cast<void*>(GetProcAddress(library.get(), "GetDiskFreeSpaceA")));
    }

    // The drive root: the path's first three characters (such as D:\).
    char root[4] = {};
    // The array starts zeroed and its fourth byte is never written, so root is terminated whatever
    // the length of path: "D:\Games\" gives "D:\", and "D:" stays "D:".
    for (int i = 0; i < 3 && path[i] != '\0'; ++i) root[i] = path[i];

    int result = 0;
    // The plain function is a substitute for a missing ex, not a second try: when ex exists and
    // fails, the result is 0 and plain is not called.
    if (ex != nullptr) {
        ULARGE_INTEGER available = {}, total = {}, totalFree = {};
        // available is what the caller may use, which a disk quota can make smaller than
        // totalFree; the page therefore counts with available, and the other two go to the log.
        if (ex(root, &available, &total, &totalFree)) {
            *kilobytes = kilobytesFromBytes(available.QuadPart);
            debugPrint("Free Space Ex : %" PRId64 "k %" PRId64 "k %" PRId64 "k\n", *kilobytes,
                       kilobytesFromBytes(total.QuadPart), kilobytesFromBytes(totalFree.QuadPart));
            result = 1;
        }
    } else if (plain != nullptr) {
        // Example: 64 sectors of 512 bytes and 200,000 free clusters make 6,553,600,000 bytes,
        // which is 6,400,000 KB. The cast on the first factor carries the whole product into 64
        // bits.
        DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
        if (plain(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
            // The product of the three counts exceeds 32 bits on any drive
            // over 4 GB free: computed in 64 bits.
            uint64_t bytes = static_cast<uint64_t>(sectorsPerCluster) * bytesPerSector * freeClusters;
            *kilobytes = kilobytesFromBytes(bytes);
            debugPrint("Free Space    : %" PRId64 "k %u %u %u %u\n", *kilobytes,
                       static_cast<unsigned>(sectorsPerCluster), static_cast<unsigned>(bytesPerSector),
                       static_cast<unsigned>(freeClusters), static_cast<unsigned>(totalClusters));
            result = 1;
        }
    }
    return result;
}

namespace {
// The last decimal digit of *value, which is divided by ten, with 32-bit
// divisions only: a 64-bit one brings a runtime routine and its unwind
// table. Each step divides a remainder below ten and the next 16 bits.
unsigned takeLastDigit(uint64_t* value) {
    // Long division in base 65536. For 4,294,967,296: high is 1 and low 0, so middle is 65,536 and
    // bottom is 6 << 16 = 393,216. The quotient is 6,553 << 16 | 39,321 = 429,496,729 and the
    // digit is 6.
    const uint32_t high = static_cast<uint32_t>(*value >> 32);
    const uint32_t low = static_cast<uint32_t>(*value);
    const uint32_t middle = (high % 10) << 16 | low >> 16;
    // middle and bottom are both below 10 * 65536, so a tenth of either fits in 16 bits and the
    // parts of the quotient can be joined with | without overlapping.
    const uint32_t bottom = (middle % 10) << 16 | (low & 0xFFFF);
    *value = static_cast<uint64_t>(high / 10) << 32 | (middle / 10) << 16 | bottom / 10;
    return bottom % 10;
}
}  // namespace

int formatThousands(int64_t value, char* out, size_t capacity) {
    CHECK_POINTER(out);
    // The magnitude as unsigned, so that the most negative value has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The longest result is the most negative value: 19 digits, 6 commas and the sign, 26
    // characters in all. No terminator is stored here.
    char reversed[kThousandsSize];
    int length = 0;
    int digits = 0;
    // Digits come out from the right, so the text is built backwards and turned round at the end:
    // 1234567 is collected as "765,432,1". The body runs before the test so that zero still yields
    // "0".
    do {
        if (digits > 0 && digits % 3 == 0) reversed[length++] = ',';
        reversed[length++] = static_cast<char>('0' + takeLastDigit(&magnitude));
        ++digits;
    } while (magnitude != 0);
    if (value < 0) reversed[length++] = '-';
    if (capacity == 0) return 0;
    // Equal is already too long, because the terminator needs a byte: "1,234" wants a capacity of
    // 6. A number that does not fit is emptied, never cut, since a cut one would read as a
    // different amount.
    if (static_cast<size_t>(length) >= capacity) {
        out[0] = '\0';
        return 0;
    }
    for (int i = 0; i < length; ++i) out[i] = reversed[length - 1 - i];
    out[length] = '\0';
    return 1;
}

int updateSpaceFigures(HWND dialog, const char* path, int32_t requiredKB) {
    CHECK_POINTER(path);
    char number[kThousandsSize];
    char figure[kFigureSize];

    // The required figure does not depend on the drive, so it is set before the query and stays
    // correct when the free figures read "n/a".
    formatThousands(requiredKB, number);
    stringFormat(figure, sizeof figure, "%sk", number);
    setItemTextLimited(dialog, IDC_SPACE_USED, figure, kFigureSize);

    int64_t freeKB = 0;
    if (!queryFreeSpaceKB(&freeKB, path)) {
        setItemTextLimited(dialog, IDC_SPACE_BEFORE, "n/a", kFigureSize);
        setItemTextLimited(dialog, IDC_SPACE_AFTER, "n/a", kFigureSize);
        return 0;
    }
    formatThousands(freeKB, number);
    stringFormat(figure, sizeof figure, "%sk", number);
    setItemTextLimited(dialog, IDC_SPACE_BEFORE, figure, kFigureSize);

    // Compared in 64 bits, as freeKB is. An exact fit is enough and shows "0k"; 5,000 KB free with
    // 1,200 required shows "3,800k".
    if (requiredKB > freeKB) {
        stringCopy(figure, "Not enough space");
    } else {
        formatThousands(freeKB - requiredKB, number);
        stringFormat(figure, sizeof figure, "%sk", number);
    }
    setItemTextLimited(dialog, IDC_SPACE_AFTER, figure, kFigureSize);
    return 1;
}

// ---- Text dialogs -------------------------------------------------------------

int reflowText(char* text) {
    CHECK_POINTER(text);
    const unsigned char* read = reinterpret_cast<const unsigned char*>(text);
    // Writing in place is safe for the unread part because write never passes read: a join
    // consumes three bytes and writes two, the other branch one and one.
    char* write = text;
    while (*read != '\0') {
        // read[1] and read[2] are inside the text (not its terminator) and
        // below 32; read[3] printable implies it is not the terminator.
        if (isPrintable(read[0]) && read[1] != '\0' && !isPrintable(read[1]) && read[2] != '\0' &&
            !isPrintable(read[2]) && isPrintable(read[3])) {
            *write++ = static_cast<char>(read[0]);
            *write++ = ' ';
            // read[3] is left for the next turn, so it can start another join: "a", CR, LF, "b",
            // CR, LF, "c" becomes "a b c". A blank line survives, because after its first CR and
            // LF comes another control byte. Two tabs between printable bytes are joined like a
            // line end.
            read += 3;
        } else {
            *write++ = static_cast<char>(*read++);
        }
    }
    *write = '\0';
    return 1;
}

int copyCaption(char (&caption)[kCaptionSize], const char* source) {
    CHECK_POINTER(source);
    if (stringLength(source) < kCaptionSize) return stringCopy(caption, source);
    // A capacity of 77 keeps 76 characters and the terminator; the three dots then fill the 80
    // bytes exactly.
    stringCopy(caption, kCaptionSize - 3, source);
    stringAppend(caption, "...");
    return 1;
}

INT_PTR CALLBACK textDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        // params and its text belong to showTextDialog, which waits in the modal call while the
        // dialog exists. They are needed for this message alone, so no pointer is kept in the
        // window.
        const TextDialogParams* params = reinterpret_cast<const TextDialogParams*>(lParam);
        SetWindowTextA(dialog, params->caption);
        setItemTextLimited(dialog, params->editControlId, params->text, params->textLength + 10);
        centreWindow(dialog, nullptr);
        // FALSE tells the dialog manager not to set the default keyboard focus itself.
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            closeWithResult(dialog, 1, 1);
            return TRUE;
        }
        // Escape arrives here too, as the dialog manager turns it into IDCANCEL.
        if (LOWORD(wParam) == IDCANCEL) {
            closeWithResult(dialog, 2, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        return endWithCloseResult(dialog, lParam);
    default:
        return FALSE;
    }
}

int showTextDialog(HWND owner, const char* caption, const char* entryName, int32_t kind) {
    CHECK_POINTER(caption);
    CHECK_POINTER(entryName);
    TextDialogParams params = {};

    int32_t size = 0;
    // The upper bound keeps size + 2 below from overflowing an int32_t. A size of zero is accepted
    // and shows an empty page.
    if (!ffsFileSize(entryName, &size) || size < 0 || size > INT32_MAX - 2) {
        debugPrint("Unable to get size for '%s'\n", entryName);
        return 0;
    }
    // Owns the text until this function returns, which is after the modal dialog has ended.
    const auto block = TRACKED_BLOCK(char, size + 2);
    char* text = block.get();
    if (!ffsReadFile(entryName, text, size)) {
        debugPrint("Unable to load '%s'\n", entryName);
        return 0;
    }
    // The buffer needs this terminator before reflowText, which runs until it meets a zero byte. A
    // zero byte inside the entry would therefore end the shown text early.
    text[size] = '\0';
    reflowText(text);

    copyCaption(params.caption, caption);
    params.text = text;
    params.textLength = size;
    // A kind other than TextDialogAgreement, known or not, gets the message page.
    bool agreement = kind == TextDialogAgreement;
    params.editControlId = agreement ? IDC_AGREEMENT_TEXT : IDC_MESSAGE_TEXT;

    // A silent run takes the page as accepted once its text could be read,
    // as a user would who accepts every page.
    int result = 1;
    if (installerProcess.silent)
        debugPrint("Silent: '%s' accepted\n", entryName);
    else
        result = runModal(agreement ? IDD_AGREEMENT : IDD_MESSAGE, owner, textDialogProc,
                          reinterpret_cast<LPARAM>(&params));
    return result;
}

// ---- Directory dialog -------------------------------------------------------

int mergeInstallDir(char* path, size_t capacity, const char* installDir) {
    CHECK_POINTER(path);
    CHECK_POINTER(installDir);
    int32_t pathLength = stringLength(path);
    int32_t dirLength = stringLength(installDir);

    if (pathLength > dirLength && stringEqualNoCase(path + pathLength - dirLength, installDir)) {
        return 1;
    }
    // The components of installDir that the path already ends with: the
    // leftmost backslash behind which the rest of the path is a prefix of
    // installDir, walking left while that holds.
    int32_t cut = -1;
    // Starts before the path's final backslash. With path "C:\Games\Acme\" and installDir
    // "Acme\Tool\", the backslash at 8 leaves "Acme\", a prefix, so cut is 9; the one at 2 leaves
    // 11 characters against 10 and ends the walk. Keeping 9 characters gives
    // "C:\Games\Acme\Tool\".
    for (int32_t i = pathLength - 2; i >= 0; --i) {
        if (path[i] != '\\') continue;
        int32_t restLength = pathLength - (i + 1);
        if (restLength > dirLength || !stringEqualNoCaseN(path + i + 1, installDir, restLength)) break;
        cut = i + 1;
    }
    int32_t keep = cut >= 0 ? cut : pathLength;
    // Tested before path is touched, so a refusal leaves it as it was. Equal is refused because of
    // the terminator: 9 kept and 10 appended characters need a capacity of 20.
    if (static_cast<size_t>(keep) + static_cast<size_t>(dirLength) >= capacity) return 0;
    path[keep] = '\0';
    stringAppend(path, capacity, installDir);
    return 1;
}

int formatConfirmation(char (&text)[kConfirmTextSize], const char* productName, const char* path) {
    CHECK_POINTER(productName);
    CHECK_POINTER(path);
    constexpr int32_t kFixed = 15;  // "Install " + " into " + "?"
    // What remains for the product name: 208 characters less the path. The longest confirmed path,
    // 143 characters, leaves 65.
    int32_t room = kConfirmTextSize - 1 - kFixed - stringLength(path);
    if (stringLength(productName) <= room) {
        stringFormat(text, sizeof text, "Install %s into %s?", productName, path);
        return 1;
    }
    if (room < 3) {
        // Only for a path longer than any the dialog confirms.
        stringFormat(text, sizeof text, "Install %s into %s?", productName, path);
        return 0;
    }
    char shortName[kConfirmTextSize];
    // The capacity counts the terminator: with a room of 65 it is 63, so 62 characters of the name
    // are kept and the dots bring it to 65.
    stringCopy(shortName, static_cast<size_t>(room - 3 + 1), productName);
    stringAppend(shortName, "...");
    stringFormat(text, sizeof text, "Install %s into %s?", shortName, path);
    return 1;
}

int defaultInstallPath(const char* systemDir, char* out, size_t capacity) {
    CHECK_POINTER(systemDir);
    CHECK_POINTER(out);
    // A capacity of 4 keeps three characters and the terminator: "C:\Windows\System32" becomes
    // "C:\", and the result "C:\Program Files\". A smaller buffer lowers the limit further.
    stringCopy(out, capacity < 4 ? capacity : 4, systemDir);
    return stringAppend(out, capacity, "Program Files\\");
}

namespace {

void showPath(HWND dialog, const char* path) {
    setItemTextLimited(dialog, IDC_DIRECTORY_PATH, path, kEditPathLimit);
}

void showTooLong() {
    char text[160];
    stringFormat(text, sizeof text,
                 "The directory you have selected is too long. Please choose a path of at most %d characters.",
                 kWizardPathSize - 1);
    showProblem(text, nullptr);
}

}  // namespace

int proposeDestination(const InstallContext* context, char* path, size_t capacity) {
    CHECK_POINTER(context);
    CHECK_POINTER(path);
    // The switch wins outright: neither the default nor the registry is looked at.
    if (installerProcess.directorySwitch[0] != '\0')
        return stringCopy(path, capacity, installerProcess.directorySwitch);
    // The default goes in first and a value found in the registry replaces it, so a missing key or
    // value merely leaves the default standing and still counts as success.
    expandDestination(context->installPath, context->installDir, path, capacity);
    if (context->registryPath[0] != '\0') {
        RegKey key;
        if (regOpenKey(key.out(), RegRootCurrentUser, context->registryPath)) {
            char previous[160] = {};
            if (regFindString(key.get(), kInstallPathValue, previous)) {
                // Proposed whole: one over 143 characters is refused by the
                // checks with their own message instead of being cut here.
                stringCopy(path, capacity, previous);
            } else {
                debugPrint("Unable to get Install Path\n");
            }
        } else {
            debugPrint("Unable to open '%s'\n", context->registryPath);
        }
    }
    return 1;
}

int checkDestination(const InstallContext* context, char* path, size_t capacity) {
    CHECK_POINTER(context);
    CHECK_POINTER(path);
    // Done before the length test, so the backslash counts: 143 characters without one become 144
    // and are refused. The change to path remains even when a later check fails.
    if (!endsWithBackslash(path)) stringAppend(path, capacity, "\\");

    if (stringLength(path) >= kWizardPathSize) {
        showTooLong();
        return 0;
    }
    int64_t freeKB = 0;
    if (!queryFreeSpaceKB(&freeKB, path)) {
        showProblem("The drive you have selected cannot be located.", nullptr);
        return 0;
    }
    // Space exactly equal to the required size passes, in agreement with the "0k" of
    // updateSpaceFigures.
    if (freeKB < context->installSizeKB) {
        showProblem("The drive you have selected does not have enough free space.", nullptr);
        return 0;
    }
    return 1;
}

int acceptDestination(InstallContext* context, char* path, size_t capacity) {
    if (!checkDestination(context, path, capacity)) return 0;
    char question[kConfirmTextSize];
    formatConfirmation(question, context->productName, path);
    // Asked last, so the user confirms only a directory that has passed the checks; on No,
    // installPath and destinationChosen keep their values.
    if (!askQuestion(question, kDirectoryTitle)) return 0;

    stringCopy(context->installPath, path);
    // Makes a later takeSwitchDestination return at once, so the switch does not replace a
    // directory settled here.
    installerProcess.destinationChosen = true;
    return 1;
}

int takeSwitchDestination(InstallContext* context) {
    CHECK_POINTER(context);
    // Nothing to take without a switch, or when a destination has already been settled; both count
    // as success and let the script go on.
    if (!installerProcess.directorySwitch[0] || installerProcess.destinationChosen) return 1;
    PathText path = {};
    // The checks work on a copy because they may append a backslash; installPath receives the path
    // only after they pass.
    stringCopy(path.text, installerProcess.directorySwitch);
    if (!checkDestination(context, path.text, sizeof path.text)) {
        debugPrint("Destination refused '%s'\n", path.text);
        noteFailure(kExitDestinationRefused);
        return 0;
    }
    stringCopy(context->installPath, path.text);
    installerProcess.destinationChosen = true;
    debugPrint("Destination '%s' (-dir=)\n", context->installPath);
    return 1;
}

int chooseDestinationSilently(InstallContext* context) {
    CHECK_POINTER(context);
    PathText path = {};
    // Runs the proposal and the acceptance that the dialog performs on opening and on Continue, so
    // a silent run is held to the same limits.
    proposeDestination(context, path.text, sizeof path.text);
    if (!acceptDestination(context, path.text, sizeof path.text)) {
        debugPrint("Destination refused '%s'\n", path.text);
        noteFailure(kExitDestinationRefused);
        return 0;
    }
    debugPrint("Destination '%s'\n", context->installPath);
    return 1;
}

namespace {

void initialiseDirectoryDialog(HWND dialog, InstallContext* context) {
    // Stored before the controls are filled, so that the button handlers find it through
    // dialogContext.
    SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(context));
    SetWindowTextA(dialog, kDirectoryTitle);
    PathText path = {};
    proposeDestination(context, path.text, sizeof path.text);
    showPath(dialog, path.text);
    SetDlgItemTextA(dialog, IDC_DIRECTORY_PROMPT, context->pendingCaption);
    // Uses the same path that was just shown. The figures are refreshed again after browsing, but
    // not while the user types.
    updateSpaceFigures(dialog, path.text, context->installSizeKB);
    centreWindow(dialog, nullptr);
}

// The typed path is checked afresh here, including its free space, whatever the figures show. On
// refusal the dialog stays open with the user's text as typed, since the backslash goes into the
// local copy.
void onContinue(HWND dialog, InstallContext* context) {
    PathText path = {};
    // 321 bytes hold the edit's 320 characters and the terminator, which leaves the last byte of
    // path.text for the backslash.
    getItemText(dialog, IDC_DIRECTORY_PATH, path.text, kEditPathLimit + 1);
    if (acceptDestination(context, path.text, sizeof path.text)) closeWithResult(dialog, 1, 1);
}

// FALSE when the browser was cancelled: nothing changes.
BOOL onBrowse(HWND dialog, InstallContext* context) {
    // The browser's answer (up to MAX_PATH) with the sub-directory behind it.
    char path[MAX_PATH + sizeof context->installDir] = {};
    if (!browseForFolder(dialog, context->pendingCaption, path, context->installDir)) {
        debugPrint("Canceled Path selection\n");
        return FALSE;
    }
    // The order matters: the merge changes path, and the length test then applies to the merged
    // result. Without a sub-directory the browser's answer is tested as it is. A refusal leaves
    // the edit, the figures and installPath alone.
    if ((context->installDir[0] != '\0' && !mergeInstallDir(path, sizeof path, context->installDir)) ||
        stringLength(path) >= kWizardPathSize) {
        showTooLong();
        return TRUE;
    }
    showPath(dialog, path);
    updateSpaceFigures(dialog, path, context->installSizeKB);
    // installPath takes the browsed directory at once, ahead of Continue; destinationChosen is
    // left to acceptDestination.
    stringCopy(context->installPath, path);
    return TRUE;
}

}  // namespace

INT_PTR CALLBACK directoryDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // lParam is the context that showDirectoryDialog passed through runModal.
        initialiseDirectoryDialog(dialog, reinterpret_cast<InstallContext*>(lParam));
        return FALSE;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            onContinue(dialog, dialogContext(dialog));
            // TRUE means the click was handled, not that the directory was accepted; after a
            // refusal the dialog simply remains.
            return TRUE;
        case IDCANCEL:
            closeWithResult(dialog, 2, 0);
            return TRUE;
        case IDC_DIRECTORY_BROWSE:
            return onBrowse(dialog, dialogContext(dialog));
        default:
            return FALSE;
        }
    case WM_CLOSE:
        return endWithCloseResult(dialog, lParam);
    default:
        return FALSE;
    }
}

int showDirectoryDialog(InstallContext* context) {
    CHECK_POINTER(context);
    // The context is handed over by pointer and must stay alive during the call, which returns
    // when the dialog has ended or could not be created; the latter gives 0, like leaving.
    return runModal(IDD_DIRECTORY, context->mainWindow, directoryDialogProc,
                    reinterpret_cast<LPARAM>(context));
}
