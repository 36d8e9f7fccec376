#include "Resampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace platform {
namespace {

// The stopband attenuation the Kaiser window's shape is chosen for, in decibels: enough to keep every
// image and alias of a full-scale clip below the 16-bit noise floor of the clip itself.
constexpr double kStopbandAttenuation = 90.0;

// The modified Bessel function of the first kind, order zero, by its power series, which converges
// quickly for the arguments a Kaiser window needs (up to about 10).
double BesselI0(double x)
{
    const double quarterSquare = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 200 && term > sum * 1e-17; ++k) {
        term *= quarterSquare / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

double Sinc(double x)
{
    if (std::abs(x) < 1e-12) {
        return 1.0;
    }
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

ResamplingFilter::ResamplingFilter(int inRate, int outRate) : inRate_(inRate), outRate_(outRate)
{
    const int divisor = std::gcd(inRate, outRate);
    step_ = inRate / divisor;
    den_ = outRate / divisor;

    // The filter is designed at the input rate. Its width and cutoff scale with the lower of the two
    // rates, so downsampling gets a proportionally longer filter with a proportionally lower cutoff.
    const double lowerShare = std::min(1.0, static_cast<double>(outRate) / inRate);
    halfWidth_ = std::min(kMaxHalfWidth, static_cast<int>(std::ceil(kHalfWidthAtLowerRate / lowerShare)));
    phases_ = den_ <= kMaxPhases ? static_cast<int>(den_) : kMaxPhases;

    // Kaiser's design rules: the shape for the attenuation, and the transition band that the length
    // allows. The transition band ends at the lower rate's Nyquist frequency.
    const int taps = Taps();
    const double beta = 0.1102 * (kStopbandAttenuation - 8.7);
    const double transition = (kStopbandAttenuation - 7.95) / (14.36 * taps);
    const double nyquist = 0.5 * lowerShare;
    const double cutoff = std::max(0.5 * nyquist, nyquist - 0.5 * transition);
    const double windowNorm = 1.0 / BesselI0(beta);

    const int rows = Interpolates() ? phases_ + 1 : phases_;
    taps_.resize(static_cast<std::size_t>(rows) * taps);
    std::vector<double> row(taps);
    for (int p = 0; p < rows; ++p) {
        const double fraction = static_cast<double>(p) / phases_;
        double sum = 0.0;
        for (int k = 0; k < taps; ++k) {
            // The distance from the output position to input frame (integer position - halfWidth + 1 + k).
            const double d = k - (halfWidth_ - 1) - fraction;
            const double u = d / halfWidth_;
            double value = 0.0;
            if (std::abs(u) < 1.0) {
                value = 2.0 * cutoff * Sinc(2.0 * cutoff * d) * BesselI0(beta * std::sqrt(1.0 - u * u)) * windowNorm;
            }
            row[k] = value;
            sum += value;
        }
        float* out = taps_.data() + static_cast<std::size_t>(p) * taps;
        for (int k = 0; k < taps; ++k) {
            out[k] = static_cast<float>(row[k] / sum);
        }
    }
}

std::int64_t ResamplingFilter::OutputLength(std::int64_t inputFrames) const noexcept
{
    // Output frame n reads input frames up to floor(n * step / den) + halfWidth; the last one that still
    // reads frame inputFrames - 1 has floor(n * step / den) == inputFrames + halfWidth - 2.
    const std::int64_t reach = inputFrames + halfWidth_ - 1;
    return (reach * den_ + step_ - 1) / step_;
}

}  // namespace platform
