#pragma once

#include "SoundOutput.h"
#include "platform/core/Clock.h"
#include "platform/system/Timers.h"

#include <cstddef>
#include <optional>
#include <span>

namespace platform {

// The beats of the exercise that runs, as the user-interface thread knows them: which timer's ticks are
// the beats, when the next one is due and which clip it plays. Each beat is readied on the output a
// whole period ahead (SoundOutput::Expect), so that it keeps its frame however late this thread gets to
// the tick; the tick's own request then only confirms it or changes the clip. The beat follows a new
// interval and is withdrawn once its timer stops. The output's stream is kept running while any timer
// ticks, since only an unbroken stream keeps the beats an exact number of frames apart.
//
// A clip played outside a beat opens one when the same event goes on to start a timer (START plays the
// START beat, then starts the beat timer before the clock): the first timer started takes it, and its
// ticks go after any other timer's due at the same moment (SetLastAmongTies).
//
// User-interface thread only; `output` must outlive the schedule.
class BeatSchedule {
public:
    // Keeps the output's stream running from now on while any timer ticks.
    explicit BeatSchedule(SoundOutput& output) noexcept;

    // Tells the schedule that `image` (empty: silence) was handed to the output for the event at `at`.
    // The schedule keeps the span to ready the next beats with, so the bytes follow
    // SoundOutput::Play()'s rule.
    void Played(std::span<const std::byte> image, TimePoint at) noexcept;
    // Tells the schedule what a timer has just done; the timers' hook. Readies, moves or withdraws the
    // beat on the output, and keeps its stream running while any timer ticks.
    void TimerChanged(const TimerChange& change) noexcept;

    // When the beat readied last is due; nothing while no beat is readied.
    std::optional<TimePoint> NextBeat() const noexcept { return nextBeat_; }

private:
    // Readies the clip for the beat due at `due`, or withdraws the readied one when there is none.
    void Ready(std::optional<TimePoint> due) noexcept;

    SoundOutput& output_;
    const TTimer* beatTimer_ = nullptr;
    std::optional<TimePoint> nextBeat_;
    std::span<const std::byte> clip_;
    // The event at which a clip was played outside a beat, while a timer it starts may take it.
    std::optional<TimePoint> opening_;
};

}  // namespace platform
