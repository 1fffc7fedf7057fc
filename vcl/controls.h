// Components and controls of the class library: ownership, parents, bounds,
// alignment, actions, and the link to a window-system peer.
#ifndef VCL_CONTROLS_H
#define VCL_CONTROLS_H

#include <functional>
#include <vector>

#include "vcl/classes.h"

using TNotifyEvent = std::function<void(TObject* sender)>;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// 0x00BBGGRR; clBtnFace is the system's face colour, which a panel shows by
// letting its parent's surface through.
using TColor = int;
enum : TColor {
    clBlack = 0x000000,
    clBlue = 0xFF0000,
    clYellow = 0x00FFFF,
    clWhite = 0xFFFFFF,
    clBtnFace = -16777201,
};

struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
};

// What stands for a control on a display; null without one. Update pushes the
// control's state to it.
class TWidgetPeer {
public:
    virtual ~TWidgetPeer() = default;
    virtual void Update() = 0;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    // Frees the owned components, the last created first.
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    AnsiString Name;
    TComponent* Owner() const { return owner_; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
    TComponent* FindComponent(const AnsiString& name) const;

protected:
    void DestroyComponents();

private:
    TComponent* owner_;
    std::vector<TComponent*> components_;
};

class TControl;

// An action: a caption, an enabled state and a handler shared by the
// controls and menu items linked to it.
class TAction : public TComponent {
public:
    explicit TAction(TComponent* owner) : TComponent(owner) {}
    ~TAction() override;
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    // Runs OnExecute; false when there is none.
    bool Execute();
    TNotifyEvent OnExecute;

    void AddClient(TObject* client, std::function<void()> changed);
    void RemoveClient(TObject* client);

private:
    void notify();
    AnsiString caption_;
    bool enabled_ = true;
    struct Client {
        TObject* object;
        std::function<void()> changed;
    };
    std::vector<Client> clients_;
};

// The list the actions of a form are kept in.
class TActionList : public TComponent {
public:
    using TComponent::TComponent;
};

class TWinControl;
class TCustomForm;

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    void SetParent(TWinControl* parent);
    // The form the control is on (itself for a form), or null.
    TCustomForm* ParentForm() const;

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetBounds(int left, int top, int width, int height);
    void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
    void SetTop(int v) { SetBounds(left_, v, width_, height_); }
    void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
    void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
    // The control's place relative to its form's client area.
    int FormLeft() const;
    int FormTop() const;

    bool Visible() const { return visible_; }
    virtual void SetVisible(bool visible);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible with every parent.
    bool Showing() const;
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);
    TColor Color = clBtnFace;
    bool FontBold = false;
    int FontSize = 8;  // points

    // The action takes over the caption, the enabled state and the click.
    TAction* Action() const { return action_; }
    void SetAction(TAction* action);

    // Runs OnClick, else the action.
    virtual void Click();
    TNotifyEvent OnClick;

    // Tells the peer that the state changed.
    void Changed();
    TWidgetPeer* Peer = nullptr;

protected:
    virtual void BoundsChanged(bool sized);
    // Lets a control keep its size within its limits.
    virtual void ConstrainSize(int& /*width*/, int& /*height*/) const {}

private:
    TWinControl* parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    AnsiString caption_;
    TAlign align_ = alNone;
    TAction* action_ = nullptr;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner) : TControl(owner) {}
    ~TWinControl() override;
    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(static_cast<size_t>(index)); }
    virtual int ClientWidth() const { return Width(); }
    virtual int ClientHeight() const { return Height(); }
    // Lays the aligned children out: top, bottom, left and right ones in turn
    // (each group ordered by its place), then the one that fills the rest.
    void Realign();

protected:
    // The area the aligned children share.
    virtual TRect AlignRect() const;
    void BoundsChanged(bool sized) override;

private:
    friend class TControl;
    std::vector<TControl*> controls_;
    bool aligning_ = false;
};

enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TWinControl {
public:
    explicit TPanel(TComponent* owner);
    TBevelCut BevelInner = bvNone;
    TBevelCut BevelOuter = bvRaised;
    int BevelWidth = 1;

protected:
    TRect AlignRect() const override;
};

// Drags the border of the control aligned before it; OnMoved after a drag.
class TSplitter : public TControl {
public:
    explicit TSplitter(TComponent* owner);
    int MinSize = 30;
    // The control whose size the splitter changes: the visible one with the
    // same alignment that lies right before it.
    TControl* Target() const;
    // Moves the border to the given left (relative to the parent); the
    // target keeps at least MinSize, and so does what fills the rest.
    void MoveTo(int left);
    // The end of a drag.
    void Moved();
    TNotifyEvent OnMoved;
};

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner) : TControl(owner) {}
    bool WordWrap = false;
    bool Centered = false;
};

#endif  // VCL_CONTROLS_H
