// Tests of the audio output: the RIFF/WAVE reader, the offline renderer and its resampler, the mapping
// from the monotonic clock to device frames, and the output on SDL drivers that need no sound card.

#include "platform/audio/AudioBackend.h"
#include "platform/audio/ClipPlayer.h"
#include "platform/audio/ClipVoice.h"
#include "platform/audio/FrameClock.h"
#include "platform/audio/RenderCore.h"
#include "platform/audio/SoundOutput.h"
#include "platform/audio/StreamClock.h"
#include "platform/audio/StreamOutput.h"
#include "platform/audio/WaveImage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// ---- Building WAVE images ------------------------------------------------------------------------

QByteArray Le16(quint32 v)
{
    QByteArray out(2, '\0');
    out[0] = static_cast<char>(v & 0xFF);
    out[1] = static_cast<char>((v >> 8) & 0xFF);
    return out;
}

QByteArray Le32(quint32 v)
{
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

// A chunk with its header; `declared` overrides the length written into the header, and the pad byte
// after an odd body is left out when `pad` is false.
QByteArray Chunk(const char* id, const QByteArray& body, std::optional<quint32> declared = {}, bool pad = true)
{
    QByteArray out(id, 4);
    out += Le32(declared.value_or(static_cast<quint32>(body.size())));
    out += body;
    if (pad && (body.size() % 2) != 0) {
        out += '\0';
    }
    return out;
}

QByteArray FormatBody(quint32 channels, quint32 rate, quint32 bits, quint32 tag = 1,
                      std::optional<quint32> blockAlign = {})
{
    const quint32 align = blockAlign.value_or(channels * bits / 8);
    return Le16(tag) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
}

const QByteArray kPcmGuid = QByteArray::fromHex("0100000000001000800000aa00389b71");
const QByteArray kFloatGuid = QByteArray::fromHex("0300000000001000800000aa00389b71");

QByteArray ExtensibleBody(quint32 channels, quint32 rate, quint32 bits, const QByteArray& guid = kPcmGuid,
                          quint32 validBits = 0)
{
    return FormatBody(channels, rate, bits, 0xFFFE) + Le16(22) + Le16(validBits ? validBits : bits) +
           Le32(channels == 1 ? 0x4 : 0x3) + guid;
}

QByteArray Riff(const QByteArray& chunks, std::optional<quint32> declared = {})
{
    return QByteArray("RIFF") + Le32(declared.value_or(static_cast<quint32>(4 + chunks.size()))) + "WAVE" + chunks;
}

QByteArray Samples16(const std::vector<int>& values)
{
    QByteArray out;
    for (int v : values) {
        out += Le16(static_cast<quint32>(static_cast<quint16>(static_cast<qint16>(v))));
    }
    return out;
}

QByteArray Samples8(const std::vector<int>& values)
{
    QByteArray out;
    for (int v : values) {
        out += static_cast<char>(static_cast<unsigned char>(v));
    }
    return out;
}

// A complete 16-bit image of interleaved `samples`.
QByteArray Wave16(int channels, int rate, const std::vector<int>& samples)
{
    return Riff(Chunk("fmt ", FormatBody(channels, rate, 16)) + Chunk("data", Samples16(samples)));
}

std::span<const std::byte> Bytes(const QByteArray& image)
{
    return std::as_bytes(std::span<const char>(image.constData(), static_cast<std::size_t>(image.size())));
}

// ---- Rendering -----------------------------------------------------------------------------------

// Renders frames [0, frameCount) in blocks of `block` frames, as an audio callback would.
std::vector<float> RenderFrames(ClipPlayer& player, std::int64_t frameCount, int block = 480)
{
    std::vector<float> out(2 * static_cast<std::size_t>(frameCount));
    for (std::int64_t f = 0; f < frameCount; f += block) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, frameCount - f));
        player.Render(out.data() + 2 * f, f, n);
    }
    return out;
}

std::vector<int> SineSamples(int frames, int rate, double hz, double amplitude, int channels = 1)
{
    std::vector<int> out;
    for (int j = 0; j < frames; ++j) {
        const double v = amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * j / rate + 0.3);
        for (int c = 0; c < channels; ++c) {
            out.push_back(static_cast<int>(std::lround(v)));
        }
    }
    return out;
}

// A stereo clip whose every sample differs from its neighbours and from the other channel, so any
// misplaced or swapped frame shows.
std::vector<int> DistinctStereoSamples(int frames)
{
    std::vector<int> out;
    for (int j = 0; j < frames; ++j) {
        out.push_back(1000 + (37 * j) % 30000);
        out.push_back(-1000 - (53 * j) % 30000);
    }
    return out;
}

double Decibels(double energyRatio)
{
    return 10.0 * std::log10(std::max(energyRatio, 1e-30));
}

AudioClock::time_point At(double seconds)
{
    // Far from the clock's epoch, as real readings of the monotonic clock are.
    return AudioClock::time_point{} + 100000s + std::chrono::nanoseconds(std::llround(seconds * 1e9));
}

}  // namespace

class TestAudio : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void readsPlayableImages_data();
    void readsPlayableImages();
    void refusesUnplayableImages_data();
    void refusesUnplayableImages();
    void truncatedImagesAreRefusedAtEveryLength();

    void sameRateClipIsBitExactAndStartsOnItsFrame_data();
    void sameRateClipIsBitExactAndStartsOnItsFrame();
    void monoClipSoundsEquallyOnBothChannels_data();
    void monoClipSoundsEquallyOnBothChannels();
    void newRequestCutsOffTheSoundingClip_data();
    void newRequestCutsOffTheSoundingClip();
    void newerRequestReplacesWaitingOnes();
    void lateRequestStartsAtTheFirstFrameToCome();
    void staleRequestIsDropped();
    void mismatchedFilterPlaysNothing();

    void resampledToneKeepsItsLevelWithoutImages_data();
    void resampledToneKeepsItsLevelWithoutImages();
    void downsamplingRemovesTonesAboveTheNewNyquist_data();
    void downsamplingRemovesTonesAboveTheNewNyquist();

    void frameClockFollowsJitteryCallbacks_data();
    void frameClockFollowsJitteryCallbacks();
    void frameClockStartsANewLineAfterAJump_data();
    void frameClockStartsANewLineAfterAJump();
    void frameClockStartsAfreshAfterAnInterruption();
    void streamClockTellsEachBreakOnce_data();
    void streamClockTellsEachBreakOnce();

    void outputWithoutADeviceStaysSilent();
    void diskDeviceReceivesTheClipExactly();
    void keeperOpensTheDeviceOnceItCanBeOpened();
    void keeperStopsTheCoreWheneverNoStreamRuns();
    void runKeepsExactDistancesAndRestsAfterIt();
    void deviceThatNeverBlocksIsPacedAtItsRate();
};

