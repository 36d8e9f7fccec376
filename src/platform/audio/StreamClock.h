#pragma once

#include "FrameClock.h"
#include "RenderCore.h"  // StreamTiming

#include <atomic>
#include <cstdint>

namespace platform {

// A backend's one account of its stream: where its frames stand on the monotonic clock (a FrameClock's
// line through the backend's reports) and whether they follow on from the frames before. Every break of
// the stream (it opened, resumed, lost frames) goes through Break(), and the next timing read says so
// once; the render core then starts a new run, and the line starts afresh from the next report.
//
// A report far off the line means, by `offLine`, either that the frames themselves moved (the stream ran
// dry, or the path to the device changed its delay: a break) or only that the account stepped (a server
// whose accounts are coarse), which the render core tells from a drift on its own.
//
// Break() may come from any thread; everything else is the audio thread's, or the keeper's while no
// block can be rendered.
class StreamClock {
public:
    enum class OffLine { Breaks, Steps };

    StreamClock(int rate, OffLine offLine) noexcept : offLine_(offLine), clock_(rate) {}

    // Keeper thread, while no block can be rendered: a new stream of `rate` frames per second, whose first
    // block does not follow on.
    void Reset(int rate) noexcept;
    // Any thread: the stream's next frames do not follow on from the ones before.
    void Break() noexcept { pending_.store(true, std::memory_order_release); }

    // Audio thread: whether a break has come that no timing read has told yet.
    bool Breaking() const noexcept { return pending_.load(std::memory_order_acquire) || untold_; }
    // Audio thread: whether the line has had no report since the last break, so says nothing yet.
    bool Lost() const noexcept { return pending_.load(std::memory_order_acquire) || clock_.Interrupted(); }
    // Audio thread: reports that frame `frame` was handed to the device at `when`.
    void Observe(AudioClock::time_point when, std::int64_t frame) noexcept;
    // Audio thread: where the stream stands at `when`: the frame the line puts there, or NaN while Lost();
    // not continuous once after each break, and, for OffLine::Breaks, after a report left the line.
    StreamTiming At(AudioClock::time_point when) noexcept;

private:
    // Takes a break from any thread into the audio thread's own state.
    void TakeBreak() noexcept;

    const OffLine offLine_;
    std::atomic<bool> pending_{true};
    // The audio thread's own.
    FrameClock clock_;
    bool untold_ = false;
    int restarts_ = 0;  // The clock's restarts as last told.
};

}  // namespace platform
