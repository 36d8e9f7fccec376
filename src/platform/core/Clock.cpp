#include "Clock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace platform {
namespace {

// Wakes the user-interface thread through a timer file of the kernel's, set to the very moment on the
// monotonic clock that std::chrono::steady_clock reads. Qt's own timers take whole milliseconds and
// its event loop waits in whole milliseconds as well, so each rounding adds up to one: their ticks
// came 1.5 to 3 ms late. This one comes as soon as the kernel wakes the thread, which leaves that much
// more of the sound's latency to a thread that is slow to get a processor.
class TimerFileAlarm final : public Alarm {
public:
    // Returns null when the system has no timer file to spare.
    static std::unique_ptr<Alarm> Create(const std::function<void()>& callback)
    {
        const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0)
            return nullptr;
        return std::unique_ptr<Alarm>(new TimerFileAlarm(fd, callback));
    }

    ~TimerFileAlarm() override
    {
        // The event loop stops watching the file before it is closed.
        notifier_.reset();
        close(fd_);
    }

    bool Set(TimePoint due) override
    {
        // Zero would disarm the timer; any moment as early as that has passed anyway.
        const std::int64_t ns = std::max<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count(), 1);
        itimerspec spec{};
        spec.it_value.tv_sec = static_cast<std::time_t>(ns / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        return timerfd_settime(fd_, TFD_TIMER_ABSTIME, &spec, nullptr) == 0;
    }

    void Cancel() override
    {
        // Disarming also clears an expiry that the event loop has seen but not yet delivered.
        const itimerspec spec{};
        timerfd_settime(fd_, 0, &spec, nullptr);
    }

private:
    TimerFileAlarm(int fd, std::function<void()> callback)
            : fd_(fd), callback_(std::move(callback)),
              notifier_(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read))
    {
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { Expired(); });
    }

    void Expired()
    {
        // Nothing to read means that the timer was cancelled or set anew after it had expired: the
        // expiry the event loop saw is void.
        std::uint64_t expiries = 0;
        if (read(fd_, &expiries, sizeof expiries) != static_cast<ssize_t>(sizeof expiries))
            return;
        callback_();
    }

    int fd_;
    std::function<void()> callback_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

// Qt's precise timers, for when no timer file can be had.
class QtAlarm final : public Alarm {
public:
    explicit QtAlarm(std::function<void()> callback)
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, std::move(callback));
    }

    bool Set(TimePoint due) override
    {
        // Rounded up, so that the callback never comes before its moment.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
        timer_.start(std::max(wait, std::chrono::milliseconds(0)));
        return timer_.isActive();
    }

    void Cancel() override { timer_.stop(); }

private:
    QTimer timer_;
};

class SteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Alarm> CreateAlarm(std::function<void()> callback) override
    {
        if (std::unique_ptr<Alarm> alarm = TimerFileAlarm::Create(callback))
            return alarm;
        return std::make_unique<QtAlarm>(std::move(callback));
    }
};

}  // namespace

Clock& SystemClock()
{
    static SteadyClock clock;
    return clock;
}

namespace {
Clock* timerClock = nullptr;
}

Clock& TimerClock()
{
    return timerClock != nullptr ? *timerClock : SystemClock();
}

void SetTimerClock(Clock* clock)
{
    timerClock = clock;
}

}  // namespace platform
