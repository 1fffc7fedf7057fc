// What the host tests share: QXDCM32 loaded as a host loads it, its DICOM
// functions as typed pointers, DIB views, and fixtures made by pydicom and
// DCMTK in a scratch folder.
#ifndef DICOM_ENGINE_TEST_HOST_H
#define DICOM_ENGINE_TEST_HOST_H

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "platform/plat.h"
#include "platform/qxbase.h"
#include "platform/win32.h"
#include "qxdcm32.h"
#include "tests/support/hostlibrary.h"
#include "tests/support/tools.h"

#if defined(_WIN32)
// The engine's exports pass bitmaps and palettes as 32-bit numbers; the
// system's GDI takes them as handles.
inline BOOL DeleteObject(Uint32 object) { return ::DeleteObject(reinterpret_cast<HGDIOBJ>(uintptr_t(object))); }

// The colour of one pixel of a bitmap as RGB, read through a memory device
// context; CLR_INVALID outside the bitmap or for a bad handle.
inline COLORREF PlatGetBitmapPixel(HBITMAP bitmap, int x, int y) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return CLR_INVALID;
    HGDIOBJ old = SelectObject(dc, bitmap);
    const COLORREF c = old && old != HGDI_ERROR ? GetPixel(dc, x, y) : CLR_INVALID;
    if (old && old != HGDI_ERROR) SelectObject(dc, old);
    DeleteDC(dc);
    return c;
}
inline COLORREF PlatGetBitmapPixel(Uint32 bitmap, int x, int y) {
    return PlatGetBitmapPixel(reinterpret_cast<HBITMAP>(uintptr_t(bitmap)), x, y);
}
#endif

namespace hosttest {

// A handle as the 32-bit number the engine's exports take.
template <class Handle>
Uint32 handleNumber(Handle h) {
    return Uint32((uintptr_t)h);
}

// Makes the folder and names it the temporary folder of this process, where
// the library puts its work files (TMPDIR here, TMP on Windows); an empty
// name restores the default.
inline bool useTempFolder(const std::string& folder) {
#if defined(_WIN32)
    static std::string saved = [] {
        char old[MAX_PATH] = {};
        return std::string(old, GetEnvironmentVariableA("TMP", old, MAX_PATH));
    }();
    if (folder.empty()) return SetEnvironmentVariableA("TMP", saved.empty() ? nullptr : saved.c_str());
    const std::string w = qxtest::windowsPath(folder);
    CreateDirectoryA(w.c_str(), nullptr);
    return GetFileAttributesA(w.c_str()) != INVALID_FILE_ATTRIBUTES && SetEnvironmentVariableA("TMP", w.c_str());
#else
    if (folder.empty()) return unsetenv("TMPDIR") == 0;
    int status = 0;
    qxtest::runCommand("mkdir -p '" + folder + "'", status);
    return status == 0 && setenv("TMPDIR", folder.c_str(), 1) == 0;
#endif
}

typedef Int16 (*Progress)(Int16, Int32);
typedef Int16 (*DibCallback)(Int16, Int32, Int32);
typedef Int16 (*DdbCallback)(Int16, Int32, Uint32, Uint32);
typedef Int16 (*ValueCallback)(Int32, Int16, Int16, Int32, char*, Int16);

// The DICOM functions of the library, typed as the public header declares them.
struct Dcm {
    qxtest::HostLibrary library{qxtest::HostLibrary::inFolder(QX_LIBRARY_DIR, "QXDCM32")};
    decltype(&::handlecreate_file) handlecreate_file = nullptr;
    decltype(&::handlecreate_stream) handlecreate_stream = nullptr;
    decltype(&::handlefromfile) handlefromfile = nullptr;
    decltype(&::handlefromstream) handlefromstream = nullptr;
    decltype(&::handlecommit_file) handlecommit_file = nullptr;
    decltype(&::handledestroy) handledestroy = nullptr;
    decltype(&::handlereturn_stream) handlereturn_stream = nullptr;
    decltype(&::handleset) handleset = nullptr;
    decltype(&::handlesetwindowvalues) handlesetwindowvalues = nullptr;
    decltype(&::handle_setoutputscaling) handle_setoutputscaling = nullptr;
    decltype(&::handle_setstoragescaling) handle_setstoragescaling = nullptr;
    decltype(&::handlesetvaluenumber) handlesetvaluenumber = nullptr;
    decltype(&::handlesetvaluestring) handlesetvaluestring = nullptr;
    decltype(&::handlereturnvalue) handlereturnvalue = nullptr;
    decltype(&::handlereturninfo) handlereturninfo = nullptr;
    decltype(&::returntagname) returntagname = nullptr;
    decltype(&::handlewritedib) handlewritedib = nullptr;
    decltype(&::handlewritediblist) handlewritediblist = nullptr;
    decltype(&::handlereaddib) handlereaddib = nullptr;
    decltype(&::handleLoadframes) handleLoadframes = nullptr;
    decltype(&::loadframes) loadframes = nullptr;
    decltype(&::saveframes) saveframes = nullptr;
    decltype(&::writeframedib) writeframedib = nullptr;
    decltype(&::writeframeddb) writeframeddb = nullptr;
    decltype(&::readframedib) readframedib = nullptr;
    decltype(&::readframeddb) readframeddb = nullptr;
    decltype(&::deleteframe) deleteframe = nullptr;
    decltype(&::replaceframedib) replaceframedib = nullptr;
    decltype(&::replaceframeddb) replaceframeddb = nullptr;
    decltype(&::writefile_handle) writefile_handle = nullptr;
    decltype(&::writefileseries_handle) writefileseries_handle = nullptr;
    decltype(&::writefiledibseries_handle) writefiledibseries_handle = nullptr;
    decltype(&::readfile) readfile = nullptr;
    decltype(&::readfile_handle) readfile_handle = nullptr;
    decltype(&::readfiledib) readfiledib = nullptr;
    decltype(&::readfiledib_handle) readfiledib_handle = nullptr;
    decltype(&::readfileseries) readfileseries = nullptr;
    decltype(&::readfiledibseries) readfiledibseries = nullptr;
    decltype(&::readfileseries_handle) readfileseries_handle = nullptr;
    decltype(&::readfiledibseries_handle) readfiledibseries_handle = nullptr;
    decltype(&::readfilestream) readfilestream = nullptr;
    decltype(&::readfiledibstream) readfiledibstream = nullptr;
    decltype(&::writefile) writefile = nullptr;
    decltype(&::writefiledib) writefiledib = nullptr;
    decltype(&::writefilestream) writefilestream = nullptr;
    decltype(&::writefiledibstream) writefiledibstream = nullptr;

