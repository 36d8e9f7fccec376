// The main window as the program builds it: the description, the state after start-up, failed
// start-ups, the keyboard, the lists and the link.

#include "BuildFacts.h"
#include "support/TestMain.h"
#include "support/UrlRecorder.h"
#include "support/WindowFixture.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QFontInfo>
#include <QScreen>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Translates the words used in the rows of listsArePickOnly_data into key codes, so that one row
// can hold a sequence such as "Down Down". A new word in a row needs an entry here, because
// value() on a name that isn't in the hash returns a zero key code, not an error.
const QHash<QString, Qt::Key> kKeys = {{"Down", Qt::Key_Down},   {"Up", Qt::Key_Up},     {"Left", Qt::Key_Left},
                                       {"Right", Qt::Key_Right}, {"Home", Qt::Key_Home}, {"End", Qt::Key_End}};

// A picture of the program's resources, decoded.
QImage Look(const PictureDesc& picture)
{
    // A name that isn't among the "PICTURE" resources gives a null image and leaves the decision
    // to the comparison in the calling test.
    HRSRC resource = FindResource(&ProgramModule, picture.resource, "PICTURE");
    if (resource == nullptr)
        return {};
    // The stored format picks the decoder: Jpeg goes to TJPEGImage, and any other format is read
    // as a bitmap.
    std::unique_ptr<TGraphic> graphic;
    if (picture.format == PictureFormat::Jpeg)
        graphic = std::make_unique<TJPEGImage>();
    else
        graphic = std::make_unique<TBitmap>();
    // The decoded image is returned by value, so it outlives the graphic, which is destroyed on
    // return.
    graphic->LoadFromMemory({reinterpret_cast<const std::byte*>(resource->data), resource->size});
    return graphic->Image();
}

// Shorthand for the pictures the tests ask for by resource name alone, such as "START". The last
// field can stay null because the overload above reads only the format and the resource name.
QImage Look(const char* name)
{
    return Look(PictureDesc{PictureFormat::Bitmap, name, nullptr});
}

}  // namespace

// Each test builds the window through a fixture of its own and then reads the live controls
// through the global Form1. Functions ending in _data supply rows, and Qt Test runs the function
// of the same name once for each row.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and before each data row. It only makes the fixture; the
    // tests call Create() themselves, because failedStartUp has to pass it the resource to spoil.
    void init() { fixture = std::make_unique<WindowFixture>(); }
    // Also runs after a failed check, so the next row starts with a new fixture.
    void cleanup() { fixture.reset(); }

    void components();
    void windowSettings();
    void whatTheUserSees();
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
    // Deliberately not a slot: Qt Test would run a private slot as a test of its own.
    void CheckComponent(const ComponentDesc& desc, TComponent* component);

    std::unique_ptr<WindowFixture> fixture;
};

// Every setting of every component in the stored description, against the live control that the
// loader made of it: the loader must apply them all, whatever the description holds.
void TestWindow::components()
{
    // The window must be shown before the comparison, since a child widget reports isVisible() as
    // false while its window is hidden, and CheckComponent compares that with the description.
    fixture->Create();
    QVERIFY(fixture->Show());
    const std::vector<ComponentDesc>& described = Form1Description.components;
    // Checked before the loop because the live list is indexed with positions from the
    // description. Pairing by position also means that the loader has to keep the described order.
    QCOMPARE(Form1->Components().size(), described.size());
    for (std::size_t i = 0; i < described.size(); ++i) {
        CheckComponent(described[i], Form1->Components()[i]);
        // A failed QCOMPARE or QVERIFY returns only from CheckComponent, not from this loop.
        // Without this test the loop would go on to the next components, and the warning that
        // names the failing one would be missing.
        if (QTest::currentTestFailed()) {
            qWarning("in the component %s, number %zu of the description", described[i].name, i + 1);
            return;
        }
    }
}

