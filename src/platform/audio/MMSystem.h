#pragma once

#include "platform/core/Clock.h"

#include <memory>

namespace platform {
class SoundOutput;
}

enum : unsigned {
    SND_ASYNC = 0x1,      // start and return at once
    SND_NODEFAULT = 0x2,  // play nothing in place of a clip that cannot be played
    SND_MEMORY = 0x4,     // the sound is a complete RIFF/WAVE file image in memory
};

// Plays a clip of the program's own resources through the system's default audio output; user-interface
// thread only. Only the combination of all three flags is supported. The clip starts so that its first
// frame sounds at the moment of the event being handled (a timer's due time, a click), one constant
// latency later, and cuts off the clip still sounding; a null pointer stops whatever sounds. The image is
// read where it lies, and never beyond the resource that holds it. Returns false for other flags, without
// an output, and for an image outside the program's resources (which still cuts off the clip sounding);
// the program may ignore the result, and nothing is reported when nothing can be heard.
bool sndPlaySound(const void* sound, unsigned flags);

namespace platform {
// The audio output that sndPlaySound plays through: opened when the program starts, so that the first
// beat does not wait for the sound server, and closed when it ends. Tests put in one of their own.
// User-interface thread: takes over `output` (null: none), closing the one before.
void SetSoundOutput(std::unique_ptr<SoundOutput> output);

// The program's sound for as long as it lives, made and ended on the user-interface thread. When made, it
// opens the system's default audio output for sndPlaySound, unless an output is in place already (a
// test's), and gives the calling thread, which handles the timers whose ticks ask for the beats, the
// priority that desktop audio gives the threads that feed it, where that can be had. When it ends, the
// output in place is closed. main makes one after the application object and before the main window, so
// that the audio thread ends before the program's clips and Qt go away.
class ProgramSound {
public:
    ProgramSound();
    ~ProgramSound();
    ProgramSound(const ProgramSound&) = delete;
    ProgramSound& operator=(const ProgramSound&) = delete;
};
}  // namespace platform
