// Handles through the exports: dictionary names, values set and reported,
// work files and commits.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

bool exists(const std::string& p) { return std::ifstream(p).good(); }

// Opens and holds a file as the library holds a work file in use: a lock on
// a byte far past its end, on a handle open for reading.
HANDLE holdAsAHost(const std::string& path) {
#if defined(_WIN32)
    const std::string name = qxtest::windowsPath(path);
#else
    const std::string& name = path;
#endif
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) return h;
    OVERLAPPED o{};
    o.Offset = 0x100;
    o.OffsetHigh = 0x40000000u;
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o)) return h;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

TEST(HostHandle, TagNamesFromTheDictionary) {
    ASSERT_TRUE(dcm().ok);
    struct Case {
        Int16 item, max;
        const char* text;
        Int16 result;
    } cases[] = {{2, 10, "PN", 2}, {0, 4, "Pati", 4}, {0, 40, "PatientName", 11}, {1, 40, "Patient's Name", 14},
                 {3, 10, "", 0}};
    for (const Case& c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(dcm().returntagname(0x0010, 0x0010, c.item, c.max, buf), c.result);
        EXPECT_EQ(std::string(buf, size_t(c.result)), c.text);
        EXPECT_EQ(buf[c.result], 'x');  // no terminating zero
    }
}

