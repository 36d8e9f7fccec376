// The window at home on a desktop: drawn from pictures made for the screen's pixel density and in the
// colours of its description, named for screen readers, and indifferent to requests to maximise it or
// to fill the screen with it. Runs at the device pixel ratio that the environment sets (QT_SCALE_FACTOR),
// once at 1 and once at 2.

#include "BuildFacts.h"
#include "support/TestMain.h"
#include "support/UrlRecorder.h"
#include "support/WindowFixture.h"

#include <QAccessible>

namespace {

// The bytes of one of the program's resources, as a picture of the given file format.
QImage ResourceImage(const char* name, const char* type, const char* format,
                     QImage::Format pixels = QImage::Format_RGB32)
{
    HRSRC resource = FindResource(&ProgramModule, name, type);
    return QImage::fromData(resource->data, int(resource->size), format).convertToFormat(pixels);
}

QImage DecodedLogo(const char* name)
{
    HRSRC resource = FindResource(&ProgramModule, name, "PICTURE");
    TJPEGImage logo;
    logo.LoadFromMemory({reinterpret_cast<const std::byte*>(resource->data), resource->size});
    return logo.Image();
}

QAccessibleInterface* Accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// What the window's notification says at the moment: the last announcement; empty when none was made.
QString Announcement()
{
    QAccessibleInterface* window = Accessible(Form1);
    for (int i = 0; i < window->childCount(); ++i) {
        if (window->child(i)->role() == QAccessible::Notification)
            return window->child(i)->text(QAccessible::Name);
    }
    return {};
}

// A bridge to screen readers that looks at each control as soon as it joins the window, as Qt 6.11's
// bridge to AT-SPI does: what it finds then is what screen readers meet, for Qt keeps it.
class BridgeLookingAtNewControls : public QObject {
public:
    explicit BridgeLookingAtNewControls(QWidget* window) { window->installEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded)
            QAccessible::queryAccessibleInterface(static_cast<QChildEvent*>(event)->child());
        return false;
    }
};

}  // namespace

class TestDesktop : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        fixture->Create();
        QVERIFY(fixture->Show());
    }
    void cleanup() { fixture.reset(); }

    void picturesForThePixelDensity();
    void namesForScreenReaders();
    void screenReaderActions();
    void listsForScreenReaders();
    void exerciseAnnounced();
    void announcedToABridgeLookingAtNewControls();
    void maximisingIsIgnored();

private:
    std::unique_ptr<WindowFixture> fixture;
};

void TestDesktop::picturesForThePixelDensity()
{
    const qreal ratio = Form1->devicePixelRatioF();
    QVERIFY(ratio == 1 || ratio == 2);
    const int r = int(ratio);
    QImage window = Form1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    window.setDevicePixelRatio(1);  // compared pixel for pixel
    // The same layout, r times the pixels: the outer size is fixed, the client area is what the
    // frame leaves of it.
    QCOMPARE(Form1->frameGeometry().size(), QSize(300, 520));
    QCOMPARE(window.size(), Form1->size() * r);
    QCOMPARE(Form1->Image2->geometry(), QRect(80, 424, 120, 30));

    // A list's field is drawn in the window colour (clWindow), as an edit field is, not in the button
    // colour of its arrow button. (The first list has the focus, which highlights its field.)
    const QRect list = Form1->ComboBox2->geometry();
    QCOMPARE(window.pixelColor((list.topLeft() + QPoint(20, 10)) * r), ColorToRgb(clWindow));
    QCOMPARE(window.pixelColor((list.topRight() + QPoint(-6, 4)) * r), QApplication::palette().color(QPalette::Button));

    // Every picture is drawn pixel for pixel from its version for this density, not scaled.
    const QImage start = ResourceImage(r == 2 ? "START@2X" : "START", "PICTURE", "BMP");
    QCOMPARE(start.size(), QSize(120, 30) * r);
    QCOMPARE(window.copy(QRect(QPoint(80, 424) * r, start.size())), start);
    const QImage logo = DecodedLogo(r == 2 ? "LOGO@2X" : "LOGO");
    QCOMPARE(window.copy(QRect(QPoint(82, 8) * r, logo.size())), logo);

    WindowFixture::ClickButton();
    const QImage stop = ResourceImage(r == 2 ? "STOP@2X" : "STOP", "PICTURE", "BMP");
    QImage running = Form1->grab().toImage().convertToFormat(QImage::Format_RGB32);
    running.setDevicePixelRatio(1);
    QCOMPARE(running.copy(QRect(QPoint(80, 424) * r, stop.size())), stop);

    // The window's icon, in its version for this density.
    constexpr QImage::Format withAlpha = QImage::Format_ARGB32_Premultiplied;
    QImage icon = QApplication::windowIcon().pixmap(QSize(32, 32), ratio).toImage().convertToFormat(withAlpha);
    icon.setDevicePixelRatio(1);
    QCOMPARE(icon.size(), QSize(32, 32) * r);
    QCOMPARE(icon, ResourceImage(r == 2 ? "MAINICON@2X" : "MAINICON", "ICON", r == 2 ? "PNG" : "ICO", withAlpha));
}

