// Components, controls, alignment and actions of the class library.
#include "vcl/controls.h"

#include <algorithm>

#include "vcl/backend.h"
#include "vcl/forms.h"
#include "vcl/menus.h"

// ---- components ------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
}

// A component freed on its own leaves its owner's list here. One freed by its owner arrives with
// owner_ already null and skips the search.
TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) {
        auto& siblings = owner_->components_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
}

// Rereads the end of the list on each pass, because a destructor may take other components out of
// it. The component is unhooked before the delete, so its own destructor does not touch this list.
void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* last = components_.back();
        last->owner_ = nullptr;
        components_.pop_back();
        delete last;
    }
}

// Looks through the directly owned components only, ignoring case. With duplicate names the one
// created first wins.
TComponent* TComponent::FindComponent(const AnsiString& name) const {
    for (TComponent* c : components_)
        if (CompareText(c->Name, name) == 0) return c;
    return nullptr;
}

// ---- actions ---------------------------------------------------------------------------

TAction::~TAction() {
    // Linked controls and menu items forget the action.
    std::vector<Client> clients;
    // Emptying clients_ first matters: SetAction(nullptr) calls back into RemoveClient, which
    // would otherwise erase from the vector being walked.
    clients.swap(clients_);
    for (auto& c : clients) {
        if (auto* control = dynamic_cast<TControl*>(c.object)) control->SetAction(nullptr);
        if (auto* item = dynamic_cast<TMenuItem*>(c.object)) item->SetAction(nullptr);
    }
}

void TAction::SetCaption(const AnsiString& caption) {
    caption_ = caption;
    notify();
}

// An unchanged state notifies nobody. SetCaption has no such test, but a control's own SetCaption
// drops an equal text.
void TAction::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    notify();
}

// Does not look at enabled_; TControl::Click tests that before it calls.
bool TAction::Execute() {
    if (!OnExecute) return false;
    OnExecute(this);
    return true;
}

// Adding the same object twice gives it two callbacks; RemoveClient drops both.
void TAction::AddClient(TObject* client, std::function<void()> changed) {
    clients_.push_back({client, std::move(changed)});
}

void TAction::RemoveClient(TObject* client) {
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(),
                                  [&](const Client& c) { return c.object == client; }),
                   clients_.end());
}

void TAction::notify() {
    // Walks a copy, so a callback may link or unlink clients without invalidating the loop.
    std::vector<Client> clients = clients_;
    for (auto& c : clients)
        if (c.changed) c.changed();
}

// ---- controls -------------------------------------------------------------------------

TControl::TControl(TComponent* owner) : TComponent(owner) {}

// The action is unlinked first because its callback holds this pointer. Leaving the parent lets
// the aligned siblings take the freed room. The control owns its peer, so a peer must come from
// new.
TControl::~TControl() {
    if (action_) action_->RemoveClient(this);
    SetParent(nullptr);
    delete Peer;
    Peer = nullptr;
}

void TControl::SetParent(TWinControl* parent) {
    if (parent_ == parent) return;
    if (parent_) {
        auto& siblings = parent_->controls_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        // The control is already out of the list, so the old parent lays out only those that stay.
        if (align_ != alNone) parent_->Realign();
    }
    parent_ = parent;
    if (parent_) {
        parent_->controls_.push_back(this);
        // The layout comes before Realize, so the peer is made when the bounds are already final.
        // Without a backend, or under a parent that has no peer, the control stays without one.
        if (align_ != alNone) parent_->Realign();
        if (parent_->Peer && !Peer && CurrentBackend()) CurrentBackend()->Realize(this);
    }
}

// Climbs to the topmost control; the cast gives null when that is not a form.
TCustomForm* TControl::ParentForm() const {
    const TControl* c = this;
    while (c->parent_) c = c->parent_;
    return dynamic_cast<TCustomForm*>(const_cast<TControl*>(c));
}

// Limits are applied before the comparison, so a request that ends at the current bounds does
// nothing. A width of -5 counts as 0 before ConstrainSize sees it.
void TControl::SetBounds(int left, int top, int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    ConstrainSize(width, height);
    if (left == left_ && top == top_ && width == width_ && height == height_) return;
    // Worked out before the fields are overwritten; a pure move must not lay out the children
    // again.
    bool sized = width != width_ || height != height_;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    BoundsChanged(sized);
}

void TControl::BoundsChanged(bool) {
    // While the parent is laying out, the new bounds come from its own Realign and need no further
    // pass.
    if (align_ != alNone && parent_ && !parent_->aligning_) parent_->Realign();
    Changed();
}

int TControl::FormLeft() const {
    int x = 0;
    // Stops at the control without a parent, so the form's own position is not added.
    for (const TControl* c = this; c->parent_; c = c->parent_) x += c->left_;
    return x;
}

int TControl::FormTop() const {
    int y = 0;
    for (const TControl* c = this; c->parent_; c = c->parent_) y += c->top_;
    return y;
}

void TControl::SetVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    if (align_ != alNone && parent_) parent_->Realign();
    Changed();
}

bool TControl::Showing() const {
    for (const TControl* c = this; c; c = c->parent_)
        if (!c->visible_) return false;
    return true;
}

void TControl::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Changed();
}

void TControl::SetCaption(const AnsiString& caption) {
    if (caption_ == caption) return;
    caption_ = caption;
    Changed();
}

void TControl::SetAlign(TAlign align) {
    if (align_ == align) return;
    align_ = align;
    if (parent_) parent_->Realign();
}

