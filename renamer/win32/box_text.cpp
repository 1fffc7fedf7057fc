// What the visible message boxes of a caption show, for the window test: a
// line "box" per box, then "text <its text>" and "button <caption>" per
// button, each carriage return, line feed and backslash written as \r, \n
// and \\.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string textOf(HWND hwnd) {
    char buf[4096] = "";
    GetWindowTextA(hwnd, buf, sizeof buf);
    std::string out;
    for (const char* c = buf; *c; ++c) {
        if (*c == '\r')
            out += "\\r";
        else if (*c == '\n')
            out += "\\n";
        else if (*c == '\\')
            out += "\\\\";
        else
            out += *c;
    }
    return out;
}

BOOL CALLBACK eachChild(HWND child, LPARAM) {
    char cls[64] = "";
    GetClassNameA(child, cls, sizeof cls);
    // The box's text is its static control of id 0xFFFF.
    if (GetDlgCtrlID(child) == 0xFFFF)
        std::printf("text %s\n", textOf(child).c_str());
    else if (lstrcmpiA(cls, "Button") == 0 && IsWindowVisible(child))
        std::printf("button %s\n", textOf(child).c_str());
    return TRUE;
}

BOOL CALLBACK eachWindow(HWND hwnd, LPARAM caption) {
    if (!IsWindowVisible(hwnd) || textOf(hwnd) != reinterpret_cast<const char*>(caption)) return TRUE;
    std::printf("box\n");
    EnumChildWindows(hwnd, eachChild, 0);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: box_text <caption>\n");
        return 2;
    }
    EnumWindows(eachWindow, reinterpret_cast<LPARAM>(argv[1]));
    std::fflush(stdout);
    return 0;
}
