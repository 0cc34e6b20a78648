// The journal's text form. Catches: an entry that does not read back as it
// was written (a field dropped, data cut, a type lost); a cut, changed or
// foreign line read as an entry (a kill leaves such lines, and undoing a
// misread one removes the wrong thing); a text with a tab or line break
// written at all; the line list visiting in another order than last first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "journal/journal.h"

namespace {

JournalEntry entry(char kind, const char* path, const char* other = "", int32_t root = 0) {
    JournalEntry e = {};
    e.kind = kind;
    e.root = root;
    e.type = -1;
    std::strcpy(e.path, path);
    std::strcpy(e.other, other);
    return e;
}

std::string format(const JournalEntry& e) {
    char line[kJournalLineSize];
    return journalFormatEntry(e, line, sizeof line) ? line : "";
}

TEST(Journal, EveryKindReadsBackAsWritten) {
    JournalEntry value = entry(JOURNAL_VALUE, "Software\\Acme\\Gadget", "Install Path", 1);
    value.type = 1;
    const char earlier[] = "C:\\Old\\";
    value.dataSize = sizeof earlier;
    std::memcpy(value.data, earlier, sizeof earlier);
    JournalEntry noValue = entry(JOURNAL_VALUE, "Software\\Acme", "", 4);
    JournalEntry binary = entry(JOURNAL_VALUE, "K", "n", 4);
    binary.type = 3;
    binary.dataSize = kJournalDataSize;
    for (uint32_t i = 0; i < kJournalDataSize; ++i) binary.data[i] = static_cast<uint8_t>(i * 7);
    JournalEntry commit = {};
    commit.kind = JOURNAL_COMMIT;
    const std::string digest = "0123456789abcdef" + std::string(48, 'e');
    JournalEntry earlierEntry = entry(JOURNAL_EARLIER, "C:\\New\\uninst.exe", "C:\\Old\\uninst.exe");
    earlierEntry.dataSize = kJournalDigestSize;
    std::memcpy(earlierEntry.data, digest.data(), kJournalDigestSize);
    const std::string earlierLine = "E\tC:\\New\\uninst.exe\tC:\\Old\\uninst.exe\t" + digest;
    const struct {
        JournalEntry e;
        const char* line;
    } cases[] = {
        {entry(JOURNAL_NEW_FILE, "C:\\Apps\\a.txt"), "N\tC:\\Apps\\a.txt"},
        {entry(JOURNAL_ASIDE, "C:\\Apps\\a.txt", "C:\\Apps\\a.txt.~kst1f-0"), "A\tC:\\Apps\\a.txt\tC:\\Apps\\a.txt.~kst1f-0"},
        {entry(JOURNAL_COPIED, "C:\\u.exe", "C:\\u.exe.~k"), "C\tC:\\u.exe\tC:\\u.exe.~k"},
        {entry(JOURNAL_FOLDER, "C:\\My Apps"), "D\tC:\\My Apps"},
        {entry(JOURNAL_KEY, "Software\\Acme", "", 1), "K\t1\tSoftware\\Acme"},
        {value, "V\t1\tSoftware\\Acme\\Gadget\tInstall Path\t1\t433A5C4F6C645C00"},
        {noValue, "V\t4\tSoftware\\Acme\t\t-\t"},
        {binary, nullptr},
        {entry(JOURNAL_KEY_VALUES, "Software\\X", "", 4), "W\t4\tSoftware\\X"},
        {entry(JOURNAL_COMPONENT, "C:\\c.dll"), "O\tC:\\c.dll"},
        {entry(JOURNAL_TEMPORARY, "C:\\t\\f.ttf"), "T\tC:\\t\\f.ttf"},
        {entry(JOURNAL_RUN, "C:\\u.exe"), "R\tC:\\u.exe"},
        {earlierEntry, earlierLine.c_str()},
        {commit, "Commit"},
    };
    for (const auto& c : cases) {
        const std::string line = format(c.e);
        ASSERT_FALSE(line.empty()) << c.e.kind;
        if (c.line) {
            EXPECT_EQ(line, c.line);
        }
        JournalEntry back;
        ASSERT_TRUE(journalParseEntry(line.c_str(), &back)) << line;
        EXPECT_EQ(back.kind, c.e.kind);
        if (c.e.kind == JOURNAL_COMMIT) continue;
        EXPECT_STREQ(back.path, c.e.path);
        EXPECT_STREQ(back.other, c.e.other);
        EXPECT_EQ(back.root, c.e.root);
        if (c.e.kind != JOURNAL_VALUE && c.e.kind != JOURNAL_EARLIER) continue;
        ASSERT_EQ(back.dataSize, c.e.dataSize);
        EXPECT_EQ(std::memcmp(back.data, c.e.data, c.e.dataSize), 0);
        if (c.e.kind != JOURNAL_VALUE) continue;
        EXPECT_EQ(back.type, c.e.type);
        ASSERT_EQ(back.dataSize, c.e.dataSize);
        EXPECT_EQ(std::memcmp(back.data, c.e.data, c.e.dataSize), 0);
    }
}

// Every line a kill, a later version or a hand could leave that is not an
// entry: refused, and the entry left cleared.
TEST(Journal, LinesOfNoKnownFormAreRefused) {
    const char* lines[] = {
        "",
        "N",                         // cut after the kind
        "N\t",                       // no path
        "A\tC:\\a",                  // no aside
        "A\tC:\\a\t",                // empty aside
        "K\tx\tSoftware",            // root not a number
        "K\t1",                      // no key
        "V\t1\tKey\tname\t1\t0",     // odd number of hex digits
        "V\t1\tKey\tname\t1\tZZ",    // not hex
        "V\t1\tKey\tname\t-\t00",    // data for a value that was not there
        "V\t1\tKey\tname\t1",        // cut before the data
        "N\tC:\\a\textra",           // a field too many
        "Q\tC:\\a",                  // unknown kind
        "NN\tC:\\a",                 // kind of two letters
        "Kestrel installation journal\t1",  // the header is not an entry
        "Commit\t",
        "N\tC:\\a\nN\tC:\\b",        // a line break inside
        "E\tC:\\n.exe\tC:\\o.exe",    // no digest
        "E\tC:\\n.exe\t\t0123",      // no earlier uninstaller, a digest cut short
    };
    for (const char* line : lines) {
        JournalEntry e;
        std::memset(&e, 0x55, sizeof e);
        EXPECT_FALSE(journalParseEntry(line, &e)) << line;
        EXPECT_EQ(e.kind, 0) << line;
        EXPECT_EQ(e.path[0], 0) << line;
    }
    // A value whose data would run past the entry's buffer.
    std::string tooLong = "V\t1\tK\tn\t3\t" + std::string(2 * kJournalDataSize + 2, 'A');
    JournalEntry e;
    EXPECT_FALSE(journalParseEntry(tooLong.c_str(), &e));
    // A digest of another length or with other digits (upper case, cut).
    for (const std::string& digest : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                                      std::string(63, 'a') + "g"}) {
        const std::string line = "E\tC:\\n.exe\tC:\\o.exe\t" + digest;
        EXPECT_FALSE(journalParseEntry(line.c_str(), &e)) << line;
    }
}

