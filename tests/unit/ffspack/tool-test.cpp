// The packaging tool end to end, in process: a product folder made by code,
// a stub and an uninstaller with brand fields, built into an installer and
// read back through the setup program's own archive reader. Catches: a file
// that does not come back byte for byte, a build that depends on anything
// but its inputs, a brand stamped over the search constant instead of the
// field, a verify that passes a damaged or incomplete installer, missing
// files reported without their names, wrong exit codes, an output that
// replaces an input, a link, a FIFO or a device, temporaries left behind,
// and a damaged region verify does not name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ffs-cmp1/ffs-cmp1-encode.h"
#include "ffs-cmp2/ffs-cmp2-encode.h"
#include "ffs-cmp3/ffs-cmp3-encode.h"
#include "ffs/ffs.h"
#include "ffs-writer/ffs-writer.h"
#include "packer/ffspack-brand.h"
#include "packer/ffspack-entries.h"
#include "packer/ffspack-files.h"
#include "packer/ffspack-platform.h"
#include "packer/ffspack.h"
#include "support/files.h"
#include "support/pe-headers.h"

#if defined(_WIN32)
#include <direct.h>
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string makeTempDirectory() {
    static int counter = 0;
#if defined(_WIN32)
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    std::string path = std::string(base) + "ffspack-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(counter++);
    _mkdir(path.c_str());
    return path;
#else
    std::string pattern = "/tmp/ffspack-test-" + std::to_string(counter++) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return mkdtemp(buffer.data());
#endif
}

void removeTree(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat info;
            if (stat(child.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                removeTree(child);
            } else {
                std::remove(child.c_str());
            }
        }
        closedir(dir);
    }
#if defined(_WIN32)
    _rmdir(path.c_str());
#else
    rmdir(path.c_str());
#endif
}

// Every temporary folder of the program goes when it ends.
struct TemporaryFolders {
    std::vector<std::string> paths;
    ~TemporaryFolders() {
        for (const std::string& path : paths) removeTree(path);
    }
} temporaryFolders;

void writeFile(const std::string& path, const Bytes& data) {
    std::string error;
    ASSERT_TRUE(makeDirectories(directoryOf(path), &error)) << error;
    ASSERT_TRUE(writeWholeFile(path, data.data(), data.size(), false, &error)) << error;
}

// The bytes of a file the test expects to be there.
Bytes fileBytes(const std::string& path) {
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return readFileBytes(path);
}

// Something like a program: code-ish runs, a table, zero padding.
Bytes programLike(size_t size, uint32_t seed) {
    Bytes out;
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        switch (x % 4) {
            case 0: out.insert(out.end(), 16, 0); break;
            case 1: for (int i = 0; i < 8; i++) out.push_back(uint8_t(0x8B + i)); break;
            case 2: out.push_back(uint8_t(x >> 8)); break;
            default: { const char* s = "GetProcAddress"; out.insert(out.end(), s, s + 14); }
        }
    }
    out.resize(size);
    return out;
}

struct Product {
    std::string root;      // the temporary folder of this test
    std::string product;   // the product files and the script
    std::string tools;     // install.exe and uninst.exe
    Bytes stub, uninstaller;
};

// The stub holds the bare search constant first, then the field; a stamp
// must land on the second.
// Its first 0x200 bytes are the headers of a 32-bit Windows program
// (support/pe-headers.h), as the tool insists.
Bytes stubImage(size_t fields = 1) {
    Bytes stub = peHeaders();
    stub.resize(0x200 + 300, 0x90);
    const char constant[] = "[BRND42]";
    stub.insert(stub.end(), constant, constant + sizeof constant);  // with its zero byte
    stub.resize(stub.size() + 77, 0xCC);
    for (size_t i = 0; i < fields; i++) {
        std::string field = unbrandedField();
        stub.insert(stub.end(), field.begin(), field.end());
        stub.resize(stub.size() + 33, 0x00);
    }
    return stub;
}

const char* const kScript =
    "# the test product\n"
    "COMPANY NAME: Kestrel Works\n"
    "PRODUCT NAME: Hello\n"
    "FONT: 1 | face.ttf\n"
    "FILE LIST: hello.exe,readme.txt,$1hello.ini,data\\sub\\table.bin,tagged.bin\n"
    "REGISTRY PATH: Software\\Kestrel\\Hello\n"
    "INSTALL SIZE: auto\n"
    "UNINSTALL NAME: uninst.exe\n"
    "BREAK:\n"
    "MESSAGE: readme.txt\n"
    "AGREEMENT: licence.txt\n"
    "INSTALL PATH: Where to?\n"
    "INSTALL:\n"
    "DONE: Done.\n";

Product makeProduct(const char* script = kScript) {
    Product p;
    p.root = makeTempDirectory();
    temporaryFolders.paths.push_back(p.root);
    p.product = joinPath(p.root, "product");
    p.tools = joinPath(p.root, "tools");
    writeFile(joinPath(p.product, "setup.txt"), bytesOf(script));
    writeFile(joinPath(p.product, "hello.exe"), programLike(70000, 1));
    writeFile(joinPath(p.product, "readme.txt"), bytesOf("Gr\xC3\xBC\xC3\x9F" "e\nzweite Zeile\n"));
    writeFile(joinPath(p.product, "licence.txt"), bytesOf("Free to use.\r\n"));
    writeFile(joinPath(p.product, "hello.ini"), bytesOf("[hello]\r\ngreeting=1\r\n"));
    writeFile(joinPath(p.product, "data/sub/table.bin"), programLike(5000, 2));
    writeFile(joinPath(p.product, "tagged.bin"), bytesOf("FFC!not a stream at all, only its tag"));
    writeFile(joinPath(p.product, "face.ttf"), programLike(3000, 3));
    p.stub = stubImage();
    p.uninstaller = bytesOf("MZ uninstaller ");
    std::string field = unbrandedField();
    p.uninstaller.insert(p.uninstaller.end(), field.begin(), field.end());
    p.uninstaller.resize(2500, 0x41);
    writeFile(joinPath(p.tools, "install.exe"), p.stub);
    writeFile(joinPath(p.tools, "uninst.exe"), p.uninstaller);
    return p;
}

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun ffspack(const Product& p, std::vector<std::string> args) {
    ToolIo io;
    io.capture = true;
    io.toolDirectory = p.tools;
    ToolRun run;
    run.status = ffspackMain(args, io);
    run.out = io.out;
    run.err = io.err;
    return run;
}

ToolRun build(const Product& p, const std::string& output, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"build", joinPath(p.product, "setup.txt"), "-o", output};
    args.insert(args.end(), more.begin(), more.end());
    return ffspack(p, args);
}

// Every entry of an installer, read back through the reader by name.
Bytes readEntry(const std::string& setup, const std::string& name, bool* found) {
    Bytes data;
    *found = false;
    if (ffsOpen(setup.c_str())) {
        int32_t size = 0;
        if (ffsFileSize(name.c_str(), &size) && size > 0) {
            data.resize(size_t(size));
            *found = ffsReadFile(name.c_str(), data.data(), size) != 0;
        }
    }
    ffsClose();
    return data;
}

