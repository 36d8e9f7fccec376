#include "RenderCore.h"

#include "WaveImage.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace platform {

RenderCore::RenderCore(const Settings& settings) : settings_(settings) {}

void RenderCore::Start(int rate, int extraLatency, int rewriteFrames, Margin margin) noexcept
{
    if (rate > 0) {
        // An exercise kept running goes on on its grid, with the clip readied for its next beat.
        std::optional<double> hold;
        std::optional<Request> carried;
        if (SameExercise()) {
            hold = placement_.GridDelay();
            if (expected_) {
                carried = expected_->request;
            }
        }
        const auto frames = [rate](std::chrono::milliseconds d) {
            return std::llround(std::chrono::duration<double>(d).count() * rate);
        };
        player_.Reset(rate, rewriteFrames);
        rewriteFrames_ = rewriteFrames;
        // With the short margin, the requests that come after a run's first are readied ahead, so the
        // run needs no room for them.
        const bool isShort = margin == Margin::Short;
        placement_ = FramePlacement(rate, frames(isShort ? settings_.shortLatency : settings_.latency) + extraLatency,
                                    isShort ? 0 : std::llround(FramePlacement::kRunMarginSeconds * rate));
        idleFrames_ = frames(settings_.idleHold);
        frame_ = 0;
        quietSince_ = 0;
        placement_.HoldGrid(hold);
        expected_.reset();
        waitingCount_ = 0;
        runHeard_ = false;
        wantsRest_.store(false, std::memory_order_release);
        // Requests made for the stream before this one would only sound as stale beats; of the clips
        // readied meanwhile, the latest word stands.
        Request stale;
        while (queue_.Pop(stale)) {
            if (stale.kind == Request::Kind::Expect) {
                carried = stale;
            } else if (stale.kind == Request::Kind::Forget) {
                carried.reset();
            }
        }
        if (hold && carried && carried->rate == rate) {
            expected_ = Expected{.request = *carried, .frame = std::nullopt};
        }
    }
    rate_.store(rate, std::memory_order_release);
}

void RenderCore::SetRestNotifier(void (*notify)(void*), void* context) noexcept
{
    notify_ = notify;
    notifyContext_ = context;
}

const ResamplingFilter* RenderCore::FilterFor(int inRate, int outRate) noexcept
{
    for (const auto& filter : filters_) {
        if (filter->InRate() == inRate && filter->OutRate() == outRate) {
            return filter.get();
        }
    }
    try {
        filters_.push_back(std::make_unique<ResamplingFilter>(inRate, outRate));
        return filters_.back().get();
    } catch (...) {
        return nullptr;
    }
}

void RenderCore::Post(std::span<const std::byte> image, AudioClock::time_point due) noexcept
{
    Queue(image, due, Request::Kind::Play);
}

void RenderCore::Expect(std::span<const std::byte> image, AudioClock::time_point due) noexcept
{
    Queue(image, due, Request::Kind::Expect);
}

void RenderCore::Forget() noexcept
{
    Queue({}, {}, Request::Kind::Forget);
}

void RenderCore::KeepRunning(bool on) noexcept
{
    if (keepRunning_.exchange(on, std::memory_order_acq_rel) && !on) {
        stops_.fetch_add(1, std::memory_order_acq_rel);
    }
}

void RenderCore::Queue(std::span<const std::byte> image, AudioClock::time_point due, Request::Kind kind) noexcept
{
    int rate = Rate();
    if (rate == 0) {
        // Nothing can sound without a stream, and a clip kept for one that comes back later would only
        // be a stale beat; but the readied clip's latest word is kept for Start() to carry over, made
        // ready for the rate the stream had.
        if (kind == Request::Kind::Play || lastRate_ == 0) {
            return;
        }
        rate = lastRate_;
    }
    lastRate_ = rate;
    Request request;
    request.kind = kind;
    request.due = due;
    request.rate = rate;
    if (!image.empty()) {
        if (const std::optional<WaveClip> clip = ReadWaveImage(image)) {
            request.source.clip = *clip;
            if (clip->sampleRate != rate) {
                request.source.filter = FilterFor(clip->sampleRate, rate);
            }
            request.hasClip = clip->sampleRate == rate || request.source.filter != nullptr;
        }
    }
    queue_.Push(request);
}

