// Zenrolt's form routines: positions in the positions INI, buttons spread
// across a panel, and the background bitmap tiled over a form.
#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "renamer/constfile.h"
#include "renamer/dmod.h"
#include "renamer/settings.h"
#include "renamer/msgs.h"
#include "vcl/inifiles.h"
#include "vcl/stdctrls.h"

TDataModule1* DataModule1 = nullptr;

TDataModule1::TDataModule1(TComponent* owner) : TDataModule(owner) { Name = "DataModule1"; }

namespace {

// The positions INI, or the empty text when it cannot be resolved.
AnsiString positionsIni() {
    AnsiString file = GetIniFile(iniFormPositionIniFile, IniFileNames(filePositionsIni), fileMasterIni);
    return !file.empty() && FileExists(file) ? file : AnsiString();
}

// A stored place and size within what the display shows: the form takes the
// first monitor that shows a 32-pixel square of it (or all of a smaller
// form) and is made no larger than that monitor; a form that no monitor
// shows is fitted to the primary one and moved as far in as it fits. A form
// as wide (or as high) as its monitor stands at the monitor's left (top)
// edge, so that none of it is off the screen. The arithmetic is wide: a
// stored value may be anything an int holds.
void keepOnScreen(int& left, int& top, int& width, int& height) {
    std::vector<TRect> monitors = Screen->Monitors();
    if (monitors.empty()) return;
    auto fitted = [&](const TRect& m) {
        const int64_t w = std::max<int64_t>(m.Width(), 1), h = std::max<int64_t>(m.Height(), 1);
        if (width >= w) {
            width = static_cast<int>(w);
            left = m.Left;
        }
        if (height >= h) {
            height = static_cast<int>(h);
            top = m.Top;
        }
    };
    for (const TRect& m : monitors) {
        const int64_t w = std::min<int64_t>(width, m.Width()), h = std::min<int64_t>(height, m.Height());
        const int64_t seenX = std::min<int64_t>(int64_t{left} + w, m.Right) - std::max<int64_t>(left, m.Left);
        const int64_t seenY = std::min<int64_t>(int64_t{top} + h, m.Bottom) - std::max<int64_t>(top, m.Top);
        if (seenX >= std::max<int64_t>(std::min<int64_t>(w, 32), 1) && seenY >= std::max<int64_t>(std::min<int64_t>(h, 32), 1)) {
            fitted(m);
            return;
        }
    }
    const TRect& m = monitors.front();
    fitted(m);
    left = static_cast<int>(std::max<int64_t>(m.Left, std::min<int64_t>(left, int64_t{m.Right} - width)));
    top = static_cast<int>(std::max<int64_t>(m.Top, std::min<int64_t>(top, int64_t{m.Bottom} - height)));
}

bool isCut(TBevelCut bevel) { return bevel == bvLowered || bevel == bvRaised; }

// The file itself, else the first entry of its folder whose name equals its
// name without regard to case.
AnsiString matchedWithoutCase(const AnsiString& file) {
    if (FileExists(file)) return file;
    const AnsiString folder = ExtractFilePath(file), name = ExtractFileName(file);
    AnsiString found;
    TSearchRec rec;
    for (int rc = FindFirst(folder + "*", faAnyFile, rec); rc == 0 && found.empty(); rc = FindNext(rec))
        if (CompareText(rec.Name, name) == 0 && FileExists(folder + rec.Name)) found = folder + rec.Name;
    FindClose(rec);
    return found.empty() ? file : found;
}

}  // namespace

bool StoreFormCoordinates(TCustomForm* form) {
    return Guarded("StoreFormCoordinates", false, [&] {
        if (positionsIni().empty()) return false;
        int left = form->Left(), top = form->Top(), width = form->Width(), height = form->Height();
        if (left < 0) {
            width -= left;
            left = 0;
        }
        if (top < 0) {
            height -= top;
            top = 0;
        }
        form->SetBounds(left, top, width, height);
        AnsiString file = positionsIni();
        if (file.empty()) return false;
        TIniFile* ini = new TIniFile(file);
        try {
            ini->WriteInteger(form->Name, "WindowLeft", form->Left());
            ini->WriteInteger(form->Name, "WindowTop", form->Top());
            ini->WriteInteger(form->Name, "WindowRight", form->Width());
            ini->WriteInteger(form->Name, "WindowBottom", form->Height());
        } catch (...) {
            SafeFree(ini);
            throw;
        }
        SafeFree(ini);
        return true;
    });
}

