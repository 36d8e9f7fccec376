#include "BeatSchedule.h"

#include "platform/core/Events.h"

namespace platform {

BeatSchedule::BeatSchedule(SoundOutput& output) noexcept : output_(output)
{
    output_.KeepRunning(AnyTimerRunning());
}

void BeatSchedule::Played(std::span<const std::byte> image, TimePoint at) noexcept
{
    if (beatTimer_ != nullptr && nextBeat_ == at && !image.empty()) {
        // The tick's own request: the next beat plays what this one played.
        clip_ = image;
        Ready(beatTimer_->NextTick());
        return;
    }
    // Anything else cuts off what was readied after it; the output's Play() has withdrawn it.
    beatTimer_ = nullptr;
    nextBeat_.reset();
    clip_ = image;
    opening_ = image.empty() ? std::nullopt : std::optional(at);
}

void BeatSchedule::TimerChanged(const TimerChange& change) noexcept
{
    switch (change.kind) {
    case TimerChange::Kind::Started:
        if (beatTimer_ == nullptr && opening_ && *opening_ == EventTime()) {
            beatTimer_ = change.timer;
            // A clock tick due with a beat is counted before it, so that the beat's stop rule sees it.
            SetLastAmongTies(beatTimer_);
            opening_.reset();
            Ready(change.firstTick);
        }
        break;
    case TimerChange::Kind::Restarted:
        // A new interval starts the period anew from the change: the readied beat moves to its first tick.
        if (change.timer == beatTimer_)
            Ready(change.firstTick);
        break;
    case TimerChange::Kind::Stopped:
        if (change.timer == beatTimer_)
            Ready(std::nullopt);
        break;
    }
    output_.KeepRunning(AnyTimerRunning());
}

void BeatSchedule::Ready(std::optional<TimePoint> due) noexcept
{
    nextBeat_ = due;
    if (due) {
        output_.Expect(clip_, *due);
        return;
    }
    beatTimer_ = nullptr;
    output_.ForgetExpected();
}

}  // namespace platform
