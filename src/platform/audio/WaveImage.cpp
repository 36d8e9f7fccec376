#include "WaveImage.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace platform {
namespace {

constexpr std::uint16_t kFormatPcm = 0x0001;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The subformat GUID KSDATAFORMAT_SUBTYPE_PCM as it is stored in a file (little-endian fields).
constexpr std::array<unsigned char, 16> kPcmSubformat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t ReadU16(const std::byte* p) noexcept
{
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(p[0]) | (std::to_integer<unsigned>(p[1]) << 8));
}

std::uint32_t ReadU32(const std::byte* p) noexcept
{
    return static_cast<std::uint32_t>(ReadU16(p)) | (static_cast<std::uint32_t>(ReadU16(p + 2)) << 16);
}

bool HasTag(const std::byte* p, const char (&tag)[5]) noexcept
{
    return std::memcmp(p, tag, 4) == 0;
}

struct Format {
    int channels = 0;
    int sampleRate = 0;
    int bytesPerSample = 0;
};

// Checks a "fmt " chunk body of `size` bytes, which the caller has already found to lie inside the image.
std::optional<Format> ReadFormat(const std::byte* body, std::uint32_t size) noexcept
{
    if (size < 16) {
        return std::nullopt;
    }
    const std::uint16_t tag = ReadU16(body);
    const std::uint16_t channels = ReadU16(body + 2);
    const std::uint32_t rate = ReadU32(body + 4);
    const std::uint16_t blockAlign = ReadU16(body + 12);
    const std::uint16_t bitsPerSample = ReadU16(body + 14);

    if (tag == kFormatExtensible) {
        // The extension must be complete: cbSize, valid bits, channel mask and the subformat GUID.
        if (size < 40 || ReadU16(body + 16) < 22) {
            return std::nullopt;
        }
        const std::uint16_t validBits = ReadU16(body + 18);
        if (validBits == 0 || validBits > bitsPerSample) {
            return std::nullopt;
        }
        if (std::memcmp(body + 24, kPcmSubformat.data(), kPcmSubformat.size()) != 0) {
            return std::nullopt;
        }
    } else if (tag != kFormatPcm) {
        return std::nullopt;
    }

    if (channels < 1 || channels > 2) {
        return std::nullopt;
    }
    if (bitsPerSample != 8 && bitsPerSample != 16) {
        return std::nullopt;
    }
    if (rate < static_cast<std::uint32_t>(kMinWaveSampleRate) ||
        rate > static_cast<std::uint32_t>(kMaxWaveSampleRate)) {
        return std::nullopt;
    }
    const int bytesPerSample = bitsPerSample / 8;
    // A block align that disagrees with the channels and sample size means the header cannot be trusted
    // to say where one frame ends and the next begins.
    if (blockAlign != channels * bytesPerSample) {
        return std::nullopt;
    }
    return Format{channels, static_cast<int>(rate), bytesPerSample};
}

}  // namespace

std::optional<WaveClip> ReadWaveImage(std::span<const std::byte> image) noexcept
{
    const std::size_t size = image.size();
    if (size < 12 || !HasTag(image.data(), "RIFF") || !HasTag(image.data() + 8, "WAVE")) {
        return std::nullopt;
    }

    // The RIFF length is not consulted: files written by careless tools get it wrong in both directions,
    // and the span is the only length that is known to be true.
    std::optional<Format> format;
    const std::byte* data = nullptr;
    std::uint32_t dataSize = 0;
    std::size_t pos = 12;
    while ((!format || data == nullptr) && size - pos >= 8) {
        const std::byte* header = image.data() + pos;
        const std::uint32_t chunkSize = ReadU32(header + 4);
        const std::size_t bodyPos = pos + 8;
        if (chunkSize > size - bodyPos) {
            // A chunk that runs past the end is either the data cut short or a header that lies; in both
            // cases the clip cannot be played as its author meant it.
            return std::nullopt;
        }
        if (HasTag(header, "fmt ")) {
            if (!format) {
                format = ReadFormat(image.data() + bodyPos, chunkSize);
                if (!format) {
                    return std::nullopt;
                }
            }
        } else if (HasTag(header, "data")) {
            if (data == nullptr) {
                data = image.data() + bodyPos;
                dataSize = chunkSize;
            }
        }
        // Chunks are padded to an even length. The pad byte of the last chunk is often missing, and then
        // the walk simply ends here.
        const std::size_t padded = static_cast<std::size_t>(chunkSize) + (chunkSize & 1u);
        if (padded > size - bodyPos) {
            break;
        }
        pos = bodyPos + padded;
    }

    if (!format || data == nullptr) {
        return std::nullopt;
    }
    WaveClip clip;
    clip.frames = data;
    clip.channels = format->channels;
    clip.sampleRate = format->sampleRate;
    clip.bytesPerSample = format->bytesPerSample;
    clip.frameCount = static_cast<std::int64_t>(dataSize / static_cast<std::uint32_t>(clip.BytesPerFrame()));
    if (clip.frameCount == 0) {
        return std::nullopt;
    }
    return clip;
}

}  // namespace platform
