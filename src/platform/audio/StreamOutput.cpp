#include "StreamOutput.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {
// How often a resting stream on a lesser backend makes way for another try of the first one.
constexpr std::chrono::seconds kPreferredRetry{10};
}  // namespace

struct StreamOutput::Keeper {
    Keeper(const Settings& s, std::vector<std::unique_ptr<AudioBackend>> b)
            : settings(s), backends(std::move(b)), core(s.render)
    {
        core.SetRestNotifier(&Keeper::RestWanted, this);
    }

    void Run();
    void Open();
    void Close();
    void Rest();
    void Resume();
    bool RestDue() const noexcept
    {
        return open != nullptr && !resting.load(std::memory_order_acquire) && canRest && core.WantsRest();
    }
    static void RestWanted(void* self) noexcept { static_cast<Keeper*>(self)->wake.notify_one(); }
    void WakeIfResting() noexcept;
    // Whether a backend before the open one may find its output now.
    bool BetterReachable() const noexcept;

    const Settings settings;
    const std::vector<std::unique_ptr<AudioBackend>> backends;
    RenderCore core;

    std::atomic<bool> resting{false};
    std::atomic<const char*> backendName{""};
    std::atomic<std::uint64_t> opens{0};
    std::atomic<std::uint64_t> rests{0};

    // The keeper's own, apart from what `mutex` guards.
    AudioBackend* open = nullptr;
    std::chrono::steady_clock::time_point openedAt{};
    bool canRest = false;

    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool finished = false;  // Set by the keeper as its last act.
    bool firstAttemptDone = false;
    bool resumeRequested = false;
    std::thread thread;
    Keeper* nextAbandoned = nullptr;
};

void StreamOutput::Keeper::Run()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        const bool resume = resumeRequested;
        resumeRequested = false;
        lock.unlock();
        if (resume) {
            Resume();
        }
        if (open != nullptr && !open->Running()) {
            Close();
        }
        // A stream on a backend other than the first one came from a moment when the first one found no
        // output (a sound server still starting, say); while it rests, the first one is asked again now
        // and then, so that the program does not stay on the lesser one for the rest of its run.
        if (open != nullptr && resting.load(std::memory_order_acquire) && BetterReachable() &&
            std::chrono::steady_clock::now() - openedAt >= kPreferredRetry) {
            Close();
        }
        if (open == nullptr) {
            Open();
        }
        if (RestDue()) {
            Rest();
        }
        lock.lock();
        if (!firstAttemptDone) {
            firstAttemptDone = true;
            wake.notify_all();
        }
        wake.wait_for(lock, settings.checkInterval, [this] { return stopping || resumeRequested || RestDue(); });
    }
    lock.unlock();
    Close();
    lock.lock();
    finished = true;
    wake.notify_all();
}

bool StreamOutput::Keeper::BetterReachable() const noexcept
{
    for (const auto& backend : backends) {
        if (backend.get() == open) {
            return false;
        }
        if (backend->Reachable()) {
            return true;
        }
    }
    return false;
}

void StreamOutput::Keeper::Open()
{
    for (const auto& backend : backends) {
        if (backend->Open(core)) {
            open = backend.get();
            openedAt = std::chrono::steady_clock::now();
            canRest = open->Can().rests;
            resting.store(false, std::memory_order_release);
            backendName.store(open->Name(), std::memory_order_release);
            opens.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    // A backend may have started the core before it failed.
    core.Start(0);
}

void StreamOutput::Keeper::Close()
{
    if (open == nullptr) {
        return;
    }
    backendName.store("", std::memory_order_release);
    Resume();
    open->Close();
    open = nullptr;
    core.Start(0);
}

void StreamOutput::Keeper::Rest()
{
    open->Rest();
    resting.store(true, std::memory_order_seq_cst);
    rests.fetch_add(1, std::memory_order_relaxed);
    // Play() may have posted a request after the core last looked and before `resting` was set, and
    // then seen `resting` still false; that request must not wait for the next one.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (core.HasRequests()) {
        Resume();
    }
}

void StreamOutput::Keeper::Resume()
{
    if (!resting.load(std::memory_order_acquire)) {
        return;
    }
    resting.store(false, std::memory_order_release);
    core.Resumed();
    open->Resume();
}

void StreamOutput::Keeper::WakeIfResting() noexcept
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!resting.load(std::memory_order_seq_cst)) {
        return;
    }
    // The keeper holds this mutex only for a few instructions at a time, never across a backend call.
    {
        std::lock_guard lock(mutex);
        resumeRequested = true;
    }
    wake.notify_one();
}

StreamOutput::StreamOutput(const Settings& settings, std::vector<std::unique_ptr<AudioBackend>> backends)
        : keeper_(std::make_unique<Keeper>(settings, std::move(backends)))
{
    Keeper& keeper = *keeper_;
    keeper.thread = std::thread([&keeper] { keeper.Run(); });
    std::unique_lock lock(keeper.mutex);
    keeper.wake.wait_for(lock, settings.firstOpenWait, [&keeper] { return keeper.firstAttemptDone; });
}

StreamOutput::~StreamOutput()
{
    Keeper& keeper = *keeper_;
    std::unique_lock lock(keeper.mutex);
    keeper.stopping = true;
    keeper.wake.notify_all();
    if (keeper.wake.wait_for(lock, keeper.settings.stopWait, [&keeper] { return keeper.finished; })) {
        lock.unlock();
        keeper.thread.join();
        return;
    }
    // Closing the stream waits for the sound server, and a server that has stopped answering (one
    // that is suspended, say) would keep the program from ever ending. The keeper is left to finish on
    // its own or to end with the process, and what it works on stays alive for it, to the end: a list
    // that is never destroyed keeps it, so it is not reported as a leak either.
    lock.unlock();
    keeper.thread.detach();
    static Keeper* abandoned = nullptr;
    keeper.nextAbandoned = abandoned;
    abandoned = keeper_.release();
}

void StreamOutput::Play(std::span<const std::byte> image, AudioClock::time_point due) noexcept
{
    keeper_->core.Post(image, due);
    Wake();
}

void StreamOutput::Expect(std::span<const std::byte> image, AudioClock::time_point due) noexcept
{
    keeper_->core.Expect(image, due);
    Wake();
}

void StreamOutput::ForgetExpected() noexcept
{
    keeper_->core.Forget();
    Wake();
}

void StreamOutput::Wake() noexcept
{
    // Every backend is told, since only the keeper knows which one is open; the others ignore it.
    for (const auto& backend : keeper_->backends) {
        backend->Wake();
    }
    keeper_->WakeIfResting();
}

void StreamOutput::KeepRunning(bool on) noexcept
{
    keeper_->core.KeepRunning(on);
}

int StreamOutput::DeviceRate() const noexcept
{
    return keeper_->core.Rate();
}

bool StreamOutput::IsResting() const noexcept
{
    return keeper_->resting.load(std::memory_order_acquire);
}

const char* StreamOutput::BackendName() const noexcept
{
    return keeper_->backendName.load(std::memory_order_acquire);
}

StreamOutput::Counters StreamOutput::GetCounters() const noexcept
{
    Counters counters;
    counters.render = keeper_->core.GetCounters();
    counters.opens = keeper_->opens.load(std::memory_order_relaxed);
    counters.rests = keeper_->rests.load(std::memory_order_relaxed);
    return counters;
}

}  // namespace platform
