// Odd use and load: long random sequences of user actions between stretches of virtual time, with the
// window's invariants checked after every step; a thousand quick clicks and interval changes; and an
// hour's exercise at every interval. Set TAKTOWIK_RANDOM_SEED and TAKTOWIK_RANDOM_STEPS for a longer run.

#include "support/TestMain.h"
#include "support/UrlRecorder.h"
#include "support/WindowFixture.h"

#include <QRandomGenerator>
#include <QRegularExpression>

using namespace std::chrono_literals;

// Drives the program's window through a fixture with a virtual clock and a recorded list of sound
// requests, then checks the window's global state against what the visible lists and timers say.
// Each test, and each data row of one, starts from a newly created window, because init() and
// cleanup() run around it. Running() reads the state of Timer1 and is the yardstick for the other
// checks: the second timer, the button's picture, the elapsed count and the sound requests must
// all agree with it. Time passes for the exercise when a test advances the clock, so hours of it
// need no real waiting.
class TestRobustness : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        fixture->Create();
        QVERIFY(fixture->Show());
        urls = std::make_unique<UrlRecorder>();
    }
    void cleanup()
    {
        // Torn down in the reverse of the order in init(): the recorder is made after the window
        // is shown and goes before it.
        urls.reset();
        fixture.reset();
    }

    void randomUse_data();
    void randomUse();
    void thousandClicks_data();
    void thousandClicks();
    void thousandIntervalChanges();
    void hourAtEveryInterval();

private:
    bool Running() const { return Form1->Timer1->Enabled(); }
    // Gives 0 if the text is not a number, which the interval check in randomUse() would then
    // compare against.
    static int Value(const TComboBox* list) { return list->Text().toInt(); }

    std::unique_ptr<WindowFixture> fixture;
    std::unique_ptr<UrlRecorder> urls;
};

void TestRobustness::randomUse_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    // An unset or unreadable variable gives 0, which the rows below take as a request for their
    // own default.
    const int steps = qEnvironmentVariableIntValue("TAKTOWIK_RANDOM_STEPS");
    // A chosen seed replaces the six fixed rows with a single, longer one: 100000 steps against
    // 1500 unless a count is given.
    if (qEnvironmentVariableIsSet("TAKTOWIK_RANDOM_SEED")) {
        QTest::newRow("chosen seed") << quint32(qEnvironmentVariableIntValue("TAKTOWIK_RANDOM_SEED"))
                                     << (steps > 0 ? steps : 100000);
        return;
    }
    for (quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u})
        QTest::addRow("seed %u", seed) << seed << (steps > 0 ? steps : 1500);
}

