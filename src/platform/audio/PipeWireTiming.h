#pragma once

#include "FrameClock.h"
#include "RenderCore.h"  // StreamTiming

#include <cstdint>

namespace platform {

// One account of a PipeWire stream's place, as the stream's process callback reads it (struct pw_time),
// in numbers of its own so that it can be tested without a server.
struct PipeWireReading {
    std::int64_t nowNs = 0;         // When the graph's cycle began, on the monotonic clock.
    std::int64_t graphRate = 0;     // The graph's ticks per second; the stream's frames may run at another.
    std::uint64_t ticks = 0;        // The graph's position at nowNs, in ticks.
    std::int64_t delay = 0;         // Ticks from the stream's next frame to the device.
    std::int64_t queuedFrames = 0;  // Stream frames handed over and not yet taken by the graph.
    std::int64_t bufferedFrames = 0;  // Stream frames held in the server's resampler.
};

// Turns the process callback's accounts into where the stream stands, for the render core.
//
// Each account is the graph driver's own: when its cycle began and how far its clock had come, so the
// accounts lie on a line to within the driver's timer; the frame clock's fit of them says where the stream
// stands. The frames the stream hands over follow one another without a gap for as long as the graph's
// position advances by exactly the frames taken in each cycle; a cycle skipped, or a driver whose clock
// jumped, breaks the stream's timeline, and the block after it says so.
//
// A plain value type for the audio thread alone.
class PipeWireTimeline {
public:
    explicit PipeWireTimeline(int rate) noexcept : rate_(rate), clock_(rate) {}

    // The stream starts or resumes: the next block does not follow on.
    void Interrupt() noexcept { interrupted_ = true; }

    // Where the stream stands for the block of `frames` frames whose first frame is `nextFrame`.
    StreamTiming Read(const PipeWireReading& reading, std::int64_t nextFrame, int frames) noexcept;

    // The frames between the stream's next frame and the sound in the last account; 0 before one.
    std::int64_t AheadFrames() const noexcept { return ahead_; }

private:
    int rate_;
    FrameClock clock_;
    bool interrupted_ = true;
    bool havePrevious_ = false;
    std::uint64_t previousTicks_ = 0;
    std::int64_t previousGraphRate_ = 0;
    std::int64_t previousFrames_ = 0;
    std::int64_t ahead_ = 0;
};

}  // namespace platform
