#pragma once

#include "Resampler.h"
#include "WaveImage.h"

#include <cstdint>
#include <vector>

namespace platform {

// A clip as the audio thread plays it: where its samples are, and the filter that converts its rate to
// the device's. The filter is null when the clip already has the device's rate, and then the samples
// are copied through unchanged.
struct ClipSource {
    WaveClip clip;
    const ResamplingFilter* filter = nullptr;
};

// One clip placed on the device's frame timeline: its first frame sounds at StartFrame(). A voice is a
// pure function of the frame number, so any block of frames can be rendered in any order and block
// boundaries never change a sample. A value type, used on its player's thread alone.
class ClipVoice {
public:
    ClipVoice() = default;
    // Keeps a copy of `source`, whose samples and filter must outlive the voice; a cut-off falls silent
    // over `fadeFrames`.
    ClipVoice(const ClipSource& source, std::int64_t startFrame, int fadeFrames) noexcept;

    std::int64_t StartFrame() const noexcept { return start_; }
    // One past the last frame the voice contributes to.
    std::int64_t EndFrame() const noexcept;

    // Silences the voice from `frame` on. A clip cut while it still sounds would click, so its level
    // falls to nothing over the fade frames after `frame` instead of at once. An earlier cut-off stays
    // in force.
    void CutOff(std::int64_t frame) noexcept;

    // Adds the voice's frames in [firstFrame, firstFrame + frameCount) to interleaved stereo `out`.
    void MixInto(float* out, std::int64_t firstFrame, int frameCount) const noexcept;

private:
    template <int Channels, int Bytes>
    void MixResampled(float* out, std::int64_t from, std::int64_t to) const noexcept;
    template <int Channels, int Bytes>
    void MixDirect(float* out, std::int64_t from, std::int64_t to) const noexcept;
    float GainAt(std::int64_t frame) const noexcept;
    // Adds one frame of the clip to `out`, faded as the cut-off asks.
    void Add(float* out, std::int64_t frame, float left, float right) const noexcept;

    ClipSource source_{};
    std::int64_t start_ = 0;
    std::int64_t naturalEnd_ = 0;
    std::int64_t cut_ = INT64_MAX;
    int fadeFrames_ = 1;
};

}  // namespace platform
