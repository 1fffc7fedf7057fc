// The real program on an X display: started on a folder tree, driven with
// xdotool like a person would (folder panel, Load, Zenrolt, the question
// answered), its files checked on disk and its window in a screenshot.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "renamer/startup.h"
#include "renamer/mainform.h"
#include "tests/support/dibfile.h"
#include "tests/support/tools.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }

// Polls until the condition holds, at most the given seconds.
template <class F>
bool waitFor(F condition, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// A point of the window, from the layout of the same forms made headless.
struct Point {
    int x, y;
};

Point centre(TControl* c) {
    TCustomForm* f = c->ParentForm();
    return {c->FormLeft() + c->Width() / 2, c->FormTop() + f->MenuHeight() + c->Height() / 2};
}

Point at(TControl* c, int dx, int dy) {
    TCustomForm* f = c->ParentForm();
    return {c->FormLeft() + dx, c->FormTop() + f->MenuHeight() + dy};
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY") || !*std::getenv("DISPLAY"))
            GTEST_SKIP() << "No X display: the window test runs under xvfb-run";
        for (const char* tool : {"xdotool", "import", "convert"})
            if (!qxtest::haveTool(tool)) GTEST_SKIP() << tool << " is not installed";
        root = qxtest::tempDir("zenrolt-window");
        prog = root + "/prog";
        data = root + "/data";
        fs::create_directories(prog);
        fs::copy_file(ZENROLT_BIN_DIR "/zenrolt", prog + "/zenrolt");
        fs::copy_file(ZENROLT_BIN_DIR "/4Quibbs.bmp", prog + "/4Quibbs.bmp");
        layout();
    }
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (!HasFailure() && !root.empty()) {
            std::error_code ec;
            fs::remove_all(root, ec);
        } else if (!root.empty()) {
            std::cerr << "kept for inspection: " << root << "\n";
        }
    }

    // Where the controls are on a first start (window at its design size),
    // with the folder panel closed and open.
    void layout() {
        AnsiString saved = Application->ExeName;
        fs::create_directories(root + "/layout");
        Application->ExeName = HostToWindowsPath(root + "/layout/zenrolt.exe");
        CreateZenroltForms();
        Application->Run();
        folderButton = centre(Form1->SpeedButton1);
        bluePanel = at(Form1->BtnPanel1, Form1->BtnPanel1->Width() / 2, Form1->BtnPanel1->Height() - 3);
        Form1->DirListViewActionExecute(nullptr);
        loadButton = centre(Form1->BitBtn1);
        zenroltButton = centre(Form1->BitBtn2);
        zenroltLabel = at(Form1->BitBtn2, Form1->BitBtn2->Width() / 2 - 30, 6);
        listTop = at(Form1->ListBox1, 4, 3);
        folderBluePanel = at(Form1->BtnPanel, 20, Form1->BtnPanel->Height() / 2);
        tileSpot = at(Form1->Panel5, Form1->Panel5->Width() - 12, Form1->Panel5->Height() / 2);
        tileClient = {tileSpot.x, tileSpot.y - Form1->MenuHeight()};
        DestroyZenroltForms();
        Application->ExeName = saved;
    }

    void touch(const std::string& relative, const std::string& text = "") {
        fs::create_directories(fs::path(data + "/" + relative).parent_path());
        std::ofstream(data + "/" + relative, std::ios::binary) << text;
    }
    std::string content(const std::string& relative) {
        std::ifstream in(data + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void start() {
        std::string err = root + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string exe = prog + "/zenrolt";
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        // The program starts in the data folder: its folder list shows it.
        std::string cwd = fs::current_path().string();
        fs::current_path(data);
        // Under the leak checker the font library's lifelong caches are no leak.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("LSAN_OPTIONS=", 0) != 0) env.push_back(*e);
        const char* lsan = std::getenv("LSAN_OPTIONS");
        env.push_back(std::string("LSAN_OPTIONS=") + (lsan ? std::string(lsan) + ":" : "") +
                      "suppressions=" ZENROLT_LSAN_SUPPRESSIONS);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp.data());
        fs::current_path(cwd);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
    }
    // The exit status once the program has ended, or -1 while it runs on.
    int waitExit(double seconds) {
        int status = -1;
        bool ended = waitFor([&] { return ::waitpid(child, &status, WNOHANG) == child; }, seconds);
        if (!ended) return -1;
        child = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string findWindow(const std::string& name) {
        std::string out = qxtest::runTool("timeout 20 xdotool search --sync --onlyvisible --name " + shellQuoted("^" + name + "$"));
        return out.substr(0, out.find('\n'));
    }
    void xdo(const std::string& args) { qxtest::runTool("timeout 10 xdotool " + args); }
    void click(const std::string& window, Point p) {
        xdo("mousemove --window " + window + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1");
    }
    std::string shot(const std::string& window) {
        std::string file = root + "/shot.png";
        qxtest::runTool("timeout 10 import -window " + window + " " + shellQuoted(file));
        return file;
    }
    // One pixel of an image as 0xRRGGBB, -1 when it cannot be read.
    static long pixel(const std::string& image, Point p) {
        std::string raw = qxtest::runTool("convert " + shellQuoted(image) + " -crop 1x1+" + std::to_string(p.x) + "+" +
                                          std::to_string(p.y) + " +repage -depth 8 rgb:-");
        if (raw.size() != 3) return -1;
        auto b = [&](int i) { return static_cast<long>(static_cast<unsigned char>(raw[static_cast<size_t>(i)])); };
        return b(0) << 16 | b(1) << 8 | b(2);
    }
    // The darkest grey level (0 to 255) of a strip of an image.
    static int darkest(const std::string& image, Point p, int width, int height) {
        std::string out = qxtest::runTool("convert " + shellQuoted(image) + " -crop " + std::to_string(width) + "x" +
                                          std::to_string(height) + "+" + std::to_string(p.x) + "+" +
                                          std::to_string(p.y) + " +repage -colorspace Gray -format '%[fx:int(255*minima)]' info:");
        return out.empty() ? -1 : std::atoi(out.c_str());
    }

    std::string root, prog, data;
    pid_t child = 0;
    Point folderButton{}, bluePanel{}, loadButton{}, zenroltButton{}, zenroltLabel{}, listTop{}, folderBluePanel{},
        tileSpot{}, tileClient{};
};

TEST(WindowStart, WithoutADisplayTheProgramSaysSo) {
    int status = 0;
    std::string out = qxtest::runCommand("env -u DISPLAY " ZENROLT_BIN_DIR "/zenrolt 2>&1", status);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(out.find("No X display"), std::string::npos) << out;
}

TEST_F(WindowTest, LoadAndZenroltRenameTheFilesOnDisk) {
    const long blue = 0x0000FF;
    touch("a.doc.txt", "a");
    touch("A.DOC.txt", "A");
    touch("notes.txt", "plain");
    touch("d.doc.txt", "new d");
    touch("d.doc", "old d");
    touch("sub/b.jpg.txt", "b");
    touch("sub/deep/c.png.TXT", "c");

    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    ASSERT_TRUE(waitFor([&] { return pixel(shot(w), bluePanel) == blue; }, 20)) << "the window was not drawn";

    click(w, folderButton);
    ASSERT_TRUE(waitFor([&] { return pixel(shot(w), folderBluePanel) == blue; }, 20)) << "no folder panel";
    click(w, loadButton);
    // Listed and the command enabled: text in the list, a dark button label.
    ASSERT_TRUE(waitFor([&] {
        std::string s = shot(w);
        return darkest(s, listTop, 200, 14) < 80 && darkest(s, zenroltLabel, 60, 14) < 80;
    }, 20)) << "the files were not listed";

    click(w, zenroltButton);
    std::string box = findWindow("Information");
    ASSERT_FALSE(box.empty()) << "no question about the existing d.doc";
    xdo("mousemove --window " + box + " 20 20 key y");
    ASSERT_TRUE(waitFor([&] { return fs::exists(data + "/sub/deep/c.png"); }, 20)) << "nothing was renamed";

    EXPECT_EQ(content("a.doc"), "a");
    EXPECT_EQ(content("A.DOC"), "A");
    EXPECT_EQ(content("d.doc"), "new d");
    EXPECT_EQ(content("sub/b.jpg"), "b");
    EXPECT_EQ(content("sub/deep/c.png"), "c");
    EXPECT_EQ(content("notes.txt"), "plain");
    for (const char* gone : {"a.doc.txt", "A.DOC.txt", "d.doc.txt", "d.doc1", "sub/b.jpg.txt"})
        EXPECT_FALSE(fs::exists(data + "/" + gone)) << gone;

    // The window as drawn: both blue button panels, the white list with its
    // names, the background bitmap let through around the check boxes.
    std::string s = shot(w);
    EXPECT_EQ(pixel(s, bluePanel), blue);
    EXPECT_EQ(pixel(s, folderBluePanel), blue);
    EXPECT_LT(darkest(s, listTop, 200, 14), 80);
    Point inBitmap{tileClient.x % 32, tileClient.y % 32};
    EXPECT_EQ(pixel(s, tileSpot), pixel(prog + "/4Quibbs.bmp", inBitmap));

    // Escape closes the window, which stores the folder, the history and the position.
    xdo("mousemove --window " + w + " " + std::to_string(zenroltButton.x) + " " + std::to_string(listTop.y + 100) +
        " key Escape");
    EXPECT_EQ(waitExit(20), 0) << "the program did not end";
    std::ifstream ini(prog + "/Zenrolt.ini");
    std::string settings((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(settings.find("Dir1=" + HostToWindowsPath(data) + "\r\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("DirHistory0=" + HostToWindowsPath(data) + "\\\r\n"), std::string::npos) << settings;
    std::ifstream pos(prog + "/Positions.Ini");
    std::string positions((std::istreambuf_iterator<char>(pos)), std::istreambuf_iterator<char>());
    EXPECT_NE(positions.find("[Form1]\r\nWindowLeft=0\r\nWindowTop=0\r\nWindowRight=684\r\nWindowBottom=521"),
              std::string::npos)
        << positions;
}

}  // namespace
