// The TIFF library's error box and its string table.
#include "tiff/showerror.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plat.h"

namespace {

// Catches the error box in a list instead of showing it, so each test can read back what would
// have appeared. The fixture empties the list, installs the recording handler and registers the
// module before a test runs; a test then calls the function and checks the recorded boxes.
// Teardown removes the handler and registers the module again, so the test that unregisters it
// leaves it in place.
struct Box {
    HWND owner;
    std::string text, caption;
    UINT type;
};
std::vector<Box> shown;

class tiffShowError : public ::testing::Test {
protected:
    void SetUp() override {
        shown.clear();
        PlatSetMessageBoxHandler(
            [](HWND owner, const char* text, const char* caption, UINT type, void*) {
                shown.push_back(Box{owner, text, caption, type});
                return IDOK;
            },
            nullptr);
        module = RegisterTiffModule();
    }
    void TearDown() override {
        PlatSetMessageBoxHandler(nullptr, nullptr);
        RegisterTiffModule();
    }
    HMODULE module = 0;
};

}  // namespace

TEST_F(tiffShowError, OnlyErrorModeOneShowsABox) {
    for (Int16 mode : {0, 2, -1, 256}) ShowResourceError(-86, mode);
    EXPECT_TRUE(shown.empty());
}

TEST_F(tiffShowError, ShowsTheStatusTextOfTheLibrarysTable) {
    struct Case {
        Int16 id;
        const char* text;
    } cases[] = {
        {-86, "Not enough memory for the image."},
        {-91, "Not enough memory to reduce the colours."},
        {-100, "The bitmap's pixels could not be read."},
        {-102, "The colour reduction failed."},
        {-103, "The image does not have 24 bits per pixel."},
        {-1, "Could not find String"},
        {5, "Could not find String"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Cleared for each case, so that entry 0 is this case's box.
        shown.clear();
        ShowResourceError(c.id, 1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.text);
        EXPECT_EQ(shown[0].caption, "Error");
        EXPECT_EQ(shown[0].owner, 0u);
        EXPECT_EQ(shown[0].type, MB_OK);
    }
}

TEST_F(tiffShowError, LongTextsAreCutTo79Characters) {
    // The function's text buffer holds 80 bytes, which leaves 79 characters and the terminating
    // zero.
    std::string longText(120, 'x');
    // The cast gives 0xFFFFFFFB, the same sign-extended form in which the function passes its id.
    ASSERT_TRUE(PlatAddString(module, static_cast<UINT>(-5), longText.c_str()));
    ShowResourceError(-5, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, std::string(79, 'x'));
    PlatRemoveString(module, static_cast<UINT>(-5));
}

TEST_F(tiffShowError, WithoutTheModuleItSaysSo) {
    ASSERT_TRUE(PlatUnregisterModule(module));
    ShowResourceError(-86, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Could not get module handle");
    EXPECT_EQ(shown[0].caption, "Error");
}
