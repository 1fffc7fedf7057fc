// The settings store: the chain of master, settings and positions INI files.
#include "renamer/constfile.h"
#include "renamer/settings.h"
#include "renamer/test_zenrolt.h"
#include "tests/support/pipewatch.h"
#include "vcl/inifiles.h"

using namespace std::string_literals;

namespace {

class SettingsTest : public ZenroltTest {
protected:
    AnsiString read(const std::string& file, const char* section, const char* key) const {
        return TIniFile(win(file)).ReadString(section, key, "<none>");
    }
};

TEST_F(SettingsTest, FirstStartCreatesTheChainOfFiles) {
    // With no files present, this one call has to create the master, enter it as its own settings
    // INI, and create and record the positions INI.
    AnsiString positions = GetIniFile(iniFormPositionIniFile, "Positions.Ini", fileMasterIni);
    EXPECT_EQ(positions, win("Positions.Ini"));
    EXPECT_TRUE(exists("Positions.Ini"));
    EXPECT_EQ(read("Zenrolt.ini", "FILES", "Local INI File"), win("Zenrolt.ini"));
    EXPECT_EQ(read("Zenrolt.ini", "FILES", "Form Position INI File"), win("Positions.Ini"));
    // The default of "DblSelect" is written back.
    EXPECT_EQ(GetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "0", fileMasterIni), "0");
    EXPECT_EQ(read("Zenrolt.ini", "View Pictures", "DblSelect"), "0");
    EXPECT_TRUE(boxes.empty());

    // Positions written as integers read back from the positions INI.
    TIniFile(positions).WriteInteger("Form1", "WindowRight", 684);
    // The recorded entry must lead back to the same file, otherwise the default 0 would come back
    // instead of 684.
    EXPECT_EQ(TIniFile(GetIniFile(iniFormPositionIniFile, "Positions.Ini", 1)).ReadInteger("Form1", "WindowRight", 0),
              684);
}

TEST_F(SettingsTest, ValuesRoundTripInBothForms) {
    EXPECT_TRUE(SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "1"));
    EXPECT_EQ(GetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "0", 1), "1");
    for (int n = 0; n < 3; ++n)
        EXPECT_TRUE(SetIniVal(iniLocalIniFile, "View Pictures", Format("DirHistory%d", n), Format("C:\\d%d\\", n)));
    EXPECT_EQ(GetIniVal(iniLocalIniFile, "View Pictures", "DirHistory2", "", 1), "C:\\d2\\");
    // The loop wrote only 0 to 2, so this key is missing and the empty default comes back.
    EXPECT_EQ(GetIniVal(iniLocalIniFile, "View Pictures", "DirHistory3", "", 1), "");
    // All of it lives in the master while it is the settings INI.
    EXPECT_EQ(read("Zenrolt.ini", "View Pictures", "DirHistory0"), "C:\\d0\\");
    // The integer-form write at the top already made the master the settings INI. The text-form
    // writes therefore find one and do not turn to FieldDefs.ini, as they do when the named file
    // is gone.
    EXPECT_FALSE(exists("FieldDefs.ini"));
}

TEST_F(SettingsTest, DefaultIsReturnedTrimmedAndWrittenAsGiven) {
    EXPECT_EQ(GetIniVal(iniLocalIniFile, iniFILES, iniSubtreeSearchVal, " /S", 1), "/S");
    // Searches the raw file text, since an INI reader may drop the blank after the '='.
    EXPECT_NE(content("Zenrolt.ini").find("SubtreeSearchVal= /S"), std::string::npos);
    // A present value comes back as stored and is not overwritten.
    SetIniVal(iniLocalIniFile, iniFILES, iniFORM_BMP, "own.bmp");
    EXPECT_EQ(GetIniVal(iniLocalIniFile, iniFILES, iniFORM_BMP, "4quibbs.bmp", 1), "own.bmp");
}

