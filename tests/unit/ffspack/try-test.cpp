// ffspack try's harness, from prefixes and files made here: the registry
// file parser, the shortcut parser, the pictures of a prefix, the report in
// both forms, the uninstall entry's command, and (on Linux) the programs
// started under a time limit. Catches: a run reported clean although a
// picture or a shortcut could not be read (the comparisons would be
// skipped), a temporary folder counted or a link followed, registry escapes
// and continued lines read wrongly, a shortcut string cut or left in its
// ANSI bytes, a JSON report that is not valid UTF-8 or loses a field, the
// wrong uninstall entry or command, and a program that outlives its time
// limit (with what it started).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>


#include <nlohmann/json.hpp>

#include "try-harness/report.h"
#include "try-harness/shortcut.h"
#include "try-harness/platform.h"
#include "try-harness/snapshot.h"
#include "try-harness/wine-run.h"
#include "support/temp-folder.h"

namespace {

namespace fs = std::filesystem;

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

TEST(TryRegistry, StringsAndKeysHaveTheirEscapesUndone) {
    const struct {
        const char* data;
        const char* text;
    } cases[] = {
        {"\"C:\\\\Gadget\\\\\"", "C:\\Gadget\\"},
        {"\"say \\\"hi\\\"\"", "say \"hi\""},
        {"\"caf\\xe9\"", "caf\xC3\xA9"},               // beyond ASCII: \x and the UTF-16 unit
        {"\"\\x4e2d\\x6587\"", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"\"a\\tb\\nc\"", "a\tb\nc"},
        {"str(2):\"%ProgramFiles%\\\\Gadget\"", "%ProgramFiles%\\Gadget"},
        {"dword:00000001", "dword:00000001"},           // not a string: as it stands
        {"hex:01,02", "hex:01,02"},
        {"\"\"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(registryString(c.data), c.text) << c.data;
    RegistrySnapshot out;
    parseRegistryText("[Software\\\\Caf\\xe9 \\[1\\]] 1700000000\n\"Na\\xefve\"=\"x\"\n", "HKEY_CURRENT_USER", out);
    ASSERT_EQ(out.count("HKEY_CURRENT_USER\\Software\\Caf\xC3\xA9 [1]"), 1u);
    EXPECT_EQ(out["HKEY_CURRENT_USER\\Software\\Caf\xC3\xA9 [1]"].count("Na\xC3\xAFve"), 1u);
}

// ---- Pictures of a prefix and the report ----------------------------------

constexpr const char* kRegistryHeader = "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n";
constexpr const char* kUninstallKey =
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Acme Gadget] 1700000000\n"
    "\"DisplayName\"=\"Acme Gadget\"\n"
    "\"QuietUninstallString\"=\"\\\"C:\\\\Gadget\\\\uninst.exe\\\" /S\"\n"
    "\"UninstallString\"=\"\\\"C:\\\\Gadget\\\\uninst.exe\\\"\"\n";

// A prefix as Wine leaves it, made here: drive C with a file, temporary
// folders (in any case) and the two registry files; install() and remove()
// do what an installation of the product Gadget and its removal do.
struct Prefix {
    TempFolder folder;
    Prefix() {
        writeTextFile(folder / "drive_c/windows/win.ini", "[windows]\n");
        writeTextFile(folder / "drive_c/windows/temp/wine-1.tmp", "scratch");
        writeTextFile(folder / "drive_c/users/me/AppData/Local/Temp/a.txt", "scratch");
        writeTextFile(folder / "drive_c/users/me/TEMP/b.txt", "scratch");
        writeTextFile(folder / "system.reg", kRegistryHeader);
        writeTextFile(folder / "user.reg", kRegistryHeader);
    }
    void install() {
        writeTextFile(folder / "drive_c/Gadget/gadget.exe", "12345");
        const Bytes link = shortcutBytes("C:\\Gadget\\gadget.exe", false);
        writeTextFile(folder / "drive_c/Gadget/Gadget.lnk", std::string(link.begin(), link.end()));
        writeTextFile(folder / "drive_c/windows/temp/setup-log.txt", "written in a temporary folder");
        writeTextFile(folder / "system.reg", std::string(kRegistryHeader) + kUninstallKey);
        writeTextFile(folder / "user.reg", std::string(kRegistryHeader) +
                                               "[Software\\\\Acme\\\\Gadget]\n\"Install Path\"=\"C:\\\\Gadget\\\\\"\n");
    }
    void remove() {
        std::error_code ec;
        fs::remove_all(folder / "drive_c/Gadget", ec);
        writeTextFile(folder / "system.reg", kRegistryHeader);
        writeTextFile(folder / "user.reg", kRegistryHeader);
    }
    PrefixSnapshot take(const char* name) { return takeSnapshot(folder.path(), name, std::string(name) == "installed"); }
};

// The report of a whole run over the prefix: before, installed, removed.
TryReport runOver(Prefix& prefix, void (*afterInstall)(Prefix&) = nullptr) {
    TryReport report;
    const PrefixSnapshot before = prefix.take("before");
    prefix.install();
    if (afterInstall) afterInstall(prefix);
    const PrefixSnapshot installed = prefix.take("installed");
    prefix.remove();
    const PrefixSnapshot after = prefix.take("after");
    report.installExit = report.uninstallExit = 0;
    report.uninstallCommand = "\"C:\\Gadget\\uninst.exe\" /S";
    compareSnapshots(before, installed, &after, report);
    return report;
}

TEST(TrySnapshot, HoldsDriveCWithoutTemporaryFoldersAndBothRegistries) {
    Prefix prefix;
    prefix.install();
    const PrefixSnapshot picture = prefix.take("installed");
    EXPECT_TRUE(picture.missing.empty());
    std::vector<std::string> paths;
    for (const auto& [path, state] : picture.files) paths.push_back(path + (state.folder ? "/" : ""));
    EXPECT_EQ(paths, (std::vector<std::string>{"Gadget/", "Gadget/Gadget.lnk", "Gadget/gadget.exe", "users/",
                                               "users/me/", "users/me/AppData/", "users/me/AppData/Local/",
                                               "windows/", "windows/win.ini"}));
    EXPECT_EQ(picture.files.at("Gadget/gadget.exe").size, 5u);
    EXPECT_EQ(picture.registry.count("HKEY_CURRENT_USER\\Software\\Acme\\Gadget"), 1u);
    EXPECT_EQ(picture.registry.count("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Acme Gadget"), 1u);
    ASSERT_EQ(picture.shortcuts.count("Gadget/Gadget.lnk"), 1u);
    EXPECT_EQ(picture.shortcuts.at("Gadget/Gadget.lnk").target, "C:\\Gadget\\gadget.exe");
    EXPECT_TRUE(prefix.take("before").shortcuts.empty());  // read only when asked
}

TEST(TrySnapshot, AFileRewrittenWithTheSameSizeIsChanged) {
    Prefix prefix;
    const PrefixSnapshot before = prefix.take("before");
    std::error_code ec;
    const std::string ini = prefix.folder / "drive_c/windows/win.ini";
    fs::last_write_time(ini, fs::last_write_time(ini, ec) + std::chrono::seconds(5), ec);
    const std::vector<FileChange> changes = fileChanges(before.files, prefix.take("after").files, true);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].path, "C:\\windows\\win.ini");
    EXPECT_TRUE(changes[0].changed);
}

