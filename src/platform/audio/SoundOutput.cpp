#include "SoundOutput.h"

#include "SdlSoundOutput.h"

#include <exception>

namespace platform {
namespace {

class NullSoundOutput final : public SoundOutput {
public:
    void Play(std::span<const std::byte>, AudioClock::time_point) noexcept override {}
};

}  // namespace

std::unique_ptr<SoundOutput> CreateSoundOutput()
{
    try {
        return std::make_unique<SdlSoundOutput>();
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
