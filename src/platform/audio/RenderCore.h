#pragma once

#include "ClipPlayer.h"
#include "FramePlacement.h"
#include "RequestQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

namespace platform {

// Where the device's clock puts the stream: frame `frame` sounds at `when`. `continuous` is false when
// these frames do not follow on from the ones rendered before (the stream rested or started anew), so
// the clips placed before say nothing about them.
struct StreamTiming {
    AudioClock::time_point when{};
    // NaN when the requests are placed on a stream that is about to start from a frame it has not yet
    // moved past, before any account of when that frame sounds: a run then starts on the first frame
    // still to come.
    double frame = 0.0;
    bool continuous = true;
};

// The render path that every backend shares: the requests from the user-interface thread, the frame
// each clip starts on, the clips themselves, and when the stream may rest. It makes no call to a
// device or a sound server; a backend calls Render() from its audio thread for every block the device
// asks for, in order.
//
// Three threads meet here: the user-interface thread posts requests, the audio thread renders, and the
// keeper thread (which opens and closes the stream) calls Start() while no Render() call can run.
class RenderCore {
public:
    struct Settings {
        // The constant delay from a clip's due time to the frame it starts on. It must cover the
        // caller's own lateness and the stream's buffer.
        std::chrono::milliseconds latency{25};
        // The same for a stream whose own delay is long and fixed (PipeWire's graph block), given as
        // Margin::Short: every beat of a run after its first is readied an interval ahead, so only the
        // request of a click must come within this, and the click's beat still sounds promptly.
        std::chrono::milliseconds shortLatency{5};
        // After this long with nothing to play and no run kept up, the stream may rest.
        std::chrono::milliseconds idleHold{50};
    };

    // What the audio thread has done since construction; for tests and measurements.
    struct Counters {
        std::uint64_t blocks = 0;     // Render() calls.
        std::uint64_t onTime = 0;     // Requests that started on their exact frame.
        std::uint64_t late = 0;       // Requests that arrived too late for their frame.
        std::uint64_t dropped = 0;    // Requests so late that their clip would already have ended, or
                                      // beats that could no longer sound on the exercise's grid.
        std::uint64_t runs = 0;       // Runs started: the first clip after a rest, a restart or a drift.
        std::uint64_t confirmed = 0;  // Of those on time, the ones readied ahead by Expect().
    };

    // Any thread; the core serves no stream until Start().
    explicit RenderCore(const Settings& settings);

    enum class Margin { Full, Short };
    // Keeper thread, while no Render() call can run: serves a new stream of `rate` frames per second from
    // frame 0, or none for a rate of 0. The latency is the settings' `latency`, or `shortLatency` with no
    // run margin for Margin::Short, plus `extraLatency` frames (a backend whose audio thread wakes a whole
    // buffer at a time adds that buffer); `rewriteFrames` is how far back the backend may render frames
    // again (RenderAgain). Requests queued for the stream before are dropped; a run kept running carries
    // its grid over to the new stream, and its latest readied clip when the rate is the same.
    void Start(int rate, int extraLatency = 0, int rewriteFrames = 0, Margin margin = Margin::Full) noexcept;
    // The stream's rate, or 0 while there is none; any thread.
    int Rate() const noexcept { return rate_.load(std::memory_order_acquire); }

    // User-interface thread. Queues `image` (a RIFF/WAVE file image; empty for silence) to start at
    // `due` plus the latency, cutting off whatever sounds then. The bytes are read where they lie, so
    // they must outlive the core. Never blocks; an image that cannot be played counts as silence, and
    // without a stream, or with the queue full, the request is forgotten.
    void Post(std::span<const std::byte> image, AudioClock::time_point due) noexcept;
    // User-interface thread. Readies `image` to start at `due` plus the latency, as Post() would, in
    // the expectation that a Post() for the same `due` will confirm it: a confirmation with the same
    // image changes nothing, one with another image replaces it, so that confirmation may come late.
    // A later Expect() or a Forget() withdraws it, as long as its frame has not yet gone. The bytes
    // follow Post()'s rule. Without a stream it is kept, ready for the rate of the one before, for
    // Start() to carry over.
    void Expect(std::span<const std::byte> image, AudioClock::time_point due) noexcept;
    // User-interface thread. Withdraws the expected clip, if any, as long as its frame has not yet gone.
    void Forget() noexcept;
    // User-interface thread. While kept running, the stream never rests, so every clip of a run keeps
    // its exact distance in frames from the first; and the grid of a run so kept, with its readied clip,
    // carries over to the next run after a break of the stream or to a new stream, until it is off.
    void KeepRunning(bool on) noexcept;

    // Audio thread: places the waiting requests and writes the next `frames` frames as interleaved
    // stereo floats. Without a timing (the backend does not yet know where a stream that has just started
    // or resumed stands) the requests wait, rather than be placed by an account from before.
    void Render(float* out, int frames, const std::optional<StreamTiming>& timing) noexcept;

    // Audio thread, for a backend that can replace frames it has handed over but the device has not
    // yet taken: places the waiting requests, none before `earliest`, and returns the first frame
    // whose sound they changed, or NextFrame() when they changed none already rendered. Those frames,
    // up to NextFrame(), are then rendered again with RenderAgain().
    std::int64_t Place(const StreamTiming& timing, std::int64_t earliest) noexcept;
    // Audio thread: writes frames [first, NextFrame()) again, no more than the rewrite frames given to
    // Start() back; `out` has room for them.
    void RenderAgain(float* out, std::int64_t first) noexcept;
    // The number of the next frame Render() will write; audio thread, or keeper while none runs.
    std::int64_t NextFrame() const noexcept { return frame_; }

