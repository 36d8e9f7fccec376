// The platform layer on its own: error texts and the error box, the application title, centring,
// resources and pictures, event dispatch, the timer rules on a virtual clock, and the system clock's
// alarms.

#include "BuildFacts.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"

#include "Unit1.h"
#include "platform/core/Clock.h"
#include "platform/core/Events.h"
#include "platform/core/Exceptions.h"
#include "platform/system/Resources.h"
#include "platform/system/SysUtils.h"
#include "platform/system/Timers.h"

#include <cerrno>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void errorBoxText_data();
    void errorBoxText();
    void systemMessages_data();
    void systemMessages();
    void titleFromFileName_data();
    void titleFromFileName();
    void screenCentre_data();
    void screenCentre();

    void resourceLookup();
    void getResourceDataFailures_data();
    void getResourceDataFailures();
    void pictures();

    void handlerErrorsEndInTheErrorBox();

    void timerRules_data();
    void timerRules();
    void disabledTimerNeverTicksEvenWhenDue();
    void timerHookTellsEveryChange();
    void refusedTimer();
    void systemAlarmComesAtItsMoment();
    void systemAlarmCancelledOrSetAnewWhenDue();
};

void TestPlatform::errorBoxText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "No such file or directory"
                            << "No such file or directory.";
    QTest::newRow("digit") << "Error 5"
                           << "Error 5.";
    QTest::newRow("Polish letter") << "Brak dźwięku ż"
                                   << "Brak dźwięku ż.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("blank") << "a "
                           << "a ";
    QTest::newRow("parenthesis") << "(a)"
                                 << "(a)";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPlatform::errorBoxText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(TApplication::ErrorBoxText(message), shown);
}

void TestPlatform::systemMessages_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::newRow("final full stop and line break") << "The file was not found.\r\n"
                                                    << "The file was not found";
    QTest::newRow("several") << "Wrong. . \t\n"
                             << "Wrong";
    QTest::newRow("inner full stops stay") << "e.g. this"
                                           << "e.g. this";
    QTest::newRow("only full stops") << "..."
                                     << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPlatform::systemMessages()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(TrimSystemMessage(text), trimmed);

    // The system's own texts, in the C locale the tests run in; a code without a text gives nothing.
    QCOMPARE(SysErrorMessage(ENOENT), QStringLiteral("No such file or directory"));
    QCOMPARE(SysErrorMessage(ENODATA), QStringLiteral("No data available"));
    QCOMPARE(SysErrorMessage(987654), QString());
    QCOMPARE(SysErrorMessage(-1), QString());
}

void TestPlatform::titleFromFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("program") << "/usr/bin/taktowik"
                             << "Taktowik";
    QTest::newRow("upper case with extension") << "C:/BEAT.EXE"
                                               << "Beat";
    QTest::newRow("cut at the first full stop") << "/opt/my.prog.bin"
                                                << "My";
    QTest::newRow("mixed case") << "tAkToWiK"
                                << "Taktowik";
}

void TestPlatform::titleFromFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(TApplication::TitleFromFileName(path), title);
}

void TestPlatform::screenCentre_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("position");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(810, 280);
    QTest::newRow("1366x768") << QSize(1366, 768) << QPoint(533, 124);
    QTest::newRow("odd sizes round down") << QSize(1025, 769) << QPoint(362, 124);
    QTest::newRow("exactly the window") << QSize(300, 520) << QPoint(0, 0);
    QTest::newRow("smaller than the window") << QSize(240, 320) << QPoint(0, 0);
    QTest::newRow("one pixel wider and higher") << QSize(301, 521) << QPoint(0, 0);
}

void TestPlatform::screenCentre()
{
    QFETCH(QSize, screen);
    QFETCH(QPoint, position);
    QCOMPARE(ScreenCenterPosition(screen, QSize(300, 520)), position);
}

