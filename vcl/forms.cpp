// The application, the screen, forms and data modules of the class library.
#include "vcl/forms.h"

#include "platform/win32.h"
#include "vcl/backend.h"
#include "vcl/menus.h"

// ---- forms ------------------------------------------------------------------------------

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
    // The qualified call sets the flag past this class's own SetVisible, so a new form starts
    // hidden and its first SetVisible(true) counts as a change.
    TControl::SetVisible(false);
    SetBounds(0, 0, 320, 240);
}

TCustomForm::~TCustomForm() {
    // The controls go before the form's own peer, which holds theirs; the
    // peer hears no more of the menu.
    if (Menu) Menu->OnChange = nullptr;
    DestroyComponents();
}

// Only a change of state acts. During OnShow, Visible() is still false and on the first show there
// is no peer yet; if the handler throws, the form stays hidden. A form that already has a peer is
// not realized again.
void TCustomForm::SetVisible(bool visible) {
    if (visible == Visible()) return;
    if (visible) {
        if (OnShow) OnShow(this);
        if (TBackend* b = CurrentBackend(); b && !Peer) b->Realize(this);
    }
    TWinControl::SetVisible(visible);
}

// The handler gets the action by reference. Any answer but caNone hides the form, and Terminate
// only sets a flag that Run's loop tests before its next wait.
void TCustomForm::Close() {
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    Hide();
    if (Application->MainForm == this) Application->Terminate();
}

void TCustomForm::Repaint() {
    // A paint that causes another (a box shown while painting) does not
    // paint again inside itself.
    if (painting_) return;
    painting_ = true;
    canvas_.BeginPaint();
    // The flag is cleared on the throwing path too; left set, it would make each later Repaint
    // return at once.
    try {
        if (OnPaint) OnPaint(this);
    } catch (...) {
        painting_ = false;
        throw;
    }
    painting_ = false;
}

// With a menu, a client height of 300 gives a form 325 high, from which ClientHeight gets 300
// back.
void TCustomForm::SetClientSize(int width, int height) { SetBounds(Left(), Top(), width, height + MenuHeight()); }

int TCustomForm::MenuHeight() const { return Menu ? kMenuBarHeight : 0; }

int TCustomForm::ClientHeight() const { return std::max(Height() - MenuHeight(), 0); }

void TCustomForm::ConstrainSize(int& width, int& height) const {
    width = std::max(width, Constraints.MinWidth);
    height = std::max(height, Constraints.MinHeight);
}

void TCustomForm::BoundsChanged(bool sized) {
    TWinControl::BoundsChanged(sized);
    if (sized && OnResize) OnResize(this);
}

// ---- application --------------------------------------------------------------------

namespace {

// Null means headless, so each use in this file tests it first.
TBackend* theBackend = nullptr;

}  // namespace

TBackend* CurrentBackend() { return theBackend; }

TApplication::TApplication() : TComponent(nullptr) {
    std::vector<char> buf(4096);
    DWORD n = GetModuleFileNameA(0, buf.data(), static_cast<DWORD>(buf.size()));
    // A result equal to the buffer size means the path was cut off; ExeName then stays empty
    // rather than holding part of a path.
    if (n > 0 && n < buf.size()) ExeName.assign(buf.data(), n);
}

TApplication::~TApplication() { DestroyForms(); }

void TApplication::Initialize() {
    if (!theBackend) theBackend = OpenDisplayBackend();
}

bool TApplication::Headless() const { return theBackend == nullptr; }

void TApplication::created(TComponent* component) {
    // Data modules fail the cast, so one created before the first form does not become the main
    // form.
    if (!MainForm)
        if (auto* form = dynamic_cast<TCustomForm*>(component)) MainForm = form;
}

void TApplication::Run() {
    // Cleared before Show, so a Terminate called from OnShow still keeps the loop from starting.
    terminated_ = false;
    if (!MainForm) return;
    MainForm->Show();
    if (!theBackend) return;
    while (!terminated_ && MainForm && MainForm->Visible()) theBackend->WaitMessage();
}

void TApplication::ProcessMessages() {
    if (theBackend) theBackend->ProcessMessages();
    if (OnProcessMessages) OnProcessMessages();
}

void TApplication::ShowException(const std::exception& e) {
    const std::string shown = theBackend ? theBackend->BoxText(e.what()) : std::string(e.what());
    const UINT style = MB_OK | MB_ICONSTOP | MB_TASKMODAL;
    // A true result from PutOffBox means the backend has taken the box, and none is shown here.
    if (!theBackend || !theBackend->PutOffBox(shown, "Error", style)) MessageBoxA(0, shown.c_str(), "Error", style);
}

void TApplication::DestroyForms() {
    DestroyComponents();
    // The pointer would dangle after the forms are freed, and created() picks a new main form only
    // while it is null.
    MainForm = nullptr;
    terminated_ = false;
}

// ---- screen --------------------------------------------------------------------------

TScreen::TCursorValue& TScreen::TCursorValue::operator=(int cursor) {
    value_ = cursor;
    if (theBackend) theBackend->SetCursor(cursor);
    return *this;
}

std::vector<TRect> TScreen::Monitors() const {
    // A list given to SetMonitors wins even over a real display; setting an empty list gives the
    // display its say again.
    if (!monitors_.empty()) return monitors_;
    if (theBackend) {
        std::vector<TRect> m = theBackend->Monitors();
        if (!m.empty()) return m;
    }
    return {TRect{0, 0, 1024, 768}};
}

namespace {

TApplication theApplication;
TScreen theScreen;

}  // namespace

TApplication* Application = &theApplication;
TScreen* Screen = &theScreen;
