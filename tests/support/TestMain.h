#pragma once

#include "platform/audio/MMSystem.h"
#include "platform/audio/SoundOutput.h"
#include "platform/forms/Application.h"

#include <QtTest>

// The main of a test program: the application object on Qt's offscreen platform, with a silent audio
// output so that no test opens a sound device by accident.
#define TAKTOWIK_TEST_MAIN(TestClass)                                                                                  \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                                            \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                                                   \
        platform::SetSoundOutput(platform::CreateNullSoundOutput());                                                   \
        TApplication application(argc, argv);                                                                          \
        TestClass test;                                                                                                \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
