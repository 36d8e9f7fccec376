#include "AudioBackend.h"
#include "PipeWireTiming.h"
#include "RenderCore.h"
#include "WaveImage.h"
#include "platform/system/Priority.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr int kMinDeviceRate = 8000;
constexpr int kFallbackRate = 48000;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The graph's block the stream asks for, in frames at 48 kHz: PipeWire's usual block, 21 ms. The stream's
// frames are rendered up to a block ahead of the sound, so a smaller block would let the START beat sound
// sooner, by up to the difference; but the whole graph, every other program's stream included, would
// then wake that much more often, this program's audio thread with it.
constexpr int kQuantumAt48k = 1024;
// How long the keeper waits for the server to answer, and for the stream's first block.
constexpr int kAnswerSeconds = 2;
// The audio thread's real-time priority where the client's configuration gave it none: below the sound
// server's own threads, above everything that is not audio.
constexpr int kAudioThreadPriority = 4;

// Whether the PipeWire socket that libpipewire would connect to is there. Without it there is no PipeWire
// to reach, and finding so costs nothing: libpipewire itself would first load its configuration and
// modules, and log its failure.
bool SocketPresent()
{
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string path = remote != nullptr && remote[0] != '\0' ? remote : "pipewire-0";
    if (path.front() != '/') {
        const char* dir = nullptr;
        for (const char* name : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
            dir = std::getenv(name);
            if (dir != nullptr && dir[0] != '\0') {
                break;
            }
        }
        if (dir == nullptr || dir[0] == '\0') {
            // Where libpipewire looks then is its own affair; let it try.
            return true;
        }
        path = std::string(dir) + "/" + path;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The output through PipeWire's own protocol: a pw_stream of 32-bit float stereo at the graph's rate,
// whose process callback runs on libpipewire's real-time data thread at the start of each cycle of the
// graph and renders the next block there.
//
// Where the stream stands is the graph's own account (pw_time): when the driver's cycle began, and how
// many frames lie between the stream's next frame and the device; PipeWireTimeline fits those accounts
// into one line, and skips the frames of cycles that passed the stream by, so that a run's frames keep
// their places through them. Frames once handed over are not taken back, so the core's latency covers a
// block besides the frames ahead of the sound. While nothing sounds the stream is made inactive: the graph
// stops calling it and the data thread sleeps. A core error (the server has
// gone) or a stream error makes Running() false, and the keeper opens a new stream.
class PipeWireBackend final : public AudioBackend {
public:
    ~PipeWireBackend() override { Close(); }
    const char* Name() const noexcept override { return "pipewire"; }
    Capabilities Can() const noexcept override
    {
        return {.rests = true, .keepsTimeline = true, .tellsPosition = true, .rewrites = false};
    }
    bool Open(RenderCore& core) noexcept override;
    bool Running() noexcept override;
    void Rest() noexcept override { SetActive(false); }
    void Resume() noexcept override { SetActive(true); }
    void Close() noexcept override;
    bool Reachable() const noexcept override { return SocketPresent(); }

private:
    static void OnCoreInfo(void* self, const pw_core_info* info) noexcept;
    static void OnCoreDone(void* self, std::uint32_t id, int seq) noexcept;
    static void OnCoreError(void* self, std::uint32_t id, int seq, int res, const char* message) noexcept;
    static void OnGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const spa_dict* props) noexcept;
    static void OnStreamState(void* self, pw_stream_state, pw_stream_state state, const char*) noexcept;
    static void OnProcess(void* self) noexcept;
    static int SignalWaiter(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) noexcept;
    static int RaisePriority(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) noexcept;
    // Waits, with the loop locked, until `done` holds, the server has failed, or it has not answered in time.
    template <typename Done>
    bool WaitFor(Done done) noexcept;
    void SetActive(bool active) noexcept;
    // Audio thread: renders the graph's next block.
    void Process() noexcept;

    RenderCore* core_ = nullptr;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* pwCore_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook streamListener_{};
    pw_core_events coreEvents_{};
    spa_hook registryListener_{};
    pw_registry_events registryEvents_{};
    pw_stream_events streamEvents_{};

    // Set on the loop's thread, read with the loop locked.
    bool failed_ = false;
    int syncSeq_ = -1;
    bool synced_ = false;
    bool hasSink_ = false;
    int graphRate_ = 0;
    int minQuantum_ = 0;
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    bool active_ = false;

    int rate_ = kFallbackRate;
    // Whether the core serves the stream: until then the data thread renders silence and only reads the
    // graph's account, which Open() waits for to learn how far ahead the frames are rendered.
    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> firstAhead_{-1};
    std::atomic<int> firstFrames_{0};
    std::atomic<bool> resumed_{false};
    // The data thread's own.
    PipeWireTimeline timeline_{kFallbackRate};
    std::vector<float> skipBuffer_ = std::vector<float>(2 * 4096);
};

void PipeWireBackend::OnCoreInfo(void* self, const pw_core_info* info) noexcept
{
    auto* backend = static_cast<PipeWireBackend*>(self);
    if (info == nullptr || info->props == nullptr) {
        return;
    }
    if (const char* rate = spa_dict_lookup(info->props, "default.clock.rate")) {
        backend->graphRate_ = std::atoi(rate);
    }
    if (const char* quantum = spa_dict_lookup(info->props, "default.clock.min-quantum")) {
        backend->minQuantum_ = std::atoi(quantum);
    }
}

void PipeWireBackend::OnCoreDone(void* self, std::uint32_t id, int seq) noexcept
{
    auto* backend = static_cast<PipeWireBackend*>(self);
    if (id == PW_ID_CORE && seq == backend->syncSeq_) {
        backend->synced_ = true;
        pw_thread_loop_signal(backend->loop_, false);
    }
}

void PipeWireBackend::OnCoreError(void* self, std::uint32_t id, int, int res, const char*) noexcept
{
    auto* backend = static_cast<PipeWireBackend*>(self);
    // An error of the connection itself (the server has gone: -EPIPE) ends everything on it.
    if (id == PW_ID_CORE || res == -EPIPE) {
        backend->failed_ = true;
        pw_thread_loop_signal(backend->loop_, false);
    }
}

void PipeWireBackend::OnGlobal(void* self, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
                               const spa_dict* props) noexcept
{
    if (type != nullptr && props != nullptr && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass != nullptr && std::strcmp(mediaClass, "Audio/Sink") == 0) {
            static_cast<PipeWireBackend*>(self)->hasSink_ = true;
        }
    }
}

