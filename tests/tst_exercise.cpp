// The exercise: START and STOP, the beats and the clock on a virtual clock, the stop rule, changes
// during an exercise, the elapsed-time display, refused timers, and what the beat asks the audio
// output to play.

#include "BuildFacts.h"
#include "support/TestMain.h"
#include "support/WindowFixture.h"

#include "platform/core/Exceptions.h"

using namespace std::chrono_literals;

class TestExercise : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        fixture = std::make_unique<WindowFixture>();
        fixture->Create();
        QVERIFY(fixture->Show());
    }
    void cleanup() { fixture.reset(); }

    void courseOfAnExercise_data();
    void courseOfAnExercise();
    void changesDuringAnExercise_data();
    void changesDuringAnExercise();
    void intervalChangedWhileIdle();
    void stopAndStartAgain();
    void clicksOnTheButton();
    void handlerWorkDoesNotShiftTheGrid();
    void elapsedTimeText_data();
    void elapsedTimeText();
    void labelGrowsToTheRight();
    void playSelectedSound();
    void afterAFailedStartUp();
    void refusedTimers_data();
    void refusedTimers();

private:
    bool Running() const { return Form1->Timer1->Enabled(); }
    QImage ButtonLook() const { return Form1->Image2->Picture().Image(); }
    QImage StartLook() const { return Form1->Image4->Picture().Image(); }
    QImage StopLook() const { return Form1->Image3->Picture().Image(); }

    std::unique_ptr<WindowFixture> fixture;
};

void TestExercise::courseOfAnExercise_data()
{
    // A clock tick and a beat due at the same moment are handled clock first, whichever of their wake-ups
    // the clock delivers first (`beatAlarmFirst`), and also when the thread was busy over that moment: the
    // exercise ends at the first beat at which the clock has counted the chosen length.
    QTest::addColumn<int>("interval");         // seconds
    QTest::addColumn<int>("length");           // minutes
    QTest::addColumn<bool>("beatAlarmFirst");  // the beat's wake-up fires before the clock's due with it
    QTest::addColumn<int>("stallAt");          // busy from 0.5 s before this second to 0.5 s after; -1: never
    QTest::addColumn<int>("end");              // seconds after START
    QTest::addColumn<int>("beats");            // heard, the START beat included
    QTest::addColumn<int>("elapsed");          // final ElapsedSeconds
    const struct {
        int interval, length, stallAt, end, beats, elapsed;
    } rows[] = {
        {1, 1, -1, 60, 61, 60},       {60, 1, -1, 60, 2, 60}, {7, 1, -1, 63, 10, 63}, {59, 60, -1, 3658, 63, 3658},
        {60, 60, -1, 3600, 61, 3600}, {1, 1, 60, 60, 61, 60}, {60, 1, 60, 60, 2, 60}, {60, 60, 3600, 3600, 61, 3600},
    };
    for (const auto& row : rows) {
        for (const bool beatAlarmFirst : {true, false}) {
            QTest::addRow("I=%d L=%d%s, %s alarm first", row.interval, row.length,
                          row.stallAt >= 0 ? ", busy over the end" : "", beatAlarmFirst ? "beat" : "clock")
                << row.interval << row.length << beatAlarmFirst << row.stallAt << row.end << row.beats << row.elapsed;
        }
    }
}

