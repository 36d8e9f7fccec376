#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// A polyphase windowed-sinc filter that converts one sample rate to another.
//
// Output frame n of a clip lies at input position n * InRate / OutRate. Writing that position as an
// integer part and a fraction num/den (den = OutRate / gcd), the filter holds one row of taps for each
// fraction, so the conversion is exact for every rate pair whose den is small (8000 -> 48000 needs 6
// rows, 44100 -> 48000 needs 160). When den would make the table too large, the filter keeps
// kMaxPhases + 1 rows and interpolates linearly between the two nearest ones, which is still far below
// the filter's own stopband.
//
// The cutoff follows the lower of the two rates, and the stopband begins exactly at that rate's
// Nyquist frequency, so upsampling leaves no images and downsampling folds nothing back (both better
// than -85 dB). Each row is normalised to a gain of exactly one, so a constant stays constant and the
// level of a tone in the passband is kept.
//
// Building a filter allocates and takes up to a millisecond; it is done once per rate pair, away from
// the audio thread (the render core builds it on the user-interface thread), and may throw
// std::bad_alloc. A finished filter never changes, so any thread may read it.
class ResamplingFilter {
public:
    static constexpr int kMaxPhases = 1024;
    // Half the filter length in samples of the lower rate, so upsampling takes twice this many taps.
    static constexpr int kHalfWidthAtLowerRate = 32;
    // The longest filter built, in input samples, which bounds the cost of steep downsampling.
    static constexpr int kMaxHalfWidth = 256;

    ResamplingFilter(int inRate, int outRate);

    int InRate() const noexcept { return inRate_; }
    int OutRate() const noexcept { return outRate_; }
    // Input frames advance by Step() / Denominator() for each output frame.
    std::int64_t Step() const noexcept { return step_; }
    std::int64_t Denominator() const noexcept { return den_; }
    int HalfWidth() const noexcept { return halfWidth_; }
    int Taps() const noexcept { return 2 * halfWidth_; }
    int Phases() const noexcept { return phases_; }
    bool Interpolates() const noexcept { return phases_ != den_; }

    // Row p weights the input frames from (integer position - HalfWidth() + 1) onwards for the fraction
    // p / Phases(). Rows run from 0 to Phases() inclusive when the filter interpolates. The row is the
    // filter's own and lives as long as it.
    const float* Row(int phase) const noexcept { return taps_.data() + static_cast<std::size_t>(phase) * Taps(); }

    // How many output frames a clip of `inputFrames` frames lasts, including the filter's ringing after
    // its last frame.
    std::int64_t OutputLength(std::int64_t inputFrames) const noexcept;

private:
    int inRate_;
    int outRate_;
    std::int64_t step_;
    std::int64_t den_;
    int halfWidth_;
    int phases_;
    std::vector<float> taps_;
};

}  // namespace platform
