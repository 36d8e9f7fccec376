/*
 * Turns each graph reading into the stream's position on the frame clock. It compares how far the
 * graph came with the frames of the block before, then follows on, skips frames or breaks the
 * timeline. Each Read() keeps its reading for the next comparison, so it must be called once per
 * block, in order.
 */
#include "PipeWireTiming.h"

#include <cmath>
#include <cstdlib>

namespace platform {

void PipeWireTimeline::Reset(int rate) noexcept
{
    rate_ = rate;
    clock_.Reset(rate);
    havePrevious_ = false;
    ahead_ = 0;
    skipped_ = 0;
}

StreamTiming PipeWireTimeline::Read(const PipeWireReading& reading, std::int64_t nextFrame, int frames) noexcept
{
    const AudioClock::time_point when = AudioClock::time_point(std::chrono::nanoseconds(reading.nowNs));
    bool continuous = !clock_.Breaking();
    const std::int64_t graphRate = reading.graphRate > 0 ? reading.graphRate : rate_;
    const auto toFrames = [this, graphRate](double ticks) { return ticks * rate_ / static_cast<double>(graphRate); };
    skipped_ = 0;
    if (continuous && havePrevious_) {
        // Through a resampler the graph's advance matches the frames to within a tick.
        const double advanced =
            toFrames(static_cast<double>(static_cast<std::int64_t>(reading.ticks - previousTicks_)));
        // With both rates at 48000, an advance of 2048 ticks after a block of 1024 frames leaves a
        // gap of 1024 to skip. With frames at 44100, 1024 ticks are 940.8 frames, so a block of
        // 941 rounds to no gap.
        const std::int64_t gap = std::llround(advanced - static_cast<double>(previousFrames_));
        const std::int64_t tolerance = graphRate == rate_ ? 0 : 1;
        if (graphRate != previousGraphRate_ || gap < -tolerance || gap > kMaxSkipSeconds * rate_) {
            continuous = false;
        } else if (gap > tolerance) {
            skipped_ = gap;
        }
    }
    havePrevious_ = true;
    previousTicks_ = reading.ticks;
    previousGraphRate_ = graphRate;
    previousFrames_ = frames;

    ahead_ = std::llround(toFrames(static_cast<double>(reading.delay))) + reading.queuedFrames + reading.bufferedFrames;
    if (!continuous) {
        clock_.Break();
    }
    // A line that no longer holds (the path to the device changed its delay) moves every later frame.
    clock_.Observe(when, nextFrame + skipped_ - ahead_);
    return clock_.At(when);
}

}  // namespace platform
