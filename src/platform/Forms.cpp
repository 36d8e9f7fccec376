#include "Forms.h"

#include "Exceptions.h"
#include "MMSystem.h"
#include "Priority.h"
#include "audio/SoundOutput.h"
#include "Resources.h"
#include "Timers.h"
#include "WaylandDecoration.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

TApplication* Application = nullptr;

void CallHandler(const TNotifyEvent& handler, TObject* sender, platform::TimePoint eventTime)
{
    if (handler && Application != nullptr)
        Application->Dispatch(handler, sender, eventTime);
}

QPoint ScreenCenterPosition(QSize screen, QSize window)
{
    return QPoint(std::max(0, (screen.width() - window.width()) / 2), std::max(0, (screen.height() - window.height()) / 2));
}

// ---------------------------------------------------------------------------------------------------
// TForm

TForm::TForm()
    : QWidget(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

TForm::~TForm() = default;

const TPublished& TForm::Published() const
{
    static const TPublished nothing;
    return nothing;
}

namespace {

QString FromUtf8(const char* text)
{
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

TPicture LoadPicture(const PictureDesc& desc)
{
    TPicture picture;
    if (desc.format == PictureFormat::None)
        return picture;
    const std::span<const std::byte> file = ResourceBytes(desc.resource, "PICTURE");
    if (file.empty())
        throw Exception(QStringLiteral("Picture %1 does not exist").arg(FromUtf8(desc.resource)));
    std::unique_ptr<TGraphic> graphic;
    if (desc.format == PictureFormat::Jpeg)
        graphic = std::make_unique<TJPEGImage>();
    else
        graphic = std::make_unique<TBitmap>();
    graphic->LoadFromMemory(file);
    const std::span<const std::byte> highDensity = ResourceBytes(QByteArray(desc.resource).append("@2X").constData(), "PICTURE");
    if (!highDensity.empty())
        graphic->LoadHighDensityFromMemory(highDensity);
    picture.SetGraphic(std::move(graphic), FromUtf8(desc.text));
    return picture;
}

}  // namespace

TNotifyEvent TForm::BindHandler(const char* handler)
{
    for (const TPublishedMethod& method : Published().methods) {
        if (qstrcmp(method.name, handler) == 0)
            return [this, call = method.call](TObject* sender) { call(*this, sender); };
    }
    throw Exception(QStringLiteral("Method %1 does not exist").arg(FromUtf8(handler)));
}

TComponent* TForm::CreateComponent(const ComponentDesc& desc)
{
    const QRect bounds(desc.left, desc.top, desc.width, desc.height);
    auto events = [&desc](const char* name) -> const char* {
        for (const EventBinding& binding : desc.events) {
            if (qstrcmp(binding.event, name) == 0)
                return binding.handler;
        }
        return nullptr;
    };
    auto checkEvents = [&desc](std::initializer_list<const char*> known) {
        for (const EventBinding& binding : desc.events) {
            if (std::none_of(known.begin(), known.end(), [&](const char* name) { return qstrcmp(name, binding.event) == 0; }))
                throw Exception(QStringLiteral("Event %1 does not exist").arg(FromUtf8(binding.event)));
        }
    };

    switch (desc.kind) {
    case ComponentClass::TImage: {
        checkEvents({"OnClick"});
        auto* image = new TImage(this);
        image->setGeometry(bounds);
        image->SetAutoSize(desc.autoSize.value_or(false));
        image->Picture() = LoadPicture(desc.picture);
        if (desc.cursor == crHandPoint)
            image->setCursor(Qt::PointingHandCursor);
        if (const char* handler = events("OnClick"))
            image->SetOnClick(BindHandler(handler));
        image->setVisible(desc.visible);
        return image;
    }
    case ComponentClass::TLabel: {
        checkEvents({"OnClick"});
        auto* label = new TLabel(this);
        label->move(bounds.topLeft());
        label->resize(bounds.size());
        if (desc.font)
            label->SetFont(MakeFont(*desc.font), ColorToRgb(desc.font->color));
        if (desc.color)
            label->SetColor(*desc.color);
        label->SetAutoSize(desc.autoSize.value_or(true));
        label->SetCaption(FromUtf8(desc.caption));
        if (desc.cursor == crHandPoint)
            label->setCursor(Qt::PointingHandCursor);
        if (const char* handler = events("OnClick"))
            label->SetOnClick(BindHandler(handler));
        label->setVisible(desc.visible);
        return label;
    }
    case ComponentClass::TComboBox: {
        checkEvents({"OnChange"});
        auto* combo = new TComboBox(this);
        combo->setGeometry(bounds);
        combo->SetDropDownCount(desc.dropDownCount);
        combo->setEditable(desc.style == csDropDown);
        combo->SetTabOrder(desc.tabOrder);
        if (const char* handler = events("OnChange"))
            combo->SetOnChange(BindHandler(handler));
        combo->setVisible(desc.visible);
        return combo;
    }
    case ComponentClass::TRadioButton: {
        checkEvents({});
        auto* radio = new TRadioButton(this);
        radio->setGeometry(bounds);
        radio->setText(FromUtf8(desc.caption));
        radio->SetTabOrder(desc.tabOrder);
        radio->SetChecked(desc.checked);
        radio->setVisible(desc.visible);
        return radio;
    }
    case ComponentClass::TTimer: {
        checkEvents({"OnTimer"});
        auto& timer = timers_.emplace_back(std::make_unique<TTimer>());
        timer->SetEnabled(desc.enabled.value_or(true));
        timer->SetInterval(desc.interval.value_or(1000));
        if (const char* handler = events("OnTimer"))
            timer->SetOnTimer(BindHandler(handler));
        return timer.get();
    }
    }
    throw Exception(QStringLiteral("Class of %1 not found").arg(FromUtf8(desc.name)));
}

void TForm::LoadFromDescription(const FormDesc& description)
{
    SetName(FromUtf8(description.name));
    setWindowTitle(FromUtf8(description.caption));

    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (description.borderIcons & biSystemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (description.borderIcons & biMinimize)
        flags |= Qt::WindowMinimizeButtonHint;
    if (description.borderIcons & biMaximize)
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);

    // The limits hold the outer size between them; equal limits fix it.
    outerSize_ = QSize(std::clamp(description.width, description.minWidth, description.maxWidth),
        std::clamp(description.height, description.minHeight, description.maxHeight));
    position_ = description.position;
    move(description.left, description.top);
    FitFrame();

    QPalette colors = palette();
    colors.setColor(QPalette::Window, ColorToRgb(description.color));
    colors.setColor(QPalette::WindowText, ColorToRgb(description.font.color));
    setPalette(colors);
    setAutoFillBackground(true);
    setFont(MakeFont(description.font));

    for (const EventBinding& binding : description.events) {
        if (qstrcmp(binding.event, "OnCreate") != 0)
            throw Exception(QStringLiteral("Event %1 does not exist").arg(FromUtf8(binding.event)));
        onCreate_ = BindHandler(binding.handler);
    }

    for (const ComponentDesc& desc : description.components) {
        TComponent* component = CreateComponent(desc);
        component->SetName(FromUtf8(desc.name));
        components_.push_back(component);
        const auto& fields = Published().fields;
        const auto field = std::find_if(fields.begin(), fields.end(), [&](const TPublishedField& f) { return qstrcmp(f.name, desc.name) == 0; });
        if (field == fields.end() || !field->assign(*this, component))
            throw Exception(QStringLiteral("Field %1 does not exist or has another class").arg(FromUtf8(desc.name)));
    }

    const QList<QWidget*> focusable = FocusableControls();
    for (qsizetype i = 1; i < focusable.size(); ++i)
        QWidget::setTabOrder(focusable[i - 1], focusable[i]);

    // Names for screen readers: a control is named by the label in front of it.
    for (std::size_t i = 0; i < description.components.size(); ++i) {
        const ComponentDesc& desc = description.components[i];
        auto* widget = dynamic_cast<QWidget*>(components_[i]);
        if (widget == nullptr)
            continue;
        if (desc.labelledBy != nullptr) {
            auto* label = dynamic_cast<TLabel*>(FindComponent(FromUtf8(desc.labelledBy)));
            if (label == nullptr)
                throw Exception(QStringLiteral("Label %1 does not exist").arg(FromUtf8(desc.labelledBy)));
            // A choice keeps its own caption after the name of its group: "Rodzaj dźwięku: A". Other
            // controls are named by the label itself, which screen readers on this platform find
            // through the label's buddy.
            if (const auto* button = dynamic_cast<QAbstractButton*>(widget))
                widget->setAccessibleName(label->Caption().trimmed() + QStringLiteral(": ") + button->text());
            else
                label->setBuddy(widget);
        }
        if (desc.unitLabel != nullptr) {
            auto* label = dynamic_cast<TLabel*>(FindComponent(FromUtf8(desc.unitLabel)));
            auto* combo = dynamic_cast<TComboBox*>(widget);
            if (label == nullptr || combo == nullptr)
                throw Exception(QStringLiteral("Label %1 does not exist").arg(FromUtf8(desc.unitLabel)));
            combo->SetUnit(label->Caption().trimmed());
        }
        if (auto* label = dynamic_cast<TLabel*>(widget))
            label->SetStatus(desc.status);
        if (desc.description != nullptr)
            widget->setAccessibleDescription(FromUtf8(desc.description));
    }
}

TComponent* TForm::FindComponent(const QString& name) const
{
    for (TComponent* component : components_) {
        if (component->Name().compare(name, Qt::CaseInsensitive) == 0)
            return component;
    }
    return nullptr;
}

QList<QWidget*> TForm::FocusableControls() const
{
    QList<std::pair<int, QWidget*>> ordered;
    for (TComponent* component : components_) {
        if (auto* combo = dynamic_cast<TComboBox*>(component))
            ordered.append({combo->TabOrder(), combo});
        else if (auto* radio = dynamic_cast<TRadioButton*>(component))
            ordered.append({radio->TabOrder(), radio});
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QWidget*> controls;
    for (const auto& entry : ordered)
        controls.append(entry.second);
    return controls;
}

QWidget* TForm::FocusNeighbour(QWidget* from, int step) const
{
    const QList<QWidget*> controls = FocusableControls();
    const qsizetype index = controls.indexOf(from);
    if (index < 0 || controls.isEmpty())
        return nullptr;
    const qsizetype count = controls.size();
    return controls[((index + step) % count + count) % count];
}

void TForm::FitFrame()
{
    // The outer size is fixed; the client area is what the window manager's frame leaves of it, but
    // never less than the lowest control needs. A minimised or full-screen window shows no frame of
    // its own to fit to.
    constexpr Qt::WindowStates frameless = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;
    if ((shown_ && !isVisible()) || (windowState() & frameless))
        return;
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    // A frame once known goes away only while the window manager fills the screen with the window,
    // which the window refuses; its frame comes back with the window's place.
    if (frame.isNull() && fittedFrame_ && !fittedFrame_->isNull())
        return;
    QSize client = outerSize_.shrunkBy(frame);
    QRect needed;
    for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisibleTo(this))
            needed |= child->geometry();
    }
    client = client.expandedTo(QSize(needed.right() + 1, needed.bottom() + 1));
    if (!shown_) {
        setFixedSize(client);
        return;
    }
    if (frame == fittedFrame_) {
        // Fitted: wherever the window is now, the user or the window manager put it.
        if (client == size())
            home_ = frameGeometry().topLeft();
        return;
    }
    // The place and the size go in one request. Qt would send a new size alone with the position it
    // last heard of, and while a window manager takes the window into its frame that may be any
    // place (openbox: the screen's corner, with the title bar above the screen).
    fittedFrame_ = frame;
    setMinimumSize(client.boundedTo(size()));
    setMaximumSize(client.expandedTo(size()));
    setGeometry(QRect(home_ + QPoint(frame.left(), frame.top()), client));
    setFixedSize(client);
}

void TForm::FrameChanged()
{
    QMetaObject::invokeMethod(this, &TForm::FitFrame, Qt::QueuedConnection);
}

void TForm::showEvent(QShowEvent* event)
{
    if (!shown_) {
        shown_ = true;
        home_ = pos();
        if (position_ == poScreenCenter) {
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            home_ = screen.topLeft() + ScreenCenterPosition(screen.size(), outerSize_);
        }
        // On X11 Qt shows a minimised window as a normal one once its geometry is set: a window shown
        // minimised takes its place when it is restored.
        if (!isMinimized())
            FitFrame();
        for (QWidget* control : FocusableControls()) {
            if (control->focusPolicy() & Qt::TabFocus) {
                control->setFocus(Qt::ActiveWindowFocusReason);
                break;
            }
        }
    }
    QWidget::showEvent(event);
}

void TForm::changeEvent(QEvent* event)
{
    // The window has a fixed size: a request to maximise it or to fill the screen with it, from a
    // launcher or a window manager, leaves it as it is.
    constexpr Qt::WindowStates refused = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() == QEvent::WindowStateChange && (windowState() & refused))
        setWindowState(windowState() & ~refused);
    QWidget::changeEvent(event);
}