// Compares what all components share first, then what all visual ones share, then what belongs to
// one class. Where the description leaves a setting out, value_or holds the default expected of
// the live control: a timer is enabled with an interval of 1000, a label sizes itself and an image
// does not.
void TestWindow::CheckComponent(const ComponentDesc& desc, TComponent* component)
{
    const QString name = QString::fromUtf8(desc.name);
    QCOMPARE(component->Name(), name);
    QCOMPARE(Form1->FindComponent(name), component);
    // Lookup by name must ignore case, so "label1" has to find the same object as "Label1".
    QCOMPARE(Form1->FindComponent(name.toLower()), component);
    // Tells whether the description binds the named event. The result is compared with whether the
    // live control has a handler, so a handler set without a binding fails just as a missing one
    // does. The names are compared as text, not as pointers.
    const auto bound = [&desc](const char* event) {
        return std::any_of(desc.events.begin(), desc.events.end(),
                           [&](const EventBinding& binding) { return qstrcmp(binding.event, event) == 0; });
    };

    // Timers are finished here, since they are not widgets and the checks below need one.
    if (desc.kind == ComponentClass::TTimer) {
        auto* timer = dynamic_cast<TTimer*>(component);
        QVERIFY(timer != nullptr);
        QCOMPARE(timer->Enabled(), desc.enabled.value_or(true));
        QCOMPARE(timer->Interval(), desc.interval.value_or(1000u));
        QCOMPARE(bool(timer->OnTimer()), bound("OnTimer"));
        return;
    }
    auto* widget = dynamic_cast<QWidget*>(component);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->parentWidget(), static_cast<QWidget*>(Form1));
    QCOMPARE(widget->isVisible(), desc.visible);
    QCOMPARE(widget->pos(), QPoint(desc.left, desc.top));
    // The size is not compared yet, because an auto-sized label is measured from its text instead;
    // each class below decides how to use it.
    const QSize stored(desc.width, desc.height);
    // The hand is the one stored cursor told apart here; with any other value the control must
    // show the plain arrow.
    QCOMPARE(widget->cursor().shape(), desc.cursor == crHandPoint ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QCOMPARE(widget->accessibleDescription(), QString::fromUtf8(desc.description));
    if (desc.labelledBy != nullptr) {
        // Named for screen readers by the label in front of it: a choice after its group's label, other
        // controls through the label.
        auto* label = dynamic_cast<TLabel*>(Form1->FindComponent(QString::fromUtf8(desc.labelledBy)));
        QVERIFY(label != nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        // A button carries the group's caption in its own accessible name: a label "Rodzaj
        // dźwięku" and a button "A" give "Rodzaj dźwięku: A". The caption is trimmed because
        // stored captions may end in a blank, which would otherwise stand before the colon.
        if (auto* button = dynamic_cast<QAbstractButton*>(widget)) {
            QCOMPARE(accessible->text(QAccessible::Name), label->Caption().trimmed() + u": "_s + button->text());
        } else {
            // Other controls keep their own name and point to the label through an accessibility
            // relation. There must be exactly one, and it must lead to the very label object that
            // the description names.
            const auto labels = accessible->relations(QAccessible::Label);
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels[0].first->object(), static_cast<QObject*>(label));
        }
    }

    if (auto* label = dynamic_cast<TLabel*>(component)) {
        // The cast shows which class the loader made, and this line confirms that it is the class
        // the description asked for. The other branches do the same.
        QCOMPARE(desc.kind, ComponentClass::TLabel);
        QCOMPARE(label->Caption(), QString::fromUtf8(desc.caption));
        QCOMPARE(label->AutoSize(), desc.autoSize.value_or(true));
        if (label->AutoSize()) {
            // The label takes the size of its text. The free fonts set the texts within a few pixels of
            // the sizes they were laid out for; the link's text is the maker's host, which the build chooses.
            // An empty label measures a blank, which keeps the height of a line.
            const QString measured = label->Caption().isEmpty() ? u" "_s : label->Caption();
            // The width must equal the measured text exactly; the tolerance below applies only to
            // the comparison with the stored size. A stored width of 100, for example, would
            // accept 96 to 104.
            QCOMPARE(label->width(), label->fontMetrics().horizontalAdvance(measured));
            if (label->Caption() != QLatin1String(build::kMakerHost))
                QVERIFY2(qAbs(label->width() - desc.width) <= 4, qPrintable(QString::number(label->width())));
            // Checked for the link as well, since a different host name changes the width of the
            // line but not its height.
            QVERIFY2(qAbs(label->height() - desc.height) <= 1, qPrintable(QString::number(label->height())));
        } else {
            QCOMPARE(label->size(), stored);
        }
        // A label without a font of its own takes the form's font, and the same goes for the
        // background colour below.
        const TFontDesc font = desc.font.value_or(Form1Description.font);
        QCOMPARE(label->font().pixelSize(), font.height);
        QCOMPARE(label->font().bold(), bool(font.style & fsBold));
        QCOMPARE(label->font().italic(), bool(font.style & fsItalic));
        QCOMPARE(label->font().underline(), bool(font.style & fsUnderline));
        QCOMPARE(label->FontColor(), ColorToRgb(font.color));
        QCOMPARE(label->BackgroundColor(), ColorToRgb(desc.color.value_or(Form1Description.color)));
        QCOMPARE(bool(label->OnClick()), bound("OnClick"));
        // Labels must stay out of the keyboard order that focusAndTabOrder walks through, even the
        // one that can be clicked.
        QCOMPARE(label->focusPolicy(), Qt::NoFocus);
        // Works in both directions: a label described as a status must have the status bar role,
        // and no other label may have it.
        QCOMPARE(QAccessible::queryAccessibleInterface(label)->role() == QAccessible::StatusBar, desc.status);
    } else if (auto* image = dynamic_cast<TImage*>(component)) {
        QCOMPARE(desc.kind, ComponentClass::TImage);
        QCOMPARE(image->AutoSize(), desc.autoSize.value_or(false));
        // The picture is the stored one, decoded; an auto-sized control takes its size, which is the size
        // the window was laid out for.
        QCOMPARE(image->Picture().Image(), Look(desc.picture));
        QCOMPARE(image->size(), image->AutoSize() ? image->Picture().Size() : stored);
        // For an auto-sized image this ties the picture's own size to the stored one, so a
        // replaced picture of another size fails here.
        QCOMPARE(image->size(), stored);
        // A picture has no caption, so its accessible name has to come from the text stored with
        // it.
        QCOMPARE(QAccessible::queryAccessibleInterface(image)->text(QAccessible::Name),
                 QString::fromUtf8(desc.picture.text));
        QCOMPARE(bool(image->OnClick()), bound("OnClick"));
        QCOMPARE(image->focusPolicy(), Qt::NoFocus);
    } else if (auto* combo = dynamic_cast<TComboBox*>(component)) {
        QCOMPARE(desc.kind, ComponentClass::TComboBox);
        QCOMPARE(combo->size(), stored);
        QCOMPARE(combo->TabOrder(), desc.tabOrder);
        // Only the csDropDown style lets the user type into the field; a list of any other style
        // must be pick-only.
        QCOMPARE(combo->isEditable(), desc.style == csDropDown);
        QCOMPARE(combo->DropDownCount(), desc.dropDownCount);
        QCOMPARE(bool(combo->OnChange()), bound("OnChange"));
        // The unit is the trimmed caption of the label that the description names. Without such a
        // label it must be empty.
        if (desc.unitLabel != nullptr) {
            auto* unit = dynamic_cast<TLabel*>(Form1->FindComponent(QString::fromUtf8(desc.unitLabel)));
            QVERIFY(unit != nullptr);
            QCOMPARE(combo->Unit(), unit->Caption().trimmed());
        } else {
            QCOMPARE(combo->Unit(), QString());
        }
    } else if (auto* radio = dynamic_cast<TRadioButton*>(component)) {
        QCOMPARE(desc.kind, ComponentClass::TRadioButton);
        QCOMPARE(radio->size(), stored);
        QCOMPARE(radio->text(), QString::fromUtf8(desc.caption));
        QCOMPARE(radio->TabOrder(), desc.tabOrder);
        QCOMPARE(radio->Checked(), desc.checked);
        // This branch compares no handlers, so a description that binds an event to a choice fails
        // here until a check for it is added.
        QVERIFY(desc.events.empty());
    } else {
        // Reached when a widget is none of the four classes above. A new component class needs its
        // own branch, or its settings would go unchecked.
        QFAIL("a component of an unknown class");
    }
}