void TestDesktop::namesForScreenReaders()
{
    // The window is a frame holding the controls that are shown: the pictures kept hidden for their
    // content are no part of it.
    QAccessibleInterface* window = Accessible(Form1);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("TAKTOWIK"));
    QList<QObject*> children;
    for (int i = 0; i < window->childCount(); ++i) {
        children << window->child(i)->object();
        QCOMPARE(window->indexOfChild(window->child(i)), i);
    }
    QVERIFY(children.contains(Form1->Image2));
    QVERIFY(!children.contains(Form1->Image3));
    QVERIFY(!children.contains(Form1->Image4));
    QCOMPARE(children.size(), 15);

    QAccessibleInterface* button = Accessible(Form1->Image2);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("START"));
    QAccessibleInterface* link = Accessible(Form1->Label8);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QLatin1String(build::kMakerHost));
    QCOMPARE(link->text(QAccessible::Description), QStringLiteral("http://") + QLatin1String(build::kMakerHost));
    // Each list is named by the label in front of it.
    const std::pair<QWidget*, QString> lists[] = {{Form1->ComboBox1, QStringLiteral("w odstępach co")},
                                                  {Form1->ComboBox2, QStringLiteral("czas trwania ćwiczenia")}};
    for (const auto& [list, name] : lists) {
        const auto labels = Accessible(list)->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].first->text(QAccessible::Name).trimmed(), name);
    }
    QCOMPARE(Accessible(Form1->RadioButton1)->text(QAccessible::Name), QStringLiteral("Rodzaj dźwięku: A"));
    QCOMPARE(Accessible(Form1->RadioButton3)->text(QAccessible::Name), QStringLiteral("Rodzaj dźwięku: C"));
    QCOMPARE(Accessible(Form1->Label7)->role(), QAccessible::StaticText);
    QCOMPARE(Accessible(Form1->Image1)->role(), QAccessible::Graphic);
    // The elapsed time is the window's status, read on request rather than announced at every tick.
    QCOMPARE(Accessible(Form1->Label6)->role(), QAccessible::StatusBar);

    // The button names the look it shows, and the elapsed time its latest text.
    WindowFixture::ClickButton();
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("STOP"));
    fixture->clock.Advance(std::chrono::seconds(1));
    QCOMPARE(Accessible(Form1->Label6)->text(QAccessible::Name), QStringLiteral("Długość ćwiczenia: 0:01"));
}

// A screen reader presses the button and the link: the same handlers run as for a click, at the moment
// of the action, and neither the focus nor the tab order changes.
void TestDesktop::screenReaderActions()
{
    QWidget* focused = QApplication::focusWidget();
    QCOMPARE(focused, Form1->ComboBox1);
    QAccessibleInterface* button = Accessible(Form1->Image2);
    QCOMPARE(button->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    fixture->clock.Advance(std::chrono::milliseconds(250));
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(Form1->Timer1->Enabled());
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("STOP"));
    QCOMPARE(fixture->RequestTimes(), QList<int>({250}));
    fixture->clock.Advance(std::chrono::seconds(2));
    QCOMPARE(ElapsedSeconds, 2);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(!Form1->Timer1->Enabled());
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("START"));

    const UrlRecorder recorder;
    QAccessibleInterface* link = Accessible(Form1->Label8);
    QCOMPARE(link->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(recorder.opened, QList<QUrl>({QUrl(QStringLiteral("http://") + QLatin1String(build::kMakerHost))}));

    // Pictures and labels without a handler offer nothing; the hidden second START button is not reachable.
    QVERIFY(Accessible(Form1->Label7)->actionInterface()->actionNames().isEmpty());
    QVERIFY(Accessible(Form1->Image1)->actionInterface()->actionNames().isEmpty());
    QCOMPARE(QApplication::focusWidget(), focused);
    QCOMPARE(Form1->Image2->focusPolicy(), Qt::NoFocus);
    QCOMPARE(Form1->Label8->focusPolicy(), Qt::NoFocus);
    const QList<QWidget*> tabOrder{Form1->ComboBox1, Form1->ComboBox2, Form1->RadioButton3, Form1->RadioButton2,
                                   Form1->RadioButton1};
    QCOMPARE(Form1->FocusableControls(), tabOrder);
    QVERIFY(fixture->errors.isEmpty());
}