bool TForm::event(QEvent* event)
{
    // The window manager tells the size of its frame only once the window is on the screen.
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::WindowStateChange:
    case QEvent::Show:
        FitFrame();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------------------
// TApplication

namespace {

// The nice level sound servers give their main threads; RealtimeKit grants it to ordinary users.
constexpr int kUserInterfaceNice = -11;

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
        std::fputs("taktowik: brak ekranu graficznego, nie można otworzyć okna (no display: DISPLAY and WAYLAND_DISPLAY are not set)\n", stderr);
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
    : QApplication(RequireDisplay(argc), argv)
    , title_(TitleFromFileName(QApplication::applicationFilePath()))
    , iconic_(arguments().contains(QStringLiteral("-iconic")))
{
    Application = this;
    platform::UseOwnWaylandDecoration();
    // The classic look, the same on every desktop, whatever theme the user has chosen.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        setStyle(style);
    setWindowIcon(LoadApplicationIcon());
    InstallAccessibleControls();
    static FrameWatch frameWatch;
    installNativeEventFilter(&frameWatch);
    EndOnSignals();
    // The audio output opens its device now, so that the first beat does not wait for the sound
    // server; a test may have put in an output of its own already.
    if (platform::CurrentSoundOutput() == nullptr)
        platform::SetSoundOutput(platform::CreateSoundOutput());
    // This thread handles the timers whose ticks ask for the beats, so it gets the priority that
    // desktop audio gives the threads that feed it, where that can be had: a busy desktop then
    // delays a tick by a fraction of a millisecond rather than by several.
    platform::MakeCurrentThreadHighPriority(kUserInterfaceNice);
    setQuitOnLastWindowClosed(true);
    // The desktop entry that a Wayland desktop matches the window to, for its icon and name.
    setDesktopFileName(QStringLiteral(TAKTOWIK_DESKTOP_ID));
}

TApplication::~TApplication()
{
    // The audio thread ends before the program's clips and Qt go away.
    platform::SetSoundOutput(nullptr);
    if (Application == this)
        Application = nullptr;
}

void TApplication::Create(TForm& form, const FormDesc& description)
{
    if (mainForm_ == nullptr)
        mainForm_ = &form;
    try {
        form.LoadFromDescription(description);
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
        while (::read(readEnd, &number, 1) == 1) {
        }
        ending_ = true;
        closeAllWindows();
        quit();
    });
    struct sigaction action {};
    action.sa_handler = HandOverSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction inherited {};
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

void TApplication::Dispatch(const TNotifyEvent& handler, TObject* sender, platform::TimePoint eventTime) noexcept
{
    const platform::EventTimeScope scope(eventTime);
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
