// The data thread's side of the output on PipeWire's own protocol: each cycle of the graph, where the
// stream stands and the next block rendered.

#include "PipeWireBackend.h"

#include <algorithm>
#include <cstring>

namespace platform::pipewire {

int PipeWireBackend::SignalWaiter(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) noexcept
{
    pw_thread_loop_signal(static_cast<PipeWireBackend*>(self)->loop_, false);
    return 0;
}

void PipeWireBackend::OnProcess(void* self) noexcept
{
    static_cast<PipeWireBackend*>(self)->Process();
}

void PipeWireBackend::Process() noexcept
{
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) {
        return;
    }
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr || data.chunk == nullptr) {
        pw_stream_queue_buffer(stream_, buffer);
        return;
    }
    int frames = static_cast<int>(data.maxsize / kFrameBytes);
    if (buffer->requested != 0) {
        frames = static_cast<int>(std::min<std::uint64_t>(buffer->requested, static_cast<std::uint64_t>(frames)));
    }
    pw_time time{};
    PipeWireReading reading;
    if (pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.rate.num != 0) {
        reading.nowNs = time.now;
        reading.graphRate = time.rate.denom / time.rate.num;
        reading.ticks = time.ticks;
        reading.delay = time.delay;
        reading.queuedFrames = static_cast<std::int64_t>(time.queued / kFrameBytes);
        reading.bufferedFrames = static_cast<std::int64_t>(time.buffered);
    } else {
        reading.nowNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(AudioClock::now().time_since_epoch()).count();
        reading.graphRate = rate_;
    }
    auto* out = static_cast<float*>(data.data);
    if (!started_.load(std::memory_order_acquire)) {
        timeline_.Read(reading, 0, frames);
        std::fill(out, out + 2 * static_cast<std::size_t>(frames), 0.0f);
        if (firstAhead_.load(std::memory_order_relaxed) < 0) {
            firstFrames_.store(frames, std::memory_order_relaxed);
            firstAhead_.store(timeline_.AheadFrames(), std::memory_order_release);
            // The keeper waits on the loop's thread, which this real-time thread must not lock.
            pw_loop_invoke(pw_thread_loop_get_loop(loop_), &SignalWaiter, 0, nullptr, 0, false, this);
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
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(kFrameBytes);
    data.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(stream_, buffer);
}

}  // namespace platform::pipewire
