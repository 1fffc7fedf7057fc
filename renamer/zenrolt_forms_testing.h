// Test fixture of Zenrolt's windows: the forms created headless in a program
// folder of their own, freed after each test.
#ifndef RENAMER_ZENROLT_FORMS_TESTING_H
#define RENAMER_ZENROLT_FORMS_TESTING_H

#include "renamer/constfile.h"
#include "renamer/dmod.h"
#include "renamer/filedirdlg.h"
#include "renamer/infodlg.h"
#include "renamer/mainform.h"
#include "renamer/startup.h"
#include "renamer/zenrolt_testing.h"
#include "vcl/inifiles.h"

// Gives every test a fresh set of the program's forms on one made-up monitor of 1280 by 1024. The
// base fixture is set up first, because it points Application->ExeName into the test's own folder
// before the forms are created. Tear-down goes the other way round, so the forms are destroyed
// while that folder and the message-box handler are still in place.
class ZenroltFormsTest : public ZenroltTest {
protected:
    void SetUp() override {
        ZenroltTest::SetUp();
        Screen->SetMonitors({TRect{0, 0, 1280, 1024}});
        CreateZenroltForms();
    }
    void TearDown() override {
        DestroyZenroltForms();
        Screen->SetMonitors({});
        // Application outlives the test, so a hook that a test installed must not stay for the
        // next one.
        Application->OnProcessMessages = nullptr;
        ZenroltTest::TearDown();
    }
    AnsiString ini(const std::string& file, const char* section, const char* key) const {
        return TIniFile(win(file)).ReadString(section, key, "<none>");
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Box& b : boxes) out.push_back(b.text);
        return out;
    }
    static std::vector<std::string> items(const TStrings& list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i) out.push_back(list.Get(i));
        return out;
    }
};

#endif  // RENAMER_ZENROLT_FORMS_TESTING_H
