#pragma once

#include <QString>

#include <exception>

// The program's own errors. A handler that cannot go on raises one of these; the application object
// catches it where the handler was called and shows its message in the error box.
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), what_(message_.toLocal8Bit()) {}

    const QString& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString message_;
    QByteArray what_;
};

// The system refused a resource the program asked for, such as a timer.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};
