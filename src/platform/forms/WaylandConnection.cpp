#include "WaylandConnection.h"

#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

namespace platform {

void ReadyWaylandConnectionForTeardown()
{
    // Qt 6.4 reads the connection in an event thread of its own: the main thread prepares each read
    // (wl_display_prepare_read, whenever its event loop wakes or is about to sleep) and wakes the
    // thread, which then waits in poll() for the compositor. When the application object goes, Qt
    // stops that thread; if the thread has been woken for a read prepared but has not yet come to its
    // poll() (a busy machine leaves it unscheduled for a while), it sees the stop and ends without
    // reading or cancelling the read. libwayland then counts a reader that never reads, and Qt's
    // second event thread, that of the frame callbacks, which reads the same connection, waits in
    // wl_display_read_events for it for ever; Qt's teardown waits for that thread, and the program
    // never ends.
    // A round trip on a queue of the program's own closes that gap: its reply can only be read once
    // every reader prepared has read, so when it returns the event thread has come to its poll() and
    // read, and waits again for the main thread, which has no event loop left to prepare another
    // read; stopped in that state, it ends cleanly. Only the program's own callback is dispatched.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display =
        native != nullptr
            ? static_cast<wl_display*>(native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")))
            : nullptr;
    if (display == nullptr)
        return;
    wl_event_queue* queue = wl_display_create_queue(display);
    if (queue == nullptr)
        return;
    // Fails at once when the connection is broken, and then there is no reader left to wait for.
    wl_display_roundtrip_queue(display, queue);
    wl_event_queue_destroy(queue);
}

}  // namespace platform
