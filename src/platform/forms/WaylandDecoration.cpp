#include "WaylandDecoration.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QWindow>
#include <QtPlugin>
#include <QtWaylandClient/private/qwaylandabstractdecoration_p.h>
#include <QtWaylandClient/private/qwaylanddecorationplugin_p.h>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>

#include <algorithm>

namespace platform {

namespace {

// The key under which Qt's Wayland platform finds the decoration below.
constexpr char kDecorationKey[] = "taktowik";

// The frame's measures in device-independent pixels: a title bar as high as Qt's own (bradient), and
// a one-pixel outline. The window is not resized by hand, so the frame has no wider edges to grab.
constexpr int kTitleHeight = 30;
constexpr int kOutline = 1;
constexpr qreal kButtonSize = 22;
constexpr qreal kButtonSpacing = 4;
constexpr qreal kButtonsRightMargin = 5;
constexpr qreal kIconSize = 20;
constexpr qreal kIconLeftMargin = 7;
constexpr int kTitlePixelSize = 14;

// What a point of the window's surface belongs to.
enum class Part { Content, Outline, TitleBar, MinimiseButton, CloseButton };

using QtWaylandClient::QWaylandAbstractDecoration;
using QtWaylandClient::QWaylandInputDevice;

// The title bar of a window of a fixed size: icon, title, and the minimise and close buttons that the
// window asks for, in the colours of the system's palette. It offers no maximise button, and a double
// click on it moves the window as a single click does. A click on a button counts when the button is
// released over it.
class FixedSizeDecoration : public QWaylandAbstractDecoration {
public:
    QMargins margins(MarginsType type = Full) const override
    {
        if (type == ShadowsOnly)
            return QMargins();
        return QMargins(kOutline, kTitleHeight, kOutline, kOutline);
    }

    bool handleMouse(QWaylandInputDevice* input, const QPointF& local, const QPointF&, Qt::MouseButtons buttons,
                     Qt::KeyboardModifiers) override
    {
        // The controls next to the frame keep the arrow pointer, so the frame sets no pointer of its own.
        const Part part = PartAt(local);
        const bool released = isLeftReleased(buttons);
        switch (part) {
        case Part::Content:
            break;
        case Part::MinimiseButton:
        case Part::CloseButton:
            if (isLeftClicked(buttons))
                pressed_ = part;
            else if (released && pressed_ == part)
                Press(part);
            break;
        case Part::TitleBar:
            if (isRightClicked(buttons))
                showWindowMenu(input);
            else
                startMove(input, buttons);
            break;
        case Part::Outline:
            break;
        }
        if (released)
            pressed_ = Part::Content;
        setMouseButtons(buttons);
        return part != Part::Content;
    }

