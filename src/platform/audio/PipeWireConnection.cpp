/*
 * Brings up a PipeWire thread loop, connects to the server, opens a playback stream and tears it
 * all down again. Start(), ConnectToSink() and ConnectStream() build on each other in that order,
 * and Close() undoes whatever of it exists. Callbacks on the loop's thread record the server's
 * answers in plain fields under the loop's lock and signal, while WaitFor() sleeps on that lock
 * and rechecks them. The data thread stays outside the lock: it enters through OnProcess(), fills
 * buffers between Dequeue() and Queue(), and reports back through an atomic flag and a call passed
 * to the loop's thread.
 */
#include "PipeWireConnection.h"

#include "platform/system/Priority.h"

#include <sched.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::pipewire {

PipeWireConnection::Lock::Lock(PipeWireConnection& connection) noexcept : loop_(connection.loop_)
{
    if (loop_ != nullptr) {
        pw_thread_loop_lock(loop_);
    }
}

PipeWireConnection::Lock::~Lock()
{
    if (loop_ != nullptr) {
        pw_thread_loop_unlock(loop_);
    }
}

void PipeWireConnection::OnCoreInfo(void* self, const pw_core_info* info) noexcept
{
    auto* connection = static_cast<PipeWireConnection*>(self);
    if (info == nullptr || info->props == nullptr) {
        return;
    }
    if (const char* rate = spa_dict_lookup(info->props, "default.clock.rate")) {
        connection->graphRate_ = std::atoi(rate);
    }
    if (const char* quantum = spa_dict_lookup(info->props, "default.clock.min-quantum")) {
        connection->minQuantum_ = std::atoi(quantum);
    }
}

void PipeWireConnection::OnCoreDone(void* self, std::uint32_t id, int seq) noexcept
{
    auto* connection = static_cast<PipeWireConnection*>(self);
    // The answer to some other sync must not pass for this one, or hasSink_ would be read before
    // the server has listed its objects.
    if (id == PW_ID_CORE && seq == connection->syncSeq_) {
        connection->synced_ = true;
        pw_thread_loop_signal(connection->loop_, false);
    }
}

void PipeWireConnection::OnCoreError(void* self, std::uint32_t id, int, int res, const char*) noexcept
{
    auto* connection = static_cast<PipeWireConnection*>(self);
    // An error of the connection itself (the server has gone: -EPIPE) ends everything on it.
    if (id == PW_ID_CORE || res == -EPIPE) {
        connection->failed_ = true;
        pw_thread_loop_signal(connection->loop_, false);
    }
}

void PipeWireConnection::OnGlobal(void* self, std::uint32_t, std::uint32_t, const char* type, std::uint32_t,
                                  const spa_dict* props) noexcept
{
    if (type != nullptr && props != nullptr && std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass != nullptr && std::strcmp(mediaClass, "Audio/Sink") == 0) {
            static_cast<PipeWireConnection*>(self)->hasSink_ = true;
        }
    }
}

void PipeWireConnection::OnStreamState(void* self, pw_stream_state, pw_stream_state state, const char*) noexcept
{
    auto* connection = static_cast<PipeWireConnection*>(self);
    if (state == PW_STREAM_STATE_ERROR) {
        connection->failed_ = true;
    }
    // Each change of state wakes the waiter, which checks its own condition again. failed_ stays
    // set whatever state follows, until the next Start().
    pw_thread_loop_signal(connection->loop_, false);
}

void PipeWireConnection::OnProcess(void* self) noexcept
{
    static_cast<PipeWireConnection*>(self)->processor_->Process();
}

int PipeWireConnection::SignalWaiter(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) noexcept
{
    // Runs on the loop's thread, which holds the loop's lock while it dispatches, as signalling
    // requires; the data thread could not signal directly.
    pw_thread_loop_signal(static_cast<PipeWireConnection*>(self)->loop_, false);
    return 0;
}

