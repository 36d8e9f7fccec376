// Tests of where the render core puts each clip on the stream: whole exercises played through a
// simulated device whose callbacks, clock readings and requests come at made-up, scattered moments.

#include "platform/audio/FramePlacement.h"
#include "platform/audio/PipeWireTiming.h"
#include "platform/audio/RenderCore.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;

AudioClock::time_point At(double seconds)
{
    // Far from the clock's epoch, as real readings of the monotonic clock are.
    return AudioClock::time_point{} + 100000s + std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

// A short click whose first frame is loud and whose every later frame is quiet, so the first loud frame
// of the rendered stream after silence is exactly where the clip started.
std::vector<std::byte> ClickImage(std::int16_t level = 30000)
{
    std::vector<std::int16_t> samples(4000, 0);
    samples[0] = level;
    samples[1] = 100;
    const auto u32 = [](std::uint32_t v) {
        return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                         std::uint8_t(v >> 24)};
    };
    const auto u16 = [](std::uint32_t v) { return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)}; };
    std::vector<std::uint8_t> bytes;
    const auto put = [&bytes](const std::vector<std::uint8_t>& part) {
        bytes.insert(bytes.end(), part.begin(), part.end());
    };
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    put({'R', 'I', 'F', 'F'});
    put(u32(36 + dataBytes));
    put({'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(u32(16));
    put(u16(1));
    put(u16(1));
    put(u32(kRate));
    put(u32(kRate * 2));
    put(u16(2));
    put(u16(16));
    put({'d', 'a', 't', 'a'});
    put(u32(dataBytes));
    for (std::int16_t s : samples) {
        put(u16(static_cast<std::uint16_t>(s)));
    }
    std::vector<std::byte> image(bytes.size());
    std::memcpy(image.data(), bytes.data(), bytes.size());
    return image;
}

// A device as the render core meets it. Frame f of the current stream sounds at start + f / rate, the
// rate being off by `ppm` millionths. The callback for a block runs a buffer's time before its first
// frame sounds, give or take `jitter`, and the clock reading it reports is off by up to `readingError`;
// for the first 100 ms after the stream opens or resumes, by `settleError` more; every `strayEvery`-th
// reading strays by `stray` more, and over the first `wanderSeconds` the readings lie `wander` off,
// falling to nothing, as a busy sound server's accounts do; from `stepAt` seconds after the stream
// opens, every reading lies `step` off, as when the server's account of its own latency changes; until
// `lateUntil` seconds after it opens, every reading puts the frames `lateStart` earlier than they
// sound, as the accounts of a stream that starts late do; from `rampAt` seconds after it opens, the
// readings move by `ramp` over `rampSeconds`, as a loaded server's may. With `rewriteGuard` set,
// it is a device that takes back frames handed over until `rewriteGuard` before they sound, as the
// PulseAudio backend's long buffer does: Wake() then places the requests and writes the frames again.
// Everything rendered is kept, so the test can find where each clip begins.
class SimulatedDevice {
public:
    explicit SimulatedDevice(RenderCore& core) : core_(core) {}

    double ppm = 0.0;
    double jitter = 0.003;
    double readingError = 0.0005;
    double buffer = 0.010;
    double settleError = 0.003;
    double stray = 0.0;
    int strayEvery = 7;
    double wander = 0.0;
    double wanderSeconds = 4.0;
    double step = 0.0;
    double stepAt = 10.0;
    double lateStart = 0.0;
    double lateUntil = 0.0;
    double ramp = 0.0;
    double rampAt = 10.0;
    double rampSeconds = 5.0;
    int block = 240;
    std::optional<double> rewriteGuard;

    // The PulseAudio backend's long buffer, handed over `block` frames at a time and taken back until
    // 6 ms before it sounds.
    void TakeBackLikePulseAudio(int block = 3840)
    {
        buffer = 0.200;
        this->block = block;
        rewriteGuard = 0.006;
    }

    // Starts a new stream whose frame 0 sounds at `start`, as a backend does when it opens one.
    void Open(AudioClock::time_point start)
    {
        start_ = start;
        core_.Start(kRate, 0, rewriteGuard ? static_cast<int>((buffer + 0.1) * kRate) + block : 0);
        fresh_ = true;
        settledAt_ = start + 100ms;
        opened_ = start;
        offset_ = static_cast<std::int64_t>(rendered_.size());
        timeline_.push_back({offset_, offset_, start_});
    }

    // Renders every block whose callback comes no later than `t`; a resting stream renders nothing
    // until Resume(), which moves its frames to sound from `t` on.
    void RunUntil(AudioClock::time_point t)
    {
        while (!resting_) {
            const std::int64_t frame = core_.NextFrame();
            const double jitter = std::uniform_real_distribution<double>(-this->jitter, this->jitter)(random_);
            const AudioClock::time_point callback = SoundsAt(frame) - Seconds(buffer - jitter);
            if (callback > t) {
                return;
            }
            const double error = ReadingError(callback);
            const double frameThen = static_cast<double>(frame) - (buffer - jitter + error) * Rate();
            std::vector<float> out(2 * static_cast<std::size_t>(block));
            core_.Render(out.data(), block, StreamTiming{callback, frameThen, !fresh_});
            fresh_ = false;
            for (int i = 0; i < block; ++i) {
                rendered_.push_back(out[2 * static_cast<std::size_t>(i)]);
            }
            if (core_.WantsRest()) {
                resting_ = true;
            }
        }
    }
    void Resume(AudioClock::time_point t)
    {
        resting_ = false;
        fresh_ = true;
        // The frames to come sound a buffer after the stream starts again.
        start_ = t + Seconds(buffer) - Seconds(static_cast<double>(core_.NextFrame()) / Rate());
        settledAt_ = t + 100ms;
        timeline_.push_back({offset_ + core_.NextFrame(), offset_, start_});
    }
    bool Resting() const { return resting_; }
    // The sound server goes away: the stream and its frames are gone, until Open() starts a new one.
    void Close()
    {
        core_.Start(0);
        resting_ = true;
    }
    void Reopen(AudioClock::time_point start)
    {
        resting_ = false;
        Open(start);
    }

    // A request has been posted at `t`: a device that takes back frames places it now.
    void Wake(AudioClock::time_point t)
    {
        if (!rewriteGuard || resting_) {
            return;
        }
        const double error = ReadingError(t);
        const double frameNow = std::chrono::duration<double>(t - start_).count() * Rate();
        const auto earliest = static_cast<std::int64_t>(std::ceil(frameNow + *rewriteGuard * Rate()));
        const std::int64_t written = core_.NextFrame();
        // The stream's frames before its first one were never written and cannot be taken back.
        const std::int64_t first = core_.Place(StreamTiming{t, frameNow - error * Rate(), !fresh_},
                                               std::clamp<std::int64_t>(earliest, 0, written));
        fresh_ = false;
        if (first < written) {
            std::vector<float> again(2 * static_cast<std::size_t>(written - first));
            core_.RenderAgain(again.data(), first);
            for (std::int64_t f = first; f < written; ++f) {
                rendered_[static_cast<std::size_t>(offset_ + f)] = again[2 * static_cast<std::size_t>(f - first)];
            }
        }
    }

    // The moment frame `frame` of the current stream sounds.
    AudioClock::time_point SoundsAt(std::int64_t frame) const
    {
        return start_ + Seconds(static_cast<double>(frame) / Rate());
    }
    // The moment each clip began to sound, and the frame of the recording it lies on.
    std::vector<std::int64_t> Onsets() const
    {
        std::vector<std::int64_t> onsets;
        bool quiet = true;
        for (std::size_t i = 0; i < rendered_.size(); ++i) {
            if (quiet && rendered_[i] > 0.5f) {
                onsets.push_back(static_cast<std::int64_t>(i));
            }
            quiet = rendered_[i] < 0.5f;
        }
        return onsets;
    }
    // The moment the frame at `frame` of the recording sounded.
    AudioClock::time_point SoundedAt(std::int64_t frame) const
    {
        const auto part =
            std::find_if(timeline_.rbegin(), timeline_.rend(), [frame](const Segment& s) { return s.from <= frame; });
        return part->start + Seconds(static_cast<double>(frame - part->streamOffset) / Rate());
    }
    // Where in the recording the current stream's frame 0 lies.
    std::int64_t StreamOffset() const { return offset_; }
    // The level of the recording at `frame`.
    float LevelAt(std::int64_t frame) const { return rendered_[static_cast<std::size_t>(frame)]; }

private:
    double ReadingError(AudioClock::time_point t)
    {
        double error = std::uniform_real_distribution<double>(-readingError, readingError)(random_);
        if (t < settledAt_) {
            error += settleError;
        }
        if (++readings_ % strayEvery == 0) {
            error += stray;
        }
        const double age = std::chrono::duration<double>(t - opened_).count();
        if (age < wanderSeconds) {
            error += wander * (1.0 - age / wanderSeconds);
        }
        if (age >= stepAt) {
            error += step;
        }
        if (age < lateUntil) {
            error -= lateStart;
        }
        if (age >= rampAt) {
            error += ramp * std::min(1.0, (age - rampAt) / rampSeconds);
        }
        return error;
    }

    double Rate() const { return kRate * (1.0 + ppm * 1e-6); }
    static std::chrono::nanoseconds Seconds(double s) { return std::chrono::nanoseconds(std::llround(s * 1e9)); }

    // From recording frame `from` on, the frames of the stream whose frame 0 lies at `streamOffset`
    // in the recording sound from `start`.
    struct Segment {
        std::int64_t from;
        std::int64_t streamOffset;
        AudioClock::time_point start;
    };

    RenderCore& core_;
    std::vector<Segment> timeline_;
    AudioClock::time_point start_{};
    AudioClock::time_point settledAt_{};
    AudioClock::time_point opened_{};
    int readings_ = 0;
    std::vector<float> rendered_;
    std::int64_t offset_ = 0;
    bool fresh_ = true;
    bool resting_ = false;
    std::mt19937 random_{12345};
};

// One thing the program does, at a moment: a beat (a click due at that moment, asked for up to
// `lateness` later), or the exercise's timers starting or stopping; or the sound server going away and
// coming back with a new stream.
struct Step {
    enum Kind { Beat, TimersOn, TimersOff, ServerGone, ServerBack } kind;
    double seconds;
};

}  // namespace

Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// A PipeWire graph as the PipeWire backend meets it: a driver whose cycles of `quantum` frames begin on
// the dot; in each cycle the stream's process callback renders a block, which reaches the device
// `delay` frames after the cycle began. The cycles in `skipped` pass the stream by (a busy machine), so
// the stream's next block sounds a cycle later than its frames would say; after `restAt` seconds the
// stream rests until `resumeAt`. The stream renders into `sound`, indexed by the graph's frame it
// sounds on.
struct SimulatedGraph {
    int quantum = 1024;
    int delay = 0;
    std::vector<int> skipped;
    double restAt = 1e9;
    double resumeAt = 1e9;