void TestPlatform::resourceLookup()
{
    // Found without regard to letter case; the pointer is the program's own data, not a copy.
    HRSRC lower = FindResource(HInstance, "1_wav", "wave");
    HRSRC upper = FindResource(HInstance, "1_WAV", "WAVE");
    QVERIFY(lower != nullptr);
    QCOMPARE(lower, upper);
    std::int32_t size = -1;
    const void* data = GetResourceData("2_WaV", "WaVe", size);
    QCOMPARE(data, static_cast<const void*>(FindResource(HInstance, "2_wav", "wave")->data));
    QCOMPARE(size, std::int32_t(build::ResourceSize("2_WAV")));
    QCOMPARE(QByteArray(static_cast<const char*>(data), 4), QByteArray("RIFF"));
    QCOMPARE(FindResourceContaining(HInstance, static_cast<const char*>(data) + size - 1),
             FindResource(HInstance, "2_wav", "wave"));
    QCOMPARE(FindResourceContaining(HInstance, static_cast<const char*>(data) + size), nullptr);

    // Every resource that the build lists holds its asset file's bytes unaltered, under its type and name.
    for (const build::Resource& listed : build::kResources) {
        QFile file(QString::fromUtf8(listed.path));
        QVERIFY2(file.open(QIODevice::ReadOnly), listed.path);
        const QByteArray expected = file.readAll();
        const QByteArray name(listed.name.data(), qsizetype(listed.name.size()));
        const QByteArray type(listed.type.data(), qsizetype(listed.type.size()));
        HRSRC resource = FindResource(HInstance, name.constData(), type.constData());
        QVERIFY2(resource != nullptr, name.constData());
        QCOMPARE(QByteArray::fromRawData(reinterpret_cast<const char*>(resource->data), int(resource->size)), expected);
    }

    errno = 0;
    QCOMPARE(FindResource(HInstance, "1_wav", "icon"), nullptr);
    QCOMPARE(errno, ENOENT);
}

void TestPlatform::getResourceDataFailures_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray("4_wav") << -1 << "No such file or directory";
    QTest::newRow("empty") << QByteArray("empty") << 0 << "No data available";
    QTest::newRow("no data in the image") << QByteArray("broken") << 16 << "Bad address";
}

void TestPlatform::getResourceDataFailures()
{
    QFETCH(QByteArray, name);
    QFETCH(int, size);
    QFETCH(QString, message);

    static const unsigned char bytes[] = {1};
    const ResourceEntry entries[] = {{"WAVE", "EMPTY", bytes, 0}, {"WAVE", "BROKEN", nullptr, 16}};
    const ResourceModule module{entries, 2};
    const ResourceModule* program = HInstance;
    HInstance = &module;
    std::int32_t written = -1;
    QString raised;
    try {
        GetResourceData(name.constData(), "wave", written);
    } catch (const Exception& error) {
        raised = error.Message();
    }
    HInstance = program;
    QCOMPARE(raised, message);
    QCOMPARE(written, size);  // the size is written as soon as the resource is found
}

void TestPlatform::pictures()
{
    auto file = [](const char* name) {
        HRSRC resource = FindResource(HInstance, name, "PICTURE");
        return std::span<const std::byte>(reinterpret_cast<const std::byte*>(resource->data), resource->size);
    };
    TJPEGImage logo;
    logo.LoadFromMemory(file("LOGO"));
    QCOMPARE(logo.Image().size(), QSize(120, 120));
    // A drawing on white: white corners, and some darker ink in the middle.
    QCOMPARE(QColor(logo.Image().pixel(0, 0)).lightness() > 240, true);
    int dark = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 120; ++x)
            dark += QColor(logo.Image().pixel(x, y)).lightness() < 128;
    }
    QVERIFY2(dark > 100, qPrintable(QString::number(dark)));

    TBitmap start;
    start.LoadFromMemory(file("START"));
    QCOMPARE(start.Image().size(), QSize(120, 30));
    QCOMPARE(QColor(start.Image().pixel(0, 0)), QColor(0xFA, 0xFF, 0xFA));

    // A damaged file is an error of its own, not a crash.
    const auto jpeg = file("LOGO");
    TJPEGImage broken;
    QVERIFY_THROWS_EXCEPTION(Exception, broken.LoadFromMemory(jpeg.first(200)));
    QVERIFY_THROWS_EXCEPTION(Exception, broken.LoadFromMemory(jpeg.subspan(2)));
    QVERIFY_THROWS_EXCEPTION(Exception, start.LoadFromMemory(jpeg));

    // A picture's copy is its own: changing the copy leaves the original as it was.
    TPicture original;
    original.SetGraphic(std::make_unique<TBitmap>(start));
    TPicture copy;
    copy.Assign(original);
    copy.SetGraphic(std::make_unique<TJPEGImage>(logo));
    QCOMPARE(original.Size(), QSize(120, 30));
}

