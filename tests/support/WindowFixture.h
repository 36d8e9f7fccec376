#pragma once

#include "support/RecordingSoundOutput.h"
#include "support/VirtualClock.h"

#include "Unit1.h"
#include "platform/audio/MMSystem.h"
#include "platform/forms/Application.h"
#include "platform/system/Resources.h"

#include <QStringList>
#include <QtTest>

#include <memory>
#include <vector>

// A main window as the program builds it, on a virtual clock, with the error box recorded instead of
// shown. The module-level state starts as at program start.
class WindowFixture {
public:
    WindowFixture()
    {
        platform::SetTimerClock(&clock);
        auto output = std::make_unique<RecordingSoundOutput>();
        sound = output.get();
        platform::SetSoundOutput(std::move(output));
        Application->SetErrorBox(
            [this](const QString& caption, const QString& text) { errors << caption + u'|' + text; });
        Sound1 = Sound2 = Sound3 = nullptr;
        ElapsedSeconds = 0;
    }
    ~WindowFixture()
    {
        delete Form1;
        Form1 = nullptr;
        HInstance = &ProgramModule;
        Application->SetErrorBox({});
        platform::SetTimerClock(nullptr);
        platform::SetSoundOutput(platform::CreateNullSoundOutput());
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    // Builds the window from the program's resources, with one clip missing or empty if asked.
    void Create(const char* missingClip = nullptr, const char* emptyClip = nullptr)
    {
        resources.assign(ProgramModule.entries, ProgramModule.entries + ProgramModule.count);
        std::erase_if(resources, [&](const ResourceEntry& entry) {
            return missingClip != nullptr && qstricmp(entry.name, missingClip) == 0;
        });
        for (ResourceEntry& entry : resources) {
            if (emptyClip != nullptr && qstricmp(entry.name, emptyClip) == 0)
                entry.size = 0;
        }
        module = {resources.data(), resources.size()};
        HInstance = &module;
        Application->CreateForm(Form1, Form1Description);
    }

    // Shows the window and waits until it is the active one, as when the program starts.
    bool Show()
    {
        Form1->show();
        Form1->activateWindow();
        return QTest::qWaitForWindowActive(Form1);
    }

    // A click on the START/STOP button.
    static void ClickButton() { QTest::mouseClick(Form1->Image2, Qt::LeftButton, {}, QPoint(60, 15)); }

    // The user picks the entry `value` of a list, as with the mouse.
    static void Pick(TComboBox* list, int value)
    {
        list->setCurrentIndex(value - 1);
        emit list->activated(value - 1);
    }

    // Milliseconds on the virtual clock since the fixture began.
    int Ms(platform::TimePoint moment) const
    {
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(moment - clock.Start()).count());
    }
    int Ms() const { return Ms(clock.Now()); }

    // The moments (milliseconds) and clips of the playback requests so far.
    QList<int> RequestTimes() const
    {
        QList<int> times;
        for (const auto& request : sound->requests)
            times << Ms(request.due);
        return times;
    }

    // A double click as the system delivers it: a click, then a second press that arrives as a
    // double click, and its release.
    static void DoubleClick(QWidget* widget, QPoint position)
    {
        QTest::mouseClick(widget, Qt::LeftButton, {}, position);
        QMouseEvent second(QEvent::MouseButtonDblClick, position, widget->mapToGlobal(position), Qt::LeftButton,
                           Qt::LeftButton, {});
        QApplication::sendEvent(widget, &second);
        QTest::mouseRelease(widget, Qt::LeftButton, {}, position);
    }

    const void* ResourceData(const char* name) const
    {
        HRSRC resource = FindResource(&ProgramModule, name, "WAVE");
        return resource != nullptr ? resource->data : nullptr;
    }

    VirtualClock clock;
    RecordingSoundOutput* sound = nullptr;  // owned by the program's audio output slot
    QStringList errors;                     // "caption|text" of every error box

private:
    std::vector<ResourceEntry> resources;
    ResourceModule module{};
};
