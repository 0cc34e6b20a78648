// The installation in the whole program: setup.exe packed by ffspack.exe
// (branded, with an uninstaller), run under Wine and answered like a user.
// Catches: a product file not written byte for byte or not into its missing
// folders, the brand not stamped at the first tag, the uninstaller image
// laid out wrongly, "Install Path" or the uninstall entry missing or wrong
// (an unquoted path with blanks), the closing box with the wrong text or
// caption; a missing entry that does not lead to the abort question, a No
// that does not write every file again, a Yes that leaves anything of the
// installation behind; a destination that cannot be written reported as
// success, with the wrong box, or with a file that stood there before lost
// or cut; the manifest that asks for administrator
// rights missing from install.exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/support.h"
#include "support/pseudo-random.h"
#include "support/windows-state.h"

namespace {

constexpr int kWaitMs = 20000;
constexpr const char* kAbortCaption = "Gadget Installation...";
constexpr const char* kAbortText = "Do you want to abort the installation?";
constexpr const char* kUninstallKey = e2e::kGadgetUninstallKey;

const std::string kProgram = "MZ" + pseudoRandom(3000, 1) + "[BRND42]" + pseudoRandom(500, 2) + "[BRND42]end";
const std::string kReadme = "Gadget\r\nread me\r\n";
const std::string kBig = pseudoRandom(300000, 3);

std::string script(const std::string& fileList, const std::string& size = "INSTALL SIZE: auto\n") {
    return "COMPANY NAME: Acme\n"
           "PRODUCT NAME: Gadget\n"
           "PRODUCT VERSION: 1.0\n"
           "REGISTRY PATH: Software\\Acme\\Gadget\n"
           "INSTALL DIR: Acme\\Gadget\n" +
           fileList +
           "BRAND LIST: gadget.exe\n" +
           size +
           "UNINSTALL NAME: uninst.exe\n"
           "BREAK:\n"
           "INSTALL PATH: Where shall Gadget go?\n"
           "INSTALL:\n"
           "DONE: Gadget is installed.\n";
}
const std::string kFileList = "FILE LIST: gadget.exe,docs\\readme.txt,data\\sub\\big.bin\n";

std::string contentOf(const std::string& path) {
    std::string bytes;
    return e2e::readFile(path, bytes) ? bytes : "<missing>";
}

class InstallRun : public testing::Test {
protected:
    void TearDown() override {
        RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Acme\\Gadget");
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kUninstallKey);
    }
    // Packs the product (branded, install.exe standing in as the
    // uninstaller) and starts it; the destination has a blank in its name.
    void start(const std::string& name, const std::string& fileList = kFileList,
               const std::string& size = "INSTALL SIZE: auto\n", const std::string& big = kBig) {
        dir = e2e::caseDirectory(name);
        if (dest.empty()) dest = dir + "Program Dest\\";
        CreateDirectoryA((dir + "docs").c_str(), nullptr);
        CreateDirectoryA((dir + "data").c_str(), nullptr);
        CreateDirectoryA((dir + "data\\sub").c_str(), nullptr);
        e2e::Product product;
        product.script = script(fileList, size);
        product.files = {{"gadget.exe", kProgram}, {"docs\\readme.txt", kReadme}, {"data\\sub\\big.bin", big}};
        stub = e2e::programFromEnvironment("KESTREL_E2E_INSTALL");
        product.packOptions = {"--brand", "Acme Brand", "--uninstaller", stub};
        std::string error;
        ASSERT_TRUE(e2e::buildSetup(dir, product, setupPath, error)) << error;
        ASSERT_TRUE(setup.start(setupPath, dir));
    }
    // The directory page: the destination typed in, Continue, Yes.
    void chooseDestination() {
        e2e::chooseDestination(setup, dest, kWaitMs);
    }
    void answer(const std::string& caption, const std::string& text, int button) {
        e2e::answerBox(setup, caption, text, button, kWaitMs);
    }
    std::vector<std::string> log() { return e2e::readLines(dir + "debug.log"); }

