#pragma once

// libpulse's calls for one playback stream, apart from what the output does with them: the threaded main
// loop, the context, the stream and the wake event file, each freed in its order.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

// libpulse's own types, which only PulseConnection.cpp sees inside.
struct pa_context;
struct pa_io_event;
struct pa_proplist;
struct pa_stream;
struct pa_threaded_mainloop;

namespace platform::pulse {

// A frame of the stream: two 32-bit floats, left and right.
constexpr std::size_t kFrameBytes = 2 * sizeof(float);

// What libpulse tells the connection's owner, on the loop thread, with the loop locked. Each call must
// return promptly: it holds up the loop thread and everything waiting for the lock.
class PulseEvents {
public:
    // The server asks for `bytes` more bytes of the stream.
    virtual void OnWritable(std::size_t bytes) noexcept = 0;
    // The server has answered UpdateTiming(`answer`); `success` is false when it could not tell.
    virtual void OnTimingAnswer(int answer, bool success) noexcept = 0;
    // The wake event file was written since the last call (Wake()); it has been read empty.
    virtual void OnWake() noexcept = 0;

protected:
    ~PulseEvents() = default;
};

// A connection to a server that speaks PulseAudio's protocol, with at most one stereo float playback
// stream. It knows nothing of what the stream plays: it makes libpulse's calls and passes on what libpulse
// tells, through PulseEvents.
//
// Start() begins the loop thread; every other call but Wake() is made with the loop locked (a Lock, or
// from a PulseEvents call, which runs with it), and Close() ends it all. The objects live from the call
// that makes them to Close(); a call that needs one that is not there does nothing and fails.
class PulseConnection {
public:
    // The application, as the server shows it: the context's and the stream's properties.
    struct Application {
        const char* name;
        const char* iconName;
    };
    // What the server says of itself.
    struct Server {
        // The default sink's rate, or the server's default rate where no sink can be asked about.
        std::uint32_t rate = 0;
        // The server is PipeWire's pipewire-pulse.
        bool pipeWire = false;
    };
    // The stream's buffer in the server.
    struct Buffering {
        std::chrono::microseconds target{};   // What is written ahead of the sound.
        std::chrono::microseconds request{};  // How much the server asks for at a time, at least.
    };
    // libpulse's last account of the stream, as UpdateTiming() brought it.
    struct TimingInfo {
        // The byte the server reads next, unless an operation since the account makes it unknown.
        std::int64_t readIndex = 0;
        bool readIndexKnown = false;
        // The stream was moving when the account was taken.
        bool playing = false;
        // How long ago the server took the account, as of this read, by the wall clock libpulse stamps it with.
        std::chrono::microseconds age{};
    };
    // How many distinct answers UpdateTiming() can be asked to pass on; each is told apart in OnTimingAnswer.
    static constexpr int kTimingAnswers = 2;

    // Holds the loop's lock while it lives; the loop thread must have been started.
    class Lock {
    public:
        explicit Lock(PulseConnection& connection) noexcept;
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    // Any thread: connects to nothing yet. `events` must outlive the connection.
    explicit PulseConnection(PulseEvents& events) noexcept;
    // After the last call of the others: Close(), and the wake event file goes.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Owner's thread, without the lock: starts the loop thread, named `threadName`. False when it could not.
    bool Start(const char* threadName) noexcept;
    // Owner's thread: whether the loop thread was started and not closed since.
    bool Started() const noexcept { return loop_ != nullptr; }
    // With the lock: connects to the default server, never starting one, as `application`; waits no longer
    // than `timeout` for it to answer. True once the context is ready.
    bool Connect(const Application& application, std::chrono::microseconds timeout) noexcept;
    // With the lock: asks the server for its name and its default sink's rate, waiting no longer than
    // `timeout`; nothing when it did not answer in time.
    std::optional<Server> AskServer(std::chrono::microseconds timeout) noexcept;
    // With the lock: makes the stream of `rate` frames per second, with the application's properties and
    // the media role `role`; it asks for frames through OnWritable once connected. False when it could not.
    bool CreateStream(std::uint32_t rate, const char* role) noexcept;
    // With the lock: connects the stream to the default sink with `buffering`, never prebuffered (the server
    // never stops it to wait for data), its timing info only as UpdateTiming() asks; waits no longer than
    // `timeout`. True once it is ready.
    bool ConnectPlayback(const Buffering& buffering, std::chrono::microseconds timeout) noexcept;
    // With the lock: OnWake is called on the loop thread whenever Wake() has been called.
    void WatchWake() noexcept;
    // With the lock: the loop thread takes the real-time priority `priority` the next time it is free.
    void RaiseLoopPriority(int priority) noexcept;
    // Any thread, never blocking, open or not: wakes the loop thread of a watched connection (OnWake).
    void Wake() noexcept;
    // Owner's thread, without the lock: frees the stream, the context and the loop, and returns once the loop
    // thread has ended, so no PulseEvents call comes after it. Nothing happens when not Started().
    void Close() noexcept;