    // Keeper thread, before the first Start(): `notify` is called from the audio thread, with
    // `context`, when the stream comes to want a rest. It must return at once.
    void SetRestNotifier(void (*notify)(void*), void* context) noexcept;

    // Any thread: whether the stream has nothing to do and may rest until the next request.
    bool WantsRest() const noexcept { return wantsRest_.load(std::memory_order_acquire); }
    // Keeper thread: the stream resumes, so its rest is over until it has been idle again.
    void Resumed() noexcept { wantsRest_.store(false, std::memory_order_release); }
    // Any thread: whether requests wait for the audio thread.
    bool HasRequests() const noexcept { return !queue_.Empty(); }
    // Audio thread: whether the run goes on, or the next one begins, on a grid held from before a break
    // of the stream or from the stream before this one, so that a clip off it is not heard.
    bool HoldsGrid() const noexcept
    {
        return placement_.OnHeldGrid() || (!placement_.InRun() && placement_.GridDelay().has_value());
    }

    // Any thread.
    Counters GetCounters() const noexcept;

private:
    struct Request {
        enum class Kind : std::uint8_t { Play, Expect, Forget };
        ClipSource source{};
        bool hasClip = false;
        Kind kind = Kind::Play;
        int rate = 0;  // The stream rate the clip was made ready for.
        AudioClock::time_point due{};

        bool SameClip(const Request& other) const noexcept
        {
            return hasClip == other.hasClip && (!hasClip || (source.clip.frames == other.source.clip.frames &&
                                                             source.clip.frameCount == other.source.clip.frameCount));
        }
    };
    static_assert(std::is_trivially_copyable_v<Request>);
    // The clip readied for the next beat, awaiting its confirmation, and the frame it starts on: none
    // while it waits for a new run's first account to be placed on the exercise's grid (it was readied
    // on the stream before, or before a break of this one).
    struct Expected {
        Request request;
        std::optional<std::int64_t> frame;
        bool late = false;  // It could not be readied on its frame.
    };

    void Queue(std::span<const std::byte> image, AudioClock::time_point due, Request::Kind kind) noexcept;
    const ResamplingFilter* FilterFor(int inRate, int outRate) noexcept;
    // Places one request; returns the first frame it changed, or `first` when it changed none before it.
    std::int64_t PlaceOne(const Request& request, const StreamTiming& timing, std::int64_t earliest,
                          std::int64_t first) noexcept;
    // Whether the expected clip waits to be placed on a new run.
    bool Carried() const noexcept { return expected_ && !expected_->frame; }
    // Withdraws the expected clip if its frame has not yet gone; returns the first frame that changed.
    std::int64_t Withdraw(std::int64_t earliest, std::int64_t first) noexcept;
    // Notes the clip of `request` placed on `frame`, which replaces those waiting at or after it.
    void NoteWaiting(const Request& request, std::int64_t frame, std::int64_t earliest) noexcept;
    // Forgets the waiting clips at or after `frame` (withdrawn), and those before `earliest` (begun).
    void ForgetWaiting(std::int64_t frame, std::int64_t earliest) noexcept;
    // The run has moved `shift` frames back onto its held grid: its clips still waiting go with it, or are
    // dropped where their frame on the grid has gone. Returns the first frame that changed.
    std::int64_t FollowShift(std::int64_t shift, std::int64_t earliest, std::int64_t first) noexcept;
    // Whether the run placed last belongs to the exercise kept running now.
    bool SameExercise() const noexcept
    {
        return keepRunning_.load(std::memory_order_acquire) && stops_.load(std::memory_order_acquire) == runStops_;
    }

    const Settings settings_;
    std::atomic<int> rate_{0};
    std::atomic<bool> keepRunning_{false};
    // How often keeping the stream running has been turned off: a grid carries over only within one such
    // stretch.
    std::atomic<std::uint32_t> stops_{0};
    std::atomic<bool> wantsRest_{false};
    RequestQueue<Request, 64> queue_;

    // The user-interface thread's own. The filters live as long as the core, so a request still on
    // its way to the audio thread never points at a freed table.
    std::vector<std::unique_ptr<ResamplingFilter>> filters_;
    int lastRate_ = 0;  // The stream rate last seen, for readied clips asked for while there is none.

    // The audio thread's own; Start() sets them up while no Render() runs.
    ClipPlayer player_{48000};
    FramePlacement placement_{48000, 0, 0};
    std::int64_t frame_ = 0;
    std::int64_t rewriteFrames_ = 0;
    bool placed_ = false;  // Whether requests were placed since the last block.
    std::int64_t quietSince_ = 0;
    std::int64_t idleFrames_ = 0;
    std::optional<Expected> expected_;
    // The clips placed on the present run that have not yet begun to sound, by frame, earliest first: where
    // the run moves back onto its held grid, they move with it.
    struct Waiting {
        Request request;
        std::int64_t frame = 0;
    };
    static constexpr int kMaxWaiting = 4;
    std::array<Waiting, kMaxWaiting> waiting_{};
    int waitingCount_ = 0;
    bool runHeard_ = false;       // Whether a clip of the present run has begun to sound.
    std::uint32_t runStops_ = 0;  // stops_ when the present run began.

    void (*notify_)(void*) = nullptr;
    void* notifyContext_ = nullptr;

    std::atomic<std::uint64_t> blocks_{0};
    std::atomic<std::uint64_t> onTime_{0};
    std::atomic<std::uint64_t> late_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> runs_{0};
    std::atomic<std::uint64_t> confirmed_{0};
};

}  // namespace platform
