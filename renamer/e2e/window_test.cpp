// The real program on an X display: started on a folder tree, driven with
// xdotool like a person would (folder panel, Load, Zenrolt, the question
// answered), its files checked on disk and its window in a screenshot.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

#include "renamer/startup.h"
#include "renamer/mainform.h"
#include "vcl/graphics.h"
#include "vcl/inifiles.h"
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
        fs::create_directories(data);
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
        comboText = at(Form1->ComboBox1, 20, Form1->ComboBox1->Height() / 2);
        reloadButton = centre(Form1->BitBtn3);
        closedZenroltButton = centre(Form1->BitBtn2);
        closedZenroltLabel = at(Form1->BitBtn2, Form1->BitBtn2->Width() / 2 - 30, 6);
        closedListTop = at(Form1->ListBox1, 4, 3);
        Form1->DirListViewActionExecute(nullptr);
        loadButton = centre(Form1->BitBtn1);
        loadEdge = at(Form1->BitBtn1, 1, 1);
        zenroltEdge = at(Form1->BitBtn2, 1, 1);
        zenroltButton = centre(Form1->BitBtn2);
        zenroltLabel = at(Form1->BitBtn2, Form1->BitBtn2->Width() / 2 - 30, 6);
        listTop = at(Form1->ListBox1, 4, 3);
        folderBluePanel = at(Form1->BtnPanel, 20, Form1->BtnPanel->Height() / 2);
        tileSpot = at(Form1->Panel5, Form1->Panel5->Width() - 12, Form1->Panel5->Height() / 2);
        tileClient = {tileSpot.x, tileSpot.y - Form1->MenuHeight()};
        statusBar = at(Form1->StatusBar1, 0, 0);
        statusHeight = Form1->StatusBar1->Height();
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

    // Starts the program, behind the given command words (setpriv ...) and
    // with more environment when asked.
    void start(const std::vector<std::string>& before = {}, const std::vector<std::string>& moreEnv = {}) {
        std::string err = root + "/stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> words = before;
        words.push_back(prog + "/zenrolt");
        std::string exe = words[0];
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // The program starts in the data folder: its folder list shows it.
        std::string cwd = fs::current_path().string();
        fs::current_path(data);
        // Under the leak checker the font library's lifelong caches are no leak.
        std::vector<std::string> env;
        auto replaced = [&](const std::string& e) {
            if (e.rfind("LSAN_OPTIONS=", 0) == 0) return true;
            for (const std::string& m : moreEnv)
                if (e.rfind(m.substr(0, m.find('=') + 1), 0) == 0) return true;
            return false;
        };
        for (char** e = environ; *e; ++e)
            if (!replaced(*e)) env.push_back(*e);
        const char* lsan = std::getenv("LSAN_OPTIONS");
        env.push_back(std::string("LSAN_OPTIONS=") + (lsan ? std::string(lsan) + ":" : "") +
                      "suppressions=" ZENROLT_LSAN_SUPPRESSIONS);
        for (const std::string& e : moreEnv) env.push_back(e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        int rc = posix_spawn(&child, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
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
    // The ids of the information boxes shown, a line each; empty while none is.
    static std::string shownBoxes() { return qxtest::runTool("xdotool search --onlyvisible --name '^Information$'"); }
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

    // Opens the folder panel, loads the folder it shows (the data folder) and
    // waits until the list shows names and the command is enabled.
    void loadData(const std::string& w) {
        click(w, folderButton);
        ASSERT_TRUE(waitFor([&] { return pixel(shot(w), folderBluePanel) == 0x0000FF; }, 20)) << "no folder panel";
        click(w, loadButton);
        waitListed(w);
    }
    void waitListed(const std::string& w, bool panelOpen = true) {
        Point list = panelOpen ? listTop : closedListTop, label = panelOpen ? zenroltLabel : closedZenroltLabel;
        ASSERT_TRUE(waitFor([&] {
            std::string s = shot(w);
            return darkest(s, list, 200, 14) < 80 && darkest(s, label, 60, 14) < 80;
        }, 30)) << "the files were not listed";
    }
    // Presses a key in a box until that box is gone (a key sent while the
    // box is still being mapped can be lost); false when it stays.
    bool answer(const std::string& box, const std::string& key) {
        return waitFor([&] {
            if (qxtest::runTool("xdotool search --onlyvisible --name '.*'").find(box + "\n") == std::string::npos) return true;
            xdo("key --window " + box + " " + key);
            return false;
        }, 10);
    }
    void startBounded(unsigned long long bytes = 3ull << 30, const std::vector<std::string>& before = {},
                      const std::vector<std::string>& moreEnv = {});
    // The words and environment that run the program as another user, whom
    // root's files refuse (root reads anything); false where that cannot be.
    bool asOtherUser(std::vector<std::string>& before, std::vector<std::string>& env) {
        if (::geteuid() != 0) return true;
        if (!qxtest::haveTool("setpriv")) return false;
        before = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // The display's key, readable by that user.
        if (const char* auth = std::getenv("XAUTHORITY")) {
            fs::copy_file(auth, root + "/Xauthority", fs::copy_options::overwrite_existing);
            fs::permissions(root + "/Xauthority",
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            env.push_back("XAUTHORITY=" + root + "/Xauthority");
        }
        return true;
    }
    bool closes(const std::string& w);
    // Ends the program as a user would: Escape over the file list.
    void closeWithEscape(const std::string& w) {
        click(w, {listTop.x + 100, listTop.y + 60});
        xdo("key --window " + w + " Escape");
    }
    // Position and size of a window on the screen (its client area).
    struct Geometry {
        int x = -1, y = -1, w = 0, h = 0;
    };
    Geometry geometry(const std::string& window) {
        std::string out = qxtest::runTool("timeout 10 xwininfo -id " + window);
        Geometry g;
        auto value = [&](const char* label) {
            size_t p = out.find(label);
            return p == std::string::npos ? -1 : std::atoi(out.c_str() + p + std::strlen(label));
        };
        g.x = value("Absolute upper-left X:");
        g.y = value("Absolute upper-left Y:");
        g.w = value("Width:");
        g.h = value("Height:");
        return g;
    }
    // The rows of an image strip as 0xRRGGBB values.
    static std::vector<std::vector<long>> pixels(const std::string& image, Point p, int width, int height) {
        std::string raw = qxtest::runTool("convert " + shellQuoted(image) + " -crop " + std::to_string(width) + "x" +
                                          std::to_string(height) + "+" + std::to_string(p.x) + "+" +
                                          std::to_string(p.y) + " +repage -depth 8 rgb:-");
        std::vector<std::vector<long>> rows;
        if (raw.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 3) return rows;
        for (int y = 0; y < height; ++y) {
            std::vector<long> row;
            for (int x = 0; x < width; ++x) {
                size_t i = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
                auto b = [&](size_t k) { return static_cast<long>(static_cast<unsigned char>(raw[i + k])); };
                row.push_back(b(0) << 16 | b(1) << 8 | b(2));
            }
            rows.push_back(row);
        }
        return rows;
    }

    std::string root, prog, data;
    pid_t child = 0;
    Point folderButton{}, bluePanel{}, loadButton{}, zenroltButton{}, zenroltLabel{}, listTop{}, folderBluePanel{},
        tileSpot{}, tileClient{}, statusBar{}, comboText{}, reloadButton{};
    // A point of the top left edges of Load and Zenrolt (folder panel open).
    Point loadEdge{}, zenroltEdge{};
    // Where the list and the command are with the folder panel closed.
    Point closedZenroltButton{}, closedZenroltLabel{}, closedListTop{};
    int statusHeight = 0;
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

TEST_F(WindowTest, NamesWithABackslashRenameNothingOutsideTheLoadedFolder) {
    // In the Windows form each odd name would lead out of the data folder
    // (to root/tgt) or back into it.
    fs::create_directories(root + "/tgt");
    std::ofstream(root + "/tgt/v.jpg.txt") << "victim";
    std::ofstream(root + "/tgt/w.jpg.txt") << "victim w";
    touch("..\\tgt/x.jpg.txt", "odd folder");
    touch("..\\tgt\\w.jpg.txt", "odd file");
    fs::create_directories(data + "/..\\data");
    touch("back\\slash.jpg.txt", "plain");
    touch("ok.jpg.txt", "ok");

    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    loadData(w);
    click(w, zenroltButton);
    ASSERT_TRUE(waitFor([&] { return fs::exists(data + "/ok.jpg"); }, 20)) << "nothing was renamed";
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0) << "the program did not end";

    EXPECT_EQ(content("ok.jpg"), "ok");
    std::ifstream v(root + "/tgt/v.jpg.txt"), vw(root + "/tgt/w.jpg.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(v), {}), "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(vw), {}), "victim w");
    EXPECT_FALSE(fs::exists(root + "/tgt/v.jpg"));
    EXPECT_FALSE(fs::exists(root + "/tgt/w.jpg"));
    EXPECT_EQ(content("..\\tgt/x.jpg.txt"), "odd folder");
    EXPECT_EQ(content("..\\tgt\\w.jpg.txt"), "odd file");
    EXPECT_EQ(content("back\\slash.jpg.txt"), "plain");
}

TEST_F(WindowTest, AReadOnlyProgramFolderGivesOneBoxAndAWindowThatCloses) {
    // The program runs as another user, whom the folder does not let write
    // (as root permissions are not enforced).
    std::vector<std::string> asOther;
    std::vector<std::string> env;
    if (!asOtherUser(asOther, env)) GTEST_SKIP() << "setpriv is not installed";
    fs::permissions(prog, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    start(asOther, env);
    std::string box = findWindow("Information");
    ASSERT_FALSE(box.empty()) << "the failure was not reported";
    ASSERT_TRUE(answer(box, "Return")) << "the box did not close";
    // No second box comes, on show, paint or resize.
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    xdo("windowsize " + w + " 700 540");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(shownBoxes(), "") << "another box came";
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0) << "the window did not close";
    fs::permissions(prog, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_FALSE(fs::exists(prog + "/Zenrolt.ini"));
}

// The program started with a bound on its memory, so that a reader that
// never stops fails the test rather than take the machine's memory.
void WindowTest::startBounded(unsigned long long bytes, const std::vector<std::string>& before,
                              const std::vector<std::string>& moreEnv) {
#if defined(__SANITIZE_ADDRESS__)
    // The checker's shadow takes memory of its own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> env = moreEnv;
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "hard_rss_limit_mb=" + std::to_string((bytes >> 20) + 512));
    start(before, env);
#else
    std::vector<std::string> words = before;
    for (const char* w : {"/usr/bin/prlimit", "--as", "--"}) words.push_back(w);
    words[words.size() - 2] = "--as=" + std::to_string(bytes);
    start(words, moreEnv);
#endif
}

// Ends the program as a user would; true when it ended at once with status 0.
// One that does not is killed.
bool WindowTest::closes(const std::string& w) {
    closeWithEscape(w);
    if (waitExit(10) == 0) return true;
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        child = 0;
    }
    return false;
}

// A background bitmap that is no file a form can take is a missing bitmap:
// the window is drawn plain, nothing is reported, it closes at once, and
// the name stays what it was. A pipe that no writer opens, /dev/zero behind
// a link and named by the setting, a folder, and a file larger than any
// bitmap.
TEST_F(WindowTest, ABitmapThatIsNoFileLeavesAPlainWindowThatCloses) {
    const std::string name = prog + "/4Quibbs.bmp";
    std::string up;
    for (int i = 0; i < 40; ++i) up += "..\\";
    enum Kind { kPipe, kDeviceLink, kSetting, kFolder, kLarge };
    struct {
        const char* what;
        Kind kind;
    } cases[] = {
        {"a pipe", kPipe},
        {"a link to /dev/zero", kDeviceLink},
        {"/dev/zero named by the setting", kSetting},
        {"a folder", kFolder},
        {"a file larger than any bitmap", kLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(name);
        fs::remove(prog + "/Zenrolt.ini");
        switch (c.kind) {
            case kPipe: ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); break;
            case kDeviceLink: fs::create_symlink("/dev/zero", name); break;
            case kSetting:
                std::ofstream(prog + "/Zenrolt.ini", std::ios::binary) << "[FILES]\r\nFORM_BMP=" << up << "dev\\zero\r\n";
                break;
            case kFolder: fs::create_directory(name); break;
            case kLarge:
                std::ofstream(name, std::ios::binary) << "BM";
                fs::resize_file(name, TBitmap::kMaxFileSize + 1);  // sparse
                break;
        }
        startBounded();
        std::string w = findWindow("Vornic Tessaloon");
        ASSERT_FALSE(w.empty()) << "the main window did not appear";
        EXPECT_TRUE(waitFor([&] { return pixel(shot(w), bluePanel) == 0x0000FF; }, 20)) << "the window was not drawn";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(shownBoxes(), "") << "a box came";
        EXPECT_TRUE(closes(w)) << "the window did not close";
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), c.kind == kSetting ? -1 : 0);
        switch (c.kind) {
            case kPipe: EXPECT_TRUE(S_ISFIFO(st.st_mode)); break;
            case kDeviceLink: EXPECT_TRUE(S_ISLNK(st.st_mode)); break;
            case kSetting: break;
            case kFolder: EXPECT_TRUE(S_ISDIR(st.st_mode)); break;
            case kLarge: EXPECT_EQ(static_cast<unsigned long long>(st.st_size), TBitmap::kMaxFileSize + 1); break;
        }
    }
}