#ifndef _WIN32
// Wine's drive letters and the user's Desktop are links out of the prefix:
// a link is one entry, never walked into.
TEST(TrySnapshot, ALinkIsAnEntryNotAFolderToWalk) {
    Prefix prefix;
    std::error_code ec;
    fs::create_directory_symlink("/", prefix.folder / "drive_c/users/me/Desktop", ec);
    ASSERT_FALSE(ec) << ec.message();
    const PrefixSnapshot picture = prefix.take("before");
    EXPECT_TRUE(picture.missing.empty());
    ASSERT_EQ(picture.files.count("users/me/Desktop"), 1u);
    EXPECT_FALSE(picture.files.at("users/me/Desktop").folder);
    EXPECT_EQ(picture.files.at("users/me/Desktop").size, 1u);  // the length of "/"
    EXPECT_EQ(picture.files.count("users/me/Desktop/usr"), 0u);
}
#endif

TEST(TryReport, AWholeRunIsClean) {
    Prefix prefix;
    const TryReport report = runOver(prefix);
    EXPECT_TRUE(report.missing.empty());
    ASSERT_EQ(report.written.size(), 2u);
    EXPECT_EQ(report.written[0].path, "C:\\Gadget\\Gadget.lnk");
    ASSERT_EQ(report.registry.size(), 2u);
    ASSERT_EQ(report.shortcuts.size(), 1u);
    EXPECT_EQ(report.shortcuts[0].second.target, "C:\\Gadget\\gadget.exe");
    EXPECT_TRUE(tryClean(report));
    EXPECT_NE(tryReportText(report).find("result: installed and removed cleanly"), std::string::npos);
}

