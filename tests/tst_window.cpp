// The main window as the program builds it: the description, the state after start-up, failed
// start-ups, the keyboard, the lists and the link.

#include "support/TestMain.h"
#include "support/UrlRecorder.h"
#include "support/WindowFixture.h"

#include <QFontInfo>
#include <QScreen>

namespace {

const QHash<QString, Qt::Key> kKeys = {{"Down", Qt::Key_Down}, {"Up", Qt::Key_Up}, {"Left", Qt::Key_Left},
    {"Right", Qt::Key_Right}, {"Home", Qt::Key_Home}, {"End", Qt::Key_End}};

QImage Look(const char* name)
{
    HRSRC resource = FindResource(&ProgramModule, name, "PICTURE");
    TBitmap bitmap;
    bitmap.LoadFromMemory({reinterpret_cast<const std::byte*>(resource->data), resource->size});
    return bitmap.Image();
}

}  // namespace

class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void init() { fixture = std::make_unique<WindowFixture>(); }
    void cleanup() { fixture.reset(); }

    void components_data();
    void components();
    void windowSettings();
    void stateAfterStartUp();
    void failedStartUp_data();
    void failedStartUp();

    void focusAndTabOrder();
    void arrowKeysOnTheSoundChoice_data();
    void arrowKeysOnTheSoundChoice();
    void listsArePickOnly_data();
    void listsArePickOnly();
    void link();

private:
    std::unique_ptr<WindowFixture> fixture;
};

void TestWindow::components_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("bounds");  // stored; auto-sized controls keep the top-left corner only
    QTest::addColumn<bool>("autoSized");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("tabOrder");
    QTest::addColumn<bool>("bound");  // an event handler is bound

    QTest::newRow("1") << "Image1" << "TImage" << QRect(82, 8, 120, 120) << true << true << "" << -1 << false;
    QTest::newRow("2") << "Label1" << "TLabel" << QRect(64, 152, 157, 29) << true << true << "TAKTOWIK" << -1 << false;
    QTest::newRow("3") << "Label2" << "TLabel" << QRect(32, 336, 79, 13) << true << true << "w odstępach co " << -1 << false;
    QTest::newRow("4") << "Label3" << "TLabel" << QRect(40, 376, 109, 13) << true << true << "czas trwania ćwiczenia" << -1 << false;
    QTest::newRow("5") << "Label4" << "TLabel" << QRect(176, 336, 45, 13) << true << true << "sekund/y" << -1 << false;
    QTest::newRow("6") << "Label5" << "TLabel" << QRect(208, 376, 35, 13) << true << true << "minut/y" << -1 << false;
    QTest::newRow("7") << "Label6" << "TLabel" << QRect(88, 400, 3, 13) << true << true << "" << -1 << false;
    QTest::newRow("8") << "Image2" << "TImage" << QRect(80, 424, 120, 30) << true << true << "" << -1 << true;
    QTest::newRow("9") << "Image3" << "TImage" << QRect(24, 56, 105, 105) << false << false << "" << -1 << false;
    QTest::newRow("10") << "Image4" << "TImage" << QRect(152, 128, 120, 30) << true << false << "" << -1 << true;
    QTest::newRow("11") << "Label7" << "TLabel" << QRect(96, 192, 75, 13) << true << true << "Rodzaj dźwięku" << -1 << false;
    QTest::newRow("12") << "Label8" << "TLabel" << QRect(80, 464, 115, 13) << true << true << "taktowik.example" << -1 << true;
    QTest::newRow("13") << "ComboBox1" << "TComboBox" << QRect(120, 328, 41, 21) << false << true << "" << 0 << true;
    QTest::newRow("14") << "ComboBox2" << "TComboBox" << QRect(160, 368, 41, 21) << false << true << "" << 1 << false;
    QTest::newRow("15") << "RadioButton3" << "TRadioButton" << QRect(96, 264, 73, 17) << false << true << "C" << 2 << false;
    QTest::newRow("16") << "RadioButton2" << "TRadioButton" << QRect(96, 240, 81, 17) << false << true << "B" << 3 << false;
    QTest::newRow("17") << "RadioButton1" << "TRadioButton" << QRect(96, 216, 89, 17) << false << true << "A" << 4 << false;
    QTest::newRow("18") << "Timer1" << "TTimer" << QRect() << false << false << "" << -1 << true;
    QTest::newRow("19") << "Timer2" << "TTimer" << QRect() << false << false << "" << -1 << true;
}