void PipeWireBackend::OnStreamState(void* self, pw_stream_state, pw_stream_state state, const char*) noexcept
{
    auto* backend = static_cast<PipeWireBackend*>(self);
    backend->state_ = state;
    if (state == PW_STREAM_STATE_ERROR) {
        backend->failed_ = true;
    }
    pw_thread_loop_signal(backend->loop_, false);
}

int PipeWireBackend::SignalWaiter(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) noexcept
{
    pw_thread_loop_signal(static_cast<PipeWireBackend*>(self)->loop_, false);
    return 0;
}

int PipeWireBackend::RaisePriority(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) noexcept
{
    // A configuration that already made the data thread real-time (client-rt.conf) knows its system best.
    if (sched_getscheduler(0) == SCHED_OTHER) {
        MakeCurrentThreadRealtime(kAudioThreadPriority);
    }
    return 0;
}

template <typename Done>
bool PipeWireBackend::WaitFor(Done done) noexcept
{
    timespec deadline{};
    pw_thread_loop_get_time(loop_, &deadline, static_cast<std::int64_t>(kAnswerSeconds) * SPA_NSEC_PER_SEC);
    while (!done() && !failed_) {
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) {
            break;
        }
    }
    return done() && !failed_;
}

bool PipeWireBackend::Open(RenderCore& core) noexcept
{
    if (!SocketPresent()) {
        return false;
    }
    // Once per process; libpipewire keeps what it sets up here until the process ends.
    [[maybe_unused]] static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();

    core_ = &core;
    failed_ = false;
    synced_ = false;
    hasSink_ = false;
    graphRate_ = 0;
    minQuantum_ = 0;
    state_ = PW_STREAM_STATE_UNCONNECTED;
    started_.store(false, std::memory_order_relaxed);
    firstAhead_.store(-1, std::memory_order_relaxed);
    loop_ = pw_thread_loop_new("taktowik-pw", nullptr);
    if (loop_ == nullptr) {
        return false;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) {
        Close();
        return false;
    }
    pw_thread_loop_lock(loop_);
    bool ok = false;
    pwCore_ = pw_context_connect(context_, nullptr, 0);
    if (pwCore_ != nullptr) {
        coreEvents_ = {};
        coreEvents_.version = PW_VERSION_CORE_EVENTS;
        coreEvents_.info = &OnCoreInfo;
        coreEvents_.done = &OnCoreDone;
        coreEvents_.error = &OnCoreError;
        pw_core_add_listener(pwCore_, &coreListener_, &coreEvents_, this);
        // The server's settings, and every object it has, come before its answer to the sync. A PipeWire
        // without a sink (one that serves only video, beside a PulseAudio server) is no sound output.
        pw_registry* registry = pw_core_get_registry(pwCore_, PW_VERSION_REGISTRY, 0);
        if (registry != nullptr) {
            registryEvents_ = {};
            registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
            registryEvents_.global = &OnGlobal;
            pw_registry_add_listener(registry, &registryListener_, &registryEvents_, this);
            syncSeq_ = pw_core_sync(pwCore_, PW_ID_CORE, 0);
            ok = WaitFor([this] { return synced_; }) && hasSink_;
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
    }
    if (ok) {
        rate_ = graphRate_ >= kMinDeviceRate && graphRate_ <= kMaxWaveSampleRate ? graphRate_ : kFallbackRate;
        timeline_ = PipeWireTimeline(rate_);
        const int quantum = std::max(minQuantum_, kQuantumAt48k * rate_ / 48000);
        const std::string latency = std::to_string(quantum) + "/" + std::to_string(rate_);
        pw_properties* properties = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME,
            "Taktowik", PW_KEY_APP_ICON_NAME, "taktowik", PW_KEY_NODE_NAME, "taktowik", PW_KEY_NODE_DESCRIPTION,
            "Taktowik", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
        stream_ = properties != nullptr ? pw_stream_new(pwCore_, "Taktowik", properties) : nullptr;
        ok = stream_ != nullptr;
    }
    if (ok) {
        streamEvents_ = {};
        streamEvents_.version = PW_VERSION_STREAM_EVENTS;
        streamEvents_.state_changed = &OnStreamState;
        streamEvents_.process = &OnProcess;
        pw_stream_add_listener(stream_, &streamListener_, &streamEvents_, this);
        std::uint8_t buffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = static_cast<std::uint32_t>(rate_);
        info.channels = 2;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                        PW_STREAM_FLAG_RT_PROCESS);
        active_ = true;
        ok = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
        // The first block tells how far ahead of the sound the stream's frames are rendered; the core's
        // latency must cover that.
        ok = ok && WaitFor([this] { return firstAhead_.load(std::memory_order_acquire) >= 0; });
    }
    if (ok) {
        pw_loop_invoke(pw_data_loop_get_loop(pw_context_get_data_loop(context_)), &RaisePriority, 0, nullptr, 0, false,
                       nullptr);
        // A block's frames sound from `ahead` frames after its cycle began to a block later, and a request
        // may come just after a cycle began: its clip can sound no sooner than that.
        const std::int64_t ahead = firstAhead_.load(std::memory_order_acquire);
        core.Start(rate_, static_cast<int>(ahead) + firstFrames_.load(std::memory_order_relaxed), 0);
        resumed_.store(true, std::memory_order_relaxed);
        started_.store(true, std::memory_order_release);
    }
    pw_thread_loop_unlock(loop_);
    if (!ok) {
        Close();
        return false;
    }
    return true;
}

