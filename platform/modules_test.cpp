// Modules by name, resources of the host program and of libraries, string tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/win32.h"

namespace {

// Works on the host's module, which lasts as long as the process and can't be unregistered. It is
// therefore emptied both before and after each test, so that no resource carries over.
class platformResources : public ::testing::Test {
protected:
    void SetUp() override {
        PlatClearResources(0);
        map16.resize(65536);
        // A period of 15 divides no power of two, so data shifted by such a distance would fail
        // the later memcmp.
        for (size_t i = 0; i < map16.size(); ++i) map16[i] = static_cast<BYTE>(i % 15);
        ASSERT_TRUE(PlatAddResource(0, "LKUP16", "RAWDATA", map16.data(), static_cast<DWORD>(map16.size())));
    }
    void TearDown() override { PlatClearResources(0); }
    std::vector<BYTE> map16;
};

TEST(platformModules, HostAndRegisteredModulesByName) {
    HMODULE host = GetModuleHandleA(nullptr);
    EXPECT_NE(host, 0u);
    EXPECT_EQ(host, PlatHostModule());

    HMODULE tif = PlatRegisterModule("QXTIF32.DLL");
    ASSERT_NE(tif, 0u);
    EXPECT_NE(tif, host);
    EXPECT_EQ(PlatRegisterModule("qxtif32.dll"), tif) << "registering again gives the same module";
    // Each of these reduces to the key "QXTIF32.DLL": the folder is dropped, the case raised and a
    // missing extension added.
    const char* sameNames[] = {"QXTIF32.DLL", "qxtif32.dll", "QXTIF32", "QxTif32.Dll", "C:\\bin\\QXTIF32.DLL"};
    for (const char* n : sameNames) EXPECT_EQ(GetModuleHandleA(n), tif) << n;
    EXPECT_EQ(GetModuleHandleA("QXTIF32."), 0u) << "a final dot means a name without extension";
    EXPECT_EQ(GetModuleHandleA("WUTHEB52.DLL"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(PlatRegisterModule(nullptr), 0u);
    EXPECT_EQ(PlatRegisterModule(""), 0u);

    // The string is there so that the LoadStringA below would find it if the handle still worked
    // after the module is unregistered.
    ASSERT_TRUE(PlatAddString(tif, 7, "seven"));
    EXPECT_TRUE(PlatUnregisterModule(tif));
    EXPECT_EQ(GetModuleHandleA("QXTIF32.DLL"), 0u);
    char buf[16];
    EXPECT_EQ(LoadStringA(tif, 7, buf, sizeof buf), 0) << "an unregistered module's handle is stale";
    EXPECT_FALSE(PlatUnregisterModule(tif));
    EXPECT_FALSE(PlatUnregisterModule(host)) << "the host program stays";
    EXPECT_FALSE(PlatAddString(tif, 7, "x"));
}

TEST_F(platformResources, FindLoadLockSizeOfTheHostsResource) {
    // the toolkit's road: no module handle, names without case
    HRSRC r = FindResourceA(0, "lkup16", "RawData");
    ASSERT_NE(r, 0u);
    // The host's explicit handle and 0 resolve to the same owner, and the resource keeps its first
    // handle, so both lookups must agree.
    EXPECT_EQ(FindResourceA(GetModuleHandleA(nullptr), "LKUP16", "RAWDATA"), r);
    EXPECT_EQ(SizeofResource(0, r), 65536u);
    HGLOBAL data = LoadResource(0, r);
    ASSERT_NE(data, 0u);
    auto* p = static_cast<const BYTE*>(LockResource(data));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::memcmp(p, map16.data(), map16.size()), 0);
    // FALSE is the answer for loaded data, and the handle can still be locked afterwards.
    EXPECT_FALSE(FreeResource(data));
    EXPECT_NE(LockResource(data), nullptr) << "resource data live as long as their module";
    EXPECT_EQ(GlobalLock(data), nullptr) << "resource data are no global block";
}

TEST_F(platformResources, MissingNamesTypesAndHandles) {
    EXPECT_EQ(FindResourceA(0, "LKUP256", "RAWDATA"), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // The fixture stored the type as the text "RAWDATA"; RT_RCDATA is a numbered type and so a
    // different key.
    EXPECT_EQ(FindResourceA(0, "LKUP16", RT_RCDATA), 0u);
    EXPECT_EQ(FindResourceA(0, nullptr, "RAWDATA"), 0u);
    EXPECT_EQ(FindResourceA(0, "LKUP16", nullptr), 0u);

    // A valid handle of another kind: the resource calls must refuse it by its kind, and
    // FreeResource answers TRUE as for anything that is not loaded data.
    HGLOBAL block = GlobalAlloc(GHND, 8);
    EXPECT_EQ(LockResource(block), nullptr);
    EXPECT_EQ(LockResource(0), nullptr);
    EXPECT_EQ(LoadResource(0, block), 0u);
    EXPECT_EQ(SizeofResource(0, 0), 0u);
    EXPECT_TRUE(FreeResource(block));
    GlobalFree(block);

    // a library's resource is not the host's, and its handle belongs to it alone
    HMODULE lib = PlatRegisterModule("OTHER.DLL");
    ASSERT_TRUE(PlatAddResource(lib, "ONLYHERE", "RAWDATA", "abc", 3));
    EXPECT_EQ(FindResourceA(0, "ONLYHERE", "RAWDATA"), 0u);
    HRSRC r = FindResourceA(lib, "ONLYHERE", "RAWDATA");
    ASSERT_NE(r, 0u);
    // The handle is valid, but 0 resolves to the host while the handle's owner is lib, so the
    // owner check in refOf rejects it.
    EXPECT_EQ(LoadResource(0, r), 0u);
    EXPECT_EQ(SizeofResource(0, r), 0u);
    EXPECT_EQ(SizeofResource(lib, r), 3u);
    PlatUnregisterModule(lib);
    // Here the module's handle is stale too, so the call already fails when the module is
    // resolved.
    EXPECT_EQ(SizeofResource(lib, r), 0u);
}

TEST_F(platformResources, NumberedNamesAndTheHashForm) {
    const char dialog[] = "template";
    // sizeof counts the terminating zero, so 9 bytes are stored.
    ASSERT_TRUE(PlatAddResource(0, MAKEINTRESOURCEA(100), RT_DIALOG, dialog, sizeof dialog));
    HRSRC byNumber = FindResourceA(0, MAKEINTRESOURCEA(100), RT_DIALOG);
    ASSERT_NE(byNumber, 0u);
    EXPECT_EQ(FindResourceA(0, "#100", RT_DIALOG), byNumber);
    // RT_DIALOG is the number 5, so the hash form works for the type as well as for the name.
    EXPECT_EQ(FindResourceA(0, "#100", "#5"), byNumber);
    EXPECT_EQ(FindResourceA(0, "100", RT_DIALOG), 0u) << "a name of digits is a text name";
    EXPECT_EQ(FindResourceA(0, MAKEINTRESOURCEA(101), RT_DIALOG), 0u);
}

TEST_F(platformResources, ReplacedOrRemovedResourcesGoStale) {
    HRSRC old = FindResourceA(0, "LKUP16", "RAWDATA");
    HGLOBAL oldData = LoadResource(0, old);
    // Replacing releases both handles of the old entry, so the two calls below fail although the
    // name still exists.
    ASSERT_TRUE(PlatAddResource(0, "LKUP16", "RAWDATA", "new", 3));
    EXPECT_EQ(LockResource(oldData), nullptr);
    EXPECT_EQ(SizeofResource(0, old), 0u);
    HRSRC now = FindResourceA(0, "LKUP16", "RAWDATA");
    EXPECT_EQ(SizeofResource(0, now), 3u);
    EXPECT_EQ(std::memcmp(LockResource(LoadResource(0, now)), "new", 3), 0);

    EXPECT_TRUE(PlatRemoveResource(0, "lkup16", "rawdata"));
    EXPECT_EQ(FindResourceA(0, "LKUP16", "RAWDATA"), 0u);
    // The handle was valid until the removal, which releases it together with the entry.
    EXPECT_EQ(SizeofResource(0, now), 0u);
    EXPECT_FALSE(PlatRemoveResource(0, "LKUP16", "RAWDATA"));
    // A null pointer is accepted only with size 0.
    EXPECT_FALSE(PlatAddResource(0, "X", "RAWDATA", nullptr, 4));
}

TEST(platformStrings, LoadStringFindsTruncatesAndTerminates) {
    HMODULE tif = PlatRegisterModule("QXTIF32.DLL");
    // As a UINT, -86 is 0xFFFFFFAA, which is stored under its low 16 bits, 0xFFAA. The last row of
    // the table asks for that value directly.
    ASSERT_TRUE(PlatAddString(tif, static_cast<UINT>(-86), "Not enough memory"));
    ASSERT_TRUE(PlatAddString(tif, 12, "Hello"));

    struct Case {
        UINT id;
        int max;
        const char* text;
        int result;
    } cases[] = {
        {12, 80, "Hello", 5},
        {12, 6, "Hello", 5},   // just fits with its zero
        {12, 5, "Hell", 4},    // truncated to max - 1
        {12, 1, "", 0},
        {13, 80, "", 0},       // missing
        {static_cast<UINT>(-86), 80, "Not enough memory", 17},
        {0xFFAA, 80, "Not enough memory", 17},  // the same 16-bit id
    };
    for (const Case& c : cases) {
        char buf[80];
        // Filled with 'x' so that the comparison succeeds only if LoadStringA writes the
        // terminating zero itself.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(LoadStringA(tif, c.id, buf, c.max), c.result) << c.id << "/" << c.max;
        EXPECT_STREQ(buf, c.text) << c.id << "/" << c.max;
    }
    char untouched[4] = "abc";
    // A size of 0 is refused before the first byte is cleared, so the buffer must keep its text.
    EXPECT_EQ(LoadStringA(tif, 12, untouched, 0), 0);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(LoadStringA(tif, 12, nullptr, 10), 0);

    // the text of a module found by name, as the TIFF library's error box does it
    char text[80];
    // The short is sign-extended on its way to UINT, so this again asks for 0xFFFFFFAA, cut to
    // 0xFFAA.
    EXPECT_EQ(LoadStringA(GetModuleHandleA("QXTIF32.DLL"), static_cast<UINT>(static_cast<short>(-86)), text, 80), 17);
    EXPECT_EQ(LoadStringA(0, 12, text, 80), 0) << "the host's table is another one";
    EXPECT_TRUE(PlatRemoveString(tif, 12));
    EXPECT_EQ(LoadStringA(tif, 12, text, 80), 0);
    // The registry is shared by the whole process; without this the module and its strings would
    // still be there for later tests.
    PlatUnregisterModule(tif);
}

}  // namespace