// The removal takes the shortcut but leaves the program and the product's key.
TEST(TryReport, WhatTheRemovalLeftFailsTheRun) {
    Prefix prefix;
    const PrefixSnapshot before = prefix.take("before");
    prefix.install();
    const PrefixSnapshot installed = prefix.take("installed");
    std::error_code ec;
    fs::remove(prefix.folder / "drive_c/Gadget/Gadget.lnk", ec);
    writeTextFile(prefix.folder / "system.reg", kRegistryHeader);
    const PrefixSnapshot after = prefix.take("after");
    TryReport report;
    report.installExit = report.uninstallExit = 0;
    compareSnapshots(before, installed, &after, report);
    std::vector<std::string> left;
    for (const FileChange& f : report.leftFiles) left.push_back(f.path);
    EXPECT_EQ(left, (std::vector<std::string>{"C:\\Gadget", "C:\\Gadget\\gadget.exe"}));
    ASSERT_EQ(report.leftRegistry.size(), 1u);
    EXPECT_EQ(report.leftRegistry[0].key, "HKEY_CURRENT_USER\\Software\\Acme\\Gadget");
    EXPECT_FALSE(tryClean(report));
    const std::string text = tryReportText(report);
    EXPECT_NE(text.find("left after the removal:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    Install Path = C:\\Gadget\\\n"), std::string::npos) << text;
}

TEST(TryReport, MissingEvidenceFailsTheRunAndIsNamed) {
    struct Case {
        const char* remove;  // taken away before the picture
        const char* picture;
        const char* missing;  // what the report names first
    } cases[] = {
        {"drive_c", "before", "before: drive C"},
        {"system.reg", "before", "before: system.reg"},
        {"system.reg", "installed", "installed: system.reg"},
        {"user.reg", "after", "after: user.reg"},
        {"drive_c", "after", "after: drive C"},
#ifndef _WIN32
        {"drive_c/Gadget/Gadget.lnk", "installed", "installed: C:\\Gadget\\Gadget.lnk"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.picture) + " without " + c.remove);
        Prefix prefix;
        std::error_code ec;
        auto take = [&](const char* name) {
            if (std::string(name) == c.picture) {
                fs::remove_all(prefix.folder / c.remove, ec);
                // A shortcut that cannot be read at all: a link to nothing.
                if (std::string(c.remove).find(".lnk") != std::string::npos)
                    fs::create_symlink("nowhere", prefix.folder / c.remove, ec);
            }
            return prefix.take(name);
        };
        const PrefixSnapshot before = take("before");
        prefix.install();
        const PrefixSnapshot installed = take("installed");
        prefix.remove();
        const PrefixSnapshot after = take("after");
        TryReport report;
        report.installExit = report.uninstallExit = 0;
        compareSnapshots(before, installed, &after, report);
        ASSERT_FALSE(report.missing.empty());
        EXPECT_EQ(report.missing[0].compare(0, std::string(c.missing).size(), c.missing), 0) << report.missing[0];
        EXPECT_FALSE(tryClean(report));
        const std::string text = tryReportText(report);
        EXPECT_NE(text.find("evidence missing"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("  ") + c.missing), std::string::npos) << text;
        EXPECT_NE(text.find("result: FAILED"), std::string::npos) << text;
        const nlohmann::json json = nlohmann::json::parse(tryReportJson(report));
        EXPECT_FALSE(json["ok"].get<bool>());
        EXPECT_EQ(json["missing"][0], report.missing[0]);
    }
}

