#pragma once

#include "Form.h"
#include "FormDescription.h"
#include "platform/core/Classes.h"

#include <QApplication>
#include <QPointer>

#include <functional>

// The program's application object: the title and icon of the program, the creation of its main
// window, the message loop, and the error box in which every error that leaves a handler ends. The
// program's sound is no part of it (platform::ProgramSound).
class TApplication : public QApplication {
public:
    // Ends the process with a one-line message when there is no display to show the window on.
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // The program file's name without its folder, cut at its first full stop, with the first letter
    // in upper case and the others in lower case.
    const QString& Title() const { return title_; }
    static QString TitleFromFileName(const QString& path);

    // Creates a window of class T: the instance is stored in `reference` before it is built from
    // `description`, and its OnCreate handler runs when all its components exist. Whatever the building
    // or the handler throws is shown in the error box, and the window is created all the same. The
    // first window created is the main window.
    template <class T>
    void CreateForm(T*& reference, const FormDesc& description)
    {
        T* form = new T();
        reference = form;
        Create(*form, description);
    }

    // Shows the main window and handles events until it is closed, or until the program is asked to
    // end with SIGTERM, SIGINT or SIGHUP, which close it; returns the exit code, 0. A launcher may ask
    // for the window to open minimised with the X toolkit's option -iconic; the program has no options
    // of its own and ignores every other argument.
    int Run();

    // The error box: the message, with a full stop added when its last character sorts after ".",
    // captioned with the application title, with the error icon and one OK button. It waits for OK.
    void ShowException(const QString& message) noexcept;
    static QString ErrorBoxText(const QString& message);

    // Tests see what the error box would show without anyone having to press OK.
    using ErrorBox = std::function<void(const QString& caption, const QString& text)>;
    void SetErrorBox(ErrorBox errorBox) { errorBox_ = std::move(errorBox); }

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void Create(TForm& form, const FormDesc& description);
    // The event dispatcher (CallHandler): whatever a handler throws is shown in the error box and goes
    // no further.
    void Dispatch(const TNotifyEvent& handler, TObject* sender) noexcept;
    void HandleCurrentException() noexcept;
    void EndOnSignals();

    QString title_;
    bool iconic_ = false;
    bool ending_ = false;       // a signal asked the program to end
    QPointer<TForm> mainForm_;  // cleared when the window is destroyed
    ErrorBox errorBox_;
};

extern TApplication* Application;