    AudioClock::time_point CycleStart(std::int64_t cycle) const
    {
        return At(0.0) + std::chrono::nanoseconds(cycle * quantum * 1'000'000'000LL / kRate);
    }
};

}  // namespace

Q_DECLARE_METATYPE(SimulatedGraph)

namespace {

// Plays `beats` beats a second apart from `start` as the program does: START, then each tick's own
// request, which comes up to `lateness` after its due time (START's at once) and readies the next beat
// with its clip, `clipOf(k)`; then STOP. Returns the beats' due times.
std::vector<AudioClock::time_point> PlayReadiedExercise(RenderCore& core, SimulatedDevice& device, double start,
                                                        int beats, double lateness, unsigned seed,
                                                        const std::function<const std::vector<std::byte>&(int)>& clipOf)
{
    std::mt19937 random(seed);
    std::vector<AudioClock::time_point> dues;
    for (int k = 0; k < beats; ++k) {
        const AudioClock::time_point due = At(start + k);
        const double late = k == 0 ? 0.0 : std::uniform_real_distribution<double>(0.0, lateness)(random);
        const AudioClock::time_point asked = due + std::chrono::nanoseconds(std::llround(late * 1e9));
        device.RunUntil(asked);
        if (device.Resting()) {
            device.Resume(asked);
        }
        core.Post(clipOf(k), due);
        if (k == 0) {
            core.KeepRunning(true);
        }
        core.Expect(clipOf(k), due + 1s);
        device.Wake(asked);
        dues.push_back(due);
    }
    core.Forget();
    core.KeepRunning(false);
    device.Wake(At(start + beats + 0.5));
    device.RunUntil(At(start + beats + 3.0));
    return dues;
}

}  // namespace

