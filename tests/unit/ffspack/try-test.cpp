// ffspack try's readers and report, from work folders and files made here:
// the registry file parser, the shortcut parser, the snapshots' reading and
// the report in both forms. Catches: a run reported clean although a
// snapshot or a shortcut's copy is missing (the comparisons would be
// skipped), registry escapes and continued lines read wrongly, a shortcut
// string cut or left in its ANSI bytes, and a JSON report that is not
// valid UTF-8 or loses a field.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "try-harness/report.h"
#include "try-harness/shortcut.h"
#include "try-harness/snapshot.h"
#include "support/temp-folder.h"

namespace {

// ---- Registry files -------------------------------------------------------

TEST(TryRegistry, ParsesKeysValuesEscapesAndContinuedLines) {
    const std::string text =
        "WINE REGISTRY Version 2\r\n"
        ";; All keys relative to \\\\Machine\r\n"
        "\r\n"
        "[Software\\\\Acme\\\\Gadget] 1700000000\r\n"
        "#time=1d9\r\n"
        "@=\"default\"\r\n"
        "\"Install Path\"=\"C:\\\\Program Files\\\\Gadget\\\\\"\r\n"
        "\"Quote \\\"q\\\"\"=dword:00000001\r\n"
        "\"Long\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "[Software\\\\Empty]\r\n";
    RegistrySnapshot out;
    parseRegistryText(text, "HKEY_LOCAL_MACHINE", out);
    ASSERT_EQ(out.size(), 2u);
    const auto& values = out["HKEY_LOCAL_MACHINE\\Software\\Acme\\Gadget"];
    EXPECT_EQ(values.at(""), "\"default\"");
    EXPECT_EQ(values.at("Install Path"), "\"C:\\\\Program Files\\\\Gadget\\\\\"");
    EXPECT_EQ(values.at("Quote \"q\""), "dword:00000001");
    EXPECT_EQ(values.at("Long"), "hex:01,02,03,04");
    EXPECT_TRUE(out["HKEY_LOCAL_MACHINE\\Software\\Empty"].empty());
}

TEST(TryRegistry, ChangesLeaveOutWinesOwnKeys) {
    RegistrySnapshot before, after;
    before["HKEY_CURRENT_USER\\Software\\Acme"]["a"] = "1";
    after = before;
    after["HKEY_CURRENT_USER\\Software\\Acme"]["a"] = "2";
    after["HKEY_CURRENT_USER\\Software\\Acme\\New"]["b"] = "3";
    after["HKEY_CURRENT_USER\\Software\\Wine\\Fonts"]["c"] = "4";
    const std::vector<RegistryChange> changes = registryChanges(before, after);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].newKey);
    EXPECT_EQ(changes[0].values, (std::vector<std::pair<std::string, std::string>>{{"a", "2"}}));
    EXPECT_TRUE(changes[1].newKey);
    EXPECT_EQ(changes[1].key, "HKEY_CURRENT_USER\\Software\\Acme\\New");
}

// ---- Shortcut files -------------------------------------------------------

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
// A counted string; Wine counts a terminating zero in (zero: true).
void counted(Bytes& b, const std::string& s, bool unicode, bool zero) {
    const std::string text = zero ? s + std::string(1, '\0') : s;
    put16(b, uint32_t(text.size()));
    for (char c : text) {
        b.push_back(uint8_t(c));
        if (unicode) b.push_back(0);
    }
}

