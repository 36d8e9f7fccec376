// A libFuzzer target for the reader of RIFF/WAVE images and the renderer that plays what it accepts.
//
// The promise it checks: whatever bytes an image holds, ReadWaveImage either refuses it or describes
// samples that lie wholly inside it, and the player then renders the clip to its end with finite samples
// no louder than its filter allows, exactly as stored when no resampling is needed, and silence before
// its first frame and after its last. Every input is copied into a heap buffer of exactly its size, so
// AddressSanitizer reports any read past the end of the image, by the reader or by the renderer.
//
// Any broken promise aborts with a message on stderr, which libFuzzer records as a crash together with
// the input that caused it.

#include "platform/audio/ClipPlayer.h"
#include "platform/audio/ClipVoice.h"
#include "platform/audio/WaveImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

using platform::ClipPlayer;
using platform::ClipSource;
using platform::ResamplingFilter;
using platform::WaveClip;

namespace {

[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0)
{
    std::fprintf(stderr, "fuzz_wave_image: %s (%lld, %lld)\n", what, a, b);
    std::abort();
}

void Check(bool condition, const char* what, long long a = 0, long long b = 0)
{
    if (!condition) {
        Fail(what, a, b);
    }
}

// The device rates a clip is rendered at: the two that sound devices offer most often. Clips at other
// rates go through the resampler at both, and a 44.1 kHz or 48 kHz clip is copied through at one of them.
constexpr int kDeviceRates[] = {48000, 44100};

// The rendering per input is bounded, so that a long clip does not slow the search down: at most four
// seconds of output per device rate, and at most this many filter taps summed over all rendered frames.
// A longer clip is rendered at its start and at its end, where its reads come closest to the edges of
// the image; the reader still sees the whole image.
constexpr std::int64_t kMaxSecondsRendered = 4;
constexpr std::int64_t kMaxTapsPerRate = 4'000'000;

// Silence is rendered before the clip's first frame and after its last, and must stay silence.
constexpr std::int64_t kLeadIn = 3;
constexpr std::int64_t kTail = 64;

std::uint32_t ReadU32(const std::byte* p)
{
    return std::to_integer<std::uint32_t>(p[0]) | (std::to_integer<std::uint32_t>(p[1]) << 8) |
           (std::to_integer<std::uint32_t>(p[2]) << 16) | (std::to_integer<std::uint32_t>(p[3]) << 24);
}

// A filter with the largest sum of absolute tap values over its rows: no output frame of one voice can
// be louder than that, since every input sample lies in [-1, 1) and an interpolated row lies between two
// real ones.
struct BoundedFilter {
    std::unique_ptr<ResamplingFilter> filter;
    double peak = 0.0;
};

// Building a filter for an awkward rate pair takes a while under the sanitizers, and the search meets
// the same rates again and again, so the filters are kept. The cache only saves time: a filter depends
// on its two rates alone, so a run gives the same results with or without it.
const BoundedFilter& FilterFor(int inRate, int outRate)
{
    static std::map<std::pair<int, int>, BoundedFilter> cache;
    const auto key = std::make_pair(inRate, outRate);
    if (const auto found = cache.find(key); found != cache.end()) {
        return found->second;
    }
    if (cache.size() >= 32) {
        cache.clear();
    }
    BoundedFilter entry;
    entry.filter = std::make_unique<ResamplingFilter>(inRate, outRate);
    const ResamplingFilter& filter = *entry.filter;
    Check(filter.InRate() == inRate && filter.OutRate() == outRate, "filter built for other rates", inRate, outRate);
    Check(filter.Step() > 0 && filter.Denominator() > 0 && filter.HalfWidth() > 0 && filter.Phases() > 0,
          "filter with an empty shape", inRate, outRate);
    const int rows = filter.Interpolates() ? filter.Phases() + 1 : filter.Phases();
    for (int p = 0; p < rows; ++p) {
        const float* row = filter.Row(p);
        double sum = 0.0;
        double absolute = 0.0;
        for (int k = 0; k < filter.Taps(); ++k) {
            Check(std::isfinite(row[k]), "filter tap not finite", p, k);
            sum += row[k];
            absolute += std::abs(static_cast<double>(row[k]));
        }
        // Each row keeps a constant at its level; a row that does not would change the clip's loudness.
        Check(std::abs(sum - 1.0) < 1e-4, "filter row gain is not one", inRate, p);
        entry.peak = std::max(entry.peak, absolute);
    }
    return cache.emplace(key, std::move(entry)).first->second;
}

// Checks that the clip describes whole frames that lie inside the image, in the data chunk it came from.
void CheckClipInsideImage(const WaveClip& clip, std::span<const std::byte> image)
{
    Check(clip.channels == 1 || clip.channels == 2, "channels", clip.channels);
    Check(clip.bytesPerSample == 1 || clip.bytesPerSample == 2, "bytes per sample", clip.bytesPerSample);
    Check(clip.sampleRate >= platform::kMinWaveSampleRate && clip.sampleRate <= platform::kMaxWaveSampleRate,
          "sample rate", clip.sampleRate);
    Check(clip.frameCount > 0, "no frames", clip.frameCount);

    const auto begin = reinterpret_cast<std::uintptr_t>(image.data());
    const auto end = begin + image.size();
    const auto frames = reinterpret_cast<std::uintptr_t>(clip.frames);
    // The frames follow at least the RIFF header and their own chunk header.
    Check(frames >= begin + 20 && frames <= end, "frames outside the image", static_cast<long long>(frames - begin),
          static_cast<long long>(image.size()));
    const std::int64_t bytes = clip.frameCount * clip.BytesPerFrame();
    Check(clip.frameCount <= static_cast<std::int64_t>(image.size()) &&
              bytes <= static_cast<std::int64_t>(end - frames),
          "frames run past the end of the image", bytes, static_cast<long long>(end - frames));

    // The samples are the body of a data chunk, and they are all its whole frames.
    const std::byte* header = clip.frames - 8;
    Check(std::memcmp(header, "data", 4) == 0, "frames are not the body of a data chunk");
    Check(static_cast<std::int64_t>(ReadU32(header + 4) / static_cast<std::uint32_t>(clip.BytesPerFrame())) ==
              clip.frameCount,
          "frame count disagrees with the data chunk", clip.frameCount, ReadU32(header + 4));
}

// An exactly sized copy of the first `length` bytes, so that a read past its end leaves the allocation.
std::unique_ptr<std::byte[]> CopyOf(const std::uint8_t* data, std::size_t length)
{
    auto copy = std::make_unique<std::byte[]>(length);
    if (length > 0) {
        std::memcpy(copy.get(), data, length);
    }
    return copy;
}

// Renders frames [from, to) of `player` in blocks of `block` frames into `out`, which starts at `from`.
void RenderRange(ClipPlayer& player, std::vector<float>& out, std::int64_t from, std::int64_t to, int block)
{
    out.assign(2 * static_cast<std::size_t>(to - from), std::nanf(""));
    for (std::int64_t f = from; f < to; f += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, to - f));
        player.Render(out.data() + 2 * (f - from), f, n);
    }
}

