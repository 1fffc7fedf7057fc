// A read handle's later calls: what they report follows the file as it is
// at each call (a handle takes its earlier read again only while the file is
// unchanged), and each call writes the same reading trace as a fresh read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "dicom/engine/test_host.h"
#include "tests/support/dicombytes.h"

using namespace hosttest;

namespace {

// A 4 x 4 grey image of the patient name given (eight characters), with
// private elements (one by default), which the read warns of.
std::string imageFile(const std::string& name, int privates = 1) {
    dicombytes::Bytes f;
    f.b = dicombytes::metaHeader("1.2.840.10008.1.2.1", "1.2.3.4 ");
    f.text(0x0008, 0x0060, "CS", "OT");
    f.text(0x0010, 0x0010, "PN", name);
    f.us(0x0028, 0x0002, 1);
    f.text(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    f.us(0x0028, 0x0010, 4);
    f.us(0x0028, 0x0011, 4);
    f.us(0x0028, 0x0100, 8);
    f.us(0x0028, 0x0101, 8);
    f.us(0x0028, 0x0102, 7);
    f.us(0x0028, 0x0103, 0);
    for (int n = 0, group = 0x0029; n < privates; group += 2) {
        f.text(unsigned(group), 0x0010, "LO", "MAKER ");
        for (unsigned e = 0x1000; e <= 0x10FF && n < privates; ++e, ++n) f.text(unsigned(group), e, "LO", "PRIVATE ");
    }
    std::string pixels;
    for (int i = 0; i < 16; ++i) pixels += char(i * 16);
    f.header(0x7FE0, 0x0010, "OB", uint32_t(pixels.size()));
    f.b += pixels;
    return f.b;
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
    return bool(f);
}

std::string patientName(HGLOBAL h) {
    char buf[64] = {};
    Int32 number = 0;
    const Int16 n = dcm().handlereturnvalue(h, 0x0010, 0x0010, 40, buf, &number, nullptr);
    return n < 0 ? std::string("(none)") : std::string(buf);
}

#if !defined(_WIN32)
// Writes the same number of bytes over the file's patient name, in place
// (the file keeps its index and size); keepTime puts its last write time
// back, so that only the status change time tells the rewrite.
bool rewriteName(const std::string& path, const std::string& from, const std::string& to, bool keepTime) {
    struct stat before {};
    if (stat(path.c_str(), &before) != 0) return false;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t at = all.find(from);
    if (at == std::string::npos || from.size() != to.size()) return false;
    f.seekp(std::streamoff(at));
    f.write(to.data(), std::streamsize(to.size()));
    f.close();
    if (!keepTime) return true;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Standard error of the process while f runs.
template <class F>
std::string standardError(F f) {
    const std::string path = scratch() + "/stderr.txt";
    std::fflush(stderr);
    const int saved = dup(2);
    const int to = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || to < 0) return "(not captured)";
    dup2(to, 2);
    close(to);
    f();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    const std::vector<unsigned char> text = readAll(path);
    return std::string(text.begin(), text.end());
}
#endif

}  // namespace

TEST(HostHandleReads, ALaterCallReportsTheFileAsItIsThen) {
    ASSERT_TRUE(dcm().ok);
#if defined(_WIN32)
    GTEST_SKIP() << "the file times are set through the Linux calls";
#else
    // What happens to the file between the handle's first call and its later ones.
    enum Change { None, InPlace, InPlaceSameWriteTime, Replaced, Removed };
    struct Case {
        const char* name;
        Change change;
        bool aged;  // the file was written well before the handle was made
        const char* later;
    } cases[] = {
        {"unchanged", None, true, "AAAAAAAA"},
        {"unchanged-fresh", None, false, "AAAAAAAA"},
        {"in-place", InPlace, true, "BBBBBBBB"},
        {"in-place-same-write-time", InPlaceSameWriteTime, true, "BBBBBBBB"},
        {"in-place-same-write-time-fresh", InPlaceSameWriteTime, false, "BBBBBBBB"},
        {"replaced", Replaced, true, "CCCCCCCC"},
        {"removed", Removed, true, "(none)"},
    };
    auto path = [](const Case& c) { return scratch() + "/later_" + c.name + ".dcm"; };
    for (const Case& c : cases) {
        if (c.aged) {
            ASSERT_TRUE(writeFile(path(c), imageFile("AAAAAAAA")));
        }
    }
    // The file systems' clocks tick at most every two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c);
        if (!c.aged) {
            ASSERT_TRUE(writeFile(file, imageFile("AAAAAAAA")));
        }
        HGLOBAL h = dcm().handlefromfile(file.c_str());
        ASSERT_NE(h, HGLOBAL(0));
        EXPECT_EQ(patientName(h), "AAAAAAAA");  // a later call on the unchanged file
        switch (c.change) {
            case None: break;
            case InPlace: ASSERT_TRUE(rewriteName(file, "AAAAAAAA", "BBBBBBBB", false)); break;
            case InPlaceSameWriteTime: ASSERT_TRUE(rewriteName(file, "AAAAAAAA", "BBBBBBBB", true)); break;
            case Replaced: {
                const std::string next = file + ".next";
                ASSERT_TRUE(writeFile(next, imageFile("CCCCCCCC")));
                ASSERT_EQ(std::rename(next.c_str(), file.c_str()), 0);
                break;
            }
            case Removed: ASSERT_EQ(std::remove(file.c_str()), 0); break;
        }
        EXPECT_EQ(patientName(h), c.later);
        char pi[20] = {};
        Int16 w = 0, ht = 0, frames = 0;
        EXPECT_EQ(dcm().handlereturninfo(h, pi, &w, &ht, nullptr, nullptr, nullptr, &frames, 0),
                  c.change == Removed ? -1 : 1);
        EXPECT_EQ(dcm().loadframes(h), c.change == Removed ? -1 : 1);
        if (c.change != Removed) {
            EXPECT_EQ(patientName(h), c.later);  // and again, unchanged since
        }
        EXPECT_EQ(dcm().handledestroy(h), 1);
    }
#endif
}

