// Finds the beats in a recording of the program's sound output.
//   onsets <recording.wav> [threshold]
// Reads a 16-bit PCM WAVE file (as parecord writes it) and prints one line per onset: the time in
// seconds of the first frame whose level, on any channel, reaches `threshold` (a fraction of full
// scale, 0.05 by default) after at least 300 ms below it. The clips begin the same way every time,
// so an onset sits at the same place in each clip, and the differences between onsets are the
// differences between the clips' starts, to the frame.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::uint32_t Read32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t Read16(const unsigned char* p)
{
    return std::uint16_t(p[0] | p[1] << 8);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: onsets <recording.wav> [threshold]\n", stderr);
        return 2;
    }
    const double threshold = argc > 2 ? std::atof(argv[2]) : 0.05;
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        std::fputs("onsets: not a WAVE file\n", stderr);
        return 1;
    }
    unsigned channels = 0, rate = 0, bits = 0;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::uint32_t size = Read32(&file[at + 4]);
        const std::size_t body = at + 8;
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && body + 16 <= file.size()) {
            channels = Read16(&file[body + 2]);
            rate = Read32(&file[body + 4]);
            bits = Read16(&file[body + 14]);
        } else if (std::memcmp(&file[at], "data", 4) == 0) {
            data = &file[body];
            // A recording that was stopped may say its data runs on for ever; take what is there.
            dataSize = std::min<std::size_t>(size, file.size() - body);
            break;
        }
        at = body + size + (size & 1);
    }
    if (data == nullptr || bits != 16 || channels == 0 || rate == 0) {
        std::fputs("onsets: need 16-bit PCM\n", stderr);
        return 1;
    }
    const std::size_t frames = dataSize / (2 * channels);
    const double level = threshold * 32768;
    const std::size_t quiet = rate * 3 / 10;
    std::size_t lastLoud = 0;
    bool seenLoud = false;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        bool loud = false;
        for (unsigned c = 0; c < channels; ++c) {
            const auto sample = std::int16_t(Read16(data + 2 * (frame * channels + c)));
            loud = loud || std::abs(double(sample)) >= level;
        }
        if (!loud)
            continue;
        if (!seenLoud || frame - lastLoud >= quiet)
            std::printf("%.6f\n", double(frame) / rate);
        seenLoud = true;
        lastLoud = frame;
    }
    return 0;
}