    std::string dir, dest, stub, setupPath;
    e2e::SetupProgram setup;
};

TEST_F(InstallRun, InstallsTheProductCompletely) {
    ASSERT_NO_FATAL_FAILURE(start("install-full"));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer("Installation Complete!", "Gadget is installed.", IDOK));
    EXPECT_EQ(setup.waitExit(kWaitMs), 0u);

    std::string stamped = kProgram;
    stamped.replace(3002, 11, std::string("Acme Brand") + '\0');
    EXPECT_TRUE(contentOf(dest + "gadget.exe") == stamped) << "gadget.exe not stamped at its first tag only";
    EXPECT_TRUE(contentOf(dest + "docs\\readme.txt") == kReadme);
    EXPECT_TRUE(contentOf(dest + "data\\sub\\big.bin") == kBig);

    // The uninstaller image: the stub branded, the marker, the trailer.
    std::string program = contentOf(stub);
    std::string image = contentOf(dest + "uninst.exe");
    ASSERT_GT(image.size(), program.size() + 8);
    EXPECT_EQ(image.substr(program.size(), 4), "FFS?");
    const unsigned char* trailer = reinterpret_cast<const unsigned char*>(image.data() + image.size() - 4);
    EXPECT_EQ(trailer[0] | trailer[1] << 8 | trailer[2] << 16 | static_cast<uint32_t>(trailer[3]) << 24,
              program.size());
    EXPECT_NE(image.substr(0, program.size()).find(std::string("Acme Brand") + '\0'), std::string::npos);

    EXPECT_EQ(registryString(HKEY_CURRENT_USER, "Software\\Acme\\Gadget", "Install Path"), dest);
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName"), "Acme Gadget");
    EXPECT_EQ(registryString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString"), "\"" + dest + "uninst.exe\"");

    std::vector<std::string> lines = log();
    EXPECT_EQ(e2e::checkOrderedOnce(lines, {"gadget.exe to " + dest + "gadget.exe",
                                            "docs\\readme.txt to " + dest + "docs\\readme.txt",
                                            "data\\sub\\big.bin to " + dest + "data\\sub\\big.bin",
                                            "Successful Exit..."}),
              "");
    EXPECT_EQ(e2e::countLines(lines, "Command Failed*"), 0);
}