// The window's own settings in the stored description, against the window the loader made.
void TestWindow::windowSettings()
{
    fixture->Create();
    QVERIFY(fixture->Show());
    const FormDesc& described = Form1Description;
    QCOMPARE(Form1->Name(), QString::fromUtf8(described.name));
    QCOMPARE(Form1->Caption(), QString::fromUtf8(described.caption));
    // The stored size is held within the stored limits: with both width limits at 300, a stored
    // width of 310 would come out as 300. std::clamp requires that the minimum is not above the
    // maximum.
    const QSize outer(std::clamp(described.width, described.minWidth, described.maxWidth),
                      std::clamp(described.height, described.minHeight, described.maxHeight));
    QCOMPARE(Form1->OuterSize(), outer);
    // No frame on the offscreen platform: the client area is the whole outer size, and fixed when the
    // limits are equal.
    QCOMPARE(Form1->frameGeometry().size(), outer);
    // Both directions count: equal limits in width and height must give a fixed window, and a
    // range in either one must leave it resizable.
    const bool fixedSize = described.minWidth == described.maxWidth && described.minHeight == described.maxHeight;
    QCOMPARE(Form1->minimumSize() == Form1->maximumSize(), fixedSize);
    const Qt::WindowFlags flags = Form1->windowFlags();
    // Each title bar button follows its own flag in the description; the close button follows the
    // system menu flag.
    QCOMPARE(bool(flags & Qt::WindowMaximizeButtonHint), bool(described.borderIcons & biMaximize));
    QCOMPARE(bool(flags & Qt::WindowMinimizeButtonHint), bool(described.borderIcons & biMinimize));
    QCOMPARE(bool(flags & Qt::WindowCloseButtonHint), bool(described.borderIcons & biSystemMenu));
    QCOMPARE(Form1->palette().color(QPalette::Window), ColorToRgb(described.color));
    // The palette only states the colour, while this pixel of the rendered window shows that the
    // background is really painted with it.
    QCOMPARE(Form1->grab().toImage().pixelColor(5, 300), ColorToRgb(described.color));
    QCOMPARE(Form1->font().pixelSize(), described.font.height);
    QCOMPARE(Form1->Position(), described.position);
    // Any event bound to the form itself is taken to be OnCreate, the only form handler compared
    // here.
    QCOMPARE(bool(Form1->OnCreate()), !described.events.empty());

    // Placed at the centre of the primary screen, whatever position was stored.
    QCOMPARE(described.position, poScreenCenter);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // ScreenCenterPosition gets only sizes and so gives an offset within the screen. The screen's
    // own corner is added because a primary screen need not start at (0, 0).
    QCOMPARE(Form1->frameGeometry().topLeft(), screen.topLeft() + ScreenCenterPosition(screen.size(), outer));
}