bool SetFormPos(TCustomForm* form) {
    return Guarded("SetFormPos", false, [&] {
        AnsiString file = positionsIni();
        if (file.empty()) return false;
        TIniFile* ini = new TIniFile(file);
        int v[4];
        try {
            const char* keys[] = {"WindowLeft", "WindowTop", "WindowRight", "WindowBottom"};
            for (int i = 0; i < 4; ++i) v[i] = std::max(ini->ReadInteger(form->Name, keys[i], 0), 0);
        } catch (...) {
            SafeFree(ini);
            throw;
        }
        SafeFree(ini);
        int width = v[2] ? v[2] : form->Width(), height = v[3] ? v[3] : form->Height();
        int left = v[0], top = v[1];
        keepOnScreen(left, top, width, height);
        form->SetBounds(left, top, width, height);
        return true;
    });
}

bool SetPanelButtons(TPanel* panel) {
    return Guarded("SetPanelButtons", false, [&] {
        int margin = 0, left = 1;
        if (isCut(panel->BevelInner) && isCut(panel->BevelOuter)) {
            margin = 4 * panel->BevelWidth;
            left = 2 * panel->BevelWidth + 1;
        } else if (isCut(panel->BevelInner) || isCut(panel->BevelOuter)) {
            margin = 2 * panel->BevelWidth;
            left = panel->BevelWidth + 1;
        }
        std::vector<TBitBtn*> buttons;
        for (int i = 0; i < panel->ControlCount(); ++i)
            if (auto* b = dynamic_cast<TBitBtn*>(panel->Controls(i)); b && b->Visible()) buttons.push_back(b);
        if (buttons.empty()) return true;
        const int n = static_cast<int>(buttons.size());
        const int width = (panel->Width() - (n + 1) - margin) / n;
        for (TBitBtn* b : buttons) {
            b->SetBounds(left, b->Top(), width, b->Height());
            left += width + 1;
        }
        TBitBtn* last = buttons.back();
        last->SetWidth(panel->Width() - last->Left() - margin / 2 - 1);
        return true;
    });
}

bool GetFormBMP(TBitmap*& bitmap, const AnsiString& defaultName) {
    return Guarded("GetFormBMP", false, [&] {
        if (!bitmap) bitmap = new TBitmap;
        AnsiString name = GetIniVal(iniLocalIniFile, iniFILES, iniFORM_BMP, defaultName, fileMasterIni);
        // Settings that cannot be read: the default serves.
        if (Trim(name).empty()) name = defaultName;
        AnsiString file = matchedWithoutCase(ProgramFolder() + name);
        // No file, or none a form is painted with (a pipe, a device): the
        // program's own bitmap next time.
        const auto missing = [] {
            SetIniVal(iniLocalIniFile, iniFILES, iniFORM_BMP, "4Quibbs.bmp");
            return false;
        };
        if (!FileExists(file)) return missing();
        try {
            bitmap->LoadFromFile(file);
        } catch (const ENoBitmapFile&) {
            return missing();
        } catch (const EBitmapFileTooLarge&) {
            return false;  // the user's file: plain forms, the setting kept
        } catch (const EInvalidGraphic& e) {
            // Every paint loads the file again: a file that does not load is
            // reported once, then paints nothing.
            static std::set<std::pair<AnsiString, AnsiString>> reported;
            if (reported.insert({file, e.Message()}).second) throw;
            return false;
        }
        return true;
    });
}

void PaintForm(TCustomForm* form) {
    Guarded("PaintForm", false, [&] {
        TBitmap* bitmap = nullptr;
        try {
            if (GetFormBMP(bitmap, "4quibbs.bmp")) {
                // A bitmap without width or height has nothing to tile with.
                const int w = bitmap->Width(), h = bitmap->Height();
                if (w > 0 && h > 0)
                    for (int y = 0; y < form->Height(); y += h)
                        for (int x = 0; x < form->Width(); x += w) form->Canvas()->Draw(x, y, bitmap);
            }
        } catch (...) {
            SafeFree(bitmap);
            throw;
        }
        SafeFree(bitmap);
        return true;
    });
}
