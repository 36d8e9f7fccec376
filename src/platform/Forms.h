#pragma once

#include "Classes.h"
#include "Controls.h"
#include "FormDescription.h"
#include "Timers.h"

#include <QApplication>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TForm;

// What a window class makes known by name to the loader of its description: the fields that receive
// the components, and the methods that handle events. Each entry is written with the macros below.
struct TPublishedField {
    const char* name;
    // Stores the component in the field; false when the component is of another class than the field.
    std::function<bool(TForm& form, TComponent* component)> assign;
};
struct TPublishedMethod {
    const char* name;
    std::function<void(TForm& form, TObject* sender)> call;
};
struct TPublished {
    std::vector<TPublishedField> fields;
    std::vector<TPublishedMethod> methods;
};

#define PUBLISHED_FIELD(FormClass, Field)                                                                  \
    TPublishedField                                                                                        \
    {                                                                                                      \
        #Field, [](TForm& form, TComponent* component) {                                                   \
            auto& field = static_cast<FormClass&>(form).Field;                                             \
            field = dynamic_cast<std::remove_reference_t<decltype(field)>>(component);                      \
            return field != nullptr;                                                                       \
        }                                                                                                  \
    }
#define PUBLISHED_METHOD(FormClass, Method)                                                                \
    TPublishedMethod                                                                                       \
    {                                                                                                      \
        #Method, [](TForm& form, TObject* sender) { static_cast<FormClass&>(form).Method(sender); }         \
    }

// Where a window of `window` pixels is placed on a screen of `screen` pixels to stand at its centre:
// half the difference, rounded down, and never off the screen's top-left corner.
QPoint ScreenCenterPosition(QSize screen, QSize window);

// A top-level window built from a description. It has a fixed outer size, frame and title bar
// included; its client area is what the frame leaves. It is placed as its description says when it is
// shown for the first time, and the keyboard focus then goes to its first tab stop. It refuses to be
// maximised or to fill the screen.
class TForm : public QWidget, public TComponent {
public:
    TForm();
    ~TForm() override;

    // Creates the components in the order of the description, with their settings, stores each in the
    // published field of its name, and binds the events to the published methods. Runs no handler.
    // Throws Exception when the description names a field, a method or a picture that does not exist.
    void LoadFromDescription(const FormDesc& description);

    const TNotifyEvent& OnCreate() const { return onCreate_; }
    QString Caption() const { return windowTitle(); }
    QSize OuterSize() const { return outerSize_; }
    TPosition Position() const { return position_; }
    TComponent* FindComponent(const QString& name) const;
    const std::vector<TComponent*>& Components() const { return components_; }

    // Called when the window system says that the window manager's frame around the window may have
    // changed: the client area is fitted to it once the window system has told Qt the new frame.
    void FrameChanged();

    // The controls that can take the keyboard focus, in tab order.
    QList<QWidget*> FocusableControls() const;
    // The focusable control `step` places after `from` in tab order (before it when negative),
    // wrapping around, whether a tab stop or not.
    QWidget* FocusNeighbour(QWidget* from, int step) const;

protected:
    virtual const TPublished& Published() const;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    TComponent* CreateComponent(const ComponentDesc& desc);
    TNotifyEvent BindHandler(const char* handler);
    void FitFrame();

    std::vector<TComponent*> components_;
    std::vector<std::unique_ptr<TTimer>> timers_;  // the widgets belong to the window, the timers to this list
    TNotifyEvent onCreate_;
    QSize outerSize_;
    TPosition position_ = poDesigned;
    bool shown_ = false;
    QPoint home_;           // where the frame's top-left corner belongs
    std::optional<QMargins> fittedFrame_;  // the frame that the client area was last fitted to, once shown
};

// The program's application object: the title and icon of the program, the creation of its main
// window, the message loop, and the error box in which every error that leaves a handler ends.
class TApplication : public QApplication {
public:
    // Ends the process with a one-line message when there is no display to show the window on.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The program file's name without its folder, cut at its first full stop, with the first letter
    // in upper case and the others in lower case.
    const QString& Title() const { return title_; }
    static QString TitleFromFileName(const QString& path);

    // Creates a window of class T: the instance is stored in `reference` before it is built from
    // `description`, and its OnCreate handler runs when all its components exist. Whatever the building
    // or the handler throws is shown in the error box, and the window is created all the same. The
    // first window created is the main window.
    template <class T>
    void CreateForm(T*& reference, const FormDesc& description)
    {
        T* form = new T();
        reference = form;
        Create(*form, description);
    }

    // Shows the main window and handles events until it is closed, or until the program is asked to
    // end with SIGTERM, SIGINT or SIGHUP, which close it; returns the exit code, 0. A launcher may ask
    // for the window to open minimised with the X toolkit's option -iconic; the program has no options
    // of its own and ignores every other argument.
    int Run();
    TForm* MainForm() const { return mainForm_.data(); }

    // Calls an event handler; whatever it throws is shown in the error box and goes no further.
    // `eventTime` is the moment the event belongs to (platform::EventTime() while the handler runs):
    // a timer's tick is due at its place on the timer's grid even when the thread handles it late.
    void Dispatch(const TNotifyEvent& handler, TObject* sender, platform::TimePoint eventTime) noexcept;

    // The error box: the message, with a full stop added when its last character sorts after ".",
    // captioned with the application title, with the error icon and one OK button. It waits for OK.
    void ShowException(const QString& message) noexcept;
    static QString ErrorBoxText(const QString& message);

    // Tests see what the error box would show without anyone having to press OK.
    using ErrorBox = std::function<void(const QString& caption, const QString& text)>;
    void SetErrorBox(ErrorBox errorBox) { errorBox_ = std::move(errorBox); }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void Create(TForm& form, const FormDesc& description);
    void HandleCurrentException() noexcept;
    void EndOnSignals();

    QString title_;
    bool iconic_ = false;
    bool ending_ = false;  // a signal asked the program to end
    QPointer<TForm> mainForm_;  // cleared when the window is destroyed
    ErrorBox errorBox_;
};

extern TApplication* Application;
