// Many pages and large plain pages through QXTIF32's exports, loaded as a
// host loads it: IFD chains whose counts, first entries and next offsets fall
// on every side of a read's reach, in files and memory images, and files
// changed where only their stamps tell (not on Windows); a file of
// hundreds of pages made by tiffcp, page by page as tiffinfo and libtiff see
// it; uncompressed pages of several megabytes written new and appended, read
// back by libtiff.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dibfile.h"
#include "tiff/test_hostlib.h"
#include "tiff/test_tiffbuilder.h"
#include "tiff/test_writehost.h"

using namespace tifftest;

namespace {

// An IFD of `entries` entries: ImageWidth first (or NewSubfileType 1 for a
// reduced image), then tags the reader passes over.
Ifd ifdOf(uint32_t width, uint32_t entries, bool reduced = false) {
    Ifd ifd;
    if (reduced) ifd.entries.push_back(longEntry(254, 1));
    ifd.entries.push_back(longEntry(256, width));
    ifd.entries.push_back(longEntry(257, 3));
    ifd.entries.push_back(longEntry(273, 8));
    while (ifd.entries.size() < entries) ifd.entries.push_back(shortEntry(uint16_t(40000 + ifd.entries.size()), 7));
    return ifd;
}

uint32_t get32(const std::vector<BYTE>& b, size_t at, bool motorola) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(b[at + size_t(motorola ? 3 - i : i)]) << (8 * i);
    return v;
}

void put32(std::vector<BYTE>& b, size_t at, uint32_t v, bool motorola) {
    for (int i = 0; i < 4; ++i) b[at + size_t(motorola ? 3 - i : i)] = BYTE(v >> (8 * i));
}

uint32_t get16(const std::vector<BYTE>& b, size_t at, bool motorola) {
    return motorola ? uint32_t(b[at] << 8 | b[at + 1]) : uint32_t(b[at + 1] << 8 | b[at]);
}

// The position of IFD k's next offset.
size_t nextOffsetAt(const std::vector<BYTE>& b, int k, bool motorola) {
    uint32_t ifd = get32(b, 4, motorola);
    for (int i = 0; i < k; ++i) ifd = get32(b, ifd + 2 + 12 * get16(b, ifd, motorola), motorola);
    return ifd + 2 + 12 * get16(b, ifd, motorola);
}

class ManyPages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib.library.loaded()) << lib.library.error();
        dir = qxtest::tempDir("tiff_manypages");
    }

    // The page count and every page's width, through the file and the memory
    // forms; both must agree.
    std::vector<Int32> widths(const std::vector<BYTE>& image, Int16* pageCount) {
        const std::string path = dir + "/chain.tif";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                    std::streamsize(image.size()));
        return widthsOf(path, image, pageCount);
    }

    // The same for a file that holds image.
    std::vector<Int32> widthsOf(const std::string& path, const std::vector<BYTE>& image, Int16* pageCount) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(image.size()));
        void* p = GlobalLock(block);
        std::memcpy(p, image.data(), image.size());
        std::vector<Int32> out;
        Int32 w = 0, h = 0, map = 0;
        Int16 compression = 0, pages = 0, bits = 0;
        *pageCount = lib.getinfo(path.c_str(), 0, &w, &h, &compression, &map, &pages, &bits) == 1 ? pages : -1;
        for (Int16 page = 0; page < *pageCount + 1; ++page) {
            Int32 fw = 0, mw = 0;
            Int32 rf = lib.getinfo(path.c_str(), page, &fw, &h, &compression, &map, &pages, &bits);
            Int32 rm = lib.getinfostream(p, Int32(image.size()), page, &mw, &h, &compression, &map, &pages, &bits);
            EXPECT_EQ(rf, rm) << "page " << page;
            EXPECT_EQ(fw, mw) << "page " << page;
            if (page < *pageCount) {
                EXPECT_EQ(rf, 1) << "page " << page;
                out.push_back(fw);
            } else {
                EXPECT_EQ(rf, -1) << "a page past the count";
            }
        }
        GlobalUnlock(block);
        GlobalFree(block);
        return out;
    }

    Qxtif lib;
    std::string dir;
};

