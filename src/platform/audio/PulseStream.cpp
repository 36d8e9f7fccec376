// The audio thread's side of the PulseAudio-protocol output: where the stream stands, the requests placed
// on it, and the frames written and written again.

#include "PulseBackend.h"

#include <algorithm>
#include <cmath>
#include <ratio>
#include <utility>

namespace platform::pulse {

namespace {

// The frames that `span` holds at `rate` frames per second.
double FramesIn(std::chrono::microseconds span, int rate) noexcept
{
    return static_cast<double>(span.count()) * rate / std::micro::den;
}

}  // namespace

void PulseBackend::AwaitTiming() noexcept
{
    awaitingTiming_ = true;
    awaitingSince_ = AudioClock::now();
    if (!connection_.UpdateTiming(kFreshTiming)) {
        awaitingTiming_ = false;
    }
}

void PulseBackend::SendCork(bool cork, bool told) noexcept
{
    if (!cork && !told) {
        clock_.Break();
    }
    if (cork) {
        corkedSince_ = AudioClock::now();
    }
    connection_.Cork(cork);
    if (!cork) {
        // Requests that came while the stream rested are placed as soon as the server tells where the
        // resumed stream stands.
        AwaitTiming();
    }
}

void PulseBackend::OnTimingAnswer(int answer, bool success) noexcept
{
    if (answer == kRestingTiming) {
        OnRestingTiming(success);
    } else {
        OnFreshTiming();
    }
}

void PulseBackend::OnFreshTiming() noexcept
{
    if (!awaitingTiming_) {
        return;
    }
    // pipewire-pulse answers before the stream has begun to move, and its accounts once it moves lie up
    // to a graph block further on: a run placed by that answer would leave its requests that much less
    // margin. So the account is asked for again until the stream moves, for a while.
    const std::optional<PulseConnection::TimingInfo> info = connection_.Timing();
    if (info && !info->playing && AudioClock::now() - awaitingSince_ < kMovingWait &&
        connection_.UpdateTiming(kFreshTiming)) {
        return;
    }
    awaitingTiming_ = false;
    if (!connection_.Corked() && connection_.StreamReady()) {
        PlaceRequests(Timing());
    }
}

void PulseBackend::OnRestingTiming(bool success) noexcept
{
    if (!placingAtRest_) {
        return;
    }
    placingAtRest_ = false;
    awaitingTiming_ = false;
    const std::optional<PulseConnection::TimingInfo> info = connection_.Timing();
    const bool known = success && info && info->readIndexKnown;
    if (known) {
        PlaceAtRest(static_cast<std::int64_t>(info->readIndex / kFrameBytes));
    }
    // When placed, the requests were told of the break; the run they began goes on from here.
    SendCork(false, known);
}

void PulseBackend::PlaceAtRest(std::int64_t rested) noexcept
{
    // The line from before the rest no longer holds; the resumed stream's first account starts a new one.
    clock_.Break();
    Rewrite(clock_.At(AudioClock::now()), rested + std::llround(kRewriteGuardSeconds * connection_.Rate()));
}

void PulseBackend::OnWake() noexcept
{
    if (connection_.StreamReady() && !connection_.Corked()) {
        PlaceRequests(Timing());
    }
}

std::optional<StreamTiming> PulseBackend::Timing() noexcept
{
    if (awaitingTiming_) {
        return std::nullopt;
    }
    const AudioClock::time_point when = AudioClock::now();
    const std::optional<std::chrono::microseconds> played = connection_.PlayedTime();
    const AudioClock::time_point after = AudioClock::now();
    const int rate = connection_.Rate();
    // Each account is rounded to the server's own blocks of time; the clock's line through all of them
    // says where the stream stands far more exactly than any one. An account read while this thread was
    // kept from running says little about the moment it is paired with and is left out, unless it is
    // the first since the stream resumed: the line from before the rest no longer holds at all.
    if (played && (after - when < kReadingSpread || clock_.Lost())) {
        clock_.Observe(when + (after - when) / 2, std::llround(FramesIn(*played, rate)));
    }
    StreamTiming timing = clock_.At(when);
    if (std::isnan(timing.frame)) {
        // Before the server's first account, what was written is what sounds before the next frames.
        timing.frame = static_cast<double>(core_->NextFrame()) - FramesIn(kBuffer, rate);
    }
    return timing;
}

void PulseBackend::PlaceRequests(const std::optional<StreamTiming>& timing) noexcept
{
    if (!timing) {
        return;
    }
    if (!core_->HasRequests()) {
        if (!timing->continuous) {
            core_->Place(*timing, core_->NextFrame());
        }
        return;
    }
    // The frames the server has not yet taken from the buffer can still be replaced. Not while the stream
    // does not move on a held grid, as when a new stream's sink has not yet started: the sink then takes a
    // block of the frames written at once, before any account can say when, and a clip placed among them
    // would sound off the grid.
    std::int64_t earliest = core_->NextFrame();
    const std::optional<PulseConnection::TimingInfo> info = connection_.Timing();
    if (info && info->readIndexKnown && (info->playing || !core_->HoldsGrid())) {
        const int rate = connection_.Rate();
        double taken = static_cast<double>(info->readIndex) / kFrameBytes;
        if (info->playing) {
            taken += FramesIn(info->age, rate);
        }
        earliest = std::llround(std::ceil(taken + kRewriteGuardSeconds * rate));
    }
    Rewrite(*timing, earliest);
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
    connection_.WriteBack(again_.data(), static_cast<std::size_t>(written - first) * kFrameBytes);
}

void PulseBackend::OnWritable(std::size_t bytes) noexcept
{
    RenderCore& core = *core_;
    // A fresh account of the stream at every request: libpulse otherwise asks only every second or
    // so, and between accounts it guesses, which pipewire-pulse's coarse accounts make guesses by tens of
    // milliseconds.
    connection_.UpdateTiming();
    std::optional<StreamTiming> timing = Timing();
    PlaceRequests(timing);
    // The break, if there was one, has been noted.
    if (timing) {
        timing->continuous = true;
    }
    while (bytes >= kFrameBytes) {
        std::size_t size = bytes - bytes % kFrameBytes;
        void* data = connection_.BeginWrite(size);
        if (data == nullptr) {
            return;
        }
        size -= size % kFrameBytes;
        if (size == 0) {
            connection_.CancelWrite();
            return;
        }
        core.Render(static_cast<float*>(data), static_cast<int>(size / kFrameBytes), timing);
        if (!connection_.Write(data, size)) {
            return;
        }
        bytes -= size;
    }
}

}  // namespace platform::pulse