void TestAudio::cleanup()
{
    qunsetenv("SDL_AUDIODRIVER");
    qunsetenv("SDL_DISKAUDIOFILE");
    qunsetenv("PULSE_SERVER");
    qunsetenv("AUDIODEV");
    qunsetenv("SDL_AUDIO_ALSA_DEFAULT_DEVICE");
}

// ---- The reader -----------------------------------------------------------------------------------

void TestAudio::readsPlayableImages_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bytesPerSample");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<int>("dataOffset");
    QTest::addColumn<float>("firstSample");

    const QByteArray mono = Samples16({-32768, 100, 32767});
    QTest::newRow("16-bit mono") << Riff(Chunk("fmt ", FormatBody(1, 8000, 16)) + Chunk("data", mono)) << 1 << 8000 << 2
                                 << qint64(3) << 44 << -1.0f;
    QTest::newRow("16-bit stereo") << Riff(Chunk("fmt ", FormatBody(2, 48000, 16)) +
                                           Chunk("data", Samples16({16384, -1, 2, 3})))
                                   << 2 << 48000 << 2 << qint64(2) << 44 << 0.5f;
    QTest::newRow("8-bit mono") << Riff(Chunk("fmt ", FormatBody(1, 22050, 8)) +
                                        Chunk("data", Samples8({0, 128, 255, 64})))
                                << 1 << 22050 << 1 << qint64(4) << 44 << -1.0f;
    QTest::newRow("8-bit stereo") << Riff(Chunk("fmt ", FormatBody(2, 11025, 8)) + Chunk("data", Samples8({192, 64})))
                                  << 2 << 11025 << 1 << qint64(1) << 44 << 0.5f;
    QTest::newRow("extensible PCM") << Riff(Chunk("fmt ", ExtensibleBody(2, 44100, 16)) +
                                            Chunk("data", Samples16({-16384, 0})))
                                    << 2 << 44100 << 2 << qint64(1) << 68 << -0.5f;
    QTest::newRow("extensible with fewer valid bits")
        << Riff(Chunk("fmt ", ExtensibleBody(1, 44100, 16, kPcmGuid, 12)) + Chunk("data", mono)) << 1 << 44100 << 2
        << qint64(3) << 68 << -1.0f;
    QTest::newRow("other chunks first") << Riff(Chunk("LIST", "INFOISFTxyz") + Chunk("fmt ", FormatBody(1, 8000, 16)) +
                                                Chunk("fact", Le32(3)) + Chunk("data", mono))
                                        << 1 << 8000 << 2 << qint64(3) << 76 << -1.0f;
    QTest::newRow("data before fmt") << Riff(Chunk("data", mono) + Chunk("fmt ", FormatBody(1, 8000, 16))) << 1 << 8000
                                     << 2 << qint64(3) << 20 << -1.0f;
    QTest::newRow("odd chunk with its pad byte")
        << Riff(Chunk("junk", "abc") + Chunk("fmt ", FormatBody(1, 8000, 16)) + Chunk("data", mono)) << 1 << 8000 << 2
        << qint64(3) << 56 << -1.0f;
    QTest::newRow("odd data chunk at the end without pad byte")
        << Riff(Chunk("fmt ", FormatBody(1, 8000, 8)) + Chunk("data", Samples8({255, 1, 2}), {}, false)) << 1 << 8000
        << 1 << qint64(3) << 44 << 127.0f / 128.0f;
    QTest::newRow("partial last frame ignored")
        << Riff(Chunk("fmt ", FormatBody(2, 8000, 16)) + Chunk("data", Samples16({1, 2, 3}))) << 2 << 8000 << 2
        << qint64(1) << 44 << 1.0f / 32768.0f;
    QTest::newRow("RIFF length too small") << Riff(Chunk("fmt ", FormatBody(1, 8000, 16)) + Chunk("data", mono), 4) << 1
                                           << 8000 << 2 << qint64(3) << 44 << -1.0f;
    QTest::newRow("RIFF length too large")
        << Riff(Chunk("fmt ", FormatBody(1, 8000, 16)) + Chunk("data", mono), 0xFFFFFFF0u) << 1 << 8000 << 2
        << qint64(3) << 44 << -1.0f;
    QTest::newRow("garbage after the data")
        << Riff(Chunk("fmt ", FormatBody(1, 8000, 16)) + Chunk("data", mono) + QByteArray("junk\xff\xff\xff\xff", 8))
        << 1 << 8000 << 2 << qint64(3) << 44 << -1.0f;
    QTest::newRow("lowest rate") << Riff(Chunk("fmt ", FormatBody(1, 1000, 16)) + Chunk("data", mono)) << 1 << 1000 << 2
                                 << qint64(3) << 44 << -1.0f;
    QTest::newRow("highest rate") << Riff(Chunk("fmt ", FormatBody(1, 384000, 16)) + Chunk("data", mono)) << 1 << 384000
                                  << 2 << qint64(3) << 44 << -1.0f;
}

void TestAudio::readsPlayableImages()
{
    QFETCH(QByteArray, image);
    QFETCH(int, channels);
    QFETCH(int, rate);
    QFETCH(int, bytesPerSample);
    QFETCH(qint64, frames);
    QFETCH(int, dataOffset);
    QFETCH(float, firstSample);

    const std::optional<WaveClip> clip = ReadWaveImage(Bytes(image));
    QVERIFY(clip.has_value());
    QCOMPARE(clip->channels, channels);
    QCOMPARE(clip->sampleRate, rate);
    QCOMPARE(clip->bytesPerSample, bytesPerSample);
    QCOMPARE(clip->frameCount, frames);
    QCOMPARE(static_cast<const void*>(clip->frames), static_cast<const void*>(image.constData() + dataOffset));
    QCOMPARE(clip->Sample(0, 0), firstSample);
    // Every frame the reader promises lies inside the image.
    QVERIFY(dataOffset + clip->frameCount * clip->BytesPerFrame() <= image.size());
}

