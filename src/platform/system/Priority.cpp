#include "Priority.h"

#include <dbus/dbus.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace platform {
namespace {

// How long a RealtimeKit call may keep the thread waiting; the answer comes within milliseconds.
constexpr int kBusTimeoutMs = 1000;
// How long a real-time thread may run without sleeping before the kernel stops it: far above the
// fraction of a millisecond an audio block takes, and at RealtimeKit's usual ceiling.
constexpr rlim_t kRealtimeCpuMicroseconds = 200000;

std::uint64_t CurrentThreadId() noexcept
{
    return static_cast<std::uint64_t>(syscall(SYS_gettid));
}

// Calls one of RealtimeKit's methods for the calling thread; true when it answered without an error.
bool AskRealtimeKit(const char* method, int dbusType, const void* priority) noexcept
{
    DBusError error;
    dbus_error_init(&error);
    // A private connection, closed again at once, so the program holds no bus connection it does not use.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (bus == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    bool granted = false;
    if (DBusMessage* call = dbus_message_new_method_call(
            "org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1", "org.freedesktop.RealtimeKit1", method)) {
        const dbus_uint64_t thread = CurrentThreadId();
        if (dbus_message_append_args(call, DBUS_TYPE_UINT64, &thread, dbusType, priority, DBUS_TYPE_INVALID)) {
            if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kBusTimeoutMs, &error)) {
                granted = !dbus_set_error_from_message(&error, reply);
                dbus_message_unref(reply);
            }
        }
        dbus_message_unref(call);
    }
    dbus_error_free(&error);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return granted;
}

}  // namespace

bool MakeCurrentThreadRealtime(int priority) noexcept
{
    sched_param param{};
    param.sched_priority = priority;
    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) {
        return true;
    }
    // RealtimeKit serves only processes that limit the CPU time their real-time threads may take.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeCpuMicroseconds)) {
        limit.rlim_cur = limit.rlim_max = kRealtimeCpuMicroseconds;
        if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
            return false;
        }
    }
    const dbus_uint32_t value = static_cast<dbus_uint32_t>(priority);
    return AskRealtimeKit("MakeThreadRealtime", DBUS_TYPE_UINT32, &value);
}

bool MakeCurrentThreadHighPriority(int nice) noexcept
{
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), nice) == 0) {
        return true;
    }
    const dbus_int32_t value = nice;
    return AskRealtimeKit("MakeThreadHighPriority", DBUS_TYPE_INT32, &value);
}

}  // namespace platform
