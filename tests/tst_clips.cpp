// Checks the three click sounds that TAKTOWIK embeds as complete RIFF/WAVE
// images.  The program copies the files verbatim, so their headers must be
// exactly the 44 bytes it expects; beyond that, each sound is measured the
// way a listener would notice a fault: when the knock hits and how it dies
// away, the pitch and shape of the beep, the 8-bit character and offset of
// the buzz.  The files come from assets/tools/make_clips.py; the clips are
// read from the asset files that the build embeds.

#include "BuildFacts.h"

#include <QtTest>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>
#include <vector>

namespace {

constexpr double kFullScale = 32768.0;
constexpr qsizetype kHeaderBytes = 44;

quint16 le16(const QByteArray& bytes, qsizetype offset)
{
    return quint16(quint8(bytes[offset]) | quint8(bytes[offset + 1]) << 8);
}

quint32 le32(const QByteArray& bytes, qsizetype offset)
{
    return quint32(le16(bytes, offset)) | quint32(le16(bytes, offset + 2)) << 16;
}

double dbfs(double amplitude)
{
    return 20.0 * std::log10(amplitude / kFullScale);
}

// One clip, split into its channels.
struct Clip {
    QByteArray bytes;
    double rate = 0.0;
    std::vector<std::vector<int>> channels;

    // Sample index of a time given in milliseconds.
    qsizetype at(double ms) const { return qsizetype(std::llround(ms * rate / 1000.0)); }
    double ms(qsizetype index) const { return 1000.0 * double(index) / rate; }
};

// The clip built into the program as the resource `name`.
Clip loadClip(std::string_view name, QString* error)
{
    Clip clip;
    const auto resource = std::find_if(std::begin(build::kResources), std::end(build::kResources),
                                       [&](const build::Resource& r) { return r.name == name; });
    if (resource == std::end(build::kResources)) {
        *error = QString::fromLatin1(name) + QStringLiteral(" is no resource of the program");
        return clip;
    }
    QFile file(QString::fromUtf8(resource->path));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.fileName() + QStringLiteral(": ") + file.errorString();
        return clip;
    }
    clip.bytes = file.readAll();
    if (clip.bytes.size() < kHeaderBytes) {
        *error = file.fileName() + QStringLiteral(" is shorter than a WAVE header");
        return clip;
    }
    const int channelCount = le16(clip.bytes, 22);
    clip.rate = le32(clip.bytes, 24);
    if (channelCount < 1 || clip.rate <= 0.0) {
        *error = file.fileName() + QStringLiteral(" has no channels or no sample rate");
        return clip;
    }
    // Frames are interleaved channel by channel; the header test makes sure
    // that the data really starts at byte 44 and runs to the end.
    const qsizetype frames = (clip.bytes.size() - kHeaderBytes) / (2 * channelCount);
    clip.channels.assign(std::size_t(channelCount), std::vector<int>(std::size_t(frames)));
    for (qsizetype frame = 0; frame < frames; ++frame) {
        for (int channel = 0; channel < channelCount; ++channel) {
            const qsizetype offset = kHeaderBytes + 2 * (frame * channelCount + channel);
            clip.channels[std::size_t(channel)][std::size_t(frame)] = qint16(le16(clip.bytes, offset));
        }
    }
    return clip;
}

// RMS level in dBFS of the samples [from, to) of one channel.
double rmsDb(const std::vector<int>& samples, qsizetype from, qsizetype to)
{
    double sum = 0.0;
    for (qsizetype i = from; i < to; ++i) {
        const double x = samples[std::size_t(i)];
        sum += x * x;
    }
    return dbfs(std::sqrt(sum / double(to - from)));
}

// RMS level in dBFS of the frames [from, to) over all channels together.
double clipRmsDb(const Clip& clip, qsizetype from, qsizetype to)
{
    double power = 0.0;
    for (const std::vector<int>& samples : clip.channels)
        power += std::pow(10.0, rmsDb(samples, from, to) / 10.0);
    return 10.0 * std::log10(power / double(clip.channels.size()));
}

double mean(const std::vector<int>& samples, qsizetype from, qsizetype to)
{
    double sum = 0.0;
    for (qsizetype i = from; i < to; ++i)
        sum += samples[std::size_t(i)];
    return sum / double(to - from);
}

