#include "StreamClock.h"

#include <limits>

namespace platform {

void StreamClock::Reset(int rate) noexcept
{
    clock_ = FrameClock(rate);
    untold_ = false;
    restarts_ = 0;
    Break();
}

void StreamClock::TakeBreak() noexcept
{
    if (pending_.exchange(false, std::memory_order_acq_rel)) {
        clock_.Interrupt();
        untold_ = true;
    }
}

void StreamClock::Observe(AudioClock::time_point when, std::int64_t frame) noexcept
{
    TakeBreak();
    clock_.Observe(when, frame);
}

StreamTiming StreamClock::At(AudioClock::time_point when) noexcept
{
    TakeBreak();
    StreamTiming timing;
    timing.when = when;
    timing.continuous = !untold_;
    untold_ = false;
    if (clock_.Restarts() != restarts_) {
        restarts_ = clock_.Restarts();
        timing.continuous = timing.continuous && offLine_ == OffLine::Steps;
    }
    timing.frame =
        clock_.HasEstimate() && !clock_.Interrupted() ? clock_.FrameAt(when) : std::numeric_limits<double>::quiet_NaN();
    return timing;
}

}  // namespace platform
