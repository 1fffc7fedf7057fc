// The display under the class library, on FLTK: the message loop, cursors,
// monitors, the message dialogs and beeps, and drawing on the form being painted.
// The X headers' own Screen type is renamed: the class library has one.
#define Screen XlibScreen
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#undef Screen

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <string>

#include "platform/plat.h"
#include "vcl/fltk_peers.h"
#include "vcl/forms.h"

namespace vcl_fltk {

PaintState& paintState() {
    static PaintState state;
    return state;
}

namespace {

// Windows line ends as the toolkit draws them.
std::string displayText(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r') {
            out += '\n';
            if (p[1] == '\n') ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The text with a line break put into every word wider than width, where
// the word reaches it; the toolkit wraps the rest at blanks.
std::string brokenWords(const std::string& text, int width) {
    std::string out;
    std::string word;
    auto flush = [&] {
        std::string piece;
        for (char c : word) {
            if (!piece.empty() && fl_width((piece + c).c_str()) > width) {
                out += piece + '\n';
                piece.clear();
            }
            piece += c;
        }
        out += piece;
        word.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            flush();
            out += c;
        } else {
            word += c;
        }
    }
    flush();
    return out;
}

struct BoxButton {
    const char* label;
    int id;
};

struct Pick {
    int* answer;
    int id;
    Fl_Window* box;
};

int buttonsOf(UINT type, BoxButton* out) {
    switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            out[0] = {"OK", IDOK};
            out[1] = {"Cancel", IDCANCEL};
            return 2;
        case MB_YESNO:
            out[0] = {"&Yes", IDYES};
            out[1] = {"&No", IDNO};
            return 2;
        case MB_YESNOCANCEL:
            out[0] = {"&Yes", IDYES};
            out[1] = {"&No", IDNO};
            out[2] = {"Cancel", IDCANCEL};
            return 3;
        default:
            out[0] = {"OK", IDOK};
            return 1;
    }
}

// A modal box: the icon, the text, the buttons at the bottom right. Escape
// or closing the box answers Cancel when there is one, else the only button.
int runBox(const char* text, const char* caption, UINT type) {
    BoxButton buttons[3];
    int n = buttonsOf(type, buttons);
    const int defaultIndex = std::min(static_cast<int>((type & MB_DEFMASK) >> 8), n - 1);
    int escapeAnswer = n == 1 ? buttons[0].id : (buttons[n - 1].id == IDCANCEL ? IDCANCEL : 0);
    // The screen the box goes on: the main form's, else the first.
    int cx = Fl::w() / 2, cy = Fl::h() / 2;
    if (TCustomForm* main = Application->MainForm; main && main->Visible()) {
        cx = main->Left() + main->Width() / 2;
        cy = main->Top() + main->Height() / 2;
    }
    int sx, sy, sw, sh;
    Fl::screen_work_area(sx, sy, sw, sh, cx, cy);
    fl_font(FL_HELVETICA, 12);
    const int bw = 80, bh = 25, gap = 10;
    // Lines wrap at 420 pixels, or less on a small screen; a word longer
    // than that (a long path) is broken where it reaches the edge.
    const int wrap = std::max(std::min(420, sw - 100), 100);
    std::string shown = brokenWords(displayText(text), wrap);
    int tw = wrap, th = 0;
    fl_measure(shown.c_str(), tw, th, 0);
    // At least as wide as its caption in the window manager's title bar
    // (its font is larger and bold; the bar also holds the icon and the
    // buttons), so that the caption is not shortened.
    fl_font(FL_HELVETICA_BOLD, 14);
    const int captionWidth = static_cast<int>(fl_width(caption)) + 130;
    fl_font(FL_HELVETICA, 12);
    int w = std::min(std::max({tw + 80, n * (bw + gap) + gap, captionWidth}), std::max(sw, 100));
    int h = std::min(std::max(th, 32) + 30 + bh + gap, std::max(sh, 100));
    Fl_Group::current(nullptr);
    Fl_Window box(w, h);
    box.copy_label(caption);
    box.set_modal();
    Fl_Box icon(10, 15, 32, 32, (type & MB_ICONMASK) == MB_ICONQUESTION ? "?" : "i");
    icon.box(FL_OVAL_BOX);
    icon.color(FL_BLUE);
    icon.labelcolor(FL_WHITE);
    icon.labelfont(FL_TIMES_BOLD);
    icon.labelsize(24);
    tw += 8;
    Fl_Box message(55, 15, tw, std::max(th, 32));
    message.copy_label(shown.c_str());
    message.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    message.labelsize(12);
    int answer = 0;
    std::vector<Fl_Button*> made;
    for (int i = 0; i < n; ++i) {
        int x = w - (n - i) * (bw + gap);
        Fl_Button* b = i == defaultIndex ? new Fl_Return_Button(x, h - bh - gap, bw, bh) : new Fl_Button(x, h - bh - gap, bw, bh);
        b->label(buttons[i].label);
        auto* pick = new Pick{&answer, buttons[i].id, &box};
        b->callback(
            [](Fl_Widget*, void* p) {
                auto* k = static_cast<Pick*>(p);
                *k->answer = k->id;
                k->box->hide();
            },
            pick);
        b->user_data(pick);
        made.push_back(b);
    }
    box.end();
    struct Escape {
        int* answer;
        int id;
    } escape{&answer, escapeAnswer};
    box.callback(
        [](Fl_Widget* wdg, void* p) {
            auto* e = static_cast<Escape*>(p);
            if (e->id == 0) return;  // Yes/No without Cancel must be answered
            *e->answer = e->id;
            wdg->hide();
        },
        &escape);
    // Centred on the main form when there is one, else on the screen, and
    // wholly on that screen.
    box.position(std::max(std::min(cx - w / 2, sx + sw - w), sx), std::max(std::min(cy - h / 2, sy + sh - h), sy));
    box.show();
    while (box.shown()) Fl::wait();
    for (Fl_Button* b : made) delete static_cast<Pick*>(b->user_data());
    return answer ? answer : PlatDefaultMessageBoxAnswer(type);
}

struct QueuedBox {
    std::string text, caption;
    UINT type;
};
std::deque<QueuedBox>& queuedBoxes() {
    static std::deque<QueuedBox> q;
    return q;
}

void showQueued(void*) {
    while (!queuedBoxes().empty()) {
        QueuedBox b = queuedBoxes().front();
        queuedBoxes().pop_front();
        runBox(b.text.c_str(), b.caption.c_str(), b.type);
    }
}

// Boxes asked for while a window is drawn are shown right after the drawing
// (a modal loop inside a paint would paint again inside itself); the caller
// gets the default button's answer.
int onBox(HWND, const char* text, const char* caption, UINT type, void*) {
    if (paintState().painting) {
        queuedBoxes().push_back({text ? text : "", caption ? caption : "", type});
        Fl::add_timeout(0.0, showQueued);
        return PlatDefaultMessageBoxAnswer(type);
    }
    return runBox(text ? text : "", caption ? caption : "", type);
}

void onBeep(UINT, void*) { fl_beep(FL_BEEP_MESSAGE); }

class FltkBackend : public TBackend {
public:
    void Realize(TControl* control) override { RealizePeers(control); }
    // A loop over thousands of entries runs the queue once per entry; the
    // display is asked at most once a millisecond, which keeps the windows
    // live and costs the loop next to nothing.
    void ProcessMessages() override {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastCheck_ < std::chrono::milliseconds(1)) return;
        Fl::check();
        lastCheck_ = std::chrono::steady_clock::now();
    }
    void WaitMessage() override { Fl::wait(); }
    void SetCursor(int cursor) override { SetWindowsCursor(cursor == crHourGlass ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT); }
    std::vector<TRect> Monitors() override {
        std::vector<TRect> out;
        for (int i = 0; i < Fl::screen_count(); ++i) {
            int x, y, w, h;
            Fl::screen_xywh(x, y, w, h, i);
            out.push_back({x, y, x + w, y + h});
        }
        return out;
    }
    void DrawBitmap(int x, int y, const TBitmap& bitmap) override {
        PaintState& s = paintState();
        if (!s.painting || bitmap.Empty()) return;
        fl_draw_image(bitmap.Pixels().data(), x + s.offsetX, y + s.offsetY, bitmap.Width(), bitmap.Height(), 3);
    }

private:
    std::chrono::steady_clock::time_point lastCheck_{};
};

}  // namespace
}  // namespace vcl_fltk

TBackend* OpenDisplayBackend() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        throw Exception("No X display: DISPLAY is not set. The program needs an X display (for example: xvfb-run -a zenrolt).");
    if (!vcl_fltk::OpenDisplay())
        throw Exception(std::string("Cannot open the X display \"") + name + "\". The program needs an X display.");
    Fl::visual(FL_DOUBLE | FL_RGB);
    FL_NORMAL_SIZE = 12;
    fl_message_hotspot(0);
    PlatSetMessageBoxHandler(&vcl_fltk::onBox, nullptr);
    PlatSetMessageBeepHandler(&vcl_fltk::onBeep, nullptr);
    return new vcl_fltk::FltkBackend;
}
