#include "SdlDevice.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

namespace platform {
namespace {

static_assert(std::is_same_v<SDL_AudioDeviceID, std::uint32_t>);

constexpr int kFrameBytes = static_cast<int>(2 * sizeof(float));

// libasound reports a missing sound card on standard error from inside SDL's ALSA driver, every time
// the driver is tried; the program has nothing to say about a missing card.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// SDL's audio thread: hands the whole frames to the client and silences what is left of the buffer.
void SDLCALL Callback(void* user, Uint8* stream, int length) noexcept
{
    auto* client = static_cast<SdlDevice::Client*>(user);
    const int frames = length / kFrameBytes;
    client->Fill(reinterpret_cast<float*>(stream), frames);
    const int rest = length - frames * kFrameBytes;
    if (rest > 0) {
        std::fill(stream + length - rest, stream + length, Uint8{0});
    }
}

}  // namespace

bool SdlDevice::DriverChosenByUser() noexcept
{
    const char* chosen = SDL_getenv("SDL_AUDIODRIVER");
    return chosen != nullptr && chosen[0] != '\0';
}

std::vector<std::string_view> SdlDevice::Drivers() noexcept
{
    std::vector<std::string_view> drivers;
    try {
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
            const char* driver = SDL_GetAudioDriver(i);
            if (driver == nullptr || std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0) {
                continue;
            }
            drivers.emplace_back(driver);
        }
    } catch (...) {
        drivers.clear();
    }
    return drivers;
}

void SdlDevice::ChooseAnyDriver() noexcept
{
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
}

bool SdlDevice::ChooseDrivers(std::span<const std::string_view> drivers) noexcept
{
    std::string list;
    try {
        for (const std::string_view driver : drivers) {
            list += (list.empty() ? "" : ",") + std::string(driver);
        }
    } catch (...) {
        return false;
    }
    return !list.empty() && SDL_SetHint(SDL_HINT_AUDIODRIVER, list.c_str()) == SDL_TRUE;
}

bool SdlDevice::Start(const char* name) noexcept
{
    if (started_) {
        return true;
    }
    snd_lib_error_set_handler(&QuietAlsa);
    // The names under which the sound server lists the stream, for instance in a volume control.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, name);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, name);
    // SDL would otherwise take SIGINT and SIGTERM for itself and turn them into quit events that this
    // program never reads; the program handles its signals in its own event loop.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    started_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return started_;
}

int SdlDevice::PreferredRate() const noexcept
{
    // SDL's file writer and silent driver are no device with a rate of their own: SDL 2 says so, but
    // SDL 3's compatibility layer gives SDL 3's general default (44100 Hz) as their preference.
    const char* driver = DriverName();
    if (driver == nullptr || std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0) {
        return 0;
    }
    SDL_AudioSpec preferred{};
    char* name = nullptr;
    if (!started_ || SDL_GetDefaultAudioInfo(&name, &preferred, 0) != 0) {
        return 0;
    }
    SDL_free(name);
    return preferred.freq;
}

const char* SdlDevice::DriverName() const noexcept
{
    return started_ ? SDL_GetCurrentAudioDriver() : nullptr;
}

bool SdlDevice::Open(int rate, int frames, Client& client) noexcept
{
    if (!started_ || device_ != 0) {
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(frames);
    wanted.callback = &Callback;
    wanted.userdata = &client;
    SDL_AudioSpec obtained{};
    // Only the rate may differ from what is asked for: SDL converts the format and the channels if the
    // device needs it, but a rate conversion by SDL would be of lower quality than the program's own.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (id == 0) {
        return false;
    }
    device_ = id;
    held_ = false;
    obtained_ = {.rate = obtained.freq,
                 .channels = obtained.channels,
                 .floatSamples = obtained.format == AUDIO_F32SYS,
                 .frames = obtained.samples};
    return true;
}

bool SdlDevice::Playing() const noexcept
{
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
}

void SdlDevice::SetPaused(bool paused) noexcept
{
    if (device_ != 0) {
        SDL_PauseAudioDevice(device_, paused ? 1 : 0);
    }
}

void SdlDevice::Hold() noexcept
{
    if (device_ != 0 && !held_) {
        SDL_LockAudioDevice(device_);
        held_ = true;
    }
}

void SdlDevice::Release() noexcept
{
    if (held_) {
        held_ = false;
        SDL_UnlockAudioDevice(device_);
    }
}

void SdlDevice::Close() noexcept
{
    if (device_ != 0) {
        // SDL takes the lock itself to close the device, and then destroys it.
        Release();
        // Returns once SDL's audio thread has ended, and the driver's own thread no longer calls back.
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        obtained_ = {};
    }
    if (started_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        started_ = false;
    }
}

}  // namespace platform
