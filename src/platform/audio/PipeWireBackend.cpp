#include "PipeWireBackend.h"

#include "PipeWireSocket.h"
#include "WaveImage.h"

#include <algorithm>

namespace platform::pipewire {

bool PipeWireBackend::Open(RenderCore& core) noexcept
{
    if (!PipeWireSocketPresent()) {
        return false;
    }
    core_ = &core;
    started_.store(false, std::memory_order_relaxed);
    firstAhead_.store(-1, std::memory_order_relaxed);
    if (!connection_.Start()) {
        Close();
        return false;
    }
    bool ok = false;
    {
        PipeWireConnection::Lock lock(connection_);
        ok = connection_.ConnectToSink();
        if (ok) {
            const int graphRate = connection_.GraphRate();
            rate_ = graphRate >= kMinDeviceRate && graphRate <= kMaxWaveSampleRate ? graphRate : kFallbackRate;
            timeline_.Reset(rate_);
            const int quantum = std::max(connection_.MinQuantum(), kQuantumAt48k * rate_ / 48000);
            // The first block tells how far ahead of the sound the stream's frames are rendered; the core's
            // latency must cover that.
            ok = connection_.ConnectStream(rate_, quantum, *this) && connection_.WaitForNotice();
        }
        if (ok) {
            connection_.RaiseDataThreadPriority(kAudioThreadPriority);
            // A block's frames sound from `ahead` frames after its cycle began to a block later, and a
            // request may come just after a cycle began: its clip can sound no sooner than that. That block
            // is the most of the delay, so the margin for the requests' lateness is the short one.
            const std::int64_t ahead = firstAhead_.load(std::memory_order_acquire);
            core.Start(rate_, static_cast<int>(ahead) + firstFrames_.load(std::memory_order_relaxed), 0,
                       RenderCore::Margin::Short);
            timeline_.Break();
            started_.store(true, std::memory_order_release);
        }
    }
    if (!ok) {
        Close();
        return false;
    }
    return true;
}

bool PipeWireBackend::Reachable() const noexcept
{
    return PipeWireSocketPresent();
}

void PipeWireBackend::Resume() noexcept
{
    // Before the graph calls the stream again, so that its first block says it does not follow on.
    timeline_.Break();
    connection_.SetActive(true);
}

void PipeWireBackend::Close() noexcept
{
    if (!connection_.Started()) {
        return;
    }
    connection_.Close();
    started_.store(false, std::memory_order_relaxed);
}

}  // namespace platform::pipewire

namespace platform {

std::unique_ptr<AudioBackend> CreatePipeWireBackend()
{
    return std::make_unique<pipewire::PipeWireBackend>();
}

}  // namespace platform
