#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

using TimePoint = std::chrono::steady_clock::time_point;

// A wake-up call on the user-interface thread, at a moment on the clock that made it.
class Alarm {
public:
    virtual ~Alarm() = default;
    // Called on the user-interface thread. Arranges one call of the alarm's callback at `due`, or as
    // soon after it as the thread is free, replacing any earlier arrangement. Returns false when the
    // system refuses the wake-up; nothing is then arranged.
    virtual bool Set(TimePoint due) = 0;
    // Called on the user-interface thread. After it returns the callback is not called, not even when
    // it was already due.
    virtual void Cancel() = 0;
};

// The time source of the timers: the monotonic system clock in the program, a virtual one in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
    // The callback runs on the user-interface thread, one call at a time; the alarm must not outlive
    // the clock.
    virtual std::unique_ptr<Alarm> CreateAlarm(std::function<void()> callback) = 0;
};

// The monotonic system clock (std::chrono::steady_clock), whose alarms wake the user-interface thread
// through the event loop as soon after their moment as the kernel wakes it, when the thread is free.
Clock& SystemClock();

// The clock that the program's events and timers run on: the system clock unless a test sets its own.
// Timers take it when they are created.
Clock& TimerClock();
void SetTimerClock(Clock* clock);

}  // namespace platform