// The JSON report holds every field of the text one, as valid UTF-8 even
// when a text is not (a byte of another code page is replaced).
TEST(TryReport, TheJsonReportHoldsTheRunAsUtf8) {
    Prefix prefix;
    TryReport report = runOver(prefix);
    report.installer = "setup\xE9.exe";  // not UTF-8
    report.notes.push_back("a note");
    const nlohmann::json json = nlohmann::json::parse(tryReportJson(report));
    EXPECT_TRUE(json["ok"].get<bool>());
    EXPECT_EQ(json["installer"], "setup\xEF\xBF\xBD.exe");
    EXPECT_EQ(json["mode"], "silent");
    EXPECT_TRUE(json["missing"].empty());
    EXPECT_EQ(json["install"]["exit_code"], 0);
    ASSERT_EQ(json["install"]["files"].size(), 2u);
    EXPECT_EQ(json["install"]["files"][1]["path"], "C:\\Gadget\\gadget.exe");
    EXPECT_EQ(json["install"]["files"][1]["size"], 5);
    EXPECT_EQ(json["install"]["registry"][0]["values"]["Install Path"], "C:\\Gadget\\");
    EXPECT_EQ(json["install"]["shortcuts"][0]["target"], "C:\\Gadget\\gadget.exe");
    EXPECT_EQ(json["install"]["shortcuts"][0]["description"], "Gadget \xC3\xA9");
    EXPECT_EQ(json["uninstall"]["command"], "\"C:\\Gadget\\uninst.exe\" /S");
    EXPECT_TRUE(json["uninstall"]["left_files"].empty());
    EXPECT_EQ(json["notes"][0], "a note");
}

// ---- The uninstall entry and its command ----------------------------------