void TestAudio::refusesUnplayableImages_data()
{
    QTest::addColumn<QByteArray>("image");

    const QByteArray fmt = Chunk("fmt ", FormatBody(1, 8000, 16));
    const QByteArray data = Chunk("data", Samples16({1, 2, 3, 4}));
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only") << QByteArray("RIFF\x04\0\0\0WAVE", 12);
    QTest::newRow("not RIFF") << (QByteArray("RIFX") + Riff(fmt + data).mid(4));
    QTest::newRow("not WAVE") << (Riff(fmt + data).replace(8, 4, "AVI "));
    QTest::newRow("no fmt chunk") << Riff(data);
    QTest::newRow("no data chunk") << Riff(fmt);
    QTest::newRow("fmt chunk too short") << Riff(Chunk("fmt ", FormatBody(1, 8000, 16).left(14)) + data);
    QTest::newRow("IEEE float") << Riff(Chunk("fmt ", FormatBody(1, 8000, 32, 3)) + data);
    QTest::newRow("ADPCM") << Riff(Chunk("fmt ", FormatBody(1, 8000, 4, 2, 256)) + data);
    QTest::newRow("extensible float") << Riff(Chunk("fmt ", ExtensibleBody(1, 8000, 16, kFloatGuid)) + data);
    QTest::newRow("extensible cut short") << Riff(Chunk("fmt ", ExtensibleBody(1, 8000, 16).left(30)) + data);
    QTest::newRow("extensible with more valid bits than stored")
        << Riff(Chunk("fmt ", ExtensibleBody(1, 8000, 16, kPcmGuid, 20)) + data);
    QTest::newRow("zero channels") << Riff(Chunk("fmt ", FormatBody(0, 8000, 16, 1, 2)) + data);
    QTest::newRow("three channels") << Riff(Chunk("fmt ", FormatBody(3, 8000, 16)) +
                                            Chunk("data", Samples16({1, 2, 3, 4, 5, 6})));
    QTest::newRow("24-bit") << Riff(Chunk("fmt ", FormatBody(1, 8000, 24)) + data);
    QTest::newRow("12-bit") << Riff(Chunk("fmt ", FormatBody(1, 8000, 12, 1, 2)) + data);
    QTest::newRow("rate too low") << Riff(Chunk("fmt ", FormatBody(1, 999, 16)) + data);
    QTest::newRow("rate too high") << Riff(Chunk("fmt ", FormatBody(1, 384001, 16)) + data);
    QTest::newRow("huge rate") << Riff(Chunk("fmt ", FormatBody(1, 0xFFFFFFFFu, 16)) + data);
    QTest::newRow("block align too small") << Riff(Chunk("fmt ", FormatBody(2, 8000, 16, 1, 2)) + data);
    QTest::newRow("block align too large") << Riff(Chunk("fmt ", FormatBody(1, 8000, 16, 1, 4)) + data);
    QTest::newRow("block align zero") << Riff(Chunk("fmt ", FormatBody(1, 8000, 16, 1, 0)) + data);
    QTest::newRow("data length past the end") << Riff(fmt + Chunk("data", Samples16({1, 2, 3, 4}), 9));
    QTest::newRow("data length huge") << Riff(fmt + Chunk("data", Samples16({1, 2, 3, 4}), 0xFFFFFFFFu));
    QTest::newRow("fmt length past the end") << Riff(Chunk("fmt ", FormatBody(1, 8000, 16), 0xFFFFFFF8u) + data);
    QTest::newRow("chunk before data runs past the end") << Riff(fmt + Chunk("LIST", "abcd", 0x7FFFFFFF) + data);
    QTest::newRow("empty data chunk") << Riff(fmt + Chunk("data", QByteArray()));
    QTest::newRow("data shorter than one frame")
        << Riff(Chunk("fmt ", FormatBody(2, 8000, 16)) + Chunk("data", Samples16({1})));
    QTest::newRow("unpadded odd chunk hides the data") << Riff(fmt + Chunk("junk", "abc", {}, false) + data);
}

void TestAudio::refusesUnplayableImages()
{
    QFETCH(QByteArray, image);
    QVERIFY(!ReadWaveImage(Bytes(image)).has_value());
}

void TestAudio::truncatedImagesAreRefusedAtEveryLength()
{
    // Each prefix is copied to a buffer of exactly its size, so a read past the end is a read outside
    // the allocation, which a sanitizer build reports.
    const QByteArray image = Riff(Chunk("LIST", "INFOabc") + Chunk("fmt ", ExtensibleBody(2, 44100, 16)) +
                                  Chunk("data", Samples16(DistinctStereoSamples(50))));
    for (qsizetype length = 0; length <= image.size(); ++length) {
        const auto copy = std::make_unique<std::byte[]>(static_cast<std::size_t>(std::max<qsizetype>(length, 1)));
        std::memcpy(copy.get(), image.constData(), static_cast<std::size_t>(length));
        const std::optional<WaveClip> clip = ReadWaveImage({copy.get(), static_cast<std::size_t>(length)});
        // The data chunk is the last one, so only the whole image holds all of it.
        QCOMPARE(clip.has_value(), length == image.size());
    }
}

// ---- The renderer ---------------------------------------------------------------------------------

void TestAudio::sameRateClipIsBitExactAndStartsOnItsFrame_data()
{
    QTest::addColumn<int>("block");
    QTest::newRow("one frame at a time") << 1;
    QTest::newRow("odd blocks") << 37;
    QTest::newRow("device-sized blocks") << 384;
    QTest::newRow("all at once") << 100000;
}

void TestAudio::sameRateClipIsBitExactAndStartsOnItsFrame()
{
    QFETCH(int, block);
    const std::vector<int> samples = DistinctStereoSamples(600);
    const QByteArray image = Wave16(2, 48000, samples);
    const ClipSource source{*ReadWaveImage(Bytes(image)), nullptr};

    ClipPlayer player(48000);
    QCOMPARE(player.Schedule(&source, 1000, 0), ClipPlayer::Outcome::OnTime);
    const std::vector<float> out = RenderFrames(player, 3000, block);

    for (int f = 0; f < 3000; ++f) {
        const int j = f - 1000;
        const bool sounding = j >= 0 && j < 600;
        const float left = sounding ? static_cast<float>(samples[2 * j]) / 32768.0f : 0.0f;
        const float right = sounding ? static_cast<float>(samples[2 * j + 1]) / 32768.0f : 0.0f;
        if (out[2 * f] != left || out[2 * f + 1] != right) {
            QFAIL(qPrintable(QStringLiteral("frame %1 is (%2, %3), expected (%4, %5)")
                                 .arg(f)
                                 .arg(out[2 * f])
                                 .arg(out[2 * f + 1])
                                 .arg(left)
                                 .arg(right)));
        }
    }
    QCOMPARE(player.ActiveVoices(), 0);
}

