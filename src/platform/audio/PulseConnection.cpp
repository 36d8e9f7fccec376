/*
 * Turns libpulse's asynchronous calls into steps that wait with a time limit, and passes what the
 * loop thread hears on to the owner. The steps build on one another: the loop, the context on it,
 * the stream on the context; Close() takes them down from the stream back to the loop. State
 * changes carry nothing but a signal, on which a waiting WaitFor() looks at the state again. Once
 * the stream runs, write requests, timing answers and wakes go from the callbacks straight into
 * PulseEvents.
 */
#include "PulseConnection.h"

#include "platform/system/Priority.h"

#include <pulse/pulseaudio.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <limits>

namespace platform::pulse {

// Nested in the class so that its functions reach the private members. The pointer they get is the
// connection, except in OnTiming, which gets one entry of answers_.
struct PulseConnection::Callbacks {
    static void Signal(void* self) noexcept;
    static void OnContextState(pa_context*, void* self) noexcept { Signal(self); }
    static void OnStreamState(pa_stream*, void* self) noexcept { Signal(self); }
    static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self) noexcept;
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) noexcept;
    static void OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) noexcept;
    static void OnWrite(pa_stream*, std::size_t bytes, void* self) noexcept;
    static void OnTiming(pa_stream* stream, int success, void* answer) noexcept;
    static void OnWakeFile(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) noexcept;
    static void OnUnlocked(pa_threaded_mainloop*, void* self) noexcept;
};

// Keeps its own copy of the loop pointer, so a Lock must be gone before Close() frees that loop.
PulseConnection::Lock::Lock(PulseConnection& connection) noexcept : loop_(connection.loop_)
{
    pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(loop_);
}

// The event file does not block, so neither the write in Wake() nor the read on the loop thread
// can hold its caller up. Should it not open, wakeFd_ stays negative, and Wake() and WatchWake()
// do nothing.
PulseConnection::PulseConnection(PulseEvents& events) noexcept
        : events_(events), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    for (int answer = 0; answer < kTimingAnswers; ++answer) {
        // libpulse is handed the address of such an entry with each timing request, so the entries
        // must stay where they are; the connection cannot be copied for that reason too.
        answers_[static_cast<std::size_t>(answer)] = {this, answer};
    }
}

PulseConnection::~PulseConnection()
{
    // The loop thread may be watching the wake event file, so it has to end before the file is
    // closed.
    Close();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

void PulseConnection::Callbacks::Signal(void* self) noexcept
{
    pa_threaded_mainloop_signal(static_cast<PulseConnection*>(self)->loop_, 0);
}

void PulseConnection::Callbacks::OnTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) noexcept
{
    // Set before the signal, so that the woken WaitFor() finds it and leaves its loop.
    static_cast<PulseConnection*>(self)->timedOut_ = true;
    Signal(self);
}

// The wait lets go of the loop's lock and takes it again before it returns, which is what lets the
// callbacks run meanwhile. Every signal wakes it, whatever it was for, so `done` is tested each
// time round. It must not run on the loop thread, which would then wait for itself.
template <typename Done>
bool PulseConnection::WaitFor(Done done, std::chrono::microseconds timeout) noexcept
{
    if (context_ == nullptr) {
        return done();
    }
    timedOut_ = false;
    // The deadline is a point on libpulse's own clock in microseconds: a timeout of 2 s is now
    // plus 2,000,000.
    pa_time_event* alarm = pa_context_rttime_new(context_, pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()),
                                                 &Callbacks::OnTimeout, this);
    while (!done() && !timedOut_) {
        pa_threaded_mainloop_wait(loop_);
    }
    if (alarm != nullptr) {
        // An alarm left behind could go off during a later wait and end that one early.
        pa_threaded_mainloop_get_api(loop_)->time_free(alarm);
    }
    // Asked once more, so that an answer which came together with the alarm still counts.
    return done();
}

bool PulseConnection::Start(const char* threadName) noexcept
{
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) {
        return false;
    }
    pa_threaded_mainloop_set_name(loop_, threadName);
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        // Back to null, so that Started() tells the truth and the later calls fail instead of
        // using a freed loop.
        loop_ = nullptr;
        return false;
    }
    return true;
}

