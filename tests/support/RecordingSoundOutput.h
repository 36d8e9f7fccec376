#pragma once

#include "platform/audio/SoundOutput.h"

#include <functional>
#include <vector>

// An audio output that plays nothing and remembers every request: which image, how long, and the
// moment it was due; and whether it is asked to keep its stream running.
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

    void KeepRunning(bool on) noexcept override { keptRunning = on; }

    std::vector<Request> requests;
    bool keptRunning = false;
    // Runs after each request is noted, inside the caller: lets a test spend the caller's time.
    std::function<void()> onPlay;
};
