#include "ClipPlayer.h"

#include <algorithm>
#include <cmath>

namespace platform {

ClipPlayer::ClipPlayer(int deviceRate) noexcept
{
    Reset(deviceRate);
}

void ClipPlayer::Reset(int deviceRate, int keepFrames) noexcept
{
    deviceRate_ = deviceRate;
    keepFrames_ = keepFrames;
    fadeFrames_ = std::max(1, static_cast<int>(std::lround(deviceRate * 0.001)));
    used_.fill(false);
}

bool ClipPlayer::Fits(const ClipSource& source) const noexcept
{
    const WaveClip& clip = source.clip;
    if (clip.frames == nullptr || clip.frameCount <= 0 || clip.channels < 1 || clip.channels > 2 ||
        clip.bytesPerSample < 1 || clip.bytesPerSample > 2) {
        return false;
    }
    if (clip.sampleRate == deviceRate_) {
        return true;
    }
    return source.filter != nullptr && source.filter->InRate() == clip.sampleRate &&
           source.filter->OutRate() == deviceRate_;
}

ClipPlayer::Outcome ClipPlayer::Schedule(const ClipSource* source, std::int64_t wantedFrame,
                                         std::int64_t earliestFrame) noexcept
{
    ClipSource playable{};
    const bool hasClip = source != nullptr && Fits(*source);
    if (hasClip) {
        playable = *source;
        if (playable.clip.sampleRate == deviceRate_) {
            playable.filter = nullptr;
        }
        const std::int64_t length =
            playable.filter ? playable.filter->OutputLength(playable.clip.frameCount) : playable.clip.frameCount;
        // A clip whose every frame is already in the past would only sound as a stray beat long after
        // it was due, for instance from requests made while the device was missing.
        if (wantedFrame <= earliestFrame - length) {
            return Outcome::Dropped;
        }
    }

    const std::int64_t at = std::max(wantedFrame, earliestFrame);
    for (int i = 0; i < kMaxVoices; ++i) {
        if (!used_[i]) {
            continue;
        }
        if (voices_[i].StartFrame() >= at) {
            used_[i] = false;
        } else {
            voices_[i].CutOff(at);
        }
    }

    if (hasClip) {
        int slot = -1;
        for (int i = 0; i < kMaxVoices && slot < 0; ++i) {
            if (!used_[i]) {
                slot = i;
            }
        }
        if (slot < 0) {
            // Only a burst of requests faster than the clips can fade fills every slot; the voice that
            // ends first is the one that is missed least.
            slot = 0;
            for (int i = 1; i < kMaxVoices; ++i) {
                if (voices_[i].EndFrame() < voices_[slot].EndFrame()) {
                    slot = i;
                }
            }
        }
        voices_[slot] = ClipVoice(playable, at, fadeFrames_);
        used_[slot] = true;
    }
    return at == wantedFrame ? Outcome::OnTime : Outcome::Late;
}

void ClipPlayer::Cancel(std::int64_t frame) noexcept
{
    for (int i = 0; i < kMaxVoices; ++i) {
        if (used_[i] && voices_[i].StartFrame() >= frame) {
            used_[i] = false;
        }
    }
}

void ClipPlayer::Render(float* out, std::int64_t firstFrame, int frameCount) noexcept
{
    std::fill(out, out + 2 * static_cast<std::ptrdiff_t>(frameCount), 0.0f);
    const std::int64_t endFrame = firstFrame + frameCount;
    for (int i = 0; i < kMaxVoices; ++i) {
        if (!used_[i]) {
            continue;
        }
        voices_[i].MixInto(out, firstFrame, frameCount);
        if (voices_[i].EndFrame() + keepFrames_ <= endFrame) {
            used_[i] = false;
        }
    }
}

int ClipPlayer::ActiveVoices() const noexcept
{
    return static_cast<int>(std::count(used_.begin(), used_.end(), true));
}

}  // namespace platform
