#pragma once

class QWidget;

enum TShowCommand { SW_SHOWNORMAL = 1 };

// Hands `file`, a web address, to the desktop's default handler for its scheme (normally the user's
// browser) with the operation "open". The address goes to the handler as one argument, never through
// a shell's command line. `owner` is the window the request comes from; parameters and a working
// directory are not supported and must be null. Returns whether a handler took the address; the
// program may ignore the result, and nothing is shown when no handler exists.
bool ShellExecute(QWidget* owner, const char* operation, const char* file, const char* parameters,
                  const char* directory, TShowCommand show);
