// The script walk: catches a file of the FILE LIST missed or placed
// elsewhere than INSTALL placed it (macros, a later FILE LIST, a second
// INSTALL), a group level or shortcut missed, an unregistering OLE taken
// for a component, a command read with a field too few (every later
// command misread), and a cut or unknown script read beyond its end or
// taken as whole.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "str/str.h"
#include "support/guarded-buffer.h"
#include "uninstaller/script-walk.h"

namespace {

// One command line as the packer writes it.
std::string command(const std::string& keyword, const std::vector<std::string>& fields = {}) {
    std::string s = "\x16" + keyword + ":";
    for (size_t i = 0; i < fields.size(); ++i) s += (i ? "\x16" : "") + fields[i];
    return s + "\r\n";
}

// The two macro directories the tests use; "$" with another character
// and plain names land in the installation's path, as in the program.
int fakeExpand(const char* installPath, const char* name, char* output, size_t capacity) {
    std::string path;
    if (name[0] == '$') {
        path = name[1] == '1' ? "C:\\windows\\" : name[1] == '2' ? "C:\\windows\\system32\\" : installPath;
        path += name[1] ? name + 2 : "";
    } else {
        path = std::string(installPath) + name;
    }
    if (path.size() + 1 > capacity) return 0;
    std::memcpy(output, path.c_str(), path.size() + 1);
    return 1;
}

const WalkPlaces kPlaces = {"C:\\Apps\\Gadget\\", "C:\\Menu\\Programs\\", fakeExpand};

class Walk : public ::testing::Test {
protected:
    void SetUp() override { memoryInit(kMemoryMaximum, 0); }
    void TearDown() override { recordRelease(&record); }