void TestAudio::monoClipSoundsEquallyOnBothChannels_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<float>("first");
    QTest::addColumn<float>("second");
    QTest::newRow("16-bit") << Wave16(1, 44100, {-12345, 32767}) << -12345.0f / 32768.0f << 32767.0f / 32768.0f;
    QTest::newRow("8-bit") << Riff(Chunk("fmt ", FormatBody(1, 44100, 8)) + Chunk("data", Samples8({0, 200}))) << -1.0f
                           << 72.0f / 128.0f;
}

void TestAudio::monoClipSoundsEquallyOnBothChannels()
{
    QFETCH(QByteArray, image);
    QFETCH(float, first);
    QFETCH(float, second);
    const ClipSource source{*ReadWaveImage(Bytes(image)), nullptr};
    ClipPlayer player(44100);
    player.Schedule(&source, 5, 0);
    const std::vector<float> out = RenderFrames(player, 10);
    QCOMPARE(out[10], first);
    QCOMPARE(out[11], first);
    QCOMPARE(out[12], second);
    QCOMPARE(out[13], second);
    QCOMPARE(out[14], 0.0f);
}

void TestAudio::newRequestCutsOffTheSoundingClip_data()
{
    QTest::addColumn<bool>("withClip");
    QTest::addColumn<bool>("whileSounding");
    QTest::newRow("new clip, asked ahead") << true << false;
    QTest::newRow("new clip, asked while the first sounds") << true << true;
    QTest::newRow("empty request, asked ahead") << false << false;
    QTest::newRow("empty request, asked while the first sounds") << false << true;
}

void TestAudio::newRequestCutsOffTheSoundingClip()
{
    QFETCH(bool, withClip);
    QFETCH(bool, whileSounding);
    // A constant clip sounds at full level until it is cut off, so its fade is easy to see.
    const QByteArray first = Wave16(1, 48000, std::vector<int>(4000, 16384));
    const std::vector<int> secondSamples = DistinctStereoSamples(500);
    const QByteArray second = Wave16(2, 48000, secondSamples);
    const ClipSource a{*ReadWaveImage(Bytes(first)), nullptr};
    const ClipSource b{*ReadWaveImage(Bytes(second)), nullptr};

    ClipPlayer player(48000);
    std::vector<float> out(2 * 6000);
    player.Schedule(&a, 1000, 0);
    if (whileSounding) {
        player.Render(out.data(), 0, 1400);
        player.Schedule(withClip ? &b : nullptr, 2000, 1400);
        player.Render(out.data() + 2 * 1400, 1400, 4600);
    } else {
        player.Schedule(withClip ? &b : nullptr, 2000, 0);
        out = RenderFrames(player, 6000);
    }

    const int fade = player.FadeFrames();
    QVERIFY(fade >= 1 && fade <= 96);  // At most 2 ms at 48 kHz.
    for (int f = 1000; f < 2000; ++f) {
        QCOMPARE(out[2 * f], 0.5f);
    }
    float previous = 0.5f;
    for (int f = 2000; f < 6000; ++f) {
        const int j = f - 2000;
        const bool second = withClip && j < 500;
        const float left = second ? static_cast<float>(secondSamples[2 * j]) / 32768.0f : 0.0f;
        const float right = second ? static_cast<float>(secondSamples[2 * j + 1]) / 32768.0f : 0.0f;
        if (j < fade) {
            // Within the fade the first clip falls steadily from its level to nothing.
            const float rest = out[2 * f + 1] - right;
            QVERIFY(std::abs(out[2 * f] - left - rest) < 1e-6f);
            QVERIFY2(rest < previous && rest > 0.0f, qPrintable(QString::number(j)));
            previous = rest;
        } else {
            QCOMPARE(out[2 * f], left);
            QCOMPARE(out[2 * f + 1], right);
        }
    }
}

void TestAudio::newerRequestReplacesWaitingOnes()
{
    const QByteArray image = Wave16(1, 48000, std::vector<int>(3000, 8192));
    const ClipSource clip{*ReadWaveImage(Bytes(image)), nullptr};

    ClipPlayer player(48000);
    player.Schedule(&clip, 5000, 0);  // Replaced: the next request starts before it.
    player.Schedule(&clip, 3000, 0);
    player.Schedule(nullptr, 4000, 0);  // Stops the clip that starts at 3000.
    const std::vector<float> out = RenderFrames(player, 9000);
    const int fade = player.FadeFrames();
    for (int f = 0; f < 9000; ++f) {
        const bool sounding = f >= 3000 && f < 4000;
        const bool fading = f >= 4000 && f < 4000 + fade;
        if (!fading) {
            QCOMPARE(out[2 * f], sounding ? 0.25f : 0.0f);
        }
    }
}

void TestAudio::lateRequestStartsAtTheFirstFrameToCome()
{
    const QByteArray image = Wave16(1, 48000, {1000, 2000, 3000});
    const ClipSource clip{*ReadWaveImage(Bytes(image)), nullptr};
    ClipPlayer player(48000);
    std::vector<float> out(2 * 100);
    player.Render(out.data(), 0, 50);
    QCOMPARE(player.Schedule(&clip, 49, 50), ClipPlayer::Outcome::Late);
    player.Render(out.data() + 100, 50, 50);
    QCOMPARE(out[2 * 50], 1000.0f / 32768.0f);
    QCOMPARE(out[2 * 52], 3000.0f / 32768.0f);
    QCOMPARE(out[2 * 53], 0.0f);
}

void TestAudio::staleRequestIsDropped()
{
    // A request so late that its whole clip lies in the past neither sounds nor cuts off what sounds.
    const QByteArray image = Wave16(1, 48000, std::vector<int>(100, 4096));
    const ClipSource clip{*ReadWaveImage(Bytes(image)), nullptr};
    ClipPlayer player(48000);
    std::vector<float> out(2 * 400);
    player.Schedule(&clip, 150, 0);
    player.Render(out.data(), 0, 200);
    QCOMPARE(player.Schedule(&clip, 100, 200), ClipPlayer::Outcome::Dropped);
    player.Render(out.data() + 400, 200, 200);
    QCOMPARE(out[2 * 249], 0.125f);
    QCOMPARE(out[2 * 250], 0.0f);
}

void TestAudio::mismatchedFilterPlaysNothing()
{
    // After the device is reopened at another rate, requests made for the old rate still in the
    // queue must not be played through a filter built for it.
    const QByteArray image = Wave16(1, 8000, std::vector<int>(100, 4096));
    const ResamplingFilter forOldDevice(8000, 44100);
    const ClipSource stale{*ReadWaveImage(Bytes(image)), &forOldDevice};
    const ClipSource unfiltered{*ReadWaveImage(Bytes(image)), nullptr};
    ClipPlayer player(48000);
    player.Schedule(&stale, 0, 0);
    player.Schedule(&unfiltered, 10, 0);
    QCOMPARE(player.ActiveVoices(), 0);
}

