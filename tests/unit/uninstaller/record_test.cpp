// The installation record's text: catches a writer and reader that do not
// agree on a field, a cut or changed record that is still read (and would
// remove what it names), a merge that loses an earlier installation's file
// or lets the earlier size win over the later one.
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "install-record/install-record.h"

namespace {

class Record : public ::testing::Test {
protected:
    void SetUp() override { memoryInit(kMemoryMaximum, 0); }
    void TearDown() override {
        recordRelease(&a);
        recordRelease(&b);
    }
    InstallRecord a = {}, b = {};
};

std::string text(const InstallRecord& r) {
    std::string s(recordTextSize(&r), '\0');
    s.resize(recordFormat(&r, &s[0], s.size()));
    return s;
}

void fill(InstallRecord* r) {
    ASSERT_TRUE(recordAddFile(r, "C:\\Program Files\\Acme\\Gadget\\gadget.exe", 130560, 0xDEADBEEF));
    ASSERT_TRUE(recordAddFile(r, "C:\\windows\\gadget.ini", 0, 0));
    ASSERT_TRUE(recordAddPath(r, RECORD_SHORTCUT, "C:\\Start\\Programs\\Acme\\Gadget\\Gadget.lnk"));
    ASSERT_TRUE(recordAddPath(r, RECORD_GROUP, "C:\\Start\\Programs\\Acme"));
    ASSERT_TRUE(recordAddPath(r, RECORD_FOLDER, "C:\\Program Files\\Acme\\Gadget\\"));
    ASSERT_TRUE(recordAddPath(r, RECORD_COMPONENT, "C:\\Program Files\\Acme\\Gadget\\parts.dll"));
    ASSERT_TRUE(recordAddKey(r, 1, "Software\\Acme\\Gadget", 2));
    ASSERT_TRUE(recordAddValue(r, 1, "Software\\Acme\\Gadget", "Install Path"));
    ASSERT_TRUE(recordAddValue(r, 4, "Software\\Acme\\Gadget", ""));
}

TEST_F(Record, RoundTripKeepsEveryField) {
    ASSERT_NO_FATAL_FAILURE(fill(&a));
    const std::string t = text(a);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.rfind("Kestrel installation record\t1\n", 0), 0u);
    EXPECT_NE(t.find("F\t130560\tDEADBEEF\tC:\\Program Files\\Acme\\Gadget\\gadget.exe\n"), std::string::npos);
    EXPECT_NE(t.find("K\t1\t2\tSoftware\\Acme\\Gadget\n"), std::string::npos);
    ASSERT_TRUE(recordParse(t.data(), t.size(), &b));
    ASSERT_EQ(b.count, a.count);
    for (int32_t i = 0; i < a.count; ++i) {
        const RecordEntry &x = a.entries[i], &y = b.entries[i];
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.size, y.size);
        EXPECT_EQ(x.crc, y.crc);
        EXPECT_EQ(x.root, y.root);
        EXPECT_EQ(x.levels, y.levels);
        EXPECT_STREQ(x.path, y.path);
        EXPECT_STREQ(x.name, y.name);
    }
    EXPECT_EQ(text(b), t);
}

TEST_F(Record, EmptyRecordRoundTrips) {
    const std::string t = text(a);
    ASSERT_TRUE(recordParse(t.data(), t.size(), &b));
    EXPECT_EQ(b.count, 0);
}

// Every cut of a whole record is refused, and leaves the record empty.
TEST_F(Record, EveryCutIsRefused) {
    ASSERT_NO_FATAL_FAILURE(fill(&a));
    const std::string t = text(a);
    for (size_t n = 0; n < t.size(); ++n) {
        ASSERT_FALSE(recordParse(t.data(), n, &b)) << "cut at " << n;
        ASSERT_EQ(b.count, 0);
    }
}

