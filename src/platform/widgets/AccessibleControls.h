#pragma once

// Makes the program's controls (Controls.h) and the windows' notifications (Announcement.h) known to
// screen readers; the application object calls it once.
void InstallAccessibleControls();
