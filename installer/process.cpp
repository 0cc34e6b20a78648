// The one InstallerProcess, zero-filled until start-up fills it.
#include "installer/process.h"

InstallerProcess installerProcess = {};

void noteFailure(int32_t code) {
    if (installerProcess.exitCode == kExitInstalled) installerProcess.exitCode = code;
}