TEST_F(ManyPages, ChainsFoundWhereverTheirFieldsLie) {
    enum Edit { kNone, kLastNextPastEnd, kLastNextNearEnd, kLastNextInLastByte, kLastPointsToItself };
    struct Case {
        const char* what;
        std::vector<Ifd> ifds;
        Edit edit;
        size_t tail;
        std::vector<Int32> widths;  // the pages found
    } cases[] = {
        // Counts of entries whose next offset lies just inside, at and past a
        // kilobyte from the IFD, and far beyond it.
        {"wide IFDs", {ifdOf(11, 4), ifdOf(12, 83), ifdOf(13, 84), ifdOf(14, 85), ifdOf(15, 86), ifdOf(16, 300)},
         kNone, 0, {11, 12, 13, 14, 15, 16}},
        {"reduced images between and last",
         {ifdOf(21, 90, true), ifdOf(22, 3), ifdOf(23, 170, true), ifdOf(24, 84), ifdOf(25, 5, true)},
         kNone, 16, {22, 24}},
        // The chain ends where the next IFD cannot be read; the pages before it stay.
        {"next offset past the end", {ifdOf(31, 4), ifdOf(32, 85)}, kLastNextPastEnd, 64, {31, 32}},
        {"next IFD's count in the last two bytes", {ifdOf(41, 84), ifdOf(42, 4)}, kLastNextNearEnd, 0, {41, 42}},
        {"next IFD at the last byte", {ifdOf(51, 3), ifdOf(52, 200)}, kLastNextInLastByte, 0, {51, 52}},
        {"last IFD points to itself", {ifdOf(61, 3), ifdOf(62, 100), ifdOf(63, 84)}, kLastPointsToItself, 8,
         {61, 62}},
    };
    for (const Case& c : cases)
        for (bool motorola : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (motorola ? " (MM)" : " (II)"));
            std::vector<BYTE> image = buildTiff(motorola, c.ifds, c.tail);
            const size_t last = nextOffsetAt(image, int(c.ifds.size()) - 1, motorola);
            const uint32_t size = uint32_t(image.size());
            if (c.edit == kLastNextPastEnd) put32(image, last, size + 4096, motorola);
            if (c.edit == kLastNextNearEnd) {
                // Two bytes of an entry count of 1 and nothing after them.
                image.push_back(motorola ? 0 : 1);
                image.push_back(motorola ? 1 : 0);
                put32(image, last, size, motorola);
            }
            if (c.edit == kLastNextInLastByte) put32(image, last, size - 1, motorola);
            if (c.edit == kLastPointsToItself) {
                uint32_t ifd = get32(image, 4, motorola);
                for (size_t k = 0; k + 1 < c.ifds.size(); ++k) ifd = get32(image, nextOffsetAt(image, int(k), motorola), motorola);
                put32(image, last, ifd, motorola);
            }
            Int16 pages = 0;
            std::vector<Int32> got = widths(image, &pages);
            EXPECT_EQ(pages, Int16(c.widths.size()));
            EXPECT_EQ(got, c.widths);
        }
}

