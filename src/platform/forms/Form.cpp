#include "Form.h"

#include "platform/widgets/Controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

QPoint ScreenCenterPosition(QSize screen, QSize window)
{
    return QPoint(std::max(0, (screen.width() - window.width()) / 2),
                  std::max(0, (screen.height() - window.height()) / 2));
}

TForm::TForm() : QWidget(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

TForm::~TForm() = default;

const TPublished& TForm::Published() const
{
    static const TPublished nothing;
    return nothing;
}

void TForm::SetOuterSize(QSize size)
{
    outerSize_ = size;
    FitFrame();
}

void TForm::AddComponent(TComponent* component)
{
    components_.push_back(component);
    if (auto* radio = dynamic_cast<TRadioButton*>(component))
        radio->installEventFilter(this);
}

TTimer* TForm::CreateTimer()
{
    return timers_.emplace_back(std::make_unique<TTimer>()).get();
}

TComponent* TForm::FindComponent(const QString& name) const
{
    for (TComponent* component : components_) {
        if (component->Name().compare(name, Qt::CaseInsensitive) == 0)
            return component;
    }
    return nullptr;
}

QList<QWidget*> TForm::FocusableControls() const
{
    QList<std::pair<int, QWidget*>> ordered;
    for (TComponent* component : components_) {
        if (auto* combo = dynamic_cast<TComboBox*>(component))
            ordered.append({combo->TabOrder(), combo});
        else if (auto* radio = dynamic_cast<TRadioButton*>(component))
            ordered.append({radio->TabOrder(), radio});
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QWidget*> controls;
    for (const auto& entry : ordered)
        controls.append(entry.second);
    return controls;
}

QWidget* TForm::FocusNeighbour(QWidget* from, int step) const
{
    const QList<QWidget*> controls = FocusableControls();
    const qsizetype index = controls.indexOf(from);
    if (index < 0 || controls.isEmpty())
        return nullptr;
    const qsizetype count = controls.size();
    return controls[((index + step) % count + count) % count];
}

void TForm::FitFrame()
{
    // The outer size is fixed; the client area is what the window manager's frame leaves of it, but
    // never less than the lowest control needs. A minimised or full-screen window shows no frame of
    // its own to fit to.
    constexpr Qt::WindowStates frameless = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if ((shown_ && !isVisible()) || (windowState() & frameless))
        return;
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    // A frame once known goes away only while the window manager fills the screen with the window,
    // which the window refuses; its frame comes back with the window's place.
    if (frame.isNull() && fittedFrame_ && !fittedFrame_->isNull())
        return;
    QSize client = outerSize_.shrunkBy(frame);
    QRect needed;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisibleTo(this))
            needed |= child->geometry();
    }
    client = client.expandedTo(QSize(needed.right() + 1, needed.bottom() + 1));
    if (!shown_) {
        setFixedSize(client);
        return;
    }
    if (frame == fittedFrame_) {
        // Fitted: wherever the window is now, the user or the window manager put it.
        if (client == size())
            home_ = frameGeometry().topLeft();
        return;
    }
    // The place and the size go in one request. Qt would send a new size alone with the position it
    // last heard of, and while a window manager takes the window into its frame that may be any
    // place (openbox: the screen's corner, with the title bar above the screen).
    fittedFrame_ = frame;
    setMinimumSize(client.boundedTo(size()));
    setMaximumSize(client.expandedTo(size()));
    setGeometry(QRect(home_ + QPoint(frame.left(), frame.top()), client));
    setFixedSize(client);
}

void TForm::FrameChanged()
{
    QMetaObject::invokeMethod(this, &TForm::FitFrame, Qt::QueuedConnection);
}

void TForm::showEvent(QShowEvent* event)
{
    if (!shown_) {
        shown_ = true;
        home_ = pos();
        if (position_ == poScreenCenter) {
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            home_ = screen.topLeft() + ScreenCenterPosition(screen.size(), outerSize_);
        }
        // On X11 Qt shows a minimised window as a normal one once its geometry is set: a window shown
        // minimised takes its place when it is restored.
        if (!isMinimized())
            FitFrame();
        for (QWidget* control : FocusableControls()) {
            if (control->focusPolicy() & Qt::TabFocus) {
                control->setFocus(Qt::ActiveWindowFocusReason);
                break;
            }
        }
    }
    QWidget::showEvent(event);
}

void TForm::changeEvent(QEvent* event)
{
    // The window has a fixed size: a request to maximise it or to fill the screen with it, from a
    // launcher or a window manager, leaves it as it is.
    constexpr Qt::WindowStates refused = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() == QEvent::WindowStateChange && (windowState() & refused))
        setWindowState(windowState() & ~refused);
    QWidget::changeEvent(event);
}

bool TForm::event(QEvent* event)
{
    // The window manager tells the size of its frame only once the window is on the screen. A frame
    // that Qt draws itself (the title bar on Wayland) comes as the window is shown, after its Show
    // event: Qt 6.8 then moves the client area inside it, which is a Move, but later Qt tells of it by
    // no event of its own, so the end of showing the window is looked at too.
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::WindowStateChange:
    case QEvent::Show:
    case QEvent::ShowToParent:
        FitFrame();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    // Only radio buttons are watched: the arrow keys move the focus from them.
    if (event->type() == QEvent::KeyPress) {
        int step = 0;
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Right:
        case Qt::Key_Down:
            step = 1;
            break;
        case Qt::Key_Left:
        case Qt::Key_Up:
            step = -1;
            break;
        default:
            break;
        }
        if (step != 0) {
            if (QWidget* next = FocusNeighbour(static_cast<QWidget*>(watched), step))
                next->setFocus(Qt::TabFocusReason);
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// What screen readers see of a window: a frame with its title, holding its shown controls only; hidden
// pictures kept for their content are no part of it.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(QWidget* form) : QAccessibleWidget(form, QAccessible::Window) {}

    int childCount() const override { return int(Shown().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> shown = Shown();
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child != nullptr ? int(Shown().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
    }

private:
    QList<QWidget*> Shown() const
    {
        QList<QWidget*> shown;
        for (QWidget* child : widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isWindow() && !child->isHidden())
                shown.append(child);
        }
        return shown;
    }
};

QAccessibleInterface* AccessibleFactory(const QString&, QObject* object)
{
    if (auto* form = dynamic_cast<TForm*>(object))
        return new FormAccessible(form);
    return nullptr;
}

}  // namespace

void InstallAccessibleForms()
{
    QAccessible::installFactory(AccessibleFactory);
}