// What a user sees of the window, said plainly: its title and size, white, with a maximise button, the
// texts in Polish, and the free fonts that stand in for the classic ones, installed and really used.
void TestWindow::whatTheUserSees()
{
    fixture->Create();
    QVERIFY(fixture->Show());
    // The expected values here are written out, not taken from Form1Description. The two tests
    // above would follow a changed description without complaint; this one fails, so an intended
    // change has to be made here too.
    QCOMPARE(Form1->windowTitle(), QStringLiteral("TAKTOWIK"));
    QCOMPARE(Form1->frameGeometry().size(), QSize(300, 520));
    QCOMPARE(Form1->minimumSize(), Form1->maximumSize());
    const Qt::WindowFlags flags = Form1->windowFlags();
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(Form1->grab().toImage().pixelColor(5, 300), QColor(Qt::white));
    // Counts all that was loaded, including the two timers, which are never seen.
    QCOMPARE(Form1->Components().size(), 19u);

    // Captions are compared untrimmed, so the blank at the end of "w odstępach co " is part of the
    // expected text. Label6 is empty but must still be visible.
    const std::pair<TLabel*, QString> labels[] = {{Form1->Label1, QStringLiteral("TAKTOWIK")},
                                                  {Form1->Label2, QStringLiteral("w odstępach co ")},
                                                  {Form1->Label3, QStringLiteral("czas trwania ćwiczenia")},
                                                  {Form1->Label4, QStringLiteral("sekund/y")},
                                                  {Form1->Label5, QStringLiteral("minut/y")},
                                                  {Form1->Label6, QString()},
                                                  {Form1->Label7, QStringLiteral("Rodzaj dźwięku")},
                                                  {Form1->Label8, QString::fromLatin1(build::kMakerHost)}};
    for (const auto& [label, text] : labels) {
        QCOMPARE(label->Caption(), text);
        QVERIFY(label->isVisible());
    }
    const std::pair<TRadioButton*, QString> choices[] = {{Form1->RadioButton1, QStringLiteral("A")},
                                                         {Form1->RadioButton2, QStringLiteral("B")},
                                                         {Form1->RadioButton3, QStringLiteral("C")}};
    for (const auto& [radio, text] : choices)
        QCOMPARE(radio->text(), text);
    // Of these three pictures only Image2 shows at the start; the other two are loaded but hidden.
    QVERIFY(Form1->Image2->isVisible());
    QVERIFY(!Form1->Image3->isVisible());
    QVERIFY(!Form1->Image4->isVisible());
    QCOMPARE(Form1->Image2->geometry(), QRect(80, 424, 120, 30));

    // QFontInfo names the font that was actually matched, while QFont would only repeat the family
    // asked for. A font that is not installed therefore shows up here.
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
    // The window is not shown in this test: all of this state must be in place once creation has
    // finished.
    fixture->Create();
    QVERIFY(fixture->errors.isEmpty());
    QCOMPARE(Sound1, fixture->ResourceData("1_WAV"));
    QCOMPARE(Sound2, fixture->ResourceData("2_WAV"));
    QCOMPARE(Sound3, fixture->ResourceData("3_WAV"));

    // Both lists hold "1" to "60", with the number n at index n - 1: index 0 is "1" and index 59
    // is "60". The tests of the lists below rely on this offset.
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
    // The two controls show equal pixels but must hold separate graphic objects, so that a change
    // to one graphic cannot appear in the other control.
    QVERIFY(Form1->Image2->Picture().Graphic() != Form1->Image4->Picture().Graphic());
    QCOMPARE(Form1->Label6->Caption(), QString());
    QVERIFY(Form1->RadioButton1->Checked());
    QVERIFY(!Form1->RadioButton2->Checked());
    QVERIFY(!Form1->RadioButton3->Checked());
    QCOMPARE(ElapsedSeconds, 0);
}