TEST(FfspackBuild, EveryFileComesBackThroughTheReader) {
    Product p = makeProduct();
    struct Variant {
        const char* method;
        bool turbo;
    } variants[] = {{"store", false}, {"type1", false}, {"type2", false}, {"best", false}, {"type2", true},
                    {"lzma", false},  {"solid", false}, {"default", false}};
    for (const Variant& v : variants) {
        const char* method = v.method;
        const std::string m = method;
        if ((m == "lzma" || m == "solid") && !cmp3EncoderAvailable()) continue;
        std::string setup = joinPath(p.root, std::string("setup-") + method + (v.turbo ? "-turbo" : "") + ".exe");
        // solid: blocks of 1 MiB, so the 70,000-byte hello.exe shares one
        // with the others; default: no option at all.
        std::vector<std::string> options = m == "solid"     ? std::vector<std::string>{"--solid=1"}
                                           : m == "default" ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"--method", method};
        if (v.turbo) options.push_back("--turbo");
        ToolRun run = build(p, setup, options);
        ASSERT_EQ(run.status, kExitOk) << method << "\n" << run.err;
        Bytes image = fileBytes(setup);
        ASSERT_GT(image.size(), p.stub.size());
        EXPECT_TRUE(std::equal(p.stub.begin(), p.stub.end(), image.begin())) << "the stub comes first, unchanged";
        // The flags word: names upper-cased, compression used, an integrity
        // record, turbo on request.
        size_t flagsAt = p.stub.size() + 12;
        EXPECT_EQ(image[flagsAt], v.turbo ? 0xF : 0xE) << method;  // and the integrity record's flag

        struct Expect {
            const char* name;
            Bytes data;
        } expects[] = {
            {"hello.exe", fileBytes(joinPath(p.product, "hello.exe"))},
            {"HELLO.INI", fileBytes(joinPath(p.product, "hello.ini"))},  // names ignore case
            {"data\\sub\\table.bin", fileBytes(joinPath(p.product, "data/sub/table.bin"))},
            {"tagged.bin", fileBytes(joinPath(p.product, "tagged.bin"))},
            {"face.ttf", fileBytes(joinPath(p.product, "face.ttf"))},
            {"licence.txt", bytesOf("Free to use.\r\n")},
            // The message text: UTF-8 to code page 1252, line ends CR LF.
            {"readme.txt", bytesOf("Gr\xFC\xDF" "e\r\nzweite Zeile\r\n")},
            {"uninst.exe", p.uninstaller},
        };
        for (const Expect& e : expects) {
            bool found = false;
            Bytes back = readEntry(setup, e.name, &found);
            EXPECT_TRUE(found) << method << " " << e.name;
            EXPECT_EQ(back, e.data) << method << " " << e.name;
        }
        bool found = false;
        Bytes scriptBytes = readEntry(setup, "install.dat", &found);
        ASSERT_TRUE(found);
        std::string text(scriptBytes.begin(), scriptBytes.end());
        EXPECT_NE(text.find("\x16" "FILE LIST:hello.exe,readme.txt,$1hello.ini,data\\sub\\table.bin,tagged.bin\r\n"),
                  std::string::npos);
        // 70000 + 18 + 22 + 5000 + 37 bytes of files, rounded up: 74 KB.
        EXPECT_NE(text.find("\x16INSTALL SIZE:74\r\n"), std::string::npos) << text;

        ToolRun verify = ffspack(p, {"verify", setup});
        EXPECT_EQ(verify.status, kExitOk) << method << "\n" << verify.err;
    }
}

