#include "Timers.h"

#include "platform/core/Events.h"
#include "platform/core/Exceptions.h"

#include <utility>

namespace platform {
namespace {
int runningTimers = 0;
std::function<void(bool)> runningListener;
std::function<void(const TTimer&)> scheduleListener;
const TTimer* tickingTimer = nullptr;
}  // namespace

bool AnyTimerRunning()
{
    return runningTimers > 0;
}

void SetTimersRunningListener(std::function<void(bool)> listener)
{
    runningListener = std::move(listener);
}

const TTimer* CurrentTimer()
{
    return tickingTimer;
}

void SetTimerScheduleListener(std::function<void(const TTimer&)> listener)
{
    scheduleListener = std::move(listener);
}

static void TellScheduleChanged(const TTimer& timer)
{
    if (scheduleListener)
        scheduleListener(timer);
}

// Counts a timer that starts or stops ticking, and tells the listener when the first one starts or the
// last one stops.
static void CountRunningTimer(bool started)
{
    runningTimers += started ? 1 : -1;
    if (runningListener && runningTimers == (started ? 1 : 0))
        runningListener(started);
}

}  // namespace platform

TTimer::TTimer(platform::Clock& clock) : clock_(clock), alarm_(clock.CreateAlarm([this] { Tick(); })) {}

TTimer::~TTimer()
{
    SetTicking(false);
    if (platform::tickingTimer == this)
        platform::tickingTimer = nullptr;
    platform::TellScheduleChanged(*this);
}

std::optional<platform::TimePoint> TTimer::NextTick() const
{
    return ticking_ ? std::optional(nextTick_) : std::nullopt;
}

void TTimer::SetTicking(bool ticking)
{
    if (ticking == ticking_)
        return;
    ticking_ = ticking;
    platform::CountRunningTimer(ticking);
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    UpdateTimer();
}

void TTimer::SetInterval(unsigned milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler)
{
    onTimer_ = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer()
{
    alarm_->Cancel();
    if (!enabled_ || interval_ == 0 || !onTimer_) {
        SetTicking(false);
        platform::TellScheduleChanged(*this);
        return;
    }
    // A timer on a clock of its own has no events to count from.
    const platform::TimePoint start = &clock_ == &platform::TimerClock() ? platform::EventTime() : clock_.Now();
    nextTick_ = start + std::chrono::milliseconds(interval_);
    const bool set = alarm_->Set(nextTick_);
    SetTicking(set);
    platform::TellScheduleChanged(*this);
    if (!set)
        throw EOutOfResources(QStringLiteral("Not enough timers available"));
}

void TTimer::Tick()
{
    if (!ticking_)
        return;
    // The tick belongs to the period that has just ended. Periods that passed while the thread was
    // busy are dropped, and the next tick stays on the grid that enabling the timer started.
    const platform::TimePoint due = nextTick_;
    const platform::TimePoint now = clock_.Now();
    const auto period = std::chrono::milliseconds(interval_);
    nextTick_ += period;
    if (nextTick_ <= now)
        nextTick_ += ((now - nextTick_) / period + 1) * period;
    // Rearmed before the handler runs, so that a handler that disables the timer or changes its
    // interval has the last word.
    SetTicking(alarm_->Set(nextTick_));
    // The handler may run a nested event loop, which handles other timers' ticks.
    struct TickingScope {
        explicit TickingScope(const TTimer* timer) : outer(std::exchange(platform::tickingTimer, timer)) {}
        ~TickingScope() { platform::tickingTimer = outer; }
        const TTimer* outer;
    } ticking(this);
    CallHandler(onTimer_, this, due);
}