TEST(HostHandle, ValuesAreReportedWithinTheBuffer) {
    ASSERT_TRUE(dcm().ok);
    const std::string file = scratch() + "/values.dcm";
    HGLOBAL hw = dcm().handlecreate_file(file.c_str());
    ASSERT_NE(hw, HGLOBAL(0));
    EXPECT_EQ(dcm().handlesetvaluestring(hw, 0x0010, 0x0010, "Abcdefghij"), 1);
    EXPECT_EQ(dcm().handlesetvaluestring(hw, 0x0008, 0x0020, "20240102"), 1);
    EXPECT_EQ(dcm().handlesetvaluestring(hw, 0x7FE0, 0x0010, "x"), -1);
    EXPECT_EQ(dcm().handlesetvaluestring(hw, 0x0011, 0x7777, "x"), -1);
    EXPECT_EQ(dcm().handlesetvaluestring(hw, 0x0010, 0x0010, nullptr), -1);
    EXPECT_EQ(dcm().handlesetvaluenumber(hw, 0x0008, 0x2134, -7), 1);  // FD and FL values: the numbers
    EXPECT_EQ(dcm().handlesetvaluenumber(hw, 0x0010, 0x9431, 12), 1);
    EXPECT_EQ(dcm().handlesetvaluenumber(hw, 0x0010, 0x0010, 12), -1);  // a text attribute
    // A UID of the full 64 characters.
    const std::string uid = "1.2.826.0.1.3680043.9.7433.1234567890.1234567890.1234567890.1234";
    ASSERT_EQ(uid.size(), 64u);
    EXPECT_EQ(dcm().handlesetvaluestring(hw, 0x0008, 0x0018, uid.c_str()), 1);
    HGLOBAL dib = makeDib(4, 3, 8, [](int x, int y) { return x + y; });
    ASSERT_EQ(dcm().handlewritedib(hw, dib, 0), 1);
    GlobalFree(dib);
    ASSERT_EQ(dcm().saveframes(hw), 1);
    ASSERT_EQ(dcm().handledestroy(hw), 1);

    HGLOBAL h = dcm().handlefromfile(file.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    struct Case {
        Int16 max;
        const char* text;
        Int16 result;
    } cases[] = {{4, "Abcd", 4}, {10, "Abcdefghij", 10}, {11, "Abcdefghij", 10}, {40, "Abcdefghij", 10},
                 {1, "A", 1},    {0, "", 0},            {-5, nullptr, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        Int32 number = 99;
        EXPECT_EQ(dcm().handlereturnvalue(h, 0x0010, 0x0010, c.max, buf, &number, nullptr), c.result);
        if (c.text) {
            EXPECT_STREQ(buf, c.text);
            EXPECT_EQ(number, 0);
        } else {
            EXPECT_EQ(buf[0], 'x');  // nothing copied
        }
        // Never past the iMaxBuf + 1 bytes of the buffer.
        if (c.max >= 0) {
            EXPECT_EQ(buf[c.max + 1], 'x');
        }
    }
    char whole[65];
    EXPECT_EQ(dcm().handlereturnvalue(h, 0x0008, 0x0018, 64, whole, nullptr, nullptr), 64);
    EXPECT_EQ(std::string(whole), uid);
    Int32 rows = 0;
    EXPECT_EQ(dcm().handlereturnvalue(h, 0x0028, 0x0010, 0, nullptr, &rows, nullptr), 2);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(dcm().handlereturnvalue(h, 0x0010, 0x0010, 10, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(dcm().handlereturnvalue(h, 0x0009, 0x0010, 10, nullptr, nullptr, nullptr), -1);
    EXPECT_NE(qxtest::runTool("dcmdump +P 0008,2134 " + file).find("FD -7"), std::string::npos);
    EXPECT_NE(qxtest::runTool("dcmdump +P 0010,9431 " + file).find("FL 12"), std::string::npos);
    EXPECT_NE(qxtest::runTool("dcmdump +P 0008,0020 " + file).find("20240102"), std::string::npos);
    dcm().handledestroy(h);
}

TEST(HostHandle, WorkFilesAreTakenExclusivelyAndCommitsNeverHarmTheTarget) {
    ASSERT_TRUE(dcm().ok);
    // A temporary folder of this test's own: the first two work files left
    // unheld (a user's, or a killed host's that may hold its frames), the
    // fourth held by a live host, and a user's files named like them.
    const std::string tmp = scratch() + "/tmp";
    ASSERT_TRUE(useTempFolder(tmp));
    std::ofstream(tmp + "/QXDCMWRK.000") << "a";
    std::ofstream(tmp + "/QXDCMWRK.001") << "b";
    std::ofstream(tmp + "/QXDCMWRK.003") << "live";
    const std::vector<std::string> users = {"QXDCMWRK.WRK", "QXDCMWRK.01", "QXDCMWRK.000.bak", "qxdcmwrk.tmp"};
    for (const std::string& name : users) std::ofstream(tmp + "/" + name) << name;
    HANDLE live = holdAsAHost(tmp + "/QXDCMWRK.003");
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    const std::string target = scratch() + "/target.dcm";
    HGLOBAL h = dcm().handlecreate_file(target.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    // Unheld files of the kit's names stay as they are: the handle works in
    // the next free name, its owner's alone.
    EXPECT_EQ(readAll(tmp + "/QXDCMWRK.000").size(), 1u);
    EXPECT_EQ(readAll(tmp + "/QXDCMWRK.001").size(), 1u);
    EXPECT_TRUE(exists(tmp + "/QXDCMWRK.002"));
#if !defined(_WIN32)
    EXPECT_EQ(qxtest::runTool("stat -c %a " + tmp + "/QXDCMWRK.002"), "600\n");  // Windows: its folder's access lists
#endif
    EXPECT_EQ(readAll(tmp + "/QXDCMWRK.003").size(), 4u);
    for (const std::string& name : users) EXPECT_EQ(readAll(tmp + "/" + name).size(), name.size()) << name;
    // A work file in use is held: another handle keeps off it.
    HGLOBAL other = dcm().handlecreate_stream();
    EXPECT_TRUE(exists(tmp + "/QXDCMWRK.004"));
    dcm().handledestroy(other);
    EXPECT_FALSE(exists(tmp + "/QXDCMWRK.004"));
    // Nothing was saved: destroying reports it and makes no target.
    EXPECT_EQ(dcm().handledestroy(h), -1);
    EXPECT_FALSE(exists(tmp + "/QXDCMWRK.002"));
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(readAll(tmp + "/QXDCMWRK.000").size(), 1u);
    EXPECT_EQ(readAll(tmp + "/QXDCMWRK.001").size(), 1u);
    EXPECT_TRUE(exists(tmp + "/QXDCMWRK.003"));
    CloseHandle(live);

    // Work files in use never end the count: the 1001st name is made.
    std::vector<HANDLE> held;
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", i);
        std::ofstream(tmp + "/QXDCMWRK." + name) << "in use";
        held.push_back(holdAsAHost(tmp + "/QXDCMWRK." + name));
    }
    h = dcm().handlecreate_stream();
    ASSERT_NE(h, HGLOBAL(0));
    EXPECT_TRUE(exists(tmp + "/QXDCMWRK.1000"));
    // Before a save there is nothing to hand over or to commit.
    void* none = nullptr;
    Int32 noSize = 0;
    EXPECT_EQ(dcm().handlereturn_stream(h, &none, &noSize), -1);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(dcm().handlecommit_file(h, target.c_str()), -1);
    EXPECT_FALSE(exists(target));
    dcm().handledestroy(h);
    EXPECT_FALSE(exists(tmp + "/QXDCMWRK.1000"));
    // Once their hosts are gone they stay all the same: the next handle
    // takes the next free name again.
    for (HANDLE f : held) CloseHandle(f);
    h = dcm().handlecreate_stream();
    EXPECT_TRUE(exists(tmp + "/QXDCMWRK.1000"));
    dcm().handledestroy(h);
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", i);
        EXPECT_EQ(readAll(tmp + "/QXDCMWRK." + name).size(), 6u) << name;
        std::remove((tmp + "/QXDCMWRK." + name).c_str());
    }
    for (const std::string& name : users) EXPECT_EQ(readAll(tmp + "/" + name).size(), name.size()) << name;

    // A commit that cannot reach its target fails; the one that can copies the file.
    HGLOBAL w = dcm().handlecreate_stream();
    HGLOBAL dib = makeDib(5, 5, 8, [](int x, int y) { return x * y; });
    ASSERT_EQ(dcm().handlewritedib(w, dib, 0), 1);
    ASSERT_EQ(dcm().saveframes(w), 1);
    ASSERT_EQ(dcm().saveframes(w), 1);  // a second save rewrites, never appends
    std::ofstream(target) << "keep me";
    EXPECT_EQ(dcm().handlecommit_file(w, (scratch() + "/no/such/folder/x.dcm").c_str()), -1);
    EXPECT_EQ(dcm().handlecommit_file(w, target.c_str()), 1);
    const std::vector<unsigned char> once = readAll(target);
    HGLOBAL back = 0;
    ASSERT_EQ(dcm().readfiledib(target.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).index(3, 4), 12u);
    GlobalFree(back);
    int status = 0;
    const std::string dump = qxtest::runCommand("dcmdump " + target + " 2>&1", status);
    EXPECT_EQ(status, 0) << dump;
    EXPECT_EQ(dump.find("PixelData"), dump.rfind("PixelData"));
    EXPECT_EQ(dcm().handledestroy(w), 1);
    GlobalFree(dib);

    // A read handle cannot commit; its save replaces its file only once written.
    HGLOBAL r = dcm().handlefromfile(target.c_str());
    ASSERT_NE(r, HGLOBAL(0));
    EXPECT_EQ(dcm().handlecommit_file(r, target.c_str()), -1);
    EXPECT_EQ(dcm().saveframes(r), -1);  // no frames loaded: nothing written
    EXPECT_EQ(readAll(target), once);
    ASSERT_EQ(dcm().loadframes(r), 1);
    EXPECT_EQ(dcm().saveframes(r), 1);
    EXPECT_EQ(dcm().handledestroy(r), 1);
    back = 0;
    ASSERT_EQ(dcm().readfiledib(target.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).index(4, 4), 16u);
    GlobalFree(back);
    useTempFolder("");
}

TEST(HostHandle, TheFirstValueSetWinsAndOnlyTheFirstSaveTakesThem) {
    ASSERT_TRUE(dcm().ok);
    if (!qxtest::haveTool("dcmdump")) GTEST_SKIP();
    const std::string first = scratch() + "/first.dcm", second = scratch() + "/second.dcm";
    HGLOBAL h = dcm().handlecreate_stream();
    ASSERT_EQ(dcm().handlesetvaluestring(h, 0x0010, 0x0010, "First^Set"), 1);
    ASSERT_EQ(dcm().handlesetvaluestring(h, 0x0010, 0x0010, "Later^Set"), 1);
    HGLOBAL dib = makeDib(2, 2, 8, [](int x, int) { return x; });
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    GlobalFree(dib);
    ASSERT_EQ(dcm().saveframes(h), 1);
    ASSERT_EQ(dcm().handlecommit_file(h, first.c_str()), 1);
    EXPECT_NE(qxtest::runTool("dcmdump +P 0010,0010 " + first).find("[First^Set]"), std::string::npos);
    dcm().handledestroy(h);

    h = dcm().handlecreate_file(second.c_str());
    dib = makeDib(2, 2, 8, [](int x, int) { return x; });
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    GlobalFree(dib);
    ASSERT_EQ(dcm().handlesetvaluestring(h, 0x0010, 0x0010, "Once^Only"), 1);
    ASSERT_EQ(dcm().saveframes(h), 1);
    ASSERT_EQ(dcm().saveframes(h), 1);  // the values went into the first save
    ASSERT_EQ(dcm().handledestroy(h), 1);
    EXPECT_NE(qxtest::runTool("dcmdump +P 0010,0010 " + second).find("^^^^"), std::string::npos);

    // A transfer syntax that the table lacks: nothing is saved.
    h = dcm().handlecreate_stream();
    dib = makeDib(2, 2, 8, [](int x, int) { return x; });
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    GlobalFree(dib);
    ASSERT_EQ(dcm().handlesetvaluestring(h, 0x0002, 0x0010, "1.2.3.4.5"), 1);
    EXPECT_EQ(dcm().saveframes(h), -1);
    // An encapsulated syntax that the engine cannot code: refused as well.
    ASSERT_EQ(dcm().handlesetvaluestring(h, 0x0002, 0x0010, "1.2.840.10008.1.2.5"), 1);
    EXPECT_EQ(dcm().saveframes(h), -1);
    dcm().handledestroy(h);
}

TEST(HostHandle, FramesAreInsertedDeletedAndReplaced) {
    ASSERT_TRUE(dcm().ok);
    HGLOBAL h = dcm().handlecreate_stream();
    auto frame = [](int v) { return makeDib(6, 4, 8, [v](int, int) { return v; }); };
    struct Add {
        int value;
        Int16 position;
    } adds[] = {{1, 0}, {2, 0}, {3, 5}, {4, -1}};
    for (const Add& a : adds) {
        HGLOBAL d = frame(a.value);
        ASSERT_EQ(dcm().handlewritedib(h, d, a.position), 1);
        GlobalFree(d);
    }
    auto order = [&]() {
        std::vector<unsigned> v;
        for (Int16 i = 0; HGLOBAL d = dcm().handlereaddib(h, i, 0); ++i) v.push_back(DibView(d).index(0, 0));
        return v;
    };
    EXPECT_EQ(order(), (std::vector<unsigned>{2, 1, 3, 4}));
    HGLOBAL wide = makeDib(7, 4, 8, [](int, int) { return 9; });
    EXPECT_EQ(dcm().handlewritedib(h, wide, 1), -1);
    GlobalFree(wide);
    EXPECT_EQ(dcm().deleteframe(h, 1), 3);
    EXPECT_EQ(dcm().deleteframe(h, 7), 3);
    HGLOBAL d5 = frame(5);
    EXPECT_EQ(dcm().replaceframedib(h, 0, 2, d5), 1);
    GlobalFree(d5);
    EXPECT_EQ(order(), (std::vector<unsigned>{2, 3, 5}));
    Uint32 ddb = 0, pal = 0;
    EXPECT_EQ(dcm().readframeddb(h, 0, 1, &ddb, &pal), 1);
    HGLOBAL same = 0;
    EXPECT_EQ(dcm().readframedib(h, 0, 1, &same), 1);
    EXPECT_EQ(same, dcm().handlereaddib(h, 1, 0));
    DeleteObject(ddb);
    if (pal) DeleteObject(pal);
    EXPECT_EQ(dcm().deleteframe(h, 0), 2);
    EXPECT_EQ(dcm().deleteframe(h, 0), 1);
    EXPECT_EQ(dcm().deleteframe(h, 0), -1);
    EXPECT_EQ(dcm().handledestroy(h), 1);
}

TEST(HostHandle, AFailedReplaceKeepsTheFrameItWasToReplace) {
    ASSERT_TRUE(dcm().ok);
    HGLOBAL h = dcm().handlecreate_stream();
    auto frame = [](int w, int v) { return makeDib(w, 4, 8, [v](int, int) { return v; }); };
    for (int v : {1, 2, 3}) {
        HGLOBAL d = frame(6, v);
        ASSERT_EQ(dcm().handlewritedib(h, d, -1), 1);
        GlobalFree(d);
    }
    auto order = [&]() {
        std::vector<unsigned> v;
        for (Int16 i = 0; HGLOBAL d = dcm().handlereaddib(h, i, 0); ++i) v.push_back(DibView(d).index(0, 0));
        return v;
    };
    // A DIB of another width, and a DDB that is none: refused, every frame kept.
    HGLOBAL wide = frame(7, 9);
    for (Int16 at : {0, 1, 2}) {
        EXPECT_EQ(dcm().replaceframedib(h, 0, at, wide), -1);
        EXPECT_EQ(dcm().replaceframeddb(h, 0, at, 0x12345, 0), -1);
        EXPECT_EQ(order(), (std::vector<unsigned>{1, 2, 3}));
    }
    // A good one takes the place of the old frame, and past the end appends.
    HGLOBAL d7 = frame(6, 7);
    EXPECT_EQ(dcm().replaceframedib(h, 0, 1, d7), 1);
    EXPECT_EQ(order(), (std::vector<unsigned>{1, 7, 3}));
    EXPECT_EQ(dcm().replaceframedib(h, 0, 9, d7), 1);
    EXPECT_EQ(order(), (std::vector<unsigned>{1, 7, 3, 7}));
    dcm().handledestroy(h);
    // The only frame may be replaced by one of another size.
    h = dcm().handlecreate_stream();
    ASSERT_EQ(dcm().handlewritedib(h, d7, 0), 1);
    EXPECT_EQ(dcm().replaceframedib(h, 0, 0, wide), 1);
    EXPECT_EQ(order(), (std::vector<unsigned>{9}));
    dcm().handledestroy(h);
    GlobalFree(wide);
    GlobalFree(d7);
}

TEST(HostHandle, ValuesThatTheFileCannotHoldAreRefused) {
    ASSERT_TRUE(dcm().ok);
    HGLOBAL h = dcm().handlecreate_stream();
    struct Number {
        Uint16 group, element;
        Int32 value;
        Int16 result;
    } numbers[] = {{0x0028, 0x0010, 70000, -1}, {0x0028, 0x0010, -1, -1},    {0x0028, 0x0010, 65535, 1},
                   {0x0028, 0x0010, 0, 1},      {0x0018, 0x9219, 40000, -1}, {0x0018, 0x9219, -32768, 1},
                   {0x0028, 0x9001, -5, -1},    {0x0028, 0x9001, 5, 1},      {0x0000, 0x0100, 1, -1},
                   {0x0000, 0x0000, 4, -1}};
    for (const Number& n : numbers) {
        SCOPED_TRACE(std::to_string(n.group) + "," + std::to_string(n.element) + " = " + std::to_string(n.value));
        EXPECT_EQ(dcm().handlesetvaluenumber(h, Int16(n.group), Int16(n.element), n.value), n.result);
    }
    EXPECT_EQ(dcm().handlesetvaluestring(h, 0x0000, 0x0002, "1.2.3"), -1);  // a command element
    EXPECT_EQ(dcm().handlesetvaluestring(h, 0x0010, 0x0010, std::string(70000, 'a').c_str()), -1);
    EXPECT_EQ(dcm().handlesetvaluestring(h, 0x0010, 0x4000, std::string(10240, 'a').c_str()), 1);
    dcm().handledestroy(h);
}

// A refused save leaves the target as it was, through commit and destroy.
TEST(HostHandle, ARefusedSaveNeverReplacesTheTarget) {
    ASSERT_TRUE(dcm().ok);
    const std::string target = scratch() + "/kept.dcm";
    HGLOBAL dib = makeDib(5, 4, 8, [](int x, int y) { return x + y; });
    ASSERT_EQ(dcm().writefiledib(target.c_str(), 0, dib, 0, nullptr, 0), 1);
    const std::vector<unsigned char> original = readAll(target);
    for (const char* uid : {"1.2.840.10008.1.2.5", "1.2.3.4.5"}) {
        SCOPED_TRACE(uid);
        HGLOBAL h = dcm().handlecreate_file(target.c_str());
        ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
        ASSERT_EQ(dcm().handlesetvaluestring(h, 0x0002, 0x0010, uid), 1);
        EXPECT_EQ(dcm().saveframes(h), -1);
        EXPECT_EQ(dcm().handlecommit_file(h, target.c_str()), -1);
        void* block = nullptr;
        Int32 size = 0;
        EXPECT_EQ(dcm().handlereturn_stream(h, &block, &size), -1);
        EXPECT_EQ(dcm().handledestroy(h), -1);
        EXPECT_EQ(readAll(target), original);
    }
    GlobalFree(dib);
}

// Load, delete a frame, save: the file keeps its source's attributes, and
// never loses bits it had unless the host sets the depth.
TEST(HostHandle, ARewrittenFileKeepsItsAttributesAndItsDepth) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom() || !qxtest::haveTool("dcmodify")) GTEST_SKIP() << "pydicom or DCMTK missing";
    const std::string file = scratch() + "/rewrite.dcm", source = scratch() + "/rewrite_source.dcm";
    const std::string deep = scratch() + "/rewrite16.dcm";
    int status = 0;
    std::string out = fixtureBatch({"make " + file + " rows=6 cols=5 frames=3", "make " + deep + " rows=6 cols=5 frames=3 ba=16 bs=12"}, status);
    ASSERT_EQ(status, 0) << out;
    out = qxtest::runCommand("dcmodify -nb -i '(0020,000D)=1.2.3.4' -i '(0020,000E)=1.2.3.4.5' -i '(0008,0060)=CT' "
                             "-i '(0010,0030)=19700101' -i '(0008,1030)=Rewritten study' -i '(0028,0030)=0.5\\0.5' " +
                                 file + " 2>&1 && cp " + file + " " + source,
                             status);
    ASSERT_EQ(status, 0) << out;
    HGLOBAL h = dcm().handlefromfile(file.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    ASSERT_EQ(dcm().loadframes(h), 3);
    ASSERT_EQ(dcm().deleteframe(h, 1), 2);
    ASSERT_EQ(dcm().saveframes(h), 1);
    dcm().handledestroy(h);
    out = fixture("kept " + source + " " + file, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.find("differs"), std::string::npos) << out;
    EXPECT_NE(out.find("compared"), std::string::npos) << out;
    EXPECT_NE(qxtest::runTool("dcmdump +P 0028,0008 " + file).find("[2]"), std::string::npos);

    // 12 bits stored: frames kept as they were loaded keep their own samples.
    const std::string deepSource = deep + ".source";
    qxtest::runCommand("cp " + deep + " " + deepSource, status);
    h = dcm().handlefromfile(deep.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    ASSERT_EQ(dcm().loadframes(h), 3);
    ASSERT_EQ(dcm().deleteframe(h, 0), 2);
    EXPECT_EQ(dcm().saveframes(h), 1);
    dcm().handledestroy(h);
    out = fixtureBatch({"pixels " + deepSource + " " + deepSource + ".raw", "pixels " + deep + " " + deep + ".raw",
                        "kept " + deepSource + " " + deep},
                       status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("6 5 3 1 2"), std::string::npos) << out;
    EXPECT_NE(out.find("6 5 2 1 2"), std::string::npos) << out;
    EXPECT_EQ(out.find("differs"), std::string::npos) << out;
    const std::vector<unsigned char> all = readAll(deepSource + ".raw"), kept = readAll(deep + ".raw");
    ASSERT_EQ(all.size(), 3u * 6 * 5 * 2);
    EXPECT_EQ(kept, std::vector<unsigned char>(all.begin() + 6 * 5 * 2, all.end()));
    EXPECT_NE(qxtest::runTool("dcmdump +P 0028,0101 " + deep).find("US 12"), std::string::npos);

    // A frame the host drew on is one the file never held at 12 bits: refused,
    // the file as it was, until the host sets the depth.
    const std::vector<unsigned char> before = readAll(deep);
    h = dcm().handlefromfile(deep.c_str());
    ASSERT_NE(h, HGLOBAL(0));
    ASSERT_EQ(dcm().loadframes(h), 2);
    {
        HGLOBAL frame = dcm().handlereaddib(h, 1, 0);
        BYTE* p = static_cast<BYTE*>(GlobalLock(frame));
        p[40 + 1024] ^= 0xFF;
        GlobalUnlock(frame);
    }
    EXPECT_EQ(dcm().saveframes(h), -1);
    EXPECT_EQ(readAll(deep), before);
    ASSERT_EQ(dcm().handlesetvaluenumber(h, 0x0028, 0x0101, 8), 1);
    EXPECT_EQ(dcm().saveframes(h), 1);
    dcm().handledestroy(h);
    EXPECT_NE(qxtest::runTool("dcmdump +P 0028,0101 " + deep).find("US 8"), std::string::npos);
    EXPECT_NE(qxtest::runTool("dcmdump +P 0010,0010 " + deep).find("Test^Host"), std::string::npos);
}

// Targets as long as the system takes them are written: the commit's sibling
// never needs a longer name.
TEST(HostHandle, TargetsOfTheLongestNamesAreWritten) {
    ASSERT_TRUE(dcm().ok);
#if defined(_WIN32)
    // MAX_PATH less its NUL, as the system names the file on drive Z:.
    const size_t whole = 259 - 2 - scratch().size() - 1;
#else
    const size_t whole = 255;  // the longest name of a folder entry
#endif
    const std::string target = scratch() + "/" + std::string(whole - 4, 'n') + ".dcm";
    HGLOBAL dib = makeDib(5, 4, 8, [](int x, int y) { return x * y; });
    ASSERT_EQ(dcm().writefiledib(target.c_str(), 0, dib, 0, nullptr, 0), 1);
    // Read back from its bytes: reads by name are not what this test is about.
    std::vector<unsigned char> bytes = readAll(target);
    HGLOBAL back = 0;
    ASSERT_EQ(dcm().readfiledibstream(bytes.data(), Int32(bytes.size()), 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).index(4, 3), 12u);
    GlobalFree(back);
    // Over the existing file too.
    ASSERT_EQ(dcm().writefiledib(target.c_str(), 0, dib, 0, nullptr, 0), 1);
    GlobalFree(dib);
}

namespace {

// Another program's change of a file in place: bytes 200 to 203.
void changeInPlace(const std::string& file) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(200);
    f.write("QXQX", 4);
}

// A DICOM file that DCMTK reads without an error.
bool dcmtkReads(const std::string& file) {
    int status = 0;
    const std::string errors = qxtest::runCommand("dcmdump -E " + file + " 2>&1 >/dev/null", status);
    return status == 0 && errors.empty();
}

// What handlereturn_stream hands out, or nothing where it fails.
std::vector<unsigned char> handedOut(HGLOBAL h) {
    void* block = nullptr;
    Int32 size = 0;
    if (dcm().handlereturn_stream(h, &block, &size) != 1) return {};
    const auto* bytes = static_cast<unsigned char*>(block);
    std::vector<unsigned char> out(bytes, bytes + size);
    GlobalFree(GlobalHandle(block));
    return out;
}

#if !defined(_WIN32)
// The files of a folder whose names hold part.
int filesNamed(const std::string& folder, const std::string& part) {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().find(part) != std::string::npos) ++n;
    return n;
}
#endif

}  // namespace

// Every commit makes a file of its own that hands out the bytes the save
// wrote, whatever became of the files that earlier commits made; the work
// file itself is never a commit's target.
TEST(HostHandle, EveryCommitHandsOutWhatTheSaveWrote) {
    ASSERT_TRUE(dcm().ok);
#if !defined(_WIN32)
    // New files their owner's alone, as the work file is: the work file could
    // take the targets' place with the access they must have, and is copied
    // all the same.
    struct OwnerOnly {
        const mode_t old = ::umask(077);
        ~OwnerOnly() { ::umask(old); }
    } ownerOnly;
#endif
    const std::string work = scratch() + "/commits";
    ASSERT_TRUE(useTempFolder(work));
    const std::string first = scratch() + "/first.dcm", second = scratch() + "/second.dcm",
                      third = scratch() + "/third.dcm";
    for (const std::string& f : {first, second, third}) std::remove(f.c_str());
    HGLOBAL dib = makeDib(30, 20, 8, [](int x, int y) { return x * 3 + y; });
    HGLOBAL h = dcm().handlecreate_file(first.c_str());
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    ASSERT_EQ(dcm().saveframes(h), 1);
    ASSERT_EQ(dcm().handlecommit_file(h, first.c_str()), 1);
    const std::vector<unsigned char> saved = readAll(first);
    EXPECT_TRUE(dcmtkReads(first));
    // The committed work file stays closed: a later save reaches no target.
    EXPECT_EQ(dcm().saveframes(h), -1);
    EXPECT_EQ(readAll(first), saved);
    EXPECT_EQ(dcm().handlecommit_file(h, second.c_str()), 1);
    EXPECT_EQ(readAll(second), saved);
    EXPECT_EQ(dcm().handlecommit_file(h, first.c_str()), 1);
    EXPECT_EQ(readAll(first), saved);
    EXPECT_EQ(handedOut(h), saved);
    // A later target is a copy: changing it changes no other.
    changeInPlace(second);
    EXPECT_EQ(dcm().handlecommit_file(h, third.c_str()), 1);
    EXPECT_EQ(readAll(third), saved);
    EXPECT_EQ(readAll(first), saved);

    // The first target changed in place: every later commit still hands out
    // what the save wrote, the destroy's to the handle's target too.
    changeInPlace(first);
    std::ofstream(third, std::ios::binary | std::ios::trunc) << "keep me";
    EXPECT_EQ(dcm().handlecommit_file(h, third.c_str()), 1);
    EXPECT_EQ(readAll(third), saved);
    // The work file's own name is refused: the destroy removes that file.
    const std::string workFile = work + "/QXDCMWRK.000";
    ASSERT_TRUE(exists(workFile));
    EXPECT_EQ(dcm().handlecommit_file(h, workFile.c_str()), -1);
    EXPECT_EQ(handedOut(h), saved);
    EXPECT_EQ(dcm().handledestroy(h), 1);
    EXPECT_EQ(readAll(first), saved);
    EXPECT_EQ(readAll(third), saved);
    EXPECT_FALSE(exists(workFile));
#if !defined(_WIN32)
    // Nothing is left behind: no work file, no sibling.
    EXPECT_EQ(filesNamed(work, "QXDCMWRK"), 0);
    EXPECT_EQ(filesNamed(scratch(), ".qx"), 0);
#endif
    GlobalFree(dib);
    useTempFolder("");
}

// A file that a commit made is the user's: renamed, removed, changed or
// replaced by another handle's commit, it takes nothing from the handle,
// whose later commits, handlereturn_stream and destroy (to its own target)
// still deliver the frame it saved.
TEST(HostHandle, WhatAHandleSavedStaysItsOwnWhateverBecomesOfACommittedFile) {
    ASSERT_TRUE(dcm().ok);
    if (!havePydicom()) GTEST_SKIP() << "pydicom missing";
    const std::string work = scratch() + "/ownwork";
    ASSERT_TRUE(useTempFolder(work));
    const std::string a = scratch() + "/a.dcm", b = scratch() + "/b.dcm", target = scratch() + "/target.dcm",
                      renamed = scratch() + "/a-renamed.dcm";
    const auto pattern = [](int x, int y) { return uint32_t(x * 7 + y * 3) & 0xFF; };
    HGLOBAL dib = makeDib(30, 20, 8, pattern), otherDib = makeDib(30, 20, 8, [](int x, int y) { return x + y; });
    std::string frame = "20 30 1 1 1\n";
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) frame += char(pattern(x, y));
    const auto otherCommit = [&] {
        HGLOBAL other = dcm().handlecreate_stream();
        const bool ok = dcm().handlewritedib(other, otherDib, 0) == 1 && dcm().saveframes(other) == 1 &&
                        dcm().handlecommit_file(other, a.c_str()) == 1;
        return dcm().handledestroy(other) == 1 && ok;
    };
    const struct {
        const char* what;
        std::function<bool()> change;
    } cases[] = {
        {"renamed", [&] { return std::rename(a.c_str(), renamed.c_str()) == 0; }},
        {"removed", [&] { return std::remove(a.c_str()) == 0; }},
        {"appended to", [&] { return bool(std::ofstream(a, std::ios::binary | std::ios::app) << 'x'); }},
        {"replaced by another handle's commit", otherCommit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& f : {a, b, target, renamed}) std::remove(f.c_str());
        HGLOBAL h = dcm().handlecreate_file(target.c_str());
        ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
        ASSERT_EQ(dcm().saveframes(h), 1);
        ASSERT_EQ(dcm().handlecommit_file(h, a.c_str()), 1);
        const std::vector<unsigned char> saved = readAll(a);
        ASSERT_TRUE(c.change());
        const std::vector<unsigned char> changed = readAll(a), moved = readAll(renamed);
        EXPECT_EQ(dcm().handlecommit_file(h, b.c_str()), 1);
        EXPECT_EQ(handedOut(h), saved);
        EXPECT_EQ(dcm().handledestroy(h), 1);
        EXPECT_EQ(readAll(b), saved);
        EXPECT_EQ(readAll(target), saved);
        EXPECT_EQ(pydicomPixels(target), frame);
        EXPECT_EQ(pydicomPixels(b), frame);
        // The changed file stays as the change left it.
        EXPECT_EQ(readAll(a), changed);
        EXPECT_EQ(readAll(renamed), moved);
    }
    GlobalFree(dib);
    GlobalFree(otherDib);
    useTempFolder("");
}

