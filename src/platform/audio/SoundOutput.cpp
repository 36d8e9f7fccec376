#include "SoundOutput.h"

#include "StreamOutput.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace platform {
namespace {

class NullSoundOutput final : public SoundOutput {
public:
    void Play(std::span<const std::byte>, AudioClock::time_point) noexcept override {}
    void Expect(std::span<const std::byte>, AudioClock::time_point) noexcept override {}
    void ForgetExpected() noexcept override {}
    void KeepRunning(bool) noexcept override {}
};

}  // namespace

std::unique_ptr<SoundOutput> CreateSoundOutput()
{
    try {
        // PipeWire's own protocol first: it gives the graph's exact account of the stream, and finds in an
        // instant that there is no PipeWire. Then a PulseAudio server, then whatever SDL finds. For
        // diagnosis, TAKTOWIK_AUDIO_BACKEND names the ones to try instead, in order ("pulse,sdl"); names
        // it does not know are passed over.
        const std::pair<std::string_view, std::unique_ptr<AudioBackend> (*)()> known[] = {
            {"pipewire", &CreatePipeWireBackend}, {"pulse", &CreatePulseBackend}, {"sdl", &CreateSdlBackend}};
        std::vector<std::unique_ptr<AudioBackend>> backends;
        const char* chosen = std::getenv("TAKTOWIK_AUDIO_BACKEND");
        std::string_view names = chosen != nullptr ? chosen : "";
        while (!names.empty()) {
            const std::string_view name = names.substr(0, names.find(','));
            names.remove_prefix(std::min(names.size(), name.size() + 1));
            for (const auto& [knownName, create] : known) {
                if (name == knownName) {
                    backends.push_back(create());
                }
            }
        }
        if (backends.empty()) {
            for (const auto& entry : known) {
                backends.push_back(entry.second());
            }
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
