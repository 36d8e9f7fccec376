#include "FramePlacement.h"

#include <algorithm>
#include <cmath>

namespace platform {

FramePlacement::FramePlacement(int rate, std::int64_t latencyFrames, std::int64_t runMarginFrames) noexcept
        : rate_(rate), latencyFrames_(latencyFrames), maxEarlyFrames_(kMaxEarlySeconds * rate),
          maxLateFrames_(kMaxLateSeconds * rate), runMarginFrames_(runMarginFrames)
{}

std::int64_t FramePlacement::FramesBetween(AudioClock::time_point from, AudioClock::time_point to, int rate) noexcept
{
    // Nanoseconds times frames per second overflow 64 bits only after centuries, but a wild time point
    // must not wrap: the product is taken in 128 bits and rounded half away from zero.
    const __int128 product = static_cast<__int128>(std::chrono::nanoseconds(to - from).count()) * rate;
    constexpr __int128 kBillion = 1'000'000'000;
    const __int128 rounded =
        product >= 0 ? (product + kBillion / 2) / kBillion : -((-product + kBillion / 2) / kBillion);
    constexpr __int128 kLimit = INT64_MAX / 4;
    return static_cast<std::int64_t>(std::clamp(rounded, -kLimit, kLimit));
}

std::optional<double> FramePlacement::GridDelay() const noexcept
{
    if (inRun_ && anchored_) {
        return (static_cast<double>(latencyFrames_) + runOffset_) / rate_;
    }
    return heldDelay_;
}

std::int64_t FramePlacement::Place(AudioClock::time_point due, double clockFrame, std::int64_t earliestFrame) noexcept
{
    const double limit = static_cast<double>(INT64_MAX / 4);
    const bool clocked = std::isfinite(clockFrame);
    const double byClock = clocked ? std::clamp(clockFrame, -limit, limit) + static_cast<double>(latencyFrames_)
                                   : static_cast<double>(earliestFrame);
    if (inRun_) {
        std::int64_t byRun = runFrame_ + FramesBetween(runDue_, due, rate_);
        if (!clocked) {
            return byRun;
        }
        if (!anchored_) {
            anchored_ = true;
            runOffset_ = static_cast<double>(byRun) - byClock;
            offsetDue_ = due;
            recentCount_ = 0;
            return byRun;
        }
        double distance = NoteDistance(static_cast<double>(byRun) - byClock);
        const bool settling = distanceCount_ == 1 || due - runDue_ < std::chrono::duration<double>(kSettleSeconds);
        if (onHeldGrid_ && settling && std::abs(distance - gridOffset_) > kGridToleranceSeconds * rate_) {
            // Back onto the grid the run was begun on, by the clock's latest account.
            const std::int64_t shift = std::llround(distance - gridOffset_);
            runFrame_ -= shift;
            shift_ += shift;
            byRun -= shift;
            for (double& d : distances_) {
                d -= static_cast<double>(shift);
            }
            distance -= static_cast<double>(shift);
        }
        const bool step = IsStep(distance, due);
        const double drift = distance - runOffset_;
        // A run ahead of the clock is only a danger to the margin of the request it places: a clip
        // readied a whole interval ahead keeps its run however the clock's account of the stream steps.
        const bool shortOfMargin = byRun < earliestFrame + runMarginFrames_;
        const bool outOfMargin = drift < -maxEarlyFrames_ && shortOfMargin;
        // The second clip always settles the run, however long the interval; later ones within the first
        // seconds. The grid stays where the first clip sounded.
        if ((settling || step) && !outOfMargin) {
            runOffset_ = distance;
            offsetDue_ = due;
            return byRun;
        }
        // Its clips never sound before they are due, though.
        const bool tooEarly = drift < -static_cast<double>(latencyFrames_) || outOfMargin;
        if (!tooEarly && drift <= maxLateFrames_) {
            return byRun;
        }
    }
    if (heldDelay_ && clocked) {
        const double byGrid = std::clamp(clockFrame, -limit, limit) + *heldDelay_ * rate_;
        StartRun(due, std::llround(byGrid), byClock);
        anchored_ = true;
        onHeldGrid_ = true;
        gridOffset_ = runOffset_;
        return runFrame_;
    }
    StartRun(due, std::max<std::int64_t>(std::llround(byClock), earliestFrame + runMarginFrames_), byClock);
    anchored_ = clocked;
    return runFrame_;
}

void FramePlacement::Follow(AudioClock::time_point due, double clockFrame, bool heard) noexcept
{
    if (!inRun_ || !anchored_ || !onHeldGrid_ || !std::isfinite(clockFrame) ||
        due - runDue_ >= std::chrono::duration<double>(kSettleSeconds)) {
        followOff_.reset();
        return;
    }
    const double byRun = static_cast<double>(runFrame_ + FramesBetween(runDue_, due, rate_));
    const double off = byRun - (clockFrame + static_cast<double>(latencyFrames_)) - gridOffset_;
    // Before any clip of the run is heard, moving it changes no interval: it follows the accounts as
    // closely as the held grid's tolerance; afterwards only where the frames themselves moved.
    const double noise = (heard ? kFramesMovedSeconds : kGridToleranceSeconds) * rate_;
    if (std::abs(off) <= noise) {
        followOff_.reset();
        return;
    }
    if (!followOff_ || std::abs(off - *followOff_) > noise) {
        // One account alone may stray that far; the next one says whether the frames moved.
        followOff_ = off;
        return;
    }
    followOff_.reset();
    const std::int64_t shift = std::llround(off);
    runFrame_ -= shift;
    shift_ += shift;
    // The accounts before said where the frames were not: the run's distance from the clock is the held
    // grid's, judged afresh from here.
    runOffset_ = gridOffset_;
    offsetDue_ = due;
    distanceCount_ = 0;
    recentCount_ = 0;
}

void FramePlacement::StartRun(AudioClock::time_point due, std::int64_t frame, double byClock) noexcept
{
    inRun_ = true;
    shift_ = 0;
    followOff_.reset();
    heldDelay_.reset();
    onHeldGrid_ = false;
    ++runs_;
    runDue_ = due;
    runFrame_ = frame;
    runOffset_ = static_cast<double>(frame) - byClock;
    offsetDue_ = due;
    recentCount_ = 0;
    distanceCount_ = 0;
}

bool FramePlacement::IsStep(double distance, AudioClock::time_point due) noexcept
{
    const auto fasterThanDrift = [&](double from, AudioClock::time_point since) {
        const double seconds = std::abs(std::chrono::duration<double>(due - since).count());
        return std::abs(distance - from) > (kStepNoiseSeconds + kMaxDriftPerSecond * seconds) * rate_;
    };
    // Since the distance was last taken as the run's, or over the last few clips, for a wander that has
    // only begun after a long quiet stretch.
    bool step = fasterThanDrift(runOffset_, offsetDue_);
    if (recentCount_ > 0) {
        const Judged& oldest = recent_[(recentNext_ + kRecent - recentCount_) % kRecent];
        step = step || fasterThanDrift(oldest.distance, oldest.due);
    }
    recent_[recentNext_] = Judged{distance, due};
    recentNext_ = (recentNext_ + 1) % kRecent;
    recentCount_ = std::min(recentCount_ + 1, kRecent);
    return step;
}

double FramePlacement::NoteDistance(double distance) noexcept
{
    distances_[0] = distances_[1];
    distances_[1] = distances_[2];
    distances_[2] = distance;
    distanceCount_ = std::min(distanceCount_ + 1, 3);
    if (distanceCount_ < 3) {
        // Of one or two, the newest: there is nothing yet to outvote it.
        return distance;
    }
    return std::max(std::min(distances_[0], distances_[1]),
                    std::min(std::max(distances_[0], distances_[1]), distances_[2]));
}

}  // namespace platform