TEST(FfspackBuild, SameInputsGiveTheSameBytes) {
    Product p = makeProduct();
    for (const char* method : {"type2", "best"}) {
        std::string a = joinPath(p.root, "a.exe"), b = joinPath(p.root, "sub/b.exe");
        ASSERT_EQ(build(p, a, {"--method", method}).status, kExitOk);
        ASSERT_EQ(build(p, b, {"--method", method, "--summary"}).status, kExitOk);
        EXPECT_EQ(fileBytes(a), fileBytes(b)) << method;
    }
    // The summary table names each entry and the totals.
    ToolRun run = build(p, joinPath(p.root, "c.exe"), {"--summary", "--method", "store"});
    EXPECT_NE(run.out.find("  hello.exe           plain       70000       70000  100.0%"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  9 entries"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("readme.txt: UTF-8 converted to code page 1252, line ends made CR LF"),
              std::string::npos) << run.out;
    // A plain entry must not begin like a stream, so this one is compressed.
    EXPECT_NE(run.out.find("  tagged.bin          type2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("tagged.bin: begins like a compressed stream, so it is stored compressed"),
              std::string::npos) << run.out;
    // Quiet unless asked: no table when not on a terminal.
    EXPECT_EQ(build(p, joinPath(p.root, "d.exe")).out, "");
}

TEST(FfspackBuild, AutoSizeCountsTheUninstallerWhenItsShareWouldBeLost) {
    // UNINSTALL NAME before INSTALL SIZE: the setup program's own addition
    // is replaced, so the uninstaller and the script are counted here.
    Product p = makeProduct(
        "FILE LIST: hello.exe\n"
        "UNINSTALL NAME: uninst.exe\n"
        "INSTALL SIZE: auto\n");
    std::string setup = joinPath(p.root, "setup.exe");
    ToolRun run = build(p, setup);
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.err.find("INSTALL SIZE after UNINSTALL NAME"), std::string::npos) << run.err;
    bool found = false;
    Bytes script = readEntry(setup, "install.dat", &found);
    std::string text(script.begin(), script.end());
    // 70000 bytes -> 69 KB; (2500 + script length) >> 10 = 2 more.
    EXPECT_NE(text.find("INSTALL SIZE:71\r\n"), std::string::npos) << text;
}

TEST(FfspackBuild, AutoSizeCountsWhatTheSetupProgramInstalls) {
    // hello.exe 70000 bytes, readme.txt 21, table.bin 5000. (UNINSTALL NAME
    // only before INSTALL SIZE: the test above.)
    struct Case {
        const char* what;
        const char* script;
        const char* size;
    } cases[] = {
        {"no INSTALL: the last list", "FILE LIST: hello.exe\nINSTALL SIZE: auto\n", "69"},
        {"a replaced list installs nothing",
         "FILE LIST: hello.exe\nFILE LIST: readme.txt\nBREAK:\nINSTALL:\nINSTALL SIZE: auto\n", "1"},
        {"two INSTALLs write both lists",
         "FILE LIST: hello.exe\nBREAK:\nINSTALL:\nFILE LIST: data\\sub\\table.bin\nINSTALL:\nINSTALL SIZE: auto\n",
         "74"},
        {"UNINSTALL NAME after INSTALL SIZE adds the share itself",
         "FILE LIST: hello.exe\nINSTALL SIZE: auto\nUNINSTALL NAME: uninst.exe\n", "69"},
        {"an UNINSTALL NAME on either side: the later one adds the share",
         "FILE LIST: hello.exe\nUNINSTALL NAME: uninst.exe\nINSTALL SIZE: auto\nUNINSTALL NAME: uninst.exe\n", "69"},
    };
    for (const Case& k : cases) {
        Product p = makeProduct(k.script);
        std::string setup = joinPath(p.root, "setup.exe");
        ToolRun run = build(p, setup);
        ASSERT_EQ(run.status, kExitOk) << k.what << "\n" << run.err;
        bool found = false;
        Bytes script = readEntry(setup, "install.dat", &found);
        std::string text(script.begin(), script.end());
        EXPECT_NE(text.find(std::string("\x16INSTALL SIZE:") + k.size + "\r\n"), std::string::npos)
            << k.what << "\n" << text;
    }
}

TEST(FfspackBuild, NamesEveryMissingFile) {
    Product p = makeProduct();
    std::remove(joinPath(p.product, "hello.ini").c_str());
    std::remove(joinPath(p.product, "licence.txt").c_str());
    std::string setup = joinPath(p.root, "never.exe");
    ToolRun run = build(p, setup);
    EXPECT_EQ(run.status, kExitInput);
    std::string script = joinPath(p.product, "setup.txt");
    EXPECT_NE(run.err.find(script + ":5: error: FILE LIST: 'hello.ini' not found (looked for " +
                           joinPath(p.product, "hello.ini") + ")"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(script + ":11: error: AGREEMENT: 'licence.txt' not found"), std::string::npos) << run.err;
    EXPECT_FALSE(fileExists(setup)) << "nothing is written on an error";
}

TEST(FfspackBuild, RefusesWhatTheSetupProgramCouldNotUse) {
    struct Case {
        const char* what;
        const char* script;
        std::vector<std::string> options;
        int status;
        const char* message;
    } cases[] = {
        {"no uninstaller", "UNINSTALL NAME: uninst.exe\n", {"--uninstaller", "nowhere/uninst.exe"}, kExitInput,
         "setup.txt:1: error: UNINSTALL NAME needs the uninstaller, but 'nowhere/uninst.exe' does not exist"},
        {"no stub", "TEXT: x\n", {"--stub", "nowhere/install.exe"}, kExitInput,
         "error: the stub 'nowhere/install.exe' does not exist"},
        {"empty file", "FILE LIST: empty.txt\n", {}, kExitInput,
         "setup.txt:1: error: FILE LIST: 'empty.txt' is empty; the archive cannot hold an empty entry"},
        {"name outside", "FILE LIST: ..\\tools\\install.exe\n", {}, kExitInput,
         "setup.txt:1: error: FILE LIST: '..\\tools\\install.exe' must be a name below the product directory"},
        {"script name", "FILE LIST: install.dat\n", {}, kExitInput,
         "setup.txt:1: error: FILE LIST: 'install.dat' is the name of the archive's own script entry"},
        {"bad script", "TEXT: a | b\n", {}, kExitInput, "setup.txt:1: error: TEXT takes 1 field, found 2"},
        {"message text", "MESSAGE: bad.txt\n", {}, kExitInput,
         "bad.txt:2: error: character U+4E2D cannot be written in code page 1252"},
        {"brand too long", "TEXT: x\n", {"--brand", std::string(80, 'b')}, kExitInput,
         "the brand text has 80 characters, at most 79 fit"},
        {"bad method", "TEXT: x\n", {"--method", "zip"}, kExitUsage, "unknown method 'zip'"},
        {"bad code page", "TEXT: x\n", {"--codepage", "65001"}, kExitUsage, "unknown code page '65001'"},
        {"unknown option", "TEXT: x\n", {"--fast"}, kExitUsage, "unknown option --fast"},
    };
    for (const Case& k : cases) {
        Product p = makeProduct(k.script);
        writeFile(joinPath(p.product, "empty.txt"), Bytes());
        writeFile(joinPath(p.product, "bad.txt"), bytesOf("fine\n\xE4\xB8\xAD\n"));
        ToolRun run = build(p, joinPath(p.root, "x.exe"), k.options);
        EXPECT_EQ(run.status, k.status) << k.what << "\n" << run.err;
        EXPECT_NE(run.err.find(k.message), std::string::npos) << k.what << "\n" << run.err;
    }
}

// Every limit of the archive is refused before anything is compressed,
// with a message that names the limit and the file: the files named here
// are either missing (the count and the names are checked before a file is
// looked at) or sparse (sized, never read).
TEST(FfspackBuild, RefusesWhatTheArchiveCannotHoldBeforeTheWork) {
    std::string many = "FILE LIST: ";
    for (int k = 0; k < 65535; ++k) many += (k ? ",f" : "f") + std::to_string(k);
    std::string fits = "FILE LIST: ";
    for (int k = 0; k < 65534; ++k) fits += (k ? ",f" : "f") + std::to_string(k);
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::pair<const char*, off_t>> sparse;  // files made of that size
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {"65,535 files and install.dat", many + "\n", {}, {},
         "ffspack: error: too many entries: 65536, from 'install.dat' on (the archive holds at most 65535)"},
        {"two names with one CRC", "FILE LIST: plumless,buckeroo\n", {}, {"--method", "store"},
         "entries 'plumless' and 'buckeroo' have the same name CRC"},
#if !defined(_WIN32)
        {"a file of 2 GiB", "FILE LIST: big.bin\n", {{"big.bin", off_t(0x80000000)}}, {},
         "setup.txt:1: error: FILE LIST: 'big.bin' has 2147483648 bytes; an archive entry holds at most "
         "2147483647 (2 GiB - 1)"},
        {"three stored files over 4 GiB", "FILE LIST: a.bin,b.bin,c.bin\n",
         {{"a.bin", off_t(0x7FFFFFFF)}, {"b.bin", off_t(0x7FFFF000)}, {"c.bin", off_t(0x1000)}}, {"--method", "store"},
         "the installer would be larger than 4 GiB (the archive's offsets are 32-bit) with entry 'c.bin'"},
#endif
    };
    for (const Case& k : cases) {
        Product p = makeProduct(k.script.c_str());
        for (const auto& file : k.sparse) {
            std::string path = joinPath(p.product, file.first);
            writeFile(path, bytesOf("x"));
#if !defined(_WIN32)
            ASSERT_EQ(truncate(path.c_str(), file.second), 0);
#endif
        }
        std::string setup = joinPath(p.root, "x.exe");
        ToolRun run = build(p, setup, k.options);
        EXPECT_EQ(run.status, kExitInput) << k.what;
        EXPECT_NE(run.err.find(k.message), std::string::npos) << k.what << "\n" << run.err;
        EXPECT_FALSE(fileExists(setup)) << k.what;
        EXPECT_FALSE(fileExists(setup + kTemporarySuffix)) << k.what;
    }
    // One entry fewer is taken (the files are missing: the next check says so).
    Product p = makeProduct((fits + "\n").c_str());
    ToolRun run = build(p, joinPath(p.root, "x.exe"));
    EXPECT_EQ(run.err.find("too many entries"), std::string::npos) << run.err.substr(0, 300);
    EXPECT_NE(run.err.find("'f0' not found"), std::string::npos) << run.err.substr(0, 300);
}

// The setup program refuses a destination of more than 143 characters; a
// FILE LIST entry that can't fit below the proposed folder is named at
// pack time, with the room left.
TEST(FfspackBuild, WarnsOfDestinationsTooLongForTheProposedFolder) {
    const std::string dir = "Kestrel Works\\Hello World";  // C:\Program Files\ + this + \ = 43 characters
    const std::string fitting = std::string(100, 'a');       // 143 in all
    const std::string longer = std::string(101, 'b');        // 144
    const std::string system = "$2" + std::string(130, 'c');  // the system folder's length is the machine's
    const std::string programFiles = "$0" + std::string(127, 'd');  // C:\Program Files\ + 127 = 144
    Product p = makeProduct(("INSTALL DIR: $0" + dir + "\nFILE LIST: " + fitting + "," + longer + "," + system + "," +
                             programFiles + "\n").c_str());
    for (const std::string& name : {fitting, longer, system.substr(2), programFiles.substr(2)}) {
        writeFile(joinPath(p.product, name), bytesOf("x"));
    }
    ToolRun run = build(p, joinPath(p.root, "x.exe"));
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.err.find("setup.txt:2: warning: FILE LIST: '" + longer + "' would be written as 'C:\\Program Files\\" +
                           dir + "\\" + longer + "' (144 characters) below the proposed folder, where a destination "
                           "holds at most 143; 100 characters are left there for the name"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("'" + programFiles + "' would be written as 'C:\\Program Files\\" + programFiles.substr(2) +
                           "' (144 characters)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("'" + fitting + "'"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("'" + system + "'"), std::string::npos) << run.err;
}

// Every kind of entry a build makes comes back through the reader's read in
// pieces (the setup program's way for a large file), byte for byte, and
// with the default method (solid blocks where the type-3 encoder is built)
// a file across several blocks too.
namespace {
int gather(void* context, const uint8_t* bytes, uint32_t length) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), bytes, bytes + length);
    return 1;
}
}  // namespace

