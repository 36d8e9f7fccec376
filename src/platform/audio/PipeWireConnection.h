#pragma once

// libpipewire's calls for the output on PipeWire's own protocol, apart from what the output does with
// them: the connection to the server, its playback stream, and the stream's buffers on the data thread.

#include "PipeWireTiming.h"  // PipeWireReading

#include <pipewire/pipewire.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::pipewire {

// A stream frame: 32-bit float stereo.
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
// How long the keeper waits for each answer of the server.
constexpr int kAnswerSeconds = 2;

// What the stream asks of its owner: implemented by the output, called by the connection.
class PipeWireProcessor {
public:
    // Data thread (libpipewire's real-time one), at the start of each cycle of the graph: fills the
    // stream's next block. Must neither block nor take the loop's lock.
    virtual void Process() noexcept = 0;

protected:
    ~PipeWireProcessor() = default;
};

// One connection to a PipeWire server on a thread loop of its own, with at most one playback stream.
// It knows the server's answers and the stream's buffers, nothing of what is played. The calls marked
// "with the lock" need a Lock held on the keeper's thread; the data thread's calls are made from
// PipeWireProcessor::Process() only.
class PipeWireConnection {
public:
    // Holds the thread loop's lock while it lives; does nothing without a loop. Keeper thread.
    class Lock {
    public:
        explicit Lock(PipeWireConnection& connection) noexcept;
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pw_thread_loop* loop_;
    };

    // A buffer of the stream to fill, from Dequeue(); none when `samples` is null.
    struct Block {
        float* samples = nullptr;     // Interleaved stereo frames,
        int maxFrames = 0;            // as many as there is room for.
        std::uint64_t requested = 0;  // The frames the graph asks for; 0 when it does not say.
        pw_buffer* buffer = nullptr;  // The connection's own, for Queue().
    };

    PipeWireConnection() noexcept = default;
    ~PipeWireConnection() { Close(); }
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // Keeper thread: initialises libpipewire (once per process; it keeps what it sets up then until the
    // process ends) and starts a thread loop with a context on it. False when that fails; Close() then
    // frees whatever was made.
    bool Start() noexcept;
    // Any thread that also calls Start() and Close(): whether a loop was made and not yet closed.
    bool Started() const noexcept { return loop_ != nullptr; }
    // Keeper thread, with the lock: connects to the server and waits up to kAnswerSeconds for its answer
    // to a sync, by which it has told its settings and every object it has. True when it answered in
    // time and has an Audio/Sink node.
    bool ConnectToSink() noexcept;
    // Keeper thread, with the lock, after ConnectToSink(): the server's default.clock.rate and
    // default.clock.min-quantum, 0 where it gave none.
    int GraphRate() const noexcept { return graphRate_; }
    int MinQuantum() const noexcept { return minQuantum_; }
    // Keeper thread, with the lock, after ConnectToSink(): creates a playback stream of 32-bit float
    // stereo at `rate` frames per second that asks the graph for blocks of `quantum` frames, and
    // connects it, active, to the default output with a real-time process callback that calls
    // `processor` until Close(). False when it cannot.
    bool ConnectStream(int rate, int quantum, PipeWireProcessor& processor) noexcept;
    // Keeper thread, with the lock: waits up to kAnswerSeconds for Notify(), since ConnectStream();
    // false when it did not come in time or the connection failed.
    bool WaitForNotice() noexcept;
    // Keeper thread, with the lock: has the data thread made real-time at `priority`, unless the
    // client's configuration already made it so. Does not wait.
    void RaiseDataThreadPriority(int priority) noexcept;
    // Keeper thread; takes the lock: whether the stream runs (paused or streaming), the server has
    // reported no error on the connection and the stream none.
    bool Streaming() noexcept;
    // Keeper thread; takes the lock: makes the stream active, so that the graph calls it, or inactive.
    // Nothing without a stream, or once it failed; the same again changes nothing.
    void SetActive(bool active) noexcept;
    // Keeper thread, without the lock: destroys the stream (which returns once the data thread has left
    // the process callback, never to enter it again), disconnects, and stops and frees the loop.
    void Close() noexcept;

    // Data thread: wakes WaitForNotice(), through the loop's thread, whose lock this thread must not take.
    void Notify() noexcept;
    // Data thread: the stream's next buffer, or none when the graph has none ready.
    Block Dequeue() noexcept;
    // Data thread: the graph's account of this cycle (pw_time); false when it gives none.
    bool ReadTime(PipeWireReading& reading) noexcept;
    // Data thread: hands `block`, from Dequeue(), back to the graph with its first `frames` frames.
    void Queue(const Block& block, int frames) noexcept;

private:
    static void OnCoreInfo(void* self, const pw_core_info* info) noexcept;
    static void OnCoreDone(void* self, std::uint32_t id, int seq) noexcept;
    static void OnCoreError(void* self, std::uint32_t id, int seq, int res, const char* message) noexcept;
    static void OnGlobal(void* self, std::uint32_t id, std::uint32_t permissions, const char* type,
                         std::uint32_t version, const spa_dict* props) noexcept;
    static void OnStreamState(void* self, pw_stream_state, pw_stream_state state, const char*) noexcept;
    static void OnProcess(void* self) noexcept;
    static int SignalWaiter(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* self) noexcept;
    static int RaisePriority(spa_loop*, bool, std::uint32_t, const void* data, std::size_t size, void*) noexcept;
    // With the lock: waits until `done` holds, the connection has failed, or kAnswerSeconds have passed.
    template <typename Done>
    bool WaitFor(Done done) noexcept;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    PipeWireProcessor* processor_ = nullptr;
    spa_hook coreListener_{};
    pw_core_events coreEvents_{};
    spa_hook registryListener_{};
    pw_registry_events registryEvents_{};
    spa_hook streamListener_{};
    pw_stream_events streamEvents_{};

    // Set on the loop's thread, read with the lock. libpipewire reports an error of the connection, or
    // one of the stream's node, only as an event, never in a state that could be asked later.
    bool failed_ = false;
    int syncSeq_ = -1;
    bool synced_ = false;
    bool hasSink_ = false;
    int graphRate_ = 0;
    int minQuantum_ = 0;
    std::atomic<bool> noticed_{false};
};

}  // namespace platform::pipewire
