#include "FramePlacement.h"

#include <algorithm>
#include <cmath>

namespace platform {

FramePlacement::FramePlacement(int rate, std::int64_t latencyFrames) noexcept
    : rate_(rate)
    , latencyFrames_(latencyFrames)
    , maxEarlyFrames_(kMaxEarlySeconds * rate)
    , maxLateFrames_(kMaxLateSeconds * rate)
    , maxSettleFrames_(kMaxSettleSeconds * rate)
    , runMarginFrames_(std::llround(kRunMarginSeconds * rate))
{
}

std::int64_t FramePlacement::FramesBetween(AudioClock::time_point from, AudioClock::time_point to, int rate) noexcept
{
    // Nanoseconds times frames per second overflow 64 bits only after centuries, but a wild time point
    // must not wrap: the product is taken in 128 bits and rounded half away from zero.
    const __int128 product = static_cast<__int128>(std::chrono::nanoseconds(to - from).count()) * rate;
    constexpr __int128 kBillion = 1'000'000'000;
    const __int128 rounded = product >= 0 ? (product + kBillion / 2) / kBillion : -((-product + kBillion / 2) / kBillion);
    constexpr __int128 kLimit = INT64_MAX / 4;
    return static_cast<std::int64_t>(std::clamp(rounded, -kLimit, kLimit));
}

std::int64_t FramePlacement::Place(AudioClock::time_point due, double clockFrame, std::int64_t earliestFrame) noexcept
{
    const double limit = static_cast<double>(INT64_MAX / 4);
    const double byClock = std::isfinite(clockFrame) ? std::clamp(clockFrame, -limit, limit) + static_cast<double>(latencyFrames_)
                                                     : static_cast<double>(earliestFrame);
    if (inRun_) {
        const std::int64_t byRun = runFrame_ + FramesBetween(runDue_, due, rate_);
        const double drift = static_cast<double>(byRun) - byClock - runOffset_;
        if (!settled_ && std::abs(drift) <= maxSettleFrames_) {
            settled_ = true;
            runOffset_ += drift;
            return byRun;
        }
        if (settled_ && drift >= -maxEarlyFrames_ && drift <= maxLateFrames_) {
            return byRun;
        }
    }
    const std::int64_t frame = std::max<std::int64_t>(std::llround(byClock), earliestFrame + runMarginFrames_);
    inRun_ = true;
    settled_ = false;
    ++runs_;
    runDue_ = due;
    runFrame_ = frame;
    runOffset_ = static_cast<double>(frame) - byClock;
    return frame;
}

}  // namespace platform