// ---- The resampler --------------------------------------------------------------------------------

void TestAudio::resampledToneKeepsItsLevelWithoutImages_data()
{
    QTest::addColumn<int>("inRate");
    QTest::addColumn<int>("outRate");
    QTest::addColumn<double>("hz");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("interpolates");
    QTest::newRow("8000 to 48000, 1 kHz") << 8000 << 48000 << 1000.0 << 1 << false;
    QTest::newRow("8000 to 48000, 3 kHz") << 8000 << 48000 << 3000.0 << 1 << false;
    QTest::newRow("8000 to 44100, 1 kHz") << 8000 << 44100 << 1000.0 << 1 << false;
    QTest::newRow("44100 to 48000, 1 kHz") << 44100 << 48000 << 1000.0 << 1 << false;
    QTest::newRow("44100 to 48000, 15 kHz stereo") << 44100 << 48000 << 15000.0 << 2 << false;
    QTest::newRow("22050 to 48000, 5 kHz") << 22050 << 48000 << 5000.0 << 1 << false;
    QTest::newRow("48000 to 44100, 1 kHz stereo") << 48000 << 44100 << 1000.0 << 2 << false;
    QTest::newRow("96000 to 48000, 1 kHz") << 96000 << 48000 << 1000.0 << 1 << false;
    QTest::newRow("44100 to 47999, 1 kHz") << 44100 << 47999 << 1000.0 << 1 << true;
    QTest::newRow("11025 to 48001, 2 kHz") << 11025 << 48001 << 2000.0 << 2 << true;
}

void TestAudio::resampledToneKeepsItsLevelWithoutImages()
{
    QFETCH(int, inRate);
    QFETCH(int, outRate);
    QFETCH(double, hz);
    QFETCH(int, channels);
    QFETCH(bool, interpolates);

    const int inFrames = inRate * 3 / 10;
    const double amplitude = 0.5;
    const QByteArray image = Wave16(channels, inRate, SineSamples(inFrames, inRate, hz, amplitude, channels));
    const ResamplingFilter filter(inRate, outRate);
    QCOMPARE(filter.Interpolates(), interpolates);
    const ClipSource source{*ReadWaveImage(Bytes(image)), &filter};
    ClipPlayer player(outRate);
    const std::int64_t start = 123;
    player.Schedule(&source, start, 0);
    const std::int64_t total = start + filter.OutputLength(inFrames) + 100;
    const std::vector<float> out = RenderFrames(player, total, 384);

    // The clip's frame j was taken at time j / inRate, so the ideal output at device frame start + n is
    // the same sine at time n / outRate. Comparing the middle of the clip (away from its abrupt ends)
    // with that ideal measures images, aliases and any change of level or timing at once.
    double signal = 0.0;
    double error = 0.0;
    double inPhase = 0.0;
    double quadrature = 0.0;
    const std::int64_t outFrames = static_cast<std::int64_t>(inFrames) * outRate / inRate;
    for (std::int64_t n = outFrames / 4; n < outFrames * 3 / 4; ++n) {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(n) / outRate + 0.3;
        const double ideal = amplitude * 32767.0 / 32768.0 * std::sin(phase);
        for (int c = 0; c < 2; ++c) {
            const double got = out[2 * (start + n) + c];
            signal += ideal * ideal;
            error += (got - ideal) * (got - ideal);
            inPhase += got * std::sin(phase);
            quadrature += got * std::cos(phase);
        }
    }
    const double errorDb = Decibels(error / signal);
    const double level = std::hypot(inPhase, quadrature) / (signal / (amplitude * 32767.0 / 32768.0));
    qInfo("error %.1f dB, level %+.4f dB", errorDb, 20.0 * std::log10(level));
    QVERIFY2(errorDb < -70.0, qPrintable(QString::number(errorDb)));
    QVERIFY2(std::abs(20.0 * std::log10(level)) < 0.01, qPrintable(QString::number(level)));
    // Nothing sounds before the clip's first frame or after its last.
    for (std::int64_t f = 0; f < start; ++f) {
        QCOMPARE(out[2 * f], 0.0f);
    }
    QCOMPARE(out[2 * (total - 1)], 0.0f);
}

void TestAudio::downsamplingRemovesTonesAboveTheNewNyquist_data()
{
    QTest::addColumn<int>("inRate");
    QTest::addColumn<int>("outRate");
    QTest::addColumn<double>("hz");
    QTest::newRow("96000 to 48000, 30 kHz") << 96000 << 48000 << 30000.0;
    QTest::newRow("48000 to 44100, 23 kHz") << 48000 << 44100 << 23000.0;
    QTest::newRow("384000 to 48000, 100 kHz") << 384000 << 48000 << 100000.0;
    QTest::newRow("44100 to 8000, 5 kHz") << 44100 << 8000 << 5000.0;
}

void TestAudio::downsamplingRemovesTonesAboveTheNewNyquist()
{
    QFETCH(int, inRate);
    QFETCH(int, outRate);
    QFETCH(double, hz);
    const int inFrames = inRate / 5;
    const double amplitude = 0.9;
    const QByteArray image = Wave16(1, inRate, SineSamples(inFrames, inRate, hz, amplitude));
    const ResamplingFilter filter(inRate, outRate);
    const ClipSource source{*ReadWaveImage(Bytes(image)), &filter};
    ClipPlayer player(outRate);
    player.Schedule(&source, 0, 0);
    const std::int64_t outFrames = static_cast<std::int64_t>(inFrames) * outRate / inRate;
    const std::vector<float> out = RenderFrames(player, outFrames);

    double energy = 0.0;
    for (std::int64_t n = outFrames / 4; n < outFrames * 3 / 4; ++n) {
        energy += static_cast<double>(out[2 * n]) * out[2 * n];
    }
    const double meanSquare = energy / static_cast<double>(outFrames / 2);
    const double aliasDb = Decibels(meanSquare / (amplitude * amplitude / 2.0));
    qInfo("alias %.1f dB", aliasDb);
    QVERIFY2(aliasDb < -70.0, qPrintable(QString::number(aliasDb)));
}

// ---- The frame clock ------------------------------------------------------------------------------

