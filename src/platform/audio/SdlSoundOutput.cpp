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
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace platform {
namespace {

// The rate asked for when the system does not say which one its default device prefers.
constexpr int kFallbackRate = 48000;
constexpr int kMinDeviceRate = 8000;

// 16 ms of audio per callback. PulseAudio keeps about three quarters of a buffer queued for the stream
// and asks for more a quarter at a time, so this is what decides how long a stall of the audio thread
// (or of the server's own threads) can last before the stream runs dry, and how often both wake while
// a clip sounds. At 8 ms a stall of 6 ms, which a virtual machine sees now and then, moves a beat. The
// size is a whole multiple of 4 frames, so the server's quarter is a whole number of frames too; at 48
// kHz it is also a whole number of microseconds, which sinks that keep time in microseconds need to
// keep the rate exact.
int FramesPerCallback(int rate)
{
    const int frames = rate * 2 / 125;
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

    // Whether the queue holds nothing; may be asked from any thread.
    bool Empty() const noexcept
    {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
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
    void Hold();
    void Release();
    bool HoldWanted() const noexcept;
    void WakeIfHeld() noexcept;
    const ResamplingFilter* FilterFor(int inRate, int outRate) noexcept;
    static void SDLCALL Callback(void* user, Uint8* stream, int length) noexcept;
    void Render(float* out, int frames) noexcept;

    const Settings settings;

    // Used by the user-interface thread only. The filters live as long as the engine, so a request
    // still on its way to the audio thread never points at a freed table.
    std::vector<std::unique_ptr<ResamplingFilter>> filters;

    RequestQueue<Request, 64> queue;
    std::atomic<int> deviceRate{0};
    std::atomic<int> bufferFrames{0};

    // The audio thread's own state. The keeper sets it up while no callback can run: before the
    // device is unpaused, and after it has been closed.
    FrameClock clock{kFallbackRate};
    ClipPlayer player{kFallbackRate};
    std::int64_t frame = 0;
    std::int64_t latencyFrames = 0;
    std::int64_t idleFrames = 0;   // Zero when the thread is never held.
    std::int64_t quietSince = 0;   // The first frame of the current stretch with nothing to play.

    // The audio thread asks the keeper to hold it; the keeper tells Play() that it does.
    std::atomic<bool> wantsHold{false};
    std::atomic<bool> held{false};
    // Set when the stream starts or the keeper lets the audio thread go, so that the callback knows its
    // stream starts afresh.
    std::atomic<bool> resumed{false};

    std::atomic<std::uint64_t> callbacks{0};
    std::atomic<std::uint64_t> onTime{0};
    std::atomic<std::uint64_t> late{0};
    std::atomic<std::uint64_t> dropped{0};
    std::atomic<std::uint64_t> opens{0};
    std::atomic<std::uint64_t> holds{0};

    // The keeper thread's state; `device` is touched by the keeper alone.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool finished = false;  // Set by the keeper as its last act.
    bool firstAttemptDone = false;
    bool wakeRequested = false;
    SDL_AudioDeviceID device = 0;
    bool holdable = false;  // Whether this driver runs the callback on a thread of SDL's own.
    bool attempted = false;
    std::string lastDriver;  // The SDL driver that last opened a device.
    std::thread keeper;
    Engine* nextAbandoned = nullptr;
};

void SdlSoundOutput::Engine::Run()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        const bool wakeUp = wakeRequested;
        wakeRequested = false;
        lock.unlock();
        if (wakeUp) {
            Release();
        }
        // A device that SDL has given up on (the sound server went away, the card was unplugged)
        // reports itself stopped; it is closed and a new one is tried straight away, which finds the
        // new default device if there is one.
        if (device != 0 && SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING) {
            Close();
        }
        if (device == 0) {
            Open();
        }
        if (HoldWanted()) {
            Hold();
        }
        lock.lock();
        if (!firstAttemptDone) {
            firstAttemptDone = true;
            wake.notify_all();
        }
        wake.wait_for(lock, settings.checkInterval, [this] { return stopping || wakeRequested || HoldWanted(); });
    }
    lock.unlock();
    Close();
    lock.lock();
    finished = true;
    wake.notify_all();
}

bool SdlSoundOutput::Engine::HoldWanted() const noexcept
{
    return device != 0 && holdable && !held.load(std::memory_order_acquire) &&
           wantsHold.load(std::memory_order_acquire);
}

// Holding SDL's device lock keeps SDL's audio thread from running the callback, so it sleeps in the
// lock instead of feeding silence to the sound server every few milliseconds. The stream stays
// connected and the sound server keeps the device awake for it, so the next beat needs no start-up;
// it only lets the stream run dry in the meantime.
void SdlSoundOutput::Engine::Hold()
{
    SDL_LockAudioDevice(device);
    // With the lock taken no callback runs, so the audio thread's wish is settled: a callback that
    // found a request after asking to be held has withdrawn the wish.
    if (!wantsHold.load(std::memory_order_acquire)) {
        SDL_UnlockAudioDevice(device);
        return;
    }
    held.store(true, std::memory_order_seq_cst);
    holds.fetch_add(1, std::memory_order_relaxed);
    // Play() may have queued a request after the audio thread last looked and before `held` was set,
    // and then seen `held` still false; the request must not wait for the next one.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!queue.Empty()) {
        Release();
    }
}