void TestPlatform::handlerErrorsEndInTheErrorBox()
{
    QStringList shown;
    Application->SetErrorBox([&](const QString& caption, const QString& text) { shown << caption + u'|' + text; });
    TObject sender;
    int after = 0;
    CallHandler([](TObject*) { throw Exception(QStringLiteral("Not enough timers available")); }, &sender, {});
    CallHandler([](TObject*) { throw std::runtime_error("bad"); }, &sender, {});
    CallHandler([](TObject*) { throw Exception(QString()); }, &sender, {});
    CallHandler([&](TObject*) { ++after; }, &sender, {});

    // A click whose handler throws: the error stays in the box and never reaches Qt's event loop.
    TLabel label(nullptr);
    label.SetCaption(QStringLiteral("link"));
    label.SetOnClick([](TObject*) { throw Exception(QStringLiteral("Kliknięto")); });
    QTest::mouseClick(&label, Qt::LeftButton);
    Application->SetErrorBox({});

    const QString title = Application->Title();
    QCOMPARE(shown, QStringList({title + "|Not enough timers available.", title + "|bad.", title + "|",
                                 title + "|Kliknięto."}));
    QCOMPARE(after, 1);
}

namespace {

// Runs a script of timer settings on a virtual clock and returns the moments of the ticks, in
// milliseconds from the start. The script is a list of "moment:action" with the actions on, off,
// i=<interval>, stall=<milliseconds> (the thread is busy that long) and end.
QList<int> RunTimerScript(const QString& script, unsigned interval)
{
    VirtualClock clock;
    TTimer timer(clock);
    timer.SetEnabled(false);
    timer.SetInterval(interval);
    QList<int> ticks;
    timer.SetOnTimer([&](TObject*) { ticks << int(clock.Elapsed().count()); });
    for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = step.split(u':');
        clock.AdvanceTo(clock.Start() + std::chrono::milliseconds(parts[0].toInt()));
        const QString action = parts[1];
        if (action == u"on")
            timer.SetEnabled(true);
        else if (action == u"off")
            timer.SetEnabled(false);
        else if (action.startsWith(u"i="))
            timer.SetInterval(action.mid(2).toUInt());
        else if (action.startsWith(u"stall="))
            clock.Stall(std::chrono::milliseconds(action.mid(6).toInt()));
    }
    return ticks;
}

}  // namespace

void TestPlatform::timerRules_data()
{
    QTest::addColumn<unsigned>("interval");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QList<int>>("ticks");
    QTest::newRow("a fresh period on enabling")
        << 1000u << "0:on 3500:off 3700:on 6000:end" << QList<int>{1000, 2000, 3000, 4700, 5700};
    QTest::newRow("no tick after disabling") << 1000u << "0:on 1999:off 5000:end" << QList<int>{1000};
    QTest::newRow("a new interval restarts the period")
        << 1000u << "0:on 2500:i=2000 7000:end" << QList<int>{1000, 2000, 4500, 6500};
    QTest::newRow("the same interval keeps the phase")
        << 1000u << "0:on 2500:i=1000 2700:on 4000:end" << QList<int>{1000, 2000, 3000, 4000};
    QTest::newRow("an interval set while off is only stored")
        << 1000u << "0:i=3000 500:on 7000:end" << QList<int>{3500, 6500};
    QTest::newRow("missed periods give one late tick, then the grid")
        << 1000u << "0:on 1500:stall=2700 6000:end" << QList<int>{1000, 4200, 5000, 6000};
    QTest::newRow("interval 0 never ticks") << 0u << "0:on 5000:end" << QList<int>{};
    QTest::newRow("sixty seconds") << 60000u << "0:on 180000:end" << QList<int>{60000, 120000, 180000};
}

