// Where the window test finds Zenrolt's controls: the same forms made
// headless (no window is shown), on a first start in the folder given, with
// the folder panel closed and then open. Prints one "name x y" line per
// point, in the main window's client coordinates, and "client width height".
#include <cstdio>

#include "renamer/mainform.h"
#include "renamer/startup.h"

namespace {

void print(const char* name, TControl* c, int dx, int dy) {
    std::printf("%s %d %d\n", name, c->FormLeft() + dx, c->FormTop() + dy);
}

void centre(const char* name, TControl* c) { print(name, c, c->Width() / 2, c->Height() / 2); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zenrolt_layout <empty program folder>\n");
        return 2;
    }
    Application->ExeName = IncludeTrailingBackslash(argv[1]) + "zenrolt.exe";
    CreateZenroltForms();
    Application->Run();
    std::printf("client %d %d\n", Form1->ClientWidth(), Form1->ClientHeight());
    centre("folderButton", Form1->SpeedButton1);
    centre("statusBar", Form1->StatusBar1);
    print("bluePanel", Form1->BtnPanel1, Form1->BtnPanel1->Width() / 2, Form1->BtnPanel1->Height() - 3);
    Form1->DirListViewActionExecute(nullptr);
    centre("loadButton", Form1->BitBtn1);
    // The buttons that show glyphs: their corners, for a look at their pixels.
    print("loadButtonCorner", Form1->BitBtn1, 0, 0);
    print("loadButtonEnd", Form1->BitBtn1, Form1->BitBtn1->Width(), Form1->BitBtn1->Height());
    print("folderButtonCorner", Form1->SpeedButton1, 0, 0);
    print("folderButtonEnd", Form1->SpeedButton1, Form1->SpeedButton1->Width(), Form1->SpeedButton1->Height());
    std::printf("statusHeight %d %d\n", Form1->StatusBar1->Height(), Form1->BtnPanel1->Height());
    centre("zenroltButton", Form1->BitBtn2);
    print("zenroltLabel", Form1->BitBtn2, Form1->BitBtn2->Width() / 2 - 30, 6);
    print("listTop", Form1->ListBox1, 4, 3);
    print("folderBluePanel", Form1->BtnPanel, 20, Form1->BtnPanel->Height() / 2);
    print("tileSpot", Form1->Panel5, Form1->Panel5->Width() - 12, Form1->Panel5->Height() / 2);
    DestroyZenroltForms();
    return 0;
}
