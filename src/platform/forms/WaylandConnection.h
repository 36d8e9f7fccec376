#pragma once

namespace platform {

// On Wayland, readies Qt's connection to the compositor for its teardown, so that the program ends
// after its window has closed; to be called once the event loop has ended, just before the application
// object goes. Does nothing on other platforms.
void ReadyWaylandConnectionForTeardown();

}  // namespace platform
