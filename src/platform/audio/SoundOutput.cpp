#include "SoundOutput.h"

#include "StreamOutput.h"

#include <cstdlib>
#include <cstring>
#include <exception>

namespace platform {
namespace {

class NullSoundOutput final : public SoundOutput {
public:
    void Play(std::span<const std::byte>, AudioClock::time_point) noexcept override {}
    void KeepRunning(bool) noexcept override {}
};

}  // namespace

std::unique_ptr<SoundOutput> CreateSoundOutput()
{
    try {
        // PipeWire's own protocol first: it gives the graph's exact account of the stream, and finds in an
        // instant that there is no PipeWire. Then a PulseAudio server, then whatever SDL finds.
        std::vector<std::unique_ptr<AudioBackend>> backends;
        // TAKTOWIK_AUDIO_BACKEND (pipewire, pulse or sdl) keeps to one of them, to tell them apart; any
        // other value is ignored.
        const char* only = std::getenv("TAKTOWIK_AUDIO_BACKEND");
        const auto is = [only](const char* name) { return only != nullptr && std::strcmp(only, name) == 0; };
        const bool chosen = is("pipewire") || is("pulse") || is("sdl");
        const auto wanted = [&](const char* name) { return !chosen || is(name); };
        if (wanted("pipewire")) {
            backends.push_back(CreatePipeWireBackend());
        }
        if (wanted("pulse")) {
            backends.push_back(CreatePulseBackend());
        }
        if (wanted("sdl")) {
            backends.push_back(CreateSdlBackend());
        }
        return std::make_unique<StreamOutput>(StreamOutput::Settings{}, std::move(backends));
    } catch (const std::exception&) {
        // Only a thread that cannot be started or memory that cannot be had ends up here; the program
        // then runs without sound rather than not at all.
        return CreateNullSoundOutput();
    }
}

std::unique_ptr<SoundOutput> CreateNullSoundOutput()
{
    return std::make_unique<NullSoundOutput>();
}

}  // namespace platform
