#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// SDL2's audio subsystem and one output device on it: every call this program makes to SDL's audio
// and to libasound goes through here. It opens a device for 32-bit float stereo and hands each of its
// callbacks to a Client; it knows nothing of what is rendered or when it sounds.
//
// Everything but the Client's calls is the keeper's: one thread, never two at once.
class SdlDevice {
public:
    // What the device's audio thread asks of the device's owner.
    class Client {
    public:
        // SDL's audio thread, or the thread of the driver's own server (PipeWire's): writes the next
        // `frames` frames at `out` as interleaved stereo floats. Never called while the device is paused
        // or held, nor after Close() returns.
        virtual void Fill(float* out, int frames) noexcept = 0;

    protected:
        ~Client() = default;
    };

    // What SDL opened the device with.
    struct Format {
        int rate = 0;
        int channels = 0;
        bool floatSamples = false;  // 32-bit floats in the machine's byte order.
        int frames = 0;             // Frames per callback.
    };

    SdlDevice() = default;
    // Closes what is still open.
    ~SdlDevice() { Close(); }
    SdlDevice(const SdlDevice&) = delete;
    SdlDevice& operator=(const SdlDevice&) = delete;

    // Whether the user chose SDL's driver through the environment, which then wins over ChooseDrivers().
    static bool DriverChosenByUser() noexcept;
    // SDL's drivers in its own order of preference, without the ones it takes only when asked by name
    // (the file writer and the silent one); the names live as long as the program. Empty when the list
    // cannot be made.
    static std::vector<std::string_view> Drivers() noexcept;
    // Before Start(): SDL chooses among all its drivers by itself.
    static void ChooseAnyDriver() noexcept;
    // Before Start(): SDL tries only `drivers`, in this order. False when there is none, or SDL refused.
    static bool ChooseDrivers(std::span<const std::string_view> drivers) noexcept;

    // Starts SDL's audio subsystem, which picks its driver and connects to its server now, and has the
    // server list the stream under `name`; SDL leaves the process's signals alone. False when no driver
    // starts. Close() stops it again.
    bool Start(const char* name) noexcept;
    // After Start(): the rate the default device prefers, or 0 when the system does not say.
    int PreferredRate() const noexcept;
    // After Start(): the name of the driver SDL picked, a string that lives as long as the program, or
    // nullptr while the subsystem is stopped.
    const char* DriverName() const noexcept;

    // After Start(): opens the default device, paused, for 32-bit float stereo at `rate` with `frames`
    // frames per callback, which go to `client`; only the rate may come out otherwise, the rest SDL
    // converts. False when it cannot be opened. `client` must outlive the device.
    bool Open(int rate, int frames, Client& client) noexcept;
    // Whether a device is open, from Open() to Close().
    bool IsOpen() const noexcept { return device_ != 0; }
    // What the open device took; all zero while none is open. Also read by the Client's calls.
    const Format& Obtained() const noexcept { return obtained_; }
    // Whether the open device still plays: false once its output has gone, and while none is open.
    bool Playing() const noexcept;
    // Pauses the open device or starts it again; a paused device calls no Fill() and plays silence.
    void SetPaused(bool paused) noexcept;

    // Holds the open device's lock, unless it is held already: the audio thread then waits in the lock,
    // calling no Fill(), until Release(). Only where the audio thread is SDL's own.
    void Hold() noexcept;
    // Lets go of the lock that Hold() took, if any.
    void Release() noexcept;
    // Whether Hold() holds the lock; SDL cannot be asked.
    bool Held() const noexcept { return held_; }

    // Closes the device, returning once its audio thread has ended, so no Fill() comes after it, and stops
    // the subsystem that Start() started. Does nothing for what is not open.
    void Close() noexcept;

private:
    std::uint32_t device_ = 0;  // SDL's id of the open device, or 0.
    bool started_ = false;      // Whether Start() started the subsystem, which Close() stops once.
    bool held_ = false;
    Format obtained_{};
};

}  // namespace platform