TEST(TryUninstall, TheEntryIsTheNewKeyDirectlyBelowTheList) {
    const std::string list = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    RegistrySnapshot before;
    before[list + "Wine Gecko"]["QuietUninstallString"] = "\"gecko.exe /S\"";
    struct Case {
        const char* key;  // the key the installation added
        const char* value;
        const char* data;
        const char* command;  // "" for none
        const char* note;
    } cases[] = {
        {"Acme Gadget", "QuietUninstallString", "\"\\\"C:\\\\Gadget\\\\uninst.exe\\\" /S\"",
         "\"C:\\Gadget\\uninst.exe\" /S", ""},
        {"Acme Gadget", "quietuninstallstring", "\"C:\\\\u.exe /S\"", "C:\\u.exe /S", ""},
        {"Acme Gadget", "UninstallString", "\"C:\\\\u.exe\"", "", "the uninstall entry " },
        {"Acme Gadget\\Sub", "QuietUninstallString", "\"C:\\\\u.exe\"", "", "the installation added no entry"},
        {"Wine Gecko", "QuietUninstallString", "\"gecko.exe /S\"", "", "the installation added no entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        RegistrySnapshot installed = before;
        installed[list + c.key][c.value] = c.data;
        std::string command, note;
        EXPECT_EQ(findUninstallCommand(before, installed, "QuietUninstallString", &command, &note), *c.command != 0);
        EXPECT_EQ(command, c.command);
        EXPECT_EQ(note.compare(0, std::string(c.note).size(), c.note), 0) << note;
    }
    std::string command, note;
    EXPECT_FALSE(findUninstallCommand(before, before, "QuietUninstallString", &command, &note));
    EXPECT_EQ(note, "the installation added no entry to the list of installed programs "
                    "(HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall)");
}

TEST(TryUninstall, TheCommandSplitsIntoProgramAndSwitches) {
    const struct {
        const char* command;
        const char* program;
        std::vector<std::string> switches;
    } cases[] = {
        {"\"C:\\Program Files\\Gadget\\uninst.exe\" /S", "C:\\Program Files\\Gadget\\uninst.exe", {"/S"}},
        {"\"C:\\Program Files\\Gadget\\uninst.exe\"", "C:\\Program Files\\Gadget\\uninst.exe", {}},
        {"C:\\Gadget\\uninst.exe /S  -debug", "C:\\Gadget\\uninst.exe", {"/S", "-debug"}},
        {"C:\\Gadget\\uninst.exe", "C:\\Gadget\\uninst.exe", {}},
        {"\"C:\\cut", "C:\\cut", {}},
    };
    for (const auto& c : cases) {
        std::string program;
        std::vector<std::string> switches = {"left over"};
        splitCommandLine(c.command, program, switches);
        EXPECT_EQ(program, c.program) << c.command;
        EXPECT_EQ(switches, c.switches) << c.command;
    }
}

// ---- Programs under a time limit (Linux) ----------------------------------

#ifndef _WIN32
// The process runs (a zombie waiting for its parent to read its end does not).
bool running(int pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] != 'Z';
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(TryProgram, RunsWithItsEnvironmentFolderAndExitCode) {
    TempFolder folder;
    ProgramRun run;
    run.argv = {"sh", "-c", "echo \"$KESTREL_TRY_TEST\"; pwd; exit 3"};
    run.environment = {"KESTREL_TRY_TEST=set here"};
    run.directory = folder.path();
    run.output = ProgramRun::kCapture;
    std::string output;
    EXPECT_EQ(runProgram(run, &output), 3);
    EXPECT_EQ(output, "set here\n" + fs::canonical(folder.path()).string() + "\n");
    run.argv = {"sh", "-c", "kill -9 $$"};
    EXPECT_EQ(runProgram(run), 128 + 9);
    run.argv = {"kestrel-no-such-program"};
    std::string error;
    EXPECT_EQ(runProgram(run, nullptr, &error), -1);
    EXPECT_NE(error.find("kestrel-no-such-program"), std::string::npos) << error;
}

// A program past its time is ended with what it started, also when it
// ignores the polite signal.
TEST(TryProgram, APastItsTimeIsEndedWithItsGroup) {
    for (const char* script : {"sleep 30 & echo $!; wait", "trap '' TERM; sleep 30 & echo $!; wait"}) {
        SCOPED_TRACE(script);
        ProgramRun run;
        run.argv = {"sh", "-c", script};
        run.seconds = 1;
        run.killAfter = 1;
        run.output = ProgramRun::kCapture;
        std::string output;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(runProgram(run, &output), kTimedOut);
        EXPECT_LT(secondsSince(start), 10.0);
        const int child = std::atoi(output.c_str());
        ASSERT_GT(child, 0) << output;
        // SIGKILL takes a moment to arrive.
        for (int i = 0; i < 50 && running(child); i++) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(running(child)) << "the program's own child still runs";
    }
}

// The display comes up with the number the server chose, and its server is
// gone again when the object goes (its socket removed on the way out).
TEST(TryProgram, TheVirtualDisplayStartsAndStops) {
    ProgramRun probe;
    probe.argv = {"sh", "-c", "command -v Xvfb"};
    probe.output = ProgramRun::kDiscard;
    if (runProgram(probe) != 0) GTEST_SKIP() << "no Xvfb on PATH";
    std::string socket;
    {
        VirtualDisplay display;
        std::string error;
        ASSERT_TRUE(display.start(&error)) << error;
        ASSERT_GT(display.name().size(), 1u);
        EXPECT_EQ(display.name()[0], ':');
        EXPECT_EQ(display.name().find_first_not_of("0123456789", 1), std::string::npos) << display.name();
        socket = "/tmp/.X11-unix/X" + display.name().substr(1);
        EXPECT_TRUE(fs::exists(socket)) << socket;
    }
    EXPECT_FALSE(fs::exists(socket)) << socket << " stayed";
}
#endif

}  // namespace