qsizetype peakIndex(const std::vector<int>& samples)
{
    const auto loudest =
        std::max_element(samples.begin(), samples.end(), [](int a, int b) { return std::abs(a) < std::abs(b); });
    return qsizetype(loudest - samples.begin());
}

// Power of one frequency in [from, to), with the mean removed and a Hann
// window so that a strong neighbour does not leak into the measurement.
// Only ratios of these powers mean anything.
double tonePower(const Clip& clip, const std::vector<int>& samples, qsizetype from, qsizetype to, double frequency)
{
    const double offset = mean(samples, from, to);
    const double length = double(to - from);
    double re = 0.0;
    double im = 0.0;
    for (qsizetype i = from; i < to; ++i) {
        const double n = double(i - from);
        const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / (length - 1.0));
        const double phase = 2.0 * std::numbers::pi * frequency * n / clip.rate;
        const double x = (samples[std::size_t(i)] - offset) * window;
        re += x * std::cos(phase);
        im += x * std::sin(phase);
    }
    return re * re + im * im;
}

double relativeDb(double power, double reference)
{
    return 10.0 * std::log10(power / reference);
}

}  // namespace

class TestClips : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void header_data();
    void header();

    void knockStrike();
    void knockDecay_data();
    void knockDecay();
    void knockDecayRate();

    void beepTone();
    void beepEdges();

    void buzzEightBit();
    void buzzOffsetAndPeak();
    void buzzSpectrum();

private:
    const Clip& knock() const { return m_clips[0]; }
    const Clip& beep() const { return m_clips[1]; }
    const Clip& buzz() const { return m_clips[2]; }

    std::array<Clip, 3> m_clips;
};