TEST_F(SettingsTest, MissingLocalIniFallsBackToTheMaster) {
    touch("Zenrolt.ini", "[FILES]\r\nLocal INI File=C:\\no\\such\\file.ini\r\n");
    // The integer form answers a missing settings INI by storing in the master and pointing the
    // master's entry at itself; the text form goes to FieldDefs.ini instead.
    SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "1");
    EXPECT_EQ(read("Zenrolt.ini", "FILES", "Local INI File"), win("Zenrolt.ini"));
    EXPECT_EQ(read("Zenrolt.ini", "View Pictures", "DblSelect"), "1");
}

TEST_F(SettingsTest, ExistingLocalIniTakesEverySettingButTheMastersKey) {
    // An empty file is enough, but it must exist before the first call, or the settings would fall
    // back to the master.
    touch("other.ini");
    touch("Zenrolt.ini", "[FILES]\r\nLocal INI File=" + win("other.ini") + "\r\n");
    EXPECT_TRUE(SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "1"));
    EXPECT_TRUE(SetIniVal(iniLocalIniFile, "View Pictures", "Dir1", "C:\\x\\"));
    // Called for its side effect: the entry naming the positions INI must land in other.ini, not
    // in the master.
    GetIniFile(iniFormPositionIniFile, "Positions.Ini", 1);
    EXPECT_EQ(read("other.ini", "View Pictures", "DblSelect"), "1");
    EXPECT_EQ(read("other.ini", "View Pictures", "Dir1"), "C:\\x\\");
    EXPECT_EQ(read("other.ini", "FILES", "Form Position INI File"), win("Positions.Ini"));
    EXPECT_EQ(read("Zenrolt.ini", "View Pictures", "DblSelect"), "<none>");
    // The default is empty, so the "1" can only have come from other.ini.
    EXPECT_EQ(GetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "", 1), "1");
}

TEST_F(SettingsTest, TextFormWriteWithoutSettingsIniRecordsFieldDefs) {
    // The master exists but names no settings INI: the text-form write makes
    // "FieldDefs.ini" the settings INI.
    touch("Zenrolt.ini", "[FILES]\r\nLocal INI File=C:\\gone.ini\r\n");
    EXPECT_TRUE(SetIniVal(iniLocalIniFile, "View Pictures", "Drive", "c"));
    EXPECT_EQ(read("Zenrolt.ini", "FILES", "Local INI File"), win("FieldDefs.ini"));
    EXPECT_EQ(read("FieldDefs.ini", "View Pictures", "Drive"), "c");
}

TEST_F(SettingsTest, ProgramFolderNamedLikeTheMasterKeepsPositionsInTheSettings) {
    // The folder's name contains the master's file name, so a search for that name anywhere in a
    // full path would take Positions.Ini for the master.
    Application->ExeName = win("Zenrolt.ini.d/zenrolt.exe");
    std::filesystem::create_directories(hostPath("Zenrolt.ini.d"));
    // The default name is empty here, yet with file number 3 the call still arrives at
    // Positions.Ini.
    AnsiString positions = GetIniFile(iniFormPositionIniFile, "", 3);
    EXPECT_EQ(positions, win("Zenrolt.ini.d/Positions.Ini"));
    EXPECT_EQ(read("Zenrolt.ini.d/Zenrolt.ini", "FILES", "Form Position INI File"), positions);
    // The file is created but stays empty, because the entry that names it belongs in the settings
    // INI, here the master.
    EXPECT_EQ(content("Zenrolt.ini.d/Positions.Ini"), "");
}

