// Menus of the class library.
#include "vcl/menus.h"

// Menu items take their caption from an action unless they hold one of their own, and report
// changes through changed() to the OnChange of the menu they belong to; the destructor unregisters
// because the callback given to the action captures the item.
TMenuItem::~TMenuItem() {
    if (action_) action_->RemoveClient(this);
}

AnsiString TMenuItem::Caption() const { return caption_.empty() && action_ ? action_->Caption() : caption_; }

void TMenuItem::SetCaption(const AnsiString& caption) {
    caption_ = caption;
    changed();
}

bool TMenuItem::Enabled() const { return !action_ || action_->Enabled(); }

void TMenuItem::SetAction(TAction* action) {
    if (action_) action_->RemoveClient(this);
    action_ = action;
    if (action_) action_->AddClient(this, [this] { changed(); });
    changed();
}

void TMenuItem::Add(TMenuItem* item) {
    // Sub-items already in the item keep their old Menu.
    item->Menu = Menu;
    items_.push_back(item);
    changed();
}

void TMenuItem::Click() {
    if (OnClick)
        OnClick(this);
    else if (action_ && action_->Enabled())
        action_->Execute();
}

void TMenuItem::changed() {
    if (Menu && Menu->OnChange) Menu->OnChange();
}

TMainMenu::TMainMenu(TComponent* owner) : TComponent(owner), Items(new TMenuItem(this)) { Items->Menu = this; }