TEST_F(Record, ChangedOrForeignTextIsRefused) {
    ASSERT_NO_FATAL_FAILURE(fill(&a));
    const std::string good = text(a);
    struct Change {
        const char* what;
        std::string from, to;
    } changes[] = {
        {"size of a file", "130560", "130561"},
        {"crc of a file", "DEADBEEF", "DEADBEEE"},
        {"a path", "gadget.ini", "system.ini"},
        {"version", "record\t1", "record\t2"},
        {"header", "Kestrel", "kestrel"},
        {"entry count", "End\t9", "End\t8"},
        {"unknown kind", "L\t", "X\t"},
    };
    for (const Change& c : changes) {
        std::string t = good;
        const size_t at = t.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        t.replace(at, c.from.size(), c.to);
        EXPECT_FALSE(recordParse(t.data(), t.size(), &b)) << c.what;
        EXPECT_EQ(b.count, 0) << c.what;
    }
    // Bytes after the End line.
    std::string t = good + "F\t1\t00000000\tC:\\x\n";
    EXPECT_FALSE(recordParse(t.data(), t.size(), &b));
}

TEST_F(Record, TextsThatCannotBeWrittenAreRefused) {
    EXPECT_FALSE(recordAddPath(&a, RECORD_FILE, "C:\\a\tb"));
    EXPECT_FALSE(recordAddPath(&a, RECORD_GROUP, "C:\\a\nb"));
    EXPECT_FALSE(recordAddPath(&a, RECORD_GROUP, ""));
    EXPECT_FALSE(recordAddPath(&a, 'X', "C:\\a"));
    EXPECT_FALSE(recordAddPath(&a, RECORD_GROUP, std::string(kRecordPathSize, 'a').c_str()));
    EXPECT_EQ(a.count, 0);
}

// The same file twice (another letter case) is one entry; a record
// growing past its first block keeps every entry.
TEST_F(Record, AddKeepsOneEntryPerThing) {
    ASSERT_TRUE(recordAddFile(&a, "C:\\App\\a.txt", 1, 1));
    ASSERT_TRUE(recordAddFile(&a, "c:\\app\\A.TXT", 2, 2));
    ASSERT_TRUE(recordAddValue(&a, 1, "Software\\A", "X"));
    ASSERT_TRUE(recordAddValue(&a, 4, "Software\\A", "X"));  // another root
    ASSERT_TRUE(recordAddValue(&a, 1, "Software\\A", "Y"));
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(a.entries[0].size, 1u);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(recordAddFile(&a, ("C:\\App\\f" + std::to_string(i)).c_str(), i, i));
    EXPECT_EQ(a.count, 104);
    EXPECT_STREQ(a.entries[103].path, "C:\\App\\f99");
}

// 1.0 then 1.1 over it: 1.1's record holds its own files with their new
// sizes, plus 1.0's file that 1.1 no longer has.
TEST_F(Record, MergeKeepsTheEarlierFilesAndTheLaterSizes) {
    ASSERT_TRUE(recordAddFile(&b, "C:\\App\\common.txt", 10, 0x10));
    ASSERT_TRUE(recordAddFile(&b, "C:\\App\\old-only.txt", 20, 0x20));
    ASSERT_TRUE(recordAddPath(&b, RECORD_SHORTCUT, "C:\\P\\Old.lnk"));
    ASSERT_TRUE(recordAddFile(&a, "C:\\App\\common.txt", 11, 0x11));
    ASSERT_TRUE(recordAddFile(&a, "C:\\App\\new-only.txt", 30, 0x30));
    ASSERT_TRUE(recordMerge(&a, &b));
    ASSERT_EQ(a.count, 4);
    EXPECT_STREQ(a.entries[0].path, "C:\\App\\common.txt");
    EXPECT_EQ(a.entries[0].size, 11u);
    EXPECT_EQ(a.entries[0].crc, 0x11u);
    RecordEntry old = {};
    old.kind = RECORD_FILE;
    std::snprintf(old.path, sizeof old.path, "%s", "C:\\App\\old-only.txt");
    const int32_t at = recordFind(&a, old);
    ASSERT_GE(at, 0);
    EXPECT_EQ(a.entries[at].size, 20u);
    EXPECT_STREQ(a.entries[3].path, "C:\\P\\Old.lnk");
}

}  // namespace