void TestClips::initTestCase()
{
    const std::array<std::string_view, 3> names = {"1_WAV", "2_WAV", "3_WAV"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        QString error;
        m_clips[i] = loadClip(names[i], &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QCOMPARE(knock().channels.size(), std::size_t(2));
    QCOMPARE(beep().channels.size(), std::size_t(1));
    QCOMPARE(buzz().channels.size(), std::size_t(1));
}

void TestClips::header_data()
{
    QTest::addColumn<int>("clip");
    QTest::addColumn<int>("channels");
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<double>("durationMs");

    // The byte counts follow from these and are checked against each other below; that the files
    // are exactly what the generator makes is the test assets_match_generators.
    QTest::newRow("1_wav") << 0 << 2 << 48000u << 274.7;
    QTest::newRow("2_wav") << 1 << 1 << 44100u << 109.5;
    QTest::newRow("3_wav") << 2 << 1 << 8000u << 130.0;
}

void TestClips::header()
{
    QFETCH(int, clip);
    QFETCH(int, channels);
    QFETCH(quint32, rate);
    QFETCH(double, durationMs);

    const QByteArray& bytes = m_clips[std::size_t(clip)].bytes;
    const quint32 riffLength = le32(bytes, 4);
    const quint32 byteRate = le32(bytes, 28);
    const int blockAlign = le16(bytes, 32);
    const quint32 dataBytes = le32(bytes, 40);
    const int frames = int(dataBytes) / blockAlign;

    QCOMPARE(bytes.mid(0, 4), QByteArray("RIFF"));
    QCOMPARE(bytes.mid(8, 4), QByteArray("WAVE"));

    QCOMPARE(bytes.mid(12, 4), QByteArray("fmt "));
    QCOMPARE(le32(bytes, 16), 16u);
    QCOMPARE(le16(bytes, 20), quint16(1));
    QCOMPARE(int(le16(bytes, 22)), channels);
    QCOMPARE(le32(bytes, 24), rate);
    QCOMPARE(le16(bytes, 34), quint16(16));

    // The data chunk follows the fmt chunk directly and is the last thing
    // in the file: no other chunk, no pad byte, no trailing bytes.
    QCOMPARE(bytes.mid(36, 4), QByteArray("data"));
    QCOMPARE(kHeaderBytes + qsizetype(dataBytes), bytes.size());
    QCOMPARE(qsizetype(riffLength), bytes.size() - 8);

    // The derived fields agree with each other, so a player that trusts any
    // one of them plays the clip at the right speed and length.
    QCOMPARE(byteRate, rate * quint32(blockAlign));
    QCOMPARE(blockAlign, channels * 2);
    QCOMPARE(int(dataBytes) / blockAlign, frames);
    QCOMPARE(int(dataBytes) % blockAlign, 0);
    QVERIFY(std::abs(1000.0 * frames / rate - durationMs) < 0.05);
}

void TestClips::knockStrike()
{
    const Clip& clip = knock();
    const std::vector<int>& left = clip.channels[0];
    const std::vector<int>& right = clip.channels[1];

    // The loudest moment is what the beat grid lines up with: 25.0 ms,
    // full scale on the left, 0.7 dB less on the right.
    const qsizetype leftPeak = peakIndex(left);
    QVERIFY2(std::abs(clip.ms(leftPeak) - 25.0) <= 0.1,
             qPrintable(QStringLiteral("left peak at %1 ms").arg(clip.ms(leftPeak))));
    QVERIFY(std::abs(left[std::size_t(leftPeak)]) >= 32700);

    const qsizetype rightPeak = peakIndex(right);
    QVERIFY2(std::abs(clip.ms(rightPeak) - 25.0) <= 1.0,
             qPrintable(QStringLiteral("right peak at %1 ms").arg(clip.ms(rightPeak))));
    const double rightPeakDb = dbfs(std::abs(right[std::size_t(rightPeak)]));
    QVERIFY2(std::abs(rightPeakDb + 0.7) <= 0.2, qPrintable(QStringLiteral("right peak %1 dBFS").arg(rightPeakDb)));

    // The strike sets in 2 ms before its peak; before that the recording
    // holds only faint noise and a soft rustle, nothing near -20 dBFS.
    const auto loud = std::find_if(left.begin(), left.end(), [](int x) { return std::abs(x) >= kFullScale / 10.0; });
    const double onsetMs = clip.ms(qsizetype(loud - left.begin()));
    QVERIFY2(onsetMs >= 22.5 && onsetMs <= 23.5, qPrintable(QStringLiteral("onset at %1 ms").arg(onsetMs)));
    const double leadIn = rmsDb(left, 0, clip.at(18.0));
    QVERIFY2(leadIn > -66.0 && leadIn < -55.0, qPrintable(QStringLiteral("lead-in noise %1 dBFS").arg(leadIn)));

    // Two microphones hear nearly, but not exactly, the same knock; a copied
    // or an unrelated channel would fall outside this range.
    double sumLR = 0.0;
    double sumLL = 0.0;
    double sumRR = 0.0;
    const double meanLeft = mean(left, 0, qsizetype(left.size()));
    const double meanRight = mean(right, 0, qsizetype(right.size()));
    for (std::size_t i = 0; i < left.size(); ++i) {
        const double l = left[i] - meanLeft;
        const double r = right[i] - meanRight;
        sumLR += l * r;
        sumLL += l * l;
        sumRR += r * r;
    }
    const double correlation = sumLR / std::sqrt(sumLL * sumRR);
    QVERIFY2(correlation > 0.83 && correlation < 0.93,
             qPrintable(QStringLiteral("channel correlation %1").arg(correlation)));
}

void TestClips::knockDecay_data()
{
    QTest::addColumn<double>("centreMs");
    QTest::addColumn<double>("expectedDb");
    QTest::addColumn<double>("toleranceDb");

    QTest::newRow("strike 25 ms") << 25.0 << -10.0 << 2.0;
    QTest::newRow("45 ms") << 45.0 << -26.0 << 2.0;
    QTest::newRow("90 ms") << 90.0 << -40.0 << 2.0;
    QTest::newRow("155 ms") << 155.0 << -60.0 << 2.5;
    QTest::newRow("noise floor 250 ms") << 250.0 << -78.0 << 3.0;
}

void TestClips::knockDecay()
{
    QFETCH(double, centreMs);
    QFETCH(double, expectedDb);
    QFETCH(double, toleranceDb);

    // 5 ms RMS over both channels, centred on the given time.
    const Clip& clip = knock();
    const double level = clipRmsDb(clip, clip.at(centreMs - 2.5), clip.at(centreMs + 2.5));
    QVERIFY2(std::abs(level - expectedDb) <= toleranceDb,
             qPrintable(QStringLiteral("%1 dBFS at %2 ms").arg(level).arg(centreMs)));
}

void TestClips::knockDecayRate()
{
    // Once the strike is over, the 770 Hz body mode dies away at about
    // 0.32 dB per millisecond; a knock that rings on or stops dead fails.
    const Clip& clip = knock();
    const auto level = [&clip](double centreMs) {
        return clipRmsDb(clip, clip.at(centreMs - 2.5), clip.at(centreMs + 2.5));
    };
    const double rate = (level(45.0) - level(155.0)) / (155.0 - 45.0);
    QVERIFY2(rate > 0.27 && rate < 0.37, qPrintable(QStringLiteral("%1 dB/ms").arg(rate)));
}

void TestClips::beepTone()
{
    const Clip& clip = beep();
    const std::vector<int>& samples = clip.channels[0];
    const qsizetype steadyEnd = clip.at(108.0);

    // Pitch from the rising zero crossings of the steady part, each placed
    // between its two samples.
    double first = -1.0;
    double last = -1.0;
    int periods = -1;
    for (qsizetype i = 1; i < steadyEnd; ++i) {
        const double a = samples[std::size_t(i - 1)];
        const double b = samples[std::size_t(i)];
        if (a < 0.0 && b >= 0.0) {
            last = double(i - 1) + a / (a - b);
            if (first < 0.0)
                first = last;
            ++periods;
        }
    }
    QVERIFY(periods > 100);
    const double frequency = periods * clip.rate / (last - first);
    QVERIFY2(std::abs(frequency - 1714.0) < 2.0, qPrintable(QStringLiteral("%1 Hz").arg(frequency)));

    // A triangle wave: odd harmonics falling as 1/n^2 (a sine would have
    // none, a square wave far stronger ones).
    const double fundamental = tonePower(clip, samples, 0, steadyEnd, 1714.0);
    const double third = relativeDb(tonePower(clip, samples, 0, steadyEnd, 3 * 1714.0), fundamental);
    const double fifth = relativeDb(tonePower(clip, samples, 0, steadyEnd, 5 * 1714.0), fundamental);
    QVERIFY2(std::abs(third + 19.1) < 1.0, qPrintable(QStringLiteral("3rd %1 dB").arg(third)));
    QVERIFY2(std::abs(fifth + 28.0) < 1.5, qPrintable(QStringLiteral("5th %1 dB").arg(fifth)));
    const double second = relativeDb(tonePower(clip, samples, 0, steadyEnd, 2 * 1714.0), fundamental);
    QVERIFY2(second < -50.0, qPrintable(QStringLiteral("2nd %1 dB").arg(second)));

    // Level: peak -3.1 dBFS, RMS -7.9 dBFS.
    const int peak = std::abs(samples[std::size_t(peakIndex(samples))]);
    QVERIFY2(peak >= 22800 && peak <= 23100, qPrintable(QString::number(peak)));
    const double level = rmsDb(samples, 0, qsizetype(samples.size()));
    QVERIFY2(std::abs(level + 7.9) < 0.2, qPrintable(QStringLiteral("RMS %1 dBFS").arg(level)));
}

void TestClips::beepEdges()
{
    const Clip& clip = beep();
    const std::vector<int>& samples = clip.channels[0];

    // It starts on a zero crossing and climbs at the full slope of the
    // wave (4 x 22950 x 1714 / 44100 per sample): there is no fade-in.
    QCOMPARE(samples.front(), 0);
    QVERIFY2(samples[1] > 3400 && samples[1] < 3750, qPrintable(QString::number(samples[1])));

    // Full level holds until about 108.4 ms; then a 1.1 ms fade ends on
    // zero so that the beep does not click when it stops.
    int steadyPeak = 0;
    for (qsizetype i = clip.at(107.0); i < clip.at(108.3); ++i)
        steadyPeak = std::max(steadyPeak, std::abs(samples[std::size_t(i)]));
    QVERIFY2(steadyPeak > 22000, qPrintable(QString::number(steadyPeak)));

    int tailPeak = 0;
    for (qsizetype i = qsizetype(samples.size()) - 10; i < qsizetype(samples.size()); ++i)
        tailPeak = std::max(tailPeak, std::abs(samples[std::size_t(i)]));
    QVERIFY2(tailPeak < 5000, qPrintable(QString::number(tailPeak)));
    QCOMPARE(samples.back(), 0);
}

void TestClips::buzzEightBit()
{
    const std::vector<int>& samples = buzz().channels[0];

    // 8-bit quality: every sample is a multiple of 256 give or take 2.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const int rest = ((samples[i] % 256) + 256) % 256;
        QVERIFY2(std::min(rest, 256 - rest) <= 2, qPrintable(QStringLiteral("sample %1 is %2").arg(i).arg(samples[i])));
    }

    // Three near-silent samples, then the offset: playback opens on a step.
    for (std::size_t i = 0; i < 3; ++i)
        QVERIFY2(std::abs(samples[i]) <= 2, qPrintable(QString::number(samples[i])));
    QVERIFY2(samples[3] < -6000, qPrintable(QString::number(samples[3])));
}

void TestClips::buzzOffsetAndPeak()
{
    const Clip& clip = buzz();
    const std::vector<int>& samples = clip.channels[0];
    const qsizetype count = qsizetype(samples.size());

    // The buzz sits on a negative offset that recovers towards the end.
    const double overall = mean(samples, 0, count);
    const double opening = mean(samples, 0, clip.at(10.0));
    const double closing = mean(samples, count - clip.at(20.0), count);
    QVERIFY2(std::abs(overall + 6234.0) < 100.0, qPrintable(QString::number(overall)));
    QVERIFY2(std::abs(opening + 6900.0) < 150.0, qPrintable(QString::number(opening)));
    QVERIFY2(std::abs(closing + 5200.0) < 150.0, qPrintable(QString::number(closing)));

    // Loudest sample: -29440 (-0.9 dBFS) at 54.9 ms.
    const qsizetype peak = peakIndex(samples);
    QVERIFY2(std::abs(samples[std::size_t(peak)] + 29440) <= 2,
             qPrintable(QString::number(samples[std::size_t(peak)])));
    QVERIFY2(std::abs(clip.ms(peak) - 54.9) <= 0.2, qPrintable(QStringLiteral("peak at %1 ms").arg(clip.ms(peak))));

    // Loud between 40 and 75 ms, died out by 100 ms: after that only the
    // bare offset is left, with a step or two of 256 as it recovers.
    const auto swingDb = [&](double fromMs, double toMs) {
        const qsizetype from = clip.at(fromMs);
        const qsizetype to = clip.at(toMs);
        const double offset = mean(samples, from, to);
        double sum = 0.0;
        for (qsizetype i = from; i < to; ++i)
            sum += (samples[std::size_t(i)] - offset) * (samples[std::size_t(i)] - offset);
        return dbfs(std::sqrt(sum / double(to - from)));
    };
    const double loudest = swingDb(40.0, 75.0);
    const double after = swingDb(100.0, 130.0);
    QVERIFY2(loudest > -12.0, qPrintable(QStringLiteral("40-75 ms: %1 dBFS").arg(loudest)));
    QVERIFY2(after < -40.0, qPrintable(QStringLiteral("after 100 ms: %1 dBFS").arg(after)));
}

void TestClips::buzzSpectrum()
{
    const Clip& clip = buzz();
    const std::vector<int>& samples = clip.channels[0];
    const qsizetype count = qsizetype(samples.size());
    const auto power = [&](double frequency) { return tonePower(clip, samples, 0, count, frequency); };

    // The fundamental is the strongest line between 300 and 430 Hz (the
    // 458 Hz component lies just above that range).
    double strongest = 0.0;
    double bestFrequency = 0.0;
    for (double f = 300.0; f <= 430.0; f += 1.0) {
        const double p = power(f);
        if (p > strongest) {
            strongest = p;
            bestFrequency = f;
        }
    }
    QVERIFY2(std::abs(bestFrequency - 365.0) <= 5.0, qPrintable(QStringLiteral("%1 Hz").arg(bestFrequency)));

    // Among its harmonics the 4th and 5th are the strong ones, and the
    // space between harmonics is empty.
    const double f0 = bestFrequency;
    const double fundamental = power(f0);
    const double second = relativeDb(power(2 * f0), fundamental);
    const double third = relativeDb(power(3 * f0), fundamental);
    const double fourth = relativeDb(power(4 * f0), fundamental);
    const double fifth = relativeDb(power(5 * f0), fundamental);
    const double between = relativeDb(power(4.5 * f0), fundamental);
    QVERIFY2(fourth > -4.0 && fifth > -4.0, qPrintable(QStringLiteral("4th %1 dB, 5th %2 dB").arg(fourth).arg(fifth)));
    QVERIFY2(std::min(fourth, fifth) > std::max(second, third) + 4.0,
             qPrintable(QStringLiteral("2nd %1 dB, 3rd %2 dB").arg(second).arg(third)));
    QVERIFY2(between < -20.0, qPrintable(QStringLiteral("4.5 x f0: %1 dB").arg(between)));
}

QTEST_APPLESS_MAIN(TestClips)

#include "tst_clips.moc"