    bool handleTouch(QWaylandInputDevice* input, const QPointF& local, const QPointF&, QEventPoint::State state,
                     Qt::KeyboardModifiers) override
    {
        const Part part = PartAt(local);
        if (state != QEventPoint::Pressed || part == Part::Content || part == Part::Outline)
            return false;
        if (part == Part::TitleBar)
            startMove(input, Qt::LeftButton);
        else
            Press(part);
        return true;
    }

protected:
    void paint(QPaintDevice* device) override
    {
        // Active as the compositor says, which Qt's own idea of the focus window follows only later.
        const bool active = window()->handle() != nullptr && window()->handle()->isActive();
        const QPalette colors = QGuiApplication::palette();
        const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
        const QColor ink = colors.color(active ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        const QRect surface = Surface();
        QPainter painter(device);

        painter.fillRect(QRect(0, 0, surface.width(), kTitleHeight), colors.color(group, QPalette::Window));
        painter.setPen(colors.color(group, QPalette::Midlight));
        painter.drawLine(kOutline, kTitleHeight - 1, surface.width() - 1 - kOutline, kTitleHeight - 1);
        painter.setPen(colors.color(group, QPalette::Mid));
        painter.drawRect(surface.adjusted(0, 0, -1, -1));

        painter.setRenderHint(QPainter::Antialiasing);
        const QIcon icon = window()->icon();
        qreal titleLeft = kOutline + kIconLeftMargin;
        if (!icon.isNull()) {
            const QRectF place(titleLeft, (kTitleHeight - kIconSize) / 2, kIconSize, kIconSize);
            icon.paint(&painter, place.toRect());
            titleLeft = place.right() + kButtonSpacing;
        }

        // The title stands in the middle of the bar, elided where the bar is too short for it.
        QFont font = QGuiApplication::font();
        font.setPixelSize(kTitlePixelSize);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(ink);
        const qreal titleRight = ButtonsLeft() - kButtonSpacing;
        const QFontMetricsF metrics(font);
        const QString title = metrics.elidedText(window()->title(), Qt::ElideRight, titleRight - titleLeft);
        const qreal width = metrics.horizontalAdvance(title);
        const qreal centred = (surface.width() - width) / 2;
        const qreal left = std::clamp(centred, titleLeft, std::max(titleLeft, titleRight - width));
        painter.drawText(QRectF(left, 0, titleRight - left, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter, title);

        QPen pen(ink, 1.5);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        if (Shows(Part::MinimiseButton)) {
            const QPointF minimise = ButtonRect(Part::MinimiseButton).center();
            painter.drawLine(minimise + QPointF(-5, 3.5), minimise + QPointF(5, 3.5));
        }
        if (Shows(Part::CloseButton)) {
            const QPointF close = ButtonRect(Part::CloseButton).center();
            painter.drawLine(close + QPointF(-4.5, -4.5), close + QPointF(4.5, 4.5));
            painter.drawLine(close + QPointF(-4.5, 4.5), close + QPointF(4.5, -4.5));
        }
    }

private:
    // The whole surface: the window's client area with the frame around it.
    QRect Surface() const { return QRect(QPoint(), window()->size().grownBy(margins())); }

    // Whether the window asks for the button: a window that names none of its buttons gets both.
    bool Shows(Part button) const
    {
        const Qt::WindowFlags flags = window()->flags();
        constexpr Qt::WindowFlags named =
            Qt::CustomizeWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
        if (!(flags & named))
            return true;
        return flags & (button == Part::CloseButton ? Qt::WindowCloseButtonHint : Qt::WindowMinimizeButtonHint);
    }

    // The place of a button that is shown: close at the right end of the title bar, minimise before it.
    QRectF ButtonRect(Part button) const
    {
        if (!Shows(button))
            return QRectF();
        const int fromRight = button == Part::MinimiseButton && Shows(Part::CloseButton) ? 2 : 1;
        const qreal left = Surface().width() - kOutline - kButtonsRightMargin - fromRight * kButtonSize -
                           (fromRight - 1) * kButtonSpacing;
        return QRectF(left, (kTitleHeight - kButtonSize) / 2, kButtonSize, kButtonSize);
    }

    // Where the buttons begin, or the title bar's inner right end when there are none.
    qreal ButtonsLeft() const
    {
        qreal left = Surface().width() - kOutline - kButtonsRightMargin + kButtonSpacing;
        for (const Part button : {Part::MinimiseButton, Part::CloseButton}) {
            if (Shows(button))
                left = std::min(left, ButtonRect(button).left());
        }
        return left;
    }

    Part PartAt(const QPointF& point) const
    {
        if (ButtonRect(Part::CloseButton).contains(point))
            return Part::CloseButton;
        if (ButtonRect(Part::MinimiseButton).contains(point))
            return Part::MinimiseButton;
        const QRectF content = QRectF(Surface()).marginsRemoved(margins());
        if (content.contains(point))
            return Part::Content;
        return point.y() < kTitleHeight ? Part::TitleBar : Part::Outline;
    }

    void Press(Part button)
    {
        // Closing goes the way a close asked for by the desktop goes, so the window may still refuse it.
        if (button == Part::CloseButton)
            QWindowSystemInterface::handleCloseEvent(window());
        else if (button == Part::MinimiseButton)
            window()->showMinimized();
    }

    Part pressed_ = Part::Content;
};

}  // namespace

// Qt's Wayland platform asks plugins of this kind for the decoration by the key in the metadata.
class FixedSizeDecorationPlugin : public QtWaylandClient::QWaylandDecorationPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QWaylandDecorationFactoryInterface_iid FILE "WaylandDecoration.json")

public:
    QWaylandAbstractDecoration* create(const QString&, const QStringList&) override { return new FixedSizeDecoration; }
};

void UseOwnWaylandDecoration()
{
    // Called once the application object knows its platform, before any window is shown (each window
    // reads the variable as it gets its frame). Qt takes the first decoration it finds unless the
    // variable names one, and Qt's own plugins come before those built into a program. Programs started
    // from this one inherit the variable; a Qt program among them finds no such decoration and takes
    // its default.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
        qEnvironmentVariableIsEmpty("QT_WAYLAND_DECORATION"))
        qputenv("QT_WAYLAND_DECORATION", kDecorationKey);
}

}  // namespace platform

Q_IMPORT_PLUGIN(FixedSizeDecorationPlugin)

#include "WaylandDecoration.moc"
