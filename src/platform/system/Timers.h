#pragma once

#include "platform/core/Classes.h"
#include "platform/core/Clock.h"

#include <functional>
#include <memory>

class TTimer;

namespace platform {
// Whether any timer is ticking. A program with a timer running is keeping time, so a service that
// must keep time with it (the sound output, whose beats keep their exact distance only while its
// stream runs without a break) learns when the first timer starts and the last one stops: the
// listener is called with true and false then, on the user-interface thread. One listener at a time.
bool AnyTimerRunning();
void SetTimersRunningListener(std::function<void(bool running)> listener);

// The timer whose tick is being handled, or null outside a tick's handler. What a handler does at
// every tick can be readied for the timer's next one (the sound output readies the next beat), so that
// it is on time even when the thread handles that tick late.
const TTimer* CurrentTimer();
// Called on the user-interface thread, with the timer, whenever a timer has been started, stopped,
// given a new interval or is being destroyed, so that whatever was readied for its next tick follows
// the tick or is withdrawn. One listener at a time.
void SetTimerScheduleListener(std::function<void(const TTimer& timer)> listener);
}  // namespace platform

// A periodic timer. It ticks while it is enabled, its interval is above 0 and its handler is bound:
// - enabling it starts a fresh period, so the first tick comes one full interval after the event whose
//   handler enabled it (see platform::EventTime), or after the present outside a handler;
// - disabling it stops it at once: no tick is handled afterwards, not even one already due;
// - a new interval restarts the period of a running timer; the change itself gives no tick;
// - setting a value it already has does nothing, so a running timer keeps its phase;
// - ticks are handled on the user-interface thread; periods that pass while the thread is busy
//   give one late tick, and the following ticks keep to the original grid of periods.
// When the system refuses a timer, the new setting is kept, the timer does not tick, and the setter
// throws EOutOfResources.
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
    // When it ticks next; nothing while it does not tick.
    std::optional<platform::TimePoint> NextTick() const;

private:
    void UpdateTimer();
    void Tick();
    void SetTicking(bool ticking);

    platform::Clock& clock_;
    std::unique_ptr<platform::Alarm> alarm_;
    bool enabled_ = true;
    unsigned interval_ = 1000;
    TNotifyEvent onTimer_;
    bool ticking_ = false;
    platform::TimePoint nextTick_{};
};
