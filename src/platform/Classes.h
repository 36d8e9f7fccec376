#pragma once

#include "Clock.h"

#include <QString>

#include <functional>

// The root of everything that can raise an event; handlers receive the object that raised it.
class TObject {
public:
    virtual ~TObject() = default;
};

// A named part of a window, created from the window description.
class TComponent : public TObject {
public:
    const QString& Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }

private:
    QString name_;
};

// An event handler: a method of the window, bound to a component's event by the window description.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Calls `handler` for an event that `sender` raised at `eventTime`, through the application object,
// which shows whatever the handler throws in the error box. Does nothing for an unbound event.
void CallHandler(const TNotifyEvent& handler, TObject* sender, platform::TimePoint eventTime);
