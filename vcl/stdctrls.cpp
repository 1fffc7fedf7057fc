// The standard controls of the class library.
#include "vcl/stdctrls.h"

// The controls hold their state here and call Changed() once it is altered. Item lists do this by
// overriding the string list's changing methods, running the base version first. Setters of single
// values return early when nothing differs, so repeats cause no notice.
void TControlStrings::Put(int index, const AnsiString& s) {
    TStringList::Put(index, s);
    control_->Changed();
}

int TControlStrings::Add(const AnsiString& s) {
    int at = TStringList::Add(s);
    control_->Changed();
    return at;
}

void TControlStrings::AddStrings(const TStrings& other) {
    TStringList::AddStrings(other);
    control_->Changed();
}

void TControlStrings::Delete(int index) {
    TStringList::Delete(index);
    control_->Changed();
}

void TControlStrings::Clear() {
    TStringList::Clear();
    control_->Changed();
}

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 145, 21); }

void TComboBox::SetText(const AnsiString& text) {
    if (text_ == text) return;
    text_ = text;
    Changed();
}

void TComboBox::UserSetText(const AnsiString& text) {
    // An equal text ends here, so a display echoing back what SetText stored fires no OnChange.
    if (text_ == text) return;
    text_ = text;
    Changed();
    if (OnChange) OnChange(this);
}

TListBox::TListBox(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 121, 97); }

TCheckBox::TCheckBox(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 97, 17); }

void TCheckBox::SetChecked(bool checked) {
    if (checked_ == checked) return;
    // Stored before OnClick runs, so the handler reads the new state and setting that same state
    // again does not recurse.
    checked_ = checked;
    Changed();
    if (OnClick) OnClick(this);
}

TButton::TButton(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 75, 25); }

TSpeedButton::TSpeedButton(TComponent* owner) : TControl(owner) { SetBounds(0, 0, 23, 22); }

void TStatusPanel::SetText(const AnsiString& text) {
    if (text_ == text) return;
    text_ = text;
    bar_->Changed();
}

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
    SetBounds(0, 0, 100, 19);
    SetAlign(alBottom);
}

TStatusPanel* TStatusBar::AddPanel(int width) {
    // Held by pointer, so a panel already handed out keeps its address when the vector grows.
    panels_.push_back(std::make_unique<TStatusPanel>(this, width));
    Changed();
    return panels_.back().get();
}

TAnimate::TAnimate(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 16, 16); }
