#pragma once

#include "ClipVoice.h"

#include <array>
#include <cstdint>

namespace platform {

// Plays clips one at a time on the device's frame timeline. Each request takes effect at its own frame:
// it cuts off whatever sounds there and starts its clip, or leaves silence when it has none. Requests
// are made ahead of time, so several may wait for their frame; a new request also replaces every
// waiting one that would start at or after its own frame, because the newer request wins.
//
// The player never allocates and takes a fixed, small time per frame, so the audio callback may call it.
// One thread at a time uses it: the audio thread, or the keeper while no block is rendered.
class ClipPlayer {
public:
    enum class Outcome {
        OnTime,   // Starts exactly at the frame asked for.
        Late,     // The frame had already been rendered; starts at the first frame still to come.
        Dropped,  // So late that the whole clip would already be over: not played, and nothing cut off.
    };

    explicit ClipPlayer(int deviceRate) noexcept;

    // Forgets every voice and serves a device of `deviceRate` frames per second. A voice is kept for
    // `keepFrames` after its end, so that frames rendered once can be rendered again that far back.
    void Reset(int deviceRate, int keepFrames = 0) noexcept;
    // The frames over which a clip that is cut off falls silent: a millisecond's worth.
    int FadeFrames() const noexcept { return fadeFrames_; }

    // Asks for `source` (or silence, when null) to begin at `wantedFrame`. Frames before `earliestFrame`
    // have already been rendered, so a request for one of them begins at `earliestFrame`. A source whose
    // rate and filter do not fit this device cannot be played and counts as silence. The player keeps a
    // copy of `source`, so its samples and its filter must outlive the clip's voice.
    Outcome Schedule(const ClipSource* source, std::int64_t wantedFrame, std::int64_t earliestFrame) noexcept;

    // Withdraws the clips waiting to begin at or after `frame`. A clip they had cut off stays cut.
    void Cancel(std::int64_t frame) noexcept;

    // Writes frames [firstFrame, firstFrame + frameCount) as interleaved stereo floats.
    void Render(float* out, std::int64_t firstFrame, int frameCount) noexcept;

    // The voices that sound, wait for their frame, or are kept to be rendered again.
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
