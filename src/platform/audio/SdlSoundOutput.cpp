#include "SdlSoundOutput.h"

#include "ClipVoice.h"
#include "FrameClock.h"
#include "WaveImage.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform {
namespace {

// The rate asked for when the system does not say which one its default device prefers.
constexpr int kFallbackRate = 48000;
constexpr int kMinDeviceRate = 8000;

// About 8 ms of audio per callback: short enough that a request waits little for the next callback,
// long enough that a sound server such as PulseAudio feeds the stream steadily. (At 5 ms PulseAudio
// asks in irregular bursts and its timing wanders by more than the whole buffer.)
int BufferFrames(int rate)
{
    const int frames = rate / 125;
    return std::max(64, frames - frames % 32);
}

// A request from the user-interface thread to the audio thread.
struct Request {
    ClipSource source{};
    bool hasClip = false;
    AudioClock::time_point due{};
};
static_assert(std::is_trivially_copyable_v<Request>);

// A fixed-size queue with one producer (the user-interface thread) and one consumer (the audio
// callback) that never blocks either side. Only a device that stopped calling back lets it fill; a
// request that finds it full is dropped, which is what a missing device would do with it anyway.
template <typename T, std::uint32_t Capacity>
class RequestQueue {
    static_assert((Capacity & (Capacity - 1)) == 0, "the capacity must be a power of two");

public:
    bool Push(const T& item) noexcept
    {
        const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) == Capacity) {
            return false;
        }
        slots_[tail & (Capacity - 1)] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    bool Pop(T& item) noexcept
    {
        const std::uint32_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        item = slots_[head & (Capacity - 1)];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<T, Capacity> slots_{};
    alignas(64) std::atomic<std::uint32_t> head_{0};
    alignas(64) std::atomic<std::uint32_t> tail_{0};
};

}  // namespace

struct SdlSoundOutput::Engine {
    explicit Engine(const Settings& s) : settings(s) {}

    void Run();
    bool Open();
    void Close();
    const ResamplingFilter* FilterFor(int inRate, int outRate) noexcept;
    static void SDLCALL Callback(void* user, Uint8* stream, int length) noexcept;
    void Render(float* out, int frames) noexcept;

    const Settings settings;

    // Used by the user-interface thread only. The filters live as long as the engine, so a request
    // still on its way to the audio thread never points at a freed table.
    std::vector<std::unique_ptr<ResamplingFilter>> filters;

    RequestQueue<Request, 64> queue;
    std::atomic<int> deviceRate{0};

    // The audio thread's own state. The keeper sets it up while no callback can run: before the
    // device is unpaused, and after it has been closed.
    FrameClock clock{kFallbackRate};
    ClipPlayer player{kFallbackRate};
    std::int64_t frame = 0;
    std::int64_t latencyFrames = 0;

    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> onTime{0};
    std::atomic<std::uint64_t> late{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> opens{0};

    // The keeper thread's state; `device` is touched by the keeper alone.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool firstAttemptDone = false;
    SDL_AudioDeviceID device = 0;
    std::thread keeper;
};

void SdlSoundOutput::Engine::Run()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        lock.unlock();
        // A device that SDL has given up on (the sound server went away, the card was unplugged)
        // reports itself stopped; it is closed and a new one is tried straight away, which finds the
        // new default device if there is one.
        if (device != 0 && SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) {
            Close();
        }
        if (device == 0) {
            Open();
        }
        lock.lock();
        if (!firstAttemptDone) {
            firstAttemptDone = true;
            wake.notify_all();
        }
        wake.wait_for(lock, settings.checkInterval, [this] { return stopping; });
    }
    lock.unlock();
    Close();
}

bool SdlSoundOutput::Engine::Open()
{
    // The names under which the sound server lists the stream, for instance in a volume control.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Taktowik");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Taktowik");
    // The audio subsystem is started for each attempt and stopped after each failure, because SDL
    // picks its backend and connects to the sound server only when it starts: a sound server that
    // comes back is found only by starting over.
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
    wanted.samples = static_cast<Uint16>(BufferFrames(rate));
    wanted.callback = &Engine::Callback;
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

    // The device starts paused, so no callback runs until it is unpaused below.
    clock = FrameClock(obtained.freq);
    player.Reset(obtained.freq);
    frame = 0;
    latencyFrames = std::llround(std::chrono::duration<double>(settings.latency).count() * obtained.freq);
    device = id;
    deviceRate.store(obtained.freq, std::memory_order_release);
    opens.fetch_add(1, std::memory_order_relaxed);
    SDL_PauseAudioDevice(id, 0);
    return true;
}