void TestWindow::failedStartUp_data()
{
    // Each row spoils one clip, either by taking its resource away or by leaving it without data,
    // and names the message that belongs to that cause.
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

    // An empty column becomes a null pointer, which stands for "spoil nothing in this way". The
    // pointers lead into the two local byte arrays, which live until the test ends.
    fixture->Create(missing.isEmpty() ? nullptr : missing.constData(), empty.isEmpty() ? nullptr : empty.constData());
    // Reported once, before the window is shown, captioned with the application title.
    QCOMPARE(fixture->errors, QStringList(Application->Title() + u'|' + text));
    QVERIFY(!Form1->isVisible());

    // Held as const void* so that QCOMPARE compares addresses; it would compare char pointers as
    // text.
    const void* clips[] = {Sound1, Sound2, Sound3};
    const char* names[] = {"1_WAV", "2_WAV", "3_WAV"};
    // Clips load in order and the first failure ends the loading. With "clip B empty" loaded is 1,
    // so Sound1 points to its data while Sound2 and Sound3 are both null, although the resource of
    // clip C is there.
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
    // The picture, the sound choice and the stopped timer are the same as after a good start-up.
    QCOMPARE(Form1->Image2->Picture().Image(), Look("START"));
    QVERIFY(Form1->RadioButton1->Checked());
    QVERIFY(!Form1->Timer1->Enabled());
    // Still the one error from creation: showing the window must not report it again.
    QCOMPARE(fixture->errors.size(), 1);
}

