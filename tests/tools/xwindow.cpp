// A small helper for the end-to-end tests, on an X server with or without a window manager:
//   xwindow close <window id>        asks the window to close, as a window manager's close button does
//   xwindow shot <window id> <file>  saves a picture of the window (PNG)
//   xwindow pixel <window id> <x> <y> prints the colour of a pixel of the window as #rrggbb
//   xwindow frame <window id>        prints the place and size of the window with the window manager's
//                                    frame (_NET_FRAME_EXTENTS) around it, as x,y wxh
//   xwindow state <window id> add|remove <state>  asks the window manager to set or clear a state
//                                    of the window, such as _NET_WM_STATE_FULLSCREEN, as a pager does
//   xwindow release <button>         releases a mouse button where the pointer is, as a user's hand does
//                                    (XTest), and prints three wall-clock times in seconds since the epoch:
//                                    just before the request went out, just after (the release lies
//                                    between), and once the X server had answered a request after it

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

Display* OpenDisplay()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        std::fputs("xwindow: cannot open the display\n", stderr);
    return display;
}

// A client message of `type` about `window`, its data still to be filled in.
XEvent ClientMessageAbout(Display* display, Window window, const char* type)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    return event;
}

int Close(Window window)
{
    Display* display = OpenDisplay();
    if (display == nullptr)
        return 1;
    XEvent event = ClientMessageAbout(display, window, "WM_PROTOCOLS");
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
    return sent != 0 ? 0 : 1;
}

int Shot(int argc, char** argv, Window window, const char* file)
{
    QGuiApplication application(argc, argv);
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
    return !picture.isNull() && picture.save(QString::fromLocal8Bit(file), "PNG") ? 0 : 1;
}

int Pixel(int argc, char** argv, Window window, int x, int y)
{
    QGuiApplication application(argc, argv);
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(window, x, y, 1, 1).toImage();
    if (picture.isNull())
        return 1;
    std::printf("%s\n", qPrintable(picture.pixelColor(0, 0).name()));
    return 0;
}

int Frame(Window window)
{
    Display* display = OpenDisplay();
    if (display == nullptr)
        return 1;
    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        !XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) {
        XCloseDisplay(display);
        return 1;
    }
    long extents[4] = {};  // left, right, top, bottom
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    if (XGetWindowProperty(display, window, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count == 4)
        std::copy_n(reinterpret_cast<const long*>(data), 4, extents);
    XFree(data);
    std::printf("%ld,%ld %ldx%ld\n", x - extents[0], y - extents[2], attributes.width + extents[0] + extents[1],
                attributes.height + extents[2] + extents[3]);
    XCloseDisplay(display);
    return 0;
}

int State(Window window, const char* change, const char* state)
{
    Display* display = OpenDisplay();
    if (display == nullptr)
        return 1;
    XEvent event = ClientMessageAbout(display, window, "_NET_WM_STATE");
    event.xclient.data.l[0] = std::strcmp(change, "add") == 0 ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(display, state, False));
    event.xclient.data.l[3] = 2;  // from a pager, as a user's request
    const Status sent = XSendEvent(display, DefaultRootWindow(display), False,
                                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XCloseDisplay(display);
    return sent != 0 ? 0 : 1;
}

// The wall clock, the one the recorders of the sound servers tell their recordings' start by.
double WallSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int Release(unsigned int button)
{
    Display* display = OpenDisplay();
    if (display == nullptr)
        return 1;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fputs("xwindow: the X server has no XTest extension\n", stderr);
        XCloseDisplay(display);
        return 1;
    }
    // The connection is open and the extension known before the clock is read, so that only the request
    // itself lies between the first two readings: Xlib queues it, and XFlush writes it to the server.
    const double before = WallSeconds();
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
    const double sent = WallSeconds();
    XSync(display, False);
    const double answered = WallSeconds();
    XCloseDisplay(display);
    std::printf("%.6f %.6f %.6f\n", before, sent, answered);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "close") == 0)
        return Close(std::strtoul(argv[2], nullptr, 0));
    if (argc >= 4 && std::strcmp(argv[1], "shot") == 0)
        return Shot(argc, argv, std::strtoul(argv[2], nullptr, 0), argv[3]);
    if (argc >= 5 && std::strcmp(argv[1], "pixel") == 0)
        return Pixel(argc, argv, std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc >= 3 && std::strcmp(argv[1], "frame") == 0)
        return Frame(std::strtoul(argv[2], nullptr, 0));
    if (argc >= 5 && std::strcmp(argv[1], "state") == 0)
        return State(std::strtoul(argv[2], nullptr, 0), argv[3], argv[4]);
    if (argc >= 3 && std::strcmp(argv[1], "release") == 0)
        return Release(std::strtoul(argv[2], nullptr, 0));
    std::fputs("usage: xwindow close <id> | shot <id> <file.png> | pixel <id> <x> <y> | frame <id> | "
               "state <id> add|remove <state> | release <button>\n",
               stderr);
    return 2;
}
