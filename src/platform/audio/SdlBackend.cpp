#include "AudioBackend.h"
#include "PipeWireSocket.h"
#include "RenderCore.h"
#include "SdlDevice.h"
#include "StreamClock.h"
#include "WaveImage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Has SDL choose among its drivers as it would by itself, except `excluded`. Returns false when no
// driver is left.
bool SetDriversBut(std::string_view excluded) noexcept
{
    std::vector<std::string_view> drivers = SdlDevice::Drivers();
    std::erase(drivers, excluded);
    return SdlDevice::ChooseDrivers(drivers);
}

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
class SdlBackend final : public AudioBackend, private SdlDevice::Client {
public:
    // AudioBackend's calls, as its table says. Open() starts SDL's audio subsystem and Close() stops it;
    // Close() returns once SDL's audio thread has ended.
    const char* Name() const noexcept override { return "sdl"; }
    Capabilities Can() const noexcept override { return {.rests = Holdable()}; }
    bool Open(RenderCore& core) noexcept override;
    bool Running() noexcept override { return device_.Playing(); }
    void Rest() noexcept override;
    void Resume() noexcept override;
    void Close() noexcept override;

private:
    // Holding the audio thread is safe only where SDL runs the callback on a thread of its own. The
    // PipeWire driver calls it from PipeWire's thread, which must never be held.
    bool Holdable() const noexcept
    {
        const char* driver = device_.DriverName();
        return driver != nullptr && std::strcmp(driver, "pipewire") != 0;
    }
    // SdlDevice::Client's: renders the device's next block.
    void Fill(float* out, int frames) noexcept override;

    RenderCore* core_ = nullptr;
    bool attempted_ = false;
    std::string lastDriver_;  // The SDL driver that last opened a device; SDL forgets it once stopped.

    // The audio thread's own, but the clock's breaks; set up while the device is paused or held.
    StreamClock clock_{kFallbackRate, StreamClock::OffLine::Breaks};
    // Pacing: when this line of callbacks began, and how many frames it has rendered.
    AudioClock::time_point paceStart_{};
    std::int64_t paceFrames_ = 0;

    // Last, so that it is closed before the rest goes.
    SdlDevice device_;
};

bool SdlBackend::Open(RenderCore& core) noexcept
{
    core_ = &core;
    // The first attempt lets SDL choose among all its drivers. Later attempts stay with the driver that
    // worked before, or else try only PipeWire, which is what comes back while the program runs (the
    // PulseAudio backend looks for a PulseAudio server itself): SDL's fallback to bare ALSA would take
    // the card away from a sound server about to restart. Without PipeWire's socket SDL's PipeWire
    // driver has nothing to reach, and is left out. A driver chosen by the user through the environment
    // always wins over these choices.
    if (!SdlDevice::DriverChosenByUser()) {
        const bool pipewire = PipeWireSocketPresent();
        if (!attempted_) {
            if (pipewire) {
                SdlDevice::ChooseAnyDriver();
            } else if (!SetDriversBut("pipewire")) {
                return false;
            }
        } else if (!lastDriver_.empty()) {
            const std::string_view last[] = {lastDriver_};
            SdlDevice::ChooseDrivers(last);
        } else if (pipewire) {
            constexpr std::string_view kPipeWire[] = {"pipewire"};
            SdlDevice::ChooseDrivers(kPipeWire);
        } else {
            return false;
        }
    }
    attempted_ = true;
    // The audio subsystem is started for each attempt and stopped after each failure, because SDL
    // picks its driver and connects to the server only when it starts.
    if (!device_.Start("Taktowik")) {
        return false;
    }

    int rate = device_.PreferredRate();
    if (rate < kMinDeviceRate || rate > kMaxWaveSampleRate) {
        rate = kFallbackRate;
    }
    if (!device_.Open(rate, FramesPerCallback(rate), *this)) {
        device_.Close();
        return false;
    }
    const SdlDevice::Format& obtained = device_.Obtained();
    if (obtained.rate < kMinDeviceRate || obtained.rate > kMaxWaveSampleRate || obtained.channels != 2 ||
        !obtained.floatSamples) {
        device_.Close();
        return false;
    }

    const char* driver = device_.DriverName();
    try {
        lastDriver_ = driver != nullptr ? driver : "";
    } catch (...) {
        lastDriver_.clear();
    }

    // The device starts paused, so no callback runs until it is unpaused below.
    clock_.Reset(obtained.rate);
    // The callbacks come one buffer apart, so a request may wait that long for the next one.
    core.Start(obtained.rate, obtained.frames);
    device_.SetPaused(false);
    return true;
}

// Holding SDL's device lock keeps SDL's audio thread from running the callback, so it sleeps in the
// lock instead of feeding silence to the sound server every few milliseconds.
void SdlBackend::Rest() noexcept
{
    if (device_.IsOpen() && Holdable()) {
        device_.Hold();
    }
}

void SdlBackend::Resume() noexcept
{
    if (device_.Held()) {
        clock_.Break();
        device_.Release();
    }
}

void SdlBackend::Close() noexcept
{
    if (!device_.IsOpen()) {
        return;
    }
    // Lets go of a rest's hold and returns once SDL's audio thread has ended, so no callback runs after
    // this.
    device_.Close();
}

void SdlBackend::Fill(float* out, int frames) noexcept
{
    AudioClock::time_point now = AudioClock::now();
    const std::int64_t frame = core_->NextFrame();
    if (clock_.Breaking()) {
        paceStart_ = now;
        paceFrames_ = 0;
    } else {
        // A device that never blocks (ALSA's null device, say) would have this thread render as fast as
        // it can; it is paced at its rate, a couple of buffers ahead of the clock at most.
        const SdlDevice::Format& format = device_.Obtained();
        const double ahead =
            static_cast<double>(paceFrames_) / format.rate - std::chrono::duration<double>(now - paceStart_).count();
        const double allowance = 2.0 * static_cast<double>(format.frames) / format.rate;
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
