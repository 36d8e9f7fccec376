#pragma once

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