    // Collects from a guarded copy of the script (its zero byte the last
    // before the guard page).
    int collect(const std::string& script) {
        testsupport::GuardedBuffer buffer(script.size() + 1);
        std::memcpy(buffer.data(), script.data(), script.size());
        buffer.data()[script.size()] = 0;
        return collectInstallation(reinterpret_cast<const char*>(buffer.data()), int32_t(script.size()), kPlaces,
                                   &record);
    }
    std::vector<std::string> paths(char kind) const {
        std::vector<std::string> v;
        for (int32_t i = 0; i < record.count; ++i)
            if (record.entries[i].kind == kind)
                v.push_back(std::string(record.entries[i].path) +
                            (kind == RECORD_VALUE ? std::string("|") + record.entries[i].name : ""));
        return v;
    }
    InstallRecord record = {};
};

using Paths = std::vector<std::string>;

TEST_F(Walk, TheFilesOfEachInstallWhereInstallPutThem) {
    const std::string script = "preamble\r\n" + command("COMPANY NAME", {"Acme"}) +
                               command("PRODUCT NAME", {"Gadget"}) +
                               command("FILE LIST", {"never.txt"}) +
                               command("file list", {"gadget.exe,$1gadget.ini,docs\\readme.txt,$9odd.txt, blank.txt"}) +
                               command("STRING", {"1", "Arial", "0", "0.1", "0", "0", "255,255,255", "LEFT", "Hi"}) +
                               command("INSTALL") + command("FILE LIST", {"$2part.dll"}) +
                               command("INSTALL") + command("FILE LIST", {"after.txt"});
    ASSERT_TRUE(collect(script));
    EXPECT_EQ(paths(RECORD_FILE), (Paths{"C:\\Apps\\Gadget\\gadget.exe", "C:\\windows\\gadget.ini",
                                         "C:\\Apps\\Gadget\\docs\\readme.txt", "C:\\Apps\\Gadget\\odd.txt",
                                         "C:\\Apps\\Gadget\\ blank.txt", "C:\\windows\\system32\\part.dll"}));
    for (int32_t i = 0; i < record.count; ++i) {
        EXPECT_EQ(record.entries[i].size, 0u);
        EXPECT_EQ(record.entries[i].crc, 0u);
    }
}

TEST_F(Walk, GroupsShortcutsComponentsAndRegistry) {
    const std::string script =
        command("COMPANY NAME", {"Acme"}) + command("PRODUCT NAME", {"Gadget"}) +
        command("REGISTRY PATH", {"Software\\Acme\\Gadget"}) + command("UNINSTALL NAME", {"uninst.exe"}) +
        command("ADD ITEM", {"0", "top.exe", "", "Top"}) + command("CREATE GROUP", {"Acme\\Gadget"}) +
        command("ADD ITEM", {"-1", "gadget.exe", "-x", "Gadget"}) + command("FILE LIST", {"gadget.exe"}) +
        command("INSTALL") + command("OLE", {"register", "parts.dll"}) +
        command("OLE", {"UNREGISTER", "other.dll"}) + command("OLE", {"REGISTER", "$2sys.dll"}) +
        command("REGISTER", {"", ""}) + command("EXECUTE", {"1", "0", "notepad.exe", "readme.txt"}) +
        command("DONE", {"Done."});
    ASSERT_TRUE(collect(script));
    EXPECT_EQ(paths(RECORD_GROUP), (Paths{"C:\\Menu\\Programs\\Acme\\Gadget", "C:\\Menu\\Programs\\Acme"}));
    EXPECT_EQ(paths(RECORD_SHORTCUT),
              (Paths{"C:\\Menu\\Programs\\Top.lnk", "C:\\Menu\\Programs\\Acme\\Gadget\\Gadget.lnk"}));
    EXPECT_EQ(paths(RECORD_COMPONENT), (Paths{"C:\\Apps\\Gadget\\parts.dll", "C:\\windows\\system32\\sys.dll"}));
    const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Gadget";
    EXPECT_EQ(paths(RECORD_VALUE), (Paths{"Software\\Acme\\Gadget|Install Path", key + "|DisplayName",
                                          key + "|UninstallString"}));
    ASSERT_EQ(paths(RECORD_KEY), (Paths{"Software\\Acme\\Gadget", key}));
    for (int32_t i = 0; i < record.count; ++i) {
        const RecordEntry& e = record.entries[i];
        if (e.kind == RECORD_KEY) {
            EXPECT_EQ(e.levels, e.root == 1 ? 2 : 1) << e.path;
        }
        if (e.kind == RECORD_VALUE || e.kind == RECORD_KEY) {
            EXPECT_EQ(e.root, std::strstr(e.path, "Uninstall") ? 4 : 1) << e.path;
        }
    }
}

// Without UNINSTALL NAME, DONE writes no uninstall entry; without REGISTRY
// PATH, INSTALL writes no value.
TEST_F(Walk, NoUninstallNameNoRegistryPathNoKeys) {
    ASSERT_TRUE(collect(command("FILE LIST", {"a.txt"}) + command("INSTALL") + command("DONE", {"Done."})));
    EXPECT_EQ(paths(RECORD_KEY), Paths{});
    EXPECT_EQ(paths(RECORD_VALUE), Paths{});
    EXPECT_EQ(paths(RECORD_FILE), Paths{"C:\\Apps\\Gadget\\a.txt"});
}

TEST_F(Walk, SettingsAreTheLastOfEach) {
    const std::string script = command("COMPANY NAME", {"First"}) + command("COMPANY NAME", {"Acme"}) +
                               command("PRODUCT NAME", {"Gadget"}) + command("PRODUCT VERSION", {"1.1"}) +
                               command("INSTALL DIR", {"Acme\\Gadget"}) + command("UPDATE URL", {"http://x/"}) +
                               command("UNINSTALL NAME", {"$3uninst.exe"}) + command("BREAK") +
                               command("REGISTER", {"", ""});
    ProductSettings s;
    ASSERT_TRUE(readProductSettings(script.c_str(), int32_t(script.size()), &s));
    EXPECT_STREQ(s.companyName, "Acme");
    EXPECT_STREQ(s.productName, "Gadget");
    EXPECT_STREQ(s.productVersion, "1.1");
    EXPECT_STREQ(s.installDir, "Acme\\Gadget\\");
    EXPECT_STREQ(s.updateUrl, "http://x/");
    EXPECT_STREQ(s.uninstallName, "$3uninst.exe");
    EXPECT_TRUE(s.hasRegister);
    char key[kRecordPathSize];
    ASSERT_TRUE(uninstallKeyPath(s, key, sizeof key));
    EXPECT_STREQ(key, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Gadget");
}

TEST_F(Walk, ScriptsThatDoNotParseAreRefused) {
    const std::string good = command("FILE LIST", {"a.txt"}) + command("ADD ITEM", {"0", "a.txt", "", "A"});
    struct Bad {
        const char* name;
        std::string script;
    } cases[] = {
        {"unknown keyword", good + command("FROBNICATE")},
        {"empty keyword", "\x16:\r\n"},
        // The runner skips the byte behind what a command read: with two
        // empty fields too many, the third 0x16 starts a command.
        {"empty fields too many", command("COMPANY NAME", {"Acme", "", "", ""})},
        {"cut inside a command's fields", good.substr(0, good.size() - 8)},
        {"keyword without a colon", "\x16" + std::string(60, 'A')},
    };
    for (const Bad& b : cases) {
        EXPECT_FALSE(collect(b.script)) << b.name;
        recordRelease(&record);
    }
    EXPECT_TRUE(collect(good));
}

}  // namespace
