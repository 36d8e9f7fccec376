#pragma once

#include "platform/core/Classes.h"
#include "platform/core/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>

class TTimer;

namespace platform {
// What a timer has just done, for a service that keeps time with the timers: the sound output readies
// each beat a period ahead and keeps its stream running while any timer ticks.
struct TimerChange {
    enum class Kind {
        Started,    // it ticks from now on: a fresh period begins at the event that started it
        Restarted,  // it ticks on, with a fresh period from that event (a new interval or handler)
        Stopped,    // it ticks no more: disabled, refused by the system, or destroyed
    };
    Kind kind;
    // The timer that changed, not to be used after it stops: a Stopped one may be being destroyed.
    const TTimer* timer;
    // Started and Restarted: the fresh period's first tick.
    TimePoint firstTick{};
};
// User-interface thread: whether any timer is ticking.
bool AnyTimerRunning();
// User-interface thread: takes over the hook through which the timers tell a higher layer what they do,
// in place of the one before; null removes it. It is called on that thread right after each change:
// inside the setter, before it returns or throws, or as a tick or the destructor stops the timer.
void SetTimerHook(std::function<void(const TimerChange& change)> hook);
// User-interface thread: among ticks due at the same moment, `timer`'s is handled after every other
// timer's, until another timer is named here (null: none) or it is destroyed. The sound output names its
// beat timer, so that a clock tick due with a beat has been counted when the beat's handler runs.
void SetLastAmongTies(const TTimer* timer);
}  // namespace platform

// A periodic timer. It ticks while it is enabled, its interval is above 0 and its handler is bound:
// - enabling it starts a fresh period, so the first tick comes one full interval after the event whose
//   handler enabled it (see platform::EventTime), or after the present outside a handler or on a clock
//   of its own;
// - disabling it stops it at once: no tick is handled afterwards, not even one already due;
// - a new interval, or binding a handler (even the same one), restarts the period of a running timer;
//   the change itself gives no tick;
// - setting the enabled state or the interval it already has does nothing, so a running timer keeps its
//   phase;
// - ticks are handled on the user-interface thread; periods that pass while the thread is busy
//   give one late tick, and the following ticks keep to the original grid of periods;
// - the ticks of the timers on one clock are handled in the order of their due moments, however late
//   the thread gets to them and whichever wake-up comes first; of ticks due at the same moment, the
//   timer named by platform::SetLastAmongTies goes last, and the others go in the order the timers
//   were created. A handler that disables or restarts another timer whose tick goes after its own
//   keeps that tick from being handled.
// When the system refuses a timer, the new setting is kept, the timer does not tick, and the setter
// throws EOutOfResources. User-interface thread only; `clock` must outlive the timer.
class TTimer : public TComponent {
public:
    explicit TTimer(platform::Clock& clock = platform::TimerClock());
    ~TTimer() override;
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    unsigned Interval() const { return interval_; }
    void SetInterval(unsigned milliseconds);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);
    // When it ticks next; nothing while it does not tick. Inside a tick's handler, the tick after it.
    std::optional<platform::TimePoint> NextTick() const;

private:
    void UpdateTimer();
    // The alarm's call: handles every tick due before this timer's or with it that goes first, then its own.
    void Woken();
    void Tick();
    void SetTicking(bool ticking);
    // Whether this timer's tick goes before `other`'s.
    bool GoesBefore(const TTimer& other) const;

    platform::Clock& clock_;
    std::unique_ptr<platform::Alarm> alarm_;
    bool enabled_ = true;
    unsigned interval_ = 1000;
    TNotifyEvent onTimer_;
    bool ticking_ = false;
    platform::TimePoint nextTick_{};
    // Creation order, for ticks due together; and a count of the changes of nextTick_, by which a tick
    // that another timer's handler moved or handled is told from the one the alarm came for.
    const std::uint64_t created_;
    std::uint64_t schedule_ = 0;
    // Goes with the timer, so that a wake-up can tell whether a handler it ran has destroyed it (a handler
    // may run a nested event loop, an error box's).
    const std::shared_ptr<const bool> life_ = std::make_shared<const bool>(true);
};