// Null only unlinks: the caption and enabled state last taken over stay. Otherwise the control
// copies both at once, then again on each notification.
void TControl::SetAction(TAction* action) {
    if (action_) action_->RemoveClient(this);
    action_ = action;
    if (!action_) return;
    auto follow = [this] {
        SetCaption(action_->Caption());
        SetEnabled(action_->Enabled());
    };
    action_->AddClient(this, follow);
    follow();
}

void TControl::Click() {
    if (OnClick)
        OnClick(this);
    else if (action_ && action_->Enabled())
        action_->Execute();
}

void TControl::Changed() {
    if (Peer) Peer->Update();
}

// ---- windowed controls and alignment ----------------------------------------------

TWinControl::~TWinControl() {
    // SetParent(nullptr) erases from controls_, hence the copy. Children are detached, not freed;
    // freeing is their owner's task.
    std::vector<TControl*> children = controls_;
    for (TControl* c : children) c->SetParent(nullptr);
}

TRect TWinControl::AlignRect() const { return {0, 0, ClientWidth(), ClientHeight()}; }

void TWinControl::BoundsChanged(bool sized) {
    // The parent's layout may change this size again, so the children are laid out after it.
    TControl::BoundsChanged(sized);
    if (sized) Realign();
}

void TWinControl::Realign() {
    // SetVisible and SetAlign call Realign without testing aligning_, so a child altered during a
    // layout ends here.
    if (aligning_) return;
    aligning_ = true;
    TRect r = AlignRect();
    // Sort key within a group, smallest placed first and so nearest the edge. Right edges at 400
    // and 350 give -400 and -350, which puts the one at 400 outermost.
    auto placeOf = [](TControl* c, TAlign a) {
        switch (a) {
            case alTop: return c->Top();
            case alBottom: return -(c->Top() + c->Height());
            case alLeft: return c->Left();
            case alRight: return -(c->Left() + c->Width());
            default: return 0;
        }
    };
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
        std::vector<TControl*> group;
        for (TControl* c : controls_)
            if (c->Visible() && c->Align() == a) group.push_back(c);
        std::stable_sort(group.begin(), group.end(),
                         [&](TControl* x, TControl* y) { return placeOf(x, a) < placeOf(y, a); });
        for (TControl* c : group) {
            // Bands may use up more than there is: a height of 10 less 30 at the top and 20 at the
            // bottom is -40, taken as 0.
            int w = std::max(r.Width(), 0), h = std::max(r.Height(), 0);
            switch (a) {
                case alTop:
                    c->SetBounds(r.Left, r.Top, w, c->Height());
                    // Reads the height back after SetBounds, since ConstrainSize may have changed
                    // it.
                    r.Top += c->Height();
                    break;
                case alBottom:
                    c->SetBounds(r.Left, r.Bottom - c->Height(), w, c->Height());
                    r.Bottom -= c->Height();
                    break;
                case alLeft:
                    c->SetBounds(r.Left, r.Top, c->Width(), h);
                    r.Left += c->Width();
                    break;
                case alRight:
                    c->SetBounds(r.Right - c->Width(), r.Top, c->Width(), h);
                    r.Right -= c->Width();
                    break;
                default:
                    // Takes nothing off r, so several alClient children all get the same
                    // rectangle.
                    c->SetBounds(r.Left, r.Top, w, h);
                    break;
            }
        }
    }
    aligning_ = false;
}

// ---- panels, splitters -------------------------------------------------------------------

TPanel::TPanel(TComponent* owner) : TWinControl(owner) { SetBounds(0, 0, 185, 41); }

// Each bevel that is not bvNone adds BevelWidth on all four sides. The bevel fields are plain
// members, so a change shows only at the next Realign.
TRect TPanel::AlignRect() const {
    TRect r = TWinControl::AlignRect();
    int inset = (BevelOuter != bvNone ? BevelWidth : 0) + (BevelInner != bvNone ? BevelWidth : 0);
    return {r.Left + inset, r.Top + inset, r.Right - inset, r.Bottom - inset};
}

TSplitter::TSplitter(TComponent* owner) : TControl(owner) {
    SetBounds(0, 0, 3, 100);
    SetAlign(alLeft);
}

TControl* TSplitter::Target() const {
    TWinControl* parent = Parent();
    if (!parent || (Align() != alLeft && Align() != alRight)) return nullptr;
    TControl* best = nullptr;
    for (int i = 0; i < parent->ControlCount(); ++i) {
        TControl* c = parent->Controls(i);
        if (c == this || !c->Visible() || c->Align() != Align()) continue;
        // The edges must meet exactly: for alLeft, a control spanning 0 to 100 matches a splitter
        // at 100.
        bool before = Align() == alLeft ? c->Left() + c->Width() == Left() : c->Left() == Left() + Width();
        if (before) best = c;
    }
    return best;
}

void TSplitter::MoveTo(int left) {
    TControl* target = Target();
    TWinControl* parent = Parent();
    if (!target || !parent) return;
    int width;
    if (Align() == alLeft) {
        // Room is the largest width allowed: 400 - 0 - 3 - 30 = 367. If it falls below MinSize,
        // MinSize wins.
        int room = parent->ClientWidth() - target->Left() - Width() - MinSize;
        width = std::min(std::max(left - target->Left(), MinSize), std::max(room, MinSize));
    } else {
        int room = target->Left() + target->Width() - Width() - MinSize;
        // The target's right edge stays put: with that edge at 400, a splitter 3 wide moved to 200
        // gives 197.
        width = std::min(std::max(target->Left() + target->Width() - left - Width(), MinSize), std::max(room, MinSize));
    }
    // The new width makes the parent realign, and that moves the splitter itself.
    target->SetWidth(width);
}

// MoveTo does not call this, so a drag of many steps can report once.
void TSplitter::Moved() {
    if (OnMoved) OnMoved(this);
}
