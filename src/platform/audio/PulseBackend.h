#pragma once

// The output through a server that speaks PulseAudio's protocol, shared by its two files: PulseBackend.cpp
// opens, rests and closes the stream; PulseStream.cpp is what its audio thread does. libpulse's calls are
// PulseConnection's; these files hold what the output does with them.

#include "AudioBackend.h"
#include "PulseConnection.h"
#include "RenderCore.h"
#include "StreamClock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::pulse {

// The stream's buffer in the server: what the audio thread has written ahead of the sound. It is long,
// so that neither this process's audio thread nor the server's own threads run the stream dry when a
// busy machine keeps them waiting; a clip that is asked for after its frames were written replaces them.
constexpr std::chrono::microseconds kBuffer = std::chrono::milliseconds(200);
// How much of it the server asks for at a time: the audio thread wakes this often while a run lasts.
constexpr std::chrono::microseconds kRequest = std::chrono::milliseconds(80);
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
constexpr std::chrono::microseconds kAnswerWait = std::chrono::seconds(2);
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
class PulseBackend final : public AudioBackend, private PulseEvents {
public:
    // AudioBackend's calls, as its table says. Open() waits for each answer of the server no longer than
    // kAnswerWait; Running(), Rest(), Resume() and Close() take the main loop's lock, and Close() returns
    // once the audio thread has ended. Wake() only writes the connection's wake event file, which the audio
    // thread of an open stream reads; without one it does nothing.
    PulseBackend() : connection_(*this) {}
    ~PulseBackend() override { Close(); }
    const char* Name() const noexcept override { return "pulse"; }
    Capabilities Can() const noexcept override { return {.rests = true}; }
    bool Open(RenderCore& core) noexcept override;
    bool Running() noexcept override;
    void Rest() noexcept override { Cork(true); }
    void Resume() noexcept override { Cork(false); }
    void Close() noexcept override;
    void Wake() noexcept override { connection_.Wake(); }

private:
    // The answers to the timing updates asked for, as PulseConnection tells them apart.
    enum TimingAnswer : int { kFreshTiming, kRestingTiming };
    static_assert(kRestingTiming < PulseConnection::kTimingAnswers);

    // PulseEvents's, on the audio thread.
    void OnWritable(std::size_t bytes) noexcept override;
    void OnTimingAnswer(int answer, bool success) noexcept override;
    void OnWake() noexcept override;
    // The answer to a timing update asked for by AwaitTiming().
    void OnFreshTiming() noexcept;
    // The answer to the timing update that a resting stream asked for as it resumes.
    void OnRestingTiming(bool success) noexcept;
    // Asks for the server's account of a stream that starts or resumes; requests wait for it, and for
    // the stream to move by it (at most kMovingWait).
    void AwaitTiming() noexcept;
    void Cork(bool cork) noexcept;
    // Sends the cork or uncork; with the main loop locked. An uncork breaks the stream unless `told`: the
    // requests were placed on it with the break as it rested.
    void SendCork(bool cork, bool told = false) noexcept;
    // Audio thread: where the stream stands now, by the server's account; nothing while the requests wait
    // for the account of a stream that starts or resumes.
    std::optional<StreamTiming> Timing() noexcept;
    // Audio thread: places the waiting requests, writing again the frames they change; none without a timing.
    void PlaceRequests(const std::optional<StreamTiming>& timing) noexcept;
    // Audio thread: places the waiting requests on a resting stream that resumes from `rested`.
    void PlaceAtRest(std::int64_t rested) noexcept;
    // Audio thread: places the waiting requests, none before `earliest`, and writes again what they change.
    void Rewrite(const StreamTiming& timing, std::int64_t earliest) noexcept;

    RenderCore* core_ = nullptr;
    PulseConnection connection_;
    // The server is pipewire-pulse, which resumes a stream where it rested (see above). Kept from the
    // server's answer as the stream opens: libpulse keeps nothing of it.
    bool resumesWhereRested_ = false;
    // When the stream was last corked; libpulse keeps no time of it.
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
