#include "AudioBackend.h"
#include "PipeWireSocket.h"
#include "RenderCore.h"
#include "StreamClock.h"
#include "WaveImage.h"

#include <SDL.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace platform {
namespace {

// The rate asked for when the system does not say which one its default device prefers.
constexpr int kFallbackRate = 48000;

// 16 ms of audio per callback: how long a stall of the audio thread (or of the sound server's) can
// last before the stream runs dry, and how often both wake while a clip sounds. A whole multiple of 32
// frames, so a server that asks for a quarter of a buffer at a time asks for whole frames, and at 48
// kHz a whole number of microseconds, which sinks that keep time in microseconds need.
int FramesPerCallback(int rate)
{
    const int frames = rate * 2 / 125;
    return std::max(64, frames - frames % 32);
}

// Has SDL choose among its drivers as it would by itself, except `excluded`: SDL's list in its own order,
// without the drivers it takes only when asked by name (the file writer and the silent one). Returns
// false when no driver is left.
bool SetDriversBut(const char* excluded)
{
    std::string drivers;
    try {
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
            const char* driver = SDL_GetAudioDriver(i);
            if (driver == nullptr || std::strcmp(driver, excluded) == 0 || std::strcmp(driver, "disk") == 0 ||
                std::strcmp(driver, "dummy") == 0) {
                continue;
            }
            drivers += (drivers.empty() ? "" : ",") + std::string(driver);
        }
    } catch (...) {
        return false;
    }
    return !drivers.empty() && SDL_SetHint(SDL_HINT_AUDIODRIVER, drivers.c_str()) == SDL_TRUE;
}

// libasound reports a missing sound card on standard error from inside SDL's ALSA driver, every time
// the driver is tried; the program has nothing to say about a missing card.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The output through SDL2, for systems without a PulseAudio-speaking server: SDL's PipeWire driver,
// bare ALSA, and the rest. SDL runs the callback on an audio thread of its own, or on PipeWire's.
//
// Where SDL's thread is its own, the stream rests by holding SDL's device lock, so the audio thread
// sleeps in it instead of feeding silence to the server; the stream stays connected and runs dry.
// Drivers that call back from a thread not SDL's own, such as PipeWire, never rest.
//
// SDL gives no account of where its stream stands, so the frame clock fits a line to the callbacks'
// moments, starting afresh after each rest. A stall that makes the device lose frames moves every later
// frame; the callbacks then leave the line, and the clock's new line starts a new run.
class SdlBackend final : public AudioBackend {
public:
    // AudioBackend's calls, as its table says. Open() starts SDL's audio subsystem and Close() stops it;
    // Close() returns once SDL's audio thread has ended.
    const char* Name() const noexcept override { return "sdl"; }
    Capabilities Can() const noexcept override { return {.rests = holdable_}; }
    bool Open(RenderCore& core) noexcept override;
    bool Running() noexcept override { return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING; }
    void Rest() noexcept override;
    void Resume() noexcept override;
    void Close() noexcept override;

private:
    static void SDLCALL Callback(void* user, Uint8* stream, int length) noexcept;
    void Render(float* out, int frames) noexcept;

    RenderCore* core_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
    bool holdable_ = false;
    bool held_ = false;
    bool attempted_ = false;
    std::string lastDriver_;  // The SDL driver that last opened a device.

    // The audio thread's own, but the clock's breaks; set up while the device is paused or held.
    StreamClock clock_{kFallbackRate, StreamClock::OffLine::Breaks};
    int rate_ = kFallbackRate;
    // Pacing: when this line of callbacks began, and how many frames it has rendered.
    AudioClock::time_point paceStart_{};
    std::int64_t paceFrames_ = 0;
    std::int64_t bufferFrames_ = 0;
};

