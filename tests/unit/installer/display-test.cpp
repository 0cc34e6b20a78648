// The display commands. Catches: colour lists that reset bytes without a
// number or overrun the three bytes, slots that lose earlier entries or
// are off by one, flag words matched as whole words or case-sensitively,
// a STRING that keeps part of the item it replaces, fields not cut to
// their buffers, a refused font that stops the installation or shows its
// box twice, and fonts removed (or files deleted) in limited graphics.
#include "installer-test.h"
#include "tiny-font.h"

using namespace installertest;

namespace {

// Fixture for the tests that load a script, run it and look at what it left behind. The results
// are read in three places: the fields of the context that run returns, the text of log(), and the
// message boxes collected in boxes().
class DisplayTest : public InstallerTest {
protected:
    // Loads and runs the commands; they must all succeed.
    InstallContext* run(const std::string& script) {
        InstallContext* context = load(script);
        // A script that did not load yields null, so a caller has to assert on the result before
        // it touches a field.
        if (!context) return nullptr;
        // This is an EXPECT, so the context is still returned after a failed run and the caller's
        // own checks go on; the log is printed to show which command failed.
        EXPECT_EQ(scriptRun(context, nullptr), 1) << log();
        return context;
    }
    static std::string tempPath(const std::string& name) {
        char dir[MAX_PATH];
        // GetTempPathA ends its result with a backslash, so the name can be appended directly. It
        // consults the TMP variable first, which the test of the too long path relies on.
        GetTempPathA(sizeof dir, dir);
        return dir + name;
    }
};

// ---- Names and captions --------------------------------------------------

TEST_F(DisplayTest, TextCommandsFillTheirFields) {
    InstallContext* context = run(command("COMPANY NAME", {"Kestrel Labs"}) +
                                  command("PRODUCT NAME", {"Demo Product"}) +
                                  command("PRODUCT VERSION", {"2.04"}) + command("TEXT", {"Licence..."}));
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->companyName, "Kestrel Labs");
    EXPECT_STREQ(context->productName, "Demo Product");
    EXPECT_STREQ(context->productVersion, "2.04");
    EXPECT_STREQ(context->pendingCaption, "Licence...");
}

