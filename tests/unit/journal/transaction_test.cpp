// The transaction under Wine, against the real file system and registry.
// Catches: a rollback that leaves a new file, a folder it made (also above
// the destination), a key or a value, or that does not give back a
// replaced file byte for byte; a commit that leaves the earlier versions
// (or a journal) behind; a journal that a killed process leaves unreadable
// or that the next start does not undo; a retry's own files taken for
// files of before; two processes of one product at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <set>
#include <string>

#include "core/core.h"
#include "journal/transaction.h"
#include "support/windows-state.h"

extern DWORD gParent;

namespace {

std::string gProgram;

DWORD owner() { return gParent ? gParent : GetCurrentProcessId(); }

std::string company() { return "Acme" + std::to_string(owner()); }
constexpr const char* kProduct = "Gadget";

std::string base() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "kst-transaction-" + std::to_string(owner()) + "\\";
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(f);
    return n == bytes.size();
}

std::string readBytes(const std::string& path) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n) out.append(buffer, n);
    CloseHandle(f);
    return out;
}

void listTree(const std::string& dir, std::set<std::string>& out) {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = fd.cFileName;
        if (name == "." || name == "..") continue;
        std::string full = dir + name;
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.insert(full + "\\");
            listTree(full + "\\", out);
        } else {
            out.insert(full + " = " + readBytes(full));
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
}

std::set<std::string> tree() {
    std::set<std::string> s;
    listTree(base(), s);
    return s;
}

std::string keyPath() { return "Software\\" + company() + "\\Gadget"; }

std::string journalKey() { return "Software\\Kestrel\\Journal\\" + company() + " " + kProduct; }

// The state before: a folder with a file that will be replaced and one
// that stays; a key with a value that will be overwritten.
void makeBefore() {
    CreateDirectoryA(base().c_str(), nullptr);
    CreateDirectoryA((base() + "app").c_str(), nullptr);
    ASSERT_TRUE(writeBytes(base() + "app\\old.txt", "version 1.0\r\n"));
    ASSERT_TRUE(writeBytes(base() + "app\\user.txt", "mine\r\n"));
    ASSERT_TRUE(writeBytes(base() + "app\\uninst.exe", "uninstaller 1.0"));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, "Install Path", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Old\\"), 8);
    RegCloseKey(key);
}

// Every kind of change, as an installation makes them.
void makeChanges() {
    const std::string newFile = base() + "app\\new.txt";
    ASSERT_TRUE(transactionWriteFile(newFile.c_str(), "new\r\n", 5));
    ASSERT_TRUE(transactionWriteFile((base() + "app\\old.txt").c_str(), "version 1.1\r\n", 13));
    ASSERT_TRUE(transactionWriteFile((base() + "made\\above\\deep.txt").c_str(), "deep", 4));
    ASSERT_TRUE(transactionWriteFileWhole((base() + "app\\uninst.exe").c_str(), "uninstaller 1.1", 15));
    ASSERT_TRUE(transactionWriteFileWhole((base() + "app\\bin\\tool.exe").c_str(), "tool", 4));
    ASSERT_TRUE(transactionPrepareFile((base() + "app\\uninst.rec").c_str()));
    ASSERT_TRUE(writeBytes(base() + "app\\uninst.rec", "record"));
    ASSERT_TRUE(transactionMakeFolders((base() + "group\\sub").c_str()));
    ASSERT_TRUE(transactionSetString(1, keyPath().c_str(), "Install Path", "C:\\New\\"));
    ASSERT_TRUE(transactionSetString(1, (keyPath() + "\\Deeper\\Still").c_str(), "Made", "yes"));
    ASSERT_TRUE(transactionKeepKey(1, keyPath().c_str()));
    HKEY key = nullptr;
    RegOpenKeyExA(HKEY_CURRENT_USER, keyPath().c_str(), 0, KEY_ALL_ACCESS, &key);
    RegSetValueExA(key, "Written by another", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    RegSetValueExA(key, "Install Path", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\Other\\"), 10);
    RegCloseKey(key);
}

void removeAll() {
    std::set<std::string> all = tree();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        std::string p = *it;
        if (p.back() == '\\') RemoveDirectoryA(p.c_str());
        else DeleteFileA(p.substr(0, p.find(" = ")).c_str());
    }
    RemoveDirectoryA(base().c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, (keyPath() + "\\Deeper\\Still").c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, (keyPath() + "\\Deeper").c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, keyPath().c_str());
    RegDeleteKeyA(HKEY_CURRENT_USER, ("Software\\" + company()).c_str());
}

class Transaction : public ::testing::Test {
protected:
    void SetUp() override {
        memoryInit(kMemoryMaximum, 0);
        removeAll();
        makeBefore();
        before = tree();
    }
    void TearDown() override {
        removeAll();
        memoryRemove();
    }
    void expectBefore() {
        EXPECT_EQ(tree(), before);
        EXPECT_EQ(registryString(HKEY_CURRENT_USER, keyPath(), "Install Path"), "C:\\Old\\");
        EXPECT_EQ(registryString(HKEY_CURRENT_USER, keyPath(), "Written by another"), "<no value>");
        EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, keyPath() + "\\Deeper"));
        EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, journalKey()));
    }
    std::set<std::string> before;
};