// A settings file that cannot be read is reported once, however often the
// window reads and writes it (its show, five resizes, its close); the window
// comes at once, is drawn with the defaults and closes, the program's memory
// stays below 64 MiB, and the file stays as it was: a pipe, a device, a file
// that the program's user may not read (root reads anything: the program
// runs as another user), and a 2 GiB file (sparse: it takes no disk), as
// Zenrolt.ini and as Positions.Ini.
TEST_F(WindowTest, AnUnreadableSettingsFileIsReportedOnceAndLeftAsItIs) {
    enum Kind { kPipe, kDevice, kNoAccess, kHuge };
    struct {
        const char* file;
        Kind kind;
    } cases[] = {
        {"Zenrolt.ini", kPipe},     {"Zenrolt.ini", kHuge},     {"Zenrolt.ini", kNoAccess}, {"Positions.Ini", kPipe},
        {"Positions.Ini", kDevice}, {"Positions.Ini", kNoAccess}, {"Positions.Ini", kHuge},
    };
    const unsigned long long bound = 64ull << 20, huge = 2ull << 30;
    std::vector<std::string> other, otherEnv;
    if (!asOtherUser(other, otherEnv)) GTEST_SKIP() << "setpriv is not installed";
    // Each case in a call of its own: a case that fails leaves the next to run.
    const auto run = [&](const auto& c) {
        for (const auto& e : fs::directory_iterator(prog))
            if (e.path().filename() != "zenrolt" && e.path().filename() != "4Quibbs.bmp") fs::remove_all(e.path());
        const std::string name = prog + "/" + c.file;
        std::vector<std::string> before, env;
        switch (c.kind) {
            case kPipe: ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); break;
            case kDevice: ASSERT_EQ(::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); break;
            case kNoAccess:
                asOtherUser(before, env);
                std::ofstream(name, std::ios::binary) << "[FILES]\r\n";
                ASSERT_EQ(::chmod(name.c_str(), 0), 0);
                // The program's user makes and writes the other files.
                ASSERT_EQ(::chown(prog.c_str(), 65534, 65534), 0);
                break;
            case kHuge:
                std::ofstream(name, std::ios::binary) << "[FILES]\r\n";
                fs::resize_file(name, huge);
                break;
        }
        struct stat was {};
        ASSERT_EQ(::lstat(name.c_str(), &was), 0);
        startBounded(bound, before, env);
        std::string box = findWindow("Information");
        ASSERT_FALSE(box.empty()) << "the failure was not reported";
        ASSERT_TRUE(answer(box, "Return")) << "the box did not close";
        std::string w = findWindow("Vornic Tessaloon");
        ASSERT_FALSE(w.empty()) << "the main window did not appear";
        EXPECT_TRUE(waitFor([&] { return pixel(shot(w), bluePanel) == 0x0000FF; }, 20)) << "the window was not drawn";
        for (int i = 0; i < 5; ++i) {
            xdo("windowsize " + w + " " + std::to_string(700 + 10 * i) + " " + std::to_string(540 + 5 * i));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(shownBoxes(), "") << "another box came";
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("VmHWM:", 0) == 0) {
                EXPECT_LT(std::stoull(line.substr(6)) << 10, bound) << line;
            }
        }
        EXPECT_TRUE(closes(w)) << "the window did not close";
        EXPECT_EQ(shownBoxes(), "") << "a box came on close";
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, was.st_mode);
        EXPECT_EQ(st.st_ino, was.st_ino);
        EXPECT_EQ(st.st_rdev, was.st_rdev);
        EXPECT_EQ(st.st_size, was.st_size);
        EXPECT_EQ(st.st_blocks, was.st_blocks);
        EXPECT_EQ(st.st_mtim.tv_sec, was.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.kind == kPipe ? " a pipe" : c.kind == kDevice ? " a device"
                                            : c.kind == kNoAccess ? " mode 000" : " 2 GiB"));
        run(c);
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            child = 0;
        }
        ASSERT_EQ(::chown(prog.c_str(), 0, 0), 0);
    }
}

