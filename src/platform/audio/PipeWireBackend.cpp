#include "PipeWireBackend.h"

#include "PipeWireSocket.h"
#include "WaveImage.h"
#include "platform/system/Priority.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::pipewire {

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
    if (!PipeWireSocketPresent()) {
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
        timeline_.Reset(rate_);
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
        // may come just after a cycle began: its clip can sound no sooner than that. That block is the
        // most of the delay, so the margin for the requests' lateness is the short one.
        const std::int64_t ahead = firstAhead_.load(std::memory_order_acquire);
        core.Start(rate_, static_cast<int>(ahead) + firstFrames_.load(std::memory_order_relaxed), 0,
                   RenderCore::Margin::Short);
        timeline_.Break();
        started_.store(true, std::memory_order_release);
    }
    pw_thread_loop_unlock(loop_);
    if (!ok) {
        Close();
        return false;
    }
    return true;
}

bool PipeWireBackend::Reachable() const noexcept
{
    return PipeWireSocketPresent();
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
            timeline_.Break();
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

}  // namespace platform::pipewire

namespace platform {

std::unique_ptr<AudioBackend> CreatePipeWireBackend()
{
    return std::make_unique<pipewire::PipeWireBackend>();
}

}  // namespace platform