// A file's chain is taken from an earlier call only while every byte that a
// walk would read is unchanged: each file below is read, then rewritten in
// place at the same size with one change, and read again. Memory images are
// always walked afresh, so the file must give what the memory image gives.
TEST_F(ManyPages, AChainReadBeforeIsWalkedAgainWhenItsBytesChange) {
    enum Edit { kNextCut, kMarkedReduced, kBackIntoChain, kToItself, kOnIntoTail, kCountChanged, kTailCountNowZero };
    struct Case {
        const char* what;
        Edit edit;
        Int16 pages;
    } cases[] = {
        {"a next offset cut to 0", kNextCut, 11},
        {"an image marked reduced", kMarkedReduced, 19},
        {"the last IFD leads back into the chain", kBackIntoChain, 20},
        {"the last IFD points to itself", kToItself, 19},
        {"the last IFD leads on to a new IFD in the tail", kOnIntoTail, 21},
        {"an IFD's entry count changed", kCountChanged, 8},
        {"the IFD after the last, unreadable before, now without entries", kTailCountNowZero, 21},
    };
    constexpr int kIfds = 20;
    constexpr size_t kTail = 64;
    for (const Case& c : cases)
        for (bool motorola : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (motorola ? " (MM)" : " (II)"));
            std::vector<Ifd> ifds;
            for (int k = 0; k < kIfds; ++k) ifds.push_back(ifdOf(uint32_t(100 + k), 4));
            std::vector<BYTE> image = buildTiff(motorola, ifds, kTail);
            const uint32_t size = uint32_t(image.size());
            const size_t last = nextOffsetAt(image, kIfds - 1, motorola);
            auto ifdAt = [&](int k) { return k == 0 ? get32(image, 4, motorola) : get32(image, nextOffsetAt(image, k - 1, motorola), motorola); };
            auto put16 = [&](size_t at, uint32_t v) {
                image[at + (motorola ? 1 : 0)] = BYTE(v);
                image[at + (motorola ? 0 : 1)] = BYTE(v >> 8);
            };
            if (c.edit == kTailCountNowZero) {
                // An entry count of 1 six bytes before the end: its entry cannot be read.
                put16(size - 6, 1);
                put32(image, last, size - 6, motorola);
            }
            Int16 pages = 0;
            widths(image, &pages);
            EXPECT_EQ(pages, kIfds);
            switch (c.edit) {
                case kNextCut: put32(image, nextOffsetAt(image, 10, motorola), 0, motorola); break;
                case kMarkedReduced: {
                    const size_t entry = ifdAt(5) + 2;
                    put16(entry, 254);
                    put32(image, entry + 8, 1, motorola);
                    break;
                }
                case kBackIntoChain: put32(image, last, ifdAt(3), motorola); break;
                case kToItself: put32(image, last, ifdAt(kIfds - 1), motorola); break;
                case kOnIntoTail: {
                    const size_t at = size - kTail;
                    put16(at, 1);
                    put16(at + 2, 256);
                    put16(at + 4, 4);
                    put32(image, at + 6, 1, motorola);
                    put32(image, at + 10, 777, motorola);
                    put32(image, at + 14, 0, motorola);
                    put32(image, last, uint32_t(at), motorola);
                    break;
                }
                case kCountChanged: put16(ifdAt(7), 3); break;
                case kTailCountNowZero: put16(size - 6, 0); break;
            }
            ASSERT_EQ(image.size(), size);
            const std::vector<Int32> after = widths(image, &pages);
            EXPECT_EQ(pages, c.pages);
            if (c.edit == kOnIntoTail && !after.empty()) {
                EXPECT_EQ(after.back(), 777);
            }
        }
}

