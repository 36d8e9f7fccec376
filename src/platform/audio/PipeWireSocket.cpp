/*
 * Tells whether a PipeWire server could be reached by working out the socket's path from the
 * environment and asking the file system, without opening a connection.
 */
#include "PipeWireSocket.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace platform {
namespace {

bool IsSocket(const std::string& path)
{
    struct stat info = {};
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A variable set to nothing counts as unset, which also keeps name.front() off an empty string.
const char* NonEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

bool PipeWireSocketPresent() noexcept
{
    try {
        const char* remote = NonEmpty("PIPEWIRE_REMOTE");
        const std::string name = remote != nullptr ? remote : "pipewire-0";
        if (name.front() == '/') {
            return IsSocket(name);
        }
        // libpipewire's own order: the user's runtime folder, then the system-wide server's.
        for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"}) {
            if (const char* dir = NonEmpty(variable)) {
                if (IsSocket(std::string(dir) + "/" + name)) {
                    return true;
                }
                // The first folder variable that is set decides; later ones are not tried.
                break;
            }
        }
        return IsSocket("/run/pipewire/" + name);
    } catch (...) {
        return false;
    }
}

}  // namespace platform
