#include "Controls.h"

#include "Forms.h"
#include "Timers.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

namespace {

// The moment of a user's action on the clock that the timers run on.
platform::TimePoint Now()
{
    return platform::TimerClock().Now();
}

// Tells screen readers that what a control shows has changed: the elapsed time, the button's look.
void AnnounceNameChange(QWidget* widget)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

// What screen readers see of the controls that the program draws itself: a picture with a click
// handler is a button named by its picture's text ("START", "STOP"), other pictures are graphics; a
// label with a click handler is a link named by its text, whose description is its address; a status
// label is a status bar, other labels are static text. A control with a click handler offers the action
// "Press", which runs the handler as a click does. The role is read when it is asked for, as handlers
// are bound after the control is made.
class GraphicControlAccessible : public QAccessibleWidget {
public:
    explicit GraphicControlAccessible(TGraphicControl* control)
        : QAccessibleWidget(control)
    {
    }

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
        return Control()->OnClick() ? QStringList {pressAction()} : QStringList {};
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            CallHandler(Control()->OnClick(), Control(), Now());
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TGraphicControl* Control() const { return static_cast<TGraphicControl*>(widget()); }
};

// The window's object for screen readers' messages: a notification, announced as it appears. It has no
// size and draws nothing.
class Notification : public QWidget {
public:
    explicit Notification(QWidget* window)
        : QWidget(window)
    {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 0, 0);
    }
};

// What screen readers see of a pick-only list: its name comes from the label in front of it, its text
// is the selected entry and its description the unit of the entries. It keeps the parts a list offers
// every screen reader: the entries' view as its one child, and the actions that open the entries.
class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(TComboBox* combo)
        : QAccessibleWidget(combo, QAccessible::ComboBox)
    {
    }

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

// What screen readers see of a window: a frame with its title, holding its shown controls only; hidden
// pictures kept for their content are no part of it.
class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(QWidget* form)
        : QAccessibleWidget(form, QAccessible::Window)
    {
    }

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
    if (auto* control = dynamic_cast<TGraphicControl*>(object))
        return new GraphicControlAccessible(control);
    if (auto* combo = dynamic_cast<TComboBox*>(object))
        return new ComboBoxAccessible(combo);
    if (auto* notification = dynamic_cast<Notification*>(object))
        return new QAccessibleWidget(notification, QAccessible::Notification);
    if (auto* form = dynamic_cast<TForm*>(object))
        return new FormAccessible(form);
    return nullptr;
}

}  // namespace

void InstallAccessibleControls()
{
    QAccessible::installFactory(AccessibleFactory);
}

void AnnounceToScreenReaders(QWidget* window, const QString& message)
{
    Notification* notification = nullptr;
    for (QObject* child : window->children()) {
        if ((notification = dynamic_cast<Notification*>(child)) != nullptr)
            break;
    }
    if (notification == nullptr)
        notification = new Notification(window);
    // Screen readers speak a notification as it appears: the last message stays readable until the next.
    notification->hide();
    notification->setAccessibleName(message);
    notification->show();
}

TGraphicControl::TGraphicControl(QWidget* parent)
    : QLabel(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor TGraphicControl::BackgroundColor() const
{
    if (color_)
        return ColorToRgb(*color_);
    return parentWidget() != nullptr ? parentWidget()->palette().color(QPalette::Window) : palette().color(QPalette::Window);
}

void TGraphicControl::SetColor(TColor color)
{
    color_ = color;
    update();
}

void TGraphicControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
}

void TGraphicControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !pressed_)
        return;
    pressed_ = false;
    if (rect().contains(event->position().toPoint()))
        CallHandler(onClick_, this, Now());
}

void TGraphicControl::mouseDoubleClickEvent(QMouseEvent*)
{
    // The second press of a double click is no click of its own, nor is its release.
    pressed_ = false;
}

TImage::TImage(QWidget* parent)
    : TGraphicControl(parent)
{
    picture_.SetOnChange([this] { PictureChanged(); });
}

void TImage::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    PictureChanged();
}

void TImage::PictureChanged()
{
    if (autoSize_ && picture_.Graphic() != nullptr)
        resize(picture_.Size());
    update();
    AnnounceNameChange(this);
}

