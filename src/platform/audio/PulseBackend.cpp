#include "AudioBackend.h"
#include "FrameClock.h"
#include "RenderCore.h"
#include "WaveImage.h"
#include "platform/system/Priority.h"

#include <pulse/pulseaudio.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr int kMinDeviceRate = 8000;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The stream's buffer in the server: what the audio thread has written ahead of the sound. It is long,
// so that neither this process's audio thread nor the server's own threads run the stream dry when a
// busy machine keeps them waiting; a clip that is asked for after its frames were written replaces them.
constexpr pa_usec_t kBufferUsec = 200 * PA_USEC_PER_MSEC;
// How much of it the server asks for at a time: the audio thread wakes this often while a run lasts,
// a dozen times a second.
constexpr pa_usec_t kRequestUsec = 80 * PA_USEC_PER_MSEC;
// Frames the server has taken from the buffer are out of reach; a clip starts at least this long
// after the last of them, for the time its replacement takes to reach the server.
constexpr double kRewriteGuardSeconds = 0.002;
// How long reading the server's account of the stream may take for the reading to count: far more
// than it takes, far less than a stall of the thread.
constexpr auto kReadingSpread = std::chrono::microseconds(1000);
// How long the keeper waits for the server to answer a connection or a new stream.
constexpr pa_usec_t kAnswerUsec = 2 * PA_USEC_PER_SEC;
// The audio thread's real-time priority: below the sound server's own threads (5 by default), above
// everything that is not audio.
constexpr int kAudioThreadPriority = 4;

// The output through a server that speaks PulseAudio's protocol: PulseAudio itself, or PipeWire's
// pipewire-pulse. libpulse's threaded main loop is the audio thread: the server asks for data, and the
// write callback renders it into the server's memory.
//
// The stream's buffer is long, so the audio thread writes silence far ahead while a run lasts and the
// stream never runs dry. A clip that is asked for after its frames were written goes in over them:
// the frames from its start to the end of what was written are rendered again and written back over
// the old ones (a write that first seeks back), as long as the server has not yet taken them. Where
// the stream stands is the server's own account: libpulse's timing information, asked for at every
// request of the server and fitted into one line on the monotonic clock. While nothing sounds the stream is corked,
// which costs neither this process nor the server anything.
class PulseBackend final : public AudioBackend {
public:
    PulseBackend() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PulseBackend() override
    {
        Close();
        if (wakeFd_ >= 0) {
            close(wakeFd_);
        }
    }
    const char* Name() const noexcept override { return "pulse"; }
    Capabilities Can() const noexcept override
    {
        return {.rests = true, .keepsTimeline = false, .tellsPosition = true, .rewrites = wakeFd_ >= 0};
    }
    bool Open(RenderCore& core) noexcept override;
    bool Running() noexcept override;
    void Rest() noexcept override { Cork(true); }
    void Resume() noexcept override { Cork(false); }
    void Close() noexcept override;
    void Wake() noexcept override;

private:
    static void Signal(void* self) noexcept;
    static void OnState(pa_context*, void* self) noexcept { Signal(self); }
    static void OnStreamState(pa_stream*, void* self) noexcept { Signal(self); }
    static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self) noexcept;
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) noexcept;
    static void OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) noexcept;
    static void OnWrite(pa_stream* stream, std::size_t bytes, void* self) noexcept;
    static void OnFreshTiming(pa_stream* stream, int success, void* self) noexcept;
    // Asks for the server's account of a stream that starts or resumes; requests wait for it.
    void AwaitTiming() noexcept;
    static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) noexcept;
    static void RaisePriority(pa_threaded_mainloop*, void*) noexcept
    {
        MakeCurrentThreadRealtime(kAudioThreadPriority);
    }
    // Waits, with the main loop locked, until `done` holds or the server has not answered in time.
    template <typename Done>
    bool WaitFor(Done done) noexcept;
    void Cork(bool cork) noexcept;
    // Audio thread: where the stream stands now, by the server's account.
    StreamTiming Timing() noexcept;
    // Audio thread: places the waiting requests, writing again the frames they change.
    void PlaceRequests(const StreamTiming& timing) noexcept;

    const int wakeFd_;
    RenderCore* core_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_io_event* wakeEvent_ = nullptr;
    bool timedOut_ = false;
    std::uint32_t sinkRate_ = 0;
    bool sinkInfoDone_ = false;
    int rate_ = 0;
    bool corked_ = false;
    // Set when the stream resumes, so that the next block says it does not follow on.
    bool resumed_ = false;
    // Set from the moment the stream starts or resumes until the server's first account since then:
    // the account from before a rest says nothing of where the resumed stream stands, and libpulse
    // holds it until the new one comes, which on a busy machine can take longer than the latency.
    bool awaitingTiming_ = false;
    std::vector<float> again_;  // Room for the frames written again.
    FrameClock clock_{48000};
};