#ifndef _WIN32
// A chain is taken on its file's stamps only while they are those the file
// had when the chain was walked: each file below, old enough for its stamps
// to count, is read twice, then changed at the same size with its last write
// set back to what it was, in place (only the status change moves) or by a
// new file put in its place (another file index), and read again.
TEST_F(ManyPages, AChainTakenOnItsStampsIsWalkedAgainOnceTheyChange) {
    enum Edit { kNextCut, kMarkedReduced, kLastWidth };
    struct Case {
        const char* what;
        Edit edit;
        bool inPlace;
        Int16 pages;
    } cases[] = {
        {"a next offset cut to 0, in place", kNextCut, true, 11},
        {"an image marked reduced, in place", kMarkedReduced, true, 19},
        {"a next offset cut to 0, a new file", kNextCut, false, 11},
        {"an image marked reduced, a new file", kMarkedReduced, false, 19},
        // The last IFD read is the one whose bytes are kept with the chain.
        {"the last page's width, in place", kLastWidth, true, 20},
        {"the last page's width, a new file", kLastWidth, false, 20},
    };
    constexpr int kIfds = 20;
    std::vector<std::vector<BYTE>> images;
    std::vector<std::string> paths;
    for (size_t k = 0; k < std::size(cases); ++k) {
        std::vector<Ifd> ifds;
        for (int i = 0; i < kIfds; ++i) ifds.push_back(ifdOf(uint32_t(200 + i + 10 * k), 4));
        images.push_back(buildTiff(false, ifds, 32));
        paths.push_back(dir + "/stamped" + std::to_string(k) + ".tif");
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(images.back().data()), std::streamsize(images.back().size()));
    }
    // Stamps younger than two seconds prove nothing.
    ::usleep(2200000);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        std::vector<BYTE>& image = images[k];
        const std::string& path = paths[k];
        Int16 pages = 0;
        const std::vector<Int32> first = widthsOf(path, image, &pages);
        EXPECT_EQ(pages, kIfds);
        EXPECT_EQ(widthsOf(path, image, &pages), first);
        switch (c.edit) {
            case kNextCut: put32(image, nextOffsetAt(image, 10, false), 0, false); break;
            case kMarkedReduced: {
                const size_t entry = get32(image, nextOffsetAt(image, 4, false), false) + 2;
                image[entry] = 254;
                image[entry + 1] = 0;
                put32(image, entry + 8, 1, false);
                break;
            }
            case kLastWidth: {
                const size_t ifd = get32(image, nextOffsetAt(image, kIfds - 2, false), false);
                put32(image, ifd + 2 + 8, get32(image, ifd + 2 + 8, false) + 1, false);
                break;
            }
        }
        struct stat was {};
        ASSERT_EQ(::stat(path.c_str(), &was), 0);
        const std::string writeTo = c.inPlace ? path : path + ".new";
        {
            std::fstream f(writeTo, c.inPlace ? std::ios::binary | std::ios::in | std::ios::out
                                              : std::ios::binary | std::ios::out | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
            ASSERT_TRUE(f.good());
        }
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, writeTo.c_str(), times, 0), 0);
        if (!c.inPlace) {
            ASSERT_EQ(std::rename(writeTo.c_str(), path.c_str()), 0);
        }
        struct stat now {};
        ASSERT_EQ(::stat(path.c_str(), &now), 0);
        ASSERT_EQ(now.st_size, was.st_size);
        ASSERT_TRUE(now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec);
        EXPECT_EQ(now.st_ino == was.st_ino, c.inPlace);
        const std::vector<Int32> after = widthsOf(path, image, &pages);
        EXPECT_EQ(pages, c.pages);
        if (c.edit == kLastWidth && after.size() == first.size()) {
            EXPECT_EQ(after.back(), first.back() + 1);
        }
    }
}

