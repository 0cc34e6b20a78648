// The installation actions' handlers: FILE LIST, BRAND LIST, INSTALL, DONE.
#pragma once

#include <cstdint>

#include "brand/brand.h"
#include "installer/script.h"

// The program's brand field (read only; ffspack stamps it).
extern "C" char brandField[kBrandFieldSize];

int32_t commandFileList(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandBrandList(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandInstall(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandDone(InstallContext* context, const char* fields, int32_t* consumed);