// A positions INI the program cannot write is reported once, at the first
// resize, by a box that Return answers; the window is then laid out at its
// new size, later resizes and the close bring no box, the close ends the
// program, and the file stays byte for byte with nothing beside it: a
// read-only file (refused to root too), and one at the bound that the
// program's keys would take past it. (A pipe, which cannot be read, is
// reported when the window shows: AnUnreadableSettingsFile... above.)
TEST_F(WindowTest, AnUnwritablePositionsFileIsReportedOnceAtTheFirstResize) {
    const std::string name = prog + "/Positions.Ini";
    std::string atBound = "[Kept]\r\n";
    while (atBound.size() + 64 <= TIniFile::kMaxFileSize) atBound += "k" + std::to_string(atBound.size()) + "=v\r\n";
    atBound += "last=" + std::string(TIniFile::kMaxFileSize - atBound.size() - 7, 'v') + "\r\n";
    ASSERT_EQ(atBound.size(), TIniFile::kMaxFileSize);
    struct {
        const char* row;
        std::string text;
        bool readOnly;
    } cases[] = {
        {"Positions.Ini read-only", "[Form1]\r\nWindowLeft=0\r\n", true},
        {"Positions.Ini at its bound", atBound, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        for (const auto& e : fs::directory_iterator(prog))
            if (e.path().filename() != "zenrolt" && e.path().filename() != "4Quibbs.bmp") fs::remove_all(e.path());
        std::ofstream(name, std::ios::binary) << c.text;
        if (c.readOnly) {
            ASSERT_EQ(::chmod(name.c_str(), 0444), 0);
        }
        struct stat was {};
        ASSERT_EQ(::lstat(name.c_str(), &was), 0);
        start();
        std::string w = findWindow("Vornic Tessaloon");
        ASSERT_FALSE(w.empty()) << "the main window did not appear";
        ASSERT_TRUE(waitFor([&] { return pixel(shot(w), bluePanel) == 0x0000FF; }, 20)) << "the window was not drawn";
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(shownBoxes(), "") << "a box came at start";
        const Geometry before = geometry(w);
        xdo("windowsize " + w + " " + std::to_string(before.w + 60) + " " + std::to_string(before.h + 40));
        std::string box = findWindow("Information");
        ASSERT_FALSE(box.empty()) << "the failed write was not reported";
        ASSERT_TRUE(answer(box, "Return")) << "the box did not close";
        // Laid out and drawn at the new size: the blue button panel above
        // the status bar, across the new width.
        Geometry g;
        EXPECT_TRUE(waitFor([&] {
            g = geometry(w);
            const std::string s = shot(w);
            const int y = g.h - statusHeight - 4;
            return g.w == before.w + 60 && pixel(s, {g.w / 2, y}) == 0x0000FF && pixel(s, {g.w - 8, y}) == 0x0000FF;
        }, 20)) << "the window was not laid out at its new size";
        for (int i = 0; i < 2; ++i) {
            xdo("windowsize " + w + " " + std::to_string(before.w + 30 * i) + " " + std::to_string(before.h + 20 * i));
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(shownBoxes(), "") << "another box came";
        EXPECT_TRUE(closes(w)) << "the window did not close";
        EXPECT_EQ(shownBoxes(), "") << "a box came on close";
        struct stat st {};
        ASSERT_EQ(::lstat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode, was.st_mode);
        EXPECT_EQ(st.st_ino, was.st_ino);
        EXPECT_EQ(st.st_mtim.tv_sec, was.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        std::ifstream in(name, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == c.text)
            << "the file holds other bytes";
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(prog)) beside.push_back(e.path().filename().string());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"4Quibbs.bmp", "Positions.Ini", "Zenrolt.ini", "zenrolt"}));
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            child = 0;
        }
    }
}