void PulseBackend::Signal(void* self) noexcept
{
    pa_threaded_mainloop_signal(static_cast<PulseBackend*>(self)->loop_, 0);
}

void PulseBackend::OnServerInfo(pa_context* context, const pa_server_info* info, void* self) noexcept
{
    auto* backend = static_cast<PulseBackend*>(self);
    backend->sinkRate_ = info != nullptr ? info->sample_spec.rate : 0;
    // The stream is best served at its sink's own rate, so the server converts nothing; the server's
    // default rate is what a sink that cannot be asked about would take.
    if (info != nullptr && info->default_sink_name != nullptr) {
        if (pa_operation* operation =
                pa_context_get_sink_info_by_name(context, info->default_sink_name, &OnSinkInfo, self)) {
            pa_operation_unref(operation);
            return;
        }
    }
    backend->sinkInfoDone_ = true;
    Signal(self);
}

void PulseBackend::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) noexcept
{
    auto* backend = static_cast<PulseBackend*>(self);
    if (eol == 0 && info != nullptr) {
        backend->sinkRate_ = info->sample_spec.rate;
        return;
    }
    backend->sinkInfoDone_ = true;
    Signal(self);
}

void PulseBackend::OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) noexcept
{
    static_cast<PulseBackend*>(self)->timedOut_ = true;
    Signal(self);
}

template <typename Done>
bool PulseBackend::WaitFor(Done done) noexcept
{
    timedOut_ = false;
    pa_time_event* timeout = pa_context_rttime_new(context_, pa_rtclock_now() + kAnswerUsec, &OnTimeout, this);
    while (!done() && !timedOut_) {
        pa_threaded_mainloop_wait(loop_);
    }
    if (timeout != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->time_free(timeout);
    }
    return done();
}