void TestPlatform::timerRules()
{
    QFETCH(unsigned, interval);
    QFETCH(QString, script);
    QFETCH(QList<int>, ticks);
    QCOMPARE(RunTimerScript(script, interval), ticks);
}

void TestPlatform::disabledTimerNeverTicksEvenWhenDue()
{
    // Two timers fall due at the same moment; the first one's handler switches the second off.
    VirtualClock clock;
    TTimer first(clock);
    TTimer second(clock);
    int secondTicks = 0;
    first.SetOnTimer([&](TObject*) { second.SetEnabled(false); });
    second.SetOnTimer([&](TObject*) { ++secondTicks; });
    clock.Advance(5s);
    QCOMPARE(secondTicks, 0);
    QVERIFY(!second.Enabled());

    // A timer without a handler does not tick; binding one starts a fresh period.
    TTimer unbound(clock);
    clock.Advance(1500ms);
    int ticks = 0;
    unbound.SetOnTimer([&](TObject*) { ++ticks; });
    clock.Advance(999ms);
    QCOMPARE(ticks, 0);
    clock.Advance(1ms);
    QCOMPARE(ticks, 1);
}

void TestPlatform::timerHookTellsEveryChange()
{
    // Every change of a timer's schedule is told once it is made, with the fresh period's first tick, so
    // that whatever was readied for the next tick can follow it or be withdrawn; a tick's handler learns
    // when its timer ticks next, also after it has given the timer a new interval or stopped it.
    VirtualClock clock;
    QStringList changes;
    const auto ms = [&](std::optional<platform::TimePoint> t) {
        return t ? int(std::chrono::duration_cast<std::chrono::milliseconds>(*t - clock.Start()).count()) : -1;
    };
    std::optional<TTimer> timer(std::in_place, clock);
    // The timer's own address: while reset() destroys it, the optional already holds nothing.
    const TTimer* const watched = &*timer;
    const auto unhook = qScopeGuard([] { platform::SetTimerHook(nullptr); });
    platform::SetTimerHook([&](const platform::TimerChange& change) {
        QCOMPARE(change.timer, watched);
        QCOMPARE(platform::AnyTimerRunning(), change.kind != platform::TimerChange::Kind::Stopped);
        static const char* const kNames[] = {"started", "restarted", "stopped"};
        const bool stopped = change.kind == platform::TimerChange::Kind::Stopped;
        changes << QStringLiteral("%1 %2")
                       .arg(kNames[int(change.kind)])
                       .arg(ms(stopped ? std::nullopt : std::optional(change.firstTick)));
    });
    timer->SetInterval(1000);  // the value it has: no change
    QList<int> next;           // at each tick, before and after the handler's own change
    int tick = 0;
    timer->SetOnTimer([&](TObject*) {
        ++tick;
        next << ms(timer->NextTick());
        if (tick == 2)
            timer->SetInterval(500);
        if (tick == 4)
            timer->SetEnabled(false);
        next << ms(timer->NextTick());
    });
    QCOMPARE(changes, QStringList({"started 1000"}));  // bound while enabled: it starts
    clock.Advance(5s);
    QCOMPARE(next, QList<int>({2000, 2000, 3000, 2500, 3000, 3000, 3500, -1}));
    QCOMPARE(changes, QStringList({"started 1000", "restarted 2500", "stopped -1"}));
    timer->SetEnabled(false);  // already off: no change
    timer->SetEnabled(true);
    const QString restart = QStringLiteral("started %1").arg(ms(timer->NextTick()));
    timer.reset();  // a ticking timer destroyed stops
    QCOMPARE(changes, QStringList({"started 1000", "restarted 2500", "stopped -1", restart, "stopped -1"}));
    QVERIFY(!platform::AnyTimerRunning());
}

