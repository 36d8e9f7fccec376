#include "Controls.h"

#include "Announcement.h"
#include "platform/core/Events.h"

#include <QAccessible>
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

}  // namespace

TGraphicControl::TGraphicControl(QWidget* parent) : QLabel(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor TGraphicControl::BackgroundColor() const
{
    if (color_)
        return ColorToRgb(*color_);
    return parentWidget() != nullptr ? parentWidget()->palette().color(QPalette::Window)
                                     : palette().color(QPalette::Window);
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

TImage::TImage(QWidget* parent) : TGraphicControl(parent)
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

TLabel::TLabel(QWidget* parent) : TGraphicControl(parent), fontColor_(ColorToRgb(clWindowText))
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

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent)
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

TRadioButton::TRadioButton(QWidget* parent) : QRadioButton(parent)
{
    setAutoExclusive(true);
    connect(this, &QAbstractButton::toggled, this, [this] { UpdateTabStop(); });
    UpdateTabStop();
}

void TRadioButton::UpdateTabStop()
{
    setFocusPolicy(isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TRadioButton::focusInEvent(QFocusEvent* event)
{
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        setChecked(true);
    QRadioButton::focusInEvent(event);
}
