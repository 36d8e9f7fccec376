#pragma once

// The output on PipeWire's own protocol, shared by its two files: PipeWireBackend.cpp connects, rests
// and closes the stream; PipeWireStream.cpp is what its data thread does at each cycle of the graph.
// Both reach libpipewire only through PipeWireConnection.

#include "AudioBackend.h"
#include "PipeWireConnection.h"
#include "PipeWireTiming.h"
#include "RenderCore.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace platform::pipewire {

constexpr int kFallbackRate = 48000;
// The graph's block the stream asks for, in frames at 48 kHz: PipeWire's usual block. The stream's frames
// are rendered up to a block ahead of the sound, so a smaller block would let the START beat sound
// sooner, by up to the difference; but the whole graph, every other program's stream included, would then
// wake that much more often, this program's audio thread with it.
constexpr int kQuantumAt48k = 1024;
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
class PipeWireBackend final : public AudioBackend, private PipeWireProcessor {
public:
    // AudioBackend's calls, as its table says. Open() waits for each answer of the server, and for the
    // stream's first block, no longer than kAnswerSeconds; Running(), Rest(), Resume() and Close() take
    // the thread loop's lock, and Close() returns once the data thread has left the stream. The keeper
    // calls Resume() only on a resting stream, so it breaks the timeline without asking; whether the
    // stream is active is libpipewire's to know, and it makes nothing of being told so again.
    ~PipeWireBackend() override { Close(); }
    const char* Name() const noexcept override { return "pipewire"; }
    Capabilities Can() const noexcept override { return {.rests = true}; }
    bool Open(RenderCore& core) noexcept override;
    bool Running() noexcept override { return connection_.Streaming(); }
    void Rest() noexcept override { connection_.SetActive(false); }
    void Resume() noexcept override;
    void Close() noexcept override;
    bool Reachable() const noexcept override;

private:
    // Audio thread: renders the graph's next block.
    void Process() noexcept override;

    RenderCore* core_ = nullptr;
    PipeWireConnection connection_;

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
