#include "PulseBackend.h"

#include "WaveImage.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace platform::pulse {

void PulseBackend::Signal(void* self) noexcept
{
    pa_threaded_mainloop_signal(static_cast<PulseBackend*>(self)->loop_, 0);
}

void PulseBackend::OnServerInfo(pa_context* context, const pa_server_info* info, void* self) noexcept
{
    auto* backend = static_cast<PulseBackend*>(self);
    backend->sinkRate_ = info != nullptr ? info->sample_spec.rate : 0;
    backend->resumesWhereRested_ =
        info != nullptr && info->server_name != nullptr && std::strstr(info->server_name, "PipeWire") != nullptr;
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
        clock_.Reset(rate_);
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
        // The core serves the stream before its first block is asked for. On pipewire-pulse the graph
        // takes each block a cycle before it sounds, which is margin enough for a request that comes
        // promptly; every later beat of a run is readied an interval ahead.
        core.Start(rate_, 0, rewriteFrames, resumesWhereRested_ ? RenderCore::Margin::Short : RenderCore::Margin::Full);
        corked_ = false;
        placingAtRest_ = false;
        // The server asks for the first block as soon as the stream is ready, before this thread asks for
        // its account: until that comes, nothing is placed by a guess of where the stream stands.
        awaitingTiming_ = true;
        awaitingSince_ = AudioClock::now();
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
    if (stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY) {
        if (cork && placingAtRest_) {
            // The stream rests again before it was uncorked.
            placingAtRest_ = false;
            awaitingTiming_ = false;
        } else if (cork != corked_ && !placingAtRest_) {
            const bool placeFirst = !cork && resumesWhereRested_ && core_->HasRequests() &&
                                    AudioClock::now() - corkedSince_ >= kSettledRest;
            pa_operation* ask = placeFirst ? pa_stream_update_timing_info(stream_, &OnRestingTiming, this) : nullptr;
            if (ask != nullptr) {
                pa_operation_unref(ask);
                // Nothing is placed by another account until this one has come.
                placingAtRest_ = true;
                awaitingTiming_ = true;
            } else {
                SendCork(cork);
            }
        }
    }
    pa_threaded_mainloop_unlock(loop_);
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

}  // namespace platform::pulse

namespace platform {

std::unique_ptr<AudioBackend> CreatePulseBackend()
{
    return std::make_unique<pulse::PulseBackend>();
}

}  // namespace platform
