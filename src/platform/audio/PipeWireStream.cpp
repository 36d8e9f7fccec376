// The data thread's side of the output on PipeWire's own protocol: each cycle of the graph, where the
// stream stands and the next block rendered.

#include "PipeWireBackend.h"

#include <algorithm>

namespace platform::pipewire {

void PipeWireBackend::Process() noexcept
{
    const PipeWireConnection::Block block = connection_.Dequeue();
    if (block.samples == nullptr) {
        return;
    }
    int frames = block.maxFrames;
    if (block.requested != 0) {
        frames = static_cast<int>(std::min<std::uint64_t>(block.requested, static_cast<std::uint64_t>(frames)));
    }
    PipeWireReading reading;
    if (!connection_.ReadTime(reading)) {
        reading.nowNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(AudioClock::now().time_since_epoch()).count();
        reading.graphRate = rate_;
    }
    float* out = block.samples;
    if (!started_.load(std::memory_order_acquire)) {
        timeline_.Read(reading, 0, frames);
        std::fill(out, out + 2 * static_cast<std::size_t>(frames), 0.0f);
        if (firstAhead_.load(std::memory_order_relaxed) < 0) {
            firstFrames_.store(frames, std::memory_order_relaxed);
            firstAhead_.store(timeline_.AheadFrames(), std::memory_order_release);
            connection_.Notify();
        }
    } else {
        const StreamTiming timing = timeline_.Read(reading, core_->NextFrame(), frames);
        // Frames of the cycles that passed the stream by are rendered and lost, as their sound was.
        for (std::int64_t left = timeline_.Skipped(); left > 0;) {
            const int part =
                static_cast<int>(std::min<std::int64_t>(left, static_cast<std::int64_t>(skipBuffer_.size() / 2)));
            core_->Render(skipBuffer_.data(), part, timing);
            left -= part;
        }
        core_->Render(out, frames, timing);
    }
    connection_.Queue(block, frames);
}

}  // namespace platform::pipewire
