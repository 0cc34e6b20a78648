// The wizard's script commands: the settings the directory dialog and the
// installation need, and the three pages. Each is a CommandHandler that
// reads every field of its command; a page returns 0 when the user leaves it
// with its negative button, which the runner reports as a failed command.
#pragma once

#include <cstdint>

#include "installer/script.h"

int32_t commandMessage(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandAgreement(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandInstallPath(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandInstallDir(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandInstallSize(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandRegistryPath(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandUninstallName(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandListServer(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandUpdateUrl(InstallContext* context, const char* fields, int32_t* consumed);