    template <class F>
    void bind(F& f, const char* name) {
        if (!library.bind(f, name)) ok = false;
    }
    bool ok = true;

    Dcm() {
        if (!library.loaded()) {
            ok = false;
            return;
        }
#define QX_BIND(n) bind(n, #n)
        QX_BIND(handlecreate_file); QX_BIND(handlecreate_stream); QX_BIND(handlefromfile);
        QX_BIND(handlefromstream); QX_BIND(handlecommit_file); QX_BIND(handledestroy);
        QX_BIND(handlereturn_stream); QX_BIND(handleset); QX_BIND(handlesetwindowvalues);
        QX_BIND(handle_setoutputscaling); QX_BIND(handle_setstoragescaling); QX_BIND(handlesetvaluenumber);
        QX_BIND(handlesetvaluestring); QX_BIND(handlereturnvalue); QX_BIND(handlereturninfo);
        QX_BIND(returntagname); QX_BIND(handlewritedib); QX_BIND(handlewritediblist); QX_BIND(handlereaddib);
        QX_BIND(handleLoadframes); QX_BIND(loadframes); QX_BIND(saveframes); QX_BIND(writeframedib);
        QX_BIND(writeframeddb); QX_BIND(readframedib); QX_BIND(readframeddb); QX_BIND(deleteframe);
        QX_BIND(replaceframedib); QX_BIND(replaceframeddb); QX_BIND(writefile_handle);
        QX_BIND(writefileseries_handle); QX_BIND(writefiledibseries_handle); QX_BIND(readfile);
        QX_BIND(readfile_handle); QX_BIND(readfiledib); QX_BIND(readfiledib_handle); QX_BIND(readfileseries);
        QX_BIND(readfiledibseries); QX_BIND(readfileseries_handle); QX_BIND(readfiledibseries_handle);
        QX_BIND(readfilestream); QX_BIND(readfiledibstream); QX_BIND(writefile); QX_BIND(writefiledib);
        QX_BIND(writefilestream); QX_BIND(writefiledibstream);
#undef QX_BIND
    }
};

// One library for all the tests of a program.
inline Dcm& dcm() {
    static Dcm d;
    return d;
}

// A locked view of a DIB.
struct DibView {
    HGLOBAL h;
    const BYTE* p;
    explicit DibView(HGLOBAL handle) : h(handle), p(handle ? static_cast<const BYTE*>(GlobalLock(handle)) : nullptr) {}
    ~DibView() {
        if (p) GlobalUnlock(h);
    }
    const BITMAPINFOHEADER& bi() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(p); }
    int width() const { return bi().biWidth; }
    int height() const { return bi().biHeight; }
    int bits() const { return bi().biBitCount; }
    DWORD entries() const {
        if (bi().biClrUsed) return bi().biClrUsed;
        return bi().biBitCount <= 8 ? 1u << bi().biBitCount : 0u;
    }
    DWORD stride() const { return ((DWORD(width()) * bits() + 31) / 32) * 4; }
    const RGBQUAD* table() const { return reinterpret_cast<const RGBQUAD*>(p + 40); }
    // Row y counted from the top of the picture.
    const BYTE* row(int y) const { return p + 40 + entries() * 4 + DWORD(height() - 1 - y) * stride(); }
    unsigned index(int x, int y) const {
        const BYTE* r = row(y);
        switch (bits()) {
            case 1: return (r[x / 8] >> (7 - x % 8)) & 1;
            case 4: return (r[x / 2] >> (x % 2 ? 0 : 4)) & 15;
            default: return r[x];
        }
    }
    // The colour of pixel (x, y) from the top left: 0xRRGGBB.
    uint32_t rgb(int x, int y) const {
        if (bits() <= 8) {
            const RGBQUAD q = table()[index(x, y)];
            return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
        }
        const BYTE* px = row(y) + 3 * x;
        return uint32_t(px[2]) << 16 | uint32_t(px[1]) << 8 | px[0];
    }
};

