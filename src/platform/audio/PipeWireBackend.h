#pragma once

// The output on PipeWire's own protocol, shared by its two files: PipeWireBackend.cpp connects, rests
// and closes the stream; PipeWireStream.cpp is what its data thread does at each cycle of the graph.

#include "AudioBackend.h"
#include "PipeWireTiming.h"
#include "RenderCore.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace platform::pipewire {

constexpr int kFallbackRate = 48000;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// The graph's block the stream asks for, in frames at 48 kHz: PipeWire's usual block. The stream's frames
// are rendered up to a block ahead of the sound, so a smaller block would let the START beat sound
// sooner, by up to the difference; but the whole graph, every other program's stream included, would then
// wake that much more often, this program's audio thread with it.
constexpr int kQuantumAt48k = 1024;
// How long the keeper waits for the server to answer, and for the stream's first block.
constexpr int kAnswerSeconds = 2;
// The audio thread's real-time priority where the client's configuration gave it none: below the sound
// server's own threads, above everything that is not audio.
constexpr int kAudioThreadPriority = 4;

// The output through PipeWire's own protocol: a pw_stream of 32-bit float stereo at the graph's rate,
// whose process callback runs on libpipewire's real-time data thread at the start of each cycle of the
// graph and renders the next block there.
//
// Where the stream stands is the graph's own account (pw_time): when the driver's cycle began, and how
// many frames lie between the stream's next frame and the device; PipeWireTimeline fits those accounts
// into one line, and skips the frames of cycles that passed the stream by, so that a run's frames keep
// their places through them. Frames once handed over are not taken back, so the core's latency covers a
// block besides the frames ahead of the sound, with the short margin for the requests' lateness. While
// nothing sounds the stream is made inactive: the graph stops calling it and the data thread sleeps. A
// core error (the server has gone) or a stream error makes Running() false, and the keeper opens a new
// stream.
class PipeWireBackend final : public AudioBackend {
public:
    // AudioBackend's calls, as its table says. Open() waits for each answer of the server, and for the
    // stream's first block, no longer than kAnswerSeconds; Running() and Close() take the thread loop's
    // lock, and Close() returns once the data thread has left the stream.
    ~PipeWireBackend() override { Close(); }
    const char* Name() const noexcept override { return "pipewire"; }
    Capabilities Can() const noexcept override { return {.rests = true}; }
    bool Open(RenderCore& core) noexcept override;
    bool Running() noexcept override;
    void Rest() noexcept override { SetActive(false); }
    void Resume() noexcept override { SetActive(true); }
    void Close() noexcept override;
    bool Reachable() const noexcept override;

private:
    static void OnCoreInfo(void* self, const pw_core_info* info) noexcept;
    static void OnCoreDone(void* self, std::uint32_t id, int seq) noexcept;
    static void OnCoreError(void* self, std::uint32_t id, int seq, int res, const char* message) noexcept;
    static void OnGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const spa_dict* props) noexcept;
    static void OnStreamState(void* self, pw_stream_state, pw_stream_state state, const char*) noexcept;
    static void OnProcess(void* self) noexcept;
    static int SignalWaiter(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) noexcept;
    static int RaisePriority(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) noexcept;
    // Waits, with the loop locked, until `done` holds, the server has failed, or it has not answered in time.
    template <typename Done>
    bool WaitFor(Done done) noexcept;
    void SetActive(bool active) noexcept;
    // Audio thread: renders the graph's next block.
    void Process() noexcept;

    RenderCore* core_ = nullptr;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* pwCore_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook coreListener_{};
    spa_hook streamListener_{};
    pw_core_events coreEvents_{};
    spa_hook registryListener_{};
    pw_registry_events registryEvents_{};
    pw_stream_events streamEvents_{};

    // Set on the loop's thread, read with the loop locked.
    bool failed_ = false;
    int syncSeq_ = -1;
    bool synced_ = false;
    bool hasSink_ = false;
    int graphRate_ = 0;
    int minQuantum_ = 0;
    pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
    bool active_ = false;

    int rate_ = kFallbackRate;
    // Whether the core serves the stream: until then the data thread renders silence and only reads the
    // graph's account, which Open() waits for to learn how far ahead the frames are rendered.
    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> firstAhead_{-1};
    std::atomic<int> firstFrames_{0};
    // The data thread's own, but its breaks.
    PipeWireTimeline timeline_{kFallbackRate};
    std::vector<float> skipBuffer_ = std::vector<float>(2 * 4096);
};

}  // namespace platform::pipewire