// A list gives screen readers its entry as its text and its unit as its description; a change while it
// has the focus is announced as the entry with its unit, a change by the program is not.
void TestDesktop::listsForScreenReaders()
{
    const std::pair<TComboBox*, QString> lists[] = {{Form1->ComboBox1, QStringLiteral("sekund/y")},
                                                    {Form1->ComboBox2, QStringLiteral("minut/y")}};
    for (const auto& [list, unit] : lists) {
        QAccessibleInterface* combo = Accessible(list);
        QCOMPARE(combo->role(), QAccessible::ComboBox);
        QCOMPARE(combo->text(QAccessible::Value), QStringLiteral("1"));
        QCOMPARE(combo->textInterface()->text(0, combo->textInterface()->characterCount()), QStringLiteral("1"));
        QCOMPARE(combo->text(QAccessible::Description), unit);
        QCOMPARE(combo->childCount(), 1);
        QCOMPARE(combo->child(0)->role(), QAccessible::List);
        QVERIFY(combo->state().expandable && !combo->state().expanded);

        list->setFocus();
        WindowFixture::Pick(list, 5);
        QCOMPARE(combo->textInterface()->text(0, combo->textInterface()->characterCount()), QStringLiteral("5"));
        QCOMPARE(Announcement(), QStringLiteral("5 ") + unit);
        list->SetItemIndex(7);
        QCOMPARE(Announcement(), QStringLiteral("5 ") + unit);
    }
    // Without the focus a list stays silent.
    Form1->ComboBox1->setFocus();
    WindowFixture::Pick(Form1->ComboBox2, 9);
    QCOMPARE(Announcement(), QStringLiteral("5 minut/y"));
}

// The start, the stop and the end of an exercise are announced without moving the focus; the end says
// the elapsed time once.
void TestDesktop::exerciseAnnounced()
{
    QCOMPARE(Announcement(), QString());
    WindowFixture::ClickButton();
    QCOMPARE(Announcement(), QStringLiteral("Ćwiczenie rozpoczęte"));
    fixture->clock.Advance(std::chrono::seconds(3));
    WindowFixture::ClickButton();
    QCOMPARE(Announcement(), QStringLiteral("Ćwiczenie zatrzymane. Długość ćwiczenia: 0:03"));
    WindowFixture::ClickButton();
    QCOMPARE(Announcement(), QStringLiteral("Ćwiczenie rozpoczęte"));
    fixture->clock.Advance(std::chrono::seconds(61));
    QVERIFY(!Form1->Timer1->Enabled());
    QCOMPARE(Announcement(), QStringLiteral("Ćwiczenie zakończone. Długość ćwiczenia: 1:00"));
    QCOMPARE(QApplication::focusWidget(), Form1->ComboBox1);
}

// The window's notification is a notification from the moment it joins the window: a bridge that
// looks at it then, before its first announcement is made, still finds it announcing.
void TestDesktop::announcedToABridgeLookingAtNewControls()
{
    BridgeLookingAtNewControls bridge(Form1);
    WindowFixture::Pick(Form1->ComboBox1, 2);
    QCOMPARE(Announcement(), QStringLiteral("2 sekund/y"));
    WindowFixture::ClickButton();
    QCOMPARE(Announcement(), QStringLiteral("Ćwiczenie rozpoczęte"));
}

void TestDesktop::maximisingIsIgnored()
{
    const QRect before = Form1->frameGeometry();
    for (const Qt::WindowState state : {Qt::WindowMaximized, Qt::WindowFullScreen}) {
        Form1->setWindowState(state);
        QVERIFY(!(Form1->windowState() & state));
        QCOMPARE(Form1->frameGeometry(), before);
    }
    Form1->setWindowState(Qt::WindowMinimized);
    QVERIFY(Form1->windowState() & Qt::WindowMinimized);
}

TAKTOWIK_TEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
