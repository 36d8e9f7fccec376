#pragma once

#include "AudioBackend.h"
#include "RenderCore.h"
#include "SoundOutput.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// The sound output on the first of its backends that finds the system's output.
//
// A keeper thread opens the stream at once, so that the first beat does not wait for the sound
// server; checks every checkInterval that it still runs; reopens it when it has failed or was never
// there; and lets it rest while nothing sounds and no run is kept up, so an idle program costs
// nothing. Play() never waits for the keeper: it posts to the render core and, when the stream rests,
// asks the keeper to resume it.
class StreamOutput final : public SoundOutput {
public:
    struct Settings {
        RenderCore::Settings render;
        // How often the keeper looks at the stream, and retries it while it is missing.
        std::chrono::milliseconds checkInterval{1000};
        // How long construction waits for the first attempt to open the stream, so that the program
        // normally starts with it running, yet never hangs on a sound server that does not answer.
        std::chrono::milliseconds firstOpenWait{1000};
        // How long destruction waits for the keeper to close the stream. A sound server that does not
        // answer can keep it waiting for ever; the program ends all the same after this.
        std::chrono::milliseconds stopWait{500};
    };

    struct Counters {
        RenderCore::Counters render;
        std::uint64_t opens = 0;  // Times a stream was opened.
        std::uint64_t rests = 0;  // Times it was let rest while idle.
    };

    // Any thread. Takes over `backends` and tries them in this order at every attempt to open a stream;
    // starts the keeper and waits up to `firstOpenWait` for its first attempt.
    StreamOutput(const Settings& settings, std::vector<std::unique_ptr<AudioBackend>> backends);
    // After the last call of the others. Has the keeper close the stream and waits for it up to
    // `stopWait`; a keeper still waiting for its server then is left to end with the process, and what
    // it uses is never freed.
    ~StreamOutput() override;

    StreamOutput(const StreamOutput&) = delete;
    StreamOutput& operator=(const StreamOutput&) = delete;

    // SoundOutput's, on the user-interface thread. The first three post to the render core, then wake
    // the backends and a resting stream.
    void Play(std::span<const std::byte> image, AudioClock::time_point due) noexcept override;
    void Expect(std::span<const std::byte> image, AudioClock::time_point due) noexcept override;
    void ForgetExpected() noexcept override;
    void KeepRunning(bool on) noexcept override;

    // The open stream's rate in frames per second, or 0 while there is none; any thread.
    int DeviceRate() const noexcept;
    // Whether a stream is open; any thread.
    bool IsDeviceOpen() const noexcept { return DeviceRate() != 0; }
    // Whether the stream rests because there was nothing to play; any thread.
    bool IsResting() const noexcept;
    // The name of the backend of the open stream, or "" while there is none; any thread.
    const char* BackendName() const noexcept;
    // What the output has done since construction; any thread.
    Counters GetCounters() const noexcept;

private:
    // User-interface thread: tells every backend, and the keeper of a resting stream, that the core
    // holds a request.
    void Wake() noexcept;

    struct Keeper;
    std::unique_ptr<Keeper> keeper_;
};

}  // namespace platform
