// The window at home on a desktop: drawn from pictures made for the screen's pixel density and in the
// colours of its description, named for screen readers, and indifferent to requests to maximise it or
// to fill the screen with it. Runs at the device pixel ratio that the environment sets (QT_SCALE_FACTOR),
// once at 1 and once at 2.

#include "support/TestMain.h"
#include "support/WindowFixture.h"

#include <QAccessible>

namespace {

// The bytes of one of the program's resources, as a picture of the given file format.
QImage ResourceImage(const char* name, const char* type, const char* format, QImage::Format pixels = QImage::Format_RGB32)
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
    QAccessibleInterface* button = Accessible(Form1->Image2);
    QCOMPARE(button->role(), QAccessible::Button);
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("START"));
    QAccessibleInterface* link = Accessible(Form1->Label8);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QStringLiteral("taktowik.example"));
    QCOMPARE(link->text(QAccessible::Description), QStringLiteral("http://taktowik.example"));
    // Each list is named by the label in front of it.
    const std::pair<QWidget*, QString> lists[] = {{Form1->ComboBox1, QStringLiteral("w odstępach co")}, {Form1->ComboBox2, QStringLiteral("czas trwania ćwiczenia")}};
    for (const auto& [list, name] : lists) {
        const auto labels = Accessible(list)->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].first->text(QAccessible::Name).trimmed(), name);
    }
    QCOMPARE(Accessible(Form1->RadioButton1)->text(QAccessible::Name), QStringLiteral("Rodzaj dźwięku: A"));
    QCOMPARE(Accessible(Form1->RadioButton3)->text(QAccessible::Name), QStringLiteral("Rodzaj dźwięku: C"));
    QCOMPARE(Accessible(Form1->Label7)->role(), QAccessible::StaticText);
    QCOMPARE(Accessible(Form1->Image1)->role(), QAccessible::Graphic);

    // The button names the look it shows, and the elapsed time its latest text. (Both announce
    // their changes to an active screen reader; the offscreen platform has none to observe.)
    WindowFixture::ClickButton();
    QCOMPARE(button->text(QAccessible::Name), QStringLiteral("STOP"));
    fixture->clock.Advance(std::chrono::seconds(1));
    QCOMPARE(Accessible(Form1->Label6)->text(QAccessible::Name), QStringLiteral("Długość ćwiczenia: 0:01"));

    // Names only: the button and the link still take no keyboard focus.
    QCOMPARE(Form1->Image2->focusPolicy(), Qt::NoFocus);
    QCOMPARE(Form1->Label8->focusPolicy(), Qt::NoFocus);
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