void TestAudio::frameClockFollowsJitteryCallbacks_data()
{
    QTest::addColumn<double>("nominal");
    QTest::addColumn<double>("ppm");        // How far the device's true rate is from its nominal one.
    QTest::addColumn<int>("block");         // Frames per callback.
    QTest::addColumn<double>("jitter");     // Each callback runs up to this many seconds early or late.
    QTest::addColumn<double>("wander");     // A slow sawtooth of this amplitude in seconds, as PulseAudio's.
    QTest::addColumn<bool>("pairs");        // The callbacks come two at once.
    QTest::addColumn<double>("tolerance");  // In frames.

    QTest::newRow("steady") << 48000.0 << 0.0 << 384 << 0.0 << 0.0 << false << 0.5;
    QTest::newRow("jitter 1 ms, fast device") << 48000.0 << 150.0 << 384 << 0.001 << 0.0 << false << 3.0;
    QTest::newRow("jitter 3 ms, slow device") << 44100.0 << -200.0 << 352 << 0.003 << 0.0 << false << 5.0;
    // The clock follows slow moves of the line within a second or two, because after an underrun the
    // frames really do play later; a wander of the callbacks alone therefore shows through a little.
    QTest::newRow("wandering buffer") << 44100.0 << 40.0 << 352 << 0.0005 << 0.004 << false << 24.0;
    QTest::newRow("callbacks in pairs") << 48000.0 << 0.0 << 256 << 0.0005 << 0.0 << true << 3.0;
    // SDL's disk driver paces itself with whole milliseconds and runs a few percent fast; the fit's
    // lean towards the nominal rate costs a few frames there.
    QTest::newRow("device far off its nominal rate") << 48000.0 << 40000.0 << 384 << 0.001 << 0.0 << false << 8.0;
}

void TestAudio::frameClockFollowsJitteryCallbacks()
{
    QFETCH(double, nominal);
    QFETCH(double, ppm);
    QFETCH(int, block);
    QFETCH(double, jitter);
    QFETCH(double, wander);
    QFETCH(bool, pairs);
    QFETCH(double, tolerance);

    const double rate = nominal * (1.0 + ppm * 1e-6);
    // The callbacks run this far ahead of the frames they render, on average.
    const double lead = 0.02;
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> noise(-jitter, jitter);
    FrameClock clock(nominal);

    const double seconds = 40.0;
    std::int64_t frame = 0;
    for (int k = 0; frame < seconds * rate; ++k, frame += block) {
        // Of a pair, the second callback runs together with the first.
        const std::int64_t paced = pairs ? frame - (k % 2) * block : frame;
        double t = static_cast<double>(paced) / rate - lead + noise(random);
        if (wander > 0.0) {
            const double cycle = std::fmod(static_cast<double>(frame) / rate, 1.7) / 1.7;
            t += wander * (2.0 * cycle - 1.0);
        }
        clock.Observe(At(t), frame);
    }
    QCOMPARE(clock.Restarts(), 0);

    // Pairs hand over half a block early on average, so the line runs half a block ahead.
    const double expectedShift = pairs ? block / 2.0 : 0.0;
    const double end = static_cast<double>(frame) / rate - lead;
    double worst = 0.0;
    for (double t = end - 0.5; t < end + 0.05; t += 0.01) {
        const double expected = (t + lead) * rate + expectedShift;
        worst = std::max(worst, std::abs(clock.FrameAt(At(t)) - expected));
    }
    qInfo("worst error %.2f frames, rate %.3f (true %.3f)", worst, clock.FramesPerSecond(), rate);
    QVERIFY2(worst <= tolerance, qPrintable(QString::number(worst)));
    // Beats one second apart land one second of true device frames apart.
    const double spacing = clock.FrameAt(At(end)) - clock.FrameAt(At(end - 1.0));
    QVERIFY2(std::abs(spacing - rate) <= tolerance, qPrintable(QString::number(spacing - rate)));
}

void TestAudio::frameClockStartsANewLineAfterAJump_data()
{
    QTest::addColumn<double>("jumpAt");     // Seconds of steady callbacks before the jump.
    QTest::addColumn<double>("jump");       // How much later than before the frames after it come.
    QTest::addColumn<double>("tolerance");  // In frames, three seconds after the jump.
    QTest::newRow("sound server starts late") << 0.0 << 1.5 << 6.0;
    QTest::newRow("stall after ten seconds") << 10.0 << 0.2 << 6.0;
    // The burst that carries the callbacks ahead still sits in the new line, and fades out of it.
    QTest::newRow("callbacks hurry after ten seconds") << 10.0 << -0.1 << 48.0;
}

void TestAudio::frameClockStartsANewLineAfterAJump()
{
    QFETCH(double, jumpAt);
    QFETCH(double, jump);
    QFETCH(double, tolerance);
    const double rate = 48000.0 * (1.0 + 100e-6);
    const int block = 384;
    std::mt19937 random(777);
    std::uniform_real_distribution<double> noise(-0.0005, 0.0005);
    FrameClock clock(48000.0);

    double t = 0.0;
    std::int64_t frame = 0;
    for (; t <= jumpAt; frame += block) {
        t = static_cast<double>(frame) / rate + noise(random);
        clock.Observe(At(t), frame);
    }
    const double after = t + 3.0;
    for (; t < after + jump; frame += block) {
        // Time never runs backwards: callbacks that hurry come in a burst until they are ahead.
        t = std::max(t, static_cast<double>(frame) / rate + jump + noise(random));
        clock.Observe(At(t), frame);
    }
    QCOMPARE(clock.Restarts(), 1);
    const double expected = (t - jump) * rate;
    const double error = clock.FrameAt(At(t)) - expected;
    qInfo("error %.2f frames three seconds after the jump", error);
    QVERIFY2(std::abs(error) <= tolerance, qPrintable(QString::number(error)));
}

void TestAudio::frameClockStartsAfreshAfterAnInterruption()
{
    // A stream that ran dry plays its next frames a little earlier or later than the old line says, by
    // less than a jump the clock would notice by itself; being told, it follows at once.
    const double rate = 48000.0;
    FrameClock clock(rate);
    std::int64_t frame = 0;
    for (; frame < 5 * 48000; frame += 384) {
        clock.Observe(At(frame / rate), frame);
    }
    const double shift = 0.02;
    clock.Interrupt();
    for (int k = 0; k < 3; ++k, frame += 384) {
        clock.Observe(At(frame / rate + shift), frame);
    }
    const double t = frame / rate + shift;
    QCOMPARE(clock.Restarts(), 0);
    QVERIFY(std::abs(clock.FrameAt(At(t)) - (t - shift) * rate) < 1.0);
    // Time and frame map onto each other both ways along the same line.
    QVERIFY(std::abs(clock.FrameAt(clock.TimeOf(1000.5)) - 1000.5) < 0.01);
}