void TestExercise::courseOfAnExercise()
{
    QFETCH(int, interval);
    QFETCH(int, length);
    QFETCH(bool, beatAlarmFirst);
    QFETCH(int, stallAt);
    QFETCH(int, end);
    QFETCH(int, beats);
    QFETCH(int, elapsed);

    // The beat timer was created before the clock timer.
    fixture->clock.SetTies(beatAlarmFirst ? VirtualClock::Ties::FirstCreatedFirst
                                          : VirtualClock::Ties::LastCreatedFirst);
    if (interval != 1)
        WindowFixture::Pick(Form1->ComboBox1, interval);
    QCOMPARE(Form1->Timer1->Interval(), unsigned(interval) * 1000u);
    Form1->ComboBox2->SetItemIndex(length - 1);

    const int start = fixture->Ms();
    WindowFixture::ClickButton();
    QVERIFY(Running());
    QVERIFY(Form1->Timer2->Enabled());
    QCOMPARE(ButtonLook(), StopLook());
    // The sound output keeps its stream running for exactly as long as the exercise runs.
    QVERIFY(fixture->sound->keptRunning);
    for (int second = 0; second < 4000 && Running(); ++second) {
        // Each beat readies the next one, the same clip one interval later, while the exercise goes on:
        // the START beat the timer's first tick.
        const auto& expected = fixture->sound->expected;
        if (Running()) {
            QVERIFY(expected);
            QCOMPARE(expected->image, Sound1);
            QCOMPARE(fixture->Ms(expected->due), fixture->RequestTimes().back() + interval * 1000);
        }
        if (second + 1 == stallAt) {
            fixture->clock.Advance(500ms);
            fixture->clock.Stall(1s);
            fixture->clock.Advance(500ms);
        } else {
            fixture->clock.Advance(1s);
        }
    }
    // The end withdraws the beat readied for a tick that no longer comes.
    QVERIFY(!fixture->sound->expected);

    QVERIFY(!Running());
    QVERIFY(!Form1->Timer2->Enabled());
    QVERIFY(!fixture->sound->keptRunning);
    QCOMPARE(ButtonLook(), StartLook());
    QCOMPARE(int(fixture->sound->requests.size()), beats);
    QCOMPARE(ElapsedSeconds, elapsed);
    // The START beat at once, then one beat every interval, the last one at the end.
    const QList<int> times = fixture->RequestTimes();
    for (int k = 0; k < times.size(); ++k)
        QCOMPARE(times[k] - start, k * interval * 1000);
    QCOMPARE(times.back() - start, end * 1000);
    for (const auto& request : fixture->sound->requests)
        QCOMPARE(request.image, Sound1);
    QVERIFY(fixture->errors.isEmpty());
}

void TestExercise::changesDuringAnExercise_data()
{
    // A script of moments (ms after START) and actions, and the beats that follow (ms after START,
    // the START beat included) up to the moment `until`.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("until");
    QTest::addColumn<QList<int>>("beats");
    QTest::addColumn<bool>("running");
    QTest::newRow("a new interval restarts the beat period")
        << "2500:interval=3" << 9000 << QList<int>{0, 1000, 2000, 5500, 8500} << true;
    QTest::newRow("the interval in force picked again keeps the phase")
        << "2500:interval=1" << 4000 << QList<int>{0, 1000, 2000, 3000, 4000} << true;
    QTest::newRow("the length lowered to a minute already reached")
        << "0:length=2 70500:length=1" << 75000 << QList<int>{} << false;
    QTest::newRow("the length raised") << "30500:length=2" << 125000 << QList<int>{} << false;
}

void TestExercise::changesDuringAnExercise()
{
    QFETCH(QString, script);
    QFETCH(int, until);
    QFETCH(QList<int>, beats);
    QFETCH(bool, running);

    const int start = fixture->Ms();
    WindowFixture::ClickButton();
    for (const QString& step : script.split(u' ')) {
        const QStringList parts = step.split(u':');
        fixture->clock.AdvanceTo(fixture->clock.Start() + std::chrono::milliseconds(start + parts[0].toInt()));
        const QStringList action = parts[1].split(u'=');
        const std::size_t requestsBefore = fixture->sound->requests.size();
        const unsigned intervalBefore = Form1->Timer1->Interval();
        const bool expectedBefore = bool(fixture->sound->expected);
        if (action[0] == u"interval")
            WindowFixture::Pick(Form1->ComboBox1, action[1].toInt());
        else
            Form1->ComboBox2->SetItemIndex(action[1].toInt() - 1);
        QCOMPARE(fixture->sound->requests.size(), requestsBefore);  // a change itself plays nothing
        // The beat readied for the old period's tick moves to the new period's first tick, so that it too
        // keeps its frame when this thread gets to that tick late; the interval in force keeps it as it is.
        QCOMPARE(bool(fixture->sound->expected), expectedBefore);
        if (expectedBefore && Form1->Timer1->Interval() != intervalBefore)
            QCOMPARE(fixture->sound->expected->due, *Form1->Timer1->NextTick());
    }
    const int elapsedBefore = ElapsedSeconds;
    fixture->clock.AdvanceTo(fixture->clock.Start() + std::chrono::milliseconds(start + until));
    QCOMPARE(Running(), running);
    QList<int> times = fixture->RequestTimes();
    for (int& time : times)
        time -= start;
    if (!beats.isEmpty()) {
        QCOMPARE(times, beats);
        // The clock counts on undisturbed by the beats.
        QCOMPARE(ElapsedSeconds, until / 1000);
    } else if (script.contains(u"length=1")) {
        // The next beat still sounds, then ends the exercise.
        QCOMPARE(times.back(), 71000);
        QCOMPARE(ElapsedSeconds, 71);
        QVERIFY(elapsedBefore <= 71);
    } else {
        // The exercise goes on to the new length: it ends at two minutes.
        QCOMPARE(times.back(), 120000);
        QCOMPARE(ElapsedSeconds, 120);
    }
}

