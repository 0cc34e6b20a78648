// The script runner, the keyword registry and the handler table. Catches:
// commands found by text instead of (length, CRC) or with case rules, a
// keyword of the table neither handled nor marked as not handled yet, a
// cursor that does not stay on a failed command or resume behind BREAK,
// summaries and log lines that differ from the documented ones, and reads
// beyond the script when the last command is cut short. (The field readers
// are tested with the script format, tests/unit/script-format.)
#include "installer-test.h"

using namespace installertest;

// Drives the keyword registry and the script runner with small scripts built in memory. The
// registry tests walk the linked list of entries and compare it with the format table and the
// handler lookup. The runner tests build script bytes with command(), load them into a context,
// call scriptRun once or more and then check the cursor, the fields recorded by the probe
// commands, the log and the message boxes. The registry is shared by the tests, so a test that
// empties it in this process calls registerAll before it ends. GoogleTest owns the environment
// registered here and deletes it itself.
static ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new installertest::Environment);

namespace {

// ---- Registry ------------------------------------------------------------

class RegistryTest : public InstallerTest {};

TEST_F(RegistryTest, OrderedByLengthNewestFirstAmongEqualLengths) {
    const CommandEntry* head = registryHead();
    ASSERT_NE(head, nullptr);
    // Stops at the last entry, which has no successor to compare with. Equal neighbours are
    // allowed, because several keywords share a length.
    for (const CommandEntry* e = head; e->next; e = e->next)
        EXPECT_GE(e->length, e->next->length) << e->keyword << " before " << e->next->keyword;
    // PRODUCT NAME was registered after COMPANY NAME, with the same length.
    int company = -1, product = -1, index = 0;
    // The index counts from the head, so a smaller one means nearer to the front; -1 stays when a
    // keyword is not found.
    for (const CommandEntry* e = head; e; e = e->next, ++index) {
        if (stringEqual(e->keyword, "COMPANY NAME")) company = index;
        if (stringEqual(e->keyword, "PRODUCT NAME")) product = index;
    }
    // Both must be found before they are compared: a missing PRODUCT NAME would leave -1, and -1 <
    // company would pass.
    ASSERT_GE(company, 0);
    ASSERT_GE(product, 0);
    EXPECT_LT(product, company);
}

TEST_F(RegistryTest, EntriesCarryLengthAndQuickCrc) {
    for (const CommandEntry* e = registryHead(); e; e = e->next) {
        uint32_t crc = 0;
        quickCrc(e->keyword, &crc);
        EXPECT_EQ(e->crc, crc) << e->keyword;
        EXPECT_EQ(e->length, stringLength(e->keyword));
    }
}

// Checks both directions: the listed keywords must be found, and each entry in the list must be
// either a keyword of the format table or one of the three probe commands that the tests add.
TEST_F(RegistryTest, OnlyTableKeywordsWithTheirHandlersAreRegistered) {
    const char* const mine[] = {"COMPANY NAME", "PRODUCT NAME", "PRODUCT VERSION", "TEXT",
                                "GRADIENT START", "GRADIENT END", "FONT", "STRING", "REFRESH",
                                "BREAK"};
    for (const char* k : mine) EXPECT_EQ(registryHas(k), 1) << k;
    for (const CommandEntry* e = registryHead(); e; e = e->next) {
        bool known = stringEqual(e->keyword, "PROBE") || stringEqual(e->keyword, "FAILONCE") ||
                     stringEqual(e->keyword, "NOFIELDS");
        for (const CommandFormat& format : kCommandFormats)
            known = known || stringEqual(e->keyword, format.keyword);
        EXPECT_TRUE(known) << e->keyword;
        EXPECT_NE(e->handler, nullptr);
    }
}

// Every keyword of the table is registered with its own handler: no script
// command stops as an unknown one.
TEST_F(RegistryTest, EveryKeywordIsRegisteredWithItsHandler) {
    // The index ties the two tables together: keywordHandler(i) must belong to kCommandFormats[i],
    // so a row added or moved in one needs the same change in the other.
    for (size_t i = 0; i < std::size(kCommandFormats); ++i) {
        const char* keyword = kCommandFormats[i].keyword;
        const CommandHandler handler = keywordHandler(i);
        ASSERT_NE(handler, nullptr) << keyword;
        EXPECT_EQ(registryHas(keyword), 1) << keyword;
        // Walks the list by text, because registryHas only answers yes or no and, comparing length
        // and CRC, could not prove that the entry is this very keyword.
        const CommandEntry* entry = registryHead();
        while (entry && !stringEqual(entry->keyword, keyword)) entry = entry->next;
        ASSERT_NE(entry, nullptr) << keyword;
        EXPECT_EQ(entry->handler, handler) << keyword;
    }
    // One index past the table must give null, not a read beyond it.
    EXPECT_EQ(keywordHandler(std::size(kCommandFormats)), nullptr);
}

TEST_F(RegistryTest, LookupFoldsCaseAndIgnoresOtherKeywords) {
    EXPECT_EQ(registryHas("company name"), 1);
    EXPECT_EQ(registryHas("Gradient Start"), 1);
    // One character more (13 against 12) or only the first word (7) must not match: a lookup by
    // prefix would accept one of these.
    EXPECT_EQ(registryHas("COMPANY NAMES"), 0);
    EXPECT_EQ(registryHas("COMPANY"), 0);
    EXPECT_EQ(registryHas(""), 0);
    EXPECT_EQ(registryHas("NO SUCH COMMAND"), 0);
}

TEST_F(RegistryTest, DispatchZeroesConsumedAndReturnsTheHandlersResult) {
    InstallContext* context = load("");
    ASSERT_NE(context, nullptr);
    // 77 is a value no handler here would report, so a zero afterwards proves that the dispatcher
    // wrote it, even when no command was found.
    int32_t consumed = 77;
    EXPECT_EQ(registryDispatch("unknown thing", context, "x\r", &consumed), 0);
    EXPECT_EQ(consumed, 0);
    consumed = 77;
    EXPECT_EQ(registryDispatch("probe", context, "hello\r\n", &consumed), 1);
    // Five letters and the CR that ends the field make 6. The LF is not counted; the runner steps
    // over it.
    EXPECT_EQ(consumed, 6);
    ASSERT_EQ(probes().fields.size(), 1u);
    EXPECT_EQ(probes().fields[0], "hello");
    consumed = 77;
    // BREAK consumes nothing, which is why a paused script later resumes on the CR behind the
    // colon.
    EXPECT_EQ(registryDispatch("BREAK", context, "\r\n", &consumed), kCommandPause);
    EXPECT_EQ(consumed, 0);
}

// Keywords whose quick CRCs collide: positions 2..6 and 7..11 cancel.
TEST_F(RegistryTest, SameCrcOtherLengthIsLoggedAndBothAreFound) {
    // Starts from an empty registry, so that these two keywords are the only candidates for the
    // collision and for the head.
    registryRelease();
    registryAdd("AZ", probeCommand);
    registryAdd("AZBCDEFBCDEF", noFieldsCommand);
    uint32_t a, b;
    quickCrc("AZ", &a);
    quickCrc("AZBCDEFBCDEF", &b);
    // Guards the rest of the test: BCDEF stands at 2 to 6 and again at 7 to 11, and equal
    // characters five apart cancel, which leaves the CRC of AZ. If the CRC function changes, this
    // fails first.
    ASSERT_EQ(a, b);
    EXPECT_NE(log().find("Matching quick CRC's (AZ) and (AZBCDEFBCDEF)\n"), std::string::npos) << log();
    EXPECT_EQ(registryHas("az"), 1);
    EXPECT_EQ(registryHas("azbcdefbcdef"), 1);
    // The entry of length 12 stands in front of the one of length 2.
    EXPECT_EQ(registryHead()->length, 12);
    registryRelease();
    registerAll();
}

// The registry compares length and quick CRC only: a keyword with two
// characters five apart swapped runs that command (the format table's
// lookup, used by the uninstaller and the packer, refuses it).
TEST_F(RegistryTest, AQuickCrcTwinRunsTheCommand) {
    EXPECT_EQ(registryHas("LNSTAIL SIZE"), 1);
    EXPECT_EQ(findCommandFormat("LNSTAIL SIZE", 12), nullptr);
}

TEST_F(RegistryTest, ReleaseEmptiesTheRegistry) {
    registryRelease();
    EXPECT_EQ(registryHead(), nullptr);
    EXPECT_EQ(registryHas("TEXT"), 0);
    registerAll();
    EXPECT_EQ(registryHas("TEXT"), 1);
}

using RegistryDeathTest = RegistryTest;

// The limit itself is refused: the message reads 40 > 40. EXPECT_EXIT runs the statement in a
// child process, so the registry of this process is unchanged. GoogleTest runs suites whose names
// end in DeathTest before the others.
TEST_F(RegistryDeathTest, KeywordOfFortyCharactersIsFatal) {
    const std::string keyword(40, 'K');
    EXPECT_EXIT(registryAdd(keyword.c_str(), probeCommand), ::testing::ExitedWithCode(1),
                "Command keyword too long \\(K+\\) \\(40 > 40\\)");
}

// Both keywords have 12 characters and a second half that cancels, so each has the CRC of AZ. A
// lookup by length and CRC could not tell them apart, hence the fatal end instead of the log line
// that suffices for different lengths.
TEST_F(RegistryDeathTest, SameCrcAndLengthIsFatal) {
    EXPECT_EXIT(
        {
            registryAdd("AZBCDEFBCDEF", probeCommand);
            registryAdd("AZBCDGHBCDGH", probeCommand);
        },
        ::testing::ExitedWithCode(1), "Matching lengths failure \\(12\\)");
}

TEST_F(RegistryDeathTest, NullKeywordIsFatal) {
    EXPECT_EXIT(registryHas(nullptr), ::testing::ExitedWithCode(1), "Pointer is NULL");
}

// ---- Load, run, release --------------------------------------------------

class RunnerTest : public InstallerTest {};

TEST_F(RunnerTest, LoadKeepsTheBytesWithZerosBehind) {
    const std::string bytes = command("TEXT", {"a"});
    InstallContext* context = load(bytes);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->scriptLength, static_cast<int32_t>(bytes.size()));
    // Builds the string with an explicit length, so all the bytes are compared and not just those
    // up to a first zero.
    EXPECT_EQ(std::string(context->scriptText, bytes.size()), bytes);
    for (int32_t i = 0; i < kScriptTailSize; ++i) EXPECT_EQ(context->scriptText[bytes.size() + i], 0);
    EXPECT_EQ(context->cursor, context->scriptText);
    EXPECT_EQ(context->mainWindow, nullptr);
    EXPECT_EQ(context->fileList, nullptr);
    EXPECT_EQ(context->brandList, nullptr);
}

