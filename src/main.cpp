#include "Unit1.h"

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    application.CreateForm(Form1, Form1Description);
    return application.Run();
}
