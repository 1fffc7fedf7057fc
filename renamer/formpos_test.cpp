// Form positions in the positions INI, buttons spread across a panel, and
// the background bitmap tiled over a form.
#include "renamer/test_forms.h"

#include <optional>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

#include "tests/support/pipewatch.h"

namespace {

// Only the routines under test store positions: the forms' resize handlers
// would store every change of size.
class FormPosTest : public ZenroltFormsTest {
protected:
    void SetUp() override {
        ZenroltFormsTest::SetUp();
        Form1->OnResize = nullptr;
        InfoDlg1->OnResize = nullptr;
    }
};

TEST_F(FormPosTest, PanelButtonsAreSpreadEvenly) {
    struct {
        int panelWidth;
        TBevelCut inner, outer;
        int bevelWidth, buttons;
        std::vector<int> lefts, widths;
    } cases[] = {
        {391, bvLowered, bvLowered, 1, 3, {3, 131, 259}, {127, 127, 129}},
        {391, bvNone, bvRaised, 2, 3, {3, 131, 259}, {127, 127, 129}},
        {391, bvSpace, bvNone, 1, 2, {1, 196}, {194, 194}},
        {100, bvRaised, bvLowered, 3, 1, {7}, {86}},
        {10, bvNone, bvNone, 1, 3, {1, 4, 7}, {2, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.panelWidth);
        TPanel panel(nullptr);
        panel.BevelInner = c.inner;
        panel.BevelOuter = c.outer;
        panel.BevelWidth = c.bevelWidth;
        panel.SetWidth(c.panelWidth);
        std::vector<TBitBtn*> buttons;
        for (int i = 0; i < c.buttons; ++i) {
            buttons.push_back(new TBitBtn(&panel));
            buttons.back()->SetParent(&panel);
        }
        // Hidden buttons and other controls take no share.
        (new TBitBtn(&panel))->SetParent(&panel);
        panel.Controls(panel.ControlCount() - 1)->Hide();
        (new TButton(&panel))->SetParent(&panel);
        ASSERT_TRUE(SetPanelButtons(&panel));
        for (int i = 0; i < c.buttons; ++i) {
            EXPECT_EQ(buttons[static_cast<size_t>(i)]->Left(), c.lefts[static_cast<size_t>(i)]) << i;
            EXPECT_EQ(buttons[static_cast<size_t>(i)]->Width(), c.widths[static_cast<size_t>(i)]) << i;
        }
    }
    TPanel none(nullptr);
    EXPECT_TRUE(SetPanelButtons(&none));
}

TEST_F(FormPosTest, PositionsRoundTripThroughTheFormsName) {
    struct {
        int left, top, width, height;
        int storedLeft, storedTop, storedWidth, storedHeight;
    } cases[] = {
        {10, 20, 500, 400, 10, 20, 500, 400},
        {-30, 5, 500, 400, 0, 5, 530, 400},    // off the left edge: moved and widened
        {7, -12, 300, 200, 7, 0, 300, 212},    // off the top edge
        {-1, -1, 293, 175, 0, 0, 294, 176},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        Form1->SetBounds(c.left, c.top, c.width, c.height);
        ASSERT_TRUE(StoreFormCoordinates(Form1));
        EXPECT_EQ(Form1->Left(), c.storedLeft);
        EXPECT_EQ(Form1->Top(), c.storedTop);
        EXPECT_EQ(Form1->Width(), c.storedWidth);
        EXPECT_EQ(Form1->Height(), c.storedHeight);
        EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowLeft"), std::to_string(c.storedLeft));
        EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowRight"), std::to_string(c.storedWidth));
        EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowBottom"), std::to_string(c.storedHeight));
        Form1->SetBounds(1, 2, 3, 4);
        ASSERT_TRUE(SetFormPos(Form1));
        EXPECT_EQ(Form1->Left(), c.storedLeft);
        EXPECT_EQ(Form1->Top(), c.storedTop);
        EXPECT_EQ(Form1->Width(), c.storedWidth);
        EXPECT_EQ(Form1->Height(), c.storedHeight);
    }
    // Each form has its own section.
    InfoDlg1->SetBounds(100, 110, 336, 150);
    StoreFormCoordinates(InfoDlg1);
    EXPECT_EQ(ini("Positions.Ini", "InfoDlg1", "WindowTop"), "110");
    EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowTop"), "0");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FormPosTest, StoredValuesAreReadSafely) {
    struct {
        const char* section;
        int left, top, width, height;
    } cases[] = {
        // Zero width and height keep the size; negatives become 0; text reads as 0.
        {"WindowLeft=15\r\nWindowTop=25\r\nWindowRight=0\r\nWindowBottom=0\r\n", 15, 25, 684, 521},
        {"WindowLeft=-40\r\nWindowTop=-3\r\nWindowRight=-5\r\nWindowBottom=300\r\n", 0, 0, 684, 300},
        {"WindowLeft=abc\r\nWindowTop=12x\r\nWindowRight=400\r\nWindowBottom=\r\n", 0, 0, 400, 521},
        // Off every monitor: brought back as far in as the form fits.
        {"WindowLeft=5000\r\nWindowTop=40\r\nWindowRight=600\r\nWindowBottom=400\r\n", 680, 40, 600, 400},
        {"WindowLeft=100\r\nWindowTop=3000\r\nWindowRight=600\r\nWindowBottom=400\r\n", 100, 624, 600, 400},
        {"WindowLeft=1270\r\nWindowTop=1020\r\nWindowRight=600\r\nWindowBottom=400\r\n", 680, 624, 600, 400},
        // Partly visible is on the screen.
        {"WindowLeft=1200\r\nWindowTop=900\r\nWindowRight=600\r\nWindowBottom=400\r\n", 1200, 900, 600, 400},
        // A form larger than the monitor goes to its corner, as large as the monitor.
        {"WindowLeft=4000\r\nWindowTop=4000\r\nWindowRight=2000\r\nWindowBottom=2000\r\n", 0, 0, 1280, 1024},
        // Sizes no display shows (an X window is at most 32767 wide) and
        // places at the ends of an int.
        {"WindowLeft=0\r\nWindowTop=0\r\nWindowRight=32767\r\nWindowBottom=32767\r\n", 0, 0, 1280, 1024},
        {"WindowLeft=0\r\nWindowTop=0\r\nWindowRight=32768\r\nWindowBottom=32768\r\n", 0, 0, 1280, 1024},
        {"WindowLeft=0\r\nWindowTop=0\r\nWindowRight=40000\r\nWindowBottom=521\r\n", 0, 0, 1280, 521},
        // Cut to the monitor's width or height, the form is moved onto it whole.
        {"WindowLeft=10\r\nWindowTop=20\r\nWindowRight=40000\r\nWindowBottom=521\r\n", 0, 20, 1280, 521},
        {"WindowLeft=30\r\nWindowTop=20\r\nWindowRight=600\r\nWindowBottom=1024\r\n", 30, 0, 600, 1024},
        {"WindowLeft=10\r\nWindowTop=20\r\nWindowRight=2147483647\r\nWindowBottom=2147483647\r\n", 0, 0, 1280, 1024},
        {"WindowLeft=2147483647\r\nWindowTop=2147483647\r\nWindowRight=2147483647\r\nWindowBottom=2147483647\r\n", 0, 0, 1280, 1024},
        {"WindowLeft=2147483647\r\nWindowTop=2147483647\r\nWindowRight=600\r\nWindowBottom=400\r\n", 680, 624, 600, 400},
        {"WindowLeft=-2147483648\r\nWindowTop=-2147483648\r\nWindowRight=-2147483648\r\nWindowBottom=-2147483648\r\n", 0, 0, 684, 521},
        {"WindowLeft=1200\r\nWindowTop=900\r\nWindowRight=1300\r\nWindowBottom=1100\r\n", 0, 0, 1280, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        GetIniFile(iniFormPositionIniFile, "Positions.Ini", fileMasterIni);
        touch("Positions.Ini", std::string("[Form1]\r\n") + c.section);
        Form1->SetBounds(303, 105, 684, 521);
        ASSERT_TRUE(SetFormPos(Form1));
        EXPECT_EQ(Form1->Left(), c.left);
        EXPECT_EQ(Form1->Top(), c.top);
        EXPECT_EQ(Form1->Width(), c.width);
        EXPECT_EQ(Form1->Height(), c.height);
    }
    // A second monitor right of the first holds the form where it is.
    Screen->SetMonitors({TRect{0, 0, 1280, 1024}, TRect{1280, 0, 3200, 1080}});
    touch("Positions.Ini", "[Form1]\r\nWindowLeft=2000\r\nWindowTop=100\r\n");
    SetFormPos(Form1);
    EXPECT_EQ(Form1->Left(), 2000);
    // There it may be as large as that monitor.
    touch("Positions.Ini", "[Form1]\r\nWindowLeft=2000\r\nWindowTop=100\r\nWindowRight=40000\r\nWindowBottom=40000\r\n");
    SetFormPos(Form1);
    EXPECT_EQ(Form1->Left(), 1280);
    EXPECT_EQ(Form1->Top(), 0);
    EXPECT_EQ(Form1->Width(), 1920);
    EXPECT_EQ(Form1->Height(), 1080);
    // What was read is what is written back.
    ASSERT_TRUE(StoreFormCoordinates(Form1));
    EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowRight"), "1920");
    EXPECT_EQ(ini("Positions.Ini", "Form1", "WindowBottom"), "1080");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FormPosTest, UnresolvablePositionsLeaveTheFormSilently) {
    Application->ExeName = win("gone/zenrolt.exe");
    Form1->SetBounds(11, 12, 500, 400);
    EXPECT_FALSE(SetFormPos(Form1));
    EXPECT_FALSE(StoreFormCoordinates(Form1));
    EXPECT_EQ(Form1->Left(), 11);
    // Only the settings store reports that it cannot create its files.
    for (const Box& b : boxes) EXPECT_EQ(b.text.rfind("GetIniFile Failure", 0), 0u) << b.text;
}

// A settings file that cannot be read is reported once in the program's
// run, by the first routine that meets it, however often the forms read and
// write it again (each show, resize and paint), and it stays as it was: a
// pipe, a device, and a file past the bound (sparse), as the master INI and
// as the positions INI, each in a program folder of its own.
TEST_F(FormPosTest, AnUnreadableSettingsFileIsReportedOnceAndLeftAsItIs) {
    namespace fs = std::filesystem;
    enum Kind { kPastTheBound, kPipe, kDevice };
    std::vector<Kind> kinds = {kPastTheBound};
#if !defined(_WIN32)
    kinds.push_back(kPipe);
    if (::geteuid() == 0) kinds.push_back(kDevice);  // a device node of our own
#endif
    int n = 0;
    for (const char* file : {"Zenrolt.ini", "Positions.Ini"}) {
        for (Kind kind : kinds) {
            const std::string folder = "case" + std::to_string(n++) + "/";
            const std::string name = hostPath(folder + file);
            SCOPED_TRACE(name);
            fs::create_directories(hostPath(folder));
            Application->ExeName = win(folder + "zenrolt.exe");
            GetIniFile(iniFormPositionIniFile, "Positions.Ini", fileMasterIni);
            fs::remove(name);
#if !defined(_WIN32)
            std::optional<qxtest::PipeWatch> pipe;
#endif
            switch (kind) {
                case kPastTheBound:
                    std::ofstream(name, std::ios::binary) << "[FILES]\r\n";
                    fs::resize_file(name, TIniFile::kMaxFileSize + 1);
                    break;
#if !defined(_WIN32)
                case kPipe: pipe.emplace(name); break;
                case kDevice: ASSERT_EQ(::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); break;
#else
                default: break;
#endif
            }
            const auto before = fs::symlink_status(name).type();
            boxes.clear();
            SetFormPos(Form1);
            for (int i = 0; i < 5; ++i) {
                Form1->SetBounds(10 + i, 20, 500 + i, 400);
                StoreFormCoordinates(Form1);
            }
            GetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "0", fileMasterIni);
            SetIniVal(iniLocalIniFile, iniViewPictures, iniDblSelect, "1");
            Form1->Repaint();
            StoreFormCoordinates(InfoDlg1);
            const std::string cause = "Unable to read " + win(folder + file);
            EXPECT_EQ(texts(), std::vector<std::string>{file == std::string("Zenrolt.ini")
                                                            ? "GetIniVal Failure" + cause
                                                            : "SetFormPos Failure\r\r" + cause});
            EXPECT_EQ(fs::symlink_status(name).type(), before);
            if (kind == kPastTheBound) {
                EXPECT_EQ(fs::file_size(name), TIniFile::kMaxFileSize + 1);
                EXPECT_EQ(content(folder + file).substr(0, 9), "[FILES]\r\n");
            }
#if !defined(_WIN32)
            if (pipe) {
                EXPECT_FALSE(pipe->waited()) << "the pipe was opened to be read";
            }
#endif
        }
    }
}

class TilingTest : public ZenroltFormsTest {
protected:
    // A bottom-up 24-bit bitmap file of one colour.
    void bitmap(const std::string& name, int width, int height) {
        HGLOBAL dib = qxtest::makeDib(width, height, 24);
        ASSERT_TRUE(qxtest::saveDibAsBmp(dib, hostPath(name)));
        GlobalFree(dib);
    }
    long long paint(TCustomForm* form) {
        form->Repaint();
        return form->Canvas()->DrawCount();
    }
};

TEST_F(TilingTest, TheBitmapIsTiledOverTheWholeForm) {
    struct {
        int width, height;
        long long draws;
    } cases[] = {
        {32, 32, 22 * 17},    // 684 / 32 rounded up, 521 / 32 rounded up
        {684, 521, 1},
        {100, 600, 7},
        {1, 1, 684LL * 521},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        bitmap("4Quibbs.bmp", c.width, c.height);
        EXPECT_EQ(paint(Form1), c.draws);
        const auto& draws = Form1->Canvas()->Draws();
        ASSERT_FALSE(draws.empty());
        EXPECT_EQ(draws[0].x, 0);
        EXPECT_EQ(draws[0].y, 0);
        if (c.draws > static_cast<long long>(TCanvas::kMaxRecorded)) continue;
        EXPECT_LT(draws.back().x, 684);
        EXPECT_LT(draws.back().y, 521);
        EXPECT_GE(draws.back().x + c.width, 684);
        EXPECT_GE(draws.back().y + c.height, 521);
    }
    // The setting's default names the file in another case: one file for us.
    EXPECT_EQ(ini("Zenrolt.ini", "FILES", "FORM_BMP"), "4quibbs.bmp");
    // Every form paints it, each to its own size.
    bitmap("4Quibbs.bmp", 32, 32);
    EXPECT_EQ(paint(InfoDlg1), ((InfoDlg1->Width() + 31) / 32) * ((InfoDlg1->Height() + 31) / 32));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(TilingTest, NoBitmapPaintsNothing) {
    // Missing: the setting falls back to the other spelling, silently.
    EXPECT_EQ(paint(Form1), 0);
    EXPECT_EQ(ini("Zenrolt.ini", "FILES", "FORM_BMP"), "4Quibbs.bmp");
    EXPECT_TRUE(boxes.empty());
    // A bitmap without width or height has nothing to tile.
    for (auto size : {std::pair<int, int>{0, 16}, {16, 0}}) {
        bitmap("4Quibbs.bmp", size.first, size.second);
        EXPECT_EQ(paint(Form1), 0);
    }
    EXPECT_TRUE(boxes.empty());
    // A damaged file is reported once and then paints nothing.
    touch("4Quibbs.bmp", "BM not a bitmap");
    EXPECT_EQ(paint(Form1), 0);
    EXPECT_EQ(paint(Form1), 0);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("GetFormBMP Failure\r\rBitmap image is not valid", 0), 0u) << boxes[0].text;
}

// A bitmap file larger than any bitmap is not read: the form stays plain,
// nothing is reported, and the setting stays as the user made it; one at
// the bound is tiled. A name that no file has is still set back to the
// program's own bitmap.
TEST_F(TilingTest, ABitmapFileLargerThanAnyBitmapKeepsTheSetting) {
    bitmap("small.bmp", 8, 8);
    struct {
        unsigned long long size;  // 0: no file of that name
        long long draws;
        const char* setting;      // after the paint
    } cases[] = {
        {TBitmap::kMaxFileSize + 1, 0, "own.bmp"},
        {TBitmap::kMaxFileSize, 86 * 66, "own.bmp"},
        {0, 0, "4Quibbs.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::filesystem::remove(hostPath("own.bmp"));
        if (c.size) {
            std::filesystem::copy_file(hostPath("small.bmp"), hostPath("own.bmp"));
            std::filesystem::resize_file(hostPath("own.bmp"), c.size);  // sparse where the system can
        }
        ASSERT_TRUE(SetIniVal(iniLocalIniFile, iniFILES, iniFORM_BMP, "own.bmp"));
        EXPECT_EQ(paint(Form1), c.draws);
        EXPECT_EQ(ini("Zenrolt.ini", "FILES", "FORM_BMP"), c.setting);
        if (c.size) {
            EXPECT_EQ(std::filesystem::file_size(hostPath("own.bmp")), c.size);
        }
    }
    EXPECT_TRUE(boxes.empty()) << boxes[0].text;
}

#if !defined(_WIN32)
// A bitmap name that holds no file a form can take is a missing bitmap, and
// is left as it is: nothing waits for a pipe's writer or reads a device.
TEST_F(TilingTest, APipeADeviceOrAFolderIsAMissingBitmap) {
    namespace fs = std::filesystem;
    const std::string name = hostPath("4Quibbs.bmp");
    std::string up;
    for (int i = 0; i < 40; ++i) up += "..\\";
    enum Kind { kPipe, kDeviceLink, kNothing, kFolder };
    struct {
        const char* what;
        Kind kind;
        std::string setting;
    } cases[] = {
        {"a link to a device", kDeviceLink, "4Quibbs.bmp"},
        {"a pipe", kPipe, "4Quibbs.bmp"},
        {"a device the setting names", kNothing, up + "dev\\null"},
        {"a folder", kFolder, "4Quibbs.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(name);
        boxes.clear();
        std::optional<qxtest::PipeWatch> pipe;
        switch (c.kind) {
            case kPipe: pipe.emplace(name); break;
            case kDeviceLink: fs::create_symlink("/dev/null", name); break;
            case kNothing: break;
            case kFolder: fs::create_directory(name); break;
        }
        ASSERT_TRUE(SetIniVal(iniLocalIniFile, iniFILES, iniFORM_BMP, c.setting));
        EXPECT_EQ(paint(Form1), 0);
        EXPECT_TRUE(boxes.empty()) << boxes[0].text;
        EXPECT_EQ(ini("Zenrolt.ini", "FILES", "FORM_BMP"), "4Quibbs.bmp");
        switch (c.kind) {
            case kPipe:
                EXPECT_FALSE(pipe->waited()) << "the pipe was opened to be read";
                EXPECT_TRUE(pipe->stillAPipe());
                break;
            case kDeviceLink: EXPECT_TRUE(fs::is_symlink(name)); break;
            case kNothing: EXPECT_FALSE(fs::exists(fs::symlink_status(name))); break;
            case kFolder: EXPECT_TRUE(fs::is_directory(name)); break;
        }
    }
}
#endif

TEST_F(TilingTest, AResizeDuringPaintingDoesNotPaintAgainInside) {
    touch("4Quibbs.bmp", "BM damaged in another way");
    int paints = 0;
    Form1->OnPaint = [&](TObject*) {
        ++paints;
        PaintForm(Form1);
    };
    // The failure box of the first paint resizes the form, which paints it.
    Form1->OnResize = [&](TObject*) { Form1->Repaint(); };
    PlatSetMessageBoxHandler(
        [](HWND, const char*, const char*, UINT, void*) {
            Form1->SetBounds(0, 0, 400, 300);
            return IDOK;
        },
        nullptr);
    Form1->Repaint();
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(Form1->Width(), 400);
    Form1->Repaint();
    EXPECT_EQ(paints, 2);
}

TEST_F(TilingTest, BitmapNamesMatchWithoutCaseInTheProgramFolder) {
    struct {
        const char* setting;
        const char* file;
        bool found;
    } cases[] = {
        {"own.bmp", "OWN.BMP", true},
        {"Mixed.Bmp", "mixed.bmp", true},
        {"own?.bmp", "own1.bmp", false},  // no wildcards
        {"other.bmp", "another.bmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        std::filesystem::remove_all(hostPath("4Quibbs.bmp"));
        bitmap(c.file, 8, 8);
        SetIniVal(iniLocalIniFile, iniFILES, iniFORM_BMP, c.setting);
        TBitmap* b = nullptr;
        EXPECT_EQ(GetFormBMP(b, "4quibbs.bmp"), c.found);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->Width(), c.found ? 8 : 0);
        SafeFree(b);
        std::filesystem::remove(hostPath(c.file));
    }
}

}  // namespace