TEST_F(WindowTest, TheOverwriteQuestionForALongPathFitsTheScreen) {
    // A path of some 270 characters, without a blank to wrap at.
    std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(30, 'c');
    touch(deep + "/x.doc.txt", "new");
    touch(deep + "/x.doc", "old");
    ASSERT_GE(HostToWindowsPath(data + "/" + deep + "/x.doc").size(), 270u);

    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    loadData(w);
    click(w, zenroltButton);
    std::string box = findWindow("Information");
    ASSERT_FALSE(box.empty()) << "no question about the existing x.doc";
    Geometry g = geometry(box);
    EXPECT_GE(g.x, 0);
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.x + g.w, 1280) << "the box is wider than the screen: " << g.w;
    EXPECT_LE(g.y + g.h, 1024);
    // Its three buttons stand in a row at its bottom right, on the screen:
    // the row below the text holds the buttons' dark labels.
    std::string s = shot(box);
    EXPECT_LT(darkest(s, {g.w - 260, g.h - 30}, 250, 20), 80) << "no buttons at the bottom of the box";
    ASSERT_TRUE(answer(box, "Escape")) << "the box did not close";  // Cancel
    EXPECT_EQ(content(deep + "/x.doc"), "old");
    EXPECT_EQ(content(deep + "/x.doc.txt"), "new");
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0);
}

