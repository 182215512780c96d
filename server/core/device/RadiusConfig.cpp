// The radiusConfig object. The shared key is configuration: it goes to the 802.1X daemon, the
// stored file (0600) and replies, never into an event, console line or journal entry.
#include "RadiusConfig.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "Format.h"
#include "Smi8021xRequests.h"
#include "SmiClient.h"
#include "SmiErrors.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/services.h"

#include <cstring>
#include <limits>

namespace {

constexpr size_t kIpKept = 15;
constexpr size_t kKeyKept = 127;
constexpr uint32_t kPortControl = 3;
constexpr uint32_t kWaitBeforeApplyUs = 1'000'000;
constexpr int kBitmapPorts = 16;
constexpr const char* kOlderFormText = "Expected true or false, got integer";

// The settings a decode gives; applied and kept only as a whole.
struct RadiusSettings {
    int enable = 0;
    std::string ip;
    int port = 0;
    std::string key;
    int retries = 0;
    int timeout = 0;
    int switchports = 0;
};

RadiusSettings settingsOf(const RadiusData& r)
{
    return {r.radius_enable, r.radius_ip, r.radius_port, r.radius_key, r.radius_max_retries, r.radius_timeout,
            r.radius_switchports};
}

void keep(RadiusData& r, const RadiusSettings& s)
{
    r.radius_enable = s.enable;
    r.radius_ip = s.ip;
    r.radius_port = s.port;
    r.radius_key = s.key;
    r.radius_max_retries = static_cast<uint16_t>(s.retries);
    r.radius_timeout = s.timeout;
    r.radius_switchports = static_cast<uint16_t>(s.switchports);
}

bool fitsSixteenBits(int value)
{
    return value >= 0 && value <= std::numeric_limits<uint16_t>::max();
}

// The request's result: 0, or the failure logged (the request's name and the code's) and -1.
int checked(int result, const char* request)
{
    if (result == 0)
        return 0;
    char name[smi::kErrorNameSize];
    writeEventLog(3, kLogPrivate, 35043,
                  formatText("Error configuring Protocol! %s: %s", request, smi_error_to_name(result, name)),
                  "setRadiusConfig()");
    return -1;
}

// The external port numbers of the device's front ports, by port index; 0 for none.
int externalNumber(int index)
{
    if (!tvswitch::isFrontPort(index))
        return 0;
    int number = deviceInfo.portMapping[index];
    return number >= 1 && number <= deviceInfo.numberOfExternalPorts && number <= kBitmapPorts ? number : 0;
}

// Port control on the ports of the bitmap, removed on the others (all of them when off).
int applyPorts(const ApplicationState& state, const RadiusSettings& s)
{
    for (int index = 0; index <= tvswitch::highestPortIndex(); ++index) {
        int number = externalNumber(index);
        if (number == 0)
            continue;
        const char* port = state.server.interfaceNames[index].c_str();
        bool on = s.enable && (s.switchports & (1 << (number - 1))) != 0;
        int result = on ? checked(smi_8021x_set_port_control(smiClient, port, kPortControl), "smi_8021x_set_port_control")
                        : checked(smi_8021x_unset_port_control(smiClient, port), "smi_8021x_unset_port_control");
        if (result != 0)
            return -1;
    }
    return 0;
}

// The server the daemon holds is deleted; it counts as gone whatever the daemon answers, so a
// daemon that lost it does not keep every later set from adding the new one.
int deleteAppliedServer(RadiusData& r)
{
    if (!r.serverApplied)
        return 0;
    r.serverApplied = false;
    return checked(smi_8021x_delete_radius_server(smiClient, r.appliedIp.c_str(), static_cast<uint32_t>(r.appliedPort)),
                   "smi_8021x_delete_radius_server");
}

int applyRadius(ApplicationState& state, const RadiusSettings& s)
{
    RadiusData& r = state.radius;
    if (!s.enable) {
        if (applyPorts(state, s) != 0 || checked(smi_8021x_disable_system_auth(smiClient), "smi_8021x_disable_system_auth") != 0)
            return -1;
        return deleteAppliedServer(r);
    }
    waitUs(kWaitBeforeApplyUs);
    if (r.serverApplied && (r.appliedIp != s.ip || r.appliedPort != s.port) && deleteAppliedServer(r) != 0)
        return -1;
    if (checked(smi_8021x_add_radius_server(smiClient, s.ip.c_str(), static_cast<uint32_t>(s.port), s.key.c_str(),
                                            static_cast<uint16_t>(s.retries), static_cast<uint32_t>(s.timeout)),
                "smi_8021x_add_radius_server")
        != 0)
        return -1;
    r.serverApplied = true;
    r.appliedIp = s.ip;
    r.appliedPort = s.port;
    if (checked(smi_8021x_enable_system_auth(smiClient), "smi_8021x_enable_system_auth") != 0)
        return -1;
    return applyPorts(state, s);
}

// The decoded settings, or -1 after event 35069.
int decodeSettings(json_t* value, RadiusSettings& s)
{
    const char* ip = nullptr;
    const char* key = nullptr;
    json_error_t error;
    int result = json_unpack_ex(value, &error, 0, "{s:b,s:s,s:i,s:s,s:i,s:i,s:i}", "radius_enable", &s.enable,
                                "radius_ip", &ip, "radius_port", &s.port, "radius_key", &key, "radius_max_retries",
                                &s.retries, "radius_timeout", &s.timeout, "radius_switchports", &s.switchports);
    if (result != 0 && std::strstr(error.text, kOlderFormText) != nullptr) {
        tvSwitch_journal_print(6, "Error unpacking radiusConfig.json, unpack with old Formatstring %s %d\n",
                               "decodeRadiusConfig", 75);
        result = json_unpack_ex(value, &error, 0, "{s:i,s:s,s:i,s:s,s:i,s:i,s:i}", "radius_enable", &s.enable,
                                "radius_ip", &ip, "radius_port", &s.port, "radius_key", &key, "radius_max_retries",
                                &s.retries, "radius_timeout", &s.timeout, "radius_switchports", &s.switchports);
        s.enable = s.enable != 0;
    }
    // Numbers that do not fit their 16-bit fields would be cut into other ones.
    if (result == 0 && (!fitsSixteenBits(s.retries) || !fitsSixteenBits(s.switchports))) {
        std::snprintf(error.text, sizeof error.text, "%s", "Value out of range");
        result = -1;
    }
    if (result != 0) {
        writeEventLog(3, kLogPrivate, 35069, formatText("Error unpacking JSON! %s", error.text), "decodeRadiusConfig()");
        return -1;
    }
    s.ip = std::string(ip).substr(0, kIpKept);
    s.key = std::string(key).substr(0, kKeyKept);
    return 0;
}

} // namespace

