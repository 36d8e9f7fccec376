// The audio thread's side of the PulseAudio-protocol output: where the stream stands, the requests placed
// on it, and the frames written and written again.

#include "PulseBackend.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::pulse {

void PulseBackend::AwaitTiming() noexcept
{
    awaitingTiming_ = true;
    awaitingSince_ = AudioClock::now();
    if (pa_operation* update = pa_stream_update_timing_info(stream_, &OnFreshTiming, this)) {
        pa_operation_unref(update);
    } else {
        awaitingTiming_ = false;
    }
}

void PulseBackend::SendCork(bool cork, bool told) noexcept
{
    corked_ = cork;
    if (!cork && !told) {
        clock_.Break();
    }
    if (cork) {
        corkedSince_ = AudioClock::now();
    }
    if (pa_operation* operation = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) {
        pa_operation_unref(operation);
    }
    if (!cork) {
        // Requests that came while the stream rested are placed as soon as the server tells where the
        // resumed stream stands.
        AwaitTiming();
    }
}

void PulseBackend::OnFreshTiming(pa_stream* stream, int, void* self) noexcept
{
    auto* backend = static_cast<PulseBackend*>(self);
    if (stream != backend->stream_ || !backend->awaitingTiming_) {
        return;
    }
    // pipewire-pulse answers before the stream has begun to move, and its accounts once it moves lie up
    // to a graph block further on: a run placed by that answer would leave its requests that much less
    // margin. So the account is asked for again until the stream moves, for a while.
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (info != nullptr && !info->playing && AudioClock::now() - backend->awaitingSince_ < kMovingWait) {
        if (pa_operation* update = pa_stream_update_timing_info(stream, &OnFreshTiming, self)) {
            pa_operation_unref(update);
            return;
        }
    }
    backend->awaitingTiming_ = false;
    if (!backend->corked_ && pa_stream_get_state(stream) == PA_STREAM_READY) {
        backend->PlaceRequests(backend->Timing());
    }
}

void PulseBackend::OnRestingTiming(pa_stream* stream, int success, void* self) noexcept
{
    auto* backend = static_cast<PulseBackend*>(self);
    if (stream != backend->stream_ || !backend->placingAtRest_) {
        return;
    }
    backend->placingAtRest_ = false;
    backend->awaitingTiming_ = false;
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    const bool known = success != 0 && info != nullptr && !info->read_index_corrupt;
    if (known) {
        backend->PlaceAtRest(static_cast<std::int64_t>(info->read_index / kFrameBytes));
    }
    // When placed, the requests were told of the break; the run they began goes on from here.
    backend->SendCork(false, known);
}

void PulseBackend::PlaceAtRest(std::int64_t rested) noexcept
{
    // The line from before the rest no longer holds; the resumed stream's first account starts a new one.
    clock_.Break();
    Rewrite(clock_.At(AudioClock::now()), rested + std::llround(kRewriteGuardSeconds * rate_));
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
    const AudioClock::time_point when = AudioClock::now();
    if (awaitingTiming_) {
        StreamTiming timing;
        timing.when = when;
        timing.known = false;
        return timing;
    }
    pa_usec_t played = 0;
    const bool known = pa_stream_get_time(stream_, &played) == 0;
    const AudioClock::time_point after = AudioClock::now();
    // Each account is rounded to the server's own blocks of time; the clock's line through all of them
    // says where the stream stands far more exactly than any one. An account read while this thread was
    // kept from running says little about the moment it is paired with and is left out, unless it is
    // the first since the stream resumed: the line from before the rest no longer holds at all.
    if (known && (after - when < kReadingSpread || clock_.Lost())) {
        clock_.Observe(when + (after - when) / 2, std::llround(static_cast<double>(played) * rate_ / PA_USEC_PER_SEC));
    }
    StreamTiming timing = clock_.At(when);
    if (std::isnan(timing.frame)) {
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
    // The frames the server has not yet taken from the buffer can still be replaced.
    std::int64_t earliest = core_->NextFrame();
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    if (info != nullptr && !info->read_index_corrupt) {
        double taken = static_cast<double>(info->read_index) / kFrameBytes;
        if (info->playing) {
            taken += static_cast<double>(pa_timeval_age(&info->timestamp)) * rate_ / PA_USEC_PER_SEC;
        }
        earliest = std::llround(std::ceil(taken + kRewriteGuardSeconds * rate_));
    }
    Rewrite(timing, earliest);
}

void PulseBackend::Rewrite(const StreamTiming& timing, std::int64_t earliest) noexcept
{
    const std::int64_t written = core_->NextFrame();
    const std::int64_t rewritable = static_cast<std::int64_t>(again_.size() / 2);
    earliest = std::clamp(earliest, written - rewritable, written);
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

}  // namespace platform::pulse