TEST_F(WindowTest, TheTitleBarIsOnTheScreenAtFirstStart) {
    if (!qxtest::haveTool("openbox")) GTEST_SKIP() << "openbox is not installed";
    char* argv[] = {const_cast<char*>("openbox"), nullptr};
    struct Stop {
        pid_t pid = 0;
        ~Stop() {
            if (!pid) return;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop;
    // A manager that could not take the display (a busy machine) ends at
    // once: it is started again.
    bool managed = false;
    for (int attempt = 0; attempt < 5 && !managed; ++attempt) {
        if (stop.pid) {
            ::waitpid(stop.pid, nullptr, 0);
            stop.pid = 0;
        }
        ASSERT_EQ(posix_spawnp(&stop.pid, "openbox", nullptr, nullptr, argv, environ), 0);
        managed = waitFor([&] {
            if (::waitpid(stop.pid, nullptr, WNOHANG) == stop.pid) {
                stop.pid = 0;
                return true;  // ended: try again
            }
            return qxtest::runTool("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        }, 30) && stop.pid != 0;
        if (!managed) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(managed) << "openbox did not start";

    // The frame (title bar, close and minimise buttons) at the top left of
    // the screen, the client area inside it. A manager that has only just
    // taken the display may give a window its frame's extents and never take
    // it in: such a start is ended and made again.
    std::string w;
    Geometry g;
    int left = 0, right = 0, top = 0, bottom = 0;
    bool placed = false;
    for (int attempt = 0; attempt < 3 && !placed; ++attempt) {
        if (attempt > 0) {
            ::kill(child, SIGKILL);
            waitExit(20);
        }
        start();
        w = findWindow("Vornic Tessaloon");
        ASSERT_FALSE(w.empty()) << "the main window did not appear";
        std::string extents;
        ASSERT_TRUE(waitFor([&] {
            extents = qxtest::runTool("xprop -id " + w + " _NET_FRAME_EXTENTS");
            return extents.find(" = ") != std::string::npos;
        }, 30)) << "the window was not framed";
        ASSERT_EQ(std::sscanf(extents.c_str() + extents.find(" = ") + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom),
                  4);
        ASSERT_GT(top, 0) << "no title bar";
        placed = waitFor([&] {
            g = geometry(w);
            return g.x == left && g.y == top;
        }, 10);
    }
    ASSERT_TRUE(placed) << "the client area is at " << g.x << "," << g.y << " in a frame of " << left << "," << top;
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0);
    // Stored as the frame's place, as on Windows: the next start puts it there.
    std::ifstream pos(prog + "/Positions.Ini");
    std::string positions((std::istreambuf_iterator<char>(pos)), std::istreambuf_iterator<char>());
    EXPECT_NE(positions.find("[Form1]\r\nWindowLeft=0\r\nWindowTop=0\r\n"), std::string::npos) << positions;
}

TEST_F(WindowTest, FilesFoundShowsTenThousandWhole) {
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%05d.jpg.txt", i);
        std::ofstream(data + "/" + name) << "x";
    }
    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    loadData(w);
    // The status bar's panels as drawn: a panel's edge is a column of one
    // colour, other than the bar's, over the panel's height. The second
    // panel ("Files Found:  10000") reaches past its 100 pixels, and its
    // text ends before its edge.
    const int width = 600;
    std::vector<std::vector<long>> rows;
    ASSERT_TRUE(waitFor([&] {
        rows = pixels(shot(w), statusBar, width, statusHeight);
        return !rows.empty();
    }, 10));
    // The bar's own colour: the commonest in it.
    std::map<long, int> counts;
    for (const auto& row : rows)
        for (long p : row) ++counts[p];
    long bar = 0;
    for (const auto& c : counts)
        if (c.second > counts[bar]) bar = c.first;
    auto edge = [&](int x) {
        for (int y = 3; y < statusHeight - 3; ++y)
            if (rows[static_cast<size_t>(y)][static_cast<size_t>(x)] != rows[3][static_cast<size_t>(x)]) return false;
        return rows[3][static_cast<size_t>(x)] != bar;
    };
    auto text = [&](int x) {
        for (int y = 3; y < statusHeight - 3; ++y) {
            long p = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
            if (((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) < 3 * 80) return true;
        }
        return false;
    };
    int end = -1, lastText = -1;
    for (int x = 160; x < width && end < 0; ++x) {
        if (edge(x)) end = x;
        else if (text(x)) lastText = x;
    }
    ASSERT_GT(end, 0) << "no panel edge found";
    EXPECT_GT(end, 150 + 100) << "the panel kept its 100 pixels";
    EXPECT_GT(lastText, 150 + 90) << "no text in the panel";
    EXPECT_LT(lastText, end - 1) << "the text runs into the edge";
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0);
}

TEST_F(WindowTest, EscapeInTheComboEditsItAndASystemPathLoads) {
    touch("a.doc.txt", "a");
    touch("sub/b.jpg.txt", "b");
    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    ASSERT_TRUE(waitFor([&] { return pixel(shot(w), bluePanel) == 0x0000FF; }, 20)) << "the window was not drawn";
    click(w, comboText);
    // The folder as this system writes it; Escape on the way is the combo's.
    xdo("type --window " + w + " --delay 20 " + shellQuoted(data.substr(0, data.size() / 2)));
    xdo("key --window " + w + " Escape");
    xdo("type --window " + w + " --delay 20 " + shellQuoted(data.substr(data.size() / 2)));
    EXPECT_EQ(waitExit(1), -1) << "Escape in the combo ended the program";
    click(w, reloadButton);
    waitListed(w, false);
    click(w, closedZenroltButton);
    ASSERT_TRUE(waitFor([&] { return fs::exists(data + "/sub/b.jpg"); }, 20)) << "nothing was renamed";
    EXPECT_EQ(content("a.doc"), "a");
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0);
}

TEST_F(WindowTest, ATypedPathWithABackslashRenamesNothing) {
    // In the Windows form "bq/we\\ird" is "bq/we/ird", another folder.
    touch("bq/we\\ird/a.jpg.txt", "typed");
    touch("bq/we/ird/b.jpg.txt", "other");
    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    ASSERT_TRUE(waitFor([&] { return pixel(shot(w), bluePanel) == 0x0000FF; }, 20)) << "the window was not drawn";
    click(w, comboText);
    xdo("type --window " + w + " --delay 20 " + shellQuoted(data + "/bq/we\\ird/"));
    click(w, reloadButton);
    std::string box = findWindow("Information");
    ASSERT_FALSE(box.empty()) << "the folder that cannot be searched was not reported";
    ASSERT_TRUE(answer(box, "Return")) << "the box did not close";
    click(w, closedZenroltButton);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(content("bq/we/ird/b.jpg.txt"), "other");
    EXPECT_EQ(content("bq/we\\ird/a.jpg.txt"), "typed");
    EXPECT_FALSE(fs::exists(data + "/bq/we/ird/b.jpg"));
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0);
}

// Enter presses the push button that has the focus, as Space does. The
// button takes the focus from a press that slides off it, which clicks
// nothing.
TEST_F(WindowTest, EnterPressesTheFocusedButton) {
    touch("a.doc.txt", "a");
    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    ASSERT_TRUE(waitFor([&] { return pixel(shot(w), bluePanel) == 0x0000FF; }, 20)) << "the window was not drawn";
    click(w, folderButton);
    ASSERT_TRUE(waitFor([&] { return pixel(shot(w), folderBluePanel) == 0x0000FF; }, 20)) << "no folder panel";
    // Pressed (its edge drawn sunken), slid off until it is raised again, released.
    auto focus = [&](Point centre, Point edge) {
        auto move = [&](Point p) { xdo("mousemove --window " + w + " " + std::to_string(p.x) + " " + std::to_string(p.y)); };
        const long raised = pixel(shot(w), edge);
        move(centre);
        xdo("mousedown 1");
        EXPECT_TRUE(waitFor([&] { return pixel(shot(w), edge) != raised; }, 10)) << "the button was not pushed";
        move({listTop.x + 100, listTop.y + 60});
        EXPECT_TRUE(waitFor([&] { return pixel(shot(w), edge) == raised; }, 10)) << "the button stayed pushed";
        xdo("mouseup 1");
    };
    // Load, then Zenrolt.
    focus(loadButton, loadEdge);
    xdo("key --window " + w + " Return");
    waitListed(w);
    focus(zenroltButton, zenroltEdge);
    EXPECT_TRUE(fs::exists(data + "/a.doc.txt")) << "the press alone renamed";
    xdo("key --window " + w + " Return");
    EXPECT_TRUE(waitFor([&] { return fs::exists(data + "/a.doc"); }, 20)) << "Enter did not press Zenrolt";
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0);
}

TEST_F(WindowTest, StoredSizesAtTheExtremesStartTheProgramWithinTheScreen) {
    struct {
        const char *left, *top, *width, *height;
    } cases[] = {
        {"0", "0", "0", "0"},
        {"-1", "-1", "-1", "-1"},
        {"-2147483648", "-2147483648", "-2147483648", "-2147483648"},
        {"32767", "32767", "32767", "32767"},
        {"32768", "32768", "32768", "32768"},
        {"40000", "40000", "40000", "40000"},
        {"2147483647", "2147483647", "2147483647", "2147483647"},
        {"1300", "1300", "1300", "1300"},
        // Wider than the screen near its left edge: cut and moved onto it.
        {"10", "20", "40000", "521"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + c.top + " " + c.width + " " + c.height);
        std::ofstream(prog + "/Positions.Ini", std::ios::binary)
            << "[Form1]\r\nWindowLeft=" << c.left << "\r\nWindowTop=" << c.top << "\r\nWindowRight=" << c.width
            << "\r\nWindowBottom=" << c.height << "\r\n";
        start();
        std::string w = findWindow("Vornic Tessaloon");
        ASSERT_FALSE(w.empty()) << "the main window did not appear";
        // Drawn at its size: the blue button panel above the status bar.
        Geometry g;
        ASSERT_TRUE(waitFor([&] {
            g = geometry(w);
            return g.w > 0 && pixel(shot(w), {g.w / 2, g.h - statusHeight - 4}) == 0x0000FF;
        }, 20)) << "the window was not drawn";
        EXPECT_GE(g.x, 0);
        EXPECT_GE(g.y, 0);
        EXPECT_LE(g.x + g.w, 1280);
        EXPECT_LE(g.y + g.h, 1024);
        closeWithEscape(w);
        ASSERT_EQ(waitExit(20), 0);
        TIniFile ini(HostToWindowsPath(prog + "/Positions.Ini"));
        const int left = ini.ReadInteger("Form1", "WindowLeft", -1), top = ini.ReadInteger("Form1", "WindowTop", -1);
        const int width = ini.ReadInteger("Form1", "WindowRight", -1), height = ini.ReadInteger("Form1", "WindowBottom", -1);
        EXPECT_GE(left, 0);
        EXPECT_GE(top, 0);
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
        EXPECT_LE(left + width, 1280);
        EXPECT_LE(top + height, 1024);
    }
}

TEST_F(WindowTest, ANameWithANewlineStaysOnItsRow) {
    touch("new\nline.jpg.txt", "n");
    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    loadData(w);
    // The one item on the first row; the row below it stays white.
    std::string s = shot(w);
    EXPECT_LT(darkest(s, listTop, 200, 12), 80);
    EXPECT_GT(darkest(s, {listTop.x, listTop.y + 17}, 300, 30), 200) << "the name runs into the next row";
    closeWithEscape(w);
    EXPECT_EQ(waitExit(20), 0);
}

// Openbox on the display for one test, ended with it.
class WindowManager {
public:
    bool start() {
        char* argv[] = {const_cast<char*>("openbox"), nullptr};
        for (int attempt = 0; attempt < 5; ++attempt) {
            stop();
            if (posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ) != 0) return false;
            bool up = waitFor([&] {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = 0;
                    return true;
                }
                return qxtest::runTool("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
            }, 30);
            if (up && pid_ != 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    }
    void stop() {
        if (!pid_) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    ~WindowManager() { stop(); }

private:
    pid_t pid_ = 0;
};

TEST_F(WindowTest, AMessageBoxIsAsWideAsItsCaption) {
    if (!qxtest::haveTool("openbox")) GTEST_SKIP() << "openbox is not installed";
    WindowManager manager;
    ASSERT_TRUE(manager.start()) << "openbox did not start";
    fs::create_directories(data + "/empty");
    std::string deep = std::string(100, 'a') + "/" + std::string(100, 'b');
    touch("long/" + deep + "/x.doc.txt", "new");
    touch("long/" + deep + "/x.doc", "old");
    // The width of the caption's text as the manager draws it: the light
    // pixels of the title bar, between its icon and its buttons.
    auto captionWidth = [&](const std::string& box) {
        std::string extents;
        int left = 0, right = 0, top = 0, bottom = 0;
        if (!waitFor([&] {
                extents = qxtest::runTool("xprop -id " + box + " _NET_FRAME_EXTENTS");
                return extents.find(" = ") != std::string::npos;
            }, 20))
            return -1;
        std::sscanf(extents.c_str() + extents.find(" = ") + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        Geometry g = geometry(box);
        std::string screen = root + "/screen.png";
        qxtest::runTool("timeout 10 import -window root " + shellQuoted(screen));
        const int x0 = g.x + 25, width = g.w - 95;
        std::vector<std::vector<long>> bar = pixels(screen, {x0, g.y - top}, width, top);
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x)
            for (const auto& row : bar) {
                long p = row[static_cast<size_t>(x)];
                if (((p >> 16) & 255) > 230 && ((p >> 8) & 255) > 230 && (p & 255) > 230) {
                    if (first < 0) first = x;
                    last = x;
                }
            }
        return first < 0 ? 0 : last - first + 1;
    };
    start();
    std::string w = findWindow("Vornic Tessaloon");
    ASSERT_FALSE(w.empty()) << "the main window did not appear";
    ASSERT_TRUE(waitFor([&] { return pixel(shot(w), bluePanel) == 0x0000FF; }, 20)) << "the window was not drawn";
    click(w, comboText);
    xdo("type --window " + w + " --delay 10 " + shellQuoted(data + "/empty/"));
    click(w, reloadButton);
    std::string box = findWindow("Information");
    ASSERT_FALSE(box.empty()) << "no box for the empty folder";
    const int narrow = captionWidth(box);
    ASSERT_TRUE(answer(box, "Return"));
    // The same caption on a box made wide by its text.
    click(w, comboText);
    xdo("key --window " + w + " ctrl+a BackSpace");
    xdo("type --window " + w + " --delay 10 " + shellQuoted(data + "/long/"));
    click(w, reloadButton);
    waitListed(w, false);
    click(w, closedZenroltButton);
    box = findWindow("Information");
    ASSERT_FALSE(box.empty()) << "no question about the existing x.doc";
    const int wide = captionWidth(box);
    ASSERT_TRUE(answer(box, "Escape"));
    EXPECT_GT(wide, 30) << "no caption found in the title bar";
    EXPECT_GE(narrow, wide - 2) << "the caption was shortened";
    // Under the manager the key goes where the focus is, as a user's does.
    xdo("windowactivate --sync " + w);
    click(w, {closedListTop.x + 100, closedListTop.y + 60});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    xdo("key Escape");
    EXPECT_EQ(waitExit(20), 0);
}

}  // namespace
