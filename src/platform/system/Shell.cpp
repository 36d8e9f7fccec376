#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

#include <cstring>

bool ShellExecute(QWidget*, const char* operation, const char* file, const char* parameters, const char* directory,
                  TShowCommand)
{
    if (operation == nullptr || std::strcmp(operation, "open") != 0 || file == nullptr || parameters != nullptr ||
        directory != nullptr)
        return false;
    const QUrl url(QString::fromUtf8(file), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    return QDesktopServices::openUrl(url);
}
