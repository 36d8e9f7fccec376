#pragma once

#include <QString>

// The system's text for an error code (an errno value), as the error box shows it: the text is cut
// after its last character that is neither a control character, a blank nor a full stop, so that the
// box can add its own full stop. A code for which the system has no text gives an empty message.
QString SysErrorMessage(int code);

// The trimming that SysErrorMessage applies to a system text.
QString TrimSystemMessage(const QString& text);

// The error code left by the last system call that failed on this thread.
int GetLastError();
