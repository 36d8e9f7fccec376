#pragma once

#include "FormDescription.h"
#include "platform/core/Classes.h"
#include "platform/system/Timers.h"

#include <QList>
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

// The releases of clang-format lay out these braced lists each its own way: they are left as written.
// clang-format off
#define PUBLISHED_FIELD(FormClass, Field)                                                                              \
    TPublishedField                                                                                                    \
    {                                                                                                                  \
        #Field, [](TForm& form, TComponent* component) {                                                               \
            auto& field = static_cast<FormClass&>(form).Field;                                                         \
            field = dynamic_cast<std::remove_reference_t<decltype(field)>>(component);                                 \
            return field != nullptr;                                                                                   \
        }                                                                                                              \
    }
#define PUBLISHED_METHOD(FormClass, Method)                                                                            \
    TPublishedMethod                                                                                                   \
    {                                                                                                                  \
        #Method, [](TForm& form, TObject* sender) { static_cast<FormClass&>(form).Method(sender); }                    \
    }
// clang-format on

// Where a window of `window` pixels is placed on a screen of `screen` pixels to stand at its centre:
// half the difference, rounded down, and never off the screen's top-left corner.
QPoint ScreenCenterPosition(QSize screen, QSize window);

// A top-level window, built from a description by the loader (FormLoader). It has a fixed outer size,
// frame and title bar included; its client area is what the frame leaves. It is placed as its
// description says when it is shown for the first time, and the keyboard focus then goes to its first
// tab stop. The arrow keys on a radio button move the focus through all its focusable controls in tab
// order (Right and Down forward, Left and Up back, wrapping around). It refuses to be maximised or to
// fill the screen.
class TForm : public QWidget, public TComponent {
public:
    TForm();
    ~TForm() override;

    // What the window's class makes known by name to the loader; a window class overrides it.
    virtual const TPublished& Published() const;

    const TNotifyEvent& OnCreate() const { return onCreate_; }
    void SetOnCreate(TNotifyEvent handler) { onCreate_ = std::move(handler); }
    QString Caption() const { return windowTitle(); }
    QSize OuterSize() const { return outerSize_; }
    // Fixes the outer size, frame and title bar included, and fits the client area to it.
    void SetOuterSize(QSize size);
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    TComponent* FindComponent(const QString& name) const;
    const std::vector<TComponent*>& Components() const { return components_; }
    // Lists a component made for this window, in the order of creation. A control is the window's child
    // already; a timer comes from CreateTimer.
    void AddComponent(TComponent* component);
    // A timer that lives as long as the window.
    TTimer* CreateTimer();

    // Called when the window system says that the window manager's frame around the window may have
    // changed: the client area is fitted to it once the window system has told Qt the new frame.
    void FrameChanged();

    // The controls that can take the keyboard focus, in tab order.
    QList<QWidget*> FocusableControls() const;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FitFrame();
    // The focusable control `step` places after `from` in tab order (before it when negative),
    // wrapping around, whether a tab stop or not.
    QWidget* FocusNeighbour(QWidget* from, int step) const;

    std::vector<TComponent*> components_;
    std::vector<std::unique_ptr<TTimer>> timers_;  // the widgets belong to the window, the timers to this list
    TNotifyEvent onCreate_;
    QSize outerSize_;
    TPosition position_ = poDesigned;
    bool shown_ = false;
    QPoint home_;                          // where the frame's top-left corner belongs
    std::optional<QMargins> fittedFrame_;  // the frame that the client area was last fitted to, once shown
};

// Makes the program's windows known to screen readers; the application object calls it once.
void InstallAccessibleForms();