TEST_F(DisplayTest, LongTextsAreCutTo159AndTheNextCommandStillRuns) {
    const std::string longName(300, 'n');
    // The second command shows that the cut shortens only the stored value: the whole
    // 300-character argument is consumed and the script goes on at the right place.
    InstallContext* context =
        run(command("PRODUCT NAME", {longName}) + command("COMPANY NAME", {"after"}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(std::string(context->productName), std::string(159, 'n'));
    EXPECT_STREQ(context->companyName, "after");
    // The neighbouring field is untouched.
    EXPECT_STREQ(context->productVersion, "");
}

TEST_F(DisplayTest, LaterCommandReplacesTheValue) {
    // An empty argument is a value like any other. It clears the caption and does not mean "leave
    // as it is".
    InstallContext* context = run(command("TEXT", {"first"}) + command("TEXT", {""}));
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->pendingCaption, "");
}

// ---- Colour lists --------------------------------------------------------

struct ColorCase {
    const char* field;
    // The colour before the parse. Where a row expects one of these bytes again in "after", the
    // list was too short to reach it.
    uint8_t before[3];
    uint8_t after[3];
};

TEST(ColorList, BytesWithoutANumberKeepTheirValue) {
    // Numbers are reduced to a byte: 300 becomes 300 - 256 = 44, -1 becomes 255, and 256, 512 and
    // -256 become 0. An empty or unreadable entry counts as 0, so "10,,30" clears green and ""
    // clears red. Only bytes behind the end of the list keep their value, as blue does in " 5 ,
    // 6". A fourth number and a trailing comma after the third are ignored.
    const ColorCase cases[] = {
        {"255", {0, 0, 0}, {255, 0, 0}},
        {"0,128", {255, 0, 0}, {0, 128, 0}},
        {"", {9, 8, 7}, {0, 8, 7}},
        {"17,21,147", {0, 0, 0}, {17, 21, 147}},
        {"300,-1,7", {0, 0, 0}, {44, 255, 7}},
        {"10,,30", {1, 2, 3}, {10, 0, 30}},
        {" 5 , 6", {1, 2, 3}, {5, 6, 3}},
        {"1,2,3,4,5", {9, 9, 9}, {1, 2, 3}},
        {"1,2,3,", {9, 9, 9}, {1, 2, 3}},
        {"x,y", {9, 9, 9}, {0, 0, 9}},
        {"256,512,-256", {9, 9, 9}, {0, 0, 0}},
    };
    for (const ColorCase& c : cases) {
        // A guard byte behind the three: a list of more numbers must not
        // reach it.
        uint8_t bytes[4] = {c.before[0], c.before[1], c.before[2], 0xA5};
        parseColorList(bytes, c.field);
        EXPECT_EQ(bytes[0], c.after[0]) << c.field;
        EXPECT_EQ(bytes[1], c.after[1]) << c.field;
        EXPECT_EQ(bytes[2], c.after[2]) << c.field;
        EXPECT_EQ(bytes[3], 0xA5) << c.field;
    }
}

TEST_F(DisplayTest, GradientCommandsParseIntoTheirColours) {
    // The two GRADIENT START commands build on each other: "255" gives 255,0,0, then "0,128"
    // overwrites red and green and leaves blue at the 0 it had. GRADIENT END stands between them
    // to show that the two colours do not share bytes.
    InstallContext* context = run(command("GRADIENT START", {"255"}) + command("GRADIENT END", {"1,2,3"}) +
                                  command("GRADIENT START", {"0,128"}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->gradientStart[0], 0);
    EXPECT_EQ(context->gradientStart[1], 128);
    EXPECT_EQ(context->gradientStart[2], 0);
    EXPECT_EQ(context->gradientEnd[0], 1);
    EXPECT_EQ(context->gradientEnd[1], 2);
    EXPECT_EQ(context->gradientEnd[2], 3);
}

// ---- STRING --------------------------------------------------------------

std::string stringCommand(const std::string& id, const std::string& face, const std::string& flags,
                          const std::string& text, const std::string& color = "17,21,147") {
    // The arguments go in the order the command reads them: id, face, width, height, x, y, colour,
    // flags, text. The four measures are fractions written as text.
    return command("STRING", {id, face, "0.014", "0.02", "0.01", "0.90", color, flags, text});
}

TEST_F(DisplayTest, StringFillsItsSlotAndLeavesTheOthersEmpty) {
    InstallContext* context = run(stringCommand("3", "Arial", "LEFT,UP,BOLD", "Hello"));
    ASSERT_NE(context, nullptr);
    // Ids count from 1 and the array from 0, so id 3 needs three slots and lands at index 2. The
    // check is an ASSERT because the next line indexes the array by it.
    ASSERT_EQ(context->displayStringCount, 3);
    const DisplayString& item = context->displayStrings[2];
    EXPECT_STREQ(item.faceName, "Arial");
    // The fractions are compared exactly, without a tolerance: the parsed text must give the same
    // float as the literal.
    EXPECT_EQ(item.widthFraction, 0.014f);
    EXPECT_EQ(item.heightFraction, 0.02f);
    EXPECT_EQ(item.xFraction, 0.01f);
    EXPECT_EQ(item.yFraction, 0.90f);
    EXPECT_EQ(item.color[0], 17);
    EXPECT_EQ(item.color[1], 21);
    EXPECT_EQ(item.color[2], 147);
    // LEFT adds no bit of its own; it is the absence of DISPLAY_RIGHT.
    EXPECT_EQ(item.flags, DISPLAY_UP | DISPLAY_BOLD);
    EXPECT_STREQ(item.text, "Hello");
    // The slots skipped by the growth are compared byte for byte with a zeroed item, so numbers,
    // colours and flags must be cleared as well as the texts.
    const DisplayString empty = {};
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(std::memcmp(&context->displayStrings[i], &empty, sizeof empty), 0) << i;
}

TEST_F(DisplayTest, StringWithTheSameIdReplacesEveryField) {
    // The second command uses the same id with other values throughout, so a field that was not
    // rewritten shows up as the first command's value.
    InstallContext* context =
        run(stringCommand("1", "Arial", "RIGHT,BOLD,ITALIC", "first text", "1,2,3") +
            command("STRING", {"1", "Times", "0.5", "0", "0.25", "0.75", "9", "CENTERX", "second"}));
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->displayStringCount, 1);
    const DisplayString& item = context->displayStrings[0];
    EXPECT_STREQ(item.faceName, "Times");
    EXPECT_EQ(item.widthFraction, 0.5f);
    EXPECT_EQ(item.heightFraction, 0.0f);
    EXPECT_EQ(item.xFraction, 0.25f);
    EXPECT_EQ(item.yFraction, 0.75f);
    // The colour list "9" sets red only; green and blue keep the old item's.
    EXPECT_EQ(item.color[0], 9);
    EXPECT_EQ(item.color[1], 2);
    EXPECT_EQ(item.color[2], 3);
    // RIGHT, BOLD and ITALIC of the first item must be gone: the flags are set anew and not merged
    // into the old ones.
    EXPECT_EQ(item.flags, DISPLAY_CENTERX);
    EXPECT_STREQ(item.text, "second");
}

TEST_F(DisplayTest, GrowingKeepsEarlierItems) {
    // Id 2 makes two slots, id 5 grows them to five, and id 1 then fills a slot that already
    // exists. The count therefore stays 5 and does not follow the last id.
    InstallContext* context = run(stringCommand("2", "Arial", "", "two") + stringCommand("5", "Arial", "", "five") +
                                  stringCommand("1", "Arial", "", "one"));
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->displayStringCount, 5);
    EXPECT_STREQ(context->displayStrings[0].text, "one");
    EXPECT_STREQ(context->displayStrings[1].text, "two");
    EXPECT_STREQ(context->displayStrings[2].text, "");
    EXPECT_STREQ(context->displayStrings[4].text, "five");
}