void TestExercise::intervalChangedWhileIdle()
{
    // Only stored: no timer starts and nothing sounds; the next START beats at the new interval.
    WindowFixture::Pick(Form1->ComboBox1, 5);
    QCOMPARE(Form1->Timer1->Interval(), 5000u);
    QVERIFY(!Running());
    fixture->clock.Advance(20s);
    QVERIFY(fixture->sound->requests.empty());
    const int start = fixture->Ms();
    WindowFixture::ClickButton();
    fixture->clock.Advance(11s);
    QCOMPARE(fixture->RequestTimes(), QList<int>({start, start + 5000, start + 10000}));
}

void TestExercise::stopAndStartAgain()
{
    // The sound choice changed while running: the next beat plays the new clip, the change nothing.
    WindowFixture::ClickButton();
    fixture->clock.Advance(2500ms);
    QTest::mouseClick(Form1->RadioButton3, Qt::LeftButton, {}, QPoint(6, 8));
    QCOMPARE(fixture->sound->requests.size(), 3u);
    fixture->clock.Advance(1000ms);
    QCOMPARE(fixture->sound->requests.back().image, Sound3);
    QCOMPARE(fixture->sound->requests[2].image, Sound1);
    QCOMPARE(fixture->sound->expected->image, Sound3);

    // STOP: no sound, the START look, both timers off; the count and the label are kept.
    fixture->clock.Advance(4000ms);  // 7.5 s
    const std::size_t requests = fixture->sound->requests.size();
    WindowFixture::ClickButton();
    QVERIFY(!Running());
    QVERIFY(!Form1->Timer2->Enabled());
    QVERIFY(!fixture->sound->keptRunning);
    QCOMPARE(ButtonLook(), StartLook());
    QCOMPARE(fixture->sound->requests.size(), requests);
    QVERIFY(!fixture->sound->expected);  // the beat readied for 8 s is withdrawn
    QCOMPARE(ElapsedSeconds, 7);
    QCOMPARE(Form1->Label6->Caption(), QStringLiteral("Długość ćwiczenia: 0:07"));
    fixture->clock.Advance(10s);
    QCOMPARE(fixture->sound->requests.size(), requests);
    QCOMPARE(ElapsedSeconds, 7);

    // START again: the count is 0 at once, the old time stays on the label for one more second.
    WindowFixture::ClickButton();
    QVERIFY(fixture->sound->keptRunning);
    QCOMPARE(ElapsedSeconds, 0);
    QCOMPARE(fixture->sound->requests.back().image, Sound3);
    QCOMPARE(Form1->Label6->Caption(), QStringLiteral("Długość ćwiczenia: 0:07"));
    fixture->clock.Advance(999ms);
    QCOMPARE(Form1->Label6->Caption(), QStringLiteral("Długość ćwiczenia: 0:07"));
    fixture->clock.Advance(1ms);
    QCOMPARE(Form1->Label6->Caption(), QStringLiteral("Długość ćwiczenia: 0:01"));
}

void TestExercise::clicksOnTheButton()
{
    // Quick single clicks alternate START and STOP; each START restarts both periods from its click.
    for (int i = 0; i < 5; ++i) {
        WindowFixture::ClickButton();
        QCOMPARE(Running(), i % 2 == 0);
        QCOMPARE(ButtonLook(), i % 2 == 0 ? StopLook() : StartLook());
        // START readies its beat for the timer's first tick; STOP withdraws it.
        QCOMPARE(bool(fixture->sound->expected), Running());
        if (Running())
            QCOMPARE(fixture->Ms(fixture->sound->expected->due), fixture->Ms() + 1000);
        fixture->clock.Advance(300ms);
    }
    QCOMPARE(fixture->sound->requests.size(), 3u);  // a START beat at each START only
    fixture->clock.Advance(699ms);
    QCOMPARE(fixture->sound->requests.size(), 3u);
    fixture->clock.Advance(1ms);
    QCOMPARE(fixture->sound->requests.size(), 4u);
    QCOMPARE(ElapsedSeconds, 1);

    // A double click counts as one click; a press released outside the button does nothing.
    WindowFixture::ClickButton();
    QVERIFY(!Running());
    WindowFixture::DoubleClick(Form1->Image2, QPoint(60, 15));
    QVERIFY(Running());
    QTest::mousePress(Form1->Image2, Qt::LeftButton, {}, QPoint(60, 15));
    QTest::mouseRelease(Form1->Image2, Qt::LeftButton, {}, QPoint(60, 45));
    QVERIFY(Running());
    QTest::mouseClick(Form1->Image2, Qt::RightButton, {}, QPoint(60, 15));
    QVERIFY(Running());

    // The image is the button's own copy of the look: the holders keep theirs.
    QVERIFY(Form1->Image2->Picture().Graphic() != Form1->Image3->Picture().Graphic());
    QCOMPARE(Form1->Image2->size(), QSize(120, 30));
    QCOMPARE(Form1->Image2->pos(), QPoint(80, 424));
}