TEST(FfspackBuild, LargeFilesReadBackInPieces) {
    const Bytes big = programLike((4u << 20) + 100000, 9);  // past what is encoded whole (kHeldContent)
    Product p = makeProduct("FILE LIST: big.bin,hello.exe\n");
    writeFile(joinPath(p.product, "big.bin"), big);
    const Bytes hello = fileBytes(joinPath(p.product, "hello.exe"));
    struct Variant {
        std::vector<std::string> options;
    } variants[] = {{{}},
                    {{"--solid=1"}},
                    {{"--method", "type2"}},
                    {{"--method", "type1"}},
                    {{"--method", "store"}},
                    {{"--method", "lzma"}},
                    {{"--method", "best"}}};
    for (const Variant& v : variants) {
        const bool lzma = v.options.empty() || v.options[0] == "--solid=1" || v.options[1] == "lzma";
        if (lzma && !cmp3EncoderAvailable()) continue;
        const std::string setup = joinPath(p.root, "pieces.exe");
        ToolRun run = build(p, setup, v.options);
        ASSERT_EQ(run.status, kExitOk) << run.err;
        ASSERT_EQ(1, ffsOpen(setup.c_str()));
        for (const auto& expected : {std::make_pair("big.bin", &big), std::make_pair("hello.exe", &hello)}) {
            int32_t size = 0;
            ASSERT_EQ(1, ffsFileSize(expected.first, &size)) << expected.first;
            Bytes back;
            EXPECT_EQ(1, ffsReadFilePieces(expected.first, size, gather, &back)) << expected.first;
            EXPECT_TRUE(back == *expected.second) << expected.first << " " << (v.options.empty() ? "" : v.options[0]);
        }
        // The large file is encoded from pieces of it: the same stream as
        // the whole-buffer encoder makes.
        if (v.options.size() == 2 && v.options[1] != "store" && v.options[1] != "best") {
            const uint32_t crc = archiveCrcOf("big.bin");
            uint32_t stored = 0;
            int32_t size = 0;
            ASSERT_EQ(1, ffsEntryInfo(crc, &stored, &size));
            Bytes streamBytes(stored);
            ASSERT_EQ(1, ffsReadStored(crc, streamBytes.data(), stored));
            const Bytes whole = v.options[1] == "type1"   ? encodeType1(big.data(), big.size())
                                : v.options[1] == "type2" ? encodeType2(big.data(), big.size())
                                                          : encodeType3(big.data(), big.size());
            EXPECT_TRUE(streamBytes == whole) << v.options[1];
        }
        ffsClose();
    }
}

