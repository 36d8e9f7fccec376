#include "Application.h"

#include "FormLoader.h"
#include "WaylandConnection.h"
#include "WaylandDecoration.h"
#include "platform/core/Events.h"
#include "platform/core/Exceptions.h"
#include "platform/system/Resources.h"
#include "platform/widgets/AccessibleControls.h"

#include <QAbstractNativeEventFilter>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QStyleFactory>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

TApplication* Application = nullptr;

namespace {

// Tells a window when the window manager puts a frame around it or changes its frame. On X11 the
// frame's size arrives as a property of the window (_NET_FRAME_EXTENTS) and Qt turns that into no
// event: a window manager that places the window where it asked to be (xfwm4) sends nothing else.
class FrameWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
            if (auto* form = dynamic_cast<TForm*>(QWidget::find(property->window)))
                form->FrameChanged();
        }
        return false;
    }
};

// The write end of the pipe through which a signal handler hands its signal to the event loop.
int signalPipe = -1;

void HandOverSignal(int signal)
{
    const int savedErrno = errno;
    const char number = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe, &number, 1);
    errno = savedErrno;
}

// Qt aborts with a page of messages when it finds no display; one line says it better.
int& RequireDisplay(int& argc)
{
    const bool platformChosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!platformChosen && !display) {
        std::fputs("taktowik: brak ekranu graficznego, nie można otworzyć okna (no display: DISPLAY and "
                   "WAYLAND_DISPLAY are not set)\n",
                   stderr);
        std::exit(1);
    }
    return argc;
}

}  // namespace

QString TApplication::TitleFromFileName(const QString& path)
{
    QString title = QFileInfo(path).fileName();
    title = title.left(title.indexOf(u'.') < 0 ? title.size() : title.indexOf(u'.')).toLower();
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}

namespace {

// The application icon, with its rendering for screens of twice the density.
QIcon LoadApplicationIcon()
{
    QIcon icon;
    const std::pair<const char*, const char*> versions[] = {{"MAINICON", "ICO"}, {"MAINICON@2X", "PNG"}};
    for (const auto& [name, format] : versions) {
        const std::span<const std::byte> file = ResourceBytes(name, "ICON");
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(file.data()), int(file.size()), format);
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
        : QApplication(RequireDisplay(argc), argv), title_(TitleFromFileName(QApplication::applicationFilePath())),
          iconic_(arguments().contains(QStringLiteral("-iconic")))
{
    Application = this;
    platform::UseOwnWaylandDecoration();
    platform::SetEventDispatcher([this](const TNotifyEvent& handler, TObject* sender) { Dispatch(handler, sender); });
    // The classic look, the same on every desktop, whatever theme the user has chosen.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        setStyle(style);
    setWindowIcon(LoadApplicationIcon());
    InstallAccessibleControls();
    InstallAccessibleForms();
    static FrameWatch frameWatch;
    installNativeEventFilter(&frameWatch);
    EndOnSignals();
    setQuitOnLastWindowClosed(true);
    // The desktop entry that a Wayland desktop matches the window to, for its icon and name.
    setDesktopFileName(QStringLiteral(TAKTOWIK_DESKTOP_ID));
}

TApplication::~TApplication()
{
    // Before QApplication tears down the platform, whose Wayland connection Qt 6.4 may otherwise leave
    // waiting for ever (see there).
    platform::ReadyWaylandConnectionForTeardown();
    if (Application == this) {
        platform::SetEventDispatcher(nullptr);
        Application = nullptr;
    }
}

void TApplication::Create(TForm& form, const FormDesc& description)
{
    if (mainForm_ == nullptr)
        mainForm_ = &form;
    try {
        platform::LoadForm(form, description);
        if (form.OnCreate())
            form.OnCreate()(&form);
    } catch (...) {
        HandleCurrentException();
    }
}

void TApplication::EndOnSignals()
{
    // A signal handler may do next to nothing; it hands the signal to the event loop through a pipe,
    // and the loop closes the windows. A second signal of the same kind ends the program at once,
    // should the way out ever hang. A signal that the program was started to ignore stays ignored
    // (nohup; SIGINT for a shell's background job).
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    signalPipe = ends[1];
    auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, readEnd = ends[0]] {
        char number;
        while (::read(readEnd, &number, 1) == 1) {}
        ending_ = true;
        closeAllWindows();
        quit();
    });
    struct sigaction action = {};
    action.sa_handler = HandOverSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction inherited = {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN)
            sigaction(signal, &action, nullptr);
    }
}

int TApplication::Run()
{
    // A signal during the start-up's error box ends the program before the window opens.
    if (mainForm_ == nullptr || ending_)
        return 0;
    if (iconic_)
        mainForm_->showMinimized();
    else
        mainForm_->show();
    exec();
    return 0;
}

void TApplication::Dispatch(const TNotifyEvent& handler, TObject* sender) noexcept
{
    try {
        handler(sender);
    } catch (...) {
        HandleCurrentException();
    }
}

void TApplication::HandleCurrentException() noexcept
{
    try {
        throw;
    } catch (const Exception& error) {
        ShowException(error.Message());
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowException(QStringLiteral("Nieznany błąd"));
    }
}

QString TApplication::ErrorBoxText(const QString& message)
{
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void TApplication::ShowException(const QString& message) noexcept
{
    try {
        const QString text = ErrorBoxText(message);
        if (errorBox_) {
            errorBox_(title_, text);
            return;
        }
        QWidget* owner = activeWindow();
        if (owner == nullptr && mainForm_ != nullptr && mainForm_->isVisible())
            owner = mainForm_;
        QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, owner);
        box.exec();
    } catch (...) {
        // Not even the error box could be shown (memory exhausted); the program goes on.
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    // Handlers are called through Dispatch, which keeps their errors; this is the last guard that no
    // exception ever crosses into Qt's event loop.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleCurrentException();
        return false;
    }
}