bool PulseBackend::Open(RenderCore& core) noexcept
{
    core_ = &core;
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        return false;
    }
    pa_threaded_mainloop_set_name(loop_, "taktowik-audio");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return false;
    }
    pa_threaded_mainloop_lock(loop_);
    bool ok = false;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Taktowik");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "taktowik");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Taktowik", properties);
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, &OnState, this);
        // Never start a server: one that is not running is not the system's output.
        ok = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 && WaitFor([this] {
                 const pa_context_state_t state = pa_context_get_state(context_);
                 return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
             }) &&
             pa_context_get_state(context_) == PA_CONTEXT_READY;
    }
    if (ok) {
        sinkInfoDone_ = false;
        if (pa_operation* operation = pa_context_get_server_info(context_, &OnServerInfo, this)) {
            ok = WaitFor([this] { return sinkInfoDone_; });
            pa_operation_unref(operation);
        }
        ok = ok && sinkRate_ >= kMinDeviceRate && sinkRate_ <= static_cast<std::uint32_t>(kMaxWaveSampleRate);
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, sinkRate_, 2};
    if (ok) {
        rate_ = static_cast<int>(sinkRate_);
        clock_ = FrameClock(rate_);
        pa_channel_map map;
        pa_channel_map_init_stereo(&map);
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        stream_ = pa_stream_new_with_proplist(context_, "Taktowik", &spec, &map, properties);
        ok = stream_ != nullptr;
    }
    if (ok) {
        pa_stream_set_state_callback(stream_, &OnStreamState, this);
        pa_stream_set_write_callback(stream_, &OnWrite, this);
        pa_buffer_attr attributes{};
        attributes.maxlength = std::numeric_limits<std::uint32_t>::max();
        attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferUsec, &spec));
        // No prebuffering: the server never stops the stream to wait for data.
        attributes.prebuf = 0;
        attributes.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestUsec, &spec));
        attributes.fragsize = std::numeric_limits<std::uint32_t>::max();
        // The timing information is asked for at every request of the server (OnWrite), not by a
        // timer of libpulse's own that would wake the idle program too.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC);
        const int rewriteFrames = static_cast<int>(pa_usec_to_bytes(2 * kBufferUsec, &spec) / kFrameBytes);
        try {
            again_.assign(2 * static_cast<std::size_t>(rewriteFrames), 0.0f);
        } catch (...) {
            ok = false;
        }
        // The core serves the stream before its first block is asked for.
        core.Start(rate_, 0, rewriteFrames);
        resumed_ = true;
        corked_ = false;
        ok = ok && pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) >= 0 &&
             WaitFor([this] {
                 const pa_stream_state_t state = pa_stream_get_state(stream_);
                 return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
             }) &&
             pa_stream_get_state(stream_) == PA_STREAM_READY;
        if (ok) {
            AwaitTiming();
        }
    }
    pa_proplist_free(properties);
    if (ok && wakeFd_ >= 0) {
        wakeEvent_ = pa_threaded_mainloop_get_api(loop_)->io_new(pa_threaded_mainloop_get_api(loop_), wakeFd_,
                                                                 PA_IO_EVENT_INPUT, &OnWake, this);
    }
    if (ok) {
        pa_threaded_mainloop_once_unlocked(loop_, &PulseBackend::RaisePriority, nullptr);
    }
    pa_threaded_mainloop_unlock(loop_);
    if (!ok) {
        Close();
        return false;
    }
    return true;
}

bool PulseBackend::Running() noexcept
{
    if (loop_ == nullptr) {
        return false;
    }
    pa_threaded_mainloop_lock(loop_);
    const bool running = context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY &&
                         stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
    pa_threaded_mainloop_unlock(loop_);
    return running;
}

void PulseBackend::Cork(bool cork) noexcept
{
    if (loop_ == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY && cork != corked_) {
        corked_ = cork;
        resumed_ = resumed_ || !cork;
        if (pa_operation* operation = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
        if (!cork) {
            // Requests that came while the stream rested are placed as soon as the server tells where
            // the resumed stream stands.
            AwaitTiming();
        }
    }
    pa_threaded_mainloop_unlock(loop_);
}

void PulseBackend::AwaitTiming() noexcept
{
    awaitingTiming_ = true;
    if (pa_operation* update = pa_stream_update_timing_info(stream_, &OnFreshTiming, this)) {
        pa_operation_unref(update);
    } else {
        awaitingTiming_ = false;
    }
}

void PulseBackend::OnFreshTiming(pa_stream* stream, int, void* self) noexcept
{
    auto* backend = static_cast<PulseBackend*>(self);
    if (stream != backend->stream_ || !backend->awaitingTiming_) {
        return;
    }
    backend->awaitingTiming_ = false;
    if (!backend->corked_ && pa_stream_get_state(stream) == PA_STREAM_READY) {
        backend->PlaceRequests(backend->Timing());
    }
}

void PulseBackend::Close() noexcept
{
    if (loop_ == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    if (wakeEvent_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->io_free(wakeEvent_);
        wakeEvent_ = nullptr;
    }
    if (stream_ != nullptr) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_ != nullptr) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    // Returns once the audio thread has ended, so no block is rendered after this.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    if (core_ != nullptr) {
        core_->Start(0);
    }
}

void PulseBackend::Wake() noexcept
{
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // A full counter already wakes the loop; nothing is lost when this write fails.
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    }
}

void PulseBackend::OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) noexcept
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
    auto* backend = static_cast<PulseBackend*>(self);
    if (backend->stream_ != nullptr && !backend->corked_ && pa_stream_get_state(backend->stream_) == PA_STREAM_READY) {
        backend->PlaceRequests(backend->Timing());
    }
}

