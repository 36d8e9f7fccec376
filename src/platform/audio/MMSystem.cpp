#include "MMSystem.h"

#include "BeatSchedule.h"
#include "SoundOutput.h"
#include "platform/core/Events.h"
#include "platform/system/Priority.h"
#include "platform/system/Resources.h"

#include <optional>
#include <span>

namespace {
std::unique_ptr<platform::SoundOutput> output;
// The beats readied on that output.
std::optional<platform::BeatSchedule> schedule;

// The nice level sound servers give their main threads; RealtimeKit grants it to ordinary users.
constexpr int kUserInterfaceNice = -11;
}  // namespace

namespace platform {

void SetSoundOutput(std::unique_ptr<SoundOutput> newOutput)
{
    SetTimerHook(nullptr);
    schedule.reset();
    output = std::move(newOutput);
    if (output == nullptr)
        return;
    schedule.emplace(*output);
    SetTimerHook([](const TimerChange& change) { schedule->TimerChanged(change); });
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
        schedule->Played({}, due);
        return sound == nullptr;
    }
    const std::span<const std::byte> image{static_cast<const std::byte*>(sound),
                                           reinterpret_cast<const std::byte*>(resource->data) + resource->size};
    output->Play(image, due);
    schedule->Played(image, due);
    return true;
}
