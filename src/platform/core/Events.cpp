#include "Events.h"

#include <optional>

namespace platform {
namespace {

EventDispatcher dispatcher;
std::optional<TimePoint> eventTime;

// Makes `moment` the event time for as long as it lives; one is set around each handler.
class EventTimeScope {
public:
    explicit EventTimeScope(TimePoint moment) : outer_(eventTime) { eventTime = moment; }
    ~EventTimeScope() { eventTime = outer_; }
    EventTimeScope(const EventTimeScope&) = delete;
    EventTimeScope& operator=(const EventTimeScope&) = delete;

private:
    std::optional<TimePoint> outer_;
};

}  // namespace

void SetEventDispatcher(EventDispatcher newDispatcher)
{
    dispatcher = std::move(newDispatcher);
}

TimePoint EventTime()
{
    return eventTime ? *eventTime : TimerClock().Now();
}

}  // namespace platform

void CallHandler(const TNotifyEvent& handler, TObject* sender, platform::TimePoint eventTime)
{
    if (!handler || !platform::dispatcher)
        return;
    const platform::EventTimeScope scope(eventTime);
    platform::dispatcher(handler, sender);
}