void TestWindow::components()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QRect, bounds);
    QFETCH(bool, autoSized);
    QFETCH(bool, visible);
    QFETCH(QString, caption);
    QFETCH(int, tabOrder);
    QFETCH(bool, bound);

    fixture->Create();
    QVERIFY(fixture->Show());
    const int position = QString::fromLatin1(QTest::currentDataTag()).toInt() - 1;
    QCOMPARE(Form1->Components().size(), 19u);
    TComponent* component = Form1->Components()[position];
    QCOMPARE(component->Name(), name);
    QCOMPARE(Form1->FindComponent(name), component);

    if (kind == u"TTimer") {
        auto* timer = dynamic_cast<TTimer*>(component);
        QVERIFY(timer != nullptr);
        QVERIFY(!timer->Enabled());
        QCOMPARE(timer->Interval(), 1000u);
        QCOMPARE(bool(timer->OnTimer()), bound);
        return;
    }
    auto* widget = dynamic_cast<QWidget*>(component);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget(), static_cast<QWidget*>(Form1));
    QCOMPARE(widget->isVisible(), visible);
    QCOMPARE(widget->pos(), bounds.topLeft());
    if (!autoSized)
        QCOMPARE(widget->size(), bounds.size());

    if (auto* label = dynamic_cast<TLabel*>(component)) {
        QCOMPARE(kind, QStringLiteral("TLabel"));
        QCOMPARE(label->Caption(), caption);
        // The free fonts set the texts within a few pixels of the sizes they were laid out for; the
        // link's text is the maker's host, which the build chooses.
        QVERIFY2(name == u"Label8" || qAbs(label->width() - bounds.width()) <= 4, qPrintable(QString::number(label->width())));
        QVERIFY2(qAbs(label->height() - bounds.height()) <= 1, qPrintable(QString::number(label->height())));
        QCOMPARE(bool(label->OnClick()), bound);
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    } else if (auto* image = dynamic_cast<TImage*>(component)) {
        QCOMPARE(kind, QStringLiteral("TImage"));
        QCOMPARE(image->AutoSize(), autoSized);
        if (autoSized)
            QCOMPARE(image->size(), bounds.size());
        QCOMPARE(bool(image->OnClick()), bound);
        QCOMPARE(image->focusPolicy(), Qt::NoFocus);
    } else if (auto* combo = dynamic_cast<TComboBox*>(component)) {
        QCOMPARE(kind, QStringLiteral("TComboBox"));
        QCOMPARE(combo->TabOrder(), tabOrder);
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->DropDownCount(), 20);
        QCOMPARE(bool(combo->OnChange()), bound);
    } else if (auto* radio = dynamic_cast<TRadioButton*>(component)) {
        QCOMPARE(kind, QStringLiteral("TRadioButton"));
        QCOMPARE(radio->text(), caption);
        QCOMPARE(radio->TabOrder(), tabOrder);
    } else {
        QFAIL("a component of an unknown class");
    }
}

