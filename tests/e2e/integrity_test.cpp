// setup.exe and its integrity record, as a whole program under Wine: a
// sample of single damaged bytes and cuts spread over the stub's data, the
// archive's header, directory and entries, the record and the trailer
// shows the damaged-file box and writes nothing under the destination,
// while the intact file installs; a signed setup.exe (osslsigncode, with a
// throw-away certificate made by openssl) verifies, opens and installs;
// a signed file without a record still installs; a damaged certificate
// table fails the signature check but not the archive, and a security
// directory that names no table ending the file is damage. Catches: a
// check that misses a region, a check that runs after the first file is
// written, and a reader that takes a signed file's certificate table for
// damage or its trailer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver.h"
#include "e2e/support.h"

namespace {

constexpr const char* kProblemCaption = "Installation Problem...";
constexpr const char* kDamaged = "The installation file has been damaged, please download a new copy.";
constexpr const char* kDirectoryTitle = "Installation Directory...";
constexpr const char* kDestination = "C:\\Program Files\\maker\\product\\";

const std::string kScript =
    "COMPANY NAME: Acme\n"
    "PRODUCT NAME: Gadget\n"
    "INSTALL DIR: maker\\product\n"
    "INSTALL SIZE: 8\n"
    "FILE LIST: hello.txt,table.bin\n"
    "BREAK:\n"
    "INSTALL PATH: Where shall Gadget go?\n"
    "INSTALL:\n"
    "DONE: Gadget is installed.\n";

std::string tableBytes() {
    std::string s;
    uint32_t x = 99;
    for (int i = 0; i < 6000; ++i) s += char((x = x * 1103515245u + 12345u) >> 20);
    return s;
}

uint32_t get32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + size_t(i)] = char(v >> (8 * i));
}

driver::Step rule(const std::string& title, const std::string& text, const std::string& actions) {
    driver::Step s;
    s.window.className = "#32770";
    s.window.title = title;
    s.window.text = text;
    s.actions = actions;
    return s;
}

bool destinationHasFiles() { return e2e::fileExists(std::string(kDestination) + "hello.txt") ||
                                    e2e::fileExists(std::string(kDestination) + "table.bin"); }

void removeDestination() {
    DeleteFileA((std::string(kDestination) + "hello.txt").c_str());
    DeleteFileA((std::string(kDestination) + "table.bin").c_str());
}

struct SetupRun {
    driver::RunResult result;
    std::vector<std::string> log;
};

SetupRun runSetup(const std::string& dir, const std::string& setup, const std::vector<driver::Step>& steps, bool rules) {
    driver::RunOptions options;
    options.timeoutMs = 45000;
    options.anyOrder = rules;
    options.screenshotDir = dir;
    options.failureScreenshot = "failure.png";
    SetupRun run;
    run.result = driver::runProgram(driver::quoteArgument(setup) + " -debug", steps, options);
    run.log = e2e::readLines(dir + "debug.log");
    return run;
}

// Installs like a user: the directory page and its question, DONE's box.
SetupRun install(const std::string& dir, const std::string& setup) {
    return runSetup(dir, setup,
                    {rule(kDirectoryTitle, std::string("Install Gadget into ") + kDestination + "?", "Yes"),
                     rule(kDirectoryTitle, "", "OK"), rule("", "Gadget is installed.", "OK")},
                    true);
}

std::string logText(const SetupRun& run) {
    std::string s;
    for (const std::string& l : run.log) s += l + "\n";
    return s + "error: " + run.result.error;
}

class Integrity : public ::testing::Test {
protected:
    void SetUp() override {
        removeDestination();
        dir = e2e::caseDirectory("integrity");
        e2e::Product product;
        product.script = kScript;
        product.files = {{"hello.txt", "Hello from Gadget.\r\n"}, {"table.bin", tableBytes()}};
        std::string error;
        ASSERT_TRUE(e2e::buildSetup(dir, product, setup, error)) << error;
        ASSERT_TRUE(e2e::readFile(setup, good));
    }
    void TearDown() override { removeDestination(); }

    // Runs `file` as setup.exe and expects the damaged-file box, exit 2
    // (a damaged installer), no window and nothing installed.
    void expectRefused(const std::string& file, const std::string& what) {
        const std::string damaged = dir + "damaged.exe";
        ASSERT_TRUE(e2e::writeFile(damaged, file));
        DeleteFileA((dir + "debug.log").c_str());
        SetupRun run = runSetup(dir, damaged, {rule(kProblemCaption, kDamaged, "OK")}, false);
        EXPECT_TRUE(run.result.ok) << what << "\n" << logText(run);
        EXPECT_EQ(run.result.exitCode, 2u) << what;
        EXPECT_FALSE(destinationHasFiles()) << what << ": a file was installed";
        EXPECT_EQ(e2e::countLines(run.log, "Flat/Fast File System Initialized..."), 0) << what;
        ++tried;
        refused += run.result.ok && !destinationHasFiles();
        removeDestination();
    }

    std::string dir, setup, good;
    int tried = 0, refused = 0;
};