void SdlSoundOutput::Engine::Release()
{
    if (!held.load(std::memory_order_acquire)) {
        return;
    }
    wantsHold.store(false, std::memory_order_release);
    held.store(false, std::memory_order_release);
    resumed.store(true, std::memory_order_release);
    SDL_UnlockAudioDevice(device);
}

void SdlSoundOutput::Engine::WakeIfHeld() noexcept
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!held.load(std::memory_order_seq_cst)) {
        return;
    }
    // The keeper holds this mutex only for a few instructions at a time, never across a call into SDL.
    {
        std::lock_guard lock(mutex);
        wakeRequested = true;
    }
    wake.notify_one();
}

bool SdlSoundOutput::Engine::Open()
{
    // The names under which the sound server lists the stream, for instance in a volume control.
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Taktowik");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, "Taktowik");
    // SDL would otherwise take SIGINT and SIGTERM for itself and turn them into quit events that this
    // program never reads; the program handles its signals in its own event loop.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The first attempt lets SDL choose among all its drivers. Later attempts stay with the driver
    // that worked before, or else try only the sound servers, which are what comes back while the
    // program runs: SDL's fallback to bare ALSA would print libasound's complaints about a missing
    // card every second, and on success would take the card away from a sound server about to restart.
    // A driver chosen by the user through the environment always wins over these hints.
    if (!attempted) {
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    } else {
        SDL_SetHint(SDL_HINT_AUDIODRIVER, lastDriver.empty() ? "pulseaudio,pipewire" : lastDriver.c_str());
    }
    attempted = true;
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
    wanted.samples = static_cast<Uint16>(FramesPerCallback(rate));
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

    // Holding the audio thread is safe only where SDL runs the callback on a thread of its own. The
    // PipeWire driver calls it from PipeWire's thread, which must never be held.
    const char* driver = SDL_GetCurrentAudioDriver();
    holdable = driver != nullptr && (std::strcmp(driver, "pulseaudio") == 0 || std::strcmp(driver, "disk") == 0 ||
                                     std::strcmp(driver, "dummy") == 0);
    try {
        lastDriver = driver != nullptr ? driver : "";
    } catch (...) {
        lastDriver.clear();
    }

    // The device starts paused, so no callback runs until it is unpaused below.
    clock = FrameClock(obtained.freq);
    player.Reset(obtained.freq);
    frame = 0;
    idleFrames = holdable ? std::llround(std::chrono::duration<double>(settings.idleHold).count() * obtained.freq) : 0;
    // A stream that is never held is fed by callbacks that come one buffer apart, so a request may wait
    // that long for the next one.
    latencyFrames = std::llround(std::chrono::duration<double>(settings.latency).count() * obtained.freq) +
                    (idleFrames == 0 ? obtained.samples : 0);
    quietSince = 0;
    wantsHold.store(false, std::memory_order_relaxed);
    held.store(false, std::memory_order_relaxed);
    resumed.store(true, std::memory_order_relaxed);
    device = id;
    bufferFrames.store(obtained.samples, std::memory_order_relaxed);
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
    Release();
    // Returns once SDL's audio thread has ended, so no callback runs after this.
    SDL_CloseAudioDevice(device);
    device = 0;
    holdable = false;
    wantsHold.store(false, std::memory_order_relaxed);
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
    const AudioClock::time_point now = AudioClock::now();
    if (idleFrames == 0) {
        clock.Observe(now, frame);
    } else if (resumed.exchange(false, std::memory_order_acq_rel) ||
               now >= clock.TimeOf(static_cast<double>(frame))) {
        // The stream starts afresh, or ran dry while waiting for these frames: the server plays them as
        // soon as it has them, so they sound now, and every later one a frame's time after the other.
        clock.Interrupt();
        clock.Observe(now, frame);
    }

    bool busy = false;
    Request request;
    while (queue.Pop(request)) {
        busy = true;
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

    if (busy || player.ActiveVoices() > 0) {
        quietSince = frame;
        wantsHold.store(false, std::memory_order_release);
    } else if (idleFrames > 0 && frame - quietSince >= idleFrames && !wantsHold.load(std::memory_order_relaxed)) {
        wantsHold.store(true, std::memory_order_release);
        wake.notify_one();
    }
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
    Engine& engine = *engine_;
    std::unique_lock lock(engine.mutex);
    engine.stopping = true;
    engine.wake.notify_all();
    if (engine.wake.wait_for(lock, engine.settings.stopWait, [&engine] { return engine.finished; })) {
        lock.unlock();
        engine.keeper.join();
        return;
    }
    // Closing the device waits for the sound server, and a server that has stopped answering (one
    // that is suspended, say) would keep the program from ever ending. The keeper is left to finish on
    // its own or to end with the process, and the engine it works on stays alive for it, to the end:
    // a list that is never destroyed keeps it, so it is not reported as a leak either.
    lock.unlock();
    engine.keeper.detach();
    static Engine* abandonedEngines = nullptr;
    engine.nextAbandoned = abandonedEngines;
    abandonedEngines = engine_.release();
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
    engine.WakeIfHeld();
}

bool SdlSoundOutput::IsDeviceOpen() const noexcept
{
    return engine_->deviceRate.load(std::memory_order_acquire) != 0;
}

bool SdlSoundOutput::IsHeld() const noexcept
{
    return engine_->held.load(std::memory_order_acquire);
}

int SdlSoundOutput::DeviceRate() const noexcept
{
    return engine_->deviceRate.load(std::memory_order_acquire);
}

int SdlSoundOutput::BufferFrames() const noexcept
{
    return engine_->deviceRate.load(std::memory_order_acquire) != 0 ? engine_->bufferFrames.load(std::memory_order_relaxed) : 0;
}

SdlSoundOutput::Counters SdlSoundOutput::GetCounters() const noexcept
{
    Counters counters;
    counters.callbacks = engine_->callbacks.load(std::memory_order_relaxed);
    counters.onTime = engine_->onTime.load(std::memory_order_relaxed);
    counters.late = engine_->late.load(std::memory_order_relaxed);
    counters.dropped = engine_->dropped.load(std::memory_order_relaxed);
    counters.opens = engine_->opens.load(std::memory_order_relaxed);
    counters.holds = engine_->holds.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace platform