TEST_F(Transaction, RollbackGivesBackTheStateBefore) {
    ASSERT_TRUE(transactionBegin(company().c_str(), kProduct));
    ASSERT_TRUE(keyExists(HKEY_LOCAL_MACHINE, journalKey()));
    makeChanges();
    // A failed first try and its retry: the retry's files replace the
    // first try's, and the rollback still ends at the state before.
    makeChanges();
    TransactionReport report = {};
    EXPECT_TRUE(transactionRollback(&report)) << report.text;
    EXPECT_EQ(report.failures, 0);
    EXPECT_FALSE(transactionActive());
    expectBefore();
}

TEST_F(Transaction, CommitKeepsTheNewVersionAndNothingElse) {
    ASSERT_TRUE(transactionBegin(company().c_str(), kProduct));
    makeChanges();
    ASSERT_TRUE(transactionCommit());
    std::set<std::string> expected = before;
    expected.erase(base() + "app\\old.txt = version 1.0\r\n");
    expected.erase(base() + "app\\uninst.exe = uninstaller 1.0");
    for (const char* s : {"app\\old.txt = version 1.1\r\n", "app\\new.txt = new\r\n", "made\\", "made\\above\\",
                          "made\\above\\deep.txt = deep", "app\\uninst.exe = uninstaller 1.1", "app\\bin\\",
                          "app\\bin\\tool.exe = tool", "app\\uninst.rec = record", "group\\", "group\\sub\\"})
        expected.insert(base() + s);
    EXPECT_EQ(tree(), expected);
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, journalKey()));
}

// The removal of an earlier installation in another folder: made once the
// commit is written and the asides are gone, with what the entry names;
// never by a rollback.
struct EarlierCall {
    int calls;
    std::string arguments;
    bool asidesLeft;
} gEarlier;

int recordEarlier(const char* program, const char* earlier, const char* digest) {
    ++gEarlier.calls;
    gEarlier.arguments = std::string(program) + "|" + earlier + "|" + digest;
    gEarlier.asidesLeft = false;
    for (const std::string& path : tree()) gEarlier.asidesLeft |= path.find(".~kst") != std::string::npos;
    return 1;
}

TEST_F(Transaction, TheEarlierInstallationIsRemovedOnlyOnceCommitted) {
    const std::string digest(64, 'c');
    transactionSetEarlierRemoval(recordEarlier);
    for (bool commit : {false, true}) {
        gEarlier = {};
        ASSERT_TRUE(transactionBegin(company().c_str(), kProduct));
        makeChanges();
        ASSERT_TRUE(transactionNoteEarlier("C:\\New\\uninst.exe", "C:\\Old\\uninst.exe", digest.c_str()));
        // Not a digest: refused.
        EXPECT_FALSE(transactionNoteEarlier("C:\\New\\uninst.exe", "C:\\Old\\uninst.exe", "12ab"));
        TransactionReport report = {};
        if (commit) ASSERT_TRUE(transactionCommit());
        else ASSERT_TRUE(transactionRollback(&report)) << report.text;
        EXPECT_EQ(gEarlier.calls, commit ? 1 : 0);
    }
    EXPECT_EQ(gEarlier.arguments, "C:\\New\\uninst.exe|C:\\Old\\uninst.exe|" + digest);
    EXPECT_FALSE(gEarlier.asidesLeft);
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, journalKey()));
    transactionSetEarlierRemoval(nullptr);
}

// A folder the installation made: the files made in it have no entries of
// their own and go with it (also one cut by a kill or left by another
// writer of the installation); a folder in it that the journal does not
// name is not entered and keeps it, which is reported.
TEST_F(Transaction, AFolderItMadeGoesWithItsFiles) {
    ASSERT_TRUE(transactionBegin(company().c_str(), kProduct));
    const std::string made = base() + "made\\";
    ASSERT_TRUE(transactionWriteFile((made + "a.txt").c_str(), "a", 1));
    ASSERT_TRUE(transactionWriteFileWhole((made + "uninst.exe").c_str(), "u", 1));
    ASSERT_TRUE(transactionPrepareFile((made + "uninst.rec").c_str()));
    ASSERT_TRUE(writeBytes(made + "uninst.rec.tmp", "a record cut short"));
    ASSERT_TRUE(transactionSetAside((made + "big.bin").c_str()));
    ASSERT_TRUE(writeBytes(made + "big.bin", "cut"));
    ASSERT_TRUE(transactionMakeFolders((made + "sub").c_str()));
    ASSERT_TRUE(transactionWriteFile((made + "sub\\b.txt").c_str(), "b", 1));
    ASSERT_TRUE(CreateDirectoryA((made + "foreign").c_str(), nullptr));
    ASSERT_TRUE(writeBytes(made + "foreign\\kept.txt", "kept"));
    TransactionReport report = {};
    EXPECT_FALSE(transactionRollback(&report));
    EXPECT_EQ(report.failures, 1);
    EXPECT_NE(std::strstr(report.text, "made (folder not empty)"), nullptr) << report.text;
    std::set<std::string> expected = before;
    for (const char* kept : {"made\\", "made\\foreign\\", "made\\foreign\\kept.txt = kept"}) expected.insert(base() + kept);
    EXPECT_EQ(tree(), expected);
}