class TestStream : public QObject {
    Q_OBJECT

private slots:
    void beatsOfARunLieExactFramesApart_data();
    void beatsOfARunLieExactFramesApart();
    void requestLaterThanTheLatencyStartsOnTheNextFrame();
    void driftingDeviceStartsANewRunBeforeRequestsComeLate();
    void strayClockReadingsKeepOneRun_data();
    void strayClockReadingsKeepOneRun();
    void startBeatFixesTheGridHoweverLateItSounds_data();
    void startBeatFixesTheGridHoweverLateItSounds();
    void serverRestartKeepsTheExercisesGrid_data();
    void serverRestartKeepsTheExercisesGrid();
    void readiedBeatsKeepTheirFramesHoweverLateConfirmed_data();
    void readiedBeatsKeepTheirFramesHoweverLateConfirmed();
    void withdrawnBeatSoundsOnlyIfItHasBegun_data();
    void withdrawnBeatSoundsOnlyIfItHasBegun();
    void framesBetweenRoundsToTheNearestFrame_data();
    void framesBetweenRoundsToTheNearestFrame();
    void pipeWireBeatsSoundTheLatencyAfterTheirDueTime_data();
    void pipeWireBeatsSoundTheLatencyAfterTheirDueTime();
    void runBegunBeforeAnyAccountKeepsItsFrames_data();
    void runBegunBeforeAnyAccountKeepsItsFrames();
};

void TestStream::beatsOfARunLieExactFramesApart_data()
{
    QTest::addColumn<std::vector<Step>>("steps");
    QTest::addColumn<double>("lateness");
    QTest::addColumn<std::vector<int>>("runStarts");  // the beats that start a run
    QTest::addColumn<bool>("rewrites");               // a long buffer that takes back frames, as on PulseAudio

    const auto exercise = [](double start, int beats, double interval) {
        std::vector<Step> steps{{Step::Beat, start}, {Step::TimersOn, start}};
        for (int k = 1; k < beats; ++k) {
            steps.push_back({Step::Beat, start + k * interval});
        }
        return steps;
    };
    // START, then a beat every second; the last beat ends the exercise (its timers stop after it).
    std::vector<Step> oneMinute = exercise(1.0, 61, 1.0);
    oneMinute.push_back({Step::TimersOff, 61.0});
    QTest::newRow("exercise at 1 s, requests on time") << oneMinute << 0.0 << std::vector<int>{0} << false;
    QTest::newRow("exercise at 1 s, requests up to 6 ms late") << oneMinute << 0.006 << std::vector<int>{0} << false;
    QTest::newRow("long buffer taken back, requests up to 15 ms late")
        << oneMinute << 0.015 << std::vector<int>{0} << true;
    std::vector<Step> slow = exercise(0.5, 11, 7.0);
    QTest::newRow("exercise at 7 s") << slow << 0.006 << std::vector<int>{0} << false;

    // A new interval restarts the period: the beats after it lie on a grid from the change.
    std::vector<Step> change = exercise(1.0, 4, 1.0);
    for (int k = 1; k <= 4; ++k) {
        change.push_back({Step::Beat, 3.3 + 5.0 * k});
    }
    QTest::newRow("interval changed mid-exercise") << change << 0.005 << std::vector<int>{0} << false;
    QTest::newRow("interval changed, long buffer taken back") << change << 0.015 << std::vector<int>{0} << true;

    // STOP: the timers stop, the stream rests once the clip is over, and the next START begins a run
    // of its own.
    std::vector<Step> again = exercise(1.0, 5, 1.0);
    again.push_back({Step::TimersOff, 5.4});
    for (const Step& step : exercise(9.25, 5, 2.0)) {
        again.push_back(step);
    }
    QTest::newRow("STOP, then START again") << again << 0.004 << std::vector<int>{0, 5} << false;
    QTest::newRow("STOP, then START again, long buffer taken back") << again << 0.015 << std::vector<int>{0, 5} << true;

    // The sound server restarts mid-exercise: the beats due while it is away never sound, and those
    // after its return lie exactly apart in a run of their own.
    std::vector<Step> restart = exercise(1.0, 11, 1.0);
    restart.push_back({Step::ServerGone, 4.5});
    restart.push_back({Step::ServerBack, 6.7});
    std::stable_sort(restart.begin(), restart.end(),
                     [](const Step& a, const Step& b) { return a.seconds < b.seconds; });
    QTest::newRow("sound server restarts") << restart << 0.006 << std::vector<int>{0, 4} << false;
    QTest::newRow("sound server restarts, long buffer taken back")
        << restart << 0.015 << std::vector<int>{0, 4} << true;
}

void TestStream::beatsOfARunLieExactFramesApart()
{
    QFETCH(std::vector<Step>, steps);
    QFETCH(double, lateness);
    QFETCH(std::vector<int>, runStarts);
    QFETCH(bool, rewrites);

    RenderCore core(RenderCore::Settings{});
    SimulatedDevice device(core);
    if (rewrites) {
        device.TakeBackLikePulseAudio();
    }
    device.Open(At(0.0));
    const std::vector<std::byte> click = ClickImage();
    std::mt19937 random(7);
    std::vector<AudioClock::time_point> dues;
    bool serverUp = true;
    for (const Step& step : steps) {
        const AudioClock::time_point due = At(step.seconds);
        const double late =
            step.kind == Step::Beat ? std::uniform_real_distribution<double>(0.0, lateness)(random) : 0.0;
        const AudioClock::time_point asked = due + std::chrono::nanoseconds(std::llround(late * 1e9));
        device.RunUntil(asked);
        if (step.kind == Step::TimersOn || step.kind == Step::TimersOff) {
            core.KeepRunning(step.kind == Step::TimersOn);
            continue;
        }
        if (step.kind == Step::ServerGone || step.kind == Step::ServerBack) {
            serverUp = step.kind == Step::ServerBack;
            serverUp ? device.Reopen(due) : device.Close();
            continue;
        }
        if (!serverUp) {
            core.Post(click, due);  // Forgotten: there is no stream to sound it.
            continue;
        }
        if (device.Resting()) {
            device.Resume(asked);
        }
        core.Post(click, due);
        device.Wake(asked);
        dues.push_back(due);
    }
    device.RunUntil(At(steps.back().seconds + 1.0));

    const std::vector<std::int64_t> onsets = device.Onsets();
    QCOMPARE(onsets.size(), dues.size());
    QCOMPARE(core.GetCounters().onTime, std::uint64_t(dues.size()));
    QCOMPARE(core.GetCounters().runs, std::uint64_t(runStarts.size()));
    // Within a run every beat lies exactly its due time's distance from the run's first beat; the first
    // beat lies the latency after its due time, as far as the clock's readings tell.
    for (std::size_t k = 0; k < dues.size(); ++k) {
        const auto run = std::upper_bound(runStarts.begin(), runStarts.end(), static_cast<int>(k)) - 1;
        const std::size_t first = static_cast<std::size_t>(*run);
        QCOMPARE(onsets[k] - onsets[first], FramePlacement::FramesBetween(dues[first], dues[k], kRate));
    }
    // The stream rests once the last beat is over and the timers have stopped, or the exercise
    // goes on.
    QCOMPARE(device.Resting(), steps.back().kind == Step::TimersOff);
}

