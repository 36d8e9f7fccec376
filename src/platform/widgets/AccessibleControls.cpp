#include "AccessibleControls.h"

#include "Announcement.h"
#include "Controls.h"
#include "platform/core/Events.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>

namespace {

// What screen readers see of the controls that the program draws itself: a picture with a click
// handler is a button named by its picture's text ("START", "STOP"), other pictures are graphics; a
// label with a click handler is a link named by its text, whose description is its address; a status
// label is a status bar, other labels are static text. A control with a click handler offers the action
// "Press", which runs the handler as a click does. The role is read when it is asked for, as handlers
// are bound after the control is made.
class GraphicControlAccessible : public QAccessibleWidget {
public:
    explicit GraphicControlAccessible(TGraphicControl* control) : QAccessibleWidget(control) {}

    QAccessible::Role role() const override
    {
        const auto* control = Control();
        const bool clickable = bool(control->OnClick());
        if (dynamic_cast<const TImage*>(control) != nullptr)
            return clickable ? QAccessible::Button : QAccessible::Graphic;
        if (clickable)
            return QAccessible::Link;
        const auto* label = dynamic_cast<const TLabel*>(control);
        return label != nullptr && label->IsStatus() ? QAccessible::StatusBar : QAccessible::StaticText;
    }

    QString text(QAccessible::Text kind) const override
    {
        const QString own = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !own.isEmpty())
            return own;
        if (const auto* image = dynamic_cast<const TImage*>(widget()))
            return image->Picture().Text();
        if (const auto* label = dynamic_cast<const TLabel*>(widget()))
            return label->Caption();
        return own;
    }

    QStringList actionNames() const override
    {
        return Control()->OnClick() ? QStringList{pressAction()} : QStringList{};
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            CallHandler(Control()->OnClick(), Control(), platform::TimerClock().Now());
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TGraphicControl* Control() const { return static_cast<TGraphicControl*>(widget()); }
};

// What screen readers see of a pick-only list: its name comes from the label in front of it, its text
// is the selected entry and its description the unit of the entries. It keeps the parts a list offers
// every screen reader: the entries' view as its one child, and the actions that open the entries.
class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(TComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(Combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child != nullptr && child->object() == Combo()->view() ? 0 : -1;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = Combo()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Value:
            return Combo()->Text();
        case QAccessible::Description:
            // The unit, unless the window's description gives the list a description of its own.
            return Combo()->accessibleDescription().isEmpty() ? Combo()->Unit() : Combo()->accessibleDescription();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The text: the selected entry, read-only, without a cursor or a selection of its own.
    QString text(int start, int end) const override { return Combo()->Text().mid(start, end - start); }
    int characterCount() const override { return int(Combo()->Text().size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

    // The actions: open the entries, or close them when they are open.
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override
    {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (Combo()->view()->isVisible())
            Combo()->hidePopup();
        else
            Combo()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TComboBox* Combo() const { return static_cast<TComboBox*>(widget()); }
};

QAccessibleInterface* AccessibleFactory(const QString&, QObject* object)
{
    if (auto* control = dynamic_cast<TGraphicControl*>(object))
        return new GraphicControlAccessible(control);
    if (auto* combo = dynamic_cast<TComboBox*>(object))
        return new ComboBoxAccessible(combo);
    if (auto* notification = dynamic_cast<platform::ScreenReaderNotification*>(object))
        return new QAccessibleWidget(notification, QAccessible::Notification);
    return nullptr;
}

}  // namespace

void InstallAccessibleControls()
{
    QAccessible::installFactory(AccessibleFactory);
}