TEST_F(Integrity, TheIntactFileInstalls) {
    SetupRun run = install(dir, setup);
    ASSERT_TRUE(run.result.ok) << logText(run);
    EXPECT_EQ(run.result.exitCode, 0u);
    std::string hello;
    EXPECT_TRUE(e2e::readFile(std::string(kDestination) + "hello.txt", hello));
    EXPECT_EQ(hello, "Hello from Gadget.\r\n");
}

TEST_F(Integrity, DamagedBytesAndCutsShowTheBoxAndInstallNothing) {
    const size_t size = good.size();
    const uint32_t start = get32(good, size - 4);
    ASSERT_EQ(good.compare(start, 4, "FFS!"), 0);
    const uint32_t count = get32(good, start + 4);
    const size_t headEnd = start + 16 + 8 * size_t(count), recordAt = size - 36;
    ASSERT_EQ(good.compare(recordAt, 4, "FFV!"), 0);
    // Bytes of the stub that the program never looks at before the check,
    // so that it still starts: the text of the DOS stub and the brand field.
    const size_t brand = good.find("[BRND42]     ");
    ASSERT_NE(brand, std::string::npos);
    struct Flip {
        const char* region;
        size_t at;
    };
    std::vector<Flip> flips = {{"stub", 0x50}, {"stub", brand + 2}, {"stub", brand + 40},
                               {"header", start + 4}, {"header", start + 12}, {"directory", start + 16},
                               {"directory", start + 20}, {"directory", headEnd - 1}};
    for (int k = 0; k < 10; ++k) flips.push_back({"entries", headEnd + (recordAt - headEnd) * size_t(k) / 10});
    for (size_t at : {recordAt, recordAt + 4, recordAt + 8, recordAt + 20, recordAt + 31})
        flips.push_back({"record", at});
    for (size_t at : {size - 4, size - 2}) flips.push_back({"trailer", at});
    for (const Flip& f : flips) {
        for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80)}) {
            std::string bad = good;
            bad[f.at] = char(bad[f.at] ^ mask);
            expectRefused(bad, std::string(f.region) + " byte " + std::to_string(f.at) + " ^ " + std::to_string(mask));
        }
    }
    for (size_t keep : {size - 1, size - 4, size - 36, (size + start) / 2, size_t(start) + 8}) {
        expectRefused(good.substr(0, keep), "cut to " + std::to_string(keep));
    }
    std::printf("[ figures  ] setup.exe of %zu bytes, stub %u bytes (%.1f%%): %d damaged files run, %d refused, "
                "files written: %s\n",
                size, unsigned(start), 100.0 * start / double(size), tried, refused,
                tried == refused ? "0" : "some");
    EXPECT_EQ(tried, refused);
}

// ---- Signing ------------------------------------------------------------------