// Each step notes the state, performs one action drawn from the seeded generator, and compares the
// state after it with the state before.
void TestRobustness::randomUse()
{
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    QRandomGenerator random(seed);
    auto& clock = fixture->clock;
    auto& requests = fixture->sound->requests;
    // Minutes may have any number of digits, but seconds must be two digits from 00 to 59.
    static const QRegularExpression shown(QStringLiteral("^Długość ćwiczenia: \\d+:[0-5]\\d$"));
    const QList<QWidget*> focusable = Form1->FocusableControls();
    const Qt::Key keys[] = {Qt::Key_Tab,    Qt::Key_Backtab,  Qt::Key_Up,   Qt::Key_Down,
                            Qt::Key_Left,   Qt::Key_Right,    Qt::Key_Home, Qt::Key_End,
                            Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_5,    Qt::Key_Space};

    // What the stop rule allows: the count at the last START or change of interval or length, or the
    // length itself, whichever is more, plus one interval until the next beat and the tick that may
    // come first.
    int mark = 0;
    auto markChange = [&] { mark = ElapsedSeconds; };
    int lastInterval = Value(Form1->ComboBox1);
    int lastLength = Value(Form1->ComboBox2);

    for (int step = 0; step < steps; ++step) {
        const bool wasRunning = Running();
        const int elapsedBefore = ElapsedSeconds;
        const std::size_t requestsBefore = requests.size();
        // Draws 0 to 12. Plain clicks own two of the thirteen values and short waits three (10 to
        // 12), so time keeps moving between the actions.
        const int action = random.bounded(13);
        // Goes into every failure message, so that the failing step can be found again with the
        // row's seed.
        const QString what = QStringLiteral("step %1, action %2").arg(step).arg(action);
        switch (action) {
        case 0:
        case 1:
            WindowFixture::ClickButton();
            break;
        case 2: {
            QTest::mousePress(Form1->Image2, Qt::LeftButton, {}, QPoint(60, 15));
            // The release lands 30 pixels below the press and up to 299 to its right, so presses
            // that end elsewhere are tried too.
            QTest::mouseRelease(Form1->Image2, Qt::LeftButton, {}, QPoint(60 + int(random.bounded(300)), 45));
            break;
        }
        case 3:
            WindowFixture::DoubleClick(Form1->Image2, QPoint(int(random.bounded(120)), int(random.bounded(30))));
            break;
        case 4:
            WindowFixture::Pick(Form1->ComboBox1, 1 + int(random.bounded(60)));
            break;
        case 5:
            WindowFixture::Pick(Form1->ComboBox2, 1 + int(random.bounded(60)));
            break;
        case 6: {
            QWidget* target = focusable[int(random.bounded(focusable.size()))];
            target->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(target, keys[random.bounded(int(std::size(keys)))]);
            break;
        }
        case 7: {
            TRadioButton* choices[] = {Form1->RadioButton1, Form1->RadioButton2, Form1->RadioButton3};
            QTest::mouseClick(choices[random.bounded(3)], Qt::LeftButton, {}, QPoint(6, 8));
            break;
        }
        case 8:
            if (random.bounded(2) == 0)
                QTest::mouseClick(Form1->Label8, Qt::LeftButton, {}, QPoint(5, 5));
            else
                WindowFixture::DoubleClick(Form1->Label8, QPoint(5, 5));
            break;
        case 9:
            // Up to just under 70 s, longer than the longest interval of 60 s, so even that one
            // can bring a beat within a single step.
            clock.Advance(std::chrono::milliseconds(random.bounded(70000)));
            break;
        default:
            clock.Advance(std::chrono::milliseconds(random.bounded(3000)));
            break;
        }

        const int interval = Value(Form1->ComboBox1);
        const int length = Value(Form1->ComboBox2);
        // START comes first: a new run counts from zero, so an earlier mark must not loosen its
        // limit. A changed list moves the mark to the current count.
        if (!wasRunning && Running())
            mark = 0;
        else if (interval != lastInterval || length != lastLength)
            markChange();
        lastInterval = interval;
        lastLength = length;

        QVERIFY2(Form1->Timer2->Enabled() == Running(), qPrintable(what));
        QVERIFY2(Form1->Image2->Picture().Image() == (Running() ? Form1->Image3 : Form1->Image4)->Picture().Image(),
                 qPrintable(what));
        QVERIFY2(Form1->Timer1->Interval() == unsigned(interval) * 1000u, qPrintable(what));
        const QString label = Form1->Label6->Caption();
        QVERIFY2(label.isEmpty() || shown.match(label).hasMatch(), qPrintable(what + u' ' + label));
        // With length 1, interval 7 and mark 0 the limit is 60 + 7 + 1 = 68. If the length was cut
        // to 1 when the count stood at 100, it is 100 + 7 + 1 = 108.
        if (Running())
            QVERIFY2(ElapsedSeconds <= std::max(60 * length, mark) + interval + 1, qPrintable(what));
        // Stopped before and after the step: neither the count nor the list of sound requests may
        // have moved, however much time passed.
        if (!wasRunning && !Running()) {
            QVERIFY2(ElapsedSeconds == elapsedBefore, qPrintable(what));
            QVERIFY2(requests.size() == requestsBefore, qPrintable(what));
        }
        QVERIFY2(fixture->errors.isEmpty(), qPrintable(what));
    }
}

// An even and an odd count, so that the clicks end once stopped and once running.
void TestRobustness::thousandClicks_data()
{
    QTest::addColumn<int>("clicks");
    QTest::newRow("1000") << 1000;
    QTest::newRow("1001") << 1001;
}