void TestAudio::streamClockTellsEachBreakOnce_data()
{
    QTest::addColumn<bool>("framesMove");  // Whether a report off the line means the frames moved.
    QTest::addColumn<bool>("broken");      // Told of a break rather than left to find the jump.
    QTest::addColumn<bool>("continuous");  // What the block after the jump says.
    QTest::newRow("told of a break") << true << true << false;
    QTest::newRow("told of a break, coarse accounts") << false << true << false;
    QTest::newRow("frames moved") << true << false << false;
    QTest::newRow("only the account stepped") << false << false << true;
}

void TestAudio::streamClockTellsEachBreakOnce()
{
    QFETCH(bool, framesMove);
    QFETCH(bool, broken);
    QFETCH(bool, continuous);
    const int rate = 48000;
    StreamClock clock(rate, framesMove ? StreamClock::OffLine::Breaks : StreamClock::OffLine::Steps);
    // A stream just opened: its first block says it does not follow on, and nothing says where it stands.
    QVERIFY(clock.Lost());
    const StreamTiming opened = clock.At(At(0.0));
    QVERIFY(!opened.continuous && std::isnan(opened.frame));
    QVERIFY(clock.Lost() && !clock.Breaking());
    std::int64_t frame = 0;
    double shift = 0.0;
    const auto block = [&] {
        clock.Observe(At(static_cast<double>(frame) / rate + shift), frame);
        const StreamTiming timing = clock.At(At(static_cast<double>(frame) / rate + shift));
        frame += 480;
        return timing;
    };
    for (int k = 0; k < 100; ++k) {
        QVERIFY(block().continuous);
    }
    shift = 0.2;
    if (broken) {
        clock.Break();
        QVERIFY(clock.Breaking() && clock.Lost());
    }
    const StreamTiming after = block();
    QCOMPARE(after.continuous, continuous);
    QVERIFY(!clock.Breaking());
    // The line goes through the new reports, and the next blocks follow on.
    QVERIFY(std::abs(after.frame - static_cast<double>(frame - 480)) < 1.0);
    QVERIFY(block().continuous);
}

// ---- The output on SDL's drivers ------------------------------------------------------------------

namespace {

// An output on SDL alone, as on a system without a PulseAudio-speaking server.
std::unique_ptr<StreamOutput> SdlOutput(const StreamOutput::Settings& settings = {})
{
    std::vector<std::unique_ptr<AudioBackend>> backends;
    backends.push_back(CreateSdlBackend());
    return std::make_unique<StreamOutput>(settings, std::move(backends));
}

// A backend that only starts the render core, and opens and fails as a test says: the keeper's side of
// the backend table, with no device.
class ScriptedBackend final : public AudioBackend {
public:
    std::atomic<bool> opens{false};
    std::atomic<bool> running{true};
    std::atomic<int> attempts{0};
    std::atomic<int> closes{0};
    // Whether an attempt found the core still serving a stream that had failed or gone.
    std::atomic<bool> foundCoreStarted{false};

    const char* Name() const noexcept override { return "scripted"; }
    Capabilities Can() const noexcept override { return {}; }
    // Starts the core, as a backend does before it knows whether its stream will run.
    bool Open(RenderCore& core) noexcept override
    {
        foundCoreStarted = foundCoreStarted || core.Rate() != 0;
        ++attempts;
        core.Start(44100);
        running = true;
        return opens.load();
    }
    bool Running() noexcept override { return running.load(); }
    void Rest() noexcept override {}
    void Resume() noexcept override {}
    void Close() noexcept override { ++closes; }
};

// What SDL's disk driver has written so far: the device's frames, as 32-bit float stereo.
QByteArray DiskContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes that a 48 kHz clip of `samples` becomes on the device.
QByteArray DeviceBytes(const std::vector<int>& samples)
{
    std::vector<float> expected;
    for (int v : samples) {
        expected.push_back(static_cast<float>(v) / 32768.0f);
    }
    return QByteArray(reinterpret_cast<const char*>(expected.data()),
                      static_cast<qsizetype>(expected.size() * sizeof(float)));
}

}  // namespace

void TestAudio::outputWithoutADeviceStaysSilent()
{
    qputenv("SDL_AUDIODRIVER", "no-such-driver");
    qputenv("PULSE_SERVER", "unix:/nonexistent/taktowik-test");
    const QByteArray clip = Wave16(1, 8000, std::vector<int>(800, 1000));
    const QByteArray broken = clip.left(60);
    {
        StreamOutput::Settings settings;
        settings.checkInterval = 20ms;
        std::vector<std::unique_ptr<AudioBackend>> backends;
        backends.push_back(CreatePulseBackend());
        backends.push_back(CreateSdlBackend());
        StreamOutput output(settings, std::move(backends));
        QVERIFY(!output.IsDeviceOpen());
        QCOMPARE(output.DeviceRate(), 0);
        output.Play(Bytes(clip), AudioClock::now());
        output.Play(Bytes(broken), AudioClock::now());
        output.Play({}, AudioClock::now());
        output.KeepRunning(true);
        QTest::qWait(100);
        QCOMPARE(output.GetCounters().opens, std::uint64_t{0});
    }
    // The factory's output and the null output accept the same calls just as quietly.
    for (const auto& output : {CreateSoundOutput(), CreateNullSoundOutput()}) {
        QVERIFY(output != nullptr);
        output->Play(Bytes(clip), AudioClock::now());
        output->KeepRunning(false);
        output->Play({}, AudioClock::now());
    }
}

void TestAudio::diskDeviceReceivesTheClipExactly()
{
    // SDL's disk driver writes what the callback renders to a file, paced like a real device: the
    // whole path from Play() to the device can be checked without a sound card.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("device.raw"));
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(path));

    const std::vector<int> samples = DistinctStereoSamples(2000);
    const QByteArray image = Wave16(2, 48000, samples);
    const QByteArray expected = DeviceBytes(samples);

    const auto output = SdlOutput();
    QVERIFY(output->IsDeviceOpen());
    QCOMPARE(output->DeviceRate(), 48000);
    QCOMPARE(output->BackendName(), "sdl");
    output->Play(Bytes(image), AudioClock::now());

    // The file grows in real time; wait until it holds the clip and a little silence after it.
    QTRY_VERIFY_WITH_TIMEOUT(DiskContents(path).indexOf(expected) >= 0 &&
                                 DiskContents(path).size() >
                                     DiskContents(path).indexOf(expected) + expected.size() + 4096,
                             10000);
    const QByteArray written = DiskContents(path);
    const qsizetype at = written.indexOf(expected);
    // Silence before the clip and after it: the clip sounds once, bit for bit.
    QCOMPARE(written.left(at), QByteArray(at, '\0'));
    const QByteArray tail = written.mid(at + expected.size(), 4096);
    QCOMPARE(tail, QByteArray(tail.size(), '\0'));
    const StreamOutput::Counters counters = output->GetCounters();
    QCOMPARE(counters.render.onTime + counters.render.late, std::uint64_t{1});
    QCOMPARE(counters.opens, std::uint64_t{1});
}

