#include "FrameClock.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// How strongly the fit leans towards the prior rate, in squared seconds of reports: a fit that has
// seen only a second or two of bursty callbacks would otherwise guess the rate wrong by a few tenths
// of a percent and place a beat a millisecond or more away from where the next one will land.
constexpr double kRatePriorWeight = 25.0;

// No device runs more than this share away from its nominal rate; a fit beyond it is noise.
constexpr double kMaxRateDeviation = 0.1;

double Seconds(AudioClock::duration d) noexcept
{
    return std::chrono::duration<double>(d).count();
}

}  // namespace

FrameClock::FrameClock(double nominalRate, double rateMemorySeconds, double offsetMemorySeconds) noexcept
        : nominal_(nominalRate), rateMemory_(rateMemorySeconds), offsetMemory_(offsetMemorySeconds)
{}

void FrameClock::StartLine(AudioClock::time_point when, std::int64_t frame) noexcept
{
    interrupted_ = false;
    anchorTime_ = when;
    anchorFrame_ = static_cast<double>(frame);
    sumW_ = 1.0;
    sumX_ = sumY_ = sumXX_ = sumXY_ = 0.0;
    nearW_ = 1.0;
    nearX_ = nearY_ = 0.0;
    offset_ = 0.0;
    slope_ = priorSlope_;
    observed_ = true;
}

void FrameClock::Observe(AudioClock::time_point when, std::int64_t frame) noexcept
{
    if (!observed_) {
        StartLine(when, frame);
        return;
    }
    if (interrupted_) {
        priorSlope_ = slope_;
        StartLine(when, frame);
        return;
    }

    const double d = Seconds(when - anchorTime_);
    // Moving the anchor along the nominal line leaves every stored y unchanged; only x shifts by d.
    const double nextAnchorFrame = anchorFrame_ + nominal_ * d;
    const double y = static_cast<double>(frame) - nextAnchorFrame;
    const double predicted = offset_ + slope_ * d;
    if (std::abs(y - predicted) > kRestartDistanceSeconds * nominal_) {
        priorSlope_ = slope_;
        ++restarts_;
        StartLine(when, frame);
        return;
    }

    // Older reports fade with their age, so a slow change in the device's behaviour is followed.
    const double keep = d > 0.0 ? std::exp(-d / rateMemory_) : 1.0;
    sumW_ *= keep;
    sumX_ *= keep;
    sumY_ *= keep;
    sumXX_ *= keep;
    sumXY_ *= keep;
    sumXX_ += d * (d * sumW_ - 2.0 * sumX_);
    sumXY_ -= d * sumY_;
    sumX_ -= d * sumW_;

    const double keepNear = d > 0.0 ? std::exp(-d / offsetMemory_) : 1.0;
    nearW_ *= keepNear;
    nearX_ *= keepNear;
    nearY_ *= keepNear;
    nearX_ -= d * nearW_;

    // The new report sits at x = 0, so it adds only to the weights and to the sums of y.
    sumW_ += 1.0;
    sumY_ += y;
    nearW_ += 1.0;
    nearY_ += y;

    anchorTime_ = when;
    anchorFrame_ = nextAnchorFrame;
    Solve();
}

void FrameClock::Solve() noexcept
{
    // Weighted least squares for y = offset + slope * x, with a penalty on the slope's distance from
    // the prior rate that stands in for the reports not yet seen.
    const double a11 = sumW_;
    const double a12 = sumX_;
    const double a22 = sumXX_ + kRatePriorWeight;
    const double b1 = sumY_;
    const double b2 = sumXY_ + kRatePriorWeight * priorSlope_;
    const double det = a11 * a22 - a12 * a12;
    if (!(det > 0.0)) {
        return;
    }
    double slope = (a11 * b2 - a12 * b1) / det;
    const double limit = kMaxRateDeviation * nominal_;
    slope = std::clamp(slope, -limit, limit);
    slope_ = slope;
    // Where the recent reports lie around a line of that rate.
    offset_ = (nearY_ - slope * nearX_) / nearW_;
}

double FrameClock::FrameAt(AudioClock::time_point when) const noexcept
{
    if (!observed_) {
        return 0.0;
    }
    const double x = Seconds(when - anchorTime_);
    return anchorFrame_ + nominal_ * x + offset_ + slope_ * x;
}

AudioClock::time_point FrameClock::TimeOf(double frame) const noexcept
{
    if (!observed_) {
        return AudioClock::time_point::max();
    }
    const double x = (frame - anchorFrame_ - offset_) / (nominal_ + slope_);
    // Far beyond any time a device reaches, the answer saturates rather than overflow.
    constexpr double kLimitSeconds = 1e9;
    return anchorTime_ + std::chrono::duration_cast<AudioClock::duration>(
                             std::chrono::duration<double>(std::clamp(x, -kLimitSeconds, kLimitSeconds)));
}

}  // namespace platform