#if !defined(_WIN32)
// A work file is its handle's own until the handle is destroyed: while it
// lives no other handle takes its number, and the destroy removes it and no
// other file, neither a commit's target nor another handle's work file.
TEST(HostHandle, AWorkFileIsItsHandlesOwnUntilTheHandleIsDestroyed) {
    ASSERT_TRUE(dcm().ok);
    const std::string work = scratch() + "/owned";
    ASSERT_TRUE(useTempFolder(work));
    const std::string target = scratch() + "/owned1.dcm", later = scratch() + "/owned2.dcm",
                      next = scratch() + "/owned3.dcm";
    std::ofstream(target) << "old";
    HGLOBAL dib = makeDib(30, 20, 8, [](int x, int y) { return x * 5 + y; });
    HGLOBAL h = dcm().handlecreate_stream();
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    ASSERT_EQ(dcm().saveframes(h), 1);
    ASSERT_TRUE(exists(work + "/QXDCMWRK.000"));
    ASSERT_EQ(dcm().handlecommit_file(h, target.c_str()), 1);
    const std::vector<unsigned char> saved = readAll(target);
    EXPECT_TRUE(dcmtkReads(target));
    EXPECT_EQ(readAll(work + "/QXDCMWRK.000"), saved);
    EXPECT_EQ(filesNamed(scratch(), ".qx"), 0);

    HGLOBAL other = dcm().handlecreate_stream();
    ASSERT_NE(other, HGLOBAL(0));
    EXPECT_TRUE(exists(work + "/QXDCMWRK.001"));
    EXPECT_EQ(filesNamed(work, "QXDCMWRK"), 2);

    EXPECT_EQ(handedOut(h), saved);
    EXPECT_EQ(dcm().handlecommit_file(h, later.c_str()), 1);
    EXPECT_EQ(readAll(later), saved);
    EXPECT_EQ(dcm().handledestroy(h), 1);
    EXPECT_EQ(readAll(target), saved);
    EXPECT_EQ(readAll(later), saved);
    EXPECT_FALSE(exists(work + "/QXDCMWRK.000"));
    EXPECT_TRUE(exists(work + "/QXDCMWRK.001"));

    // The other handle works on in the number it took.
    HGLOBAL second = makeDib(30, 20, 8, [](int x, int y) { return x + 7 * y; });
    ASSERT_EQ(dcm().handlewritedib(other, second, 0), 1);
    ASSERT_EQ(dcm().saveframes(other), 1);
    ASSERT_EQ(dcm().handlecommit_file(other, next.c_str()), 1);
    EXPECT_EQ(dcm().handledestroy(other), 1);
    EXPECT_TRUE(dcmtkReads(next));
    EXPECT_NE(readAll(next), saved);
    EXPECT_EQ(filesNamed(work, "QXDCMWRK"), 0);
    EXPECT_EQ(readAll(target), saved);
    GlobalFree(second);
    GlobalFree(dib);
    useTempFolder("");
}
#endif