int startupRadiusConfig(ApplicationState& state, int row)
{
    if (loadObjectDocument(state, row, state.radius.document) != 0)
        return -1;
    // A refusal has its event; the server starts all the same.
    applyRadius(state, settingsOf(state.radius));
    return 0;
}

int setRadiusConfig(json_t* value, ApplicationState& state, int)
{
    RadiusSettings s;
    if (decodeSettings(value, s) != 0)
        return -1;
    if (applyRadius(state, s) != 0)
        return -1;
    keep(state.radius, s);
    return 0;
}

int getRadiusConfig(ApplicationState& state, int row)
{
    return state.radius.document ? 0 : loadObjectDocument(state, row, state.radius.document);
}

int decodeRadiusConfig(ApplicationState& state, json_t* value)
{
    RadiusSettings s;
    if (decodeSettings(value, s) != 0)
        return -1;
    keep(state.radius, s);
    return 0;
}

json_t* encodeRadiusConfig(ApplicationState& state, int)
{
    const RadiusData& r = state.radius;
    json_t* value = json_pack("{s:b,s:s,s:i,s:s,s:i,s:i,s:i}", "radius_enable", r.radius_enable, "radius_ip",
                              r.radius_ip.c_str(), "radius_port", r.radius_port, "radius_key", r.radius_key.c_str(),
                              "radius_max_retries", r.radius_max_retries, "radius_timeout", r.radius_timeout,
                              "radius_switchports", r.radius_switchports);
    if (!value)
        writeEventLog(3, kLogPrivate, 35029, "Error packing data to JSON!", "encodeRadiusConfig()");
    return value;
}

int freeRadiusConfig(ApplicationState& state)
{
    state.radius.document.reset();
    return 0;
}
