#pragma once

#include <QString>
#include <QWidget>

// Tells the user of a screen reader `message` at once without moving the keyboard focus: the window's
// notification, a screen reader's object of its own, appears anew with the message as its name.
void AnnounceToScreenReaders(QWidget* window, const QString& message);

namespace platform {

// The window's object for screen readers' messages: a notification, announced as it appears. It has no
// size and draws nothing; screen readers see it as a notification (AccessibleControls).
class ScreenReaderNotification : public QWidget {
public:
    // It joins the window only once it is a notification: what a screen reader is told of as it joins
    // (Qt 6.11 looks at it then) stays what the screen reader sees of it, and a widget still being made
    // would be a plain one, whose appearance no screen reader speaks.
    explicit ScreenReaderNotification(QWidget* window)
    {
        setParent(window);
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, 0, 0, 0);
    }
};

}  // namespace platform