TEST(Journal, TextsThatCannotBeALineAreNotWritten) {
    EXPECT_EQ(format(entry(JOURNAL_NEW_FILE, "C:\\a\tb")), "");
    EXPECT_EQ(format(entry(JOURNAL_NEW_FILE, "C:\\a\nb")), "");
    EXPECT_EQ(format(entry(JOURNAL_ASIDE, "C:\\a", "C:\\b\rc")), "");
    EXPECT_EQ(format(entry(JOURNAL_NEW_FILE, "")), "");
    EXPECT_EQ(format(entry('Q', "C:\\a")), "");
    // Too small a buffer: nothing half written.
    char small[8];
    EXPECT_EQ(journalFormatEntry(entry(JOURNAL_NEW_FILE, "C:\\longer"), small, sizeof small), 0u);
    EXPECT_EQ(small[0], 0);
}

TEST(Journal, HeaderAndNames) {
    char header[64];
    ASSERT_GT(journalFormatHeader(header, sizeof header), 0u);
    EXPECT_STREQ(header, "Kestrel installation journal\t1");
    EXPECT_TRUE(journalIsHeader(header));
    EXPECT_FALSE(journalIsHeader("Kestrel installation journal\t2"));
    EXPECT_FALSE(journalIsHeader("Kestrel installation journal"));
    char key[64];
    ASSERT_TRUE(journalKeyPath("Acme", "Gadget", key, sizeof key));
    EXPECT_STREQ(key, "Software\\Kestrel\\Journal\\Acme Gadget");
    char tiny[20];
    EXPECT_FALSE(journalKeyPath("Acme", "Gadget", tiny, sizeof tiny));
    EXPECT_EQ(tiny[0], 0);
    char name[12];
    journalValueName(0, name);
    EXPECT_STREQ(name, "00000000");
    journalValueName(12345, name);
    EXPECT_STREQ(name, "00012345");
}

TEST(Journal, LinesAreVisitedLastFirst) {
    memoryInit(kMemoryMaximum, 0);
    JournalLines lines = {};
    std::vector<std::string> added;
    // Enough to grow the block several times.
    for (int i = 0; i < 3000; ++i) {
        added.push_back("N\tC:\\payload\\file" + std::to_string(i) + ".bin");
        ASSERT_TRUE(journalLinesAdd(&lines, added.back().c_str()));
    }
    EXPECT_FALSE(journalLinesAdd(&lines, ""));
    EXPECT_FALSE(journalLinesAdd(&lines, std::string(kJournalLineSize, 'x').c_str()));
    EXPECT_EQ(lines.count, 3000);
    std::vector<std::string> seen;
    journalLinesReverse(
        &lines,
        [](const char* line, void* state) {
            static_cast<std::vector<std::string>*>(state)->push_back(line);
            return 1;
        },
        &seen);
    ASSERT_EQ(seen.size(), added.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], added[added.size() - 1 - i]);
    // A visit that stops.
    int visits = 0;
    journalLinesReverse(
        &lines,
        [](const char*, void* state) {
            ++*static_cast<int*>(state);
            return 0;
        },
        &visits);
    EXPECT_EQ(visits, 1);
    journalLinesRelease(&lines);
    EXPECT_EQ(lines.count, 0);
    memoryRemove();
}

}  // namespace