// What a page's values and pixels come to when they are asked for again by
// the file's name: what the memory image of the same bytes gives, page by
// page, in three rounds, whether the IFD's values lie within the bytes one
// read of it brings or beyond them; and again once the first and the last
// page's widths have changed in place, size and last write kept.
TEST_F(ManyPages, PagesAskedForAgainByNameAreWhatTheirBytesSay) {
    constexpr int kPages = 20;
    // A grey page of `strips` strips of one row, its offsets and counts an
    // array where there are several.
    auto grey = [](uint32_t width, uint32_t strips, std::vector<Entry> more) {
        Ifd ifd;
        ifd.entries = {longEntry(256, width), longEntry(257, strips), shortEntry(258, 8), shortEntry(262, 1)};
        std::vector<uint32_t> offsets(strips, 8), counts(strips, width);
        ifd.entries.push_back(Entry{273, 4, strips, offsets});
        ifd.entries.push_back(shortEntry(278, 1));
        ifd.entries.push_back(Entry{279, 4, strips, counts});
        ifd.entries.insert(ifd.entries.end(), more.begin(), more.end());
        return ifd;
    };
    const Entry resolution{282, 5, 1, {72, 1}};
    std::vector<uint32_t> map(3 * 256);
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint32_t(i * 85 % 65536);
    std::vector<Entry> padding;
    for (int i = 0; i < 100; ++i) padding.push_back(shortEntry(uint16_t(40000 + i), 7));
    // Those whose every value lies within the IFD's read last, so that they
    // are still kept from before the change when they are read after it.
    struct Case {
        const char* what;
        std::function<Ifd(int)> ifd;
        bool motorola;
    } cases[] = {
        // 300 offsets and counts: more than one read of the IFD brings.
        {"strip arrays past the IFD's read", [&](int k) { return grey(uint32_t(8 + k), 300, {}); }, false},
        {"a colour map",
         [&](int k) {
             Ifd ifd = grey(uint32_t(8 + k), 2, {Entry{320, 3, uint32_t(map.size()), map}});
             ifd.entries[3] = shortEntry(262, 3);
             return ifd;
         },
         false},
        {"an IFD of more than a kilobyte", [&](int k) { return grey(uint32_t(8 + k), 2, padding); }, false},
        // A type whose size the reader does not know, its value behind the IFD.
        {"a value of an unknown type",
         [&](int k) { return grey(uint32_t(8 + k), 2, {Entry{40100, 99, 2, {7, 9}}, resolution}); }, false},
        {"values just behind each IFD (II)", [&](int k) { return grey(uint32_t(8 + k), 3, {resolution}); }, false},
        {"values just behind each IFD (MM)", [&](int k) { return grey(uint32_t(8 + k), 3, {resolution}); }, true},
    };
    struct Got {
        Int32 result = 0, width = 0, height = 0, map = 0;
        Int16 compression = 0, pages = 0, bits = 0;
        std::vector<BYTE> dib;
        bool operator==(const Got& o) const {
            return result == o.result && width == o.width && height == o.height && map == o.map &&
                   compression == o.compression && pages == o.pages && bits == o.bits && dib == o.dib;
        }
    };
    auto take = [](Got& g, Int32 result, HGLOBAL dib) {
        if (dib) {
            const auto* p = static_cast<const BYTE*>(GlobalLock(dib));
            g.dib.assign(p, p + GlobalSize(dib));
            GlobalUnlock(dib);
            GlobalFree(dib);
        }
        g.result = result;
    };
    auto byName = [&](const std::string& path, Int16 page) {
        Got g;
        EXPECT_EQ(lib.getinfo(path.c_str(), page, &g.width, &g.height, &g.compression, &g.map, &g.pages, &g.bits), 1);
        HGLOBAL dib = 0;
        take(g, lib.readtiffiledib(path.c_str(), 0, 0, page, &dib, 0, nullptr, 0), dib);
        return g;
    };
    auto inMemory = [&](const std::vector<BYTE>& image, Int16 page) {
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(image.size()));
        void* p = GlobalLock(block);
        std::memcpy(p, image.data(), image.size());
        Got g;
        lib.getinfostream(p, Int32(image.size()), page, &g.width, &g.height, &g.compression, &g.map, &g.pages, &g.bits);
        HGLOBAL dib = 0;
        take(g, lib.readtiffiledibstream(p, Int32(image.size()), 0, 0, page, &dib, 0, nullptr, 0), dib);
        GlobalUnlock(block);
        GlobalFree(block);
        return g;
    };
    std::vector<std::vector<BYTE>> images;
    std::vector<std::string> paths;
    for (size_t c = 0; c < std::size(cases); ++c) {
        std::vector<Ifd> ifds;
        for (int k = 0; k < kPages; ++k) ifds.push_back(cases[c].ifd(k));
        images.push_back(buildTiff(cases[c].motorola, ifds, 64));
        paths.push_back(dir + "/again" + std::to_string(c) + ".tif");
        std::ofstream(paths.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(images.back().data()), std::streamsize(images.back().size()));
    }
    // Stamps younger than two seconds prove nothing.
    ::usleep(2200000);
    auto everyPage = [&](size_t c, const char* when) {
        for (int round = 0; round < 3; ++round)
            for (Int16 page = 0; page < kPages; ++page) {
                const Got file = byName(paths[c], page), memory = inMemory(images[c], page);
                EXPECT_EQ(file.result, 1) << cases[c].what << ", " << when << ", round " << round << ", page " << page;
                EXPECT_TRUE(file == memory) << cases[c].what << ", " << when << ", round " << round << ", page "
                                            << page;
            }
        // Pages that are not there fail by name as in memory, their values 0.
        for (const Int16 page : {Int16(-1), Int16(kPages)}) {
            Int32 width = 7, height = 7, map = 7;
            Int16 compression = 7, pages = 7, bits = 7;
            EXPECT_EQ(lib.getinfo(paths[c].c_str(), page, &width, &height, &compression, &map, &pages, &bits), -1)
                << cases[c].what << ", " << when << ", page " << page;
            EXPECT_EQ(width | height | map | compression | pages | bits, 0) << cases[c].what << ", page " << page;
        }
    };
    // One file at a time, so that what was kept of it before the change is
    // still kept after it.
    for (size_t c = 0; c < std::size(cases); ++c) {
        everyPage(c, "as written");
        std::vector<BYTE>& image = images[c];
        const bool mm = cases[c].motorola;
        const size_t first = get32(image, 4, mm), last = get32(image, nextOffsetAt(image, kPages - 2, mm), mm);
        for (const size_t ifd : {first, last}) put32(image, ifd + 2 + 8, get32(image, ifd + 2 + 8, mm) + 1, mm);
        struct stat was {};
        ASSERT_EQ(::stat(paths[c].c_str(), &was), 0);
        {
            std::fstream f(paths[c], std::ios::binary | std::ios::in | std::ios::out);
            f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
            ASSERT_TRUE(f.good());
        }
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, paths[c].c_str(), times, 0), 0);
        everyPage(c, "at once after the change");
    }
    // The newest first: the library keeps the chains of a few files only.
    ::usleep(2200000);
    for (size_t c = std::size(cases); c-- > 0;) everyPage(c, "settled after the change");
}

