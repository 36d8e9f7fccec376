#include "SoundOutput.h"

#include "StreamOutput.h"

#include <exception>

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
        std::vector<std::unique_ptr<AudioBackend>> backends;
        backends.push_back(CreatePulseBackend());
        backends.push_back(CreateSdlBackend());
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