// A context that was made but did not become ready stays in context_, so another attempt is
// refused until Close() has cleared it.
bool PulseConnection::Connect(const Application& application, std::chrono::microseconds timeout) noexcept
{
    if (loop_ == nullptr || context_ != nullptr) {
        return false;
    }
    // One list serves the context and the stream: CreateStream() adds the role to it and reads the
    // application's name back from it.
    if (properties_ == nullptr) {
        properties_ = pa_proplist_new();
    }
    pa_proplist_sets(properties_, PA_PROP_APPLICATION_NAME, application.name);
    pa_proplist_sets(properties_, PA_PROP_APPLICATION_ICON_NAME, application.iconName);
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), application.name, properties_);
    if (context_ == nullptr) {
        return false;
    }
    pa_context_set_state_callback(context_, &Callbacks::OnContextState, this);
    // Never start a server: one that is not running is not the system's output.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return false;
    }
    // A refused or ended connection also ends the wait, rather than using up the timeout. That is
    // why the state is read again afterwards to tell success from failure.
    const auto answered = [this] {
        const pa_context_state_t state = pa_context_get_state(context_);
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    };
    return WaitFor(answered, timeout) && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

// First half of AskServer()'s question. The server's default rate is stored first and stands
// unless the sink's rate replaces it. Without `info` the rate is 0, and AskServer() still returns
// an answer.
void PulseConnection::Callbacks::OnServerInfo(pa_context* context, const pa_server_info* info, void* self) noexcept
{
    auto* connection = static_cast<PulseConnection*>(self);
    connection->server_.rate = info != nullptr ? info->sample_spec.rate : 0;
    connection->server_.pipeWire =
        info != nullptr && info->server_name != nullptr && std::strstr(info->server_name, "PipeWire") != nullptr;
    if (info != nullptr && info->default_sink_name != nullptr) {
        if (pa_operation* operation =
                pa_context_get_sink_info_by_name(context, info->default_sink_name, &Callbacks::OnSinkInfo, self)) {
            // Dropping the reference does not cancel the question. serverDone_ stays false here,
            // since OnSinkInfo finishes the answer.
            pa_operation_unref(operation);
            return;
        }
    }
    connection->serverDone_ = true;
    Signal(self);
}

// Called with eol 0 for the sink, then once more with another eol at the end of the list or on an
// error. Only that last call finishes the answer, so after an error the server's default rate
// remains.
void PulseConnection::Callbacks::OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self) noexcept
{
    auto* connection = static_cast<PulseConnection*>(self);
    if (eol == 0 && info != nullptr) {
        connection->server_.rate = info->sample_spec.rate;
        return;
    }
    connection->serverDone_ = true;
    Signal(self);
}

std::optional<PulseConnection::Server> PulseConnection::AskServer(std::chrono::microseconds timeout) noexcept
{
    if (context_ == nullptr) {
        return std::nullopt;
    }
    // Cleared before asking, or the wait would end at once on an earlier answer.
    serverDone_ = false;
    pa_operation* operation = pa_context_get_server_info(context_, &Callbacks::OnServerInfo, this);
    if (operation == nullptr) {
        return std::nullopt;
    }
    const bool answered = WaitFor([this] { return serverDone_; }, timeout);
    pa_operation_unref(operation);
    if (!answered) {
        return std::nullopt;
    }
    return server_;
}

// A rate that libpulse does not accept, such as the 0 of an empty server answer, gives no stream
// and so false.
bool PulseConnection::CreateStream(std::uint32_t rate, const char* role) noexcept
{
    if (context_ == nullptr || properties_ == nullptr || stream_ != nullptr) {
        return false;
    }
    // Must agree with kFrameBytes: two native floats, 8 bytes a frame.
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, rate, 2};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    pa_proplist_sets(properties_, PA_PROP_MEDIA_ROLE, role);
    stream_ = pa_stream_new_with_proplist(context_, pa_proplist_gets(properties_, PA_PROP_APPLICATION_NAME), &format,
                                          &map, properties_);
    if (stream_ == nullptr) {
        return false;
    }
    pa_stream_set_state_callback(stream_, &Callbacks::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &Callbacks::OnWrite, this);
    return true;
}