bool SdlBackend::Open(RenderCore& core) noexcept
{
    core_ = &core;
    snd_lib_error_set_handler(&QuietAlsa);
    // The names under which the sound server lists the stream, for instance in a volume control.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Taktowik");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Taktowik");
    // SDL would otherwise take SIGINT and SIGTERM for itself and turn them into quit events that this
    // program never reads; the program handles its signals in its own event loop.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The first attempt lets SDL choose among all its drivers. Later attempts stay with the driver that
    // worked before, or else try only PipeWire, which is what comes back while the program runs (the
    // PulseAudio backend looks for a PulseAudio server itself): SDL's fallback to bare ALSA would take
    // the card away from a sound server about to restart. Without PipeWire's socket SDL's PipeWire
    // driver has nothing to reach, and is left out. A driver chosen by the user through the environment
    // always wins over these hints.
    const char* chosen = SDL_getenv("SDL_AUDIODRIVER");
    if (chosen == nullptr || chosen[0] == '\0') {
        const bool pipewire = PipeWireSocketPresent();
        if (!attempted_) {
            if (pipewire) {
                SDL_ResetHint(SDL_HINT_AUDIODRIVER);
            } else if (!SetDriversBut("pipewire")) {
                return false;
            }
        } else if (!lastDriver_.empty()) {
            SDL_SetHint(SDL_HINT_AUDIODRIVER, lastDriver_.c_str());
        } else if (pipewire) {
            SDL_SetHint(SDL_HINT_AUDIODRIVER, "pipewire");
        } else {
            return false;
        }
    }
    attempted_ = true;
    // The audio subsystem is started for each attempt and stopped after each failure, because SDL
    // picks its driver and connects to the server only when it starts.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }

    int rate = kFallbackRate;
    SDL_AudioSpec preferred{};
    char* name = nullptr;
    if (SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0) {
        if (preferred.freq >= kMinDeviceRate && preferred.freq <= kMaxWaveSampleRate) {
            rate = preferred.freq;
        }
        SDL_free(name);
    }

    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(FramesPerCallback(rate));
    wanted.callback = &SdlBackend::Callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // Only the rate may differ from what is asked for: SDL converts the format and the channels if the
    // device needs it, but a rate conversion by SDL would be of lower quality than our own.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    if (obtained.freq < kMinDeviceRate || obtained.freq > kMaxWaveSampleRate || obtained.channels != 2 ||
        obtained.format != AUDIO_F32SYS) {
        SDL_CloseAudioDevice(id);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }

    // Holding the audio thread is safe only where SDL runs the callback on a thread of its own. The
    // PipeWire driver calls it from PipeWire's thread, which must never be held.
    const char* driver = SDL_GetCurrentAudioDriver();
    holdable_ = driver != nullptr && std::strcmp(driver, "pipewire") != 0;
    try {
        lastDriver_ = driver != nullptr ? driver : "";
    } catch (...) {
        lastDriver_.clear();
    }

    // The device starts paused, so no callback runs until it is unpaused below.
    rate_ = obtained.freq;
    bufferFrames_ = obtained.samples;
    clock_.Reset(obtained.freq);
    held_ = false;
    // The callbacks come one buffer apart, so a request may wait that long for the next one.
    core.Start(obtained.freq, obtained.samples);
    device_ = id;
    SDL_PauseAudioDevice(id, 0);
    return true;
}

// Holding SDL's device lock keeps SDL's audio thread from running the callback, so it sleeps in the
// lock instead of feeding silence to the sound server every few milliseconds.
void SdlBackend::Rest() noexcept
{
    if (device_ != 0 && holdable_ && !held_) {
        SDL_LockAudioDevice(device_);
        held_ = true;
    }
}

void SdlBackend::Resume() noexcept
{
    if (held_) {
        held_ = false;
        clock_.Break();
        SDL_UnlockAudioDevice(device_);
    }
}

void SdlBackend::Close() noexcept
{
    if (device_ == 0) {
        return;
    }
    core_->Start(0);
    Resume();
    // Returns once SDL's audio thread has ended, so no callback runs after this.
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    holdable_ = false;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SDLCALL SdlBackend::Callback(void* user, Uint8* stream, int length) noexcept
{
    auto* backend = static_cast<SdlBackend*>(user);
    const int frames = length / static_cast<int>(2 * sizeof(float));
    backend->Render(reinterpret_cast<float*>(stream), frames);
    const int rest = length - frames * static_cast<int>(2 * sizeof(float));
    if (rest > 0) {
        std::fill(stream + length - rest, stream + length, Uint8{0});
    }
}

void SdlBackend::Render(float* out, int frames) noexcept
{
    AudioClock::time_point now = AudioClock::now();
    const std::int64_t frame = core_->NextFrame();
    if (clock_.Breaking()) {
        paceStart_ = now;
        paceFrames_ = 0;
    } else {
        // A device that never blocks (ALSA's null device, say) would have this thread render as fast as
        // it can; it is paced at its rate, a couple of buffers ahead of the clock at most.
        const double ahead =
            static_cast<double>(paceFrames_) / rate_ - std::chrono::duration<double>(now - paceStart_).count();
        const double allowance = 2.0 * static_cast<double>(bufferFrames_) / rate_;
        if (ahead > allowance) {
            std::this_thread::sleep_for(std::chrono::duration<double>(ahead - allowance / 2));
            now = AudioClock::now();
        }
    }
    paceFrames_ += frames;
    // A stream that starts afresh sounds its first frames about when this callback runs. Callbacks that
    // leave the line tell that the stream ran dry or the device restarted it.
    clock_.Observe(now, frame);
    core_->Render(out, frames, clock_.At(now));
}

}  // namespace

std::unique_ptr<AudioBackend> CreateSdlBackend()
{
    return std::make_unique<SdlBackend>();
}

}  // namespace platform