void TestWindow::focusAndTabOrder()
{
    fixture->Create();
    QVERIFY(fixture->Show());
    // Showing the window puts the focus on the first list, which is where the walk below starts.
    QCOMPARE(QApplication::focusWidget(), Form1->ComboBox1);

    // Tab goes through the lists and the selected sound choice only, and wraps around.
    const QList<QWidget*> forward = {Form1->ComboBox2, Form1->RadioButton1, Form1->ComboBox1, Form1->ComboBox2};
    for (QWidget* next : forward) {
        // The key goes to whichever widget has the focus now, so each step depends on the one
        // before.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Form1->ComboBox1);
    // Going backwards from the first list wraps to the sound choice.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), Form1->RadioButton1);

    // After "C" is picked with the mouse, Tab from the length list reaches "C".
    QTest::mouseClick(Form1->RadioButton3, Qt::LeftButton, {}, QPoint(6, 8));
    QVERIFY(Form1->RadioButton3->Checked());
    QVERIFY(!Form1->RadioButton1->Checked());
    // The focus is placed by hand so that Tab starts from the length list, whatever the click on
    // "C" did to it.
    Form1->ComboBox2->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(Form1->ComboBox2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->RadioButton3);
    QTest::keyClick(Form1->RadioButton3, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->ComboBox1);
}

void TestWindow::arrowKeysOnTheSoundChoice_data()
{
    // The columns are the choice that has the focus, the key, the widget that must have the focus
    // afterwards and the choice that must then be selected.
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("selected");
    // Left and Up move from A to B to C, taking the selection along. From C they leave the group
    // for ComboBox2, and C stays selected.
    for (int key : {int(Qt::Key_Left), int(Qt::Key_Up)}) {
        const char* name = key == Qt::Key_Left ? "Left" : "Up";
        QTest::addRow("A %s", name) << "RadioButton1" << key << "RadioButton2"
                                    << "RadioButton2";
        QTest::addRow("B %s", name) << "RadioButton2" << key << "RadioButton3"
                                    << "RadioButton3";
        QTest::addRow("C %s", name) << "RadioButton3" << key << "ComboBox2"
                                    << "RadioButton3";
    }
    // Right and Down go the other way, from C to B to A. From A they leave for ComboBox1, and A
    // stays selected.
    for (int key : {int(Qt::Key_Right), int(Qt::Key_Down)}) {
        const char* name = key == Qt::Key_Right ? "Right" : "Down";
        QTest::addRow("A %s", name) << "RadioButton1" << key << "ComboBox1"
                                    << "RadioButton1";
        QTest::addRow("B %s", name) << "RadioButton2" << key << "RadioButton1"
                                    << "RadioButton1";
        QTest::addRow("C %s", name) << "RadioButton3" << key << "RadioButton2"
                                    << "RadioButton2";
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
    // Selected before it gets the focus, since a row may start from a choice other than
    // RadioButton1, which is selected after start-up.
    start->SetChecked(true);
    start->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(start, Qt::Key(key));
    QCOMPARE(QApplication::focusWidget(), dynamic_cast<QWidget*>(Form1->FindComponent(to)));
    // All three choices are checked, which also proves that the key left no second one selected.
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
    // The numbers are the index before, the index after and how often OnChange must be called. A
    // key that cannot move the selection, such as Up at index 0, must not call it at all.
    QTest::newRow("Down") << "Down" << 0 << 1 << 1;
    QTest::newRow("Right") << "Right" << 0 << 1 << 1;
    QTest::newRow("Up") << "Up" << 5 << 4 << 1;
    QTest::newRow("Left") << "Left" << 5 << 4 << 1;
    QTest::newRow("Up at the first entry") << "Up" << 0 << 0 << 0;
    QTest::newRow("End") << "End" << 0 << 59 << 1;
    QTest::newRow("Home") << "Home" << 30 << 0 << 1;
    // Typing 7 picks the entry "7", which is at index 6.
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
    // A failed comparison here returns only from the handler and skips the count, so the total
    // below would be wrong as well.
    list->SetOnChange([&](TObject* sender) {
        QCOMPARE(sender, static_cast<TObject*>(list));
        ++changed;
    });
    list->SetItemIndex(from);
    QCOMPARE(changed, 0);  // the program's selection is no change
    list->setFocus(Qt::TabFocusReason);
    // A row is split at blanks into single presses, so text after "text:" must not contain one.
    // For "text:7", mid(5) drops the prefix and leaves "7" to be typed.
    for (const QString& key : keys.split(u' ')) {
        if (key.startsWith(u"text:"))
            QTest::keyClicks(list, key.mid(5));
        else
            QTest::keyClick(list, kKeys.value(key));
    }
    QCOMPARE(list->ItemIndex(), to);
    QCOMPARE(changed, changes);
    // The text shown follows the index by the offset of one: after End, index 59 reads "60".
    QCOMPARE(list->Text(), QString::number(to + 1));

    // The wheel turns a list only while it has the focus.
    Form1->ComboBox1->setFocus(Qt::TabFocusReason);
    // One notch downwards, sent straight to the list that has just lost the focus. sendEvent
    // returns only after the event has been handled, so the result can be compared at once.
    QWheelEvent wheel(QPointF(5, 5), list->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(list, &wheel);
    QCOMPARE(list->ItemIndex(), to);
    QCOMPARE(changed, changes);
}

void TestWindow::link()
{
    fixture->Create();
    QVERIFY(fixture->Show());
    // Held by pointer so that the last part of the test can remove it while the window stays open.
    auto recorder = std::make_unique<UrlRecorder>();
    TLabel* link = Form1->Label8;
    const QPoint inside(5, 5);

    QTest::mouseClick(link, Qt::LeftButton, {}, inside);
    QCOMPARE(recorder->opened, QList<QUrl>({QUrl(u"http://"_s + QLatin1String(build::kMakerHost))}));

    // A press released outside the label opens nothing; nor do the other buttons.
    QTest::mousePress(link, Qt::LeftButton, {}, inside);
    // The point lies 20 pixels to the left of the label. The count is checked only after the two
    // other buttons, so all three attempts must leave it at 1.
    QTest::mouseRelease(link, Qt::LeftButton, {}, QPoint(-20, 5));
    QTest::mouseClick(link, Qt::RightButton, {}, inside);
    QTest::mouseClick(link, Qt::MiddleButton, {}, inside);
    QCOMPARE(recorder->opened.size(), 1);

    // A double click opens the address once.
    WindowFixture::DoubleClick(link, inside);
    // The count goes from 1 to 2; handling both presses as clicks would make it 3.
    QCOMPARE(recorder->opened.size(), 2);

    // With no program for the address, nothing in the window changes and nothing is shown.
    recorder.reset();
    // Comparing pictures of the whole window catches any visible change, not only one in the
    // label.
    const QImage before = Form1->grab().toImage();
    QTest::mouseClick(link, Qt::LeftButton, {}, inside);
    QCOMPARE(Form1->grab().toImage(), before);
    QVERIFY(fixture->errors.isEmpty());
    QCOMPARE(Form1->Label8->Caption(), QLatin1String(build::kMakerHost));
}

// The include after this line is needed because the Q_OBJECT class is declared in a source file:
// its generated code must be compiled where the class is visible.
TAKTOWIK_TEST_MAIN(TestWindow)
#include "tst_window.moc"
