#pragma once

#include "SoundOutput.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {

// The sound output on SDL2's default audio device.
//
// Three threads meet here. The user-interface thread calls Play(), which reads the image's header,
// picks the resampling filter for the clip's rate and posts the request to a lock-free queue; it never
// waits for anything. SDL's audio thread runs the callback, which takes the requests, turns each due
// time into a device frame through a FrameClock, and renders the clips with a ClipPlayer. A keeper
// thread opens the device, checks about once a second that it still runs, and reopens it when it has
// failed or was never there; it sleeps on a condition variable in between.
//
// A stream that feeds silence to PulseAudio costs a few percent of a processor core, in this process
// and in the sound server, because SDL wakes for every few milliseconds of it. So once nothing has
// sounded for a moment, the keeper holds SDL's audio thread in SDL's device lock, and Play() has it
// let go. The stream stays connected, so the sound server keeps the device running; it only runs dry.
// A stream that starts again after running dry is played from the moment the server takes its data:
// the first frame rendered after a hold sounds when that callback runs, give or take the time the
// server's threads need to wake and take it (a tenth of a millisecond as a rule, now and then a few
// milliseconds where idle processors are slow to wake). So after each hold the frame clock starts a
// new line from that one callback and keeps it: the callbacks that follow come whenever the server
// asks for more, which says less about when their frames sound. Only a callback that hands over frames
// the line says are already due, which means the stream ran dry again, starts another line. Drivers
// that call back from a thread of their own, such as PipeWire, are never held; there the clock fits
// its line to every callback.
//
// The device is opened as 32-bit float stereo at the device's own rate, with a buffer of 16 ms, so
// clips are converted by our resampler rather than by SDL or the sound server.
class SdlSoundOutput final : public SoundOutput {
public:
    struct Settings {
        // The constant delay from a clip's due time to the frame it starts on. It must cover the
        // caller's own lateness and the wake-up of a held stream; on a stream that is never held, one
        // buffer is added to it for the wait for the next callback.
        std::chrono::milliseconds latency{20};
        // How often the keeper looks at the device, and retries it while it is missing.
        std::chrono::milliseconds checkInterval{1000};
        // How long construction waits for the first attempt to open the device, so that the program
        // normally starts with the device running, yet never hangs on a sound server that does not answer.
        std::chrono::milliseconds firstOpenWait{1000};
        // How long destruction waits for the keeper to close the device. A sound server that does not
        // answer can keep it waiting for ever; the program ends all the same after this.
        std::chrono::milliseconds stopWait{500};
        // After this long with nothing to play, SDL's audio thread is held until the next request, so an
        // idle program costs no processor time. Zero keeps the stream running at all times.
        std::chrono::milliseconds idleHold{50};
    };

    // What the audio thread has done since construction; for tests and measurements.
    struct Counters {
        std::uint64_t callbacks = 0;
        std::uint64_t onTime = 0;    // Requests that started on their exact frame.
        std::uint64_t late = 0;      // Requests that arrived too late for their frame.
        std::uint64_t dropped = 0;   // Requests so late that their clip would already have ended.
        std::uint64_t opens = 0;     // Times the device was opened.
        std::uint64_t holds = 0;     // Times the audio thread was held while idle.
    };

    SdlSoundOutput();
    explicit SdlSoundOutput(const Settings& settings);
    ~SdlSoundOutput() override;

    SdlSoundOutput(const SdlSoundOutput&) = delete;
    SdlSoundOutput& operator=(const SdlSoundOutput&) = delete;

    void Play(std::span<const std::byte> image, AudioClock::time_point due) noexcept override;

    bool IsDeviceOpen() const noexcept;
    // Whether the audio thread is being held because there was nothing to play.
    bool IsHeld() const noexcept;
    // The open device's rate in frames per second, or 0 while there is none.
    int DeviceRate() const noexcept;
    // The frames the open device asks for in each callback, or 0 while there is none.
    int BufferFrames() const noexcept;
    Counters GetCounters() const noexcept;

private:
    struct Engine;
    std::unique_ptr<Engine> engine_;
};

}  // namespace platform