bool PulseConnection::ConnectPlayback(const Buffering& buffering, std::chrono::microseconds timeout) noexcept
{
    const pa_sample_spec* format = stream_ != nullptr ? pa_stream_get_sample_spec(stream_) : nullptr;
    if (format == nullptr) {
        return false;
    }
    pa_buffer_attr attributes{};
    // The largest value leaves the choice to the server.
    attributes.maxlength = std::numeric_limits<std::uint32_t>::max();
    // At 48000 frames per second a target of 200 ms is 9600 frames, or 76800 bytes; a request of
    // 80 ms is 3840 frames, or 30720 bytes.
    attributes.tlength =
        static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(buffering.target.count()), format));
    // No prebuffering: the server never stops the stream to wait for data.
    attributes.prebuf = 0;
    attributes.minreq =
        static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(buffering.request.count()), format));
    // Matters only to recording streams.
    attributes.fragsize = std::numeric_limits<std::uint32_t>::max();
    // The timing information comes when UpdateTiming() asks for it, not by a timer of libpulse's own that
    // would wake an idle program too.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_NOT_MONOTONIC);
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
        return false;
    }
    const auto answered = [this] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    };
    return WaitFor(answered, timeout) && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

// A Wake() made before the watch began is not lost: the file still holds its count and calls
// OnWake as soon as the loop looks at it.
void PulseConnection::WatchWake() noexcept
{
    if (loop_ != nullptr && wakeFd_ >= 0 && wakeEvent_ == nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        wakeEvent_ = api->io_new(api, wakeFd_, PA_IO_EVENT_INPUT, &Callbacks::OnWakeFile, this);
    }
}

void PulseConnection::Callbacks::OnWakeFile(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t,
                                            void* self) noexcept
{
    std::uint64_t count = 0;
    // One read takes the whole count and sets it to zero, so three Wake() calls before it become
    // one OnWake. Reading comes first: a Wake() during OnWake then raises the file again. Left
    // unread, the file would keep waking the loop.
    [[maybe_unused]] const ssize_t read = ::read(fd, &count, sizeof count);
    static_cast<PulseConnection*>(self)->events_.OnWake();
}

// Touches only wakeFd_, which does not change while the connection lives, so it needs no lock.
void PulseConnection::Wake() noexcept
{
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // A full counter already wakes the loop; nothing is lost when this write fails.
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
    }
}

// The priority is changed by the thread it applies to, so the work is handed to the loop thread.
// The value travels in priority_, as the callback gets only the connection.
void PulseConnection::RaiseLoopPriority(int priority) noexcept
{
    if (loop_ != nullptr) {
        priority_ = priority;
        pa_threaded_mainloop_once_unlocked(loop_, &Callbacks::OnUnlocked, this);
    }
}

void PulseConnection::Callbacks::OnUnlocked(pa_threaded_mainloop*, void* self) noexcept
{
    MakeCurrentThreadRealtime(static_cast<PulseConnection*>(self)->priority_);
}

void PulseConnection::Close() noexcept
{
    if (loop_ == nullptr) {
        return;
    }
    pa_threaded_mainloop_lock(loop_);
    // The event belongs to the loop and has to be freed before it.
    if (wakeEvent_ != nullptr) {
        pa_threaded_mainloop_get_api(loop_)->io_free(wakeEvent_);
        wakeEvent_ = nullptr;
    }
    if (stream_ != nullptr) {
        // Callbacks go first, so that disconnecting calls none of them on a stream that is being
        // taken down.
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
    // Stopping waits for the loop thread, which needs the lock to finish; holding it here would
    // leave both waiting.
    pa_threaded_mainloop_unlock(loop_);
    // Returns once the loop thread has ended.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    if (properties_ != nullptr) {
        pa_proplist_free(properties_);
        // Connect() makes a new list, so the connection can be started again after Close(). The
        // wake event file stays open for that too.
        properties_ = nullptr;
    }
}

