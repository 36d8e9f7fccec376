#include "MMSystem.h"

#include "SoundOutput.h"
#include "platform/core/Events.h"
#include "platform/system/Priority.h"
#include "platform/system/Resources.h"
#include "platform/system/Timers.h"

namespace {
std::unique_ptr<platform::SoundOutput> output;

// The nice level sound servers give their main threads; RealtimeKit grants it to ordinary users.
constexpr int kUserInterfaceNice = -11;
}  // namespace

namespace platform {

void SetSoundOutput(std::unique_ptr<SoundOutput> newOutput)
{
    output = std::move(newOutput);
    if (output == nullptr) {
        SetTimersRunningListener(nullptr);
        SetTimerScheduleListener(nullptr);
        return;
    }
    // The beats of a timed exercise keep their exact distance only while the stream runs without a
    // break, so it runs for as long as the program keeps time.
    output->KeepRunning(AnyTimerRunning());
    SetTimersRunningListener([](bool running) { output->KeepRunning(running); });
    // A clip readied for a timer's next tick is withdrawn once that tick will not come as planned.
    SetTimerScheduleListener([] { output->ForgetExpected(); });
}

SoundOutput* CurrentSoundOutput()
{
    return output.get();
}

ProgramSound::ProgramSound()
{
    // The audio output opens its device now, so that the first beat does not wait for the sound
    // server.
    if (output == nullptr)
        SetSoundOutput(CreateSoundOutput());
    // This thread handles the timers whose ticks ask for the beats, so it gets the priority that
    // desktop audio gives the threads that feed it, where that can be had: a busy desktop then
    // delays a tick by a fraction of a millisecond rather than by several. The output's threads start
    // first, so that they do not take this level over.
    MakeCurrentThreadHighPriority(kUserInterfaceNice);
}

ProgramSound::~ProgramSound()
{
    SetSoundOutput(nullptr);
}

}  // namespace platform

bool sndPlaySound(const void* sound, unsigned flags)
{
    if (flags != (SND_ASYNC | SND_NODEFAULT | SND_MEMORY) || output == nullptr)
        return false;
    const platform::TimePoint due = platform::EventTime();
    // The image is handed over by its first byte alone; the resource that holds it tells how far it
    // may be read. An image of unknown extent is not played, and it still cuts off the clip sounding.
    const ResourceEntry* resource = FindResourceContaining(HInstance, sound);
    if (resource == nullptr) {
        output->Play({}, due);
        return sound == nullptr;
    }
    const auto* first = static_cast<const std::byte*>(sound);
    const auto* end = reinterpret_cast<const std::byte*>(resource->data) + resource->size;
    output->Play({first, end}, due);
    // A sound played at a timer's tick is played again at its next tick, as a beat is: readied now,
    // that beat keeps its frame even when this thread gets to the tick late.
    if (const std::optional<platform::TimePoint> next = platform::NextTickOfCurrentTimer())
        output->Expect({first, end}, *next);
    return true;
}
