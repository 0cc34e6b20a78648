// Resource ids of the uninstaller, shared by its code and uninst.rc.
#pragma once

#define IDD_UNINSTALL_PROGRESS 201  // "Please wait..." while the files go
#define IDC_UNINSTALL_BAR 1012