// A page of a file whose stamps have settled comes as a fresh walk and page 0
// give it, at every call: a file whose page 0 is unusable fails every page
// at every call, and one whose page 0 turns unusable in place (size and last
// write kept) fails from then on, before and after its new stamps settle.
TEST_F(ManyPages, EveryCallOnASettledFileSeesPageZeroAsItIs) {
    constexpr int kPages = 20;
    auto image = [](uint32_t firstWidth, int unusable = 0) {
        std::vector<Ifd> ifds;
        for (int i = 0; i < kPages; ++i) ifds.push_back(page(i == unusable ? firstWidth : uint32_t(24 + i), 3));
        return buildTiff(false, ifds);
    };
    const std::string bad = dir + "/firstunusable.tif", good = dir + "/firstusable.tif",
                      middle = dir + "/middleunusable.tif";
    auto write = [](const std::string& path, const std::vector<BYTE>& bytes, std::ios::openmode mode) {
        std::fstream f(path, std::ios::binary | std::ios::out | mode);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return f.good();
    };
    ASSERT_TRUE(write(bad, image(0), std::ios::trunc));
    ASSERT_TRUE(write(good, image(16), std::ios::trunc));
    ASSERT_TRUE(write(middle, image(0, 7), std::ios::trunc));
    // getinfo of page 7: its width, or -1 (every value then 0).
    auto width = [&](const std::string& path) {
        Int32 w = 7, h = 7, map = 7;
        Int16 compression = 7, pages = 7, bits = 7;
        const Int32 result = lib.getinfo(path.c_str(), 7, &w, &h, &compression, &map, &pages, &bits);
        if (result != 1) return (w | h | map | compression | pages | bits) == 0 ? Int32(-1) : Int32(-2);
        return pages == kPages && bits == 1 && h == 3 ? w : Int32(-3);
    };
    auto read = [&](const std::string& path, std::vector<BYTE>* bytes = nullptr) {
        HGLOBAL dib = 0;
        const Int32 result = lib.readtiffiledib(path.c_str(), 0, 0, 7, &dib, 0, nullptr, 0);
        if (dib && bytes) {
            const auto* p = static_cast<const BYTE*>(GlobalLock(dib));
            bytes->assign(p, p + GlobalSize(dib));
            GlobalUnlock(dib);
        }
        if (dib) GlobalFree(dib);
        return result;
    };
    // Stamps younger than two seconds prove nothing.
    ::usleep(2200000);
    for (int call = 0; call < 4; ++call) {
        EXPECT_EQ(read(bad), -1) << "call " << call;
        EXPECT_EQ(width(bad), -1) << "call " << call;
        // Page 0 usable, page 7 not: it fails every call, its neighbours not.
        EXPECT_EQ(width(middle), -1) << "call " << call;
        EXPECT_EQ(read(middle), -1) << "call " << call;
        HGLOBAL dib = 0;
        EXPECT_EQ(lib.readtiffiledib(middle.c_str(), 0, 0, 8, &dib, 0, nullptr, 0), 1) << "call " << call;
        if (dib) GlobalFree(dib);
    }
    std::vector<BYTE> first;
    ASSERT_EQ(read(good, &first), 1);
    for (int call = 1; call < 4; ++call) {
        std::vector<BYTE> again;
        EXPECT_EQ(read(good, &again), 1) << "call " << call;
        EXPECT_TRUE(again == first) << "call " << call;
        EXPECT_EQ(width(good), 24 + 7) << "call " << call;
    }
    struct stat was {};
    ASSERT_EQ(::stat(good.c_str(), &was), 0);
    ASSERT_TRUE(write(good, image(0), std::ios::in));
    const struct timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, good.c_str(), times, 0), 0);
    EXPECT_EQ(read(good), -1) << "at once";
    EXPECT_EQ(width(good), -1) << "at once";
    ::usleep(2200000);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(read(good), -1) << "settled, call " << call;
        EXPECT_EQ(width(good), -1) << "settled, call " << call;
    }
}

