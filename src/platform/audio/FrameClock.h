#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

using AudioClock = std::chrono::steady_clock;

// Maps the monotonic clock onto a sound device's frame counter.
//
// Each audio callback reports when it ran and the number of the first frame it renders. Those reports
// are noisy: a sound server asks for buffers in bursts, so single reports scatter by milliseconds. And
// the line itself moves now and then: after an underrun the server plays every later frame a little
// later. So the clock fits a straight line, frame = a + b * time, in two parts. The rate b is a property
// of the device's crystal and changes only very slowly, so it is measured over a long memory
// (`rateMemorySeconds`), and held close to the device's nominal rate until enough reports have come
// in, because real devices keep their nominal rate to a small fraction of a percent. The position a is
// the weighted mean of the reports around that rate over a short memory (`offsetMemorySeconds`): long
// enough to average the bursts away, short enough to follow the line when it moves.
//
// A report far off the line (a long stall, a device that restarted its stream, a stream held while
// idle) means the old line no longer holds: the clock then starts a new line from that report, keeping
// the rate it learnt.
//
// A plain value type with no threads and no clock of its own, so tests can feed it any history; one
// thread at a time uses it (a backend's audio thread).
class FrameClock {
public:
    static constexpr double kDefaultRateMemorySeconds = 20.0;
    static constexpr double kDefaultOffsetMemorySeconds = 1.5;
    // A report this far from the line, in seconds, starts a new line.
    static constexpr double kRestartDistanceSeconds = 0.04;

    explicit FrameClock(double nominalRate, double rateMemorySeconds = kDefaultRateMemorySeconds,
                        double offsetMemorySeconds = kDefaultOffsetMemorySeconds) noexcept;

    // Tells the clock that the stream was interrupted (it ran dry, or was restarted): the next report
    // starts a new line, keeping the rate learnt so far.
    void Interrupt() noexcept { interrupted_ = true; }
    // Whether the clock was interrupted and has had no report since.
    bool Interrupted() const noexcept { return interrupted_; }

    // Reports that the frame numbered `frame` was handed to the device at `when`.
    void Observe(AudioClock::time_point when, std::int64_t frame) noexcept;

    // Whether any report has come in.
    bool HasEstimate() const noexcept { return observed_; }

    // The frame that the line places at `when`; 0 before the first report.
    double FrameAt(AudioClock::time_point when) const noexcept;

    // The time at which the line places `frame`; AudioClock::time_point::max() before the first report.
    AudioClock::time_point TimeOf(double frame) const noexcept;

    // The measured rate of the frame counter in frames per second of the monotonic clock.
    double FramesPerSecond() const noexcept { return nominal_ + slope_; }

    // How many times the clock has started a new line because a report was far off the old one.
    int Restarts() const noexcept { return restarts_; }

private:
    void StartLine(AudioClock::time_point when, std::int64_t frame) noexcept;
    void Solve() noexcept;

    double nominal_;
    double rateMemory_;
    double offsetMemory_;
    bool observed_ = false;
    bool interrupted_ = false;
    int restarts_ = 0;

    // The line is kept relative to an anchor that moves to each new report along the nominal rate, so
    // the numbers stay small: x is seconds since the anchor, y the frames beyond the nominal line.
    AudioClock::time_point anchorTime_{};
    double anchorFrame_ = 0.0;
    double sumW_ = 0.0;
    double sumX_ = 0.0;
    double sumY_ = 0.0;
    double sumXX_ = 0.0;
    double sumXY_ = 0.0;
    // The same sums of weight, x and y over the short memory, for the position of the line.
    double nearW_ = 0.0;
    double nearX_ = 0.0;
    double nearY_ = 0.0;

    double priorSlope_ = 0.0;  // The rate the fit leans towards, as frames per second beyond nominal.
    double offset_ = 0.0;      // The line at the anchor, in frames beyond the anchor frame.
    double slope_ = 0.0;       // The fitted rate, in frames per second beyond nominal.
};

}  // namespace platform
