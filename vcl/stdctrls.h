// The standard controls of the class library: combo box, list box, check box,
// buttons, status bar, animation, tree view.
#ifndef VCL_STDCTRLS_H
#define VCL_STDCTRLS_H

#include <memory>

#include "vcl/controls.h"

// The item list of a control: every change reaches the control's peer.
class TControlStrings : public TStringList {
public:
    explicit TControlStrings(TControl* control) : control_(control) {}
    void Put(int index, const AnsiString& s) override;
    int Add(const AnsiString& s) override;
    void AddStrings(const TStrings& other) override;
    void Delete(int index) override;
    void Clear() override;

private:
    TControl* control_;
};

class TComboBox : public TWinControl {
public:
    explicit TComboBox(TComponent* owner);
    TControlStrings Items{this};
    AnsiString Text() const { return text_; }
    // Setting the text from code fires no OnChange.
    void SetText(const AnsiString& text);
    // The user changed the text (typed or picked an item): fires OnChange.
    void UserSetText(const AnsiString& text);
    TNotifyEvent OnChange;

private:
    AnsiString text_;
};

class TListBox : public TWinControl {
public:
    explicit TListBox(TComponent* owner);
    TControlStrings Items{this};
    bool MultiSelect = false;
    bool Sorted() const { return Items.Sorted; }
    void SetSorted(bool sorted) { Items.Sorted = sorted; }
    int ItemIndex = -1;
};

class TCheckBox : public TWinControl {
public:
    explicit TCheckBox(TComponent* owner);
    bool Checked() const { return checked_; }
    // Fires OnClick whenever the state changes, also when code sets it.
    void SetChecked(bool checked);
    // A click toggles the state.
    void Click() override { SetChecked(!checked_); }

private:
    bool checked_ = false;
};

enum TBitBtnKind { bkCustom, bkOK, bkCancel };

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* owner);
};

class TBitBtn : public TButton {
public:
    explicit TBitBtn(TComponent* owner) : TButton(owner) {}
    TBitBtnKind Kind = bkCustom;
};

class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* owner);
};

class TStatusBar;

class TStatusPanel {
public:
    TStatusPanel(TStatusBar* bar, int width) : bar_(bar), Width(width) {}
    AnsiString Text() const { return text_; }
    void SetText(const AnsiString& text);

private:
    TStatusBar* bar_;
    AnsiString text_;

public:
    int Width;
};

class TStatusBar : public TWinControl {
public:
    explicit TStatusBar(TComponent* owner);
    TStatusPanel* AddPanel(int width);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    TStatusPanel* Panels(int index) const { return panels_.at(static_cast<size_t>(index)).get(); }

private:
    std::vector<std::unique_ptr<TStatusPanel>> panels_;
};

enum TCommonAVI { aviNone, aviFindFile };

// A small animation; a display plays frames 0 to StopFrame while Active.
class TAnimate : public TWinControl {
public:
    explicit TAnimate(TComponent* owner);
    TCommonAVI CommonAVI = aviNone;
    int StopFrame = 0;
    bool Active = false;
};

class TTreeView : public TWinControl {
public:
    explicit TTreeView(TComponent* owner) : TWinControl(owner) {}
};

#endif  // VCL_STDCTRLS_H