#endif  // _WIN32: the status change and the file index of POSIX

TEST_F(ManyPages, EveryPageOfAFileOfHundredsAsLibtiffReadsIt) {
    if (!haveTiffTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    // Four pictures of their own sizes and kinds, taken in turn 100 times.
    const std::string cd = "cd " + dir + " && ";
    ASSERT_TRUE(run(cd + "convert -size 41x23 plasma:fractal -depth 8 -compress none a.tif && "
                         "convert -size 37x29 gradient:black-white -depth 8 -compress lzw b.tif && "
                         "convert -size 53x17 plasma:fractal -colorspace Gray -threshold 50% -type Bilevel "
                         "-compress Group4 c.tif && "
                         "convert -size 29x31 plasma:fractal -colors 16 -type Palette -depth 4 -compress RLE d.tif"));
    std::string list;
    for (int i = 0; i < 100; ++i) list += " a.tif b.tif c.tif d.tif";
    for (const char* order : {"-L", "-B"}) {
        SCOPED_TRACE(order);
        const std::string file = dir + "/many" + order + ".tif";
        ASSERT_TRUE(run(cd + "tiffcp " + order + list + " " + file));
        // tiffinfo's widths and heights, page by page.
        std::istringstream info(qxtest::runTool("tiffinfo '" + file + "' 2>/dev/null"));
        std::vector<std::pair<Int32, Int32>> sizes;
        for (std::string line; std::getline(info, line);) {
            int w = 0, h = 0;
            if (std::sscanf(line.c_str(), " Image Width: %d Image Length: %d", &w, &h) == 2) sizes.emplace_back(w, h);
        }
        ASSERT_EQ(sizes.size(), 400u);
        for (Int16 page = 0; page < 400; ++page) {
            Int32 w = 0, h = 0, map = 0;
            Int16 compression = 0, pages = 0, bits = 0;
            ASSERT_EQ(lib.getinfo(file.c_str(), page, &w, &h, &compression, &map, &pages, &bits), 1) << page;
            EXPECT_EQ(pages, 400);
            EXPECT_EQ(std::make_pair(w, h), sizes[size_t(page)]) << "page " << page;
        }
        for (Int16 page : {0, 1, 2, 3, 201, 398, 399}) {
            SCOPED_TRACE("page " + std::to_string(page));
            HGLOBAL dib = 0;
            ASSERT_EQ(lib.readtiffiledib(file.c_str(), 0, 0, page, &dib, 0, nullptr, 0), 1);
            std::vector<BYTE> ours = dibPixels(dib);
            GlobalFree(dib);
            std::vector<BYTE> theirs = libtiffPixels(file, page);
            ASSERT_EQ(ours.size(), theirs.size());
            EXPECT_TRUE(ours == theirs);
        }
        HGLOBAL dib = 0;
        EXPECT_EQ(lib.readtiffiledib(file.c_str(), 0, 0, 400, &dib, 0, nullptr, 0), -1);
        EXPECT_EQ(dib, HGLOBAL(0));
    }
}

// A packed DIB of the given depth (24 bits, or 8 with a grey ramp) whose
// pattern differs from row to row.
HGLOBAL patternDib(int width, int height, int bits) {
    HGLOBAL h = writetest::newDib(width, height, bits, bits == 8 ? writetest::greyTable(256) : std::vector<RGBQUAD>{});
    writetest::fill(h, [](int x, int y) {
        const uint32_t v = uint32_t(x * 7 + y * 13 + (x * y >> 6));
        return (v & 255) | (v * 3 & 255) << 8 | (v * 5 & 255) << 16;
    });
    return h;
}

TEST_F(ManyPages, LargeUncompressedPagesWrittenNewAndAppendedReadBackInLibtiff) {
    if (!haveTiffTools()) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    ASSERT_NE(lib.writetiffiledib, nullptr);
    // Pages of several megabytes, whose strips and IFD go out in many blocks.
    HGLOBAL rgb = patternDib(1501, 913, 24), grey = patternDib(2999, 1001, 8);
    const std::string file = dir + "/large.tif";
    std::remove(file.c_str());
    ASSERT_EQ(lib.writetiffiledib(file.c_str(), 0, 24, 0, rgb, 0, nullptr, 0), 1);
    const std::vector<BYTE> one = fileBytes(file);
    ASSERT_EQ(lib.writetiffiledib(file.c_str(), 0, 8, 1, grey, 0, nullptr, 0), 1);
    const std::vector<BYTE> two = fileBytes(file);
    EXPECT_TRUE(run("tiffinfo -D '" + file + "'"));
    // The first page stays as it was but for the link to the second.
    ASSERT_GT(two.size(), one.size());
    const size_t link = nextOffsetAt(one, 0, false);
    size_t differ = 0;
    for (size_t i = 0; i < one.size(); ++i) differ += one[i] != two[i] && (i < link || i >= link + 4);
    EXPECT_EQ(differ, 0u);
    EXPECT_GE(get32(two, link, false), one.size()) << "the second IFD lies behind the first page";
    int page = 0;
    for (HGLOBAL dib : {rgb, grey}) {
        SCOPED_TRACE("page " + std::to_string(page));
        EXPECT_TRUE(dibPixels(dib) == libtiffPixels(file, page));
        HGLOBAL back = 0;
        ASSERT_EQ(lib.readtiffiledib(file.c_str(), 0, 0, Int16(page), &back, 0, nullptr, 0), 1);
        EXPECT_TRUE(dibPixels(back) == dibPixels(dib));
        GlobalFree(back);
        ++page;
    }
    GlobalFree(rgb);
    GlobalFree(grey);

    // Rows longer than a block each; ImageMagick refuses such widths, Pillow reads them.
    if (!run(QX_PYTHON " -c 'import PIL'")) GTEST_SKIP() << "no Pillow for the wide rows";
    HGLOBAL wide = patternDib(400000, 3, 24);
    const std::string wideFile = dir + "/wide.tif";
    std::remove(wideFile.c_str());
    ASSERT_EQ(lib.writetiffiledib(wideFile.c_str(), 0, 24, 0, wide, 0, nullptr, 0), 1);
    const std::string pillow = qxtest::runTool(QX_PYTHON " -c \"import sys; from PIL import Image; "
                                               "sys.stdout.buffer.write(Image.open('" + wideFile +
                                               "').convert('RGB').tobytes())\"");
    EXPECT_TRUE(dibPixels(wide) == std::vector<BYTE>(pillow.begin(), pillow.end()));
    GlobalFree(wide);
}

}  // namespace