// Plays the clip at one device rate and checks every rendered frame. With `cut`, a second copy of the
// clip is requested a third of the way in, which cuts off the first with a fade while the second one
// starts: two voices sound together for the length of the fade.
void RenderAndCheck(const WaveClip& clip, int deviceRate, bool cut, int block)
{
    ClipSource source{clip, nullptr};
    double peak = 1.0;
    std::int64_t tapsPerFrame = 1;
    if (clip.sampleRate != deviceRate) {
        const BoundedFilter& bounded = FilterFor(clip.sampleRate, deviceRate);
        source.filter = bounded.filter.get();
        peak = bounded.peak;
        tapsPerFrame = static_cast<std::int64_t>(bounded.filter->Taps()) * (bounded.filter->Interpolates() ? 2 : 1);
    }
    const std::int64_t length = source.filter ? source.filter->OutputLength(clip.frameCount) : clip.frameCount;
    Check(length >= clip.frameCount * deviceRate / clip.sampleRate, "output shorter than the clip", length,
          clip.frameCount);

    ClipPlayer player(deviceRate);
    Check(player.Schedule(&source, kLeadIn, 0) == ClipPlayer::Outcome::OnTime, "clip not started on time");
    std::int64_t end = kLeadIn + length;
    if (cut) {
        const std::int64_t second = kLeadIn + length / 3 + 1;
        Check(player.Schedule(&source, second, 0) == ClipPlayer::Outcome::OnTime, "second clip not started on time");
        end = second + length;
        peak *= 2.0;
    }
    // The bound allows for rounding in float sums of up to a thousand products.
    const float limit = static_cast<float>(peak * 1.001 + 1e-6);

    // The frames to render: all of them, or the start and the end of a long clip.
    const std::int64_t budget =
        std::max<std::int64_t>(256, std::min(kMaxSecondsRendered * deviceRate, kMaxTapsPerRate / tapsPerFrame));
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    if (end + kTail <= budget) {
        ranges.emplace_back(0, end + kTail);
    } else {
        ranges.emplace_back(0, budget / 2);
        ranges.emplace_back(end + kTail - budget / 2, end + kTail);
    }

    std::vector<float> out;
    for (const auto& [from, to] : ranges) {
        RenderRange(player, out, from, to, block);
        for (std::int64_t f = from; f < to; ++f) {
            const auto at = 2 * static_cast<std::size_t>(f - from);
            const float left = out[at];
            const float right = out[at + 1];
            Check(std::isfinite(left) && std::isfinite(right), "sample not finite", f, deviceRate);
            Check(std::abs(left) <= limit && std::abs(right) <= limit, "sample louder than the filter allows", f,
                  deviceRate);
            if (f < kLeadIn || f >= end) {
                Check(left == 0.0f && right == 0.0f, "sound outside the clip", f, end);
            } else if (source.filter == nullptr && !cut) {
                // At the clip's own rate the samples are copied through unchanged, a mono clip to both sides.
                const std::int64_t frame = f - kLeadIn;
                Check(left == clip.Sample(frame, 0) && right == clip.Sample(frame, clip.channels - 1),
                      "copied sample differs from the clip", f, deviceRate);
            }
        }
    }
    Check(player.ActiveVoices() == 0, "voice still active after the clip's end", player.ActiveVoices());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::unique_ptr<std::byte[]> copy = CopyOf(data, size);
    const std::span<const std::byte> image(copy.get(), size);

    const std::optional<WaveClip> clip = platform::ReadWaveImage(image);
    // The reader is a pure function: the same bytes give the same answer.
    const std::optional<WaveClip> again = platform::ReadWaveImage(image);
    Check(clip.has_value() == again.has_value(), "reader gave two answers");
    if (!clip) {
        return 0;
    }
    Check(again->frames == clip->frames && again->frameCount == clip->frameCount &&
              again->sampleRate == clip->sampleRate && again->channels == clip->channels &&
              again->bytesPerSample == clip->bytesPerSample,
          "reader gave two answers");
    CheckClipInsideImage(*clip, image);

    // The same image cut one byte short of the end of its data chunk has lost some of the clip, and the
    // reader must refuse it rather than play a clip that is not all there.
    const auto dataEnd = static_cast<std::size_t>(clip->frames - image.data()) + ReadU32(clip->frames - 4);
    if (dataEnd <= size) {
        const std::unique_ptr<std::byte[]> cut = CopyOf(data, dataEnd - 1);
        Check(!platform::ReadWaveImage({cut.get(), dataEnd - 1}).has_value(), "a cut data chunk was accepted",
              static_cast<long long>(dataEnd), static_cast<long long>(size));
    } else {
        Fail("data chunk runs past the end of the image", static_cast<long long>(dataEnd),
             static_cast<long long>(size));
    }

    // One rate in one block per callback of the usual size; the other with a cut-off, in blocks of an odd
    // size, so that the block edges fall elsewhere in the clip.
    RenderAndCheck(*clip, kDeviceRates[0], false, 512);
    RenderAndCheck(*clip, kDeviceRates[1], true, 331);
    return 0;
}
