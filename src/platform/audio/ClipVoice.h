#pragma once

#include "WaveImage.h"

#include <array>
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
// the audio thread, and the audio thread only reads the finished table.
class ResamplingFilter {
public:
    static constexpr int kMaxPhases = 1024;
    // Half the filter length in samples of the lower rate: 32 gives 64 taps when upsampling.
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
    // p / Phases(). Rows run from 0 to Phases() inclusive when the filter interpolates.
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

// A clip as the audio thread plays it: where its samples are, and the filter that converts its rate to
// the device's. The filter is null when the clip already has the device's rate, and then the samples
// are copied through unchanged.
struct ClipSource {
    WaveClip clip;
    const ResamplingFilter* filter = nullptr;
};

// One clip placed on the device's frame timeline: its first frame sounds at StartFrame(). A voice is a
// pure function of the frame number, so any block of frames can be rendered in any order and block
// boundaries never change a sample.
class ClipVoice {
public:
    ClipVoice() = default;
    ClipVoice(const ClipSource& source, std::int64_t startFrame, int fadeFrames) noexcept;

    std::int64_t StartFrame() const noexcept { return start_; }
    // One past the last frame the voice contributes to.
    std::int64_t EndFrame() const noexcept;
    std::int64_t CutFrame() const noexcept { return cut_; }

    // Silences the voice from `frame` on. A clip cut while it still sounds would click, so its level
    // falls to nothing over the fade length (a millisecond) after `frame` instead of at once. An
    // earlier cut-off stays in force.
    void CutOff(std::int64_t frame) noexcept;

    // Adds the voice's frames in [firstFrame, firstFrame + frameCount) to interleaved stereo `out`.
    void MixInto(float* out, std::int64_t firstFrame, int frameCount) const noexcept;

private:
    template <int Channels, int Bytes>
    void MixResampled(float* out, std::int64_t from, std::int64_t to) const noexcept;
    template <int Channels, int Bytes>
    void MixDirect(float* out, std::int64_t from, std::int64_t to) const noexcept;
    float GainAt(std::int64_t frame) const noexcept;

    ClipSource source_{};
    std::int64_t start_ = 0;
    std::int64_t naturalEnd_ = 0;
    std::int64_t cut_ = INT64_MAX;
    int fadeFrames_ = 1;
};

// Plays clips one at a time on the device's frame timeline. Each request takes effect at its own frame:
// it cuts off whatever sounds there and starts its clip, or leaves silence when it has none. Requests
// are made ahead of time, so several may wait for their frame; a new request also replaces every
// waiting one that would start at or after its own frame, because the newer request wins.
//
// The player never allocates and takes a fixed, small time per frame, so the audio callback may call it.
class ClipPlayer {
public:
    enum class Outcome {
        OnTime,   // Starts exactly at the frame asked for.
        Late,     // The frame had already been rendered; starts at the first frame still to come.
        Dropped,  // So late that the whole clip would already be over: not played at all.
    };

    explicit ClipPlayer(int deviceRate) noexcept;

    // Forgets every voice and serves a device of `deviceRate` frames per second.
    void Reset(int deviceRate) noexcept;
    int DeviceRate() const noexcept { return deviceRate_; }
    int FadeFrames() const noexcept { return fadeFrames_; }

    // Asks for `source` (or silence, when null) to begin at `wantedFrame`. Frames before `earliestFrame`
    // have already been rendered, so a request for one of them begins at `earliestFrame`. A source whose
    // rate and filter do not fit this device cannot be played and counts as silence.
    Outcome Schedule(const ClipSource* source, std::int64_t wantedFrame, std::int64_t earliestFrame) noexcept;

    // Writes frames [firstFrame, firstFrame + frameCount) as interleaved stereo floats.
    void Render(float* out, std::int64_t firstFrame, int frameCount) noexcept;

    int ActiveVoices() const noexcept;

private:
    static constexpr int kMaxVoices = 8;
    bool Fits(const ClipSource& source) const noexcept;

    int deviceRate_ = 0;
    int fadeFrames_ = 1;
    std::array<ClipVoice, kMaxVoices> voices_{};
    std::array<bool, kMaxVoices> used_{};
};

}  // namespace platform