TEST_F(DisplayTest, FlagWordsAreSubstringsWithoutCase) {
    struct Case { const char* words; uint32_t flags; };
    // Each word is looked for anywhere in the text, so no separator is needed: "BOLDITALIC" sets
    // two flags and "SETUP" sets DISPLAY_UP through its last two letters. LEFT and DOWN are the
    // defaults and give 0. The last row joins all seven words that carry a flag, which together
    // fill the low seven bits, 0x7F.
    const Case cases[] = {
        {"left,down,bold", DISPLAY_BOLD},
        {"RIGHT,UP", DISPLAY_RIGHT | DISPLAY_UP},
        {"CENTERX,CENTERY", DISPLAY_CENTERX | DISPLAY_CENTERY},
        {"bold centerx", DISPLAY_BOLD | DISPLAY_CENTERX},
        {"BOLDITALIC", DISPLAY_BOLD | DISPLAY_ITALIC},
        {"SETUP", DISPLAY_UP},
        {"Underline", DISPLAY_UNDERLINE},
        {"", 0},
        {"LEFT,DOWN", 0},
        {"RIGHTUPCENTERXCENTERYITALICBOLDUNDERLINE", 0x7F},
    };
    for (const Case& c : cases) {
        // The set-up is repeated by hand for each row, paired with the release at the end of the
        // loop, so no row sees the item of the row before.
        SetUp();
        InstallContext* context = run(stringCommand("1", "Arial", c.words, "t"));
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->displayStrings[0].flags, c.flags) << c.words;
        scriptRelease(&installerProcess.context);
    }
}