void TestStream::requestLaterThanTheLatencyStartsOnTheNextFrame()
{
    // A request that comes after its frame has gone to the device starts on the first frame still to
    // come, and the run's later beats keep to the grid of the first beat.
    RenderCore core(RenderCore::Settings{});
    SimulatedDevice device(core);
    device.jitter = 0.0;
    device.readingError = 0.0;
    device.Open(At(0.9));
    const std::vector<std::byte> click = ClickImage();
    core.KeepRunning(true);
    for (int k = 0; k < 4; ++k) {
        const double late = k == 2 ? 0.040 : 0.0;
        device.RunUntil(At(1.0 + k + late));
        core.Post(click, At(1.0 + k));
    }
    device.RunUntil(At(6.0));
    const std::vector<std::int64_t> onsets = device.Onsets();
    QCOMPARE(onsets.size(), std::size_t{4});
    QCOMPARE(core.GetCounters().late, std::uint64_t{1});
    QCOMPARE(onsets[1] - onsets[0], std::int64_t{kRate});
    QVERIFY(onsets[2] - onsets[0] > 2 * kRate);
    QCOMPARE(onsets[3] - onsets[0], std::int64_t{3 * kRate});
}

void TestStream::driftingDeviceStartsANewRunBeforeRequestsComeLate()
{
    // A device whose crystal runs 300 millionths fast slowly takes its frames sooner than the monotonic
    // clock says. The run moves back to the clock every 5 ms of drift, so no request of an hour's
    // exercise at 1 s comes too late for its frame, and between those moves the beats stay exact.
    RenderCore core(RenderCore::Settings{});
    SimulatedDevice device(core);
    device.ppm = 300.0;
    device.TakeBackLikePulseAudio();
    device.Open(At(0.0));
    const std::vector<std::byte> click = ClickImage();
    core.KeepRunning(true);
    std::mt19937 random(3);
    std::vector<AudioClock::time_point> dues;
    for (int k = 0; k < 3600; ++k) {
        const AudioClock::time_point due = At(1.0 + k);
        const AudioClock::time_point asked =
            due + std::chrono::microseconds(std::uniform_int_distribution<int>(0, 10000)(random));
        device.RunUntil(asked);
        core.Post(click, due);
        device.Wake(asked);
        dues.push_back(due);
    }
    device.RunUntil(At(3602.0));
    const RenderCore::Counters counters = core.GetCounters();
    QCOMPARE(counters.late, std::uint64_t{0});
    // 300 millionths of an hour is 1.08 s, one new run per 5 ms of it, give or take the clock readings.
    QVERIFY2(counters.runs > 150 && counters.runs < 300, qPrintable(QString::number(counters.runs)));
    const std::vector<std::int64_t> onsets = device.Onsets();
    QCOMPARE(onsets.size(), dues.size());
    int exact = 0;
    for (std::size_t k = 1; k < onsets.size(); ++k) {
        exact += onsets[k] - onsets[k - 1] == kRate ? 1 : 0;
    }
    QVERIFY(exact >= static_cast<int>(onsets.size()) - 1 - static_cast<int>(counters.runs));
}

void TestStream::strayClockReadingsKeepOneRun_data()
{
    QTest::addColumn<double>("stray");
    QTest::addColumn<double>("wander");
    QTest::addColumn<double>("ramp");
    QTest::newRow("every 7th reading 12 ms late") << 0.012 << 0.0 << 0.0;
    QTest::newRow("every 7th reading 12 ms early") << -0.012 << 0.0 << 0.0;
    QTest::newRow("first readings 10 ms late, settling over 4 s") << 0.0 << 0.010 << 0.0;
    QTest::newRow("first readings 10 ms early, settling over 4 s") << 0.0 << -0.010 << 0.0;
    QTest::newRow("readings moving 20 ms late over 5 s, 10 s in") << 0.0 << 0.0 << 0.020;
}

void TestStream::strayClockReadingsKeepOneRun()
{
    // A busy sound server's accounts of the stream stray, and those of a fresh stream lie off where the
    // later ones settle. No reading moves a beat: the run goes on, exact, through all of them.
    QFETCH(double, stray);
    QFETCH(double, wander);
    QFETCH(double, ramp);
    RenderCore core(RenderCore::Settings{});
    SimulatedDevice device(core);
    device.TakeBackLikePulseAudio(1024);
    device.strayEvery = 7;
    device.stray = stray;
    device.wander = wander;
    device.ramp = ramp;
    device.Open(At(0.45));
    const std::vector<std::byte> click = ClickImage();
    core.KeepRunning(true);
    std::mt19937 random(11);
    for (int k = 0; k < 60; ++k) {
        const AudioClock::time_point due = At(0.5 + k);
        const AudioClock::time_point asked =
            due + std::chrono::microseconds(std::uniform_int_distribution<int>(0, 6000)(random));
        device.RunUntil(asked);
        core.Post(click, due);
        device.Wake(asked);
    }
    device.RunUntil(At(62.0));
    QCOMPARE(core.GetCounters().runs, std::uint64_t{1});
    const std::vector<std::int64_t> onsets = device.Onsets();
    QCOMPARE(onsets.size(), std::size_t{60});
    for (std::size_t k = 1; k < onsets.size(); ++k) {
        QCOMPARE(onsets[k] - onsets[k - 1], std::int64_t{kRate});
    }
}

void TestStream::startBeatFixesTheGridHoweverLateItSounds_data()
{
    QTest::addColumn<bool>("rewrites");
    QTest::addColumn<double>("lateStart");  // how much later than the first accounts said the stream sounds
    QTest::addColumn<double>("lateUntil");  // when the accounts come right, from the stream's start
    QTest::addColumn<double>("step");       // how far they step 10 s into the stream
    for (const bool rewrites : {false, true}) {
        const char* buffer = rewrites ? "long buffer" : "short buffer";
        for (const double late : {0.0, 0.030, 0.300, 0.800}) {
            QTest::addRow("%s, START beat %d ms late", buffer, int(std::lround(late * 1000)))
                << rewrites << late << 0.35 << 0.0;
        }
        // The accounts come right only after the first tick has readied the second.
        QTest::addRow("%s, position jumps 300 ms after the first tick", buffer) << rewrites << 0.300 << 1.5 << 0.0;
        QTest::addRow("%s, accounts step 40 ms mid-exercise", buffer) << rewrites << 0.0 << 0.0 << 0.040;
    }
}