// A scratch folder of one test program, removed at its end.
constexpr int kScratchSize = 512;
inline char* scratchPath() {
    static char path[kScratchSize] = {};
    return path;
}

inline void removeScratch() {
#if defined(_WIN32)
    // Natively: the Unix shell's own folder may be gone by now.
    std::error_code ec;
    std::filesystem::remove_all(qxtest::windowsPath(scratchPath()), ec);
#else
    int status = 0;
    qxtest::runCommand(std::string("rm -rf '") + scratchPath() + "'", status);
#endif
}

inline std::string scratch() {
    if (!scratchPath()[0]) {
#if defined(_WIN32)
        // A Unix path, which the library and the Unix tools both take; a new
        // folder, as process ids come again under Wine.
        std::string dir;
        for (unsigned n = 0; dir.empty(); ++n) {
            const std::string d = qxtest::unixTempFolder() + "/qxdcm_host_" + std::to_string(GetCurrentProcessId()) +
                                  "_" + std::to_string(n);
            if (CreateDirectoryA(qxtest::windowsPath(d).c_str(), nullptr)) dir = d;
            else if (GetLastError() != ERROR_ALREADY_EXISTS || n > 9999) return "/tmp";
        }
        std::snprintf(scratchPath(), kScratchSize, "%s", dir.c_str());
#else
        char tmpl[] = "/tmp/qxdcm_host_XXXXXX";
        if (!mkdtemp(tmpl)) return "/tmp";
        std::snprintf(scratchPath(), kScratchSize, "%s", tmpl);
#endif
        std::atexit(removeScratch);
    }
    return scratchPath();
}

inline std::string sourceDir() {
    const char* env = std::getenv("QX_SOURCE_DIR");
    return env && *env ? env : QX_SOURCE_DIR_DEFAULT;
}

inline bool havePydicom() {
    static int have = -1;
    if (have < 0) {
        int status = 0;
        qxtest::runCommand(QX_PYTHON " -c 'import pydicom, numpy' 2>/dev/null", status);
        have = status == 0;
    }
    return have == 1;
}

// Runs the fixture script with its arguments; its standard output.
inline std::string fixture(const std::string& args, int& status) {
    return qxtest::runCommand(QX_PYTHON " " + sourceDir() + "/dicom/engine/testdata/fixtures.py " + args +
                                  " 2>&1",
                              status);
}

// Runs several fixture commands in one process; their standard output.
inline std::string fixtureBatch(const std::vector<std::string>& commands, int& status) {
    static int n = 0;
    const std::string list = scratch() + "/batch" + std::to_string(n++) + ".txt";
    std::ofstream f(list);
    for (const std::string& c : commands) f << c << "\n";
    f.close();
    return fixture("batch " + list, status);
}

