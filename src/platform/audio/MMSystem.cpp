#include "MMSystem.h"

#include "SoundOutput.h"
#include "platform/core/Events.h"
#include "platform/system/Priority.h"
#include "platform/system/Resources.h"
#include "platform/system/Timers.h"

#include <optional>
#include <span>

namespace {
std::unique_ptr<platform::SoundOutput> output;
// The timer whose next tick a clip is readied for, and that clip.
const TTimer* readiedFor = nullptr;
std::span<const std::byte> readiedImage;
// A clip played by a handler outside any tick, and the event it belongs to: if the same handler goes
// on to start a timer, the clip opens that timer's beat.
std::span<const std::byte> openingImage;
std::optional<platform::TimePoint> openingEvent;

void Ready(const TTimer& timer, std::span<const std::byte> image, platform::TimePoint tick)
{
    readiedFor = &timer;
    readiedImage = image;
    output->Expect(image, tick);
}

// A clip readied for a timer's next tick follows that tick when a new interval moves it, and is
// withdrawn once the tick will not come: the timer has stopped or is going.
//
// A handler that plays a sound and then starts a timer (START) has begun a beat that the timer's
// ticks go on with, so that clip is readied for the timer's first tick as well: otherwise the one beat
// of the exercise left to the thread's lateness would be that first tick. Only the first timer the
// handler starts takes it.
void FollowTimerSchedule(const TTimer& timer)
{
    if (&timer != readiedFor) {
        const std::optional<platform::TimePoint> first = timer.NextTick();
        if (readiedFor == nullptr && first && openingEvent == platform::EventTime()) {
            Ready(timer, openingImage, *first);
            openingEvent.reset();
        }
        return;
    }
    if (const std::optional<platform::TimePoint> next = timer.NextTick()) {
        output->Expect(readiedImage, *next);
        return;
    }
    readiedFor = nullptr;
    output->ForgetExpected();
}

// The nice level sound servers give their main threads; RealtimeKit grants it to ordinary users.
constexpr int kUserInterfaceNice = -11;
}  // namespace

namespace platform {

void SetSoundOutput(std::unique_ptr<SoundOutput> newOutput)
{
    output = std::move(newOutput);
    readiedFor = nullptr;
    openingEvent.reset();
    if (output == nullptr) {
        SetTimersRunningListener(nullptr);
        SetTimerScheduleListener(nullptr);
        return;
    }
    // The beats of a timed exercise keep their exact distance only while the stream runs without a
    // break, so it runs for as long as the program keeps time.
    output->KeepRunning(AnyTimerRunning());
    SetTimersRunningListener([](bool running) { output->KeepRunning(running); });
    SetTimerScheduleListener(FollowTimerSchedule);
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
        readiedFor = nullptr;
        openingEvent.reset();
        return sound == nullptr;
    }
    const std::span<const std::byte> image{static_cast<const std::byte*>(sound),
                                           reinterpret_cast<const std::byte*>(resource->data) + resource->size};
    output->Play(image, due);
    // A sound played at a timer's tick is played again at its next tick, as a beat is: readied now,
    // that beat keeps its frame even when this thread gets to the tick late. A sound played outside a
    // tick replaces whatever was readied after it, and may open a beat (FollowTimerSchedule).
    const TTimer* timer = platform::CurrentTimer();
    const std::optional<platform::TimePoint> next = timer != nullptr ? timer->NextTick() : std::nullopt;
    readiedFor = nullptr;
    openingEvent.reset();
    if (next)
        Ready(*timer, image, *next);
    else if (timer == nullptr) {
        openingImage = image;
        openingEvent = due;
    }
    return true;
}