int PipeWireConnection::RaisePriority(spa_loop*, bool, std::uint32_t, const void* data, std::size_t size,
                                      void*) noexcept
{
    int priority = 0;
    if (data == nullptr || size != sizeof priority) {
        return 0;
    }
    std::memcpy(&priority, data, sizeof priority);
    // A configuration that already made the data thread real-time (client-rt.conf) knows its system best.
    if (sched_getscheduler(0) == SCHED_OTHER) {
        MakeCurrentThreadRealtime(priority);
    }
    return 0;
}

template <typename Done>
bool PipeWireConnection::WaitFor(Done done) noexcept
{
    timespec deadline{};
    // One absolute deadline serves the whole wait, so wake-ups for other events do not prolong it.
    // The wait releases the lock meanwhile, which lets the callbacks run and change what done()
    // reads.
    pw_thread_loop_get_time(loop_, &deadline, static_cast<std::int64_t>(kAnswerSeconds) * SPA_NSEC_PER_SEC);
    while (!done() && !failed_) {
        if (pw_thread_loop_timed_wait_full(loop_, &deadline) != 0) {
            break;
        }
    }
    // Asks again after a timeout, so an answer that arrived at the last moment still counts; a
    // failure outweighs it.
    return done() && !failed_;
}

bool PipeWireConnection::Start() noexcept
{
    [[maybe_unused]] static const bool initialised = [] {
        pw_init(nullptr, nullptr);
        return true;
    }();

    // A connection may be started again after Close(), so what the last server said must not
    // linger.
    failed_ = false;
    synced_ = false;
    hasSink_ = false;
    graphRate_ = 0;
    minQuantum_ = 0;
    loop_ = pw_thread_loop_new("taktowik-pw", nullptr);
    if (loop_ == nullptr) {
        return false;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    // The thread starts last, so the context is made while nothing else runs on the loop and no
    // lock is needed.
    return context_ != nullptr && pw_thread_loop_start(loop_) >= 0;
}

bool PipeWireConnection::ConnectToSink() noexcept
{
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
        return false;
    }
    coreEvents_ = {};
    coreEvents_.version = PW_VERSION_CORE_EVENTS;
    coreEvents_.info = &OnCoreInfo;
    coreEvents_.done = &OnCoreDone;
    coreEvents_.error = &OnCoreError;
    pw_core_add_listener(core_, &coreListener_, &coreEvents_, this);
    // The server's settings, and every object it has, come before its answer to the sync. A PipeWire
    // without a sink (one that serves only video, beside a PulseAudio server) is no sound output.
    pw_registry* registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    if (registry == nullptr) {
        return false;
    }
    registryEvents_ = {};
    registryEvents_.version = PW_VERSION_REGISTRY_EVENTS;
    registryEvents_.global = &OnGlobal;
    pw_registry_add_listener(registry, &registryListener_, &registryEvents_, this);
    // Asked after the registry, as the server answers in order: its objects come first, then the
    // done event. The held lock keeps OnCoreDone() from comparing before syncSeq_ is stored.
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    const bool found = WaitFor([this] { return synced_; }) && hasSink_;
    spa_hook_remove(&registryListener_);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    return found;
}

bool PipeWireConnection::ConnectStream(int rate, int quantum, PipeWireProcessor& processor) noexcept
{
    // The latency is written as a fraction of a second: 256 frames at a rate of 48000 give
    // 256/48000.
    const std::string latency = std::to_string(quantum) + "/" + std::to_string(rate);
    pw_properties* properties =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
                          PW_KEY_APP_NAME, "Taktowik", PW_KEY_APP_ICON_NAME, "taktowik", PW_KEY_NODE_NAME, "taktowik",
                          PW_KEY_NODE_DESCRIPTION, "Taktowik", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    stream_ = properties != nullptr ? pw_stream_new(core_, "Taktowik", properties) : nullptr;
    if (stream_ == nullptr) {
        return false;
    }
    // Both are set before the stream connects, since OnProcess() follows processor_ without a
    // check and a notice left from an earlier stream would end WaitForNotice() at once.
    processor_ = &processor;
    noticed_.store(false, std::memory_order_relaxed);
    streamEvents_ = {};
    streamEvents_.version = PW_VERSION_STREAM_EVENTS;
    streamEvents_.state_changed = &OnStreamState;
    streamEvents_.process = &OnProcess;
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents_, this);
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(rate);
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // RT_PROCESS has OnProcess() called on the data thread rather than the loop's; MAP_BUFFERS
    // gives Dequeue() memory it can write to.
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    return pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
}