bool PulseConnection::ContextReady() const noexcept
{
    return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

bool PulseConnection::StreamReady() const noexcept
{
    return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

// False also when there is no ready stream, so a caller that means a running stream has to ask
// StreamReady() as well.
bool PulseConnection::Corked() const noexcept
{
    // libpulse sets what it tells as it sends a cork; it tells an error on a stream that is not ready.
    return StreamReady() && pa_stream_is_corked(stream_) == 1;
}

// Gives 0 without a stream.
int PulseConnection::Rate() const noexcept
{
    const pa_sample_spec* format = stream_ != nullptr ? pa_stream_get_sample_spec(stream_) : nullptr;
    return format != nullptr ? static_cast<int>(format->rate) : 0;
}

void PulseConnection::Cork(bool cork) noexcept
{
    if (stream_ == nullptr) {
        return;
    }
    if (pa_operation* operation = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) {
        // Only the reference is dropped; the request is still carried out.
        pa_operation_unref(operation);
    }
}

bool PulseConnection::UpdateTiming(int answer) noexcept
{
    if (stream_ == nullptr || answer < 0 || answer >= kTimingAnswers) {
        return false;
    }
    pa_operation* update =
        pa_stream_update_timing_info(stream_, &Callbacks::OnTiming, &answers_[static_cast<std::size_t>(answer)]);
    if (update == nullptr) {
        return false;
    }
    pa_operation_unref(update);
    return true;
}

void PulseConnection::UpdateTiming() noexcept
{
    if (stream_ == nullptr) {
        return;
    }
    if (pa_operation* update = pa_stream_update_timing_info(stream_, nullptr, nullptr)) {
        pa_operation_unref(update);
    }
}

void PulseConnection::Callbacks::OnTiming(pa_stream* stream, int success, void* answer) noexcept
{
    const auto* to = static_cast<const Answer*>(answer);
    // An answer for a stream that is no longer the current one is dropped.
    if (stream == to->connection->stream_) {
        to->connection->events_.OnTimingAnswer(to->answer, success != 0);
    }
}

std::optional<std::chrono::microseconds> PulseConnection::PlayedTime() const noexcept
{
    pa_usec_t played = 0;
    if (stream_ == nullptr || pa_stream_get_time(stream_, &played) != 0) {
        return std::nullopt;
    }
    return std::chrono::microseconds(played);
}

// Copied out, since the account belongs to libpulse and changes with later answers and operations.
std::optional<PulseConnection::TimingInfo> PulseConnection::Timing() const noexcept
{
    const pa_timing_info* info = stream_ != nullptr ? pa_stream_get_timing_info(stream_) : nullptr;
    if (info == nullptr) {
        return std::nullopt;
    }
    TimingInfo timing;
    timing.readIndex = info->read_index;
    timing.readIndexKnown = info->read_index_corrupt == 0;
    timing.playing = info->playing != 0;
    // Lets a caller carry readIndex forward while the stream plays: an age of 10 ms at 48000
    // frames per second is 480 frames.
    timing.age = std::chrono::microseconds(pa_timeval_age(&info->timestamp));
    return timing;
}

// `bytes` is the wish on the way in and the room given on the way out, so the caller must use the
// new value.
void* PulseConnection::BeginWrite(std::size_t& bytes) noexcept
{
    void* data = nullptr;
    if (stream_ == nullptr || pa_stream_begin_write(stream_, &data, &bytes) < 0) {
        return nullptr;
    }
    return data;
}

void PulseConnection::CancelWrite() noexcept
{
    if (stream_ != nullptr) {
        pa_stream_cancel_write(stream_);
    }
}

// With no function given to free `data`, libpulse copies memory that is not its own, so the caller
// may use its buffer again at once.
bool PulseConnection::Write(const void* data, std::size_t bytes) noexcept
{
    return stream_ != nullptr && pa_stream_write(stream_, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) >= 0;
}

// For 480 frames, 3840 bytes, the seek is -3840 and the write moves the position forward by as
// much, so the next Write() goes on from the same end as before. No more may be written back than
// was written.
void PulseConnection::WriteBack(const void* data, std::size_t bytes) noexcept
{
    if (stream_ != nullptr) {
        pa_stream_write(stream_, data, bytes, nullptr, -static_cast<std::int64_t>(bytes), PA_SEEK_RELATIVE);
    }
}

void PulseConnection::Callbacks::OnWrite(pa_stream*, std::size_t bytes, void* self) noexcept
{
    static_cast<PulseConnection*>(self)->events_.OnWritable(bytes);
}

}  // namespace platform::pulse
