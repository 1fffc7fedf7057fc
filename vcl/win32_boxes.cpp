// Message boxes raised while the window system sizes a form, shown once it
// has done so.
#include <deque>
#include <string>
#include <utility>

#include "vcl/win32_peers.h"

namespace vcl_win32 {

namespace {

struct PutOff {
    std::string text, caption;
    UINT style;
};

int sizingDepth = 0;
HWND sizedForm = nullptr;
bool showing = false;

std::deque<PutOff>& putOff() {
    static std::deque<PutOff> boxes;
    return boxes;
}

}  // namespace

SizingScope::SizingScope(HWND form) : saved_(sizedForm) {
    ++sizingDepth;
    sizedForm = form;
}

SizingScope::~SizingScope() {
    --sizingDepth;
    sizedForm = saved_;
}

bool PutOffBox(const std::string& text, const std::string& caption, UINT style) {
    if (sizingDepth == 0) return false;
    putOff().push_back({text, caption, style});
    PostMessageA(sizedForm, kShowPutOffBoxes, 0, 0);
    return true;
}

void ShowPutOffBoxes() {
    // One box at a time: those put off meanwhile follow it.
    if (sizingDepth > 0 || showing) return;
    showing = true;
    while (!putOff().empty()) {
        PutOff box = std::move(putOff().front());
        putOff().pop_front();
        MessageBoxA(0, box.text.c_str(), box.caption.c_str(), box.style);
    }
    showing = false;
}

}  // namespace vcl_win32