void TestStream::startBeatFixesTheGridHoweverLateItSounds()
{
    // START clicked on a stream that has just opened and starts late (a server just started or busy, a
    // sink waking from suspend): the START beat sounds later than the first accounts said, and every
    // later beat still lies a whole number of intervals after it, in frames, whatever the accounts say
    // meanwhile.
    QFETCH(bool, rewrites);
    QFETCH(double, lateStart);
    QFETCH(double, lateUntil);
    QFETCH(double, step);
    RenderCore core(RenderCore::Settings{});
    SimulatedDevice device(core);
    if (rewrites) {
        device.TakeBackLikePulseAudio();
    }
    device.lateStart = lateStart;
    device.lateUntil = lateUntil;
    device.step = step;
    // The stream opens just before the click, as on a server that has just started.
    device.Open(At(0.28));
    const std::vector<std::byte> click = ClickImage();
    constexpr int kBeats = 20;
    const std::vector<AudioClock::time_point> dues = PlayReadiedExercise(
        core, device, 0.3, kBeats, 0.2, 17, [&](int) -> const std::vector<std::byte>& { return click; });

    const std::vector<std::int64_t> onsets = device.Onsets();
    QCOMPARE(onsets.size(), std::size_t{kBeats});
    QCOMPARE(core.GetCounters().runs, std::uint64_t{1});
    QCOMPARE(core.GetCounters().onTime, std::uint64_t{kBeats});
    for (int k = 1; k < kBeats; ++k) {
        QCOMPARE(onsets[k] - onsets[0], std::int64_t{k} * kRate);
    }
    // The START beat sounded at least as late as the stream made it.
    const double heard =
        std::chrono::duration<double>(device.SoundsAt(onsets[0] - device.StreamOffset()) - dues[0]).count();
    QVERIFY2(heard > 0.020 + lateStart, qPrintable(QString::number(heard)));
}

void TestStream::serverRestartKeepsTheExercisesGrid_data()
{
    QTest::addColumn<bool>("rewrites");
    QTest::addColumn<double>("lateStart");  // how much later than the first accounts said the START beat sounds
    QTest::addColumn<double>("lateness");   // how late each tick's own request may come
    QTest::addColumn<QString>("away");      // what the user does while the server is away
    QTest::addColumn<double>("wander");     // how far the new server's first accounts lie off
    QTest::addColumn<double>("silent");     // how long the new stream plays nothing while its accounts say it plays
    const QString none;
    for (const bool rewrites : {false, true}) {
        const char* buffer = rewrites ? "long buffer" : "short buffer";
        QTest::addRow("%s", buffer) << rewrites << 0.0 << 0.006 << none << 0.0 << 0.0;
        QTest::addRow("%s, START beat 300 ms late", buffer) << rewrites << 0.300 << 0.006 << none << 0.0 << 0.0;
        QTest::addRow("%s, requests up to 300 ms late", buffer) << rewrites << 0.0 << 0.300 << none << 0.0 << 0.0;
        QTest::addRow("%s, new server's accounts 14 ms late at first", buffer)
            << rewrites << 0.0 << 0.006 << none << 0.014 << 0.0;
        QTest::addRow("%s, new server's accounts 14 ms early at first", buffer)
            << rewrites << 0.0 << 0.006 << none << -0.014 << 0.0;
        QTest::addRow("%s, a new interval while away", buffer)
            << rewrites << 0.0 << 0.006 << QStringLiteral("interval") << 0.0 << 0.0;
        QTest::addRow("%s, STOP while away", buffer)
            << rewrites << 0.0 << 0.006 << QStringLiteral("stop") << 0.0 << 0.0;
        QTest::addRow("%s, START beat 300 ms late, STOP and START again at once", buffer)
            << rewrites << 0.300 << 0.006 << QStringLiteral("again") << 0.0 << 0.0;
        QTest::addRow("%s, requests up to 300 ms late, a server gone again before its first block", buffer)
            << rewrites << 0.0 << 0.300 << QStringLiteral("twice") << 0.0 << 0.0;
        // A new server's sink that starts late (a null sink's first stretch, a Bluetooth or USB device):
        // the beats whose moments pass before it plays are not heard, the first one heard is on the grid.
        // A new server back just after a beat's moment, whose tick's own request comes later still.
        QTest::addRow("%s, back 40 ms after a beat was due, its request 60 ms late", buffer)
            << rewrites << 0.0 << 0.006 << QStringLiteral("just after") << 0.0 << 0.0;
        for (const double silent : {0.5, 1.5, 1.9}) {
            QTest::addRow("%s, the new stream plays nothing for its first %d ms", buffer,
                          int(std::lround(silent * 1000)))
                << rewrites << 0.0 << 0.006 << none << 0.0 << silent;
        }
    }
    // A stream that loses frames and goes on, as PipeWire's graph may after a long stall; a stream with a
    // long buffer only breaks when it resumes from a rest, which an exercise never takes.
    QTest::addRow("short buffer, requests up to 300 ms late, the stream breaks for half a second")
        << false << 0.0 << 0.300 << QStringLiteral("break") << 0.0 << 0.0;
}

