#pragma once

#include "FrameClock.h"  // AudioClock

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

namespace platform {

// The program's sound: plays one clip at a time, each exactly when it was due.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;

    // Called on the user-interface thread only. Starts `image`, a complete RIFF/WAVE file image, so
    // that its first frame sounds at `due` plus the output's constant latency, and cuts off the clip
    // still sounding at that same moment. An empty span stops whatever sounds at `due` and plays
    // nothing; so does an image that cannot be played. The bytes must stay valid and unchanged for the
    // life of the output (the program's clips live as long as the process).
    //
    // `due` is the moment the beat was due on the monotonic clock, not the moment of the call: the
    // caller may run a few milliseconds late, and the clip still lands on the due beat's frame as
    // long as the call comes within the output's latency (RenderCore::Settings) after `due`. A call
    // later than that starts the clip as soon as possible.
    //
    // Returns at once, never blocks on the audio thread or the device, never throws and reports
    // nothing: an image that cannot be played, or a missing or failing device, is silently not heard.
    virtual void Play(std::span<const std::byte> image, AudioClock::time_point due) noexcept = 0;

    // Called on the user-interface thread only. Says that `image` will most likely be played again at
    // `due` (a timer's next tick), and readies it on that frame, so that the beat sounds on time even
    // when the Play() for it comes later than the latency allows. A Play() for the same `due`
    // confirms it, or replaces it with its own image; a newer Expect() or ForgetExpected() withdraws
    // it while its frame is still to come. The image's bytes follow Play()'s rule.
    virtual void Expect(std::span<const std::byte> image, AudioClock::time_point due) noexcept = 0;
    // Called on the user-interface thread only. Withdraws the expected clip, if any.
    virtual void ForgetExpected() noexcept = 0;

    // Called on the user-interface thread only. While on, the stream keeps running even when nothing
    // sounds, so every clip lands an exact number of frames after the first one of the run; when off,
    // the output may rest once nothing sounds, so an idle program costs nothing.
    virtual void KeepRunning(bool on) noexcept = 0;
};

// The system's default audio output: through PipeWire where it runs, else through a PulseAudio-speaking
// server, else through SDL2. Opens the stream at once, so that the first beat does not wait for the sound server,
// and keeps trying to reopen it while it is missing. Never fails: without an output it stays silent,
// and if even that cannot be set up it returns the null output.
std::unique_ptr<SoundOutput> CreateSoundOutput();

// An output that plays nothing, for tests and for machines without audio.
std::unique_ptr<SoundOutput> CreateNullSoundOutput();

}  // namespace platform