void TestExercise::handlerWorkDoesNotShiftTheGrid()
{
    // Every request takes the user-interface thread 3 ms, as a slow start of the sound would: the
    // START handler enables the timers only after that, yet the beats and the clock keep to the grid
    // that the click began.
    fixture->sound->onPlay = [this] { fixture->clock.Stall(3ms); };
    const int start = fixture->Ms();
    WindowFixture::ClickButton();
    QCOMPARE(fixture->Ms(fixture->sound->expected->due), start + 1000);
    fixture->clock.AdvanceTo(fixture->clock.Start() + std::chrono::milliseconds(start + 999));
    QCOMPARE(fixture->sound->requests.size(), 1u);
    QCOMPARE(Form1->Label6->Caption(), QString());
    fixture->clock.Advance(1ms);
    QCOMPARE(fixture->sound->requests.size(), 2u);
    QCOMPARE(Form1->Label6->Caption(), QStringLiteral("Długość ćwiczenia: 0:01"));
    fixture->clock.Advance(3s);
    QCOMPARE(fixture->RequestTimes(), (QList<int>{start, start + 1000, start + 2000, start + 3000, start + 4000}));
}

void TestExercise::elapsedTimeText_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("shown");
    const std::pair<int, const char*> rows[] = {{1, "0:01"},     {9, "0:09"},     {10, "0:10"},   {59, "0:59"},
                                                {60, "1:00"},    {61, "1:01"},    {599, "9:59"},  {600, "10:00"},
                                                {3599, "59:59"}, {3600, "60:00"}, {3661, "61:01"}};
    for (const auto& [seconds, shown] : rows)
        QTest::addRow("%d", seconds) << seconds << QString::fromLatin1(shown);
}

void TestExercise::elapsedTimeText()
{
    QFETCH(int, seconds);
    QFETCH(QString, shown);
    ElapsedSeconds = seconds;
    ShowElapsedTime();
    QCOMPARE(Form1->Label6->Caption(), QStringLiteral("Długość ćwiczenia: ") + shown);
    QCOMPARE(ElapsedSeconds, seconds);
}

void TestExercise::labelGrowsToTheRight()
{
    // Nothing before the first clock tick, whatever the user changes.
    QCOMPARE(Form1->Label6->Caption(), QString());
    WindowFixture::Pick(Form1->ComboBox1, 5);
    QTest::mouseClick(Form1->RadioButton2, Qt::LeftButton, {}, QPoint(6, 8));
    QCOMPARE(Form1->Label6->Caption(), QString());

    ElapsedSeconds = 598;
    Form1->Timer2Timer(Form1->Timer2);
    const int width = Form1->Label6->width();
    Form1->Timer2Timer(Form1->Timer2);
    QCOMPARE(Form1->Label6->Caption(), QStringLiteral("Długość ćwiczenia: 10:00"));
    QVERIFY(Form1->Label6->width() > width);
    QCOMPARE(Form1->Label6->x(), 88);
    QCOMPARE(Form1->Label6->width(), Form1->Label6->fontMetrics().horizontalAdvance(Form1->Label6->Caption()));
}

void TestExercise::playSelectedSound()
{
    // Exactly one clip for each call: the one chosen at that moment, read anew.
    const std::pair<TRadioButton*, const void*> choices[] = {
        {Form1->RadioButton1, Sound1}, {Form1->RadioButton2, Sound2}, {Form1->RadioButton3, Sound3}};
    for (const auto& [choice, clip] : choices) {
        choice->SetChecked(true);
        PlaySelectedSound();
        QCOMPARE(fixture->sound->requests.back().image, clip);
    }
    QCOMPARE(fixture->sound->requests.size(), 3u);
    // The output may read each image as far as its resource reaches, and no further.
    QCOMPARE(fixture->sound->requests[0].size, build::ResourceSize("1_WAV"));
    QCOMPARE(fixture->sound->requests[1].size, build::ResourceSize("2_WAV"));
    QCOMPARE(fixture->sound->requests[2].size, build::ResourceSize("3_WAV"));

    // A null clip plays nothing and cuts off what sounds; so does memory that is not a clip of the
    // program's, which cannot be bounded.
    const int local = 0;
    QVERIFY(sndPlaySound(nullptr, SND_ASYNC | SND_NODEFAULT | SND_MEMORY));
    QVERIFY(!sndPlaySound(&local, SND_ASYNC | SND_NODEFAULT | SND_MEMORY));
    QCOMPARE(fixture->sound->requests.size(), 5u);
    QCOMPARE(fixture->sound->requests[3].size, 0u);
    QCOMPARE(fixture->sound->requests[4].size, 0u);
    // Only in-memory, asynchronous playback without a default sound is offered.
    QVERIFY(!sndPlaySound(Sound1, SND_MEMORY));
    QCOMPARE(fixture->sound->requests.size(), 5u);
}

