#include "Timers.h"

#include "platform/core/Events.h"
#include "platform/core/Exceptions.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace platform {
namespace {
std::function<void(const TimerChange&)> timerHook;
int runningTimers = 0;
// The timers that tick, for the order of their ticks.
std::vector<TTimer*> tickingTimers;
const TTimer* lastAmongTies = nullptr;
std::uint64_t timersCreated = 0;
}  // namespace

bool AnyTimerRunning()
{
    return runningTimers > 0;
}

void SetTimerHook(std::function<void(const TimerChange&)> hook)
{
    timerHook = std::move(hook);
}

void SetLastAmongTies(const TTimer* timer)
{
    lastAmongTies = timer;
}

static void Tell(TimerChange::Kind kind, const TTimer& timer, TimePoint firstTick = {})
{
    if (timerHook)
        timerHook(TimerChange{kind, &timer, firstTick});
}

}  // namespace platform

TTimer::TTimer(platform::Clock& clock)
        : clock_(clock), alarm_(clock.CreateAlarm([this] { Woken(); })), created_(platform::timersCreated++)
{}

TTimer::~TTimer()
{
    SetTicking(false);
    if (platform::lastAmongTies == this)
        platform::lastAmongTies = nullptr;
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
    ++schedule_;
    platform::runningTimers += ticking ? 1 : -1;
    if (ticking) {
        platform::tickingTimers.push_back(this);
    } else {
        std::erase(platform::tickingTimers, this);
        platform::Tell(platform::TimerChange::Kind::Stopped, *this);
    }
}

bool TTimer::GoesBefore(const TTimer& other) const
{
    if (nextTick_ != other.nextTick_)
        return nextTick_ < other.nextTick_;
    const bool last = this == platform::lastAmongTies;
    const bool otherLast = &other == platform::lastAmongTies;
    if (last != otherLast)
        return otherLast;
    return created_ < other.created_;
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
        return;
    }
    // A timer on a clock of its own has no events to count from.
    const platform::TimePoint start = &clock_ == &platform::TimerClock() ? platform::EventTime() : clock_.Now();
    nextTick_ = start + std::chrono::milliseconds(interval_);
    ++schedule_;
    if (!alarm_->Set(nextTick_)) {
        SetTicking(false);
        throw EOutOfResources(QStringLiteral("Not enough timers available"));
    }
    const bool restarted = ticking_;
    if (!restarted) {
        ticking_ = true;
        ++platform::runningTimers;
        platform::tickingTimers.push_back(this);
    }
    platform::Tell(restarted ? platform::TimerChange::Kind::Restarted : platform::TimerChange::Kind::Started, *this,
                   nextTick_);
}

void TTimer::Woken()
{
    if (!ticking_)
        return;
    // Every tick due before this one, or with it and going first, is handled first, in that order, as
    // its own alarm would have handled it: the event loop may deliver the wake-ups of ticks due together,
    // or long overdue after a stall, in any order.
    const std::uint64_t schedule = schedule_;
    const std::weak_ptr<const bool> alive = life_;
    for (;;) {
        TTimer* first = this;
        for (TTimer* other : platform::tickingTimers) {
            if (other != this && &other->clock_ == &clock_ && other->GoesBefore(*first))
                first = other;
        }
        if (first == this)
            break;
        first->Tick();
        // Its handler may have destroyed, stopped or restarted this timer, whose tick is then void.
        if (alive.expired() || !ticking_ || schedule_ != schedule)
            return;
    }
    Tick();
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
    ++schedule_;
    // Rearmed before the handler runs, so that a handler that disables the timer or changes its
    // interval has the last word.
    SetTicking(alarm_->Set(nextTick_));
    CallHandler(onTimer_, this, due);
}
