#include "ClipVoice.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

ClipVoice::ClipVoice(const ClipSource& source, std::int64_t startFrame, int fadeFrames) noexcept
    : source_(source), start_(startFrame), fadeFrames_(std::max(1, fadeFrames))
{
    const std::int64_t length =
        source_.filter ? source_.filter->OutputLength(source_.clip.frameCount) : source_.clip.frameCount;
    naturalEnd_ = start_ + length;
}

std::int64_t ClipVoice::EndFrame() const noexcept
{
    if (cut_ >= naturalEnd_) {
        return naturalEnd_;
    }
    return std::min(naturalEnd_, cut_ + fadeFrames_);
}

void ClipVoice::CutOff(std::int64_t frame) noexcept
{
    cut_ = std::min(cut_, frame);
}

float ClipVoice::GainAt(std::int64_t frame) const noexcept
{
    if (frame < cut_) {
        return 1.0f;
    }
    // A raised-cosine fall: smooth at both ends, so the cut-off adds no click of its own.
    const double x = static_cast<double>(frame - cut_ + 1) / (fadeFrames_ + 1);
    return static_cast<float>(0.5 * (1.0 + std::cos(std::numbers::pi * x)));
}

template <int Channels, int Bytes>
void ClipVoice::MixDirect(float* out, std::int64_t from, std::int64_t to) const noexcept
{
    constexpr int bytesPerFrame = Channels * Bytes;
    const std::byte* p = source_.clip.frames + (from - start_) * bytesPerFrame;
    for (std::int64_t f = from; f < to; ++f, p += bytesPerFrame, out += 2) {
        float left = Bytes == 2 ? WaveClip::DecodeS16(p) : WaveClip::DecodeU8(p);
        float right = left;
        if constexpr (Channels == 2) {
            right = Bytes == 2 ? WaveClip::DecodeS16(p + Bytes) : WaveClip::DecodeU8(p + Bytes);
        }
        if (f >= cut_) {
            const float gain = GainAt(f);
            left *= gain;
            right *= gain;
        }
        out[0] += left;
        out[1] += right;
    }
}

namespace {

// Sums taps [kLo, kHi) of `row` against the input frames that start at `p`.
template <int Channels, int Bytes>
inline void Convolve(const std::byte* p, const float* row, int kLo, int kHi, float& left, float& right) noexcept
{
    constexpr int bytesPerFrame = Channels * Bytes;
    float l = 0.0f;
    float r = 0.0f;
    for (int k = kLo; k < kHi; ++k, p += bytesPerFrame) {
        const float w = row[k];
        l += w * (Bytes == 2 ? WaveClip::DecodeS16(p) : WaveClip::DecodeU8(p));
        if constexpr (Channels == 2) {
            r += w * (Bytes == 2 ? WaveClip::DecodeS16(p + Bytes) : WaveClip::DecodeU8(p + Bytes));
        }
    }
    left = l;
    right = Channels == 2 ? r : l;
}

}  // namespace

template <int Channels, int Bytes>
void ClipVoice::MixResampled(float* out, std::int64_t from, std::int64_t to) const noexcept
{
    constexpr int bytesPerFrame = Channels * Bytes;
    const ResamplingFilter& filter = *source_.filter;
    const std::int64_t step = filter.Step();
    const std::int64_t den = filter.Denominator();
    const int taps = filter.Taps();
    const std::int64_t firstTapOffset = filter.HalfWidth() - 1;
    const std::int64_t frameCount = source_.clip.frameCount;
    const bool interpolates = filter.Interpolates();
    const double phaseScale = static_cast<double>(filter.Phases()) / static_cast<double>(den);

    for (std::int64_t f = from; f < to; ++f, out += 2) {
        // The position is computed from the frame number alone, in integers, so it never drifts.
        const std::int64_t numerator = (f - start_) * step;
        const std::int64_t position = numerator / den;
        const std::int64_t remainder = numerator % den;
        const std::int64_t firstInput = position - firstTapOffset;
        const int kLo = static_cast<int>(std::max<std::int64_t>(0, -firstInput));
        const int kHi = static_cast<int>(std::min<std::int64_t>(taps, frameCount - firstInput));
        if (kLo >= kHi) {
            continue;
        }
        const std::byte* p = source_.clip.frames + (firstInput + kLo) * bytesPerFrame;
        float left = 0.0f;
        float right = 0.0f;
        if (!interpolates) {
            Convolve<Channels, Bytes>(p, filter.Row(static_cast<int>(remainder)), kLo, kHi, left, right);
        } else {
            const double phase = static_cast<double>(remainder) * phaseScale;
            const int lower = static_cast<int>(phase);
            const float weight = static_cast<float>(phase - lower);
            float left1 = 0.0f;
            float right1 = 0.0f;
            Convolve<Channels, Bytes>(p, filter.Row(lower), kLo, kHi, left, right);
            Convolve<Channels, Bytes>(p, filter.Row(lower + 1), kLo, kHi, left1, right1);
            left += weight * (left1 - left);
            right += weight * (right1 - right);
        }
        if (f >= cut_) {
            const float gain = GainAt(f);
            left *= gain;
            right *= gain;
        }
        out[0] += left;
        out[1] += right;
    }
}

void ClipVoice::MixInto(float* out, std::int64_t firstFrame, int frameCount) const noexcept
{
    const std::int64_t from = std::max(firstFrame, start_);
    const std::int64_t to = std::min(firstFrame + frameCount, EndFrame());
    if (from >= to || source_.clip.frames == nullptr) {
        return;
    }
    float* target = out + 2 * (from - firstFrame);
    const bool stereo = source_.clip.channels == 2;
    const bool wide = source_.clip.bytesPerSample == 2;
    if (source_.filter == nullptr) {
        if (stereo) {
            wide ? MixDirect<2, 2>(target, from, to) : MixDirect<2, 1>(target, from, to);
        } else {
            wide ? MixDirect<1, 2>(target, from, to) : MixDirect<1, 1>(target, from, to);
        }
    } else {
        if (stereo) {
            wide ? MixResampled<2, 2>(target, from, to) : MixResampled<2, 1>(target, from, to);
        } else {
            wide ? MixResampled<1, 2>(target, from, to) : MixResampled<1, 1>(target, from, to);
        }
    }
}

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