TEST_F(SettingsTest, UntrustedFileContentIsHandled) {
    // A malformed master: binary bytes, a line without '=', an unclosed section,
    // a settings name that is a folder.
    std::filesystem::create_directories(hostPath("dir"));
    // The s suffix keeps the literal's full length; as a plain C string it would end at the \0 and
    // the section lines would never reach the file.
    touch("Zenrolt.ini", "\x01\xff\0junk\r\n[FILES\r\nnoequals\r\n[FILES]\r\nLocal INI File="s +
                             win("dir") + "\r\n");
    EXPECT_TRUE(SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "0"));
    EXPECT_EQ(read("Zenrolt.ini", "FILES", "Local INI File"), win("Zenrolt.ini"));
    // A value that would add lines to the file is refused.
    EXPECT_FALSE(SetIniVal(iniLocalIniFile, "View Pictures", "Dir1", "C:\\a\r\n[FILES]\r\nLocal INI File=x"));
    ASSERT_EQ(boxes.size(), 1u);
    // Searching from position 0 for a match at 0 is a prefix test, so the cause after the heading
    // stays open.
    EXPECT_EQ(boxes[0].text.rfind("SetIniVal Failure\r\r", 0), 0u);
    EXPECT_EQ(read("Zenrolt.ini", "FILES", "Local INI File"), win("Zenrolt.ini"));
}

TEST_F(SettingsTest, UncreatableMasterIsAFailureOfGetIniFile) {
    Application->ExeName = win("missing/zenrolt.exe");
    // Set to something other than the default, so the checks below can show that the box appears
    // under the normal cursor and the earlier one is put back afterwards.
    Screen->Cursor = crHourGlass;
    EXPECT_EQ(GetIniFile(fileMasterIni), "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("GetIniFile Failure\r\r", 0), 0u);
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
    EXPECT_EQ(boxes[0].cursor, crDefault);
    EXPECT_EQ(Screen->Cursor, crHourGlass);
    Screen->Cursor = crDefault;
    // The same cause is not reported again: reads, writes and paints go on
    // with the empty text and the defaults, silently.
    boxes.clear();
    for (int i = 0; i < 20; ++i) {
        // A failed read gives the empty text, not the "0" passed as default. StrToFlag turns that
        // into false.
        EXPECT_EQ(GetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "0", 1), "");
        EXPECT_FALSE(SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "1"));
        EXPECT_EQ(GetIniFile(iniFormPositionIniFile, "Positions.Ini", 1), "");
    }
    // The streamed text is evaluated only when the check fails, so boxes[0] is not touched while
    // the list is empty.
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
    // Another cause is reported, once.
    Application->ExeName = win("other/zenrolt.exe");
    EXPECT_EQ(GetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "0", 1), "");
    EXPECT_EQ(GetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "0", 1), "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("other"), std::string::npos) << boxes[0].text;
}

TEST_F(SettingsTest, AFileThatCannotBeMadeIsReportedWithItsCause) {
    struct {
        const char* folder;   // the program's folder, below the test's own
        const char* blocked;  // a folder made there under this name, or null
        bool positions;       // the positions INI resolved, else the master
        std::string cause;    // after "GetIniFile Failure\r\r"
    } cases[] = {
        {"a", "Positions.Ini", true,
         "Cannot create the file \"" + win("a/Positions.Ini") + "\": a folder of that name is in its place."},
        {"b", "Zenrolt.ini", false,
         "Cannot create the file \"" + win("b/Zenrolt.ini") + "\": a folder of that name is in its place."},
        {"c/missing", nullptr, false,
         "Cannot create a file in the folder \"" + win("c/missing/") + "\": The system cannot find the path specified."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        boxes.clear();
        // Only the parent is made. "c/missing" stays absent, so the third case fails on the folder
        // and not on a file.
        std::filesystem::create_directories(hostPath("c"));
        Application->ExeName = win(std::string(c.folder) + "/zenrolt.exe");
        // Creating kept.txt also creates a folder under the INI file's own name; its survival
        // shows that the folder was not cleared away to make room.
        if (c.blocked) touch(std::string(c.folder) + "/" + c.blocked + "/kept.txt", "kept");
        AnsiString name = c.positions ? GetIniFile(iniFormPositionIniFile, "Positions.Ini", fileMasterIni)
                                      : GetIniFile(fileMasterIni);
        EXPECT_EQ(name, "");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "GetIniFile Failure\r\r" + c.cause);
        if (c.blocked) {
            EXPECT_EQ(content(std::string(c.folder) + "/" + c.blocked + "/kept.txt"), "kept");
        }
    }
}