TEST_F(InstallRun, MissingEntryAsksToAbortAndNoWritesEveryFileAgain) {
    // ffspack refuses a list naming a missing entry: a raw line replaces
    // the list that makes it pack the files.
    ASSERT_NO_FATAL_FAILURE(
        start("install-missing", kFileList + "\\raw: \\x16FILE LIST:gadget.exe,absent.bin\\x0D\\x0A\n"));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDNO));
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);  // the user aborted
    std::vector<std::string> lines = log();
    EXPECT_EQ(e2e::countLines(lines, "gadget.exe to " + dest + "gadget.exe"), 2);
    EXPECT_EQ(e2e::countLines(lines, "Unable to get size for 'absent.bin'"), 2);
    EXPECT_EQ(e2e::countLines(lines, "Command Failed 'INSTALL'"), 2);
    // Yes rolled back both tries: the folder the installation made is gone
    // with its files, and so is the destination's value.
    EXPECT_EQ(GetFileAttributesA(dest.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(registryString(HKEY_CURRENT_USER, "Software\\Acme\\Gadget", "Install Path"), "<no key>");
}

// What stands at the readme's destination before the installation.
enum class Blocker { ReadOnlyFile, Folder, FileInUse };

std::string inUseText(const std::string& path) {
    return "'" + path + "' is in use by another program. Close it and choose Retry, or Cancel.";
}

class UnwritableRun : public InstallRun, public testing::WithParamInterface<Blocker> {};

TEST_P(UnwritableRun, ShowsTheBoxAndKeepsWhatStood) {
    ASSERT_NO_FATAL_FAILURE(start("install-blocked-" + std::to_string(static_cast<int>(GetParam()))));
    const std::string target = dest + "docs\\readme.txt";
    CreateDirectoryA(dest.c_str(), nullptr);
    CreateDirectoryA((dest + "docs").c_str(), nullptr);
    const std::string old = "the previous version's read-me, which must survive";
    HANDLE held = INVALID_HANDLE_VALUE;
    switch (GetParam()) {
    case Blocker::ReadOnlyFile:
        ASSERT_TRUE(e2e::writeFile(target, old));
        SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY);
        break;
    case Blocker::Folder:
        ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
        break;
    case Blocker::FileInUse:
        ASSERT_TRUE(e2e::writeFile(target, old));
        held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        break;
    }
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    // A file in use names its cause and offers Retry; Cancel leads to the
    // abort question without the general box.
    if (GetParam() == Blocker::FileInUse)
        ASSERT_NO_FATAL_FAILURE(answer("Installation Problem...", inUseText(target), IDCANCEL));
    else
        ASSERT_NO_FATAL_FAILURE(answer("Installation Problem...", "Unable to create file '" + target + "'", IDOK));
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);  // the user aborted
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);

    // The file written before the failure was rolled back.
    EXPECT_FALSE(e2e::fileExists(dest + "gadget.exe"));
    if (GetParam() == Blocker::Folder) {
        EXPECT_NE(GetFileAttributesA(target.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    } else {
        EXPECT_EQ(contentOf(target), old);
    }
    // Nothing half-written beside it, nothing after it.
    EXPECT_EQ(folderEntries(dest + "docs\\"), std::vector<std::string>{"readme.txt"});
    EXPECT_FALSE(e2e::fileExists(dest + "data"));
    EXPECT_EQ(e2e::countLines(log(), "Unable to create file '" + target + "'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Blockers, UnwritableRun,
                         testing::Values(Blocker::ReadOnlyFile, Blocker::Folder, Blocker::FileInUse));

// A file held by another program during an upgrade: the box comes, the
// program lets go, Retry writes the new version and the installation ends.
TEST_F(InstallRun, AFileInUseIsWrittenAfterRetry) {
    ASSERT_NO_FATAL_FAILURE(start("install-in-use-retry"));
    const std::string target = dest + "docs\\readme.txt";
    CreateDirectoryA(dest.c_str(), nullptr);
    CreateDirectoryA((dest + "docs").c_str(), nullptr);
    ASSERT_TRUE(e2e::writeFile(target, "the previous version's read-me"));
    HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    HWND box = e2e::waitPage(setup, "Installation Problem...", 0xFFFF, kWaitMs);
    CloseHandle(held);
    ASSERT_NE(box, nullptr) << "no box; shown:" << e2e::seenWindows(setup);
    ASSERT_NO_FATAL_FAILURE(answer("Installation Problem...", inUseText(target), IDRETRY));
    ASSERT_NO_FATAL_FAILURE(answer("Installation Complete!", "Gadget is installed.", IDOK));
    EXPECT_EQ(setup.waitExit(kWaitMs), 0u);
    EXPECT_TRUE(contentOf(target) == kReadme);
    EXPECT_EQ(folderEntries(dest + "docs\\"), std::vector<std::string>{"readme.txt"});
    EXPECT_EQ(e2e::countLines(log(), "'" + target + "' is in use"), 1);
    EXPECT_EQ(e2e::countLines(log(), "Command Failed*"), 0);
}

// A drive too small for the product (the page is told a size that fits):
// the file that does not fit fails with its box, the version that stood
// there stays whole, and no partial file is left beside it.
TEST_F(InstallRun, FullDiskKeepsTheEarlierVersion) {
    const char* drive = getenv("KESTREL_E2E_SMALL_DRIVE");
    if (!drive || !*drive) GTEST_SKIP() << "no small drive: this machine does not allow mounting one";
    dest = std::string(drive) + "Gadget\\";
    const std::string target = dest + "data\\sub\\big.bin";
    CreateDirectoryA(dest.c_str(), nullptr);
    CreateDirectoryA((dest + "data").c_str(), nullptr);
    CreateDirectoryA((dest + "data\\sub").c_str(), nullptr);
    const std::string old = pseudoRandom(200000, 9);
    ASSERT_TRUE(e2e::writeFile(target, old));
    // 2 MB that no compression shrinks, onto a drive of 1 MB.
    ASSERT_NO_FATAL_FAILURE(start("install-full-disk", kFileList, "INSTALL SIZE: 100\n", pseudoRandom(2000000, 4)));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer("Installation Problem...", "Unable to create file '" + target + "'", IDOK));
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);  // the user aborted
    EXPECT_TRUE(contentOf(target) == old) << "the earlier version was lost";
    EXPECT_EQ(folderEntries(dest + "data\\sub\\"), std::vector<std::string>{"big.bin"});
    EXPECT_EQ(folderEntries(dest), std::vector<std::string>{"data"}) << "the rollback left files";
    EXPECT_EQ(e2e::countLines(log(), "Unable to write to file '" + target + "'"), 1);
}

// The same drive with no earlier version: the file that does not fit is
// removed again, and the rollback takes the rest.
TEST_F(InstallRun, FullDiskLeavesNoPartialNewFile) {
    const char* drive = getenv("KESTREL_E2E_SMALL_DRIVE");
    if (!drive || !*drive) GTEST_SKIP() << "no small drive: this machine does not allow mounting one";
    dest = std::string(drive) + "Fresh\\";
    const std::string target = dest + "data\\sub\\big.bin";
    ASSERT_NO_FATAL_FAILURE(start("install-full-disk-new", kFileList, "INSTALL SIZE: 100\n", pseudoRandom(2000000, 5)));
    ASSERT_NO_FATAL_FAILURE(chooseDestination());
    ASSERT_NO_FATAL_FAILURE(answer("Installation Problem...", "Unable to create file '" + target + "'", IDOK));
    ASSERT_NO_FATAL_FAILURE(answer(kAbortCaption, kAbortText, IDYES));
    EXPECT_EQ(setup.waitExit(kWaitMs), 5u);
    EXPECT_EQ(GetFileAttributesA(dest.c_str()), INVALID_FILE_ATTRIBUTES) << "the rollback left the folder";
    EXPECT_EQ(e2e::countLines(log(), "Unable to write to file '" + target + "'"), 1);
}

// ffspack stamps the setup program's field, the setup program the
// uninstaller's: each program must carry exactly one unbranded field (a
// field the linker dropped, or a second one, leaves the brand unwritten).
TEST(InstallProgram, BothProgramsCarryOneBrandField) {
    const std::string field = std::string("[BRND42]") + std::string(71, ' ') + '\0';
    for (const char* variable : {"KESTREL_E2E_INSTALL", "KESTREL_E2E_UNINSTALLER"}) {
        const std::string program = contentOf(e2e::programFromEnvironment(variable));
        const size_t first = program.find(field);
        EXPECT_NE(first, std::string::npos) << variable;
        if (first != std::string::npos) {
            EXPECT_EQ(program.find(field, first + 1), std::string::npos) << variable;
        }
    }
}

TEST(InstallProgram, AsksForAdministratorRights) {
    const std::string stub = e2e::programFromEnvironment("KESTREL_E2E_INSTALL");
    HMODULE image = LoadLibraryExA(stub.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC resource = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(resource, nullptr) << "no manifest";
    const char* text = static_cast<const char*>(LockResource(LoadResource(image, resource)));
    std::string manifest(text, SizeofResource(image, resource));
    EXPECT_NE(manifest.find("requestedExecutionLevel level=\"requireAdministrator\""), std::string::npos);
    FreeLibrary(image);
}

}  // namespace
