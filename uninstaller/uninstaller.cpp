// Start-up: the log, the switches, the image's script, the location; then
// the removal, the record, or the end of a self-removal.
#include "uninstaller/uninstaller.h"

#include <objbase.h>

#include "core/core.h"
#include "journal/transaction.h"
#include "str/str.h"
#include "uninstaller/boxes.h"
#include "uninstaller/places.h"
#include "uninstaller/register.h"
#include "uninstaller/removal.h"
#include "uninstaller/self-removal.h"
#include "winhelpr/system-dlls.h"
#include "winhelpr/winhelpr.h"

namespace {

constexpr const char* kLogName = "uninstall.log";

// The log: -log=PATH, else uninstall.log in the temporary folder (a log
// beside the uninstaller would keep its folder from being removed). A
// silent run logs without "-debug" too. 0 when the -log= file cannot be
// written: the temporary folder's log then receives the reason.
int openLog(const char* arguments, const CommandSwitches& switches) {
    const int32_t flags = switchLogFlags(debugSwitches(arguments), switches);
    if (switches.logGiven && debugOpenAt(switches.logPath, flags)) return 1;
    char path[kFolderPathSize];
    if (!getTempDir(path) || !stringAppend(path, kLogName)) path[0] = 0;
    debugOpenAt(path, flags);
    return switches.logGiven ? 0 : 1;
}

// The command line as a whole: 0 when an argument is no switch of the
// uninstaller or the -log= file cannot be written (its box shown, or logged).
int takeSwitches(const CommandSwitches& switches, int logUsable) {
    char text[2 * kSwitchValueSize];
    if (!switchRefusalText(switches, logUsable, "Nothing was removed.", text, sizeof text)) return 1;
    showProblem(text);
    return 0;
}

bool firstArgumentIs(const char* commandLine, const char* name) {
    char argument[kFolderPathSize];
    return argumentGet(commandLine, 1, argument) && stringEqualNoCase(argument, name);
}

// The run whose recovery finishes a killed installation's commit: the
// removal of an earlier installation in another folder is made here, by
// this program, rather than by starting the uninstaller the journal names.
UninstallRun* recovering = nullptr;

int removeEarlierHere(const char*, const char* earlierUninstaller, const char* digest) {
    if (!recovering || (!recovering->location[0] && !findLocation(recovering))) {
        debugPrint("The earlier installation '%s' is not removed: this installation's folder is unknown\n",
                   earlierUninstaller);
        return 0;
    }
    return removeEarlierInstallation(recovering, earlierUninstaller, digest) == kExitDone;
}

// The product claimed for the removal, and a killed installation of it
// rolled back (or its commit finished) first. 0 (with the box) when a setup
// program of it runs.
bool settleInstallation(UninstallRun* run) {
    const ProductSettings& settings = run->settings;
    recovering = run;
    transactionSetEarlierRemoval(removeEarlierHere);
    if (!transactionClaimProduct(settings.companyName, settings.productName)) {
        char text[2 * kTextSize + 96];
        stringFormat(text, sizeof text, "A setup program of %s %s is running. Nothing was removed.",
                     settings.companyName, settings.productName);
        showProblem(text);
        return false;
    }
    TransactionReport report = {};
    if (!transactionRecover(settings.companyName, settings.productName, nullptr, 0, true, &report))
        debugPrint("Not undone:\n%s", report.text);
    return true;
}

int run(UninstallRun* run, HINSTANCE instance) {
    if (!ownProgramPath(run->programPath, sizeof run->programPath) ||
        !recordPathOf(run->programPath, run->recordPath, sizeof run->recordPath)) {
        showProblem("The uninstaller cannot find its own file. Nothing was removed.");
        return kExitFailed;
    }
    if (!readOwnScript(run) || !readProductSettings(run->script, run->scriptLength, &run->settings)) {
        showProblem("The uninstaller has been damaged: it holds no readable copy of the installation script. "
                    "Nothing was removed.");
        return kExitFailed;
    }
    gatherFolders(run);
    // A removal waits for no setup program of the product, and first
    // finishes what a killed one left ("-InstReg" and "-RemoveEarlier" run
    // inside a setup).
    if (!run->register_ && !run->removeEarlier && !settleInstallation(run)) return kExitFailed;
    if (!findLocation(run)) {
        char text[2 * kTextSize + 96];
        stringFormat(text, sizeof text, "The installation folder of %s %s cannot be found. Nothing was removed.",
                     run->settings.companyName, run->settings.productName);
        showProblem(text);
        return kExitFailed;
    }
    debugPrint("Location '%s', record '%s'\n", run->location, run->recordPath);
    if (run->removeEarlier) return removeEarlierInstallation(run, run->earlierUninstaller, run->earlierDigest);
    return run->register_ ? registerInstallation(run) : removeInstallation(run, instance);
}

}  // namespace

WalkPlaces walkPlaces(const UninstallRun& run) { return {run.location, run.programsFolder, expandDestination}; }

int uninstallerMain(HINSTANCE instance, const char* arguments) {
    if (!arguments) arguments = "";
    static CommandSwitches switches;
    const int switchesKnown = readSwitches(arguments, kUninstallerSwitches, &switches);
    const int logUsable = openLog(arguments, switches);
    memoryInit(kMemoryMaximum, 0);
    const char* commandLine = processCommandLine();
    debugPrint("%s Version %s\n", kUninstallerName, kUninstallerVersion);
    // Read here, the field is also what keeps the linker from dropping it.
    if (brandFieldStamped(brandField)) {
        char brand[kBrandFieldSize];
        brandFieldText(brandField, brand);
        debugPrint("Brand '%s'\n", brand);
    }
    debugPrint("Cmdline '%s'\n", commandLine);

    int code = kExitFailed;
    if (firstArgumentIs(commandLine, kRemoveOriginalSwitch)) {
        code = finishSelfRemoval(commandLine);
    } else {
        static UninstallRun state;
        state.register_ = switches.registering;
        state.silent = switches.silent;
        // Arguments: 1 the switch, 2 the earlier uninstaller, 3 its record's
        // digest; then only the log switches.
        state.removeEarlier = firstArgumentIs(commandLine, kEarlierRemovalSwitch) &&
                              argumentGet(commandLine, 2, state.earlierUninstaller) &&
                              argumentGet(commandLine, 3, state.earlierDigest);
        // "-InstReg" and "-RemoveEarlier" run inside an installation: they
        // show nothing either.
        silentBoxes = state.silent || state.register_ || state.removeEarlier;
        if (!state.removeEarlier && (!switchesKnown || !logUsable)) {
            takeSwitches(switches, logUsable);
            debugPrint("Exit code %d\n", kExitSwitchRefused);
            memoryRemove();
            debugClose();
            return kExitSwitchRefused;
        }
        initCommonControls();
        const HRESULT com = SYSTEM_FUNCTION(DLL_OLE32, CoInitialize)(nullptr);
        code = run(&state, instance);
        if (state.script) MEMORY_FREE(&state.script, state.scriptLength + 1);
        if (SUCCEEDED(com)) SYSTEM_FUNCTION(DLL_OLE32, CoUninitialize)();
    }
    debugPrint("Exit code %d\n", code);
    memoryRemove();
    debugClose();
    return code;
}