// Compression that does not make an entry smaller is not used: such a file
// is stored plain (a large one after a sample, without compressing it
// whole), so it installs at the speed of a copy.
TEST(FfspackBuild, StoresPlainWhatCompressionDoesNotShrink) {
    Bytes noise(size_t(5) << 20);
    uint32_t x = 12345;
    for (uint8_t& b : noise) x ^= x << 13, x ^= x >> 17, x ^= x << 5, b = uint8_t(x >> 7);
    Bytes smallNoise(noise.begin(), noise.begin() + 3000);
    Product p = makeProduct("FILE LIST: noise.bin,small.bin,hello.exe\n");
    writeFile(joinPath(p.product, "noise.bin"), noise);
    writeFile(joinPath(p.product, "small.bin"), smallNoise);
    for (const char* method : {"type1", "type2"}) {
        std::string setup = joinPath(p.root, std::string(method) + ".exe");
        ToolRun run = build(p, setup, {"--method", method, "--summary"});
        ASSERT_EQ(run.status, kExitOk) << run.err;
        EXPECT_NE(run.out.find("  noise.bin    plain     5242880     5242880  100.0%"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("noise.bin: stored plain: a sample of it does not get smaller as a " +
                               std::string(method) + " stream"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("small.bin: stored plain: as a " + std::string(method) + " stream it is not smaller"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(std::string("  hello.exe    ") + method), std::string::npos) << run.out;
        for (const char* name : {"noise.bin", "small.bin"}) {
            bool found = false;
            EXPECT_EQ(readEntry(setup, name, &found), std::string(name) == "noise.bin" ? noise : smallNoise) << name;
        }
    }
    // In solid blocks, a file of the block size or more that its sample
    // shows incompressible is not cut into blocks stored plain: it is one
    // plain entry, which the setup program copies as it copies any.
    if (cmp3EncoderAvailable()) {
        std::string setup = joinPath(p.root, "solid.exe");
        ToolRun run = build(p, setup, {"--solid=1", "--summary"});
        ASSERT_EQ(run.status, kExitOk) << run.err;
        EXPECT_NE(run.out.find("  noise.bin    plain     5242880     5242880  100.0%"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("noise.bin: stored plain: a sample of it does not get smaller as a type3 stream"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("  small.bin    parts"), std::string::npos) << run.out;
        bool found = false;
        EXPECT_EQ(readEntry(setup, "noise.bin", &found), noise);
    }
    // ffspack compress writes the stream all the same.
    std::string stream = joinPath(p.root, "small.ffc");
    ASSERT_EQ(ffspack(p, {"compress", "--type", "2", joinPath(p.product, "small.bin"), stream}).status, kExitOk);
    EXPECT_TRUE(ffsIsStream(fileBytes(stream).data(), fileBytes(stream).size()));
}

TEST(FfspackBrand, StampsTheFieldAndNotTheConstant) {
    Product p = makeProduct("TEXT: x\n");
    std::string exe = joinPath(p.root, "stub.exe");
    writeFile(exe, p.stub);
    ToolRun run = ffspack(p, {"brand", exe, "Kestrel Works Ltd."});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    Bytes branded = fileBytes(exe);
    ASSERT_EQ(branded.size(), p.stub.size());
    size_t field = findBrandFields(p.stub, p.stub.size())[0];
    std::string expected = "Kestrel Works Ltd.";
    expected.resize(kBrandFieldSize, '\0');
    EXPECT_EQ(std::string(branded.begin() + long(field), branded.begin() + long(field + kBrandFieldSize)), expected);
    // Everything else is untouched, the search constant in particular.
    for (size_t i = 0; i < branded.size(); i++) {
        if (i < field || i >= field + kBrandFieldSize) {
            ASSERT_EQ(branded[i], p.stub[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(std::memcmp(&branded[0x200 + 300], "[BRND42]", 8), 0);

    // Once branded there is no field left to stamp; two fields are refused.
    ToolRun again = ffspack(p, {"brand", exe, "Other"});
    EXPECT_EQ(again.status, kExitInput);
    EXPECT_NE(again.err.find("no unbranded brand field found"), std::string::npos) << again.err;
    std::string twice = joinPath(p.root, "two.exe");
    writeFile(twice, stubImage(2));
    ToolRun two = ffspack(p, {"brand", twice, "X"});
    EXPECT_EQ(two.status, kExitInput);
    EXPECT_NE(two.err.find("2 brand fields found"), std::string::npos) << two.err;
    EXPECT_EQ(fileBytes(twice), stubImage(2)) << "a refused stamp changes nothing";

    struct Bad {
        std::string text;
        const char* message;
    } bads[] = {
        {std::string(80, 'x'), "the brand text has 80 characters, at most 79 fit"},
        {"", "the brand text is empty"},
        {"[BRND42] again", "the brand text must not begin with the brand tag"},
        {"Kestrel \xE4\xB8\xAD", "the brand text: U+4E2D cannot be written in code page 1252"},
    };
    for (const Bad& b : bads) {
        std::string fresh = joinPath(p.root, "fresh.exe");
        writeFile(fresh, p.stub);
        ToolRun r = ffspack(p, {"brand", fresh, b.text});
        EXPECT_EQ(r.status, kExitInput) << b.text;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        EXPECT_EQ(fileBytes(fresh), p.stub);
    }
    // 79 characters fit exactly: the zero byte takes the last place.
    std::string fresh = joinPath(p.root, "fresh.exe");
    writeFile(fresh, p.stub);
    ASSERT_EQ(ffspack(p, {"brand", fresh, std::string(79, 'y')}).status, kExitOk);
    Bytes full = fileBytes(fresh);
    EXPECT_EQ(full[field + 78], 'y');
    EXPECT_EQ(full[field + 79], 0);
    EXPECT_EQ(full[field + 80], p.stub[field + 80]);
}

TEST(FfspackBrand, BuildBrandsTheStubOnlyAndVerifyReportsTheState) {
    Product p = makeProduct(
        "FILE LIST: hello.exe\n"
        "BRAND LIST: hello.exe\n"
        "UNINSTALL NAME: uninst.exe\n");
    std::string plain = joinPath(p.root, "plain.exe");
    ToolRun unbranded = build(p, plain);
    ASSERT_EQ(unbranded.status, kExitOk) << unbranded.err;
    EXPECT_NE(unbranded.err.find("setup.txt:2: warning: BRAND LIST without a brand"), std::string::npos)
        << unbranded.err;
    ToolRun verifyPlain = ffspack(p, {"verify", plain});
    EXPECT_EQ(verifyPlain.status, kExitInput);
    EXPECT_NE(verifyPlain.err.find("BRAND LIST needs a branded installer"), std::string::npos) << verifyPlain.err;

    std::string branded = joinPath(p.root, "branded.exe");
    ToolRun run = build(p, branded, {"--brand", "Kestrel Works"});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(run.err.find("BRAND LIST without a brand"), std::string::npos) << run.err;
    ToolRun verify = ffspack(p, {"verify", branded});
    EXPECT_EQ(verify.status, kExitOk) << verify.err;
    EXPECT_NE(verify.out.find("stub branded"), std::string::npos) << verify.out;
    // The uninstaller inside keeps its field: the setup program stamps it.
    bool found = false;
    EXPECT_EQ(readEntry(branded, "uninst.exe", &found), p.uninstaller);
    // A stub without any brand field cannot be branded at all.
    std::string bare = joinPath(p.tools, "bare.exe");
    Bytes bareStub = peHeaders();
    bareStub.resize(0x200 + 400, 0x90);
    writeFile(bare, bareStub);
    ToolRun noField = build(p, joinPath(p.root, "bare-setup.exe"), {"--stub", bare});
    ASSERT_EQ(noField.status, kExitOk) << noField.err;
    EXPECT_NE(noField.err.find("setup.txt:2: warning: BRAND LIST: the stub '" + bare + "' has no brand field"),
              std::string::npos)
        << noField.err;
    // Branding the finished installer again finds no field in the stub part,
    // even though the uninstaller inside still has one.
    ToolRun again = ffspack(p, {"brand", plain, "Later"});
    EXPECT_EQ(again.status, kExitOk) << again.err;
    EXPECT_EQ(ffspack(p, {"verify", plain}).status, kExitOk);
}

TEST(FfspackBrand, BuildWarnsOfABrandedFileWithoutTheTag) {
    Product p = makeProduct(
        "FILE LIST: hello.exe,$3Tagged.exe,readme.txt\n"
        "BRAND LIST: hello.exe, tagged.exe\n");
    Bytes tagged = bytesOf("MZ tagged ");
    std::string field = unbrandedField();
    tagged.insert(tagged.end(), field.begin(), field.end());
    writeFile(joinPath(p.product, "Tagged.exe"), tagged);
    ToolRun run = build(p, joinPath(p.root, "setup.exe"), {"--brand", "Kestrel Works"});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.err.find("setup.txt:2: warning: BRAND LIST: 'hello.exe' holds no brand tag [BRND42], so nothing "
                           "is stamped in it"),
              std::string::npos)
        << run.err;
    // The tagged file is found whatever its case; readme.txt is not branded.
    EXPECT_EQ(run.err.find("Tagged.exe"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("readme.txt"), std::string::npos) << run.err;
}

// Byte offsets of an entry's header in an installer, by name.
size_t headerOffset(const std::string& setup, const std::string& name) {
    size_t found = 0;
    if (ffsOpen(setup.c_str())) {
        uint32_t crc = 0;
        ffsNameHash(name.c_str(), &crc);
        for (uint32_t i = 0; i < ffsEntryCount(); i++) {
            uint32_t c = 0, offset = 0;
            ffsEntryAt(i, &c, &offset);
            if (c == crc) found = offset;
        }
    }
    ffsClose();
    return found;
}

TEST(FfspackVerify, CatchesDamageAndMissingEntries) {
    Product p = makeProduct();
    std::string setup = joinPath(p.root, "setup.exe");
    ASSERT_EQ(build(p, setup).status, kExitOk);
    Bytes good = fileBytes(setup);
    size_t header = headerOffset(setup, "hello.exe");
    ASSERT_GT(header, p.stub.size());

    struct Case {
        const char* what;
        size_t at;     // byte to flip, or
        size_t keep;   // bytes to keep (truncation)
        const char* message;
    } cases[] = {
        {"flipped CRC byte in an entry header", header + 1, 0, "entry 'hello.exe': its header names"},
        {"flipped stored size in an entry header", header + 7, 0, "entry 'hello.exe': its stored size"},
        {"truncated by one byte", 0, good.size() - 1, "no archive found"},
        {"truncated inside the archive", 0, p.stub.size() + 40, "no archive found"},
    };
    for (const Case& k : cases) {
        Bytes bad = good;
        if (k.keep) {
            bad.resize(k.keep);
        } else {
            bad[k.at] ^= 0x40;
        }
        std::string damaged = joinPath(p.root, "damaged.exe");
        writeFile(damaged, bad);
        ToolRun run = ffspack(p, {"verify", damaged});
        EXPECT_EQ(run.status, kExitInput) << k.what;
        EXPECT_NE(run.err.find(k.message), std::string::npos) << k.what << "\n" << run.err;
    }

    // An installer whose archive lacks a file the script names.
    bool scriptFound = false;
    Bytes script = readEntry(setup, "install.dat", &scriptFound);
    ASSERT_TRUE(scriptFound);
    std::vector<ArchiveEntry> entries;
    for (const char* name : {"hello.exe", "readme.txt", "hello.ini", "data\\sub\\table.bin", "face.ttf",
                             "licence.txt", "uninst.exe"}) {
        bool found = false;
        ArchiveEntry entry;
        entry.name = name;
        entry.stored = readEntry(setup, name, &found);
        entry.kind = StoredKind::plain;
        ASSERT_TRUE(found) << name;
        entries.push_back(entry);
    }
    entries.push_back({"install.dat", script, StoredKind::plain});
    Bytes image;
    std::string error;
    ASSERT_TRUE(writeArchive(p.stub, entries, kArchiveDefaultFlags, image, error)) << error;
    std::string incomplete = joinPath(p.root, "incomplete.exe");
    writeFile(incomplete, image);
    ToolRun run = ffspack(p, {"verify", incomplete});
    EXPECT_EQ(run.status, kExitInput);
    EXPECT_NE(run.err.find("install.dat:4: error: FILE LIST: 'tagged.bin' is missing from the archive"),
              std::string::npos)
        << run.err;
}

TEST(FfspackVerify, HoldsAnnouncedSizesToTheSetupProgramsMemory) {
    // A stream header may announce any size. A product file is decoded in
    // pieces, so no buffer of that size is made and the damage shows as a
    // stream that does not decode (no file is left of it); what is decoded
    // whole (the script, ffspack decompress) gets no buffer for more than
    // the setup program's memory (0xFFFFFFF bytes) could hold.
    Product p = makeProduct("TEXT: x\n");
    Bytes huge = bytesOf("FFC!");
    for (int shift : {0, 8, 16, 24}) huge.push_back(uint8_t(0x10000000u >> shift));
    huge.resize(24, 0x55);
    std::vector<ArchiveEntry> entries = {
        {"install.dat", bytesOf("\x16" "FILE LIST:hello.exe\r\n"), StoredKind::plain},
        {"hello.exe", huge, StoredKind::type1},
    };
    Bytes image;
    std::string error;
    ASSERT_TRUE(writeArchive(p.stub, entries, kArchiveDefaultFlags, image, error)) << error;
    std::string setup = joinPath(p.root, "huge.exe");
    writeFile(setup, image);
    const char* message = "entry 'hello.exe': it does not decode to its 268435456 bytes";
    ToolRun verify = ffspack(p, {"verify", setup});
    EXPECT_EQ(verify.status, kExitInput);
    EXPECT_NE(verify.err.find(message), std::string::npos) << verify.err;
    ToolRun extract = ffspack(p, {"extract", setup, "-o", joinPath(p.root, "out"), "-q"});
    EXPECT_EQ(extract.status, kExitInput);
    EXPECT_NE(extract.err.find(std::string(message) + "; not extracted"), std::string::npos) << extract.err;
    EXPECT_FALSE(fileExists(joinPath(p.root, "out/hello.exe")));
    EXPECT_FALSE(fileExists(joinPath(p.root, "out/hello.exe") + kTemporarySuffix));

    std::string stream = joinPath(p.root, "huge.ffc");
    writeFile(stream, huge);
    ToolRun decompress = ffspack(p, {"decompress", stream, joinPath(p.root, "huge.out")});
    EXPECT_EQ(decompress.status, kExitInput);
    EXPECT_NE(decompress.err.find("type-1 stream announces 268435456 bytes, more than the setup program's memory holds"),
              std::string::npos)
        << decompress.err;

    // The same for the script itself.
    entries = {{"install.dat", huge, StoredKind::type1}};
    image.clear();
    ASSERT_TRUE(writeArchive(p.stub, entries, kArchiveDefaultFlags, image, error)) << error;
    writeFile(setup, image);
    ToolRun decompile = ffspack(p, {"decompile", setup});
    EXPECT_EQ(decompile.status, kExitInput);
    EXPECT_NE(decompile.err.find("no readable install.dat (entry 'install.dat': it announces 268435456 bytes"),
              std::string::npos)
        << decompile.err;
}

TEST(FfspackInspect, ListExtractAndDecompile) {
    Product p = makeProduct();
    std::string setup = joinPath(p.root, "setup.exe");
    ASSERT_EQ(build(p, setup, {"--method", "best"}).status, kExitOk);

    ToolRun list = ffspack(p, {"list", setup});
    ASSERT_EQ(list.status, kExitOk) << list.err;
    for (const char* name : {"install.dat", "hello.exe", "data\\sub\\table.bin", "uninst.exe", "face.ttf"}) {
        EXPECT_NE(list.out.find(name), std::string::npos) << name << "\n" << list.out;
    }
    EXPECT_NE(list.out.find("9 entries"), std::string::npos) << list.out;

    std::string out = joinPath(p.root, "out");
    ToolRun extract = ffspack(p, {"extract", setup, "-o", out, "-q"});
    ASSERT_EQ(extract.status, kExitOk) << extract.err;
    EXPECT_EQ(fileBytes(joinPath(out, "hello.exe")), fileBytes(joinPath(p.product, "hello.exe")));
    EXPECT_EQ(fileBytes(joinPath(out, "data/sub/table.bin")), fileBytes(joinPath(p.product, "data/sub/table.bin")));
    EXPECT_EQ(fileBytes(joinPath(out, "uninst.exe")), p.uninstaller);

    // The extracted script decompiles to a text that compiles back to it.
    ToolRun text = ffspack(p, {"decompile", setup});
    ASSERT_EQ(text.status, kExitOk) << text.err;
    EXPECT_NE(text.out.find("INSTALL SIZE: 74\n"), std::string::npos) << text.out;
    writeFile(joinPath(p.root, "again.txt"), bytesOf(text.out));
    ASSERT_EQ(ffspack(p, {"compile", joinPath(p.root, "again.txt"), "-o", joinPath(p.root, "again.dat")}).status,
              kExitOk);
    EXPECT_EQ(fileBytes(joinPath(p.root, "again.dat")), fileBytes(joinPath(out, "install.dat")));
}

TEST(FfspackVerify, ReadsTheScriptInTheCodePageOfTheBuild) {
    // U+0403 is byte 0x81 in code page 1251, a byte code page 1252 lacks.
    Product p = makeProduct("COMPANY NAME: \xD0\x83\xD0\x90\nFILE LIST: hello.exe\n");
    std::string setup = joinPath(p.root, "setup.exe");
    ASSERT_EQ(build(p, setup, {"--codepage", "1251"}).status, kExitOk);
    ToolRun verify = ffspack(p, {"verify", setup});
    EXPECT_EQ(verify.status, kExitOk) << verify.err;
    EXPECT_NE(verify.out.find("the script compiles back (read in code page 1251)"), std::string::npos) << verify.out;
    EXPECT_NE(ffspack(p, {"list", setup}).out.find("hello.exe"), std::string::npos);
    // Told the wrong code page, it names the byte.
    ToolRun wrong = ffspack(p, {"verify", setup, "--codepage", "1252"});
    EXPECT_EQ(wrong.status, kExitInput);
    EXPECT_NE(wrong.err.find("install.dat:1: error: byte 0x81 has no character in code page 1252"), std::string::npos)
        << wrong.err;
    EXPECT_EQ(ffspack(p, {"verify", setup, "--codepage", "65001"}).status, kExitUsage);
}

TEST(FfspackInspect, ExtractKeepsEveryFileInsideItsFolder) {
    // A crafted installer whose script names files outside the folder.
    Product p = makeProduct("TEXT: x\n");
    std::vector<ArchiveEntry> entries = {
        {"install.dat", bytesOf("\x16" "FILE LIST:..\\escaped.txt,/rooted.txt,C:\\drive.txt,fine.txt\r\n"),
         StoredKind::plain},
        {"..\\escaped.txt", bytesOf("one"), StoredKind::plain},
        {"/rooted.txt", bytesOf("two"), StoredKind::plain},
        {"C:\\drive.txt", bytesOf("three"), StoredKind::plain},
        {"fine.txt", bytesOf("four"), StoredKind::plain},
    };
    Bytes image;
    std::string error;
    ASSERT_TRUE(writeArchive(p.stub, entries, kArchiveDefaultFlags, image, error)) << error;
    std::string setup = joinPath(p.root, "crafted.exe");
    writeFile(setup, image);
    std::string out = joinPath(p.root, "deep/out");
    ToolRun run = ffspack(p, {"extract", setup, "-o", out, "-q"});
    EXPECT_EQ(run.status, kExitInput);
    for (const char* name : {"..\\escaped.txt", "/rooted.txt", "C:\\drive.txt"}) {
        EXPECT_NE(run.err.find(std::string("'") + name + "' would land outside"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fileExists(joinPath(p.root, "deep/escaped.txt")));
    EXPECT_EQ(fileBytes(joinPath(out, "fine.txt")), bytesOf("four"));
}

TEST(FfspackStreams, CompressAndDecompressRawStreams) {
    Product p = makeProduct("TEXT: x\n");
    std::string in = joinPath(p.product, "hello.exe");
    for (const char* type : {"1", "2", "3"}) {
        if (type[0] == '3' && !cmp3EncoderAvailable()) continue;  // the Windows build makes no type-3 streams
        std::string stream = joinPath(p.root, std::string("s") + type), back = joinPath(p.root, "back");
        ASSERT_EQ(ffspack(p, {"compress", "--type", type, in, stream}).status, kExitOk);
        Bytes s = fileBytes(stream);
        ASSERT_GE(s.size(), 8u);
        EXPECT_EQ(std::string(s.begin(), s.begin() + 4), type[0] == '1' ? "FFC!" : type[0] == '2' ? "FFC@" : "FFC#");
        ASSERT_EQ(ffspack(p, {"decompress", stream, back}).status, kExitOk);
        EXPECT_EQ(fileBytes(back), fileBytes(in));
    }
    ToolRun notStream = ffspack(p, {"decompress", in, joinPath(p.root, "x")});
    EXPECT_EQ(notStream.status, kExitInput);
    EXPECT_NE(notStream.err.find("no \"FFC!\", \"FFC@\" or \"FFC#\" stream"), std::string::npos);
}

TEST(FfspackCommandLine, UsageErrorsExitWithTwo) {
    Product p = makeProduct("TEXT: x\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message = "";  // in stderr (usage errors) or stdout (help)
    } cases[] = {
        {{}, kExitUsage},
        {{"frobnicate"}, kExitUsage},
        {{"build"}, kExitUsage, "ffspack build: one SCRIPT expected\nusage: ffspack build SCRIPT [-C DIR]"},
        {{"build", "a", "b"}, kExitUsage},
        {{"build", "a", "-o"}, kExitUsage, "ffspack build: option -o needs a value\nusage: ffspack build"},
        {{"compress", "--type", "4", "a", "b"}, kExitUsage, "usage: ffspack compress --type 1|2|3 IN OUT"},
        {{"extract", "a"}, kExitUsage, "ffspack extract: SETUP.EXE and -o DIR expected\nusage: ffspack extract"},
        {{"verify", "a", "--codepage", "x"}, kExitUsage, "unknown code page 'x'"},
        {{"list", "a", "b"}, kExitUsage, "usage: ffspack list SETUP.EXE"},
        {{"--help"}, kExitOk},
        {{"build", "--help"}, kExitOk, "[--turbo] [--codepage N] [-q] [--summary]\nCompiles the script"},
        {{"verify", "--help"}, kExitOk},
        {{"verify", joinPath(p.root, "missing.exe")}, kExitInput},
        {{"compile", joinPath(p.root, "missing.txt")}, kExitInput},
    };
    for (const Case& k : cases) {
        ToolRun run = ffspack(p, k.args);
        std::string line;
        for (const std::string& a : k.args) line += a + " ";
        EXPECT_EQ(run.status, k.status) << line << "\n" << run.err;
        EXPECT_NE((run.err + run.out).find(k.message), std::string::npos) << line << "\n" << run.err << run.out;
    }
    // Every subcommand has a help of its own.
    for (const char* name : {"compile", "decompile", "build", "brand", "list", "extract", "verify", "compress",
                             "decompress", "new", "try"}) {
        ToolRun help = ffspack(p, {name, "--help"});
        EXPECT_EQ(help.status, kExitOk) << name;
        EXPECT_EQ(help.out.compare(0, 15 + std::strlen(name), std::string("usage: ffspack ") + name), 0) << help.out;
    }
}

// ---- ffspack never destroys what it was given ---------------------------------

// Every refusal leaves every file as it was: the inputs, and what the
// output names.
struct Snapshot {
    std::vector<std::pair<std::string, Bytes>> files;
    void add(const std::string& path) {
        Bytes data;
        std::string error;
        readWholeFile(path, data, &error);
        files.push_back({path, data});
    }
    void expectUnchanged(const std::string& what) const {
        for (const auto& f : files) {
            Bytes now;
            std::string error;
            EXPECT_TRUE(readWholeFile(f.first, now, &error)) << what << ": " << error;
            EXPECT_EQ(now, f.second) << what << ": " << f.first << " changed";
        }
    }
};

TEST(FfspackOutput, RefusesAnOutputThatIsOneOfItsInputs) {
    Product p = makeProduct();
    const std::string script = joinPath(p.product, "setup.txt"), stub = joinPath(p.tools, "install.exe");
    const std::string readme = joinPath(p.product, "readme.txt"), uninst = joinPath(p.tools, "uninst.exe");
    std::string setup = joinPath(p.root, "setup.exe");
    ASSERT_EQ(build(p, setup).status, kExitOk);
    std::string stream = joinPath(p.root, "stream.ffc");
    ASSERT_EQ(ffspack(p, {"compress", "--type", "2", readme, stream}).status, kExitOk);
    // Another spelling of the same file: identity counts, not the name.
    const std::string readmeAgain = joinPath(p.product, "data/../readme.txt");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"build", script, "-o", script}, "is the script"},
        {{"build", script, "-o", readmeAgain}, "is the product file"},
        {{"build", script, "-o", stub}, "is the stub"},
        {{"build", script, "-o", uninst}, "is the uninstaller"},
        {{"compile", script, "-o", script}, "is the script"},
        {{"decompile", setup, "-o", setup}, "is the input"},
        {{"compress", "--type", "1", readme, readmeAgain}, "is the input"},
        {{"decompress", stream, stream}, "is the input"},
    };
    for (const Case& c : cases) {
        Snapshot before;
        for (const std::string& f : {script, stub, readme, uninst, setup, stream}) before.add(f);
        ToolRun run = ffspack(p, c.args);
        EXPECT_EQ(run.status, kExitInput) << c.args[0] << " " << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing written"), std::string::npos) << run.err;
        before.expectUnchanged(c.args[0] + " -o " + c.args.back());
    }
}

#if !defined(_WIN32)
// extract never writes through a link that stands in the output folder:
// not a file's, not one of its folders'; what the links lead to stays as
// it was, the links stay links, and every other entry is written.
TEST(FfspackInspect, ExtractNeverWritesThroughALink) {
    Product p = makeProduct();
    std::string setup = joinPath(p.root, "setup.exe");
    ASSERT_EQ(build(p, setup).status, kExitOk);
    const std::string out = joinPath(p.root, "out"), outside = joinPath(p.root, "outside");
    ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    const std::string precious = joinPath(outside, "precious");
    writeFile(precious, bytesOf("keep me"));
    ASSERT_EQ(symlink(precious.c_str(), joinPath(out, "hello.exe").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), joinPath(out, "data").c_str()), 0);
    ToolRun run = ffspack(p, {"extract", setup, "-o", out, "-q"});
    EXPECT_EQ(run.status, kExitInput);
    for (const std::string& link : {joinPath(out, "hello.exe"), joinPath(out, "data")}) {
        EXPECT_NE(run.err.find("'" + link + "' is a symbolic link; not written through"), std::string::npos)
            << run.err;
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " stays a link";
    }
    EXPECT_EQ(fileBytes(precious), bytesOf("keep me"));
    EXPECT_FALSE(fileExists(joinPath(outside, "sub/table.bin")));
    EXPECT_EQ(fileBytes(joinPath(out, "uninst.exe")), p.uninstaller);
}

// Outputs: a link is written through (the link stays, its target gets the
// installer); a FIFO, a device and a directory are refused and stay what
// they are. Inputs of those kinds are named as what they are.
TEST(FfspackOutput, WritesThroughALinkAndRefusesWhatIsNoFile) {
    Product p = makeProduct("FILE LIST: hello.exe\n");
    const std::string target = joinPath(p.root, "real-setup.exe"), link = joinPath(p.root, "link.exe");
    writeFile(target, bytesOf("old"));
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(build(p, link).status, kExitOk);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    bool found = false;
    readEntry(target, "hello.exe", &found);
    EXPECT_TRUE(found) << "the installer went to the link's target";

    const std::string fifo = joinPath(p.root, "fifo"), folder = joinPath(p.root, "folder");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string output;
        const char* message;
    } outputs[] = {
        {fifo, "is a FIFO (named pipe), not a file; nothing written"},
        {"/dev/null", "is a device, not a file; nothing written"},
        {folder, "is a directory, not a file; nothing written"},
    };
    for (const auto& o : outputs) {
        ToolRun run = build(p, o.output);
        EXPECT_EQ(run.status, kExitInput) << o.output;
        EXPECT_NE(run.err.find(o.message), std::string::npos) << run.err;
        struct stat after;
        ASSERT_EQ(lstat(o.output.c_str(), &after), 0);
        EXPECT_FALSE(S_ISREG(after.st_mode)) << o.output << " was replaced by a file";
        EXPECT_NE(stat((o.output + ".ffspack-tmp").c_str(), &after), 0) << "a temporary was left";
    }

    // The same kinds as inputs, reported as what they are, without waiting
    // on the FIFO.
    const struct {
        std::string script;
        std::vector<std::string> options;
        std::string message;
    } inputs[] = {
        {"FILE LIST: folder\n", {"-C", p.root}, "FILE LIST: '" + folder + "' is a directory, not a file"},
        {"FILE LIST: fifo\n", {"-C", p.root}, "FILE LIST: '" + fifo + "' is a FIFO (named pipe), not a file"},
        {"TEXT: x\n", {"--stub", folder}, "the stub '" + folder + "' is a directory, not a file"},
        {"TEXT: x\n", {"--stub", fifo}, "the stub '" + fifo + "' is a FIFO (named pipe), not a file"},
        {"TEXT: x\n", {"--stub", "/dev/zero"}, "the stub '/dev/zero' is a device, not a file"},
    };
    for (const auto& in : inputs) {
        Product q = makeProduct(in.script.c_str());
        ToolRun run = build(q, joinPath(q.root, "x.exe"), in.options);
        EXPECT_EQ(run.status, kExitInput) << in.message;
        EXPECT_NE(run.err.find(in.message), std::string::npos) << run.err;
    }
}

// A killed run leaves its temporary behind; the next run neither writes
// through it (here: a link to a file that must survive) nor fails on it.
// SIGINT and SIGTERM while writing remove it.
TEST(FfspackOutput, TemporaryFilesOfInterruptedRuns) {
    Product p = makeProduct("FILE LIST: hello.exe\n");
    const std::string setup = joinPath(p.root, "setup.exe"), precious = joinPath(p.root, "precious");
    writeFile(precious, bytesOf("keep me"));
    ASSERT_EQ(symlink(precious.c_str(), (setup + ".ffspack-tmp").c_str()), 0);
    ASSERT_EQ(build(p, setup).status, kExitOk);
    EXPECT_EQ(fileBytes(precious), bytesOf("keep me"));
    struct stat st;
    EXPECT_NE(lstat((setup + ".ffspack-tmp").c_str(), &st), 0) << "the stale temporary is gone";
    bool found = false;
    readEntry(setup, "hello.exe", &found);
    EXPECT_TRUE(found);

    for (int signal : {SIGINT, SIGTERM}) {
        const std::string temporary = joinPath(p.root, "out.exe.ffspack-tmp");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            removeTemporaryOnInterrupt();
            std::string error;
            std::FILE* f = createTemporary(temporary, &error);
            setPendingTemporary(temporary);
            if (f) std::fputs("half an installer", f);
            raise(signal);
            _exit(0);  // not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "the signal still ends the program";
        EXPECT_NE(lstat(temporary.c_str(), &st), 0) << "signal " << signal << " left " << temporary;
    }
}
#endif

TEST(FfspackBuild, RefusesAStubThatIsNoWindowsProgram) {
    Bytes random(3000);
    uint32_t x = 7;
    for (uint8_t& b : random) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
    Bytes mzOnly = bytesOf("MZ");
    mzOnly.resize(2000, 0x90);
    Bytes pe64 = stubImage();
    pe64[0x98] = 0x0B, pe64[0x99] = 0x02;  // PE32+
    const struct {
        const char* what;
        Bytes stub;
        const char* message;
    } cases[] = {
        {"empty", {}, "is not a 32-bit Windows program (it is empty)"},
        {"random bytes", random, "is not a 32-bit Windows program (no PE32 headers"},
        {"MZ without PE", mzOnly, "is not a 32-bit Windows program (no PE32 headers"},
        {"64-bit", pe64, "is not a 32-bit Windows program (no PE32 headers"},
    };
    for (const auto& c : cases) {
        Product p = makeProduct("TEXT: x\n");
        const std::string stub = joinPath(p.tools, "odd.exe"), out = joinPath(p.root, "x.exe");
        writeFile(stub, c.stub);
        ToolRun run = build(p, out, {"--stub", stub});
        EXPECT_EQ(run.status, kExitInput) << c.what;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
        Bytes none;
        std::string error;
        EXPECT_FALSE(readWholeFile(out, none, &error)) << c.what << ": an installer was written";
    }
}

// verify and list on the record: each damaged region named, an older
// tool's installer (no record) accepted with a warning; brand keeps the
// record true and refuses a damaged installer.
TEST(FfspackVerify, NamesTheDamagedRegion) {
    Product p = makeProduct();
    const std::string setup = joinPath(p.root, "setup.exe");
    ASSERT_EQ(build(p, setup).status, kExitOk);
    const Bytes good = fileBytes(setup);
    ToolRun list = ffspack(p, {"list", setup});
    EXPECT_NE(list.out.find("integrity record: present, intact\n"), std::string::npos) << list.out;
    const size_t start = readLe32(&good[good.size() - 4]), recordAt = good.size() - 36;
    const struct {
        size_t at;
        const char* message;
    } cases[] = {
        {0x100, "the stub (the setup program itself) is damaged"},
        {start + 12, "the archive's header or directory is damaged"},  // the flags
        {start + 20, "the archive's header or directory is damaged"},
        {(start + recordAt) / 2, "the archive's entries are damaged"},
        {recordAt + 16, "the integrity record or the trailer is damaged"},
    };
    const std::string damaged = joinPath(p.root, "damaged.exe");
    for (const auto& c : cases) {
        Bytes bad = good;
        bad[c.at] ^= 0x08;
        writeFile(damaged, bad);
        ToolRun run = ffspack(p, {"verify", damaged});
        EXPECT_EQ(run.status, kExitInput) << c.at;
        EXPECT_NE(run.err.find(std::string("integrity check failed: ") + c.message), std::string::npos)
            << c.at << "\n" << run.err;
        ToolRun listed = ffspack(p, {"list", damaged});
        EXPECT_EQ(listed.status, kExitInput);
        EXPECT_NE(listed.out.find("integrity record: present, DAMAGED"), std::string::npos) << listed.out;
        ToolRun brand = ffspack(p, {"brand", damaged, "Kestrel"});
        EXPECT_EQ(brand.status, kExitInput);
        EXPECT_NE(brand.err.find(std::string("the installer is damaged (") + c.message), std::string::npos)
            << brand.err;
        EXPECT_EQ(fileBytes(damaged), bad) << "a refused brand writes nothing";
    }

    // An older tool's installer: no record, no flag.
    Bytes old(good.begin(), good.begin() + long(recordAt));
    old[start + 12] &= uint8_t(~FFS_FLAG_INTEGRITY);
    for (int k = 0; k < 4; ++k) old.push_back(uint8_t(start >> (8 * k)));
    const std::string older = joinPath(p.root, "older.exe");
    writeFile(older, old);
    ToolRun verify = ffspack(p, {"verify", older});
    EXPECT_EQ(verify.status, kExitOk) << verify.err;
    EXPECT_NE(verify.err.find("warning: no integrity record"), std::string::npos) << verify.err;
    EXPECT_NE(ffspack(p, {"list", older}).out.find("integrity record: none"), std::string::npos);
    // Branding seals it: the stamped installer carries a true record.
    ASSERT_EQ(ffspack(p, {"brand", older, "Kestrel"}).status, kExitOk);
    ASSERT_EQ(ffspack(p, {"brand", setup, "Kestrel"}).status, kExitOk);
    for (const std::string& f : {older, setup}) {
        ToolRun again = ffspack(p, {"verify", f});
        EXPECT_EQ(again.status, kExitOk) << again.err;
        EXPECT_NE(again.out.find("integrity record intact"), std::string::npos) << again.out;
        EXPECT_EQ(fileBytes(f).size() % 8, 0u);
    }
}

// A stored size that disagrees with where the next entry starts is an
// error of verify, not a warning.
TEST(FfspackVerify, FailsOnAStoredSizeThatDoesNotMatchTheLayout) {
    Product p = makeProduct("FILE LIST: hello.exe, readme.txt\n");
    std::vector<ArchiveEntry> entries = {
        {"install.dat", bytesOf("\x16" "FILE LIST:hello.exe,readme.txt\r\n"), StoredKind::plain},
        {"hello.exe", bytesOf("a program of some bytes"), StoredKind::plain},
        {"readme.txt", bytesOf("some text to read"), StoredKind::plain},
    };
    Bytes image;
    std::string error;
    ASSERT_TRUE(writeArchive(p.stub, entries, kArchiveDefaultFlags, image, error)) << error;
    // Shorten the first entry's stored size by one, and seal it anew so
    // that only the layout is wrong.
    const size_t start = p.stub.size(), first = readLe32(&image[start + 20]);
    writeLe32(&image[first + 4], readLe32(&image[first + 4]) - 1);
    ASSERT_TRUE(resealArchive(image, error)) << error;
    const std::string setup = joinPath(p.root, "setup.exe");
    writeFile(setup, image);
    ToolRun run = ffspack(p, {"verify", setup});
    EXPECT_EQ(run.status, kExitInput) << run.err;
    EXPECT_NE(run.err.find("is not where the previous one ends"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("error: entry"), std::string::npos) << run.err;
}

}  // namespace