void TestStream::serverRestartKeepsTheExercisesGrid()
{
    // The sound server goes away mid-exercise and a new one comes: the first beat on the new stream
    // sounds on the grid the START beat fixed, as every later one does, however late its tick's request
    // comes. A new interval picked while the server is away starts its period on the same grid; STOP
    // leaves nothing to sound on the new stream. A stream that breaks and goes on keeps the grid too, and
    // so does an exercise started again at once after STOP, on the run the stream kept.
    QFETCH(bool, rewrites);
    QFETCH(double, lateStart);
    QFETCH(double, lateness);
    QFETCH(QString, away);
    QFETCH(double, wander);
    QFETCH(double, silent);
    RenderCore core(RenderCore::Settings{});
    SimulatedDevice device(core);
    if (rewrites) {
        device.TakeBackLikePulseAudio();
    }
    device.settleError = 0.0;
    device.lateStart = lateStart;
    device.lateUntil = 0.35;
    device.Open(At(0.28));
    // The stream runs from before the START beat, so the beats' times are the device's alone.
    core.KeepRunning(true);
    const std::vector<std::byte> click = ClickImage();
    std::mt19937 random(23);
    // The beats' due times: START at 0.3 s, then every second; the server is away from 4.7 s to 6.6 s.
    std::vector<double> dues{0.3};
    double interval = 1.0;
    for (double t = 1.3; t < 15.0; t += interval) {
        if (away == u"interval" && dues.back() < 5.7 && t > 5.7) {
            interval = 2.0;
            t = 5.7 + interval;
        }
        dues.push_back(t);
        if (away == u"again" && t > 2.0 && t < 2.5) {
            t += 0.02;  // STOP and START 20 ms after the beat at 2.3 s
            dues.push_back(t);
        }
    }
    const auto startsAgain = [&](std::size_t k) { return away == u"again" && k > 0 && dues[k] - dues[k - 1] < 0.05; };
    // When the new server's stream opens.
    const double back = away == u"just after" ? 7.34 : 6.6;
    bool up = true;
    bool returned = false;
    bool running = true;
    std::vector<AudioClock::time_point> heard;
    for (std::size_t k = 0; k < dues.size(); ++k) {
        const AudioClock::time_point due = At(dues[k]);
        if (up && !returned && dues[k] > 4.7) {
            device.RunUntil(At(4.7));
            if (away == u"break") {
                // The same stream loses half a second and goes on.
                device.Resume(At(5.2));
                returned = true;
            } else {
                device.Close();
                up = false;
            }
        }
        if (!up && dues[k] > 6.6) {
            // The new server's first accounts lie off where they settle, by `wander`.
            device.lateStart = 0.0;
            device.wander = wander;
            device.wanderSeconds = 2.0;
            if (away == u"twice") {
                device.Reopen(At(6.5));
                device.Close();
            }
            // A stream that plays nothing at first: its frames sound that much later than its accounts
            // say until it plays, from where its first frame sounds.
            device.lateStart = silent;
            device.lateUntil = 0.0;
            device.Reopen(At(back + silent));
            up = returned = true;
        }
        if (!up && away == u"interval" && dues[k] > 5.7 && dues[k - 1] < 5.7) {
            core.Expect(click, At(5.7 + 2.0));  // the new period, readied from the change
        }
        if (!up && running && away == u"stop" && dues[k] > 5.5) {
            core.Forget();
            core.KeepRunning(false);
            running = false;
        }
        if (!running) {
            continue;
        }
        if (startsAgain(k)) {
            core.Forget();
            core.KeepRunning(false);
        }
        double late = k == 0 || startsAgain(k) ? 0.0 : std::uniform_real_distribution<double>(0.0, lateness)(random);
        if (away == u"just after" && dues[k] < back && dues[k] > 6.6) {
            late = 0.060;
        }
        const AudioClock::time_point asked = due + std::chrono::nanoseconds(std::llround(late * 1e9));
        if (up) {
            device.RunUntil(asked);
            if (device.Resting()) {
                device.Resume(asked);
            }
        }
        core.Post(click, due);
        if (k == 0 || startsAgain(k)) {
            core.KeepRunning(true);
        }
        // The tick before STOP readies its timer's next tick, which STOP withdraws.
        const bool last = k + 1 == dues.size() || startsAgain(k + 1);
        core.Expect(click, At(last ? dues[k] + interval : dues[k + 1]));
        if (up) {
            device.Wake(asked);
            if (dues[k] < 6.6 || dues[k] > back + silent) {
                heard.push_back(due);
            }
        }
    }
    core.Forget();
    core.KeepRunning(false);
    device.RunUntil(At(18.0));

    const std::vector<std::int64_t> onsets = device.Onsets();
    const std::size_t before = 5;  // START and the beats at 1.3 to 4.3 s
    QCOMPARE(onsets.size(), away == u"stop" ? before : heard.size());
    // Every beat, before the server went away and after it came back, lies as far from its due time as
    // the START beat did, to within the accounts' own scatter: at first, as far off as the new server's
    // accounts lie; once two accounts since they settled have placed it, to a millisecond.
    const auto delay = [&](std::size_t k) {
        return std::chrono::duration<double>(device.SoundedAt(onsets[k]) - heard[k]).count();
    };
    for (std::size_t k = 1; k < onsets.size(); ++k) {
        const double tolerance = 0.001 + (heard[k] < At(6.6 + 4.0) ? 1.25 * std::abs(wander) : 0.0);
        QVERIFY2(std::abs(delay(k) - delay(0)) < tolerance,
                 qPrintable(QStringLiteral("beat %1: %2 s against %3 s").arg(k).arg(delay(k)).arg(delay(0))));
    }
    QVERIFY(delay(0) > 0.020 + lateStart);
}

void TestStream::readiedBeatsKeepTheirFramesHoweverLateConfirmed_data()
{
    QTest::addColumn<double>("lateness");  // how late each beat's own request may come
    QTest::addColumn<bool>("rewrites");
    QTest::addColumn<bool>("alternate");  // whether every other beat asks for another clip
    QTest::addColumn<double>("step");     // how far the clock's readings step after 10 s (less: the run looks early)
    QTest::newRow("short buffer, requests up to 300 ms late") << 0.300 << false << false << 0.0;
    QTest::newRow("long buffer taken back, requests up to 300 ms late") << 0.300 << true << false << 0.0;
    QTest::newRow("another clip each beat, requests in time") << 0.010 << false << true << 0.0;
    QTest::newRow("another clip each beat, long buffer, requests in time") << 0.010 << true << true << 0.0;
    QTest::newRow("long buffer, the clock's account steps 8 ms") << 0.010 << true << false << -0.008;
    QTest::newRow("short buffer, the clock's account steps 20 ms") << 0.010 << false << false << -0.020;
}

void TestStream::readiedBeatsKeepTheirFramesHoweverLateConfirmed()
{
    // Each beat readies the next one. A beat whose own request then comes far too late for its frame
    // still sounds on it; a request for another clip takes the readied clip's frame; and a step in the
    // server's account of the stream, which says nothing of the frames themselves, moves no beat.
    QFETCH(double, lateness);
    QFETCH(bool, rewrites);
    QFETCH(bool, alternate);
    QFETCH(double, step);
    RenderCore core(RenderCore::Settings{});
    SimulatedDevice device(core);
    device.step = step;
    if (rewrites) {
        device.TakeBackLikePulseAudio();
    }
    device.Open(At(0.0));
    const std::vector<std::byte> loud = ClickImage(30000);
    const std::vector<std::byte> soft = ClickImage(20000);
    constexpr int kBeats = 30;
    PlayReadiedExercise(core, device, 1.0, kBeats, lateness, 5,
                        [&](int k) -> const std::vector<std::byte>& { return alternate && k % 2 == 1 ? soft : loud; });
    // Every beat but START confirms the clip readied for it, unless the clips alternate.
    const std::uint64_t same = alternate ? 0 : kBeats - 1;

    const std::vector<std::int64_t> onsets = device.Onsets();
    QCOMPARE(onsets.size(), std::size_t{kBeats});
    const RenderCore::Counters counters = core.GetCounters();
    QCOMPARE(counters.runs, std::uint64_t{1});
    QCOMPARE(counters.onTime, std::uint64_t{kBeats});
    QCOMPARE(counters.confirmed, same);
    for (int k = 0; k < kBeats; ++k) {
        QCOMPARE(onsets[k] - onsets[0], std::int64_t{k} * kRate);
        const float level = alternate && k % 2 == 1 ? 20000.0f / 32768.0f : 30000.0f / 32768.0f;
        QCOMPARE(device.LevelAt(onsets[k]), level);
    }
}

