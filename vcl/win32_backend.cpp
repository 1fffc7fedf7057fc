// The display under the class library on Windows: the message loop, cursors,
// monitors, fonts and drawing on the form being painted, over user32 and gdi32.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "vcl/graphics.h"
#include "vcl/win32_peers.h"

namespace vcl_win32 {

PaintTarget& paintTarget() {
    static PaintTarget target;
    return target;
}

namespace {

int theCursor = crDefault;

HCURSOR cursorOf(int cursor) { return LoadCursorA(nullptr, cursor == crHourGlass ? IDC_WAIT : IDC_ARROW); }

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoA(monitor, &info)) return TRUE;
    auto* list = reinterpret_cast<std::vector<TRect>*>(out);
    TRect r{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
    if (info.dwFlags & MONITORINFOF_PRIMARY)
        list->insert(list->begin(), r);
    else
        list->push_back(r);
    return TRUE;
}

// A message of the queue: a menu bar held highlighted takes it first, then
// the keys of a form go their dialog way.
void dispatch(MSG& msg) {
    if (MenuBarMessage(msg)) return;
    bool handled = false;
    guarded([&] { handled = DialogKey(msg); });
    if (handled) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

class Win32Backend : public TBackend {
public:
    void Realize(TControl* control) override { RealizePeers(control); }
    void ProcessMessages() override {
        WorkScope work;
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                Application->Terminate();
                return;
            }
            dispatch(msg);
        }
    }
    void WaitMessage() override {
        MSG msg;
        if (GetMessageA(&msg, nullptr, 0, 0) <= 0) {
            Application->Terminate();
            return;
        }
        dispatch(msg);
        // Should their message have gone with its window.
        ShowPutOffBoxes();
    }
    bool PutOffBox(const std::string& text, const std::string& caption, unsigned style) override {
        return vcl_win32::PutOffBox(text, caption, style);
    }
    void SetCursor(int cursor) override { SetAppCursor(cursor); }
    std::vector<TRect> Monitors() override {
        std::vector<TRect> out;
        EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&out));
        return out;
    }
    // The picture as a bottom-up 24-bit DIB, converted once per bitmap and
    // paint (a paint draws one bitmap many times).
    void DrawBitmap(int x, int y, const TBitmap& bitmap) override {
        PaintTarget& t = paintTarget();
        if (!t.dc || bitmap.Empty()) return;
        const int w = bitmap.Width(), h = bitmap.Height();
        if (&bitmap != last_ || w != lastW_ || h != lastH_ || bitmap.Pixels().data() != lastData_) {
            last_ = &bitmap;
            lastW_ = w;
            lastH_ = h;
            lastData_ = bitmap.Pixels().data();
            const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
            bits_.assign(stride * static_cast<size_t>(h), 0);
            const uint8_t* src = bitmap.Pixels().data();
            for (int row = 0; row < h; ++row) {
                uint8_t* out = &bits_[stride * static_cast<size_t>(h - 1 - row)];
                const uint8_t* in = src + static_cast<size_t>(row) * static_cast<size_t>(w) * 3;
                for (int col = 0; col < w; ++col) {
                    out[col * 3] = in[col * 3 + 2];
                    out[col * 3 + 1] = in[col * 3 + 1];
                    out[col * 3 + 2] = in[col * 3];
                }
            }
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(t.dc, x + t.offsetX, y + t.offsetY, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                          static_cast<UINT>(h), bits_.data(), &info, DIB_RGB_COLORS);
    }
    // The system's box wraps its text at blanks but widens for a word that
    // does not fit (a long path), past the screen's edge: such a word is
    // broken where it reaches the width the box wraps at, measured in the
    // box's font.
    std::string BoxText(const std::string& text) override {
        NONCLIENTMETRICSA metrics{};
        metrics.cbSize = sizeof metrics;
        HFONT font = nullptr;
        if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            font = CreateFontIndirectA(&metrics.lfMessageFont);
        HDC dc = GetDC(nullptr);
        if (!dc) {
            if (font) DeleteObject(font);
            return text;
        }
        HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
        RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
        const long wrap = std::max(std::min(420L, work.right - work.left - 160), 100L);
        auto width = [&](const std::string& s) {
            SIZE size{};
            GetTextExtentPoint32A(dc, s.data(), static_cast<int>(s.size()), &size);
            return size.cx;
        };
        std::string out, piece;
        for (char c : text) {
            if (c == ' ' || c == '\r' || c == '\n' || c == '\t') {
                out += piece;
                out += c;
                piece.clear();
                continue;
            }
            if (!piece.empty() && width(piece + c) > wrap) {
                out += piece;
                out += '\n';
                piece.clear();
            }
            piece += c;
        }
        out += piece;
        SelectObject(dc, old);
        ReleaseDC(nullptr, dc);
        if (font) DeleteObject(font);
        return out;
    }
    // A paint's bitmaps may be freed and others made at their address.
    void forget() { last_ = nullptr; }

private:
    const TBitmap* last_ = nullptr;
    int lastW_ = 0, lastH_ = 0;
    const uint8_t* lastData_ = nullptr;
    std::vector<uint8_t> bits_;
};

Win32Backend* theBackend = nullptr;

}  // namespace

void ForgetPaintedBitmaps() {
    if (theBackend) theBackend->forget();
}

void SetAppCursor(int cursor) {
    theCursor = cursor;
    ::SetCursor(cursorOf(cursor));
}

int AppCursor() { return theCursor; }

HFONT FontOf(int points, bool bold) {
    static std::map<std::pair<int, bool>, HFONT> fonts;
    auto key = std::make_pair(points, bold);
    auto found = fonts.find(key);
    if (found != fonts.end()) return found->second;
    HDC screen = GetDC(nullptr);
    int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    HFONT font = CreateFontA(-MulDiv(points, dpi, 72), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, "MS Sans Serif");
    if (!font) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts[key] = font;
    return font;
}

}  // namespace vcl_win32

TBackend* OpenDisplayBackend() {
    if (!vcl_win32::RegisterClasses())
        throw Exception("Cannot register the program's window classes (error " + IntToStr(static_cast<int>(GetLastError())) + ").");
    // A window the system cannot make means there is no desktop to show it on.
    HWND probe = CreateWindowExA(0, vcl_win32::kFormClass, "", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    if (!probe) throw Exception("Cannot create a window: there is no desktop to show the program on.");
    DestroyWindow(probe);
    vcl_win32::theBackend = new vcl_win32::Win32Backend;
    return vcl_win32::theBackend;
}
