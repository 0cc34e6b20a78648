// The uninstaller's scope checks under Wine (uninstaller/scope.h): a path
// is inside the scope folder only when it lies there as written and the
// handle names the same file. Catches: letter case, "..", a short name or
// the folder's own trailing backslash making a file inside look outside; a
// path that leaves the folder (by "..", by a longer sibling's name) taken
// as inside; a file deleted through its handle left on the disk; a folder
// that is not empty deleted.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/core.h"
#include "support/temp-folder.h"
#include "uninstaller/scope.h"

namespace {

std::string windowsPath(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '/') c = '\\';
    return p;
}

struct Scope : ::testing::Test {
    void SetUp() override {
        memoryInit(kMemoryMaximum, 0);
        root = windowsPath(folder.path()) + "\\";
        ASSERT_TRUE(CreateDirectoryA((root + "Long Folder Name").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((root + "Long Folder Name\\sub").c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((root + "Long Folder Name Two").c_str(), nullptr));
        ASSERT_TRUE(writeTextFile(root + "Long Folder Name\\sub\\file.txt", "inside"));
        ASSERT_TRUE(writeTextFile(root + "Long Folder Name Two\\other.txt", "a sibling's"));
        ASSERT_TRUE(scopeFolderOf((root + "Long Folder Name\\").c_str(), &scope));
        ASSERT_NE(scope.final[0], 0);
    }
    void TearDown() override { memoryRemove(); }

    // Opens path for removal and asks whether it lies in the scope.
    bool inside(const std::string& path) {
        DWORD error = 0;
        HANDLE handle = openForRemoval(path.c_str(), false, &error);
        if (handle == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << path << " does not open: " << error;
            return false;
        }
        const bool in = handleInside(handle, path.c_str(), scope);
        CloseHandle(handle);
        return in;
    }

    TempFolder folder;
    std::string root;
    ScopeFolder scope;
};

TEST_F(Scope, TheSameFileHoweverWrittenIsInside) {
    const std::string file = root + "Long Folder Name\\sub\\file.txt";
    char shortName[MAX_PATH] = {};
    ASSERT_NE(GetShortPathNameA(file.c_str(), shortName, MAX_PATH), 0u);
    const struct {
        std::string path;
        bool inside;
    } cases[] = {
        {file, true},
        {root + "LONG FOLDER NAME\\SUB\\FILE.TXT", true},
        {root + "Long Folder Name\\sub\\..\\sub\\file.txt", true},
        {shortName, true},
        {root + "Long Folder Name\\sub\\..\\..\\Long Folder Name Two\\other.txt", false},
        {root + "Long Folder Name Two\\other.txt", false},
    };
    for (const auto& c : cases) EXPECT_EQ(inside(c.path), c.inside) << c.path;
    // The folder written without its trailing backslash is the same scope.
    ScopeFolder bare;
    ASSERT_TRUE(scopeFolderOf((root + "Long Folder Name").c_str(), &bare));
    DWORD error = 0;
    HANDLE handle = openForRemoval(file.c_str(), false, &error);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(handleInside(handle, file.c_str(), bare));
    EXPECT_TRUE(handleIsPath(handle, file.c_str()));
    EXPECT_FALSE(handleIsPath(handle, (root + "Long Folder Name Two\\other.txt").c_str()));
    CloseHandle(handle);
}

TEST_F(Scope, AFolderOpensOnlyAsAFolderAndAFileOnlyAsAFile) {
    DWORD error = 0;
    EXPECT_EQ(openForRemoval((root + "Long Folder Name\\sub").c_str(), false, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(openForRemoval((root + "Long Folder Name\\sub\\file.txt").c_str(), true, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(openForRemoval((root + "Long Folder Name\\none.txt").c_str(), false, &error), INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Measured and deleted through the one handle; a folder only when empty.
TEST_F(Scope, DeletedThroughTheCheckedHandle) {
    const std::string file = root + "Long Folder Name\\sub\\file.txt";
    const std::string sub = root + "Long Folder Name\\sub";
    DWORD error = 0;
    HANDLE folderHandle = openForRemoval(sub.c_str(), true, &error);
    ASSERT_NE(folderHandle, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(deleteByHandle(folderHandle)) << "a folder that is not empty";
    CloseHandle(folderHandle);
    ASSERT_NE(GetFileAttributesA(sub.c_str()), INVALID_FILE_ATTRIBUTES);

    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY);
    HANDLE handle = openForRemoval(file.c_str(), false, &error);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    uint32_t size = 0, crc = 0;
    ASSERT_TRUE(measureHandle(handle, &size, &crc));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(crc, crc32("inside", 6));
    EXPECT_TRUE(deleteByHandle(handle)) << "read-only is cleared first";
    CloseHandle(handle);
    EXPECT_EQ(GetFileAttributesA(file.c_str()), INVALID_FILE_ATTRIBUTES);

    folderHandle = openForRemoval(sub.c_str(), true, &error);
    ASSERT_NE(folderHandle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(deleteByHandle(folderHandle));
    CloseHandle(folderHandle);
    EXPECT_EQ(GetFileAttributesA(sub.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
