#include "PipeWireTiming.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace platform {

StreamTiming PipeWireTimeline::Read(const PipeWireReading& reading, std::int64_t nextFrame, int frames) noexcept
{
    StreamTiming timing;
    timing.when = AudioClock::time_point(std::chrono::nanoseconds(reading.nowNs));
    timing.continuous = !std::exchange(interrupted_, false);
    const std::int64_t graphRate = reading.graphRate > 0 ? reading.graphRate : rate_;
    const auto toFrames = [this, graphRate](double ticks) { return ticks * rate_ / static_cast<double>(graphRate); };
    skipped_ = 0;
    if (timing.continuous && havePrevious_) {
        // Through a resampler the graph's advance matches the frames to within a tick.
        const double advanced =
            toFrames(static_cast<double>(static_cast<std::int64_t>(reading.ticks - previousTicks_)));
        const std::int64_t gap = std::llround(advanced - static_cast<double>(previousFrames_));
        const std::int64_t tolerance = graphRate == rate_ ? 0 : 1;
        if (graphRate != previousGraphRate_ || gap < -tolerance || gap > kMaxSkipSeconds * rate_) {
            timing.continuous = false;
        } else if (gap > tolerance) {
            skipped_ = gap;
        }
    }
    havePrevious_ = true;
    previousTicks_ = reading.ticks;
    previousGraphRate_ = graphRate;
    previousFrames_ = frames;

    ahead_ = std::llround(toFrames(static_cast<double>(reading.delay))) + reading.queuedFrames + reading.bufferedFrames;
    if (!timing.continuous) {
        clock_.Interrupt();
    }
    const int restarts = clock_.Restarts();
    clock_.Observe(timing.when, nextFrame + skipped_ - ahead_);
    // A line that no longer holds (the path to the device changed its delay) moves every later frame.
    if (clock_.Restarts() != restarts) {
        timing.continuous = false;
    }
    timing.frame = clock_.FrameAt(timing.when);
    return timing;
}

}  // namespace platform
