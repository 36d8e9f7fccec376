#include "Unit1.h"
#include "platform/audio/MMSystem.h"
#include "platform/forms/Application.h"

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    // Opened once the application object has found a display, and closed before it goes.
    const platform::ProgramSound sound;
    application.CreateForm(Form1, Form1Description);
    return application.Run();
}
