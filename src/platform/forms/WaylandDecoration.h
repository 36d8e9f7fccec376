#pragma once

namespace platform {

// On Wayland, gives the windows the program's own title bar (no maximise) unless QT_WAYLAND_DECORATION names one.
void UseOwnWaylandDecoration();

}  // namespace platform
