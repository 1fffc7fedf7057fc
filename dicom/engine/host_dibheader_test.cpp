// DIBs with the later header versions (108 and 124 bytes), and targets the
// user has made read-only, through the exports as a host calls them.
#include <sys/stat.h>

#include <cstring>

#include "dicom/engine/test_host.h"

using namespace hosttest;

namespace {

// The same DIB behind a header of headerSize bytes (the extra header bytes
// hold a pattern, as a V5 header's masks and colour space would).
HGLOBAL withHeader(HGLOBAL dib, DWORD headerSize) {
    // The size covers the whole block, so the palette and pixels behind the 40 header bytes move
    // as one piece, and the new block is 68 or 84 bytes longer for headers of 108 and 124.
    const DWORD size = GlobalSize(dib);
    HGLOBAL out = GlobalAlloc(GHND, size - 40 + headerSize);
    auto* s = static_cast<const BYTE*>(GlobalLock(dib));
    auto* d = static_cast<BYTE*>(GlobalLock(out));
    std::memcpy(d, s, 40);
    // None of these bytes is zero (byte 40 becomes 0xA5 ^ 0x28 = 0x8D), so a writer that looked
    // for the palette or pixels at offset 40 would produce a visibly different picture.
    for (DWORD i = 40; i < headerSize; ++i) d[i] = BYTE(0xA5 ^ i);
    std::memcpy(d + headerSize, s + 40, size - 40);
    reinterpret_cast<BITMAPINFOHEADER*>(d)->biSize = headerSize;
    GlobalUnlock(out);
    GlobalUnlock(dib);
    return out;
}

// DCMTK's decoding of a file's first frame as PGM/PPM.
std::vector<unsigned char> dcmtkPixels(const std::string& file) {
    int status = 0;
    const std::string out = file + ".pnm";
    qxtest::runCommand("dcm2pnm +op " + file + " " + out + " 2>&1", status);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function has one to return.
    EXPECT_EQ(status, 0) << file;
    return readAll(out);
}

}  // namespace

TEST(HostDibHeader, LaterHeaderVersionsAreWrittenAsTheir40ByteTwins) {
    ASSERT_TRUE(dcm().ok);
    struct Case {
        const char* what;
        int bits;
        Int16 resolution;  // 0: the DIB's own depth
    } cases[] = {
        {"24 bits", 24, 0},
        {"8-bit grey table", 8, 0},
        {"8-bit grey table at 24 bits", 8, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Thirteen pixels make rows of 39 or 13 bytes, which a DIB pads to 40 or 16, so the row
        // padding takes part too. The largest 8-bit value is 12 * 17 + 6 * 3 = 222 and fits its
        // byte.
        HGLOBAL twin = makeDib(13, 7, c.bits, [&](int x, int y) {
            return c.bits == 24 ? uint32_t(x * 19) << 16 | uint32_t(y * 33) << 8 | uint32_t(x * y) : uint32_t(x * 17 + y * 3);
        });
        const std::string plain = scratch() + "/twin40.dcm";
        ASSERT_EQ(dcm().writefiledib(plain.c_str(), c.resolution, twin, 0, nullptr, 0), 1);
        const std::vector<unsigned char> expected = dcmtkPixels(plain);
        // Without this check two failed conversions would both be empty and compare as equal.
        ASSERT_FALSE(expected.empty());
        for (DWORD header : {108u, 124u}) {
            SCOPED_TRACE(header);
            HGLOBAL later = withHeader(twin, header);
            const std::string file = scratch() + "/twin" + std::to_string(header) + ".dcm";
            ASSERT_EQ(dcm().writefiledib(file.c_str(), c.resolution, later, 0, nullptr, 0), 1);
            EXPECT_EQ(dcmtkPixels(file), expected);
            GlobalFree(later);
        }
        GlobalFree(twin);
    }
}

TEST(HostDibHeader, AHeaderLargerThanItsBlockIsRefused) {
    ASSERT_TRUE(dcm().ok);
    HGLOBAL dib = makeDib(8, 8, 24, [](int x, int y) { return uint32_t(x + y); });
    auto* bi = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    // Still positive as a signed 32-bit number, so a test for negative sizes alone would let it
    // pass; it has to be compared with the block, which needs only about 40 + 8 * 24 = 232 bytes.
    bi->biSize = 0x7FFFFF00;
    GlobalUnlock(dib);
    const std::string file = scratch() + "/hugeheader.dcm";
    EXPECT_EQ(dcm().writefiledib(file.c_str(), 0, dib, 0, nullptr, 0), -1);
    struct stat st {};
    EXPECT_NE(::stat(file.c_str(), &st), 0) << "nothing is written";
    GlobalFree(dib);
}

TEST(HostDibHeader, AReadOnlyTargetIsRefusedAndKept) {
    ASSERT_TRUE(dcm().ok);
    HGLOBAL dib = makeDib(8, 4, 24, [](int x, int y) { return uint32_t(x * 30 + y); });
    const std::string file = scratch() + "/readonly.dcm";
    ASSERT_EQ(dcm().writefiledib(file.c_str(), 0, dib, 0, nullptr, 0), 1);
    const std::vector<unsigned char> before = readAll(file);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);

    // Another size and pattern, so that any write that reached the file would change its bytes.
    HGLOBAL other = makeDib(16, 16, 24, [](int x, int y) { return uint32_t(x ^ y); });
    EXPECT_EQ(dcm().writefiledib(file.c_str(), 0, other, 0, nullptr, 0), -1);
    EXPECT_EQ(readAll(file), before);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits; a target replaced by a new file
    // could show another mode here.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    ::chmod(file.c_str(), 0644);
    GlobalFree(other);
    GlobalFree(dib);
}