TEST_F(RunnerTest, LoadOfAMissingEntryFails) {
    InstallContext* holder = nullptr;
    EXPECT_EQ(scriptLoad(&holder, (workDirectory() + "missing.dat").c_str()), 0);
    EXPECT_EQ(holder, nullptr);
}

TEST_F(RunnerTest, ReleaseNullsTheHolder) {
    ASSERT_NE(load(command("TEXT", {"a"})), nullptr);
    EXPECT_EQ(scriptRelease(&installerProcess.context), 1);
    EXPECT_EQ(installerProcess.context, nullptr);
}

TEST_F(RunnerTest, RunsEveryCommandAndLogsTheSummary) {
    // Bytes in front of the first 0x16 are passed over without a log line, and the keywords are
    // found in any letter case.
    InstallContext* context = load("leading junk \x01\x02" + command("COMPANY NAME", {"Kestrel Labs"}) +
                                   command("product name", {"Demo"}) + command("Probe", {"x"}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_STREQ(context->companyName, "Kestrel Labs");
    EXPECT_STREQ(context->productName, "Demo");
    ASSERT_EQ(probes().fields.size(), 1u);
    // Compares the whole log, so any extra line, for instance about the leading junk, fails the
    // test.
    EXPECT_EQ(log(),
              "Company Name   : Kestrel Labs\n"
              "Product Name   : Demo\n"
              "File Count     : 0\n"
              "Install Path   :  []\n");
    EXPECT_EQ(context->cursor, context->scriptText + context->scriptLength);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(RunnerTest, EmptyScriptLogsTheSummaryAndSucceeds) {
    InstallContext* context = load("");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_NE(log().find("Company Name   : \n"), std::string::npos);
    EXPECT_EQ(context->cursor, context->scriptText);
}

TEST_F(RunnerTest, BreakPausesAndTheNextRunResumesBehindIt) {
    for (const char* keyword : {"BREAK", "break", "Break"}) {
        // Each spelling needs a fresh start: the checks below expect exactly one recorded field
        // and a log holding only the break line. GoogleTest itself calls SetUp just once, before
        // the test body.
        SetUp();
        const std::string before = command("PROBE", {"first"});
        InstallContext* context =
            load(before + command(keyword) + command("PROBE", {"second"}));
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(scriptRun(context, nullptr), 1) << keyword;
        EXPECT_EQ(probes().fields, std::vector<std::string>{"first"});
        // A pause logs no summary; that comes only when a run reaches the end. The offset 7 below
        // is the 0x16, the five letters of BREAK and the colon.
        EXPECT_EQ(log(), "Break Encountered\n");
        // Behind "BREAK:", on the CR.
        EXPECT_EQ(context->cursor, context->scriptText + before.size() + 7);
        EXPECT_EQ(*context->cursor, '\r');

        EXPECT_EQ(scriptRun(context, nullptr), 1);
        EXPECT_EQ(probes().fields, (std::vector<std::string>{"first", "second"}));
        EXPECT_NE(log().find("Company Name"), std::string::npos);
        // Each pass loads its own script, so this one is released first.
        scriptRelease(&installerProcess.context);
    }
}

// One script that stops the runner, with the traces it must leave behind.
struct StopCase {
    const char* name;
    std::string script;
    size_t stopOffset;        // where the cursor stays
    std::string logLine;
    // True for an unknown command, which shows the box; false for a command whose handler failed,
    // which only logs.
    bool corruptedBox;
};

class RunnerStopTest : public InstallerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RunnerStopTest, StopsWithTheCursorOnTheCommand) {
    const StopCase& c = GetParam();
    InstallContext* context = load(c.script);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 0);
    EXPECT_EQ(context->cursor, context->scriptText + c.stopOffset);
    // The log holds this single line: a stopped run writes no summary.
    EXPECT_EQ(log(), c.logLine);
    if (c.corruptedBox) {
        ASSERT_EQ(boxes().size(), 1u);
        EXPECT_EQ(boxes()[0].text, "Installation script corrupted!");
        EXPECT_EQ(boxes()[0].caption, "Installation Problem...");
        EXPECT_EQ(boxes()[0].style, static_cast<UINT>(MB_OK));
        EXPECT_EQ(boxes()[0].owner, nullptr);
    } else {
        EXPECT_TRUE(boxes().empty());
    }
    // A second run stops at the same place.
    clearLog();
    // An unknown command stops every run, but FAILONCE succeeds on its second call, so that case
    // then runs to the end and returns 1.
    EXPECT_EQ(scriptRun(context, nullptr), c.corruptedBox ? 0 : 1);
}

// The ten bytes are the 0x16, five letters, the colon, the field, CR and LF. Putting it first
// makes the stop offsets differ from zero, so a cursor that never moved is noticed.
const std::string kFirst = command("PROBE", {"a"});  // 10 bytes

// The offset 14 in the bogus command case is the 0x16 (1), PROBE and colon (6), "one" with the
// 0x16 that ends it (4) and "two" (3). The first separator is consumed as the end of the field;
// the next one is left for the runner, which reads X as a keyword.
INSTANTIATE_TEST_SUITE_P(
    Stops, RunnerStopTest,
    ::testing::Values(
        StopCase{"UnknownKeyword", kFirst + command("NO SUCH", {"x"}), kFirst.size(),
                 "Unknown script command 'NO SUCH'\n", true},
        StopCase{"EmptyKeyword", kFirst + "\x16:abc\r\n", kFirst.size(),
                 "Unknown script command ''\n", true},
        StopCase{"KeywordCutAt39", kFirst + "\x16" + std::string(45, 'Q') + ":x\r\n", kFirst.size(),
                 "Unknown script command '" + std::string(39, 'Q') + "'\n", true},
        // PROBE reads one field of three: the 0x16 in front of the third
        // starts a command.
        StopCase{"TooFewFieldsReadStartsABogusCommand",
                 kFirst + "\x16PROBE:one\x16two\x16X:y\r\n", kFirst.size() + 14,
                 "Unknown script command 'X'\n", true},
        StopCase{"FailedCommand", kFirst + command("FAILONCE"), kFirst.size(),
                 "Command Failed 'FAILONCE'\n", false}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(RunnerTest, KeywordWithoutColonAtTheEndIsFoundWithEmptyFields) {
    // The keyword runs to the end of the script; its fields start behind
    // it, inside the zero tail: the handler reads an empty field.
    InstallContext* context = load(kFirst + "\x16PROBE");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_EQ(probes().fields, (std::vector<std::string>{"a", ""}));
}

TEST_F(RunnerTest, FailedCommandRunsAgainOnTheNextRun) {
    InstallContext* context = load(command("FAILONCE") + command("PROBE", {"after"}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 0);
    EXPECT_EQ(probes().failOnceCalls, 1);
    // The cursor still stands on FAILONCE, so it is dispatched again, now succeeds, and PROBE is
    // reached for the first time.
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_EQ(probes().failOnceCalls, 2);
    EXPECT_EQ(probes().fields, std::vector<std::string>{"after"});
}

TEST_F(RunnerTest, LineEndsOfLfAloneLoseTheNextCommand) {
    // The byte behind what the handler read is skipped unseen: with LF line
    // ends that is the next command's 0x16.
    InstallContext* context = load("\x16PROBE:a\n\x16PROBE:b\n\x16PROBE:c\n");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    // The field "a" ends at its LF, and the skipped byte is the 0x16 of the second command. The
    // rest, PROBE:b, is passed over as junk up to the next 0x16, which starts the third command.
    EXPECT_EQ(probes().fields, (std::vector<std::string>{"a", "c"}));
}

TEST_F(RunnerTest, EmptyFieldAndCommandWithoutFields) {
    InstallContext* context = load(command("PROBE", {""}) + command("NOFIELDS") + command("PROBE", {"z"}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_EQ(probes().fields, (std::vector<std::string>{"", "z"}));
}

TEST_F(RunnerTest, LastCommandWithoutLfCarriesTheCursorOnePastTheEnd) {
    // The CR is the last byte: behind it the runner skips one more.
    InstallContext* context = load(command("PROBE", {"a"}) + "\x16PROBE:abc\r");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_EQ(probes().fields, (std::vector<std::string>{"a", "abc"}));
    // The handler consumes "abc" and the CR, which reaches the end exactly; the skip meant for the
    // LF adds one. The zero tail keeps that position inside the buffer.
    EXPECT_EQ(context->cursor, context->scriptText + context->scriptLength + 1);
    // A run from there only logs the summary.
    clearLog();
    // The runner's test for the end must therefore hold for a cursor beyond the end too, not only
    // for one exactly on it.
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_EQ(probes().fields.size(), 2u);
    EXPECT_EQ(log().rfind("Company Name", 0), 0u);
}

// The literal is split behind the 0x16 because a hex escape takes as many hex digits as follow,
// and the A of Arial is one.
TEST_F(RunnerTest, CutOffStringReadsOnlyEmptyFieldsBehindTheScript) {
    // STRING reads nine fields; the script ends after two of them.
    InstallContext* context = load("\x16STRING:2\x16" "Arial");
    ASSERT_NE(context, nullptr);
    // Missing fields are no failure: they arrive as empty text and zero numbers, and the run still
    // succeeds.
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    ASSERT_EQ(context->displayStringCount, 2);
    EXPECT_STREQ(context->displayStrings[1].faceName, "Arial");
    EXPECT_STREQ(context->displayStrings[1].text, "");
    EXPECT_EQ(context->displayStrings[1].flags, 0u);
}

// A global, because the window procedure is a plain callback without access to the fixture.
int destroyed = 0;
LRESULT CALLBACK countDestroy(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_DESTROY) ++destroyed;
    return DefWindowProcA(w, m, wp, lp);
}

TEST_F(RunnerTest, EndOfScriptWithAWindowSendsDestroy) {
    // Clears what an earlier repetition in the same process may have counted.
    destroyed = 0;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = countDestroy;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "RunnerTestWindow";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowA("RunnerTestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    InstallContext* context = load(command("PROBE", {"a"}) + command("BREAK") + command("PROBE", {"b"}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, window), 1);  // paused: no WM_DESTROY
    // The context takes the window from each call of scriptRun; the last run below, called with
    // null, clears it again.
    EXPECT_EQ(context->mainWindow, window);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(scriptRun(context, window), 1);  // the end
    // No message loop runs here, so the count can only rise if the message is sent directly. A
    // posted one would stay unseen in the queue.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(scriptRun(context, nullptr), 1);  // nothing to destroy
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(context->mainWindow, nullptr);
    // The runner only sent the message, so the window still exists. It must go before its class,
    // since a class with open windows cannot be unregistered.
    DestroyWindow(window);
    UnregisterClassA("RunnerTestWindow", windowClass.hInstance);
}

using RunnerDeathTest = RunnerTest;

// A null context ends the process with code 1, while a script that fails merely makes scriptRun
// return 0.
TEST_F(RunnerDeathTest, NullContextIsFatal) {
    EXPECT_EXIT(scriptRun(nullptr, nullptr), ::testing::ExitedWithCode(1), "Pointer is NULL");
}

}  // namespace