#if !defined(_WIN32)
// A commit's copy is made as a new file of the target's folder would be (a
// folder that gives new files its own group), also on another file system
// than the work file's.
TEST(HostHandle, ACommitCopiesWhereTheWorkFileCannotBeTheTarget) {
    ASSERT_TRUE(dcm().ok);
    const std::string groupFolder = scratch() + "/grouped", shm = "/dev/shm/qxcommit" + std::to_string(getpid());
    int status = 0;
    qxtest::runCommand("mkdir -p " + groupFolder + " && chgrp nogroup " + groupFolder + " && chmod 2777 " +
                           groupFolder + " 2>&1",
                       status);
    const bool grouped = status == 0;
    qxtest::runCommand("mkdir -p " + shm, status);
    const bool otherSystem = status == 0;
    struct Case {
        const char* what;
        bool usable;
        std::string work, folder;
    } cases[] = {{"folder of another group", grouped, scratch() + "/copied", groupFolder},
                 {"work file on another file system", otherSystem, shm, scratch()}};
    HGLOBAL dib = makeDib(30, 20, 8, [](int x, int y) { return x + 5 * y; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.usable) continue;
        ASSERT_TRUE(useTempFolder(c.work));
        const std::string first = c.folder + "/copy1.dcm", second = c.folder + "/copy2.dcm";
        std::ofstream(first) << "old";
        HGLOBAL h = dcm().handlecreate_stream();
        ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
        ASSERT_EQ(dcm().saveframes(h), 1);
        ASSERT_EQ(dcm().handlecommit_file(h, first.c_str()), 1);
        const std::vector<unsigned char> saved = readAll(first);
        EXPECT_TRUE(dcmtkReads(first));
        if (c.folder == groupFolder) {
            EXPECT_EQ(qxtest::runTool("stat -c %G " + first), "nogroup\n");
        }
        // The target is a file of its own: changing it changes no later one.
        changeInPlace(first);
        EXPECT_EQ(dcm().handlecommit_file(h, second.c_str()), 1);
        EXPECT_EQ(readAll(second), saved);
        EXPECT_EQ(dcm().handledestroy(h), 1);
        EXPECT_EQ(filesNamed(c.work, "QXDCMWRK"), 0);
        EXPECT_EQ(filesNamed(c.folder, ".qx"), 0);
    }
    GlobalFree(dib);
    useTempFolder("");
    qxtest::runCommand("rm -rf " + shm, status);
    if (!grouped || !otherSystem) GTEST_SKIP() << "chgrp or /dev/shm not usable here";
}
#endif

