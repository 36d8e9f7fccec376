#include "Announcement.h"

void AnnounceToScreenReaders(QWidget* window, const QString& message)
{
    platform::ScreenReaderNotification* notification = nullptr;
    for (QObject* child : window->children()) {
        if ((notification = dynamic_cast<platform::ScreenReaderNotification*>(child)) != nullptr)
            break;
    }
    if (notification == nullptr)
        notification = new platform::ScreenReaderNotification(window);
    // Screen readers speak a notification as it appears: the last message stays readable until the next.
    notification->hide();
    notification->setAccessibleName(message);
    notification->show();
}
