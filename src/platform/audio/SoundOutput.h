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

    // User-interface thread only. Starts `image`, a complete RIFF/WAVE file image, so that its first
    // frame sounds at `due` plus the output's constant latency, cutting off the clip still sounding
    // then; an empty span, or an image that cannot be played, only cuts it off. The output reads the
    // bytes where they lie, so they must stay valid and unchanged for its life (the program's clips
    // live as long as the process).
    //
    // `due` is when the beat was due on the monotonic clock, not the moment of the call: a call that
    // comes late, but within the output's latency (RenderCore::Settings), still lands on the due beat's
    // frame. A later one starts the clip on the first frame still to come, or not at all when the
    // whole clip would already be over.
    //
    // Returns at once and reports nothing: it never blocks on the audio thread or the device, and a
    // missing or failing device is silently not heard.
    virtual void Play(std::span<const std::byte> image, AudioClock::time_point due) noexcept = 0;

    // User-interface thread only. Says that `image` will most likely be played again at `due` (a timer's
    // next tick), and readies it on that frame, so that the beat sounds on time even when the Play() for
    // it comes later than the latency allows. A Play() for the same `due` confirms it, or replaces it with
    // its own image; a newer Expect() or ForgetExpected() withdraws it while its frame is still to come.
    // The image's bytes, and the return, follow Play()'s rule.
    virtual void Expect(std::span<const std::byte> image, AudioClock::time_point due) noexcept = 0;
    // User-interface thread only. Withdraws the expected clip, if any, while its frame is still to come.
    virtual void ForgetExpected() noexcept = 0;

    // User-interface thread only. While on, the stream keeps running even when nothing sounds, so every
    // clip lands an exact number of frames after the first one of the run; when off, the output may rest
    // once nothing sounds, so an idle program costs nothing.
    virtual void KeepRunning(bool on) noexcept = 0;
};

// The system's default audio output: through PipeWire where it runs, else through a PulseAudio-speaking
// server, else through SDL2. Called on the user-interface thread; the caller owns the output. Opens the
// stream at once, so that the first beat does not wait for the sound server, but waits for it no longer
// than StreamOutput::Settings::firstOpenWait, and keeps trying to reopen it while it is missing. Never
// fails: without an output it stays silent, and if even that cannot be set up it returns the null one.
std::unique_ptr<SoundOutput> CreateSoundOutput();

// An output that plays nothing, for tests and for machines without audio; any thread, owned by the caller.
std::unique_ptr<SoundOutput> CreateNullSoundOutput();

}  // namespace platform
