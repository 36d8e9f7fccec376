#include "RenderCore.h"

#include "WaveImage.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform {

RenderCore::RenderCore(const Settings& settings) : settings_(settings) {}

void RenderCore::Start(int rate, int extraLatency, int rewriteFrames) noexcept
{
    if (rate > 0) {
        const auto frames = [rate](std::chrono::milliseconds d) {
            return std::llround(std::chrono::duration<double>(d).count() * rate);
        };
        player_.Reset(rate, rewriteFrames);
        rewriteFrames_ = rewriteFrames;
        placement_ = FramePlacement(rate, frames(settings_.latency) + extraLatency);
        idleFrames_ = frames(settings_.idleHold);
        frame_ = 0;
        quietSince_ = 0;
        wantsRest_.store(false, std::memory_order_release);
        // Requests made for the stream before this one would only sound as stale beats.
        Request stale;
        while (queue_.Pop(stale)) {
        }
    }
    rate_.store(rate, std::memory_order_release);
}

void RenderCore::SetRestNotifier(void (*notify)(void*), void* context) noexcept
{
    notify_ = notify;
    notifyContext_ = context;
}

const ResamplingFilter* RenderCore::FilterFor(int inRate, int outRate) noexcept
{
    for (const auto& filter : filters_) {
        if (filter->InRate() == inRate && filter->OutRate() == outRate) {
            return filter.get();
        }
    }
    try {
        filters_.push_back(std::make_unique<ResamplingFilter>(inRate, outRate));
        return filters_.back().get();
    } catch (...) {
        return nullptr;
    }
}

void RenderCore::Post(std::span<const std::byte> image, AudioClock::time_point due) noexcept
{
    const int rate = Rate();
    if (rate == 0) {
        // Nothing can sound without a stream, and a request kept for one that comes back later would
        // only be a stale beat.
        return;
    }
    Request request;
    request.due = due;
    if (!image.empty()) {
        if (const std::optional<WaveClip> clip = ReadWaveImage(image)) {
            request.source.clip = *clip;
            if (clip->sampleRate != rate) {
                request.source.filter = FilterFor(clip->sampleRate, rate);
            }
            request.hasClip = clip->sampleRate == rate || request.source.filter != nullptr;
        }
    }
    queue_.Push(request);
}

std::int64_t RenderCore::Place(const StreamTiming& timing, std::int64_t earliest) noexcept
{
    if (!timing.continuous) {
        placement_.Interrupt();
    }
    const double rate = rate_.load(std::memory_order_relaxed);
    // Frames further back than the backend said it can take back are out of reach.
    earliest = std::clamp(earliest, frame_ - rewriteFrames_, frame_);
    std::int64_t first = frame_;
    Request request;
    while (queue_.Pop(request)) {
        placed_ = true;
        const double clockFrame = timing.frame + std::chrono::duration<double>(request.due - timing.when).count() * rate;
        const std::uint64_t runsBefore = placement_.Runs();
        const std::int64_t wanted = placement_.Place(request.due, clockFrame, earliest);
        if (placement_.Runs() != runsBefore) {
            runs_.fetch_add(1, std::memory_order_relaxed);
        }
        switch (player_.Schedule(request.hasClip ? &request.source : nullptr, wanted, earliest)) {
        case ClipPlayer::Outcome::OnTime:
            onTime_.fetch_add(1, std::memory_order_relaxed);
            break;
        case ClipPlayer::Outcome::Late:
            late_.fetch_add(1, std::memory_order_relaxed);
            break;
        case ClipPlayer::Outcome::Dropped:
            dropped_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        first = std::min(first, std::max(wanted, earliest));
    }
    return first;
}

void RenderCore::RenderAgain(float* out, std::int64_t first) noexcept
{
    player_.Render(out, first, static_cast<int>(frame_ - first));
}

void RenderCore::Render(float* out, int frames, const StreamTiming& timing) noexcept
{
    Place(timing, frame_);
    player_.Render(out, frame_, frames);
    frame_ += frames;
    blocks_.fetch_add(1, std::memory_order_relaxed);

    const bool placed = std::exchange(placed_, false);
    if (placed || player_.ActiveVoices() > 0 || keepRunning_.load(std::memory_order_acquire)) {
        quietSince_ = frame_;
        wantsRest_.store(false, std::memory_order_release);
    } else if (frame_ - quietSince_ >= idleFrames_ && !wantsRest_.load(std::memory_order_relaxed)) {
        wantsRest_.store(true, std::memory_order_release);
        if (notify_ != nullptr) {
            notify_(notifyContext_);
        }
    }
}

RenderCore::Counters RenderCore::GetCounters() const noexcept
{
    Counters counters;
    counters.blocks = blocks_.load(std::memory_order_relaxed);
    counters.onTime = onTime_.load(std::memory_order_relaxed);
    counters.late = late_.load(std::memory_order_relaxed);
    counters.dropped = dropped_.load(std::memory_order_relaxed);
    counters.runs = runs_.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace platform
