#pragma once

namespace platform {

// Whether a PipeWire server's socket stands where libpipewire connects: PIPEWIRE_REMOTE, else
// "pipewire-0" in the user's runtime folder and then in the system's. Any thread; costs a stat or two.
// Without a socket there is no PipeWire to reach, while asking libpipewire (ours or SDL's) would first
// load its configuration, and complain on standard error on a system that has none installed.
bool PipeWireSocketPresent() noexcept;

}  // namespace platform