    // With the lock: whether the context is ready.
    bool ContextReady() const noexcept;
    // With the lock: whether the stream is there and ready.
    bool StreamReady() const noexcept;
    // With the lock: whether the stream is ready and corked, by libpulse, which tells a Cork() at once.
    bool Corked() const noexcept;
    // With the lock, with a stream: its rate in frames per second.
    int Rate() const noexcept;
    // With the lock: corks the stream (true) or uncorks it; the server's answer is not awaited.
    void Cork(bool cork) noexcept;
    // With the lock: asks the server for a new account of the stream, passed on to OnTimingAnswer(`answer`),
    // with 0 <= `answer` < kTimingAnswers. False when it could not be asked, and no answer comes.
    bool UpdateTiming(int answer) noexcept;
    // With the lock: the same, with no answer passed on.
    void UpdateTiming() noexcept;
    // With the lock: how far the stream has played, by libpulse's interpolation of the accounts; nothing
    // before the first.
    std::optional<std::chrono::microseconds> PlayedTime() const noexcept;
    // With the lock: libpulse's last account of the stream; nothing while it holds none (before the first
    // answer, after one that failed, or without a ready stream).
    std::optional<TimingInfo> Timing() const noexcept;
    // With the lock: room in libpulse's memory for up to `bytes` bytes (which it may make fewer), or null
    // when it has none. The room is then written with Write() or given back with CancelWrite().
    void* BeginWrite(std::size_t& bytes) noexcept;
    // With the lock: gives back the room that BeginWrite() gave.
    void CancelWrite() noexcept;
    // With the lock: appends `bytes` bytes of `data`, the room BeginWrite() gave or any other. False when
    // libpulse refused it.
    bool Write(const void* data, std::size_t bytes) noexcept;
    // With the lock: writes `bytes` bytes of `data` over the last `bytes` bytes written, seeking back from
    // the end of what was written, which keeps libpulse's count of the bytes the server asked for right.
    void WriteBack(const void* data, std::size_t bytes) noexcept;

private:
    // Where an answer of UpdateTiming() goes.
    struct Answer {
        PulseConnection* connection = nullptr;
        int answer = 0;
    };
    // The functions that libpulse calls, which pass on what it tells.
    struct Callbacks;

    // With the lock: waits until `done` holds or `timeout` has passed; whether `done` holds.
    template <typename Done>
    bool WaitFor(Done done, std::chrono::microseconds timeout) noexcept;

    PulseEvents& events_;
    const int wakeFd_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_proplist* properties_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_io_event* wakeEvent_ = nullptr;
    bool timedOut_ = false;
    // The server's answer to AskServer(), filled in as it comes; kept by the connection, since an answer
    // that comes too late still comes.
    Server server_;
    bool serverDone_ = false;
    int priority_ = 0;
    std::array<Answer, kTimingAnswers> answers_{};
};

}  // namespace platform::pulse
