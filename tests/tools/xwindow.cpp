// A small helper for the end-to-end tests, on an X server without a window manager:
//   xwindow close <window id>        asks the window to close, as a window manager's close button does
//   xwindow shot <window id> <file>  saves a picture of the window (PNG)

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Close(Window window)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("xwindow: cannot open the display\n", stderr);
        return 1;
    }
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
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

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "close") == 0)
        return Close(std::strtoul(argv[2], nullptr, 0));
    if (argc >= 4 && std::strcmp(argv[1], "shot") == 0)
        return Shot(argc, argv, std::strtoul(argv[2], nullptr, 0), argv[3]);
    std::fputs("usage: xwindow close <window id> | xwindow shot <window id> <file.png>\n", stderr);
    return 2;
}
