// The installation actions: the commands that change the machine. FILE
// LIST and BRAND LIST name the entries to install and to brand; INSTALL
// writes them (stamped with the brand), records the destination and writes
// the uninstaller image; DONE writes the uninstall entry and shows the
// closing box; CREATE GROUP and ADD ITEM make the Start-menu group and its
// shortcuts; EXECUTE opens a program, OLE calls a component's
// (un)registration entry, REGISTER runs the uninstaller with "-InstReg".
#pragma once

#include <cstddef>
#include <cstdint>

#include "brand/brand.h"
#include "installer/script.h"

// The program's brand field (read only; ffspack stamps it).
extern "C" char brandField[kBrandFieldSize];

// The transaction around the installation: the product claimed (one setup
// program per product at a time; 0 with a box when another runs), an
// unfinished installation a killed run left undone, the journal begun.
// Start-up calls it after the first section; the first command that
// changes the machine calls it when start-up did not.
int beginInstallation(InstallContext* context);
// Commits the transaction after a run that ended with 0, rolls it back
// after any other (what could not be undone in a box, or the log).
void finishInstallation(int32_t exitCode);

int32_t commandFileList(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandBrandList(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandInstall(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandDone(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandCreateGroup(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandAddItem(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandExecute(InstallContext* context, const char* fields, int32_t* consumed);
int32_t commandOle(InstallContext* context, const char* fields, int32_t* consumed);
// REGISTER: runs the uninstaller with "-InstReg" and waits for it.
int32_t commandRegister(InstallContext* context, const char* fields, int32_t* consumed);

// The current user's Programs folder, with "\" and group appended when
// group is not empty. 0 with path empty when it cannot be had or does not
// fit.
int programsFolderPath(const char* group, char* path, size_t capacity);
// Records group in currentGroup and makes its folder. Always 1.
int createProgramGroup(const char* group);
// Saves "<Programs>\<currentGroup>\itemName.lnk" pointing at the target
// expanded below the context's installPath (or its macro's directory, also
// the working directory). Always 1; failures are logged.
int createShortcut(const InstallContext* context, const char* iconIndex, const char* target,
                   const char* arguments, const char* itemName);
// Opens file with the parameters through the shell (no box of its own);
// with wait 1 pumps messages every 500 ms until the process ends. Always 1.
int runProgram(const char* file, const char* parameters, int wait);
// Calls DllRegisterServer (registering) or DllUnregisterServer of the
// library; 1 only when the entry ran and reported success.
int callRegistrationEntry(const char* path, bool registering);
