#pragma once

#include "Classes.h"
#include "Clock.h"

#include <functional>

// Calls `handler` for an event that `sender` raised at `eventTime`, through the event dispatcher (the
// application object, which shows whatever the handler throws in the error box), with `eventTime` as
// the event time while it runs. Does nothing for an unbound event, or while no dispatcher is set.
void CallHandler(const TNotifyEvent& handler, TObject* sender, platform::TimePoint eventTime);

namespace platform {
// Runs a handler for CallHandler and keeps whatever it throws from going further.
using EventDispatcher = std::function<void(const TNotifyEvent& handler, TObject* sender)>;
// The application object sets itself as the dispatcher while it exists; null removes it.
void SetEventDispatcher(EventDispatcher dispatcher);

// The moment on the timer clock that the event being handled belongs to: when a click arrived, or a
// timer tick's place on its grid, however late the thread gets to it. What a handler starts (a clip, a
// timer's first period) counts from this moment, so the work the handler did before it delays nothing.
// Outside a handler, the timer clock's present.
TimePoint EventTime();
}  // namespace platform
