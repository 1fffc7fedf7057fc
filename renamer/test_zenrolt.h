// Test fixture of Zenrolt's routines: a program folder of its own, a working
// folder in it, and the message boxes recorded and answered from a script.
#ifndef RENAMER_TEST_ZENROLT_H
#define RENAMER_TEST_ZENROLT_H

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/plat.h"
#if defined(_WIN32)
#include "renamer/win32/test_msgbox.h"
#endif
#include "tests/support/dibfile.h"
#include "vcl/forms.h"
#include "vcl/sysutils.h"

class ZenroltTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        host = qxtest::tempDir(std::string(info->test_suite_name()) + "-" + info->name());
        savedExe = Application->ExeName;
        Application->ExeName = HostToWindowsPath(host + "/zenrolt.exe");
        PlatSetMessageBoxHandler(&ZenroltTest::onBox, this);
    }
    void TearDown() override {
        PlatSetMessageBoxHandler(nullptr, nullptr);
        Application->ExeName = savedExe;
        std::error_code ec;
        std::filesystem::remove_all(host, ec);
    }

    // The Windows-form name of a path below the program's folder.
    AnsiString win(const std::string& relative = "") const {
        return HostToWindowsPath(host + "/" + relative);
    }
    std::string hostPath(const std::string& relative) const { return host + "/" + relative; }
    void touch(const std::string& relative, const std::string& content = "") const {
        std::filesystem::create_directories(std::filesystem::path(hostPath(relative)).parent_path());
        std::ofstream(hostPath(relative), std::ios::binary) << content;
    }
    std::string content(const std::string& relative) const {
        std::ifstream in(hostPath(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& relative) const {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(hostPath(relative), ec));
    }

    struct Box {
        std::string text;
        UINT type;
        int cursor;  // the screen cursor while the box is shown
    };
    std::vector<Box> boxes;
    std::deque<int> answers;  // given in turn; then the default button

    static int onBox(HWND, const char* text, const char*, UINT type, void* user) {
        auto* self = static_cast<ZenroltTest*>(user);
        self->boxes.push_back({text ? text : "", type, Screen->Cursor});
        if (self->answers.empty()) return PlatDefaultMessageBoxAnswer(type);
        int a = self->answers.front();
        self->answers.pop_front();
        return a;
    }

    std::string host;
    AnsiString savedExe;
};

#endif  // RENAMER_TEST_ZENROLT_H
