#pragma once

#include "Resampler.h"
#include "WaveImage.h"

#include <array>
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
// boundaries never change a sample.
class ClipVoice {
public:
    ClipVoice() = default;
    ClipVoice(const ClipSource& source, std::int64_t startFrame, int fadeFrames) noexcept;

    std::int64_t StartFrame() const noexcept { return start_; }
    // One past the last frame the voice contributes to.
    std::int64_t EndFrame() const noexcept;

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

    // Forgets every voice and serves a device of `deviceRate` frames per second. A voice is kept for
    // `keepFrames` after its end, so that frames rendered once can be rendered again that far back.
    void Reset(int deviceRate, int keepFrames = 0) noexcept;
    int DeviceRate() const noexcept { return deviceRate_; }
    int FadeFrames() const noexcept { return fadeFrames_; }

    // Asks for `source` (or silence, when null) to begin at `wantedFrame`. Frames before `earliestFrame`
    // have already been rendered, so a request for one of them begins at `earliestFrame`. A source whose
    // rate and filter do not fit this device cannot be played and counts as silence.
    Outcome Schedule(const ClipSource* source, std::int64_t wantedFrame, std::int64_t earliestFrame) noexcept;

    // Withdraws the clips waiting to begin at or after `frame`. A clip they had cut off stays cut.
    void Cancel(std::int64_t frame) noexcept;

    // Writes frames [firstFrame, firstFrame + frameCount) as interleaved stereo floats.
    void Render(float* out, std::int64_t firstFrame, int frameCount) noexcept;

    int ActiveVoices() const noexcept;

private:
    static constexpr int kMaxVoices = 8;
    bool Fits(const ClipSource& source) const noexcept;

    int deviceRate_ = 0;
    int fadeFrames_ = 1;
    int keepFrames_ = 0;
    std::array<ClipVoice, kMaxVoices> voices_{};
    std::array<bool, kMaxVoices> used_{};
};

}  // namespace platform