// A file that cannot be put back is reported, not dropped silently.
TEST_F(Transaction, WhatCannotBeUndoneIsReported) {
    ASSERT_TRUE(transactionBegin(company().c_str(), kProduct));
    ASSERT_TRUE(transactionWriteFile((base() + "app\\new.txt").c_str(), "new", 3));
    HANDLE held = CreateFileA((base() + "app\\new.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TransactionReport report = {};
    EXPECT_FALSE(transactionRollback(&report));
    EXPECT_EQ(report.failures, 1);
    EXPECT_NE(std::strstr(report.text, "new.txt (could not be removed)"), nullptr) << report.text;
    CloseHandle(held);
}

// The child of the next case: makes the changes and is killed with the
// transaction open (no rollback, no commit, no exit handler).
int childKilledMidway() {
    memoryInit(kMemoryMaximum, 0);
    transactionBegin(company().c_str(), kProduct);
    makeChanges();
    TerminateProcess(GetCurrentProcess(), 9);
    return 0;
}

DWORD runChild(const std::string& argument) {
    std::string line = "\"" + gProgram + "\" " + argument;
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1000;
    if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1001);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

TEST_F(Transaction, AKilledProcessIsUndoneByTheNextStart) {
    // The child runs as another process of this test: its company name is
    // this process's.
    ASSERT_EQ(runChild("--kill-midway " + std::to_string(GetCurrentProcessId())), 9u);
    ASSERT_TRUE(keyExists(HKEY_LOCAL_MACHINE, journalKey()));
    EXPECT_NE(tree(), before);
    TransactionReport report = {};
    EXPECT_TRUE(transactionRecover(company().c_str(), kProduct, nullptr, 0, false, &report)) << report.text;
    expectBefore();
    // Nothing left to recover a second time.
    EXPECT_TRUE(transactionRecover(company().c_str(), kProduct, nullptr, 0, false, &report));
}

// A run killed between deleting its journal and the keys above it: the
// next start removes those when they are empty.
TEST_F(Transaction, EmptyKeysAboveTheJournalAreRemoved) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kestrel\\Journal", 0, nullptr, 0, KEY_READ, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    DWORD subKeys = 1;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    if (subKeys) GTEST_SKIP() << "another program's journal is open";
    TransactionReport report = {};
    EXPECT_TRUE(transactionRecover(company().c_str(), kProduct, nullptr, 0, false, &report));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, "Software\\Kestrel\\Journal"));
}

// A program of the installation still running (a killed setup program's
// registration run): the rollback waits for it before it undoes anything.
TEST_F(Transaction, TheRollbackWaitsForAProgramOfTheInstallation) {
    const std::string copy = base() + "app\\runner.exe";
    ASSERT_TRUE(CopyFileA(gProgram.c_str(), copy.c_str(), FALSE));
    ASSERT_TRUE(transactionBegin(company().c_str(), kProduct));
    ASSERT_TRUE(transactionNoteRun(copy.c_str()));
    std::string line = "\"" + copy + "\" --sleep 1500";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    Sleep(300);  // running
    TransactionReport report = {};
    EXPECT_TRUE(transactionRollback(&report)) << report.text;
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), WAIT_OBJECT_0) << "the rollback did not wait for the program";
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    DeleteFileA(copy.c_str());
}

// The child of the next case: 3 when it got the product, 4 when not.
int childClaims() { return transactionClaimProduct(company().c_str(), kProduct) ? 3 : 4; }

TEST(TransactionClaim, OneProcessPerProduct) {
    EXPECT_EQ(runChild("--claim " + std::to_string(GetCurrentProcessId())), 3u);
    ASSERT_TRUE(transactionClaimProduct(company().c_str(), kProduct));
    EXPECT_EQ(runChild("--claim " + std::to_string(GetCurrentProcessId())), 4u);
}

}  // namespace

// The children take the parent's process id for their names.
DWORD gParent = 0;

int main(int argc, char** argv) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    gProgram = self;
    if (argc == 3 && std::strcmp(argv[1], "--sleep") == 0) {
        Sleep(static_cast<DWORD>(std::stoul(argv[2])));
        return 0;
    }
    if (argc == 3) {
        gParent = static_cast<DWORD>(std::stoul(argv[2]));
        if (std::strcmp(argv[1], "--kill-midway") == 0) return childKilledMidway();
        if (std::strcmp(argv[1], "--claim") == 0) return childClaims();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