TEST_F(DisplayTest, StringFieldsAreCutTo79Characters) {
    const std::string face(120, 'f');
    const std::string text(120, 't');
    // The TEXT command behind the long item shows that the cut fields did not disturb the reading
    // of the next command.
    InstallContext* context = run(stringCommand("1", face, "BOLD", text) + command("TEXT", {"next"}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(std::string(context->displayStrings[0].faceName), std::string(79, 'f'));
    EXPECT_EQ(std::string(context->displayStrings[0].text), std::string(79, 't'));
    EXPECT_STREQ(context->pendingCaption, "next");
}

TEST_F(DisplayTest, EnsureSlotGrowsToExactlyTheId) {
    // ensureSlot starts from a null array with count 0 and takes ids that count from 1. It returns
    // a pointer to slot id - 1, so the 22 stored for id 2 is found at slots[1].
    int32_t* slots = nullptr;
    int32_t count = 0;
    *ensureSlot(&slots, &count, 2) = 22;
    EXPECT_EQ(count, 2);
    *ensureSlot(&slots, &count, 4) = 44;
    EXPECT_EQ(count, 4);
    EXPECT_EQ(slots[0], 0);
    // The value written before the second growth must survive it, while the new slots around it
    // read 0. Pointers from an earlier call should not be kept across a growth; the test looks the
    // values up through slots again.
    EXPECT_EQ(slots[1], 22);
    EXPECT_EQ(slots[2], 0);
    EXPECT_EQ(slots[3], 44);
    // An existing slot is returned in place.
    EXPECT_EQ(ensureSlot(&slots, &count, 1), &slots[0]);
    EXPECT_EQ(count, 4);
    // The size is given in bytes and must match the array as it is now: 4 slots of 4 bytes, 16 in
    // all.
    MEMORY_FREE(&slots, count * static_cast<int32_t>(sizeof(int32_t)));
}

using DisplayDeathTest = DisplayTest;

TEST_F(DisplayDeathTest, StringIdBelowOneIsFatal) {
    // The command ends the process, so the statement runs in a child process and the test itself
    // survives. The pattern is matched against the child's error output; the numbers are the
    // refused id and the slot count at that moment.
    EXPECT_EXIT(
        {
            InstallContext* context = load(stringCommand("0", "Arial", "", "t"));
            scriptRun(context, nullptr);
        },
        ::testing::ExitedWithCode(1), "Invalid string ID \\(0 / 0\\)");
    // Here id 2 has already made two slots, so the message ends in 2. A negative id is refused
    // just as 0 is.
    EXPECT_EXIT(
        {
            InstallContext* context = load(stringCommand("2", "Arial", "", "t") + stringCommand("-1", "Arial", "", "t"));
            scriptRun(context, nullptr);
        },
        ::testing::ExitedWithCode(1), "Invalid string ID \\(-1 / 2\\)");
}

// FONT ids are refused with the same wording as STRING ids, so "string ID" is the expected text
// here too.
TEST_F(DisplayDeathTest, FontIdBelowOneIsFatal) {
    EXPECT_EXIT(
        {
            InstallContext* context = load(command("FONT", {"0", "a.ttf"}));
            scriptRun(context, nullptr);
        },
        ::testing::ExitedWithCode(1), "Invalid string ID \\(0 / 0\\)");
}

TEST_F(DisplayDeathTest, HugeIdIsFatalNotAnOverflow) {
    // Two billion slots of even two bytes would need 4,000,000,000 bytes, more than a signed
    // 32-bit size can hold (2,147,483,647). The count of 0 in the message shows that the id was
    // refused before the array grew.
    EXPECT_EXIT(
        {
            InstallContext* context = load(stringCommand("2000000000", "Arial", "", "t"));
            scriptRun(context, nullptr);
        },
        ::testing::ExitedWithCode(1), "Invalid string ID \\(2000000000 / 0\\)");
}

// ---- FONT ----------------------------------------------------------------

TEST_F(DisplayTest, FontMissingFromTheArchiveFailsAndKeepsTheName) {
    InstallContext* context = load(command("FONT", {"2", "nofont.ttf"}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 0);
    EXPECT_EQ(log(), "Unable to get size for 'nofont.ttf'\nCommand Failed 'FONT'\n");
    // The slot is made and named before the file is fetched, so a failed FONT still leaves two
    // slots, with the name at index 1. Release has to cope with such an entry.
    ASSERT_EQ(context->fontFileCount, 2);
    EXPECT_STREQ(context->fontFiles[1].name, "nofont.ttf");
    EXPECT_STREQ(context->fontFiles[0].name, "");
    EXPECT_TRUE(boxes().empty());

    // At release the font that was never added is refused for removal: the
    // refusal is logged with the slot's index, for the named slot and the
    // empty one alike, and release goes on.
    clearLog();
    scriptRelease(&installerProcess.context);
    const std::string text = log();
    // The search stops at "(0x" because the error code behind it depends on the system.
    EXPECT_NE(text.find("Unable to remove font resource for '" + tempPath("nofont.ttf") + "' (0x"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Unable to remove font '1' 'nofont.ttf'\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Unable to remove font '0' ''\n"), std::string::npos) << text;
}

TEST_F(DisplayTest, RefusedFontLimitsTheGraphicsOnceAndStaysOnDisk) {
    const std::string first = "refused-one.ttf";
    const std::string second = "refused-two.ttf";
    writeFile(workDirectory() + first, "not a font at all");
    writeFile(workDirectory() + second, "neither is this");

    // run expects success, so a font the system refuses must not fail the command, unlike one that
    // is missing from the archive.
    InstallContext* context = run(command("FONT", {"1", first}) + command("FONT", {"2", second}));
    ASSERT_NE(context, nullptr);
    EXPECT_TRUE(installerProcess.limitedGraphics);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].text,
              "The Windows font folder appears to be corrupt, install will continue with limited graphics...");
    EXPECT_EQ(boxes()[0].caption, "Installation Problem...");
    EXPECT_EQ(boxes()[0].style, static_cast<UINT>(MB_OK));
    const std::string text = log();
    EXPECT_NE(text.find("Unable to add font resource for '" + tempPath(first) + "' (0x"), std::string::npos)
        << text;
    // The first refusal turns on limited graphics, and from then on fonts are no longer offered to
    // the system. The second file is therefore written to disk but never refused, which also keeps
    // the box from appearing twice.
    EXPECT_EQ(text.find("Unable to add font resource for '" + tempPath(second)), std::string::npos) << text;
    // Both files were written to the temporary directory with the entry's
    // bytes.
    EXPECT_EQ(readFile(tempPath(first)), "not a font at all");
    EXPECT_EQ(readFile(tempPath(second)), "neither is this");

    // Release removes nothing and deletes nothing.
    clearLog();
    scriptRelease(&installerProcess.context);
    // With limited graphics still on, removal reports success without doing anything, so nothing
    // is logged. The copies stay on disk and the test deletes them itself.
    EXPECT_EQ(log(), "");
    EXPECT_EQ(readFile(tempPath(first)), "not a font at all");
    DeleteFileA(tempPath(first).c_str());
    DeleteFileA(tempPath(second).c_str());
}

// The face the system picks for a request of this family name. The system
// may keep the answer for a request it has seen: each call asks with
// another height.
std::string mappedFace(const char* family) {
    static LONG height = 20;
    LOGFONTA request = {};
    request.lfHeight = height++;
    request.lfCharSet = ANSI_CHARSET;
    stringCopy(request.lfFaceName, family);
    HFONT font = CreateFontIndirectA(&request);
    HDC dc = CreateCompatibleDC(nullptr);
    // The previous font is kept so that it can be selected again before the deletion: GDI does not
    // delete a font properly while a device context still holds it.
    HGDIOBJ kept = SelectObject(dc, font);
    char face[LF_FACESIZE] = {};
    // When no font of the family is present, the system substitutes another, and its name comes
    // back here. Comparing the result with the request thus tells whether the face is available.
    GetTextFaceA(dc, sizeof face, face);
    SelectObject(dc, kept);
    DeleteDC(dc);
    DeleteObject(font);
    return face;
}

TEST_F(DisplayTest, FontIsAddedForTheRunAndRemovedWithItsFileAtRelease) {
    const char family[] = "Kestrel Box Test";
    // Without this check a face that was already installed would make the test meaningless: it
    // would be found during the run whether or not FONT had added it.
    ASSERT_NE(mappedFace(family), family) << "the system has the test face already";
    const std::string name = "kestrel-box.ttf";
    const std::string bytes = makeTestFont(family);
    writeFile(workDirectory() + name, bytes);

    InstallContext* context = load(command("FONT", {"1", name}) + command("BREAK"));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(installerProcess.limitedGraphics);
    // The one line comes from BREAK, so FONT itself logged nothing.
    EXPECT_EQ(log(), "Break Encountered\n");
    ASSERT_EQ(context->fontFileCount, 1);
    EXPECT_STREQ(context->fontFiles[0].name, name.c_str());
    EXPECT_EQ(readFile(tempPath(name)), bytes);
    // A display string naming the face reaches it.
    EXPECT_EQ(mappedFace(family), family);

    clearLog();
    scriptRelease(&installerProcess.context);
    EXPECT_EQ(log(), "");
    // Invalid attributes mean that the file no longer exists.
    EXPECT_EQ(GetFileAttributesA(tempPath(name).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(mappedFace(family), family);
}

TEST_F(DisplayTest, FontWithTooLongATemporaryPathFailsWithoutWriting) {
    const std::string name = "font.ttf";
    writeFile(workDirectory() + name, "bytes");
    char saved[MAX_PATH] = {};
    // A result of 0 means there was no value to save; the restore below then passes null, which
    // removes the variable again.
    const DWORD had = GetEnvironmentVariableA("TMP", saved, sizeof saved);
    // 140 characters of directory: with the name over 143.
    const std::string longTemp = "C:\\" + std::string(137, 'd');
    SetEnvironmentVariableA("TMP", longTemp.c_str());
    InstallContext* context = load(command("FONT", {"1", name}));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, nullptr), 0);
    SetEnvironmentVariableA("TMP", had ? saved : nullptr);
    // The path is refused at the saving step, before the font is offered to the system, so this is
    // a plain command failure and does not lead to limited graphics.
    EXPECT_EQ(log(), "Unable to save 'font.ttf'\nCommand Failed 'FONT'\n");
    EXPECT_FALSE(installerProcess.limitedGraphics);
    EXPECT_TRUE(boxes().empty());
}

TEST(TemporaryFontPath, FitsIn143Characters) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // The limit covers directory and name together: a temporary directory of 40 characters leaves
    // 103 for the name.
    const int room = 143 - static_cast<int>(std::strlen(temp));
    char path[kTemporaryFontPathSize + 16];
    // The buffer is larger than the path size and is passed with its full length. The filler shows
    // at the end that nothing was written past kTemporaryFontPathSize, however much room the
    // caller offers.
    std::memset(path, 'Z', sizeof path);
    const std::string fits(room, 'a');
    EXPECT_EQ(temporaryFontPath(fits.c_str(), path, sizeof path), 1);
    EXPECT_EQ(std::string(path), temp + fits);
    const std::string over(room + 1, 'a');
    // One character too many is refused as a whole: the result is 0 and the path is emptied, not
    // cut short.
    EXPECT_EQ(temporaryFontPath(over.c_str(), path, sizeof path), 0);
    EXPECT_STREQ(path, "");
    for (size_t i = kTemporaryFontPathSize; i < sizeof path; ++i) EXPECT_EQ(path[i], 'Z') << i;
}

TEST_F(DisplayTest, LimitedGraphicsAddsAndRemovesNothing) {
    installerProcess.limitedGraphics = true;
    // The path names no font, so a 1 can only mean that the system was not asked. The next test
    // removes the same path without the flag and gets 0.
    EXPECT_EQ(addTemporaryFont("C:\\no\\such.ttf"), 1);
    EXPECT_EQ(removeTemporaryFont("C:\\no\\such.ttf"), 1);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(DisplayTest, RemovalOfAFontNeverAddedIsRefused) {
    EXPECT_EQ(removeTemporaryFont("C:\\no\\such.ttf"), 0);
    // Searching backwards from position 0 can only match at the start, so this checks that the log
    // begins with the message.
    EXPECT_EQ(log().rfind("Unable to remove font resource for 'C:\\no\\such.ttf' (0x", 0), 0u) << log();
}

// ---- REFRESH -------------------------------------------------------------

TEST_F(DisplayTest, RefreshWithoutAWindowSucceeds) {
    // run passes a null window. REFRESH must accept that, and the TEXT command shows that the
    // script went on.
    InstallContext* context = run(command("REFRESH") + command("TEXT", {"after"}));
    ASSERT_NE(context, nullptr);
    EXPECT_STREQ(context->pendingCaption, "after");
}

TEST_F(DisplayTest, RefreshInvalidatesTheWholeWindow) {
    // A popup without a border has a client area as large as the window, which is why the whole 40
    // by 30 is expected below.
    HWND window = CreateWindowA("STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 40, 30, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    // Paints at once, so that no update area is left over from the creation and the one found
    // later can only come from REFRESH.
    UpdateWindow(window);
    RECT update;
    ASSERT_FALSE(GetUpdateRect(window, &update, FALSE));
    InstallContext* context = load(command("REFRESH") + command("BREAK"));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(scriptRun(context, window), 1);
    ASSERT_TRUE(GetUpdateRect(window, &update, FALSE));
    EXPECT_EQ(update.left, 0);
    EXPECT_EQ(update.top, 0);
    EXPECT_EQ(update.right, 40);
    EXPECT_EQ(update.bottom, 30);
    DestroyWindow(window);
}

}  // namespace