inline std::vector<unsigned char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The pixel values pydicom decodes from a file (rows top first), after their
// shape; empty when pydicom cannot read it.
inline std::string pydicomPixels(const std::string& file) {
    int status = 0;
    const std::string raw = file + ".raw";
    const std::string shape = fixture("pixels " + file + " " + raw, status);
    if (status != 0) return std::string();
    const std::vector<unsigned char> bytes = readAll(raw);
    std::remove(raw.c_str());
    return shape + std::string(bytes.begin(), bytes.end());
}

// Writes a fixture script of the test program into the scratch folder and
// runs it with the scratch folder and args; empty on success, else its output.
inline std::string runScript(const std::string& name, const char* text, const std::string& args) {
    const std::string script = scratch() + "/" + name;
    std::ofstream(script) << text;
    int status = 0;
    const std::string out =
        qxtest::runCommand(qxtest::fixturePython() + " " + script + " " + scratch() + " " + args + " 2>&1", status);
    return status == 0 ? std::string() : out.empty() ? "exit status " + std::to_string(status) : out;
}

// Fixtures that a script of the test program makes once in the scratch
// folder: why they are not there (empty when they are), and whether that is
// for want of a tool.
struct ScriptFixtures {
    std::string why;
    bool toolMissing = false;
};

// Runs the script `text`, saved as `name`, where pydicom and every one of
// `tools` are there.
inline ScriptFixtures makeScriptFixtures(std::initializer_list<const char*> tools, const std::string& name,
                                         const char* text) {
    ScriptFixtures f;
    for (const char* tool : tools)
        if (!qxtest::haveTool(tool)) f.why += std::string(tool) + " missing; ";
    if (!havePydicom()) f.why += "pydicom missing";
    f.toolMissing = !f.why.empty();
    if (!f.toolMissing) f.why = runScript(name, text, "");
    return f;
}

// A test on script fixtures: it fails where the library is not loaded or
// the script failed, and is skipped where a tool is missing.
#define REQUIRE_SCRIPT_FIXTURES(made)                                  \
    do {                                                               \
        ASSERT_TRUE(hosttest::dcm().ok) << "library not loaded";       \
        if ((made).toolMissing) GTEST_SKIP() << (made).why;            \
        ASSERT_TRUE((made).why.empty()) << (made).why;                 \
    } while (0)

// The 32-bit values that a fixture script saved as scratch()/name.raw.
inline std::vector<Int32> rawValues(const std::string& name) {
    const std::vector<unsigned char> raw = readAll(scratch() + "/" + name + ".raw");
    std::vector<Int32> v(raw.size() / 4);
    if (!v.empty()) std::memcpy(v.data(), raw.data(), v.size() * 4);
    return v;
}

// A DIB of w x h pixels at bits per pixel with a grey ramp (or no) colour
// table and pixels from f(x, y) (an index, or 0xRRGGBB for 24 bits).
template <class F>
HGLOBAL makeDib(int w, int h, int bits, F f) {
    const DWORD entries = bits <= 8 ? 1u << bits : 0;
    const DWORD stride = ((DWORD(w) * bits + 31) / 32) * 4;
    HGLOBAL d = GlobalAlloc(GHND, 40 + entries * 4 + stride * h);
    BYTE* p = static_cast<BYTE*>(GlobalLock(d));
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
    bi->biSize = 40;
    bi->biWidth = w;
    bi->biHeight = h;
    bi->biPlanes = 1;
    bi->biBitCount = WORD(bits);
    bi->biClrUsed = entries;
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    for (DWORD i = 0; i < entries; ++i) {
        const BYTE v = BYTE(entries > 1 ? i * 255 / (entries - 1) : 0);
        table[i] = RGBQUAD{v, v, v, 0};
    }
    for (int y = 0; y < h; ++y) {
        BYTE* row = p + 40 + entries * 4 + DWORD(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const uint32_t v = f(x, y);
            switch (bits) {
                case 1: row[x / 8] |= BYTE((v & 1) << (7 - x % 8)); break;
                case 4: row[x / 2] |= BYTE((v & 15) << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = BYTE(v); break;
                default:
                    row[3 * x] = BYTE(v);
                    row[3 * x + 1] = BYTE(v >> 8);
                    row[3 * x + 2] = BYTE(v >> 16);
            }
        }
    }
    GlobalUnlock(d);
    return d;
}

}  // namespace hosttest

#endif  // DICOM_ENGINE_TEST_HOST_H