#if !defined(_WIN32)
// A master INI that is a pipe is a master that cannot be read: reported
// once, by the first read (the writes meet the same cause), the reads give
// the empty text, its writes fail, nothing waits for the pipe's writer, and
// the pipe is never replaced.
TEST_F(SettingsTest, AMasterThatIsAPipeIsReportedOnceAndLeftAsItIs) {
    qxtest::PipeWatch pipe(hostPath("Zenrolt.ini"));
    ASSERT_TRUE(pipe.made());
    for (int i = 0; i < 3; ++i) {
        // This read must come first: the single box carries the heading of the call that meets the
        // cause first.
        EXPECT_EQ(GetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "0", fileMasterIni), "");
        EXPECT_EQ(GetIniVal(iniLocalIniFile, "View Pictures", "DirHistory0", "", fileMasterIni), "");
        EXPECT_FALSE(SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "1"));
        GetIniFile(iniFormPositionIniFile, "Positions.Ini", fileMasterIni);
    }
    const std::string cause = "Unable to read " + win("Zenrolt.ini");
    std::vector<std::string> texts;
    for (const Box& b : boxes) texts.push_back(b.text);
    // Comparing the whole list checks number and text together: three rounds of four calls leave
    // one box.
    EXPECT_EQ(texts, std::vector<std::string>{"GetIniVal Failure" + cause});
    EXPECT_FALSE(pipe.waited()) << "the pipe was opened to be read";
    EXPECT_TRUE(pipe.stillAPipe());
}
#endif

TEST_F(SettingsTest, FailureOfAReadHasNoCarriageReturns) {
    EXPECT_EQ(GetIniVal(iniLocalIniFile, iniFILES, 99, "x", fileMasterIni), "");
    ASSERT_EQ(boxes.size(), 1u);
    // GetIniVal joins heading and cause directly, where GetIniFile and SetIniVal put "\r\r"
    // between them.
    EXPECT_EQ(boxes[0].text, "GetIniVal FailureNo INI name in row 99");
}

TEST_F(SettingsTest, FlagsAndPaths) {
    // Unknown text such as "x" counts as true, while a blank before the "n" makes no difference.
    struct {
        const char* text;
        bool flag;
    } flags[] = {{"No", false}, {"false", false}, {"0", false}, {" n", false}, {"", false},
                 {"Yes", true}, {"1", true},      {"x", true},  {"T", true}};
    for (const auto& c : flags) EXPECT_EQ(StrToFlag(c.text), c.flag) << c.text;
    EXPECT_EQ(FlagToStr(5), "1");
    EXPECT_EQ(FlagToStr(0), "0");

    EXPECT_EQ(ValidatePath("C:\\data"), "C:\\data\\");
    // The leading blank is kept and no second backslash is added. Only a text of nothing but
    // blanks, as in the next check, gives the program's folder.
    EXPECT_EQ(ValidatePath(" C:\\my data\\"), " C:\\my data\\");
    EXPECT_EQ(ValidatePath("  "), win());
}

TEST_F(SettingsTest, ValidateFileFallsBackToTheProgramFolder) {
    touch("here.txt");
    touch("sub/there.txt");
    // The third name has a folder that does not hold the file, so its own name is looked up in the
    // program's folder. The fourth is found nowhere, yet is still rewritten to the program's
    // folder.
    struct {
        const char* name;
        std::string folder;
        std::string expected;
        bool exists;
    } cases[] = {
        {"here.txt", "", win("here.txt"), true},
        {"there.txt", win("sub/"), win("sub/there.txt"), true},
        {"C:\\elsewhere\\here.txt", "", win("here.txt"), true},
        {"nothing.txt", win("sub/"), win("nothing.txt"), false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, because ValidateFile rewrites its argument even when it
        // returns false.
        AnsiString name = c.name;
        EXPECT_EQ(ValidateFile(name, c.folder), c.exists) << c.name;
        EXPECT_EQ(name, c.expected) << c.name;
    }
}

}  // namespace
