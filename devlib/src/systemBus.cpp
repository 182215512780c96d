// systemd unit control, unit state and the update service over the system bus. Unit calls
// open a connection per call; the install progress keeps one connection between calls.
#include "tvSwitch/services.h"
#include "tvSwitch/updateService.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Wraps sd-bus calls to systemd and the update service in C functions with integer results.
// sdbusSetCommand() and sdbusGetServiceStatus() open a Bus of their own and hold error and reply
// in a Call, whose destructors release everything on each return path. sdbusGetInstallProgress()
// works on the shared progressBus under progressMutex instead, because opening, reading and
// closing may fall in separate calls.
constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kSystemdPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitPathPrefix = "/org/freedesktop/systemd1/unit/";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";

// Owns a bus error, a reply and a connection for one call.
struct Call {
    // Both members start empty, so the destructor is valid even when no call was made or it failed
    // before a reply arrived.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ~Call()
    {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
};

struct Bus {
    sd_bus* bus = nullptr;
    // Flushes first, so queued messages still go out before the connection closes. A null bus, as
    // after a failed open(), is accepted.
    ~Bus() { sd_bus_flush_close_unref(bus); }
    bool open()
    {
        int r = sd_bus_open_system(&bus);
        if (r < 0) {
            std::fprintf(stderr, "Failed to connect to system bus: %s\n", std::strerror(-r));
            bus = nullptr;
            return false;
        }
        return true;
    }
};

// Prefers the text the bus reported; failures without one fall back to the negative errno in r.
// The result may point into error, so use it before the owning Call ends.
const char* errorText(const sd_bus_error& error, int r)
{
    return error.message ? error.message : std::strerror(-r);
}

std::mutex progressMutex;
// Null while no connection is open; read and changed only with progressMutex held.
sd_bus* progressBus = nullptr;

} // namespace

// Commands 0 to 2 start, stop or restart a unit, 3 resets its failed state, and 4 hands name to
// the update service's Install method. A return of 0 for a start, stop or restart means systemd
// accepted the job, not that the unit has finished changing state.
extern "C" int sdbusSetCommand(const char* name, int command)
{
    Bus bus;
    if (!bus.open())
        return -1;
    if (command < 0 || command > 4)
        return 0;
    if (!name) {
        std::fprintf(stderr, "sdbusSetCommand(): no name\n");
        return -1;
    }
    static constexpr const char* kUnitMethods[] = {"StartUnit", "StopUnit", "RestartUnit", "ResetFailedUnit"};
    // Declared after bus, so it is destroyed first and the reply is released before its
    // connection.
    Call call;
    int r;
    // These three methods take a job mode besides the unit name, hence "ss"; "replace" lets the
    // new job displace a conflicting queued one. ResetFailedUnit takes the name alone.
    if (command <= 2)
        r = sd_bus_call_method(bus.bus, kSystemd, kSystemdPath, kManager, kUnitMethods[command], &call.error,
                               &call.reply, "ss", name, "replace");
    else if (command == 3)
        r = sd_bus_call_method(bus.bus, kSystemd, kSystemdPath, kManager, kUnitMethods[command], &call.error,
                               &call.reply, "s", name);
    else
        r = sd_bus_call_method(bus.bus, tvswitch::updateService::kBusName, tvswitch::updateService::kObjectPath,
                               tvswitch::updateService::kInstallerInterface, "Install", &call.error, &call.reply, "s",
                               name);
    if (r < 0) {
        std::fprintf(stderr, "Failed to issue method call %s: %s\n", command == 4 ? "Install" : "StartUnit",
                     errorText(call.error, r));
        return -1;
    }
    return 0;
}

// Returns the index of the unit's ActiveState in kStates, so "active" gives 2 and "failed" gives
// 0. A state outside the table, such as "reloading", gives -1, as errors do. The name goes into
// the object path unchanged, so it must already be escaped for the bus: foo_2eservice for
// foo.service.
extern "C" int sdbusGetServiceStatus(const char* unit)
{
    if (!unit)
        return -1;
    Bus bus;
    if (!bus.open())
        return -1;
    // The whole path: a cut one would name another unit's object.
    std::string path = std::string(kUnitPathPrefix) + unit;
    Call call;
    char* state = nullptr;
    int r = sd_bus_get_property_string(bus.bus, kSystemd, path.c_str(), kUnitInterface, "ActiveState", &call.error,
                                       &state);
    if (r < 0)
        return -1;
    static constexpr const char* kStates[] = {"failed", "activating", "active", "deactivating", "inactive"};
    int result = -1;
    for (int i = 0; i < 5; ++i)
        if (std::strcmp(state, kStates[i]) == 0)
            result = i;
    // The library allocates this string for the caller; it is reached only after a successful
    // query.
    std::free(state);
    return result;
}

extern "C" int sdbusGetInstallProgress(int step, int32_t* depth, int32_t* percentage, char* message)
{
    struct Plan {
        bool open, read, close;
    };
    // Indexed by step: 0 opens, 1 opens and reads, 2 reads and closes, 3 does all three, 4 only
    // reads, 5 only closes. A polling caller can thus use 1, then 4 repeatedly, then 2.
    static constexpr Plan kSteps[] = {
        {true, false, false}, {true, true, false}, {false, true, true},
        {true, true, true},   {false, true, false}, {false, false, true},
    };
    if (step < 0 || step > 5)
        return 0;
    const Plan& plan = kSteps[step];
    std::lock_guard lock(progressMutex);

    // An open connection is kept, not replaced, so a repeated open step leaks nothing.
    if (plan.open && !progressBus) {
        int r = sd_bus_open_system(&progressBus);
        if (r < 0) {
            std::fprintf(stderr, "Failed to connect to system bus: %s\n", std::strerror(-r));
            progressBus = nullptr;
            return -1;
        }
        // Sends the greeting now, so the connection is on the bus from this step on.
        sd_bus_flush(progressBus);
    }
    int result = 0;
    if (plan.read) {
        Call call;
        int32_t pct = 0, dep = 0;
        const char* text = nullptr;
        // A read step without an open connection, such as step 4 before any opening step, becomes
        // -ENOTCONN and takes the same error path as a failed query.
        int r = progressBus ? sd_bus_get_property(progressBus, tvswitch::updateService::kBusName,
                                                  tvswitch::updateService::kObjectPath,
                                                  tvswitch::updateService::kInstallerInterface, "Progress",
                                                  &call.error, &call.reply, "(isi)")
                            : -ENOTCONN;
        if (r < 0) {
            std::fprintf(stderr, "Failed to issue method call: %s\n", errorText(call.error, r));
            result = r;
        } else {
            r = sd_bus_message_read(call.reply, "(isi)", &pct, &text, &dep);
            if (r < 0) {
                std::fprintf(stderr, "Failed to parse response message: %s\n", std::strerror(-r));
                text = nullptr;
            } else {
                // The outputs are optional and written only after the whole reply parsed; on
                // failure they keep the caller's values.
                if (percentage)
                    *percentage = pct;
                if (depth)
                    *depth = dep;
            }
            result = r;
        }
        // Copied here because text points into the reply, which call releases at the end of this
        // block. The caller's buffer must hold 51 bytes, 50 characters and the ending zero; a
        // failed read leaves it an empty string.
        if (message)
            std::snprintf(message, 51, "%s", text ? text : "");
    }
    // Runs even when the read failed. The unref call returns null, so a later opening step makes a
    // new connection.
    if (plan.close && progressBus)
        progressBus = sd_bus_flush_close_unref(progressBus);
    return result;
}