// A Windows path as the Unix path Wine maps it to.
std::string unixPath(const std::string& path) {
    using ToUnix = char* (*)(const WCHAR*);
    auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    WCHAR wide[MAX_PATH * 2] = {};
    MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH * 2 - 1);
    char* unix = toUnix ? toUnix(wide) : nullptr;
    if (!unix) return path;
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Runs a shell command on the Unix side (Wine starts Unix programs, but
// does not hand back their exit code): its status comes back in a file.
bool unixCommand(const std::string& dir, const std::string& command, std::string* output) {
    const std::string rcFile = dir + "unix.rc", outFile = dir + "unix.out";
    DeleteFileA(rcFile.c_str());
    const std::string line = "/bin/sh -c \"(" + command + ") >'" + unixPath(outFile) + "' 2>&1; echo $? >'" +
                             unixPath(rcFile) + "'\"";
    // Started, not waited for: Wine does not signal the end of a Unix
    // process either; the status file is the end.
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    if (!CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, dir.c_str(),
                        &startup, &process)) {
        *output = "cannot start /bin/sh";
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::string rc;
    for (int i = 0; i < 1200 && !(e2e::readFile(rcFile, rc) && rc.find('\n') != std::string::npos); ++i) Sleep(50);
    e2e::readFile(outFile, *output);
    return rc.compare(0, 1, "0") == 0 && rc.size() >= 1;
}

class Signed : public Integrity {
protected:
    // A throw-away certificate and key, made for this run and never kept.
    void makeCertificate() {
        std::string out;
        ASSERT_TRUE(unixCommand(dir, "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Kestrel Test' "
                                     "-keyout '" + unixPath(dir + "key.pem") + "' -out '" +
                                         unixPath(dir + "cert.pem") + "'",
                                &out))
            << out;
    }
    bool sign(const std::string& in, const std::string& out, std::string* output) {
        DeleteFileA(out.c_str());
        return unixCommand(dir, "osslsigncode sign -certs '" + unixPath(dir + "cert.pem") + "' -key '" +
                                    unixPath(dir + "key.pem") + "' -in '" + unixPath(in) + "' -out '" +
                                    unixPath(out) + "'",
                           output);
    }
    bool verifySignature(const std::string& file, std::string* output) {
        return unixCommand(dir, "osslsigncode verify -CAfile '" + unixPath(dir + "cert.pem") + "' -in '" +
                                    unixPath(file) + "'",
                           output);
    }
};

TEST_F(Signed, SignedInstallerVerifiesOpensAndInstalls) {
    ASSERT_NO_FATAL_FAILURE(makeCertificate());
    const std::string signedSetup = dir + "signed.exe";
    std::string out;
    ASSERT_TRUE(sign(setup, signedSetup, &out)) << out;
    std::string signedBytes;
    ASSERT_TRUE(e2e::readFile(signedSetup, signedBytes));
    ASSERT_GT(signedBytes.size(), good.size());
    EXPECT_EQ(signedBytes.compare(good.size() - 36, 36, good, good.size() - 36, 36), 0)
        << "the record and the trailer stay where they were: signing added no padding";
    EXPECT_TRUE(verifySignature(signedSetup, &out)) << out;

    e2e::ToolResult listed = e2e::runTool(driver::quoteArgument(e2e::programFromEnvironment("KESTREL_E2E_FFSPACK")) +
                                         " verify " + driver::quoteArgument(signedSetup),
                                     dir, 60000);
    EXPECT_EQ(listed.exitCode, 0u) << listed.output;
    EXPECT_NE(listed.output.find("integrity record intact"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find(", signed"), std::string::npos) << listed.output;
    e2e::ToolResult brand = e2e::runTool(driver::quoteArgument(e2e::programFromEnvironment("KESTREL_E2E_FFSPACK")) +
                                        " brand " + driver::quoteArgument(signedSetup) + " Acme",
                                    dir, 60000);
    EXPECT_EQ(brand.exitCode, 1u);
    EXPECT_NE(brand.output.find("brand the installer first, then sign it"), std::string::npos) << brand.output;

    SetupRun run = install(dir, signedSetup);
    ASSERT_TRUE(run.result.ok) << logText(run);
    EXPECT_EQ(run.result.exitCode, 0u);
    EXPECT_TRUE(e2e::fileExists(std::string(kDestination) + "hello.txt"));
    EXPECT_EQ(e2e::countLines(run.log, "FFS: *"), 0) << logText(run);
}

// An older tool's installer (no record, and not ending on 8 bytes): signing
// pads in front of the table, and the reader skips the padding.
TEST_F(Signed, SignedFileWithoutARecordInstalls) {
    ASSERT_NO_FATAL_FAILURE(makeCertificate());
    const uint32_t start = get32(good, good.size() - 4);
    std::string old = good.substr(0, good.size() - 36);
    old[start + 12] = char(uint8_t(old[start + 12]) & ~0x8);
    old += "x";  // one byte of a last entry's padding, so that the end is not on 8 bytes
    std::string trailer(4, '\0');
    put32(trailer, 0, start);
    old += trailer;
    const std::string older = dir + "older.exe", signedOlder = dir + "older-signed.exe";
    ASSERT_TRUE(e2e::writeFile(older, old));
    std::string out;
    ASSERT_TRUE(sign(older, signedOlder, &out)) << out;
    EXPECT_TRUE(verifySignature(signedOlder, &out)) << out;
    SetupRun run = install(dir, signedOlder);
    ASSERT_TRUE(run.result.ok) << logText(run);
    EXPECT_TRUE(e2e::fileExists(std::string(kDestination) + "hello.txt"));
    EXPECT_EQ(e2e::countLines(run.log, "FFS: '" + signedOlder + "' has no integrity record; its data are not checked"), 1)
        << logText(run);
}

// Damage in the certificate itself is the signature's business: the
// signature check fails, the archive is intact and opens. A security
// directory that names no table ending the file is damage to us.
TEST_F(Signed, DamagedCertificateTable) {
    ASSERT_NO_FATAL_FAILURE(makeCertificate());
    const std::string signedSetup = dir + "signed.exe";
    std::string out, bytes;
    ASSERT_TRUE(sign(setup, signedSetup, &out)) << out;
    ASSERT_TRUE(e2e::readFile(signedSetup, bytes));
    const uint32_t peAt = get32(bytes, 0x3C), securityAt = peAt + 24 + 128;
    const uint32_t tableAt = get32(bytes, securityAt);
    ASSERT_EQ(tableAt, good.size());

    std::string inside = bytes;
    inside[tableAt + (bytes.size() - tableAt) / 2] ^= 0x10;
    const std::string damagedTable = dir + "table-damaged.exe";
    ASSERT_TRUE(e2e::writeFile(damagedTable, inside));
    EXPECT_FALSE(verifySignature(damagedTable, &out)) << out;
    SetupRun run = install(dir, damagedTable);
    ASSERT_TRUE(run.result.ok) << logText(run);
    EXPECT_TRUE(e2e::fileExists(std::string(kDestination) + "hello.txt"));
    removeDestination();

    std::string wrongSize = bytes;
    put32(wrongSize, securityAt + 4, get32(bytes, securityAt + 4) + 8);
    expectRefused(wrongSize, "a security directory running past the end");
    std::string cut = bytes.substr(0, bytes.size() - 8);
    expectRefused(cut, "a signed file cut short");
}

}  // namespace
