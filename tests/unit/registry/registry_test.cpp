// Registry access against the real registry of the Wine prefix. Catches: a
// root code mapped to the wrong predefined key, a handle left stale after a
// failed open, open-failure and type log lines that differ by a byte, a
// string written without its terminating zero, a name compared without
// regard to case, a search that stops at (or skips) an unsupported value,
// and a search that reads on past a value too large for its buffers.
//
// Every test works below HKCU\Software\KestrelRegistryTest-<pid>, created by
// the fixture and deleted with everything below it afterwards.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/core.h"
#include "registry/registry.h"
#include "support/log-capture.h"

namespace {

// The fixture gives each of its tests a scratch key below HKEY_CURRENT_USER and compares what the
// registry functions do with what the plain Win32 calls report for the same key. A test either
// works through handles of its own or has makeKey plant raw values of chosen types and sizes, then
// hands key_ to the enumeration and search functions. makeKey overwrites key_ without closing it,
// so a test that needs a second key must close the first one before calling it again. The process
// id in the key name keeps runs at the same time apart.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = "Software\\KestrelRegistryTest-" + std::to_string(GetCurrentProcessId());
        // RegCreateKeyExA opens a key that is already there, so values left by an earlier run with
        // the same process id would survive and change what the enumeration finds. The result is
        // ignored because the key is normally missing.
        RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str());
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, base_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void TearDown() override {
        // The handle is closed before the delete, since a deleted key lingers until its last
        // handle is closed. This also runs after a failed assertion has ended the test early.
        if (key_) RegCloseKey(key_);
        RegDeleteTreeA(HKEY_CURRENT_USER, base_.c_str());
    }
    // An empty sub names the test key itself, so no trailing backslash is added.
    std::string path(const std::string& sub) const { return sub.empty() ? base_ : base_ + "\\" + sub; }

    // A key below the test key with raw values, in the order given; the
    // fixture keeps it open in key_.
    struct RawValue {
        std::string name;
        DWORD type;
        std::vector<unsigned char> data;
    };
    // A failed ASSERT here returns from makeKey alone, and the calling test goes on. gtest allows
    // such an assertion only in a function that returns void, so the open key is handed back
    // through key_.
    void makeKey(const std::string& sub, const std::vector<RawValue>& values) {
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, path(sub).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
        // The registry does not promise to enumerate values in the order they were written. A test
        // that depends on which value comes first therefore checks it with nameAt.
        for (const RawValue& v : values)
            ASSERT_EQ(RegSetValueExA(key_, v.name.c_str(), 0, v.type, v.data.data(),
                                     static_cast<DWORD>(v.data.size())),
                      ERROR_SUCCESS)
                << v.name;
    }
    // The name of the value the registry enumerates at index.
    std::string nameAt(DWORD index) {
        char name[1024];
        // On input this is the room in characters including the zero. The longest name planted
        // here has 160 characters, so 1024 is ample.
        DWORD length = sizeof name;
        // The marker makes a failed comparison print something clearer than an empty name.
        if (RegEnumValueA(key_, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            return "<none>";
        return name;
    }

    std::string base_;
    HKEY key_ = nullptr;
};

// With withZero false the bytes lack the terminator, which gives a REG_SZ value that is no
// complete C string. With it, "0123456" becomes eight bytes.
std::vector<unsigned char> bytesOf(const std::string& text, bool withZero = true) {
    std::vector<unsigned char> v(text.begin(), text.end());
    if (withZero) v.push_back(0);
    return v;
}

// A value that is neither null nor a key these tests opened. Filled in before a call, it shows
// that the function really writes the handle; starting from null would hide a function that leaves
// it alone.
HKEY staleHandle() { return reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234)); }

// ---- Root codes ------------------------------------------------------------

