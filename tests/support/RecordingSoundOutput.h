#pragma once

#include "platform/audio/SoundOutput.h"

#include <functional>
#include <optional>
#include <vector>

// An audio output that plays nothing and remembers every request: which image, how long, and the
// moment it was due; the clip it is told to expect; and whether it is asked to keep its stream running.
class RecordingSoundOutput final : public platform::SoundOutput {
public:
    struct Request {
        const void* image;
        std::size_t size;
        platform::AudioClock::time_point due;
    };

    void Play(std::span<const std::byte> image, platform::AudioClock::time_point due) noexcept override
    {
        requests.push_back({image.data(), image.size(), due});
        if (onPlay)
            onPlay();
    }

    void Expect(std::span<const std::byte> image, platform::AudioClock::time_point due) noexcept override
    {
        expected = Request{image.data(), image.size(), due};
    }
    void ForgetExpected() noexcept override { expected.reset(); }

    void KeepRunning(bool on) noexcept override { keptRunning = on; }

    std::vector<Request> requests;
    // The clip expected next, until a newer one or ForgetExpected() withdraws it.
    std::optional<Request> expected;
    bool keptRunning = false;
    // Runs after each request is noted, inside the caller: lets a test spend the caller's time.
    std::function<void()> onPlay;
};