std::int64_t RenderCore::Place(const StreamTiming& timing, std::int64_t earliest) noexcept
{
    // Frames further back than the backend said it can take back are out of reach.
    earliest = std::clamp(earliest, frame_ - rewriteFrames_, frame_);
    std::int64_t first = frame_;
    const bool sameExercise = SameExercise();
    if (!sameExercise) {
        placement_.HoldGrid(std::nullopt);
        if (Carried()) {
            expected_.reset();
        }
    }
    if (!timing.continuous) {
        // The run breaks, and an exercise's next run goes on on its grid.
        const std::optional<double> hold = sameExercise ? placement_.GridDelay() : std::nullopt;
        placement_.Interrupt();
        placement_.HoldGrid(hold);
        // The expected clip's frame no longer sounds when it was meant to; one still to come goes on the
        // held grid anew.
        if (expected_ && expected_->frame) {
            const Request readied = expected_->request;
            const bool carry = hold && *expected_->frame >= earliest;
            first = Withdraw(earliest, first);
            if (carry) {
                expected_ = Expected{.request = readied, .frame = std::nullopt};
            }
        }
    }
    if (Carried() && std::isfinite(timing.frame)) {
        // The clip readied before the break goes on the grid, unless its frame has already gone.
        const Request carried = std::exchange(expected_, std::nullopt)->request;
        const std::optional<double> delay = placement_.GridDelay();
        const double rate = rate_.load(std::memory_order_relaxed);
        const double byGrid =
            timing.frame +
            (std::chrono::duration<double>(carried.due - timing.when).count() + delay.value_or(0)) * rate;
        if (delay && byGrid >= static_cast<double>(earliest)) {
            first = PlaceOne(carried, timing, earliest, first);
        }
    }
    if (std::isfinite(timing.frame) && placement_.OnHeldGrid()) {
        // A run on the exercise's grid follows the accounts of a new stream that may not yet play, so that
        // its clips waiting to sound stay on that grid, or are not heard.
        ForgetWaiting(INT64_MAX, earliest);
        if (waitingCount_ > 0) {
            const AudioClock::time_point due = waiting_[0].request.due;
            const double rate = rate_.load(std::memory_order_relaxed);
            placement_.Follow(due, timing.frame + std::chrono::duration<double>(due - timing.when).count() * rate,
                              runHeard_);
            if (const std::int64_t shift = placement_.TakeShift(); shift != 0) {
                first = FollowShift(shift, earliest, first);
            }
        }
    }
    Request request;
    while (queue_.Pop(request)) {
        placed_ = true;
        // Whatever was asked for since is newer than a clip still carried over.
        if (Carried()) {
            expected_.reset();
        }
        if (request.rate != Rate()) {
            // Made ready for another stream's rate, it cannot be played here; as the newer word, it still
            // withdraws the readied clip.
            request = Request{.kind = Request::Kind::Forget};
        }
        first = PlaceOne(request, timing, earliest, first);
    }
    return first;
}

std::int64_t RenderCore::PlaceOne(const Request& request, const StreamTiming& timing, std::int64_t earliest,
                                  std::int64_t first) noexcept
{
    if (request.kind == Request::Kind::Forget) {
        return Withdraw(earliest, first);
    }
    std::int64_t wanted = 0;
    if (request.kind == Request::Kind::Play && expected_ && expected_->request.due == request.due) {
        // The confirmation of the readied clip: the same clip stands as it is, another one takes its frame.
        const Expected expected = *std::exchange(expected_, std::nullopt);
        if (request.SameClip(expected.request)) {
            (expected.late ? late_ : onTime_).fetch_add(1, std::memory_order_relaxed);
            confirmed_.fetch_add(1, std::memory_order_relaxed);
            return first;
        }
        wanted = *expected.frame;
    } else {
        if (request.kind == Request::Kind::Expect) {
            first = Withdraw(earliest, first);
            // Only a run, or a grid held for the next one, gives a frame to count ahead from; without
            // either, the confirmation places the clip.
            if (!placement_.InRun() && !(placement_.GridDelay() && std::isfinite(timing.frame))) {
                return first;
            }
        }
        const double rate = rate_.load(std::memory_order_relaxed);
        const double clockFrame =
            timing.frame + std::chrono::duration<double>(request.due - timing.when).count() * rate;
        const std::uint64_t runsBefore = placement_.Runs();
        wanted = placement_.Place(request.due, clockFrame, earliest);
        const bool newRun = placement_.Runs() != runsBefore;
        if (newRun) {
            runs_.fetch_add(1, std::memory_order_relaxed);
            waitingCount_ = 0;
            runHeard_ = false;
        } else if (const std::int64_t shift = placement_.TakeShift(); shift != 0) {
            first = FollowShift(shift, earliest, first);
        }
        // A run begun now belongs to the exercise kept running now, if any; so does a run that an
        // exercise started again at once after STOP goes on with, its beats on that run's grid.
        if (newRun || keepRunning_.load(std::memory_order_acquire)) {
            runStops_ = stops_.load(std::memory_order_acquire);
        }
    }
    if (wanted < earliest && placement_.OnHeldGrid()) {
        // Its frame on the grid the exercise held across the break has gone: sounding later, it would be
        // a beat off the grid.
        if (request.kind == Request::Kind::Play) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        return first;
    }
    const ClipPlayer::Outcome outcome = player_.Schedule(request.hasClip ? &request.source : nullptr, wanted, earliest);
    if (outcome == ClipPlayer::Outcome::Dropped) {
        if (request.kind == Request::Kind::Play) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
        return first;
    }
    const std::int64_t at = std::max(wanted, earliest);
    if (request.hasClip) {
        NoteWaiting(request, at, earliest);
    } else {
        ForgetWaiting(at, earliest);
    }
    if (request.kind == Request::Kind::Expect) {
        // Counted when it is confirmed, as the beat it stands for.
        expected_ = Expected{request, wanted, outcome == ClipPlayer::Outcome::Late};
    } else {
        (outcome == ClipPlayer::Outcome::OnTime ? onTime_ : late_).fetch_add(1, std::memory_order_relaxed);
        // A request replaces every clip waiting at or after its own frame, the readied one too.
        if (expected_ && *expected_->frame >= at) {
            expected_.reset();
        }
    }
    return std::min(first, at);
}