bool PipeWireConnection::WaitForNotice() noexcept
{
    return WaitFor([this] { return noticed_.load(std::memory_order_acquire); });
}

void PipeWireConnection::RaiseDataThreadPriority(int priority) noexcept
{
    // The call does not block and may return before RaisePriority() has run, so the loop's queue
    // carries its own copy of the value, not the address of this local.
    pw_loop_invoke(pw_data_loop_get_loop(pw_context_get_data_loop(context_)), &RaisePriority, 0, &priority,
                   sizeof priority, false, nullptr);
}

bool PipeWireConnection::Streaming() noexcept
{
    if (loop_ == nullptr) {
        return false;
    }
    Lock lock(*this);
    if (failed_ || stream_ == nullptr) {
        return false;
    }
    const pw_stream_state state = pw_stream_get_state(stream_, nullptr);
    // Paused counts as running, for that is where SetActive(false) leaves a stream; connecting,
    // unconnected and error do not.
    return state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING;
}

void PipeWireConnection::SetActive(bool active) noexcept
{
    Lock lock(*this);
    if (stream_ != nullptr && !failed_) {
        pw_stream_set_active(stream_, active);
    }
}

void PipeWireConnection::Close() noexcept
{
    if (loop_ == nullptr) {
        return;
    }
    pw_thread_loop_lock(loop_);
    if (stream_ != nullptr) {
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (core_ != nullptr) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    // The lock is given up first: stopping joins the loop's thread, which needs the lock to
    // finish, so holding it here would wait for ever. Only then is the context destroyed, with no
    // loop thread left to use it.
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_ != nullptr) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
    processor_ = nullptr;
}

void PipeWireConnection::Notify() noexcept
{
    // The flag is set before the wake-up is sent, so a waiter woken by it finds it true; the
    // release pairs with the acquire in WaitForNotice().
    noticed_.store(true, std::memory_order_release);
    pw_loop_invoke(pw_thread_loop_get_loop(loop_), &SignalWaiter, 0, nullptr, 0, false, this);
}

PipeWireConnection::Block PipeWireConnection::Dequeue() noexcept
{
    pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
    if (buffer == nullptr) {
        return {};
    }
    spa_data& data = buffer->buffer->datas[0];
    if (data.data == nullptr || data.chunk == nullptr) {
        // A buffer without memory is still handed back, or the stream would have one fewer to
        // cycle.
        pw_stream_queue_buffer(stream_, buffer);
        return {};
    }
    // maxsize is in bytes: 8192 of them hold 1024 frames.
    return {.samples = static_cast<float*>(data.data),
            .maxFrames = static_cast<int>(data.maxsize / kFrameBytes),
            .requested = buffer->requested,
            .buffer = buffer};
}

bool PipeWireConnection::ReadTime(PipeWireReading& reading) noexcept
{
    pw_time time{};
    // A zero numerator would divide by zero below; a tick of 1/48000 second gives a graphRate of
    // 48000.
    if (pw_stream_get_time_n(stream_, &time, sizeof time) != 0 || time.rate.num == 0) {
        return false;
    }
    reading.nowNs = time.now;
    reading.graphRate = time.rate.denom / time.rate.num;
    reading.ticks = time.ticks;
    reading.delay = time.delay;
    reading.queuedFrames = static_cast<std::int64_t>(time.queued / kFrameBytes);
    reading.bufferedFrames = static_cast<std::int64_t>(time.buffered);
    return true;
}

void PipeWireConnection::Queue(const Block& block, int frames) noexcept
{
    spa_data& data = block.buffer->buffer->datas[0];
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(kFrameBytes);
    data.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(stream_, block.buffer);
}

}  // namespace platform::pipewire
