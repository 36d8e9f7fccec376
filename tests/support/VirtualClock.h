#pragma once

#include "platform/core/Clock.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

// A clock that moves only when a test says so. Alarms that fall due together fire in the order of
// their creation, or in the reverse order, as the test chooses; so do alarms that the thread finds
// overdue together after a stall (Stall, or a callback that stalls), whatever their moments, as an
// event loop that finds several wake-ups waiting delivers them in an order of its own. A test can make
// the clock refuse an alarm to play a system out of timers.
class VirtualClock final : public platform::Clock {
public:
    using TimePoint = platform::TimePoint;
    using Milliseconds = std::chrono::milliseconds;
    enum class Ties { FirstCreatedFirst, LastCreatedFirst };

    VirtualClock() = default;
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    TimePoint Now() const override { return now_; }
    std::unique_ptr<platform::Alarm> CreateAlarm(std::function<void()> callback) override
    {
        return std::make_unique<VirtualAlarm>(*this, nextIndex_++, std::move(callback));
    }

    // Time since the clock was made; the clock starts at an arbitrary moment.
    Milliseconds Elapsed() const { return std::chrono::duration_cast<Milliseconds>(now_ - start_); }
    TimePoint Start() const { return start_; }

    void SetTies(Ties ties) { ties_ = ties; }
    // Alarms are numbered in the order of their creation, from 0.
    void Refuse(int alarmIndex, bool refuse = true)
    {
        if (refuse)
            refused_.insert(alarmIndex);
        else
            refused_.erase(alarmIndex);
    }

    // Moves the clock on, firing every alarm that falls due on the way, in order, each at its moment.
    void Advance(Milliseconds duration) { AdvanceTo(now_ + duration); }
    void AdvanceTo(TimePoint end)
    {
        while (VirtualAlarm* alarm = NextDue(end)) {
            now_ = std::max(now_, alarm->due_);
            alarm->armed_ = false;
            alarm->callback_();
        }
        now_ = std::max(now_, end);
    }
    // Moves the clock on while the user-interface thread is busy: nothing fires until the next Advance.
    void Stall(Milliseconds duration) { now_ += duration; }

private:
    class VirtualAlarm final : public platform::Alarm {
    public:
        VirtualAlarm(VirtualClock& clock, int index, std::function<void()> callback)
                : clock_(clock), index_(index), callback_(std::move(callback))
        {
            clock_.alarms_.push_back(this);
        }
        ~VirtualAlarm() override { std::erase(clock_.alarms_, this); }
        bool Set(TimePoint due) override
        {
            armed_ = !clock_.refused_.contains(index_);
            due_ = due;
            return armed_;
        }
        void Cancel() override { armed_ = false; }

        VirtualClock& clock_;
        const int index_;
        std::function<void()> callback_;
        bool armed_ = false;
        TimePoint due_{};
    };

    VirtualAlarm* NextDue(TimePoint end) const
    {
        VirtualAlarm* next = nullptr;
        for (VirtualAlarm* alarm : alarms_) {
            if (!alarm->armed_ || alarm->due_ > end)
                continue;
            if (next == nullptr) {
                next = alarm;
                continue;
            }
            // Alarms overdue now, or due at the same moment, are ties.
            const bool tie = alarm->due_ == next->due_ || (alarm->due_ <= now_ && next->due_ <= now_);
            if ((!tie && alarm->due_ < next->due_) ||
                (tie &&
                 (ties_ == Ties::FirstCreatedFirst ? alarm->index_ < next->index_ : alarm->index_ > next->index_)))
                next = alarm;
        }
        return next;
    }

    const TimePoint start_ = TimePoint(std::chrono::hours(1));
    TimePoint now_ = start_;
    Ties ties_ = Ties::FirstCreatedFirst;
    int nextIndex_ = 0;
    std::vector<VirtualAlarm*> alarms_;
    std::set<int> refused_;
};