void TImage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BackgroundColor());
    if (picture_.Graphic() != nullptr)
        painter.drawImage(QPoint(0, 0), picture_.Graphic()->ImageFor(devicePixelRatioF()));
}

TLabel::TLabel(QWidget* parent)
    : TGraphicControl(parent)
    , fontColor_(ColorToRgb(clWindowText))
{
    AdjustSize();
}

void TLabel::SetCaption(const QString& caption)
{
    if (caption == caption_)
        return;
    caption_ = caption;
    setText(caption);  // what screen readers read, and announce when it changes
    AdjustSize();
    update();
}

void TLabel::SetAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    AdjustSize();
}

void TLabel::SetFont(const QFont& font, const QColor& color)
{
    fontColor_ = color;
    setFont(font);
    AdjustSize();
    update();
}

void TLabel::AdjustSize()
{
    if (!autoSize_)
        return;
    const QFontMetrics metrics(font());
    const QString measured = caption_.isEmpty() ? QStringLiteral(" ") : caption_;
    resize(metrics.horizontalAdvance(measured), metrics.height());
}

void TLabel::changeEvent(QEvent* event)
{
    // A label without a font of its own follows its window's font.
    if (event->type() == QEvent::FontChange)
        AdjustSize();
    TGraphicControl::changeEvent(event);
}

void TLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), BackgroundColor());
    painter.setFont(font());
    painter.setPen(fontColor_);
    painter.drawText(QPoint(0, QFontMetrics(font()).ascent()), caption_);
}

TComboBox::TComboBox(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(false);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QComboBox::activated, this, [this](int index) { UserPicked(index); });
}

void TComboBox::AddItem(const QString& text)
{
    // A list gets no selection by being filled; only the program or the user selects an entry.
    const bool nothingSelected = currentIndex() < 0;
    addItem(text);
    if (nothingSelected)
        setCurrentIndex(-1);
}

void TComboBox::SetItemIndex(int index)
{
    setCurrentIndex(index);
    userIndex_ = currentIndex();
}

void TComboBox::UserPicked(int index)
{
    // Picking the entry that is already selected is no change.
    if (index == userIndex_)
        return;
    userIndex_ = index;
    // A screen reader speaks a list's entry when the list gets the focus; a change while it has the
    // focus is told here, as the list's own events for it go unspoken.
    if (hasFocus())
        AnnounceToScreenReaders(window(), unit_.isEmpty() ? Text() : Text() + u' ' + unit_);
    CallHandler(onChange_, this, Now());
}

void TComboBox::keyPressEvent(QKeyEvent* event)
{
    // Left and Right move the selection of a closed list like Up and Down.
    const int key = event->key() == Qt::Key_Left ? Qt::Key_Up : event->key() == Qt::Key_Right ? Qt::Key_Down : 0;
    if (key != 0 && event->modifiers() == Qt::NoModifier) {
        QKeyEvent moved(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat(), event->count());
        QComboBox::keyPressEvent(&moved);
        event->setAccepted(moved.isAccepted());
        return;
    }
    QComboBox::keyPressEvent(event);
}

void TComboBox::wheelEvent(QWheelEvent* event)
{
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

void TComboBox::paintEvent(QPaintEvent*)
{
    // The style draws a pick-only list's field in the button colour; the field is drawn in the
    // window colour, and only the arrow button in the button colour.
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    QStyleOptionComboBox field = option;
    field.palette.setColor(QPalette::Button, ColorToRgb(clWindow));
    painter.drawComplexControl(QStyle::CC_ComboBox, field);
    option.subControls = QStyle::SC_ComboBoxArrow;
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

TRadioButton::TRadioButton(QWidget* parent)
    : QRadioButton(parent)
{
    setAutoExclusive(true);
    connect(this, &QAbstractButton::toggled, this, [this] { UpdateTabStop(); });
    UpdateTabStop();
}

void TRadioButton::UpdateTabStop()
{
    setFocusPolicy(isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TRadioButton::keyPressEvent(QKeyEvent* event)
{
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    default:
        QRadioButton::keyPressEvent(event);
        return;
    }
    if (auto* form = dynamic_cast<TForm*>(window())) {
        if (QWidget* next = form->FocusNeighbour(this, step))
            next->setFocus(Qt::TabFocusReason);
    }
    event->accept();
}

void TRadioButton::focusInEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        setChecked(true);
    QRadioButton::focusInEvent(event);
}