bool PipeWireBackend::Running() noexcept
{
    if (loop_ == nullptr) {
        return false;
    }
    pw_thread_loop_lock(loop_);
    const bool running =
        !failed_ && stream_ != nullptr && (state_ == PW_STREAM_STATE_PAUSED || state_ == PW_STREAM_STATE_STREAMING);
    pw_thread_loop_unlock(loop_);
    return running;
}

void PipeWireBackend::SetActive(bool active) noexcept
{
    if (loop_ == nullptr) {
        return;
    }
    pw_thread_loop_lock(loop_);
    if (stream_ != nullptr && !failed_ && active != active_) {
        active_ = active;
        if (active) {
            resumed_.store(true, std::memory_order_release);
        }
        pw_stream_set_active(stream_, active);
    }
    pw_thread_loop_unlock(loop_);
}

void PipeWireBackend::Close() noexcept
{
    if (loop_ == nullptr) {
        return;
    }
    pw_thread_loop_lock(loop_);
    if (stream_ != nullptr) {
        // Returns once the data thread is out of the process callback, which is then never called again.
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (pwCore_ != nullptr) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(pwCore_);
        pwCore_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    started_.store(false, std::memory_order_relaxed);
    if (core_ != nullptr) {
        core_->Start(0);
    }
}

void PipeWireBackend::OnProcess(void* self) noexcept
{
    static_cast<PipeWireBackend*>(self)->Process();
}

void PipeWireBackend::Process() noexcept
{
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) {
        return;
    }
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr || data.chunk == nullptr) {
        pw_stream_queue_buffer(stream_, buffer);
        return;
    }
    int frames = static_cast<int>(data.maxsize / kFrameBytes);
    if (buffer->requested != 0) {
        frames = static_cast<int>(std::min<std::uint64_t>(buffer->requested, static_cast<std::uint64_t>(frames)));
    }
    pw_time time{};
    PipeWireReading reading;
    if (pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.rate.num != 0) {
        reading.nowNs = time.now;
        reading.graphRate = time.rate.denom / time.rate.num;
        reading.ticks = time.ticks;
        reading.delay = time.delay;
        reading.queuedFrames = static_cast<std::int64_t>(time.queued / kFrameBytes);
        reading.bufferedFrames = static_cast<std::int64_t>(time.buffered);
    } else {
        reading.nowNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(AudioClock::now().time_since_epoch()).count();
        reading.graphRate = rate_;
    }
    auto* out = static_cast<float*>(data.data);
    if (!started_.load(std::memory_order_acquire)) {
        timeline_.Read(reading, 0, frames);
        std::fill(out, out + 2 * static_cast<std::size_t>(frames), 0.0f);
        if (firstAhead_.load(std::memory_order_relaxed) < 0) {
            firstFrames_.store(frames, std::memory_order_relaxed);
            firstAhead_.store(timeline_.AheadFrames(), std::memory_order_release);
            // The keeper waits on the loop's thread, which this real-time thread must not lock.
            pw_loop_invoke(pw_thread_loop_get_loop(loop_), &SignalWaiter, 0, nullptr, 0, false, this);
        }
    } else {
        if (resumed_.exchange(false, std::memory_order_acq_rel)) {
            timeline_.Interrupt();
        }
        const StreamTiming timing = timeline_.Read(reading, core_->NextFrame(), frames);
        // Frames of the cycles that passed the stream by are rendered and lost, as their sound was.
        for (std::int64_t left = timeline_.Skipped(); left > 0;) {
            const int part =
                static_cast<int>(std::min<std::int64_t>(left, static_cast<std::int64_t>(skipBuffer_.size() / 2)));
            core_->Render(skipBuffer_.data(), part, timing);
            left -= part;
        }
        core_->Render(out, frames, timing);
    }
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(kFrameBytes);
    data.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(stream_, buffer);
}

}  // namespace

std::unique_ptr<AudioBackend> CreatePipeWireBackend()
{
    return std::make_unique<PipeWireBackend>();
}

}  // namespace platform
