#pragma once

#include "RenderCore.h"  // StreamTiming
#include "StreamClock.h"

#include <cstdint>

namespace platform {

// One account of a PipeWire stream's place, as the stream's process callback reads it (struct pw_time),
// in numbers of its own so that it can be tested without a server.
struct PipeWireReading {
    std::int64_t nowNs = 0;           // When the graph's cycle began, on the monotonic clock.
    std::int64_t graphRate = 0;       // The graph's ticks per second; the stream's frames may run at another.
    std::uint64_t ticks = 0;          // The graph's position at nowNs, in ticks.
    std::int64_t delay = 0;           // Ticks from the stream's next frame to the device.
    std::int64_t queuedFrames = 0;    // Stream frames handed over and not yet taken by the graph.
    std::int64_t bufferedFrames = 0;  // Stream frames held in the server's resampler.
};

// Turns the process callback's accounts into where the stream stands, for the render core.
//
// Each account is the graph driver's own: when its cycle began and how far its clock had come, so the
// accounts lie on a line to within the driver's timer; the frame clock's fit of them says where the
// stream stands. The graph takes the stream's frames at its own pace, so its position advances by
// exactly the frames of each block. When it advanced further, cycles passed the stream by (a busy
// machine kept the data thread waiting) and their sound is lost; the stream then skips as many frames
// (Skipped()) so that its later frames keep their places and a run's beats their distance. A jump back,
// a change of the graph's rate or a gap of more than kMaxSkipSeconds breaks the stream's timeline
// instead, and the block says so; so does an account far off the frame clock's line, since the path to
// the device then changed its delay.
//
// The audio thread's (libpipewire's data thread), but Reset() and Break() as StreamClock's.
class PipeWireTimeline {
public:
    explicit PipeWireTimeline(int rate) noexcept : rate_(rate), clock_(rate, StreamClock::OffLine::Breaks) {}

    // Keeper thread, while no block can be rendered: a new stream of `rate` frames per second.
    void Reset(int rate) noexcept;
    // Any thread: the stream starts or resumes, so the next block does not follow on.
    void Break() noexcept { clock_.Break(); }

    // Where the stream stands for the block of `frames` frames that follows the Skipped() frames after
    // `nextFrame`, the first frame not yet rendered.
    StreamTiming Read(const PipeWireReading& reading, std::int64_t nextFrame, int frames) noexcept;
    // How many frames, from `nextFrame` on, the graph passed by before this block: to be rendered and
    // thrown away before it.
    std::int64_t Skipped() const noexcept { return skipped_; }
    // The longest gap that is skipped rather than breaking the timeline.
    static constexpr double kMaxSkipSeconds = 1.0;

    // The frames between the stream's next frame and the sound in the last account; 0 before one.
    std::int64_t AheadFrames() const noexcept { return ahead_; }

private:
    int rate_;
    StreamClock clock_;
    bool havePrevious_ = false;
    std::uint64_t previousTicks_ = 0;
    std::int64_t previousGraphRate_ = 0;
    std::int64_t previousFrames_ = 0;
    std::int64_t ahead_ = 0;
    std::int64_t skipped_ = 0;
};

}  // namespace platform
