#pragma once

namespace platform {

// On a Wayland desktop whose compositor leaves the window's frame to the program, has the program's
// windows drawn with its own title bar: the title, a minimise and a close button, and no maximise
// button, since the window has a fixed size. A decoration the user chose (QT_WAYLAND_DECORATION) wins.
// Call once the application object exists, before any window is shown.
void UseOwnWaylandDecoration();

}  // namespace platform