StreamTiming PulseBackend::Timing() noexcept
{
    StreamTiming timing;
    timing.when = AudioClock::now();
    if (awaitingTiming_) {
        timing.known = false;
        return timing;
    }
    timing.continuous = !std::exchange(resumed_, false);
    if (!timing.continuous) {
        clock_.Interrupt();
    }
    pa_usec_t played = 0;
    const bool known = pa_stream_get_time(stream_, &played) == 0;
    const AudioClock::time_point after = AudioClock::now();
    // Each account is rounded to the server's own blocks of time; the clock's line through all of them
    // says where the stream stands far more exactly than any one. An account read while this thread was
    // kept from running says little about the moment it is paired with and is left out, unless it is
    // the first since the stream resumed: the line from before the rest no longer holds at all.
    if (known && (after - timing.when < kReadingSpread || clock_.Interrupted())) {
        clock_.Observe(timing.when + (after - timing.when) / 2,
                       std::llround(static_cast<double>(played) * rate_ / PA_USEC_PER_SEC));
    }
    if (clock_.HasEstimate() && !clock_.Interrupted()) {
        timing.frame = clock_.FrameAt(timing.when);
    } else {
        // Before the server's first account, what was written is what sounds before the next frames.
        timing.frame =
            static_cast<double>(core_->NextFrame()) - static_cast<double>(kBufferUsec) * rate_ / PA_USEC_PER_SEC;
    }
    return timing;
}

void PulseBackend::PlaceRequests(const StreamTiming& timing) noexcept
{
    if (!timing.known) {
        return;
    }
    if (!core_->HasRequests()) {
        if (!timing.continuous) {
            core_->Place(timing, core_->NextFrame());
        }
        return;
    }
    const std::int64_t written = core_->NextFrame();
    const std::int64_t rewritable = static_cast<std::int64_t>(again_.size() / 2);
    // The frames the server has not yet taken from the buffer can still be replaced.
    std::int64_t earliest = written;
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info != nullptr && !info->read_index_corrupt && !corked_) {
        double taken = static_cast<double>(info->read_index) / kFrameBytes;
        if (info->playing) {
            taken += static_cast<double>(pa_timeval_age(&info->timestamp)) * rate_ / PA_USEC_PER_SEC;
        }
        earliest = std::clamp<std::int64_t>(std::llround(std::ceil(taken + kRewriteGuardSeconds * rate_)),
                                            written - rewritable, written);
    }
    const std::int64_t first = core_->Place(timing, earliest);
    if (first >= written) {
        return;
    }
    core_->RenderAgain(again_.data(), first);
    const std::size_t bytes = static_cast<std::size_t>(written - first) * kFrameBytes;
    // Seeking back from the end of what was written keeps libpulse's count of the bytes the server
    // asked for right, which a seek from the start of the stream would not.
    pa_stream_write(stream_, again_.data(), bytes, nullptr, -static_cast<std::int64_t>(bytes), PA_SEEK_RELATIVE);
}

void PulseBackend::OnWrite(pa_stream* stream, std::size_t bytes, void* self) noexcept
{
    auto* backend = static_cast<PulseBackend*>(self);
    RenderCore& core = *backend->core_;
    // A fresh account of the stream at every request: libpulse otherwise asks only every second or
    // so, and between accounts it guesses, which pipewire-pulse's coarse accounts make guesses by tens of
    // milliseconds.
    if (pa_operation* update = pa_stream_update_timing_info(stream, nullptr, nullptr)) {
        pa_operation_unref(update);
    }
    StreamTiming timing = backend->Timing();
    backend->PlaceRequests(timing);
    // The break, if there was one, has been noted.
    timing.continuous = true;
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        std::size_t size = bytes - bytes % kFrameBytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
            return;
        }
        size -= size % kFrameBytes;
        if (size == 0) {
            pa_stream_cancel_write(stream);
            return;
        }
        core.Render(static_cast<float*>(data), static_cast<int>(size / kFrameBytes), timing);
        if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        bytes -= size;
    }
}

}  // namespace

std::unique_ptr<AudioBackend> CreatePulseBackend()
{
    return std::make_unique<PulseBackend>();
}

}  // namespace platform