TEST(HostHandleReads, EveryCallWritesTheTraceOfAFreshRead) {
    ASSERT_TRUE(dcm().ok);
#if defined(_WIN32)
    GTEST_SKIP() << "standard error is taken over through the Linux calls";
#else
    const std::string file = scratch() + "/trace.dcm";
    ASSERT_TRUE(writeFile(file, imageFile("TRACE^ME")));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    HGLOBAL h = 0;
    // Made and described: the trace, then the read's warnings.
    const std::string made = standardError([&] { h = dcm().handlefromfile(file.c_str()); });
    ASSERT_NE(h, HGLOBAL(0));
    EXPECT_NE(made.find("(0x0010,0x0010)"), std::string::npos) << made;
    EXPECT_NE(made.find("<TRACE^ME>"), std::string::npos) << made;
    EXPECT_NE(made.find("(0x0029,0x1000)  ?  - Warning"), std::string::npos) << made;
    // A value: the trace alone, as a fresh read writes it.
    const std::string value = standardError([&] { patientName(h); });
    EXPECT_FALSE(value.empty());
    EXPECT_EQ(made.compare(0, value.size(), value), 0) << value;
    EXPECT_EQ(standardError([&] { patientName(h); }), value);
    // The frames: the trace and the warnings again.
    EXPECT_EQ(standardError([&] { EXPECT_EQ(dcm().loadframes(h), 1); }), made);
    // Another handle's first read of the same file writes the same.
    HGLOBAL other = 0;
    EXPECT_EQ(standardError([&] { other = dcm().handlefromfile(file.c_str()); }), made);
    EXPECT_EQ(dcm().handledestroy(other), 1);
    EXPECT_EQ(dcm().handledestroy(h), 1);
#endif
}

TEST(HostHandleReads, ALongTraceIsWrittenAgainWholeAndLeavesNoFile) {
    ASSERT_TRUE(dcm().ok);
#if defined(_WIN32)
    GTEST_SKIP() << "standard error is taken over through the Linux calls";
#else
    // Some 60,000 lines of trace and as many warnings: more than the read
    // keeps in memory. They go to a file of the temporary folder or, where
    // none can be made there, stay in memory.
    const std::string file = scratch() + "/longtrace.dcm";
    ASSERT_TRUE(writeFile(file, imageFile("LONG^TRC", 60000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    for (const bool folderThere : {true, false}) {
        SCOPED_TRACE(folderThere ? "temporary folder" : "no temporary folder");
        const std::string temp = scratch() + (folderThere ? "/spill" : "/missing");
        if (folderThere) {
            ASSERT_TRUE(useTempFolder(temp));
        } else {
            ASSERT_EQ(setenv("TMPDIR", temp.c_str(), 1), 0);
        }
        HGLOBAL h = 0;
        const std::string made = standardError([&] { h = dcm().handlefromfile(file.c_str()); });
        ASSERT_NE(h, HGLOBAL(0));
        EXPECT_GT(made.size(), size_t(10) << 20);
        EXPECT_NE(made.find("(0x0029,0x1000)  ?  - Warning"), std::string::npos);
        const std::string loaded = standardError([&] { EXPECT_EQ(dcm().loadframes(h), 1); });
        EXPECT_EQ(loaded.size(), made.size());
        EXPECT_TRUE(loaded == made);
        if (folderThere) {
            EXPECT_TRUE(std::filesystem::is_empty(temp));
        }
        EXPECT_EQ(dcm().handledestroy(h), 1);
        if (folderThere) {
            EXPECT_TRUE(std::filesystem::is_empty(temp));
        }
    }
    useTempFolder("");
#endif
}
