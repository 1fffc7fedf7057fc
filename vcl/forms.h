// The application, the screen, forms and data modules of the class library.
#ifndef VCL_FORMS_H
#define VCL_FORMS_H

#include <functional>
#include <vector>

#include "vcl/controls.h"
#include "vcl/graphics.h"

enum : int { crDefault = 0, crArrow = -2, crHourGlass = -11 };

class TMainMenu;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
enum TFormBorderStyle { bsSizeable, bsDialog };
enum TFormStyle { fsNormal, fsStayOnTop };

struct TSizeConstraints {
    int MinWidth = 0, MinHeight = 0;
};

class TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* owner);
    ~TCustomForm() override;

    // Showing fires OnShow first, then the form appears.
    void SetVisible(bool visible) override;
    // OnClose decides (caHide by default); closing the main form ends the
    // application's message loop.
    void Close();
    // Paints now: OnPaint on the form's canvas. On a display the form's
    // peer calls it whenever the window needs drawing.
    void Repaint();
    TCanvas* Canvas() { return &canvas_; }

    TMainMenu* Menu = nullptr;
    TSizeConstraints Constraints;
    TFormBorderStyle BorderStyle = bsSizeable;
    TFormStyle FormStyle = fsNormal;
    // Sets the size so that the client area has that size.
    void SetClientSize(int width, int height);
    int ClientWidth() const override { return Width(); }
    int ClientHeight() const override;
    // The height of the menu bar above the client area (0 without a menu).
    int MenuHeight() const;
    static constexpr int kMenuBarHeight = 25;

    TNotifyEvent OnShow, OnPaint, OnResize;
    TCloseEvent OnClose;

protected:
    void BoundsChanged(bool sized) override;
    void ConstrainSize(int& width, int& height) const override;

private:
    TCanvas canvas_;
    bool painting_ = false;
};

class TForm : public TCustomForm {
public:
    using TCustomForm::TCustomForm;
};

// A container of non-visual components.
class TDataModule : public TComponent {
public:
    using TComponent::TComponent;
};

class TApplication : public TComponent {
public:
    TApplication();
    ~TApplication() override;
    // The running program's file in the Windows form; a host or a test may
    // point it elsewhere, which moves the program's folder.
    AnsiString ExeName;
    // Connects to the display; throws Exception when there is none. Until
    // then (and in tests) the application is headless.
    void Initialize();
    bool Headless() const;
    // Creates a form or data module owned by the application into the
    // reference; the first form created is the main form.
    template <class T>
    void CreateForm(T*& reference) {
        reference = new T(this);
        created(reference);
    }
    TCustomForm* MainForm = nullptr;
    // Shows the main form and handles events until it closes; headless, it
    // shows the main form and returns.
    void Run();
    // Ends the message loop; work that runs the queue stops when it sees it.
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }
    // Runs the message queue once; the hook, when set, runs too (tests count
    // or act on the calls).
    void ProcessMessages();
    std::function<void()> OnProcessMessages;
    // Shows an error that escaped an event handler.
    void ShowException(const std::exception& e);
    // Frees every form and data module made by CreateForm; a new main form
    // runs afresh.
    void DestroyForms();

private:
    void created(TComponent* component);
    bool terminated_ = false;
};

class TScreen {
public:
    // The cursor shown over the program's windows.
    class TCursorValue {
    public:
        operator int() const { return value_; }
        TCursorValue& operator=(int cursor);

    private:
        int value_ = crDefault;
    };
    TCursorValue Cursor;
    // The monitors' rectangles, the primary first. Headless there is one of
    // 1024 by 768 unless a test sets others.
    std::vector<TRect> Monitors() const;
    void SetMonitors(const std::vector<TRect>& monitors) { monitors_ = monitors; }

private:
    std::vector<TRect> monitors_;
};

extern TApplication* Application;
extern TScreen* Screen;

#endif  // VCL_FORMS_H