// A shortcut as the shell writes one: header, link info with a local base
// path, then the name, working folder, arguments and icon strings.
Bytes shortcutBytes(const std::string& target, bool unicode, bool zero = false) {
    const uint32_t kHasLinkInfo = 1u << 1, kHasName = 1u << 2, kHasWorkingDir = 1u << 4,
                   kHasArguments = 1u << 5, kHasIconLocation = 1u << 6, kIsUnicode = 1u << 7;
    Bytes b;
    put32(b, 0x4C);
    b.resize(0x14, 0);  // the class id
    put32(b, kHasLinkInfo | kHasName | kHasWorkingDir | kHasArguments | kHasIconLocation |
                 (unicode ? kIsUnicode : 0));
    b.resize(0x4C, 0);
    const uint32_t infoSize = 0x1C + uint32_t(target.size()) + 2;
    put32(b, infoSize);
    put32(b, 0x1C);              // header size
    put32(b, 1);                 // a volume and a local base path
    put32(b, 0);                 // volume id (not read)
    put32(b, 0x1C);              // local base path
    put32(b, 0);                 // network
    put32(b, infoSize - 1);      // the common path suffix: empty
    for (char c : target) b.push_back(uint8_t(c));
    b.push_back(0);
    b.push_back(0);
    counted(b, "Gadget \xE9", unicode, zero);  // e acute: 0xE9 in code page 1252
    counted(b, "C:\\Gadget", unicode, zero);
    counted(b, "-x", unicode, zero);
    counted(b, "C:\\Gadget\\g.ico", unicode, zero);
    return b;
}

TEST(TryShortcut, ReadsTheTargetAndStringsAsUtf8) {
    for (bool unicode : {false, true})
        for (bool zero : {false, true}) {
            SCOPED_TRACE(std::string(unicode ? "unicode" : "ANSI") + (zero ? ", zero counted in" : ""));
            Shortcut link;
            ASSERT_TRUE(parseShortcut(shortcutBytes("C:\\Gadget\\gadget.exe", unicode, zero), link));
            EXPECT_EQ(link.target, "C:\\Gadget\\gadget.exe");
            EXPECT_EQ(link.description, "Gadget \xC3\xA9");
            EXPECT_EQ(link.workingDirectory, "C:\\Gadget");
            EXPECT_EQ(link.arguments, "-x");
            EXPECT_EQ(link.iconLocation, "C:\\Gadget\\g.ico");
        }
}

TEST(TryShortcut, RefusesOtherFilesAndCutOnes) {
    Shortcut link;
    EXPECT_FALSE(parseShortcut(Bytes(), link));
    EXPECT_FALSE(parseShortcut(Bytes(0x4C, 0), link));  // the header size is wrong
    const Bytes whole = shortcutBytes("C:\\a.exe", false);
    for (size_t cut : {size_t(0x4C), size_t(0x4C + 10), whole.size() - 1}) {
        EXPECT_FALSE(parseShortcut(Bytes(whole.begin(), whole.begin() + long(cut)), link)) << cut;
    }
}

// ---- The helper's work folder and the report ------------------------------

// A work folder as try.sh leaves it: the product's file and key appear with
// the installation and go with the removal.
struct Work {
    TempFolder folder;
    Work() {
        writeTextFile(folder / "result", "install_rc=0\nuninstall_rc=0\nuninstall_command=C:\\Gadget\\uninst.exe\n");
        for (const char* name : {"before", "installed", "after"}) {
            const bool installed = std::string(name) == "installed";
            std::string files = "d\t0\t1.0\twindows\n";
            if (installed) files += "f\t5\t2.0\tGadget/gadget.exe\nf\t90\t2.0\tGadget/Gadget.lnk\n";
            writeTextFile(folder / ("files-" + std::string(name)), files);
            std::string user = "WINE REGISTRY Version 2\n";
            if (installed) user += "[Software\\\\Acme\\\\Gadget]\n\"Install Path\"=\"C:\\\\Gadget\\\\\"\n";
            writeTextFile(folder / ("reg-" + std::string(name) + "/user.reg"), user);
            writeTextFile(folder / ("reg-" + std::string(name) + "/system.reg"), "WINE REGISTRY Version 2\n");
        }
        const Bytes link = shortcutBytes("C:\\Gadget\\gadget.exe", false);
        writeTextFile(folder / "links/Gadget/Gadget.lnk", std::string(link.begin(), link.end()));
    }
};

