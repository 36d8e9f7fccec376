#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// The playable part of a RIFF/WAVE file image: where its sample frames lie and how to read them.
// A WaveClip points into the image it was read from and owns nothing, so the image must outlive it.
struct WaveClip {
    const std::byte* frames = nullptr;  // The first byte of the first sample frame.
    std::int64_t frameCount = 0;        // Whole frames only; a trailing partial frame is ignored.
    int sampleRate = 0;                 // Frames per second.
    int channels = 0;                   // 1 or 2; each frame holds the channels interleaved.
    int bytesPerSample = 0;             // 1 (unsigned 8-bit) or 2 (signed 16-bit little-endian).

    int BytesPerFrame() const noexcept { return channels * bytesPerSample; }

    // The sample of `channel` in `frame` as a float in [-1, 1): a 16-bit sample s becomes s/32768 and
    // an 8-bit sample u becomes (u-128)/128, both exactly, so a clip keeps the level stored in it.
    float Sample(std::int64_t frame, int channel) const noexcept
    {
        const std::byte* p = frames + frame * BytesPerFrame() + channel * bytesPerSample;
        return bytesPerSample == 2 ? DecodeS16(p) : DecodeU8(p);
    }

    static float DecodeS16(const std::byte* p) noexcept
    {
        const auto bits =
            static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
        return static_cast<float>(static_cast<std::int16_t>(bits)) * (1.0f / 32768.0f);
    }
    static float DecodeU8(const std::byte* p) noexcept
    {
        return static_cast<float>(std::to_integer<int>(p[0]) - 128) * (1.0f / 128.0f);
    }
};

// The sample rates a clip may have. Below the lower one nothing useful is audible; above the higher one
// no sound device plays, and the resampler's filters would grow without bound.
inline constexpr int kMinWaveSampleRate = 1000;
inline constexpr int kMaxWaveSampleRate = 384000;

// Reads the format and the sample data of a RIFF/WAVE file image. Accepts uncompressed PCM (format tag 1,
// or WAVE_FORMAT_EXTENSIBLE with the PCM subformat) with unsigned 8-bit or signed 16-bit samples, one or
// two channels and a rate within the limits above. Returns nothing for anything else, and for an image
// whose data chunk is missing, empty, or runs past the end of the image. The chunks are walked within
// `image` alone, whatever the lengths in the headers claim, so a damaged or hostile image can never make
// the reader or the player look outside it. A pure function for any thread: no allocation, no state, no
// exceptions. The clip points into `image`.
std::optional<WaveClip> ReadWaveImage(std::span<const std::byte> image) noexcept;

}  // namespace platform