void TestStream::withdrawnBeatSoundsOnlyIfItHasBegun_data()
{
    QTest::addColumn<bool>("rewrites");
    QTest::addColumn<double>("withdrawn");  // when the readied beat is withdrawn, from its due time
    QTest::addColumn<bool>("sounds");
    QTest::newRow("short buffer, STOP 300 ms before the beat") << false << -0.300 << false;
    QTest::newRow("long buffer, STOP after the beat was handed over") << true << -0.100 << false;
    QTest::newRow("long buffer, STOP just before the beat sounds") << true << 0.015 << false;
    QTest::newRow("long buffer, STOP once the beat has begun") << true << 0.030 << true;
}

void TestStream::withdrawnBeatSoundsOnlyIfItHasBegun()
{
    // STOP, a new interval or the end withdraw the beat readied for the next tick: on a device that
    // takes back what it was handed, even after it was handed over, as long as it has not begun.
    QFETCH(bool, rewrites);
    QFETCH(double, withdrawn);
    QFETCH(bool, sounds);
    RenderCore core(RenderCore::Settings{});
    SimulatedDevice device(core);
    device.jitter = 0.0;
    if (rewrites) {
        device.TakeBackLikePulseAudio();
    }
    device.Open(At(0.9));
    const std::vector<std::byte> click = ClickImage();
    core.KeepRunning(true);
    for (int k = 0; k < 4; ++k) {
        device.RunUntil(At(1.0 + k));
        core.Post(click, At(1.0 + k));
        core.Expect(click, At(2.0 + k));
        device.Wake(At(1.0 + k));
    }
    const AudioClock::time_point stop = At(5.0) + std::chrono::nanoseconds(std::llround(withdrawn * 1e9));
    device.RunUntil(stop);
    core.Forget();
    core.KeepRunning(false);
    device.Wake(stop);
    device.RunUntil(At(7.0));
    const std::vector<std::int64_t> onsets = device.Onsets();
    QCOMPARE(onsets.size(), std::size_t{sounds ? 5u : 4u});
    if (sounds) {
        QCOMPARE(onsets[4] - onsets[0], std::int64_t{4 * kRate});
    }
}