std::int64_t RenderCore::Withdraw(std::int64_t earliest, std::int64_t first) noexcept
{
    if (!expected_) {
        return first;
    }
    const std::optional<std::int64_t> frame = std::exchange(expected_, std::nullopt)->frame;
    if (!frame) {
        return first;
    }
    // A clip that has begun to sound, or whose first frames the device has taken, plays on.
    if (*frame < earliest) {
        return first;
    }
    player_.Cancel(*frame);
    ForgetWaiting(*frame, earliest);
    return std::min(first, *frame);
}

void RenderCore::NoteWaiting(const Request& request, std::int64_t frame, std::int64_t earliest) noexcept
{
    ForgetWaiting(frame, earliest);
    if (waitingCount_ == kMaxWaiting) {
        // Only clips readied far ahead of a burst of requests fill it; the one nearest to sounding goes.
        std::move(waiting_.begin() + 1, waiting_.end(), waiting_.begin());
        --waitingCount_;
    }
    waiting_[waitingCount_++] = Waiting{request, frame};
}

void RenderCore::ForgetWaiting(std::int64_t frame, std::int64_t earliest) noexcept
{
    int kept = 0;
    for (int i = 0; i < waitingCount_; ++i) {
        if (waiting_[i].frame >= earliest && waiting_[i].frame < frame) {
            waiting_[kept++] = waiting_[i];
        } else if (waiting_[i].frame < earliest) {
            runHeard_ = true;
        }
    }
    waitingCount_ = kept;
}

std::int64_t RenderCore::FollowShift(std::int64_t shift, std::int64_t earliest, std::int64_t first) noexcept
{
    ForgetWaiting(INT64_MAX, earliest);
    if (waitingCount_ == 0) {
        return first;
    }
    const std::array<Waiting, kMaxWaiting> moving = waiting_;
    const int count = std::exchange(waitingCount_, 0);
    player_.Cancel(moving[0].frame);
    first = std::min(first, moving[0].frame);
    for (int i = 0; i < count; ++i) {
        const Waiting& clip = moving[i];
        const std::int64_t frame = clip.frame - shift;
        const bool expected = expected_ && expected_->frame == clip.frame;
        if (frame < earliest) {
            // The clip can no longer sound on the grid: not heard, as a beat due while no stream runs.
            if (expected) {
                expected_.reset();
            } else if (clip.request.kind == Request::Kind::Play) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
            }
            continue;
        }
        player_.Schedule(&clip.request.source, frame, earliest);
        waiting_[waitingCount_++] = Waiting{clip.request, frame};
        if (expected) {
            expected_->frame = frame;
        }
        first = std::min(first, frame);
    }
    return first;
}

void RenderCore::RenderAgain(float* out, std::int64_t first) noexcept
{
    player_.Render(out, first, static_cast<int>(frame_ - first));
}

void RenderCore::Render(float* out, int frames, const std::optional<StreamTiming>& timing) noexcept
{
    if (timing) {
        Place(*timing, frame_);
    }
    player_.Render(out, frame_, frames);
    frame_ += frames;
    blocks_.fetch_add(1, std::memory_order_relaxed);

    const bool placed = std::exchange(placed_, false);
    if (placed || player_.ActiveVoices() > 0 || keepRunning_.load(std::memory_order_acquire) || HasRequests()) {
        quietSince_ = frame_;
        wantsRest_.store(false, std::memory_order_release);
    } else if (frame_ - quietSince_ >= idleFrames_ && !wantsRest_.load(std::memory_order_relaxed)) {
        wantsRest_.store(true, std::memory_order_release);
        if (notify_ != nullptr) {
            notify_(notifyContext_);
        }
    }
}

RenderCore::Counters RenderCore::GetCounters() const noexcept
{
    Counters counters;
    counters.blocks = blocks_.load(std::memory_order_relaxed);
    counters.onTime = onTime_.load(std::memory_order_relaxed);
    counters.late = late_.load(std::memory_order_relaxed);
    counters.dropped = dropped_.load(std::memory_order_relaxed);
    counters.runs = runs_.load(std::memory_order_relaxed);
    counters.confirmed = confirmed_.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace platform
