#pragma once

// The output through a server that speaks PulseAudio's protocol, shared by its two files: PulseBackend.cpp
// opens, rests and closes the stream; PulseStream.cpp is what its audio thread does.

#include "AudioBackend.h"
#include "RenderCore.h"
#include "StreamClock.h"
#include "platform/system/Priority.h"

#include <pulse/pulseaudio.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace platform::pulse {

constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The stream's buffer in the server: what the audio thread has written ahead of the sound. It is long,
// so that neither this process's audio thread nor the server's own threads run the stream dry when a
// busy machine keeps them waiting; a clip that is asked for after its frames were written replaces them.
constexpr pa_usec_t kBufferUsec = 200 * PA_USEC_PER_MSEC;
// How much of it the server asks for at a time: the audio thread wakes this often while a run lasts.
constexpr pa_usec_t kRequestUsec = 80 * PA_USEC_PER_MSEC;
// Frames the server has taken from the buffer are out of reach; a clip starts at least this long
// after the last of them, for the time its replacement takes to reach the server.
constexpr double kRewriteGuardSeconds = 0.002;
// How long reading the server's account of the stream may take for the reading to count: far more
// than it takes, far less than a stall of the thread.
constexpr auto kReadingSpread = std::chrono::microseconds(1000);
// How long requests wait, at most, for an account of a stream that starts or resumes in which it has
// begun to move: pipewire-pulse moves it at its next cycle, a graph block (21 ms by default) at most.
constexpr auto kMovingWait = std::chrono::milliseconds(60);
// How long a stream must have rested before its account is taken to show where it stopped: longer than
// any graph block, so that no block the server was taking as the rest began is still to be counted.
constexpr auto kSettledRest = std::chrono::milliseconds(200);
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
// request of the server and fitted into one line on the monotonic clock. While nothing sounds the
// stream is corked, which costs neither this process nor the server anything.
//
// pipewire-pulse resumes a corked stream from the very frame it stopped at, at the graph's next cycle,
// and its account shows nothing of the resumed stream until that cycle has passed and taken a whole
// block. So there, requests waiting as the stream resumes are placed on that frame before it is
// uncorked, and the click sounds at the graph's first cycle; the run's later beats keep their distance
// from it in frames.
class PulseBackend final : public AudioBackend {
public:
    // AudioBackend's calls, as its table says. Open() waits for each answer of the server no longer than
    // kAnswerUsec; Running(), Rest(), Resume() and Close() take the main loop's lock, and Close() returns
    // once the audio thread has ended. Wake() only writes the backend's event file, which the audio thread
    // of an open stream reads; without one it does nothing.
    PulseBackend() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~PulseBackend() override
    {
        Close();
        if (wakeFd_ >= 0) {
            close(wakeFd_);
        }
    }
    const char* Name() const noexcept override { return "pulse"; }
    Capabilities Can() const noexcept override { return {.rests = true}; }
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
    static void OnRestingTiming(pa_stream* stream, int success, void* self) noexcept;
    // Asks for the server's account of a stream that starts or resumes; requests wait for it, and for
    // the stream to move by it (at most kMovingWait).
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
    // Sends the cork or uncork; with the main loop locked. An uncork breaks the stream unless `told`: the
    // requests were placed on it with the break as it rested.
    void SendCork(bool cork, bool told = false) noexcept;
    // Audio thread: where the stream stands now, by the server's account.
    StreamTiming Timing() noexcept;
    // Audio thread: places the waiting requests, writing again the frames they change.
    void PlaceRequests(const StreamTiming& timing) noexcept;
    // Audio thread: places the waiting requests on a resting stream that resumes from `rested`.
    void PlaceAtRest(std::int64_t rested) noexcept;
    // Audio thread: places the waiting requests, none before `earliest`, and writes again what they change.
    void Rewrite(const StreamTiming& timing, std::int64_t earliest) noexcept;

    const int wakeFd_;
    RenderCore* core_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_io_event* wakeEvent_ = nullptr;
    bool timedOut_ = false;
    std::uint32_t sinkRate_ = 0;
    // The server is pipewire-pulse, which resumes a stream where it rested (see above).
    bool resumesWhereRested_ = false;
    bool sinkInfoDone_ = false;
    int rate_ = 0;
    bool corked_ = false;
    AudioClock::time_point corkedSince_{};
    // Set while a resting stream's account is asked for, to place the waiting requests before it resumes.
    bool placingAtRest_ = false;
    // Set from the moment the stream starts or resumes until the server's first account since then in
    // which it moves: the account from before a rest says nothing of where the resumed stream stands,
    // and libpulse holds it until the new one comes, which on a busy machine can take longer than the
    // latency.
    bool awaitingTiming_ = false;
    AudioClock::time_point awaitingSince_{};
    std::vector<float> again_;  // Room for the frames written again.
    // Where the stream stands by the server's accounts, which step now and then with no frame moved.
    StreamClock clock_{48000, StreamClock::OffLine::Steps};
};

}  // namespace platform::pulse