TEST(RegistryRoot, CodesMapToTheirPredefinedKeys) {
    struct Case {
        int32_t code;
        HKEY key;
    };
    // Codes 1 to 6 each have their own key. The neighbours 0 and 7, a negative code and the far
    // values all fall back to HKEY_CURRENT_USER, so a mapping that used the code as an unchecked
    // index would fail here.
    const Case cases[] = {
        {1, HKEY_CURRENT_USER},     {2, HKEY_DYN_DATA},        {3, HKEY_PERFORMANCE_DATA},
        {4, HKEY_LOCAL_MACHINE},    {5, HKEY_CLASSES_ROOT},    {6, HKEY_CURRENT_CONFIG},
        {0, HKEY_CURRENT_USER},     {7, HKEY_CURRENT_USER},    {-1, HKEY_CURRENT_USER},
        {1000, HKEY_CURRENT_USER},  {INT32_MIN, HKEY_CURRENT_USER},
    };
    for (const Case& c : cases) EXPECT_EQ(regRootKey(c.code), c.key) << "code " << c.code;
}

// Codes other than 1 to 6 really reach HKEY_CURRENT_USER.
TEST_F(Registry, UnknownRootCodesCreateBelowCurrentUser) {
    for (int32_t code : {0, 1, 7, -1}) {
        std::string sub = path("root" + std::to_string(code));
        HKEY key = staleHandle();
        ASSERT_EQ(regCreateKey(&key, code, sub.c_str()), 1) << code;
        EXPECT_NE(key, nullptr);
        EXPECT_EQ(regCloseKey(&key), 1);
        HKEY check = nullptr;
        // The check goes through Win32 with the root spelled out. Using regOpenKey with the same
        // code would let a wrong mapping agree with itself.
        EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, &check), ERROR_SUCCESS) << code;
        if (check) RegCloseKey(check);
    }
}

TEST_F(Registry, LocalMachineCodeReachesLocalMachineOnly) {
    // TearDown deletes below HKEY_CURRENT_USER only, so this test removes its machine key itself.
    // The name is a sibling of the test key, not a path below it, so that one delete leaves no
    // empty parent behind in HKEY_LOCAL_MACHINE.
    std::string sub = base_ + "-machine";
    HKEY key = nullptr;
    ASSERT_EQ(regCreateKey(&key, RegRootLocalMachine, sub.c_str()), 1);
    regCloseKey(&key);
    HKEY check = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_READ, &check), ERROR_SUCCESS);
    if (check) RegCloseKey(check);
    EXPECT_EQ(regKeyExists(RegRootCurrentUser, sub.c_str()), 0);
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, sub.c_str());
}

// ---- Open, create, close, exists -------------------------------------------

TEST_F(Registry, MissingKeyFailsWithItsLogLineAndAClearedHandle) {
    LogCapture log;
    std::string sub = path("missing");
    HKEY key = staleHandle();
    EXPECT_EQ(regOpenKey(&key, RegRootCurrentUser, sub.c_str()), 0);
    EXPECT_EQ(key, nullptr);
    // The number is the Win32 error as eight hexadecimal digits, here ERROR_FILE_NOT_FOUND. The
    // path is logged as it was passed, without the name of the root.
    EXPECT_EQ(log.text(), "Registry Open failed on '" + sub + "'(0x00000002)\n");
}

TEST_F(Registry, KeyExistsOnMissingKeyLogsTheOpenFailure) {
    LogCapture log;
    // Both levels are missing, and the line still names the whole path rather than the first part
    // that could not be found.
    std::string sub = path("missing\\deeper");
    EXPECT_EQ(regKeyExists(RegRootCurrentUser, sub.c_str()), 0);
    EXPECT_EQ(regKeyExists(RegRootCurrentUser, base_.c_str()), 1);
    // The existing key adds nothing to the log.
    EXPECT_EQ(log.text(), "Registry Open failed on '" + sub + "'(0x00000002)\n");
}