void TestStream::framesBetweenRoundsToTheNearestFrame_data()
{
    QTest::addColumn<qint64>("nanoseconds");
    QTest::addColumn<int>("rate");
    QTest::addColumn<qint64>("frames");
    QTest::newRow("one second") << qint64{1'000'000'000} << 48000 << qint64{48000};
    QTest::newRow("an hour") << qint64{3'600'000'000'000} << 48000 << qint64{172'800'000};
    QTest::newRow("just under half a frame") << qint64{10'416} << 48000 << qint64{0};
    QTest::newRow("just over half a frame") << qint64{10'417} << 48000 << qint64{1};
    QTest::newRow("backwards") << qint64{-1'000'010'417} << 48000 << qint64{-48001};
    QTest::newRow("44.1 kHz, a third of a second") << qint64{333'333'333} << 44100 << qint64{14700};
}

void TestStream::framesBetweenRoundsToTheNearestFrame()
{
    QFETCH(qint64, nanoseconds);
    QFETCH(int, rate);
    QFETCH(qint64, frames);
    const AudioClock::time_point from = At(5.0);
    QCOMPARE(FramePlacement::FramesBetween(from, from + std::chrono::nanoseconds(nanoseconds), rate), frames);
}

void TestStream::pipeWireBeatsSoundTheLatencyAfterTheirDueTime_data()
{
    QTest::addColumn<SimulatedGraph>("graph");
    SimulatedGraph plain;
    QTest::newRow("1024-frame cycles") << plain;
    SimulatedGraph small;
    small.quantum = 256;
    small.delay = 512;
    QTest::newRow("256-frame cycles, a device 512 frames behind") << small;
    // Cycles that pass the stream by lose their sound: the graph's position tells, and the stream skips
    // their frames, so that the later beats keep their places rather than sounding a cycle late.
    SimulatedGraph skips = plain;
    skips.skipped = {100, 101, 102, 250};
    QTest::newRow("cycles skipped") << skips;
    // The stream resumes as the beat that ends the rest is asked for.
    SimulatedGraph rests = small;
    rests.restAt = 3.3;
    rests.resumeAt = 4.0;
    QTest::newRow("stream rests and resumes") << rests;
}

// The PipeWire backend's account of the graph, on a made-up graph: every beat sounds exactly the output's
// latency after its due time, the START beat included, through skipped cycles and rests; and so exactly
// a second's frames after the one before.
void TestStream::pipeWireBeatsSoundTheLatencyAfterTheirDueTime()
{
    QFETCH(SimulatedGraph, graph);
    const RenderCore::Settings settings;
    RenderCore core(settings);
    // As the backend does: the frames ahead of the sound, a block more, and the short margin.
    core.Start(kRate, graph.delay + graph.quantum, 0, RenderCore::Margin::Short);
    PipeWireTimeline timeline(kRate);
    const std::int64_t latency =
        FramePlacement::FramesBetween(At(0.0), At(0.0) + settings.shortLatency, kRate) + graph.delay + graph.quantum;
    std::vector<float> sound(static_cast<std::size_t>(8 * kRate), 0.0f);
    std::vector<float> block(2 * static_cast<std::size_t>(graph.quantum));
    const std::vector<std::byte> click = ClickImage();
    std::vector<std::int64_t> dues;  // the graph's frame at each beat's due time
    std::mt19937 random(3);
    bool resting = false;
    int nextBeat = 0;
    core.KeepRunning(true);
    for (std::int64_t cycle = 0; (cycle + 1) * graph.quantum + graph.delay < static_cast<std::int64_t>(sound.size());
         ++cycle) {
        const AudioClock::time_point start = graph.CycleStart(cycle);
        // Beats every second from 1.0 s on, as the program asks for them: the first of a run within the
        // short margin, each readying the next, which is then asked for up to 100 ms late.
        while (nextBeat < 7) {
            const double due = 1.0 + nextBeat;
            const bool first = nextBeat == 0 || due == graph.resumeAt;
            const double lateness = first ? 0.9 * settings.shortLatency.count() / 1000.0 : 0.100;
            const double asked = due + std::uniform_real_distribution<double>(0.0, lateness)(random);
            if (At(asked) > start) {
                break;
            }
            core.Post(click, At(due));
            if (due + 1.0 != graph.resumeAt) {
                core.Expect(click, At(due + 1.0));
            }
            dues.push_back(std::llround(due * kRate));
            ++nextBeat;
        }
        const bool rest = start >= At(graph.restAt) && start < At(graph.resumeAt);
        if (rest != resting) {
            resting = rest;
            core.KeepRunning(!rest);
            if (!rest) {
                timeline.Break();
            }
        }
        if (rest || std::find(graph.skipped.begin(), graph.skipped.end(), cycle) != graph.skipped.end()) {
            continue;
        }
        PipeWireReading reading;
        reading.nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        reading.graphRate = kRate;
        reading.ticks = static_cast<std::uint64_t>(cycle * graph.quantum);
        reading.delay = graph.delay;
        const StreamTiming timing = timeline.Read(reading, core.NextFrame(), graph.quantum);
        // As the backend does: the frames of the cycles passed by are rendered and thrown away.
        if (timeline.Skipped() > 0) {
            std::vector<float> lost(2 * static_cast<std::size_t>(timeline.Skipped()));
            core.Render(lost.data(), static_cast<int>(timeline.Skipped()), timing);
        }
        core.Render(block.data(), graph.quantum, timing);
        for (int i = 0; i < graph.quantum; ++i) {
            sound[static_cast<std::size_t>(cycle * graph.quantum + graph.delay + i)] =
                block[2 * static_cast<std::size_t>(i)];
        }
    }
    std::vector<std::int64_t> onsets;
    for (std::size_t i = 1; i < sound.size(); ++i) {
        if (sound[i] > 0.5f && sound[i - 1] < 0.5f) {
            onsets.push_back(static_cast<std::int64_t>(i));
        }
    }
    QCOMPARE(onsets.size(), dues.size());
    QCOMPARE(core.GetCounters().late, std::uint64_t{0});
    for (std::size_t k = 0; k < dues.size(); ++k) {
        // Within a frame: the cycles begin on whole nanoseconds.
        QVERIFY2(std::abs(onsets[k] - dues[k] - latency) <= 1,
                 qPrintable(QString("beat %1 sounds %2 frames after its due time, not %3")
                                .arg(k)
                                .arg(onsets[k] - dues[k])
                                .arg(latency)));
    }
}

void TestStream::runBegunBeforeAnyAccountKeepsItsFrames_data()
{
    QTest::addColumn<double>("firstCycle");  // from the START click until the resumed stream's first frame sounds
    QTest::newRow("at once") << 0.001;
    QTest::newRow("a graph block later") << 0.021;
    QTest::newRow("a busy server, 60 ms later") << 0.060;
}

// As on pipewire-pulse: the START beat goes on the resting stream's next frame before the stream
// resumes, with no account yet of when that frame will sound, and readies the next beat. Once accounts
// come, each tick (late) readies the beat after it. However late the stream's first frame sounds, the
// run keeps it: every beat lies an exact second's frames after the START beat, and no second run begins.
void TestStream::runBegunBeforeAnyAccountKeepsItsFrames()
{
    QFETCH(double, firstCycle);
    RenderCore core(RenderCore::Settings{});
    constexpr int kBlock = 1024;
    constexpr std::int64_t kAhead = 9 * kBlock;  // written ahead of what the server has taken
    core.Start(kRate, 0, 2 * kAhead, RenderCore::Margin::Short);
    std::vector<float> sound(static_cast<std::size_t>(10 * kRate), 0.0f);
    std::vector<float> out(2 * static_cast<std::size_t>(kAhead));
    const auto keep = [&sound, &out](std::int64_t from, std::int64_t to) {
        for (std::int64_t f = from; f < to; ++f) {
            sound[static_cast<std::size_t>(f)] = out[2 * static_cast<std::size_t>(f - from)];
        }
    };
    // The stream ran, took its first frames and rested; nothing was asked for.
    const std::int64_t rested = 2 * kBlock;
    while (core.NextFrame() < rested + kAhead) {
        const std::int64_t from = core.NextFrame();
        core.Render(out.data(), kBlock, StreamTiming{At(0.1), static_cast<double>(from - kAhead)});
        keep(from, core.NextFrame());
    }

    const std::vector<std::byte> click = ClickImage();
    core.KeepRunning(true);
    core.Post(click, At(1.0));
    core.Expect(click, At(2.0));
    const StreamTiming unknown{At(1.0005), std::numeric_limits<double>::quiet_NaN(), false};
    const std::int64_t first = core.Place(unknown, rested);
    QCOMPARE(first, rested);
    core.RenderAgain(out.data(), first);
    keep(first, core.NextFrame());

    // The stream resumes: frame `rested` sounds `firstCycle` after the click, and the server takes a block
    // each cycle, with an account of where it stands that is off by up to half a millisecond.
    const auto soundsAt = [&](std::int64_t frame) {
        return At(1.0 + firstCycle) + std::chrono::nanoseconds((frame - rested) * 1'000'000'000LL / kRate);
    };
    std::mt19937 random(5);
    int tick = 1;
    while (core.NextFrame() + kBlock <= static_cast<std::int64_t>(sound.size())) {
        const std::int64_t taken = core.NextFrame() - kAhead;
        const AudioClock::time_point now = soundsAt(taken);
        // The tick for each second comes 50 ms late, confirms its beat and readies the next.
        while (tick < 8 && At(1.05 + tick) <= now) {
            core.Post(click, At(1.0 + tick));
            core.Expect(click, At(2.0 + tick));
            ++tick;
        }
        const double error = std::uniform_real_distribution<double>(-0.0005, 0.0005)(random) * kRate;
        const std::int64_t from = core.NextFrame();
        core.Render(out.data(), kBlock, StreamTiming{now, static_cast<double>(taken) + error});
        keep(from, core.NextFrame());
    }

    std::vector<std::int64_t> onsets;
    for (std::size_t i = 1; i < sound.size(); ++i) {
        if (sound[i] > 0.5f && sound[i - 1] < 0.5f) {
            onsets.push_back(static_cast<std::int64_t>(i));
        }
    }
    QCOMPARE(onsets.size(), std::size_t{9});
    QCOMPARE(onsets[0], rested);
    for (std::size_t k = 1; k < onsets.size(); ++k) {
        QCOMPARE(onsets[k] - onsets[0], static_cast<std::int64_t>(k) * kRate);
    }
    QCOMPARE(core.GetCounters().runs, std::uint64_t{1});
}

QTEST_GUILESS_MAIN(TestStream)
#include "tst_stream.moc"
