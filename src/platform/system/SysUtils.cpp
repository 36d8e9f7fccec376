#include "SysUtils.h"

#include <cerrno>
#include <cstring>

namespace {

// The longest text the system may give; a longer one counts as no text at all, as it would not fit
// the message buffer of the error box.
constexpr int kMessageBufferSize = 256;

// strerror_r has two variants; each overload takes the result of one of them.
[[maybe_unused]] const char* MessageFrom(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* MessageFrom(const char* result, const char*)
{
    return result;
}

}  // namespace

QString SysErrorMessage(int code)
{
    // glibc makes up "Unknown error N" for codes it does not know; those have no text of their own.
    if (strerrordesc_np(code) == nullptr)
        return {};

    // The text in the user's language, as the C library gives it for the current locale.
    char buffer[kMessageBufferSize] = {};
    const char* text = MessageFrom(strerror_r(code, buffer, sizeof buffer), buffer);
    if (text == nullptr)
        return {};
    const QString message = QString::fromLocal8Bit(text);
    if (message.size() >= kMessageBufferSize)
        return {};
    return TrimSystemMessage(message);
}

QString TrimSystemMessage(const QString& text)
{
    qsizetype n = text.size();
    while (n > 0 && (text[n - 1].unicode() <= u' ' || text[n - 1] == u'.'))
        --n;
    return text.left(n);
}

int GetLastError()
{
    return errno;
}
