// The folder rule and the location rule, as tables: catches a removal that
// could reach a system folder, a folder that holds one, a drive's root or a
// folder outside the installation (a prefix of the location's name, a
// parent, a ".." path), and a location taken from the wrong part of the
// uninstaller's path.
#include <gtest/gtest.h>

#include <string>

#include "uninstaller/folder-rule.h"

namespace {

// Entries appear both with and without a closing backslash, so the table also checks that the two
// spellings count as the same folder. The scopes below pass the count 8 by hand, so a new entry
// needs that number changed in each of them.
const char* const kSystem[] = {
    "C:\\windows",
    "C:\\windows\\system32\\",
    "C:\\Program Files\\",
    "C:\\Program Files\\Common Files",
    "C:\\users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\",
    "C:\\users\\ann\\Desktop",
    "C:\\users\\ann\\",
    "C:\\users\\Public\\Desktop",
};
// Unlike the location, a recorded folder covers only itself: the Programs folder's Acme may go,
// yet Acme\Other beside Gadget is outside. The last entry is what lets the location's parent,
// C:\Program Files\Acme, go.
const char* const kExtra[] = {
    "C:\\users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Acme\\Gadget",
    "C:\\users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Acme",
    "C:\\Program Files\\Acme\\",
};

struct FolderCase {
    const char* folder;
    FolderVerdict verdict;
};

TEST(FolderRule, OnlyTheInstallationsOwnFoldersMayGo) {
    const FolderScope scope = {"C:\\Program Files\\Acme\\Gadget\\", kExtra, 3, kSystem, 8};
    const FolderCase cases[] = {
        // The location, below it, and the recorded extra folders.
        {"C:\\Program Files\\Acme\\Gadget\\", FOLDER_MAY_GO},
        {"C:\\Program Files\\Acme\\Gadget", FOLDER_MAY_GO},
        {"c:\\program files\\acme\\gadget\\Docs", FOLDER_MAY_GO},
        {"C:\\Program Files\\Acme\\Gadget\\docs\\deep\\er", FOLDER_MAY_GO},
        {"C:\\Program Files\\Acme", FOLDER_MAY_GO},
        {"C:\\users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Acme\\Gadget\\", FOLDER_MAY_GO},
        {"C:\\users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\ACME", FOLDER_MAY_GO},
        // Not the installation's.
        {"C:\\Program Files\\Acme\\Gadget2", FOLDER_OUTSIDE},
        {"C:\\Program Files\\Acme\\Other", FOLDER_OUTSIDE},
        {"C:\\Program Files\\Acme\\Gadge", FOLDER_OUTSIDE},
        {"D:\\Program Files\\Acme\\Gadget", FOLDER_OUTSIDE},
        {"C:\\users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Acme\\Other", FOLDER_OUTSIDE},
        {"C:\\users\\ann\\Documents", FOLDER_OUTSIDE},
        // System folders and what holds them, roots.
        {"C:\\Program Files", FOLDER_SYSTEM},
        {"C:\\PROGRAM FILES\\", FOLDER_SYSTEM},
        {"C:\\windows\\", FOLDER_SYSTEM},
        {"C:\\Windows\\System32", FOLDER_SYSTEM},
        {"C:\\users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs", FOLDER_SYSTEM},
        {"C:\\users\\ann\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu", FOLDER_SYSTEM},
        {"C:\\users\\ann\\AppData", FOLDER_SYSTEM},
        {"C:\\users\\ann", FOLDER_SYSTEM},
        {"C:\\users", FOLDER_SYSTEM},
        {"C:\\users\\ann\\Desktop\\", FOLDER_SYSTEM},
        {"C:\\", FOLDER_SYSTEM},
        {"C:", FOLDER_MALFORMED},
        {"\\\\server\\share", FOLDER_SYSTEM},
        {"\\\\server\\share\\", FOLDER_SYSTEM},
        // Not a full path, or one that could lead anywhere.
        {"", FOLDER_MALFORMED},
        {"Program Files\\Acme\\Gadget", FOLDER_MALFORMED},
        {"\\Program Files\\Acme\\Gadget", FOLDER_MALFORMED},
        {"C:\\Program Files\\Acme\\Gadget\\..", FOLDER_MALFORMED},
        {"C:\\Program Files\\Acme\\Gadget\\..\\..\\..\\windows", FOLDER_MALFORMED},
        {"C:\\Program Files\\Acme\\Gadget\\.", FOLDER_MALFORMED},
        {"C:\\Program Files\\Acme\\Gadget\\\\x", FOLDER_MALFORMED},
        {"C:/Program Files/Acme/Gadget", FOLDER_MALFORMED},
    };
    // EXPECT lets the loop go on after a mismatch, and the streamed folder tells which row failed.
    for (const FolderCase& c : cases) EXPECT_EQ(folderVerdict(c.folder, scope), c.verdict) << c.folder;
}

// Installed straight into a system folder or a profile: the location
// itself never goes, though a folder the installation made below it may.
TEST(FolderRule, ALocationThatIsASystemFolderNeverGoes) {
    // Common Files lies below this location just as docs does, but it is itself in kSystem, and
    // that must win over being below the location.
    const FolderCase cases[] = {
        {"C:\\Program Files\\", FOLDER_SYSTEM},
        {"C:\\Program Files\\docs", FOLDER_MAY_GO},
        {"C:\\Program Files\\Common Files", FOLDER_SYSTEM},
        {"C:\\", FOLDER_SYSTEM},
    };
    const FolderScope intoProgramFiles = {"C:\\Program Files\\", nullptr, 0, kSystem, 8};
    for (const FolderCase& c : cases) EXPECT_EQ(folderVerdict(c.folder, intoProgramFiles), c.verdict) << c.folder;
    const FolderScope intoRoot = {"C:\\", nullptr, 0, kSystem, 8};
    EXPECT_EQ(folderVerdict("C:\\", intoRoot), FOLDER_SYSTEM);
    EXPECT_EQ(folderVerdict("C:\\windows", intoRoot), FOLDER_SYSTEM);
    EXPECT_EQ(folderVerdict("C:\\users", intoRoot), FOLDER_SYSTEM);
    // Without a location or extra folders nothing belongs to the installation, so even an ordinary
    // folder is outside.
    const FolderScope noLocation = {"", nullptr, 0, kSystem, 8};
    EXPECT_EQ(folderVerdict("C:\\Apps\\Gadget", noLocation), FOLDER_OUTSIDE);
}

struct LocationCase {
    const char* program;
    const char* uninstallName;
    const char* location;  // nullptr: no location from the path
};

TEST(LocationRule, TheUninstallersFolderMinusTheNamesFolderPart) {
    const LocationCase cases[] = {
        {"C:\\Apps\\Gadget\\uninst.exe", "uninst.exe", "C:\\Apps\\Gadget\\"},
        {"C:\\Apps\\Gadget\\UNINST.EXE", "uninst.exe", "C:\\Apps\\Gadget\\"},
        {"C:\\Apps\\Gadget\\bin\\uninst.exe", "bin\\uninst.exe", "C:\\Apps\\Gadget\\"},
        {"C:\\Apps\\Gadget\\bin\\uninst.exe", "bin/uninst.exe", "C:\\Apps\\Gadget\\"},
        {"C:\\Apps\\Gadget\\uninst.exe", "$9uninst.exe", "C:\\Apps\\Gadget\\"},
        {"C:\\Apps\\Gadget\\bin\\uninst.exe", "other\\uninst.exe", nullptr},
        {"C:\\Apps\\Gadget\\myuninst.exe", "uninst.exe", nullptr},
        {"C:\\Apps\\Gadget\\uninst.exe", "remove.exe", nullptr},
        {"uninst.exe", "uninst.exe", nullptr},
        {"C:\\Apps\\Gadget\\uninst.exe", "", nullptr},
        {"C:\\windows\\uninst.exe", "$1uninst.exe", nullptr},
        {"C:\\Apps\\uninst.exe", "$0uninst.exe", nullptr},
        {"C:\\Apps\\uninst.exe", "$5uninst.exe", nullptr},
    };
    for (const LocationCase& c : cases) {
        // Filled beforehand so that a refusal which leaves the buffer untouched shows up: the
        // check below expects an empty string then.
        char location[kFolderPathSize] = "junk";
        const int found = locationFromProgramPath(c.program, c.uninstallName, location, sizeof location);
        EXPECT_EQ(found != 0, c.location != nullptr) << c.program << " / " << c.uninstallName;
        EXPECT_STREQ(location, c.location ? c.location : "") << c.program << " / " << c.uninstallName;
    }
    char small[8];
    EXPECT_FALSE(locationFromProgramPath("C:\\Apps\\Gadget\\uninst.exe", "uninst.exe", small, sizeof small));
    // A dollar sign with a digit is not enough to count as a macro: $3 does, $6 does not.
    EXPECT_TRUE(uninstallNameHasMacro("$3u.exe"));
    EXPECT_FALSE(uninstallNameHasMacro("$6u.exe"));
    EXPECT_FALSE(uninstallNameHasMacro("u.exe"));
}

TEST(LocationRule, InstallDirLevelsAboveTheLocation) {
    char folders[4][kFolderPathSize];
    ASSERT_EQ(installDirFolders("C:\\Program Files\\Acme\\Gadget\\", "Acme\\Gadget\\", folders, 4), 1);
    EXPECT_STREQ(folders[0], "C:\\Program Files\\Acme\\");
    ASSERT_EQ(installDirFolders("C:\\P\\A\\B\\C\\", "a\\b\\c\\", folders, 4), 2);
    EXPECT_STREQ(folders[0], "C:\\P\\A\\B\\");
    EXPECT_STREQ(folders[1], "C:\\P\\A\\");
    // The last argument limits the result: two folders qualify, but there is room for one, and the
    // return value counts only that one.
    EXPECT_EQ(installDirFolders("C:\\P\\A\\B\\C\\", "a\\b\\c\\", folders, 1), 1);
    // A single level is the location itself, so nothing above it is reported.
    EXPECT_EQ(installDirFolders("C:\\Program Files\\Acme\\Gadget\\", "Gadget\\", folders, 4), 0);
    // A location the user chose elsewhere: INSTALL DIR says nothing about it.
    EXPECT_EQ(installDirFolders("C:\\Elsewhere\\", "Acme\\Gadget\\", folders, 4), 0);
    // The text ends in Acme\Gadget\, but the match would begin in the middle of the folder name
    // XAcme, so it must not count.
    EXPECT_EQ(installDirFolders("C:\\XAcme\\Gadget\\", "Acme\\Gadget\\", folders, 4), 0);
    EXPECT_EQ(installDirFolders("C:\\Program Files\\Acme\\Gadget\\", "", folders, 4), 0);
}

}  // namespace