void TestExercise::afterAFailedStartUp()
{
    // Clip C missing: the lists are empty. START still works, and its beat, with clip A loaded,
    // plays; the first beat that finds no length ends the exercise and says so once.
    cleanup();
    fixture = std::make_unique<WindowFixture>();
    fixture->Create("3_WAV");
    QVERIFY(fixture->Show());
    QCOMPARE(fixture->errors.size(), 1);
    WindowFixture::ClickButton();
    QVERIFY(Running());
    QCOMPARE(ButtonLook(), StopLook());
    QCOMPARE(fixture->sound->requests.size(), 1u);
    fixture->clock.Advance(1s);
    QVERIFY(!Running());
    QVERIFY(!Form1->Timer2->Enabled());
    QCOMPARE(ButtonLook(), StartLook());
    QCOMPARE(fixture->sound->requests.size(), 2u);
    QCOMPARE(fixture->errors.size(), 2);
    QCOMPARE(fixture->errors.back(),
             Application->Title() +
                 QStringLiteral("|Nie wybrano czasu trwania ćwiczenia, więc ćwiczenie zostało zatrzymane."));
    fixture->clock.Advance(10s);
    QCOMPARE(fixture->errors.size(), 2);
    QCOMPARE(fixture->sound->requests.size(), 2u);

    // With clip C chosen, whose pointer is null, START cuts off what sounds and plays nothing.
    Form1->RadioButton3->SetChecked(true);
    WindowFixture::ClickButton();
    QCOMPARE(fixture->sound->requests.back().size, 0u);
}

void TestExercise::refusedTimers_data()
{
    QTest::addColumn<int>("refused");   // 0: the beat timer, 1: the clock timer
    QTest::addColumn<bool>("atStart");  // refused at START, or at an interval change while running
    QTest::addColumn<int>("beats");     // heard within 10 s, the START beat included
    QTest::addColumn<int>("elapsed");   // ElapsedSeconds after 10 s
    QTest::addColumn<bool>("clockOn");
    QTest::newRow("START, beat timer refused") << 0 << true << 1 << 0 << false;
    QTest::newRow("START, clock timer refused") << 1 << true << 11 << 0 << true;
    QTest::newRow("interval change while running, refused") << 0 << false << 3 << 10 << true;
}

void TestExercise::refusedTimers()
{
    QFETCH(int, refused);
    QFETCH(bool, atStart);
    QFETCH(int, beats);
    QFETCH(int, elapsed);
    QFETCH(bool, clockOn);

    if (atStart) {
        fixture->clock.Refuse(refused);
        WindowFixture::ClickButton();
    } else {
        WindowFixture::ClickButton();
        fixture->clock.Advance(2500ms);
        fixture->clock.Refuse(refused);
        WindowFixture::Pick(Form1->ComboBox1, 2);
        QCOMPARE(Form1->Timer1->Interval(), 2000u);
        fixture->clock.Advance(7500ms);
    }
    if (atStart)
        fixture->clock.Advance(10s);
    QCOMPARE(fixture->errors, QStringList(Application->Title() + QStringLiteral("|Not enough timers available.")));
    QVERIFY(Running());
    QCOMPARE(ButtonLook(), StopLook());
    QCOMPARE(Form1->Timer2->Enabled(), clockOn);
    QCOMPARE(int(fixture->sound->requests.size()), beats);
    QCOMPARE(ElapsedSeconds, elapsed);

    // The next click carries out the STOP steps and returns to idle.
    WindowFixture::ClickButton();
    QVERIFY(!Running());
    QVERIFY(!Form1->Timer2->Enabled());
    QCOMPARE(ButtonLook(), StartLook());
}

TAKTOWIK_TEST_MAIN(TestExercise)
#include "tst_exercise.moc"