void TestWindow::windowSettings()
{
    fixture->Create();
    QVERIFY(fixture->Show());
    QCOMPARE(Form1->Caption(), QStringLiteral("TAKTOWIK"));
    QCOMPARE(Form1->Name(), QStringLiteral("Form1"));
    QCOMPARE(Form1->OuterSize(), QSize(300, 520));
    // No frame on the offscreen platform: the client area is the whole outer size, and fixed.
    QCOMPARE(Form1->frameGeometry().size(), QSize(300, 520));
    QCOMPARE(Form1->minimumSize(), Form1->maximumSize());
    const Qt::WindowFlags flags = Form1->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(Form1->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(Form1->grab().toImage().pixelColor(5, 300), QColor(Qt::white));

    // Placed at the centre of the primary screen, whatever position was stored.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(Form1->frameGeometry().topLeft(), screen.topLeft() + ScreenCenterPosition(screen.size(), QSize(300, 520)));

    // The free fonts that stand in for the classic ones are installed and really used.
    QCOMPARE(QFontInfo(Form1->Label2->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(Form1->Label2->font().pixelSize(), 11);
    QCOMPARE(QFontInfo(Form1->ComboBox1->font()).family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(QFontInfo(Form1->Label1->font()).family(), QStringLiteral("DejaVu Sans"));
    QVERIFY(Form1->Label1->font().bold());
    QCOMPARE(Form1->Label1->font().pixelSize(), 24);
    QVERIFY(Form1->Label8->font().underline());
    QCOMPARE(Form1->Label8->FontColor(), QColor(Qt::blue));
    QCOMPARE(Form1->Label8->BackgroundColor(), QColor(Qt::white));
    QCOMPARE(Form1->Label8->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(Form1->Label2->FontColor(), QColor(Qt::black));
}

void TestWindow::stateAfterStartUp()
{
    fixture->Create();
    QVERIFY(fixture->errors.isEmpty());
    QCOMPARE(Sound1, fixture->ResourceData("1_WAV"));
    QCOMPARE(Sound2, fixture->ResourceData("2_WAV"));
    QCOMPARE(Sound3, fixture->ResourceData("3_WAV"));

    for (TComboBox* list : {Form1->ComboBox1, Form1->ComboBox2}) {
        QCOMPARE(list->ItemCount(), 60);
        for (int n = 1; n <= 60; ++n)
            QCOMPARE(list->Item(n - 1), QString::number(n));
        QCOMPARE(list->ItemIndex(), 0);
        QCOMPARE(list->Text(), QStringLiteral("1"));
    }
    QVERIFY(!Form1->Timer1->Enabled());
    QVERIFY(!Form1->Timer2->Enabled());
    QCOMPARE(Form1->Timer1->Interval(), 1000u);
    QCOMPARE(Form1->Timer2->Interval(), 1000u);
    QCOMPARE(Form1->Image2->Picture().Image(), Look("START"));
    QCOMPARE(Form1->Image4->Picture().Image(), Look("START"));
    QCOMPARE(Form1->Image3->Picture().Image(), Look("STOP"));
    QVERIFY(Form1->Image2->Picture().Graphic() != Form1->Image4->Picture().Graphic());
    QCOMPARE(Form1->Label6->Caption(), QString());
    QVERIFY(Form1->RadioButton1->Checked());
    QVERIFY(!Form1->RadioButton2->Checked());
    QVERIFY(!Form1->RadioButton3->Checked());
    QCOMPARE(ElapsedSeconds, 0);
}

void TestWindow::failedStartUp_data()
{
    QTest::addColumn<QByteArray>("missing");
    QTest::addColumn<QByteArray>("empty");
    QTest::addColumn<int>("loaded");  // clips loaded before the failing one
    QTest::addColumn<QString>("text");
    QTest::newRow("clip A missing") << QByteArray("1_WAV") << QByteArray() << 0 << "No such file or directory.";
    QTest::newRow("only clip C missing") << QByteArray("3_WAV") << QByteArray() << 2 << "No such file or directory.";
    QTest::newRow("clip B empty") << QByteArray() << QByteArray("2_WAV") << 1 << "No data available.";
}

void TestWindow::failedStartUp()
{
    QFETCH(QByteArray, missing);
    QFETCH(QByteArray, empty);
    QFETCH(int, loaded);
    QFETCH(QString, text);

    fixture->Create(missing.isEmpty() ? nullptr : missing.constData(), empty.isEmpty() ? nullptr : empty.constData());
    // Reported once, before the window is shown, captioned with the application title.
    QCOMPARE(fixture->errors, QStringList(Application->Title() + u'|' + text));
    QVERIFY(!Form1->isVisible());

    const void* clips[] = {Sound1, Sound2, Sound3};
    const char* names[] = {"1_WAV", "2_WAV", "3_WAV"};
    for (int i = 0; i < 3; ++i)
        QCOMPARE(clips[i], i < loaded ? fixture->ResourceData(names[i]) : nullptr);

    // The window opens as usual, with its lists empty and nothing selected.
    QVERIFY(fixture->Show());
    QCOMPARE(Form1->Components().size(), 19u);
    for (TComboBox* list : {Form1->ComboBox1, Form1->ComboBox2}) {
        QCOMPARE(list->ItemCount(), 0);
        QCOMPARE(list->ItemIndex(), -1);
        QCOMPARE(list->Text(), QString());
    }
    QCOMPARE(Form1->Image2->Picture().Image(), Look("START"));
    QVERIFY(Form1->RadioButton1->Checked());
    QVERIFY(!Form1->Timer1->Enabled());
    QCOMPARE(fixture->errors.size(), 1);
}

void TestWindow::focusAndTabOrder()
{
    fixture->Create();
    QVERIFY(fixture->Show());
    QCOMPARE(QApplication::focusWidget(), Form1->ComboBox1);

    // Tab goes through the lists and the selected sound choice only, and wraps around.
    const QList<QWidget*> forward = {Form1->ComboBox2, Form1->RadioButton1, Form1->ComboBox1, Form1->ComboBox2};
    for (QWidget* next : forward) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Form1->ComboBox1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Form1->RadioButton1);

    // After "C" is picked with the mouse, Tab from the length list reaches "C".
    QTest::mouseClick(Form1->RadioButton3, Qt::LeftButton, {}, QPoint(6, 8));
    QVERIFY(Form1->RadioButton3->Checked());
    QVERIFY(!Form1->RadioButton1->Checked());
    Form1->ComboBox2->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Form1->ComboBox2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->RadioButton3);
    QTest::keyClick(Form1->RadioButton3, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->ComboBox1);
}

void TestWindow::arrowKeysOnTheSoundChoice_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("selected");
    for (int key : {int(Qt::Key_Left), int(Qt::Key_Up)}) {
        const char* name = key == Qt::Key_Left ? "Left" : "Up";
        QTest::addRow("A %s", name) << "RadioButton1" << key << "RadioButton2" << "RadioButton2";
        QTest::addRow("B %s", name) << "RadioButton2" << key << "RadioButton3" << "RadioButton3";
        QTest::addRow("C %s", name) << "RadioButton3" << key << "ComboBox2" << "RadioButton3";
    }
    for (int key : {int(Qt::Key_Right), int(Qt::Key_Down)}) {
        const char* name = key == Qt::Key_Right ? "Right" : "Down";
        QTest::addRow("A %s", name) << "RadioButton1" << key << "ComboBox1" << "RadioButton1";
        QTest::addRow("B %s", name) << "RadioButton2" << key << "RadioButton1" << "RadioButton1";
        QTest::addRow("C %s", name) << "RadioButton3" << key << "RadioButton2" << "RadioButton2";
    }
}

void TestWindow::arrowKeysOnTheSoundChoice()
{
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(QString, to);
    QFETCH(QString, selected);

    fixture->Create();
    QVERIFY(fixture->Show());
    auto* start = dynamic_cast<TRadioButton*>(Form1->FindComponent(from));
    start->SetChecked(true);
    start->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(start, Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(), dynamic_cast<QWidget*>(Form1->FindComponent(to)));
    for (TRadioButton* radio : {Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3}) {
        QCOMPARE(radio->Checked(), radio->Name() == selected);
        // Exactly the selected choice is a tab stop.
        QCOMPARE(bool(radio->focusPolicy() & Qt::TabFocus), radio->Name() == selected);
    }
}

void TestWindow::listsArePickOnly_data()
{
    QTest::addColumn<QString>("keys");  // Qt key names, or text to type
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<int>("changes");
    QTest::newRow("Down") << "Down" << 0 << 1 << 1;
    QTest::newRow("Right") << "Right" << 0 << 1 << 1;
    QTest::newRow("Up") << "Up" << 5 << 4 << 1;
    QTest::newRow("Left") << "Left" << 5 << 4 << 1;
    QTest::newRow("Up at the first entry") << "Up" << 0 << 0 << 0;
    QTest::newRow("End") << "End" << 0 << 59 << 1;
    QTest::newRow("Home") << "Home" << 30 << 0 << 1;
    QTest::newRow("typing a digit selects, enters nothing") << "text:7" << 0 << 6 << 1;
    QTest::newRow("two presses, two changes") << "Down Down" << 0 << 2 << 2;
}

void TestWindow::listsArePickOnly()
{
    QFETCH(QString, keys);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(int, changes);

    fixture->Create();
    QVERIFY(fixture->Show());
    TComboBox* list = Form1->ComboBox2;  // no handler of its own; the test counts the changes
    int changed = 0;
    list->SetOnChange([&](TObject* sender) { QCOMPARE(sender, static_cast<TObject*>(list)); ++changed; });
    list->SetItemIndex(from);
    QCOMPARE(changed, 0);  // the program's selection is no change
    list->setFocus(Qt::TabFocusReason);
    for (const QString& key : keys.split(u' ')) {
        if (key.startsWith(u"text:"))
            QTest::keyClicks(list, key.mid(5));
        else
            QTest::keyClick(list, kKeys.value(key));
    }
    QCOMPARE(list->ItemIndex(), to);
    QCOMPARE(changed, changes);
    QCOMPARE(list->Text(), QString::number(to + 1));

    // The wheel turns a list only while it has the focus.
    Form1->ComboBox1->setFocus(Qt::TabFocusReason);
    QWheelEvent wheel(QPointF(5, 5), list->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
    QCOMPARE(list->ItemIndex(), to);
    QCOMPARE(changed, changes);
}

void TestWindow::link()
{
    fixture->Create();
    QVERIFY(fixture->Show());
    auto recorder = std::make_unique<UrlRecorder>();
    TLabel* link = Form1->Label8;
    const QPoint inside(5, 5);

    QTest::mouseClick(link, Qt::LeftButton, {}, inside);
    QCOMPARE(recorder->opened, QList<QUrl>({QUrl(QStringLiteral("http://taktowik.example"))}));

    // A press released outside the label opens nothing; nor do the other buttons.
    QTest::mousePress(link, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(-20, 5));
    QTest::mouseClick(link, Qt::RightButton, {}, inside);
    QTest::mouseClick(link, Qt::MiddleButton, {}, inside);
    QCOMPARE(recorder->opened.size(), 1);

    // A double click opens the address once.
    WindowFixture::DoubleClick(link, inside);
    QCOMPARE(recorder->opened.size(), 2);

    // With no program for the address, nothing in the window changes and nothing is shown.
    recorder.reset();
    const QImage before = Form1->grab().toImage();
    QTest::mouseClick(link, Qt::LeftButton, {}, inside);
    QCOMPARE(Form1->grab().toImage(), before);
    QVERIFY(fixture->errors.isEmpty());
    QCOMPARE(Form1->Label8->Caption(), QStringLiteral("taktowik.example"));
}

TAKTOWIK_TEST_MAIN(TestWindow)
#include "tst_window.moc"
