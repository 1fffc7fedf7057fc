// Menus of the class library: a main menu of items, each with a caption or
// an action; the caption "-" makes a separator.
#ifndef VCL_MENUS_H
#define VCL_MENUS_H

#include "vcl/controls.h"

class TMainMenu;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner) : TComponent(owner) {}
    ~TMenuItem() override;
    AnsiString Caption() const;
    void SetCaption(const AnsiString& caption);
    bool Enabled() const;
    bool IsLine() const { return Caption() == "-"; }
    TAction* Action() const { return action_; }
    void SetAction(TAction* action);
    // Appends a sub-item.
    void Add(TMenuItem* item);
    int Count() const { return static_cast<int>(items_.size()); }
    TMenuItem* Items(int index) const { return items_.at(static_cast<size_t>(index)); }
    // Runs OnClick, else the action when it is enabled.
    void Click();
    TNotifyEvent OnClick;
    TMainMenu* Menu = nullptr;

private:
    void changed();
    AnsiString caption_;
    TAction* action_ = nullptr;
    std::vector<TMenuItem*> items_;
};

class TMainMenu : public TComponent {
public:
    explicit TMainMenu(TComponent* owner);
    TMenuItem* Items;
    // Tells the form's peer that an item changed.
    std::function<void()> OnChange;
};

#endif  // VCL_MENUS_H