TEST_F(Registry, OpenedKeyHasWriteAccess) {
    HKEY key = nullptr;
    ASSERT_EQ(regOpenKey(&key, RegRootCurrentUser, base_.c_str()), 1);
    ASSERT_NE(key, nullptr);
    // Opening with read access alone would succeed too, so only a write through the handle proves
    // the access asked for.
    EXPECT_EQ(regSetString(key, "written", "through the opened key"), 1);
    regCloseKey(&key);
    char data[64] = {};
    DWORD size = sizeof data;
    // The value is read back by path after the handle is closed. RRF_RT_REG_SZ makes the call fail
    // if the value was stored with another type.
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, base_.c_str(), "written", RRF_RT_REG_SZ, nullptr, data, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, "through the opened key");
}

TEST_F(Registry, CreateMakesMissingKeysAndOpensExistingOnes) {
    // Three levels are missing at once, and a single call has to create all of them.
    std::string sub = path("a\\b\\c");
    HKEY key = nullptr;
    ASSERT_EQ(regCreateKey(&key, RegRootCurrentUser, sub.c_str()), 1);
    EXPECT_EQ(regSetString(key, "v", "first"), 1);
    regCloseKey(&key);
    // A second create opens the same key: the value is still there.
    ASSERT_EQ(regCreateKey(&key, RegRootCurrentUser, sub.c_str()), 1);
    char found[kRegStringSize];
    EXPECT_EQ(regFindString(key, "v", found), 1);
    EXPECT_STREQ(found, "first");
    regCloseKey(&key);
}

TEST_F(Registry, CreateFailureIsSilentAndClearsTheHandle) {
    LogCapture log;
    // A sub-key below a predefined key that refuses sub-keys.
    HKEY key = staleHandle();
    // A path that begins with a backslash is refused. regOpenKey logs its failures but
    // regCreateKey does not, so the result and the null handle are all a caller gets.
    EXPECT_EQ(regCreateKey(&key, RegRootCurrentUser, "\\leading\\backslash"), 0);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(log.text(), "");
}

// Closing sets the handle to null and reports success for a null handle as well, so clean-up code
// may close twice. If the old value stayed, a second close could hit a handle that had since been
// given to something else.
TEST_F(Registry, CloseClearsTheHandleAndAlwaysSucceeds) {
    HKEY key = nullptr;
    ASSERT_EQ(regOpenKey(&key, RegRootCurrentUser, base_.c_str()), 1);
    EXPECT_EQ(regCloseKey(&key), 1);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(regCloseKey(&key), 1);  // already closed
    EXPECT_EQ(key, nullptr);
}

// ---- Strings ---------------------------------------------------------------