TEST(HostHandle, ACommitRemovesTheSiblingsOfKilledHostsAndKeepsThoseInUseOrOfTheUser) {
    ASSERT_TRUE(dcm().ok);
    const std::string target = scratch() + "/siblings.dcm";
    std::ofstream(target) << "old contents";
    // Siblings that killed commits left (empty, or a copy cut short), one of
    // a live commit, and a user's files named like them.
    std::ofstream(target + ".qx000");
    std::ofstream(target + ".qx001") << "cut sh";
    std::ofstream(target + ".qx003") << "live";
    const std::vector<std::string> users = {".qx1", ".qxold", ".qx000.bak", ".WRK"};
    for (const std::string& ending : users) std::ofstream(target + ending) << ending;
    HANDLE live = holdAsAHost(target + ".qx003");
    ASSERT_NE(live, INVALID_HANDLE_VALUE);

    HGLOBAL h = dcm().handlecreate_stream();
    HGLOBAL dib = makeDib(4, 3, 8, [](int x, int y) { return x + 4 * y; });
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    GlobalFree(dib);
    ASSERT_EQ(dcm().saveframes(h), 1);
    ASSERT_EQ(dcm().handlecommit_file(h, target.c_str()), 1);
    HGLOBAL back = 0;
    ASSERT_EQ(dcm().readfiledib(target.c_str(), 0, 0, 0, &back, 0, nullptr, 0), 1);
    EXPECT_EQ(DibView(back).index(3, 2), 11u);
    GlobalFree(back);
    for (const char* gone : {".qx000", ".qx001", ".qx002"}) EXPECT_FALSE(exists(target + gone)) << gone;
    EXPECT_EQ(readAll(target + ".qx003").size(), 4u);
    for (const std::string& ending : users) EXPECT_EQ(readAll(target + ending).size(), ending.size()) << ending;

    EXPECT_EQ(dcm().handledestroy(h), 1);

    // Its host gone, the live one is a leftover for the next commit.
    CloseHandle(live);
    h = dcm().handlecreate_file(target.c_str());
    dib = makeDib(2, 2, 8, [](int x, int y) { return x + y; });
    ASSERT_EQ(dcm().handlewritedib(h, dib, 0), 1);
    GlobalFree(dib);
    ASSERT_EQ(dcm().saveframes(h), 1);
    EXPECT_EQ(dcm().handledestroy(h), 1);
    EXPECT_FALSE(exists(target + ".qx003"));
    for (const std::string& ending : users) EXPECT_EQ(readAll(target + ending).size(), ending.size()) << ending;
}
