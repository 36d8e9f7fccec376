#pragma once

#include "FrameClock.h"  // AudioClock

#include <cstdint>
#include <optional>
#include <utility>

namespace platform {

// Decides on which frame of the stream each clip starts.
//
// A run is a stretch of the stream whose frames follow one another without a break. The first clip of
// a run is placed by the device's clock: on the frame that sounds at its due time plus the output's
// constant latency, or on the first frame still to come if that one has already gone. Every later clip
// of the run is placed by arithmetic alone: the first clip's frame plus the time between the two due
// times, at the device's nominal rate. So clips due a whole number of seconds apart sound an exact
// number of frames apart, however the callbacks and the readings of the device's clock scatter, and
// however late each request comes as long as it comes within the latency.
//
// A device whose crystal runs a little faster or slower than the monotonic clock slowly moves the run
// away from the clock. A run whose frames come earlier than the clock's eats into the margin the
// requests have: once it is kMaxEarlySeconds ahead and a clip would find less than the run margin
// between the first frame still to come and its own, that clip starts a new run from the clock. A clip
// readied long before its frame has margin enough, so the run stays, however the clock's account steps,
// until its clips would sound before they are due (the whole latency ahead). A run that falls behind
// only delays the sound, and may fall kMaxLateSeconds behind. So requests never lose their margin over
// an hour's exercise, and a device that keeps the system's time, as sound servers without a sound card
// do, never starts a second run.
//
// The run's first clip fixes its grid, wherever it sounds. A stream still opening, a server just
// started or busy, a sink waking from suspend: each delays the first clip past where the clock's first
// readings put it, and the whole stream with it. So the run's distance from the clock is whatever the
// readings show over its first kSettleSeconds (and at its second clip, however long the interval), and
// after that a move of the distance away from the one last taken faster than any crystal drifts
// (kMaxDriftPerSecond, beyond the readings' own scatter, kStepNoiseSeconds), in one step or in several
// as a busy server's accounts wander, is a change of the account, which says nothing of the frames and
// is taken as the run's new distance. Neither moves a clip; only a slow drift starts a new run, as
// above. Single readings on a busy machine stray further than a run may fall behind, so the distance is
// the median of the last three clips, never one.
//
// A run's first clip also lies at least the run margin (kRunMarginSeconds, or none where the owner
// readies a run's later clips ahead) after the first frame still to come: where the server takes its
// data far ahead of the sound, the run starts that much later than the latency says, so that its later
// requests still have time to come.
//
// A run may begin before any clock says where the stream stands: its first clip then starts on the first
// frame still to come, its clips follow by arithmetic alone, and its first clip placed with a clock
// gives the run its distance from the clock, as the first clip of a run does otherwise.
//
// A grid can be held for the next run (HoldGrid): the delay from a clip's due time to its sound on the
// run before a break of the stream, or on the stream before a new one. When the next run's first clip
// is placed with a clock, it then lies that far after its due time, even on a frame that has gone (it
// cannot sound on the grid then, and its owner drops it, but the run's later clips keep the grid), so
// an exercise's beats stay on the grid its START beat fixed across a server's restart. A new stream's
// first accounts may lie off where the later ones settle, so over such a run's first kSettleSeconds
// each clip placed is moved back onto the held grid when the run has come more than
// kGridToleranceSeconds off it by the clock's account, and so is the run between clips when the
// accounts put it far off (Follow); the run's clips placed before then lie as far off it, and
// TakeShift() tells by how much, for their owner to move them. A run begun without a clock drops the
// held grid.
//
// A plain value type: no threads, no clock of its own, so one thread at a time uses it (the render
// core's audio thread).
class FramePlacement {
public:
    static constexpr double kMaxEarlySeconds = 0.005;
    static constexpr double kMaxLateSeconds = 0.010;
    static constexpr double kRunMarginSeconds = 0.015;
    static constexpr double kSettleSeconds = 5.0;
    static constexpr double kMaxDriftPerSecond = 0.001;
    static constexpr double kStepNoiseSeconds = 0.005;
    static constexpr double kGridToleranceSeconds = 0.0005;
    static constexpr double kFramesMovedSeconds = 0.050;

    // `latencyFrames` from a clip's due time to its frame; `runMarginFrames` as above.
    FramePlacement(int rate, std::int64_t latencyFrames, std::int64_t runMarginFrames) noexcept;

