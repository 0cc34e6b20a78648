// Resource ids shared by the program's code and its .rc files.
#pragma once

#define IDI_INSTALL 104             // the window's icon (one 32x32 image)

#define IDD_PROGRESS 117            // "Please wait..." progress dialog
#define IDC_PROGRESS_BAR 1012

// Wizard dialogs.
#define IDD_DIRECTORY 1001          // installation directory
#define IDD_AGREEMENT 1002          // licence agreement
#define IDD_MESSAGE 1003            // message page
#define IDC_DIRECTORY_PATH 1009
#define IDC_DIRECTORY_BROWSE 1010
#define IDC_SPACE_BEFORE 1011
#define IDC_SPACE_USED 1012
#define IDC_SPACE_AFTER 1013
#define IDC_DIRECTORY_PROMPT 1015
#define IDC_AGREEMENT_TEXT 1012
#define IDC_MESSAGE_TEXT 1013
