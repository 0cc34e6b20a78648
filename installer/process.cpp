// The one InstallerProcess, zero-filled until start-up fills it.
#include "installer/process.h"

InstallerProcess installerProcess = {};