void SdlSoundOutput::Engine::Close()
{
    if (device == 0) {
        return;
    }
    deviceRate.store(0, std::memory_order_release);
    // Returns once SDL's audio thread has ended, so no callback runs after this.
    SDL_CloseAudioDevice(device);
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const ResamplingFilter* SdlSoundOutput::Engine::FilterFor(int inRate, int outRate) noexcept
{
    for (const auto& filter : filters) {
        if (filter->InRate() == inRate && filter->OutRate() == outRate) {
            return filter.get();
        }
    }
    try {
        filters.push_back(std::make_unique<ResamplingFilter>(inRate, outRate));
        return filters.back().get();
    } catch (...) {
        return nullptr;
    }
}

void SDLCALL SdlSoundOutput::Engine::Callback(void* user, Uint8* stream, int length) noexcept
{
    auto* engine = static_cast<Engine*>(user);
    const int frames = length / static_cast<int>(2 * sizeof(float));
    engine->Render(reinterpret_cast<float*>(stream), frames);
    const int rest = length - frames * static_cast<int>(2 * sizeof(float));
    if (rest > 0) {
        std::fill(stream + length - rest, stream + length, Uint8{0});
    }
}

void SdlSoundOutput::Engine::Render(float* out, int frames) noexcept
{
    clock.Observe(AudioClock::now(), frame);

    Request request;
    while (queue.Pop(request)) {
        // Every request lands the same constant latency after its due time, so beats that were due one
        // interval apart sound exactly one interval apart, however late each call was made.
        double dueFrame = clock.FrameAt(request.due);
        dueFrame = std::isfinite(dueFrame) ? std::clamp(dueFrame, -1e15, 1e15) : static_cast<double>(frame);
        const std::int64_t wanted = std::llround(dueFrame) + latencyFrames;
        switch (player.Schedule(request.hasClip ? &request.source : nullptr, wanted, frame)) {
        case ClipPlayer::Outcome::OnTime:
            onTime.fetch_add(1, std::memory_order_relaxed);
            break;
        case ClipPlayer::Outcome::Late:
            late.fetch_add(1, std::memory_order_relaxed);
            break;
        case ClipPlayer::Outcome::Dropped:
            dropped.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }

    player.Render(out, frame, frames);
    frame += frames;
    callbacks.fetch_add(1, std::memory_order_relaxed);
}

SdlSoundOutput::SdlSoundOutput() : SdlSoundOutput(Settings{}) {}

SdlSoundOutput::SdlSoundOutput(const Settings& settings) : engine_(std::make_unique<Engine>(settings))
{
    Engine& engine = *engine_;
    engine.keeper = std::thread([&engine] { engine.Run(); });
    std::unique_lock lock(engine.mutex);
    engine.wake.wait_for(lock, settings.firstOpenWait, [&engine] { return engine.firstAttemptDone; });
}

SdlSoundOutput::~SdlSoundOutput()
{
    {
        std::lock_guard lock(engine_->mutex);
        engine_->stopping = true;
    }
    engine_->wake.notify_all();
    engine_->keeper.join();
}

void SdlSoundOutput::Play(std::span<const std::byte> image, AudioClock::time_point due) noexcept
{
    Engine& engine = *engine_;
    const int rate = engine.deviceRate.load(std::memory_order_acquire);
    if (rate == 0) {
        // Nothing can sound without a device, and a request kept for a device that comes back later
        // would only be a stale beat.
        return;
    }
    Request request;
    request.due = due;
    if (!image.empty()) {
        if (const std::optional<WaveClip> clip = ReadWaveImage(image)) {
            request.source.clip = *clip;
            if (clip->sampleRate != rate) {
                request.source.filter = engine.FilterFor(clip->sampleRate, rate);
            }
            request.hasClip = clip->sampleRate == rate || request.source.filter != nullptr;
        }
    }
    engine.queue.Push(request);
}

bool SdlSoundOutput::IsDeviceOpen() const noexcept
{
    return engine_->deviceRate.load(std::memory_order_acquire) != 0;
}

int SdlSoundOutput::DeviceRate() const noexcept
{
    return engine_->deviceRate.load(std::memory_order_acquire);
}

SdlSoundOutput::Counters SdlSoundOutput::GetCounters() const noexcept
{
    Counters counters;
    counters.callbacks = engine_->callbacks.load(std::memory_order_relaxed);
    counters.onTime = engine_->onTime.load(std::memory_order_relaxed);
    counters.late = engine_->late.load(std::memory_order_relaxed);
    counters.dropped = engine_->dropped.load(std::memory_order_relaxed);
    counters.opens = engine_->opens.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace platform