void TestPlatform::refusedTimer()
{
    VirtualClock clock;
    TTimer timer(clock);
    timer.SetEnabled(false);
    int ticks = 0;
    timer.SetOnTimer([&](TObject*) { ++ticks; });

    clock.Refuse(0);
    QVERIFY_THROWS_EXCEPTION(EOutOfResources, timer.SetEnabled(true));
    QVERIFY(timer.Enabled());  // the new value is kept, but the timer does not tick
    clock.Advance(5s);
    QCOMPARE(ticks, 0);
    try {
        timer.SetInterval(2000);
        QFAIL("a refused timer must raise an error");
    } catch (const EOutOfResources& error) {
        QCOMPARE(error.Message(), QStringLiteral("Not enough timers available"));
    }
    QCOMPARE(timer.Interval(), 2000u);

    // Switching off never fails, and a timer that is allowed again ticks from a fresh period.
    timer.SetEnabled(false);
    clock.Refuse(0, false);
    timer.SetEnabled(true);
    clock.Advance(2s);
    QCOMPARE(ticks, 1);
}

// The real clock's alarms: each call comes once, never before its moment, and the last word of Set or
// Cancel holds even for an expiry the event loop has not delivered yet.
void TestPlatform::systemAlarmComesAtItsMoment()
{
    platform::Clock& clock = platform::SystemClock();
    std::vector<platform::TimePoint> calls;
    std::unique_ptr<platform::Alarm> alarm = clock.CreateAlarm([&] { calls.push_back(clock.Now()); });

    platform::TimePoint due = clock.Now() + 30ms;
    QVERIFY(alarm->Set(due));
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), size_t{1}, 5000);
    QVERIFY(calls[0] >= due);

    // A later Set replaces the earlier one; only the later moment calls.
    calls.clear();
    QVERIFY(alarm->Set(clock.Now() + 20ms));
    due = clock.Now() + 60ms;
    QVERIFY(alarm->Set(due));
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), size_t{1}, 5000);
    QVERIFY(calls[0] >= due);

    // A moment already past calls at the next turn of the event loop.
    calls.clear();
    QVERIFY(alarm->Set(clock.Now() - 1s));
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), size_t{1}, 5000);
    QTest::qWait(50);
    QCOMPARE(calls.size(), size_t{1});
}

void TestPlatform::systemAlarmCancelledOrSetAnewWhenDue()
{
    // Two alarms due at the same moment, as a beat and a clock tick are, both found expired by one turn
    // of the event loop: whichever is called first has the last word over the other.
    platform::Clock& clock = platform::SystemClock();
    int calls = 0;
    std::unique_ptr<platform::Alarm> alarms[2];
    platform::TimePoint later{};
    bool setAnew = false;
    for (int i = 0; i < 2; ++i) {
        alarms[i] = clock.CreateAlarm([&, i] {
            ++calls;
            if (calls > 1)
                return;
            if (setAnew) {
                later = clock.Now() + 100ms;
                QVERIFY(alarms[1 - i]->Set(later));
            } else {
                alarms[1 - i]->Cancel();
            }
        });
    }

    for (bool anew : {false, true}) {
        setAnew = anew;
        calls = 0;
        QVERIFY(alarms[0]->Set(clock.Now() + 1ms));
        QVERIFY(alarms[1]->Set(clock.Now() + 1ms));
        std::this_thread::sleep_for(10ms);
        QTest::qWait(50);
        QCOMPARE(calls, 1);
        if (anew) {
            QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 5000);
            QVERIFY(clock.Now() >= later);
        }
    }
}

TAKTOWIK_TEST_MAIN(TestPlatform)
#include "tst_platform.moc"
