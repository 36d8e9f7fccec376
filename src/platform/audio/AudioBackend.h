#pragma once

#include <memory>
#include <vector>

namespace platform {

class RenderCore;

// The lowest rate a device may run at for the stream to be opened on it.
inline constexpr int kMinDeviceRate = 8000;

// One way to reach the system's sound output. What a backend must do, and what it can:
//
// | call      | made by | must                                                                           |
// |-----------|---------|--------------------------------------------------------------------------------|
// | Open      | keeper  | connect to the default output and start a 32-bit float stereo stream at the    |
// |           |         | device's own rate (no less than kMinDeviceRate): call core.Start(rate) first,  |
// |           |         | then have its audio thread call core.Render() for every block, in order.       |
// |           |         | False when there is no output.                                                 |
// | Running   | keeper  | tell whether the stream still runs; false once the output has gone.            |
// | Rest      | keeper  | (when Can().rests) stop asking for frames at no cost, and keep the stream.     |
// | Resume    | keeper  | undo Rest, only ever called after it; the first block then says it does not    |
// |           |         | follow on (StreamClock::Break()).                                              |
// | Close     | keeper  | stop the stream; no Render() call comes after it returns. The keeper then      |
// |           |         | stops the core (core.Start(0)), after a failed Open() as well.                 |
// |           |         | The keeper resumes a resting stream before it closes it.                       |
// | Reachable | keeper  | (optional) at no cost and silently: false when Open() would surely find no     |
// |           |         | output now (no server's socket), so the keeper stays on a lesser backend.      |
// | Wake      | any     | (optional) the core has a request: a backend that can place it into frames     |
// |           |         | already handed over does so at once, from its audio thread. Never blocks; it   |
// |           |         | is called on every backend, open or not, while the keeper may be opening one.  |
//
// The keeper owns the core and the backend; a backend keeps `core` from Open() until Close() returns.
// The audio thread must never be left spinning: a device that takes frames faster than it plays them
// is paced at its rate by the backend.
class AudioBackend {
public:
    // What the keeper reads of a backend; what else backends differ in stays inside them.
    struct Capabilities {
        // Rest() saves the audio thread's wake-ups while nothing sounds.
        bool rests = false;
    };

    virtual ~AudioBackend() = default;
    // Any thread: a short name for measurements and logs, a string that lives as long as the program.
    virtual const char* Name() const noexcept = 0;
    // Keeper thread: what the open stream can do; valid after a successful Open().
    virtual Capabilities Can() const noexcept = 0;
    // Open() to Wake(): as the table above says.
    virtual bool Open(RenderCore& core) noexcept = 0;
    virtual bool Running() noexcept = 0;
    virtual void Rest() noexcept = 0;
    virtual void Resume() noexcept = 0;
    virtual void Close() noexcept = 0;
    virtual bool Reachable() const noexcept { return true; }
    virtual void Wake() noexcept {}
};

// The backends, each for one kind of output; Open() fails on a system without it. Any thread; each
// returns a closed backend that the caller owns, and connects to nothing until Open().
// A PipeWire server, through its own protocol (libpipewire).
std::unique_ptr<AudioBackend> CreatePipeWireBackend();
// A PulseAudio server or one that speaks its protocol (PipeWire's pipewire-pulse).
std::unique_ptr<AudioBackend> CreatePulseBackend();
// Whatever SDL2 finds: its PipeWire, ALSA and other drivers.
std::unique_ptr<AudioBackend> CreateSdlBackend();

}  // namespace platform
