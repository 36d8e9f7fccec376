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

void ClipVoice::Add(float* out, std::int64_t frame, float left, float right) const noexcept
{
    const float gain = frame < cut_ ? 1.0f : GainAt(frame);
    out[0] += gain * left;
    out[1] += gain * right;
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
        Add(out, f, left, right);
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
        Add(out, f, left, right);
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

}  // namespace platform