TEST_F(Registry, SetStringWritesRegSzWithItsTerminatingZero) {
    // All three texts go to the same value name, so "x" replaces a path of 25 characters and must
    // leave a size of 2, with nothing of the longer text behind.
    const char* texts[] = {"", "C:\\Program Files\\Kestrel\\", "x"};
    HKEY key = nullptr;
    ASSERT_EQ(regOpenKey(&key, RegRootCurrentUser, base_.c_str()), 1);
    for (const char* text : texts) {
        ASSERT_EQ(regSetString(key, "Install Path", text), 1);
        DWORD type = 0;
        unsigned char data[64];
        // The fill proves that the zero at data[size - 1] came from the registry. RegQueryValueExA
        // returns the stored bytes as they are, while RegGetValueA would add a missing terminator
        // and hide the fault.
        memset(data, 0xAB, sizeof data);
        DWORD size = sizeof data;
        ASSERT_EQ(RegQueryValueExA(key, "Install Path", nullptr, &type, data, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(size, strlen(text) + 1) << "'" << text << "'";
        EXPECT_EQ(data[size - 1], 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), text);
    }
    regCloseKey(&key);
}

TEST_F(Registry, SetStringOnAClosedHandleFails) {
    // Null is what regCloseKey leaves in a handle, so this is the case of writing after a close.
    EXPECT_EQ(regSetString(nullptr, "v", "text"), 0);
}

// ---- Enumeration and kinds -------------------------------------------------

TEST_F(Registry, EnumeratedTypesMapToKindsAndUnsupportedOnesAreLogged) {
    struct Case {
        DWORD type;
        int32_t kind;
        const char* log;
    };
    // Four types have a kind of their own and log nothing. Every other row comes back as binary
    // with one log line giving the type in hexadecimal and decimal, as with 0xABCD, which is
    // 43981. The value is still delivered, so an unsupported type is not a failure.
    const Case cases[] = {
        {REG_SZ, RegKindString, ""},
        {REG_BINARY, RegKindBinary, ""},
        {REG_DWORD, RegKindDword, ""},
        {REG_DWORD_BIG_ENDIAN, RegKindDwordBigEndian, ""},
        {REG_NONE, RegKindBinary, "Unsupported type 0x00000000 (0)\n"},
        {REG_EXPAND_SZ, RegKindBinary, "Unsupported type 0x00000002 (2)\n"},
        {REG_LINK, RegKindBinary, "Unsupported type 0x00000006 (6)\n"},
        {REG_MULTI_SZ, RegKindBinary, "Unsupported type 0x00000007 (7)\n"},
        {REG_QWORD, RegKindBinary, "Unsupported type 0x0000000B (11)\n"},
        {0xABCD, RegKindBinary, "Unsupported type 0x0000ABCD (43981)\n"},
    };
    // The same eight bytes serve every type, as the registry does not tie a type to a size. The
    // zero at index 3 shows that the length is the stored size, 8, even for REG_SZ, and not the
    // length of the text.
    const std::vector<unsigned char> data = {'A', 'B', 'C', 0, 1, 2, 3, 4};
    for (const Case& c : cases) {
        std::string sub = "type" + std::to_string(c.type);
        makeKey(sub, {{"value", c.type, data}});
        // A new capture for each type keeps one type's line out of the next comparison.
        LogCapture log;
        char name[16];
        unsigned char out[16] = {};
        uint32_t length = 0;
        int32_t kind = 0;
        ASSERT_EQ(regEnumValue(key_, 0, name, sizeof name, out, sizeof out, &length, &kind), 1) << c.type;
        EXPECT_STREQ(name, "value");
        EXPECT_EQ(kind, c.kind) << c.type;
        EXPECT_EQ(length, data.size());
        EXPECT_EQ(memcmp(out, data.data(), data.size()), 0);
        EXPECT_EQ(log.text(), c.log) << c.type;
        RegCloseKey(key_);
        // makeKey is about to replace the handle, and the null keeps TearDown from closing it a
        // second time if the next makeKey fails.
        key_ = nullptr;
    }
}

TEST_F(Registry, EnumerationEndsPastTheLastValueAndOnValuesTooLarge) {
    makeKey("enum", {{"short", REG_SZ, bytesOf("0123456")}});
    char name[16];
    char data[8];
    uint32_t length = 77;
    int32_t kind = 77;
    // Index 1 is past the only value. The result is the same 0 that a value too large gives below,
    // so a caller cannot tell the end of the list from a value that did not fit.
    EXPECT_EQ(regEnumValue(key_, 1, name, sizeof name, data, sizeof data, &length, &kind), 0);
    // Eight bytes of data fit; seven do not.
    EXPECT_EQ(regEnumValue(key_, 0, name, sizeof name, data, 8, &length, &kind), 1);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(regEnumValue(key_, 0, name, sizeof name, data, 7, &length, &kind), 0);
    // "short" needs six bytes of name buffer.
    EXPECT_EQ(regEnumValue(key_, 0, name, 6, data, sizeof data, &length, &kind), 1);
    EXPECT_EQ(regEnumValue(key_, 0, name, 5, data, sizeof data, &length, &kind), 0);
}

// ---- Finding a string ------------------------------------------------------

TEST_F(Registry, FindsTheValueNamedExactly) {
    // The neighbours are a shorter name that begins the wanted one and a longer name that begins
    // with it, so comparing only a prefix would return the wrong text.
    makeKey("find", {{"Install", REG_SZ, bytesOf("not this")},
                     {"Install Path", REG_SZ, bytesOf("C:\\Program Files\\Kestrel\\")},
                     {"Install Path 2", REG_SZ, bytesOf("nor this")}});
    char found[kRegStringSize];
    ASSERT_EQ(regFindString(key_, "Install Path", found), 1);
    EXPECT_STREQ(found, "C:\\Program Files\\Kestrel\\");
}

TEST_F(Registry, NameDifferingInCaseIsNotFoundAndOutputIsKept) {
    makeKey("case", {{"install path", REG_SZ, bytesOf("C:\\Lower\\")}});
    // The text put in beforehand shows whether a failed search touches the output. The registry's
    // own lookup ignores case and would have found this value, which is where regFindString
    // differs from it.
    char found[kRegStringSize] = "kept";
    EXPECT_EQ(regFindString(key_, "Install Path", found), 0);
    EXPECT_STREQ(found, "kept");
    EXPECT_EQ(regFindString(key_, "install path", found), 1);
    EXPECT_STREQ(found, "C:\\Lower\\");
}

TEST_F(Registry, AbsentValueFailsSilentlyAndKeepsTheOutput) {
    makeKey("absent", {{"Other", REG_SZ, bytesOf("x")}});
    LogCapture log;
    char found[kRegStringSize] = "kept";
    EXPECT_EQ(regFindString(key_, "Install Path", found), 0);
    EXPECT_STREQ(found, "kept");
    EXPECT_EQ(log.text(), "");
    RegCloseKey(key_);
    key_ = nullptr;
    // A key without values fails at the first index, a different way out from running past values
    // that do not match.
    makeKey("empty", {});
    EXPECT_EQ(regFindString(key_, "Install Path", found), 0);
    EXPECT_STREQ(found, "kept");
}

TEST_F(Registry, ExpandStringBeforeTheWantedValueIsLoggedAndPassed) {
    makeKey("expand", {{"A expand", REG_EXPAND_SZ, bytesOf("%TEMP%\\x")},
                       {"Install Path", REG_SZ, bytesOf("D:\\Apps\\")}});
    ASSERT_EQ(nameAt(0), "A expand") << "the fixture needs the expand value first";
    LogCapture log;
    char found[kRegStringSize];
    ASSERT_EQ(regFindString(key_, "Install Path", found), 1);
    EXPECT_STREQ(found, "D:\\Apps\\");
    // The line comes from enumerating the value that was passed over. The search then went on, and
    // the REG_SZ value added nothing to the log.
    EXPECT_EQ(log.text(), "Unsupported type 0x00000002 (2)\n");
}

TEST_F(Registry, FirstValueLargerThanTheBuffersHidesEveryValue) {
    // With its zero this text takes 161 bytes, one more than the search's buffers hold. The search
    // ends at the first failed enumeration, so a value behind it, the large value itself and an
    // absent name all give the same result.
    makeKey("large", {{"0 large", REG_SZ, bytesOf(std::string(160, 'L'))},
                      {"Install Path", REG_SZ, bytesOf("C:\\Small\\")}});
    ASSERT_EQ(nameAt(0), "0 large") << "the fixture needs the large value first";
    char found[kRegStringSize] = "kept";
    for (const char* name : {"Install Path", "0 large", "nothing"}) {
        EXPECT_EQ(regFindString(key_, name, found), 0) << name;
        EXPECT_STREQ(found, "kept");
    }
}

TEST_F(Registry, NameLongerThanTheBufferEndsTheSearch) {
    // The name has 160 characters and needs 161 with its zero. Its data would fit easily, so the
    // name buffer alone ends the search.
    makeKey("longname", {{"0" + std::string(159, 'n'), REG_SZ, bytesOf("x")},
                         {"Install Path", REG_SZ, bytesOf("C:\\Small\\")}});
    char found[kRegStringSize] = "kept";
    EXPECT_EQ(regFindString(key_, "Install Path", found), 0);
    EXPECT_STREQ(found, "kept");
}

// The largest value the buffers hold: 159 characters and the zero. The
// same 160 characters stored without a zero cannot be returned whole.
TEST_F(Registry, ValueFillingTheBufferIsFoundOnlyWithItsZero) {
    const std::string text(159, 'p');
    makeKey("full", {{"with zero", REG_SZ, bytesOf(text)},
                     {"without zero", REG_SZ, bytesOf(text + "q", false)}});
    // The eight bytes beyond the capacity passed in are a guard area that must keep the fill.
    char found[kRegStringSize + 8];
    memset(found, 0xAB, sizeof found);
    ASSERT_EQ(regFindString(key_, "with zero", found, kRegStringSize), 1);
    EXPECT_EQ(std::string(found), text);
    for (size_t i = kRegStringSize; i < sizeof found; ++i) ASSERT_EQ(found[i], static_cast<char>(0xAB)) << i;

    strcpy(found, "kept");
    // The output has room for 168 bytes here, so the refusal comes from the missing zero and not
    // from a lack of space.
    EXPECT_EQ(regFindString(key_, "without zero", found, sizeof found), 0);
    EXPECT_STREQ(found, "kept");
}

TEST_F(Registry, OutputSmallerThanTheTextIsNeitherOverrunNorCut) {
    // The text has 12 characters and needs 13 bytes. A capacity of 12 is refused outright instead
    // of returning a shortened path, which would name another directory.
    makeKey("small", {{"Install Path", REG_SZ, bytesOf("C:\\Twelve\\ch")}});
    char found[16];
    memset(found, 0xAB, sizeof found);
    strcpy(found, "kept");
    EXPECT_EQ(regFindString(key_, "Install Path", found, 12), 0);
    EXPECT_STREQ(found, "kept");
    // Bytes 0 to 4 hold "kept" and its zero, so the untouched fill starts at 5.
    for (size_t i = 5; i < sizeof found; ++i) ASSERT_EQ(found[i], static_cast<char>(0xAB)) << i;
    EXPECT_EQ(regFindString(key_, "Install Path", found, 13), 1);
    EXPECT_STREQ(found, "C:\\Twelve\\ch");
}

// The kind is not examined: whatever bytes the value holds come back as
// a string, ending at the first zero.
TEST_F(Registry, NonStringValueIsReturnedAsItsBytes) {
    makeKey("dword", {{"Install Path", REG_DWORD, {'A', 'B', 'C', 0}}});
    char found[kRegStringSize];
    ASSERT_EQ(regFindString(key_, "Install Path", found), 1);
    EXPECT_STREQ(found, "ABC");
}

// Values as the directory dialog reads them after INSTALL wrote them.
TEST_F(Registry, StringWrittenIsFoundAgain) {
    HKEY key = nullptr;
    ASSERT_EQ(regCreateKey(&key, RegRootCurrentUser, path("Kestrel\\Demo").c_str()), 1);
    ASSERT_EQ(regSetString(key, "Install Path", "C:\\Program Files\\Demo\\"), 1);
    ASSERT_EQ(regSetString(key, "Empty", ""), 1);
    regCloseKey(&key);
    // A fresh handle shows that the values are in the registry and do not depend on the handle
    // that wrote them.
    ASSERT_EQ(regOpenKey(&key, RegRootCurrentUser, path("Kestrel\\Demo").c_str()), 1);
    char found[kRegStringSize] = "kept";
    // An empty value counts as found and replaces "kept" with an empty string, so the result tells
    // it apart from a missing value.
    EXPECT_EQ(regFindString(key, "Empty", found), 1);
    EXPECT_STREQ(found, "");
    EXPECT_EQ(regFindString(key, "Install Path", found), 1);
    EXPECT_STREQ(found, "C:\\Program Files\\Demo\\");
    regCloseKey(&key);
}

}  // namespace