void TestRobustness::thousandClicks()
{
    QFETCH(int, clicks);
    for (int i = 0; i < clicks; ++i) {
        WindowFixture::ClickButton();
        fixture->clock.Advance(7ms);
    }
    const bool odd = clicks % 2 == 1;
    QCOMPARE(Running(), odd);
    QCOMPARE(Form1->Timer2->Enabled(), odd);
    QCOMPARE(Form1->Image2->Picture().Image(), (odd ? Form1->Image3 : Form1->Image4)->Picture().Image());
    // Every other click is a START, which asks for one sound; 7 ms is too short for a further
    // beat. So 1000 clicks give 500 requests and 1001 give 501.
    QCOMPARE(int(fixture->sound->requests.size()), (clicks + 1) / 2);
    QVERIFY(fixture->errors.isEmpty());
}

void TestRobustness::thousandIntervalChanges()
{
    // The longest length, so the exercise outlasts the test: a thousand waits of at most 899 ms
    // come to under 15 minutes.
    Form1->ComboBox2->SetItemIndex(59);
    WindowFixture::ClickButton();
    QRandomGenerator random(7);
    int last = 1;
    for (int i = 0; i < 1000; ++i) {
        last = 1 + int(random.bounded(60));
        WindowFixture::Pick(Form1->ComboBox1, last);
        fixture->clock.Advance(std::chrono::milliseconds(random.bounded(900)));
    }
    // The last interval is in force: two beats of it follow, one interval apart.
    const std::size_t before = fixture->sound->requests.size();
    QVERIFY(Running());
    QCOMPARE(Form1->Timer1->Interval(), unsigned(last) * 1000u);
    fixture->clock.Advance(std::chrono::seconds(2 * last));
    QVERIFY(Running());
    QVERIFY(fixture->sound->requests.size() >= before + 2);
    const QList<int> times = fixture->RequestTimes();
    // The check above ensures at least two entries, so the second to last exists. Times are in
    // milliseconds.
    QCOMPARE(times.back() - times[times.size() - 2], last * 1000);
    QVERIFY(fixture->errors.isEmpty());
}

// Plays a full exercise at each interval from 1 to 60, twice over, in one window; each must have
// stopped by itself before the next interval is picked.
void TestRobustness::hourAtEveryInterval()
{
    Form1->ComboBox2->SetItemIndex(59);
    // Whichever wake-up of a beat and a clock tick due together fires first, the clock tick is handled first.
    for (const bool beatAlarmFirst : {true, false}) {
        fixture->clock.SetTies(beatAlarmFirst ? VirtualClock::Ties::FirstCreatedFirst
                                              : VirtualClock::Ties::LastCreatedFirst);
        for (int interval = 1; interval <= 60; ++interval) {
            WindowFixture::Pick(Form1->ComboBox1, interval);
            const int start = fixture->Ms();
            // Taken before the click, so that the START beat's own request is counted.
            const std::size_t before = fixture->sound->requests.size();
            WindowFixture::ClickButton();
            int peak = 0;
            // The cap lies beyond the latest possible end, 3658 s, so an exercise that never stops
            // fails the check below instead of looping forever.
            for (int second = 0; second < 3700 && Running(); ++second) {
                fixture->clock.Advance(1s);
                peak = std::max(peak, ElapsedSeconds);
            }
            QVERIFY(!Running());
            // The first beat at or after the length.
            const int end = (3600 + interval - 1) / interval * interval;
            QCOMPARE(fixture->RequestTimes().back() - start, end * 1000);
            QCOMPARE(int(fixture->sound->requests.size() - before), 1 + end / interval);
            // The latest end of all belongs to interval 59: 62 beats of it make 3658 s, as 61 make
            // only 3599.
            QVERIFY2(peak <= 3658, qPrintable(QStringLiteral("interval %1: %2").arg(interval).arg(peak)));
        }
    }
}

TAKTOWIK_TEST_MAIN(TestRobustness)
#include "tst_robustness.moc"