TEST(TryWork, AWholeRunIsClean) {
    Work work;
    TryReport report;
    ASSERT_TRUE(readTryWork(work.folder.path(), report));
    EXPECT_TRUE(report.missing.empty());
    ASSERT_EQ(report.written.size(), 2u);
    ASSERT_EQ(report.registry.size(), 1u);
    ASSERT_EQ(report.shortcuts.size(), 1u);
    EXPECT_EQ(report.shortcuts[0].second.target, "C:\\Gadget\\gadget.exe");
    EXPECT_TRUE(tryClean(report));
    EXPECT_NE(tryReportText(report).find("result: installed and removed cleanly"), std::string::npos);
}

TEST(TryWork, MissingEvidenceFailsTheRunAndIsNamed) {
    struct Case {
        const char* remove;  // what the helper did not leave
        const char* missing;
    } cases[] = {
        {"files-installed", "files-installed"},
        {"files-before", "files-before"},
        {"files-after", "files-after"},
        {"reg-installed/system.reg", "reg-installed/system.reg"},
        {"reg-after/user.reg", "reg-after/user.reg"},
        {"reg-before", "reg-before/system.reg"},
        {"links/Gadget/Gadget.lnk", "links/Gadget/Gadget.lnk"},
    };
    for (const Case& c : cases) {
        Work work;
        std::error_code ec;
        std::filesystem::remove_all(work.folder / c.remove, ec);
        TryReport report;
        ASSERT_TRUE(readTryWork(work.folder.path(), report)) << c.remove;
        ASSERT_FALSE(report.missing.empty()) << c.remove;
        EXPECT_EQ(report.missing[0], c.missing) << c.remove;
        EXPECT_FALSE(tryClean(report)) << c.remove;
        const std::string text = tryReportText(report);
        EXPECT_NE(text.find("evidence missing"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("  ") + c.missing + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("result: FAILED"), std::string::npos) << text;
        const nlohmann::json json = nlohmann::json::parse(tryReportJson(report));
        EXPECT_FALSE(json["ok"].get<bool>());
        EXPECT_EQ(json["missing"][0], c.missing);
    }
}

// The JSON report holds every field of the text one, as valid UTF-8 even
// when a text is not (a byte of another code page is replaced).
TEST(TryWork, TheJsonReportHoldsTheRunAsUtf8) {
    Work work;
    TryReport report;
    ASSERT_TRUE(readTryWork(work.folder.path(), report));
    report.installer = "setup\xE9.exe";  // not UTF-8
    report.notes.push_back("a note");
    const nlohmann::json json = nlohmann::json::parse(tryReportJson(report));
    EXPECT_TRUE(json["ok"].get<bool>());
    EXPECT_EQ(json["installer"], "setup\xEF\xBF\xBD.exe");
    EXPECT_EQ(json["mode"], "silent");
    EXPECT_TRUE(json["missing"].empty());
    EXPECT_EQ(json["install"]["exit_code"], 0);
    ASSERT_EQ(json["install"]["files"].size(), 2u);
    EXPECT_EQ(json["install"]["files"][0]["path"], "C:\\Gadget\\Gadget.lnk");
    EXPECT_EQ(json["install"]["files"][0]["size"], 90);
    EXPECT_EQ(json["install"]["registry"][0]["values"]["Install Path"], "C:\\Gadget\\");
    EXPECT_EQ(json["install"]["shortcuts"][0]["target"], "C:\\Gadget\\gadget.exe");
    EXPECT_EQ(json["install"]["shortcuts"][0]["description"], "Gadget \xC3\xA9");
    EXPECT_EQ(json["uninstall"]["command"], "C:\\Gadget\\uninst.exe");
    EXPECT_TRUE(json["uninstall"]["left_files"].empty());
    EXPECT_EQ(json["notes"][0], "a note");
}

TEST(TryWork, NoResultMeansTheHelperFailedBeforeItBegan) {
    Work work;
    std::error_code ec;
    std::filesystem::remove(work.folder / "result", ec);
    TryReport report;
    EXPECT_FALSE(readTryWork(work.folder.path(), report));
}

}  // namespace
