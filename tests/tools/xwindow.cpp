// A small helper for the end-to-end tests, on an X server without a window manager:
//   xwindow close <window id>        asks the window to close, as a window manager's close button does
//   xwindow shot <window id> <file>  saves a picture of the window (PNG)
//   xwindow pixel <window id> <x> <y> prints the colour of a pixel of the window as #rrggbb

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

int Pixel(int argc, char** argv, Window window, int x, int y)
{
    QGuiApplication application(argc, argv);
    const QImage picture = QGuiApplication::primaryScreen()->grabWindow(window, x, y, 1, 1).toImage();
    if (picture.isNull())
        return 1;
    std::printf("%s\n", qPrintable(picture.pixelColor(0, 0).name()));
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
    std::fputs("usage: xwindow close <id> | xwindow shot <id> <file.png> | xwindow pixel <id> <x> <y>\n", stderr);
    return 2;
}