void TestAudio::keeperOpensTheDeviceOnceItCanBeOpened()
{
    // The disk driver cannot open a file in a folder that does not exist yet; once the folder is
    // there, the keeper's next attempt succeeds, as it would when a sound server starts.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("later"));
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(folder + QStringLiteral("/device.raw")));

    StreamOutput::Settings settings;
    settings.checkInterval = 20ms;
    const auto output = SdlOutput(settings);
    QVERIFY(!output->IsDeviceOpen());
    QVERIFY(QDir().mkpath(folder));
    QTRY_VERIFY_WITH_TIMEOUT(output->IsDeviceOpen(), 10000);
    QCOMPARE(output->GetCounters().opens, std::uint64_t{1});
}

void TestAudio::keeperStopsTheCoreWheneverNoStreamRuns()
{
    // A backend that fails after it started the core, or whose stream has gone, leaves no stream that
    // requests would wait for: the keeper stops the core, and opens it again once the backend can.
    auto owned = std::make_unique<ScriptedBackend>();
    ScriptedBackend& backend = *owned;
    std::vector<std::unique_ptr<AudioBackend>> backends;
    backends.push_back(std::move(owned));
    StreamOutput::Settings settings;
    settings.checkInterval = 20ms;
    StreamOutput output(settings, std::move(backends));
    QCOMPARE(output.BackendName(), "");
    // Each attempt finds the core stopped after the one before failed.
    QTRY_VERIFY_WITH_TIMEOUT(backend.attempts >= 3, 10000);

    backend.opens = true;
    QTRY_COMPARE_WITH_TIMEOUT(output.DeviceRate(), 44100, 10000);
    QCOMPARE(output.BackendName(), "scripted");

    // The stream goes: the next attempt finds the core stopped too.
    const int opened = backend.attempts;
    backend.opens = false;
    backend.running = false;
    QTRY_VERIFY_WITH_TIMEOUT(backend.closes == 1 && backend.attempts >= opened + 2, 10000);
    QVERIFY(!backend.foundCoreStarted);
    QCOMPARE(output.GetCounters().opens, std::uint64_t{1});
}

void TestAudio::runKeepsExactDistancesAndRestsAfterIt()
{
    // While the program keeps time the stream never rests, and the clips of the run lie exactly their
    // due times apart on the device, wherever the callbacks fell. Afterwards the stream rests (the disk
    // file stops growing), and a request wakes it and comes out whole.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("device.raw"));
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(path));
    constexpr qsizetype kFrameBytes = 2 * sizeof(float);

    const std::vector<int> samples = DistinctStereoSamples(1000);
    const QByteArray image = Wave16(2, 48000, samples);
    const QByteArray expected = DeviceBytes(samples);

    const auto output = SdlOutput();
    QVERIFY(output->IsDeviceOpen());
    QTRY_VERIFY_WITH_TIMEOUT(output->IsResting(), 10000);

    // Three beats of a run 0.1 s apart, all asked for at once: how late a request may come is the
    // render core's business, tested on a simulated device, while this test must not depend on how
    // promptly a busy machine runs it.
    const AudioClock::time_point start = AudioClock::now();
    output->Play(Bytes(image), start);
    output->KeepRunning(true);
    for (int k = 1; k < 3; ++k) {
        output->Play(Bytes(image), start + k * 100ms);
    }
    QTRY_VERIFY_WITH_TIMEOUT(DiskContents(path).count(expected) == 3, 10000);
    const QByteArray run = DiskContents(path);
    std::vector<qsizetype> places;
    for (qsizetype at = run.indexOf(expected); at >= 0; at = run.indexOf(expected, at + 1)) {
        places.push_back(at / kFrameBytes);
    }
    QCOMPARE(places.size(), std::size_t{3});
    QCOMPARE(places[1] - places[0], qsizetype{4800});
    QCOMPARE(places[2] - places[0], qsizetype{9600});
    QVERIFY(!output->IsResting());

    output->KeepRunning(false);
    QTRY_VERIFY_WITH_TIMEOUT(output->IsResting(), 10000);
    output->Play(Bytes(image), AudioClock::now());
    QTRY_VERIFY_WITH_TIMEOUT(DiskContents(path).count(expected) == 4, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(output->IsResting(), 10000);
    const StreamOutput::Counters counters = output->GetCounters();
    QCOMPARE(counters.render.onTime + counters.render.late, std::uint64_t{4});
    QCOMPARE(counters.render.dropped, std::uint64_t{0});
    QVERIFY(counters.rests >= 3);
}

void TestAudio::deviceThatNeverBlocksIsPacedAtItsRate()
{
    // ALSA's null device takes every frame at once. Kept running, the output must still render about
    // as many frames as the time that passes, not spin a processor rendering as fast as it can.
    qputenv("SDL_AUDIODRIVER", "alsa");
    qputenv("AUDIODEV", "null");
    // SDL 3, under SDL 2's compatibility layer, takes ALSA's device from a variable of its own.
    qputenv("SDL_AUDIO_ALSA_DEFAULT_DEVICE", "null");
    const auto output = SdlOutput();
    if (!output->IsDeviceOpen()) {
        QSKIP("ALSA's null device cannot be opened here");
    }
    output->KeepRunning(true);
    const AudioClock::time_point start = AudioClock::now();
    const std::uint64_t before = output->GetCounters().render.blocks;
    QTest::qWait(1000);
    const std::uint64_t blocks = output->GetCounters().render.blocks - before;
    const double seconds = std::chrono::duration<double>(AudioClock::now() - start).count();
    // A block is 16 ms of frames; the pacing lets the device run two blocks ahead at most, and a thread
    // that a busy machine held back catches up. Unpaced, the thread renders millions of blocks a second.
    const double realTimeBlocks = seconds * output->DeviceRate() / (output->DeviceRate() * 2 / 125);
    qInfo("%llu blocks in %.2f s, %.0f in real time", static_cast<unsigned long long>(blocks), seconds, realTimeBlocks);
    QVERIFY2(static_cast<double>(blocks) <= 2 * realTimeBlocks + 10, qPrintable(QString::number(blocks)));
    output->KeepRunning(false);
}

QTEST_GUILESS_MAIN(TestAudio)
#include "tst_audio.moc"
