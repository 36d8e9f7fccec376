// The program with one of its clips missing or empty, to see a failed start-up as a user would:
//   taktowik.faulty --missing 2_wav
//   taktowik.faulty --empty 3_wav
// Built only with the tests; the released program has no such switch.

#include "Unit1.h"
#include "platform/audio/MMSystem.h"
#include "platform/forms/Application.h"
#include "platform/system/Resources.h"

#include <cstring>
#include <vector>

int main(int argc, char* argv[])
{
    std::vector<ResourceEntry> entries(ProgramModule.entries, ProgramModule.entries + ProgramModule.count);
    for (int i = 1; i + 1 < argc; i += 2) {
        const bool missing = std::strcmp(argv[i], "--missing") == 0;
        std::erase_if(entries, [&](ResourceEntry& entry) {
            if (strcasecmp(entry.name, argv[i + 1]) != 0)
                return false;
            entry.size = 0;
            return missing;
        });
    }
    const ResourceModule module{entries.data(), entries.size()};
    HInstance = &module;

    TApplication application(argc, argv);
    const platform::ProgramSound sound;
    application.CreateForm(Form1, Form1Description);
    return application.Run();
}
