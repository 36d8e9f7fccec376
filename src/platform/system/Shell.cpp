#include "Shell.h"

#include <QDesktopServices>
#include <QUrl>

#include <cstring>

namespace {

// The handler Qt had before; never null, since Qt hands back its own default one.
QtMessageHandler previousHandler = nullptr;

// Qt warns on standard error when it finds no browser to hand an address to. The program shows nothing
// then, and says nothing: a missing browser is the desktop's affair, not a fault of the program's.
void WithoutBrowserWarning(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("Unable to detect a web browser"))) {
        return;
    }
    previousHandler(type, context, message);
}

}  // namespace

bool ShellExecute(QWidget*, const char* operation, const char* file, const char* parameters, const char* directory,
                  TShowCommand)
{
    if (operation == nullptr || std::strcmp(operation, "open") != 0 || file == nullptr || parameters != nullptr ||
        directory != nullptr)
        return false;
    const QUrl url(QString::fromUtf8(file), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    previousHandler = qInstallMessageHandler(&WithoutBrowserWarning);
    const bool opened = QDesktopServices::openUrl(url);
    qInstallMessageHandler(previousHandler);
    return opened;
}
