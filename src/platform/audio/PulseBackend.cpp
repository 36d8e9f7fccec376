#include "PulseBackend.h"

#include "WaveImage.h"

#include <ratio>

namespace platform::pulse {

bool PulseBackend::Open(RenderCore& core) noexcept
{
    core_ = &core;
    if (!connection_.Start("taktowik-audio")) {
        return false;
    }
    bool ok = false;
    {
        PulseConnection::Lock lock(connection_);
        ok = connection_.Connect({.name = "Taktowik", .iconName = "taktowik"}, kAnswerWait);
        std::uint32_t rate = 0;
        if (ok) {
            // The stream is best served at its sink's own rate, so the server converts nothing; the
            // server's default rate is what a sink that cannot be asked about would take.
            const std::optional<PulseConnection::Server> server = connection_.AskServer(kAnswerWait);
            if (server) {
                rate = server->rate;
                resumesWhereRested_ = server->pipeWire;
            }
            ok = server && rate >= kMinDeviceRate && rate <= static_cast<std::uint32_t>(kMaxWaveSampleRate);
        }
        if (ok) {
            clock_.Reset(static_cast<int>(rate));
            ok = connection_.CreateStream(rate, "music");
        }
        if (ok) {
            const int rewriteFrames = static_cast<int>(2 * kBuffer.count() * rate / std::micro::den);
            try {
                again_.assign(2 * static_cast<std::size_t>(rewriteFrames), 0.0f);
            } catch (...) {
                ok = false;
            }
            // The core serves the stream before its first block is asked for. On pipewire-pulse the graph
            // takes each block a cycle before it sounds, which is margin enough for a request that comes
            // promptly; every later beat of a run is readied an interval ahead.
            core.Start(static_cast<int>(rate), 0, rewriteFrames,
                       resumesWhereRested_ ? RenderCore::Margin::Short : RenderCore::Margin::Full);
            placingAtRest_ = false;
            // The server asks for the first block as soon as the stream is ready, before this thread asks
            // for its account: until that comes, nothing is placed by a guess of where the stream stands.
            awaitingTiming_ = true;
            awaitingSince_ = AudioClock::now();
            ok = ok && connection_.ConnectPlayback({.target = kBuffer, .request = kRequest}, kAnswerWait);
            if (ok) {
                AwaitTiming();
            }
        }
        if (ok) {
            connection_.WatchWake();
            connection_.RaiseLoopPriority(kAudioThreadPriority);
        }
    }
    if (!ok) {
        Close();
        return false;
    }
    return true;
}

bool PulseBackend::Running() noexcept
{
    if (!connection_.Started()) {
        return false;
    }
    PulseConnection::Lock lock(connection_);
    return connection_.ContextReady() && connection_.StreamReady();
}

void PulseBackend::Cork(bool cork) noexcept
{
    if (!connection_.Started()) {
        return;
    }
    PulseConnection::Lock lock(connection_);
    if (connection_.StreamReady()) {
        if (cork && placingAtRest_) {
            // The stream rests again before it was uncorked.
            placingAtRest_ = false;
            awaitingTiming_ = false;
        } else if (cork != connection_.Corked() && !placingAtRest_) {
            const bool placeFirst = !cork && resumesWhereRested_ && core_->HasRequests() &&
                                    AudioClock::now() - corkedSince_ >= kSettledRest;
            if (placeFirst && connection_.UpdateTiming(kRestingTiming)) {
                // Nothing is placed by another account until this one has come.
                placingAtRest_ = true;
                awaitingTiming_ = true;
            } else {
                SendCork(cork);
            }
        }
    }
}

void PulseBackend::Close() noexcept
{
    if (!connection_.Started()) {
        return;
    }
    // Returns once the audio thread has ended, so no block is rendered after this.
    connection_.Close();
}

}  // namespace platform::pulse

namespace platform {

std::unique_ptr<AudioBackend> CreatePulseBackend()
{
    return std::make_unique<pulse::PulseBackend>();
}

}  // namespace platform
