/*
 * Supplies the steady clock and single-shot alarms for moments on it, each built on a Qt timer.
 * SystemClock hands out the one shared clock, and its CreateAlarm makes the alarms.
 */
#include "Clock.h"

#include <QTimer>

namespace platform {
namespace {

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
        // A moment already past gives a negative wait, raised to 0 so that the callback still
        // comes, from the event loop.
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
        return std::make_unique<QtAlarm>(std::move(callback));
    }
};

}  // namespace

Clock& SystemClock()
{
    static SteadyClock clock;
    return clock;
}

}  // namespace platform