    // The stream's frames no longer follow on from the ones before (it rested, restarted, or lost
    // frames): the next clip starts a new run.
    void Interrupt() noexcept { inRun_ = false; }
    // Whether a run goes on, so that the next clip is placed by arithmetic alone.
    bool InRun() const noexcept { return inRun_; }
    // The seconds from a clip's due time to its sound on the present run, by the clock's account, or
    // the ones held for the next run; nothing without either.
    std::optional<double> GridDelay() const noexcept;
    // Holds `delaySeconds`, or no grid, for the next run as above; the next run to start forgets it.
    void HoldGrid(std::optional<double> delaySeconds) noexcept { heldDelay_ = delaySeconds; }
    // How many runs have started so far.
    std::uint64_t Runs() const noexcept { return runs_; }
    // Whether the present run began on a held grid: its clips belong to a grid fixed before the break, so
    // one whose frame has gone cannot sound on it.
    bool OnHeldGrid() const noexcept { return inRun_ && onHeldGrid_; }
    // The frames by which the run has moved back onto its held grid since the last call (positive: to
    // earlier frames); every clip placed on it before then belongs that much earlier.
    std::int64_t TakeShift() noexcept { return std::exchange(shift_, 0); }
    // Between clips: the clock's account of a clip already placed for `due` on a run begun on a held grid,
    // in its first kSettleSeconds; `heard` says whether any clip of the run has begun to sound. A stream
    // that plays nothing at first (a sink still starting) has accounts that put its frames that much early
    // until it plays, and every clip placed meanwhile would sound late, perhaps before the next clip is
    // placed. Where two accounts in a row put the run off the grid alike, by more than
    // kGridToleranceSeconds while none of its clips has been heard and by more than kFramesMovedSeconds
    // afterwards (beyond any stray of a busy server's accounts, a graph block among them), it moves back
    // onto it, as at a clip (TakeShift).
    void Follow(AudioClock::time_point due, double clockFrame, bool heard) noexcept;

    // The frame on which a clip due at `due` starts. `clockFrame` is the frame that the device's clock
    // places at `due`, or NaN while no clock says where the stream stands (a stream about to start from
    // a frame it has not yet moved past); `earliestFrame` the first frame not yet handed to the device.
    // A result before `earliestFrame` means the request came too late for its frame.
    std::int64_t Place(AudioClock::time_point due, double clockFrame, std::int64_t earliestFrame) noexcept;

    // Frames between two moments at `rate` frames per second, rounded to the nearest frame.
    static std::int64_t FramesBetween(AudioClock::time_point from, AudioClock::time_point to, int rate) noexcept;

private:
    // Notes how far the run lies behind the clock's frame at one clip; returns the median of the last three.
    double NoteDistance(double distance) noexcept;
    void StartRun(AudioClock::time_point due, std::int64_t frame, double byClock) noexcept;
    // Whether the distance from the clock came to `distance` at `due` from where it was last taken as the
    // run's faster than a crystal drifts.
    bool IsStep(double distance, AudioClock::time_point due) noexcept;

    int rate_;
    std::int64_t latencyFrames_;
    double maxEarlyFrames_;
    double maxLateFrames_;
    std::int64_t runMarginFrames_;
    bool inRun_ = false;
    bool anchored_ = false;  // Whether the run's distance from the clock is known.
    std::optional<double> heldDelay_;
    // Whether the run began on a held grid, and the distance from the clock that keeps it there.
    bool onHeldGrid_ = false;
    double gridOffset_ = 0.0;
    std::int64_t shift_ = 0;
    // How far off the held grid the last account that Follow() judged put the run, while it was too far.
    std::optional<double> followOff_;
    std::uint64_t runs_ = 0;
    AudioClock::time_point runDue_{};
    std::int64_t runFrame_ = 0;
    // How far the run lies behind the clock's frames: at first, how far its first clip lay behind the
    // clock's frame for it (a clip that came late keeps the rest of its run that far behind, so the grid
    // goes through the first beat as the listener heard it); then as the settling seconds and the steps
    // of the account show it.
    double runOffset_ = 0.0;
    // The due time of the clip at which runOffset_ was last taken: a change of the account is told from
    // a drift by how fast the distance has moved away from it since.
    AudioClock::time_point offsetDue_{};
    // The distances judged at the last few clips, with their due times, the oldest overwritten first.
    struct Judged {
        double distance = 0.0;
        AudioClock::time_point due{};
    };
    static constexpr int kRecent = 4;
    Judged recent_[kRecent] = {};
    int recentNext_ = 0;
    int recentCount_ = 0;
    // The run's distance from the clock at its latest clips after the first, newest last.
    double distances_[3] = {};
    int distanceCount_ = 0;
};

}  // namespace platform
