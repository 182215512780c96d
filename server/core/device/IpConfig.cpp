// The ipConfig object. A request is decoded into a copy and committed only when it is valid
// and its setter has started, so a refused request changes nothing. The setter runs its
// steps in order, each waited for; the DHCP client is sent to the background (-b), so a
// client that finds no server never holds the setter.
#include "IpConfig.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "Format.h"
#include "IpAddressText.h"
#include "JobSlot.h"
#include "ManagementShm.h"
#include "SnmpShm.h"
#include "SwitchDevice.h"

#include "tvSwitch/UniqueFd.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/frameFilters.h"
#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/seams/CommandRunner.h"
#include "tvSwitch/services.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kNoAddress = "0.0.0.0";
constexpr const char* kInterface = "eth0";

bool isNoAddress(const std::string& text)
{
    return text.compare(0, 7, kNoAddress) == 0;
}

void replyKey(int code, const char* key, const char* reference)
{
    writeEventLog(3, kLogReplyHeader, code, key, reference);
}

// The request's settings; nothing is kept when any part does not fit.
int decodeIpSettings(json_t* value, IpSettings& out)
{
    int useDhcp = 0;
    const char* address = nullptr;
    const char* netmask = nullptr;
    const char* gateway = nullptr;
    json_error_t error;
    if (json_unpack_ex(value, &error, 0, "{s:b, s:s, s:s, s:s}", "useDhcp", &useDhcp, "ipAddress", &address,
                       "subnetMask", &netmask, "gateway", &gateway)
        != 0) {
        writeEventLog(3, kLogPrivate, 6069, formatText("Error unpacking JSON! %s", error.text), "decodeIpConfig()");
        return -1;
    }
    IpSettings settings;
    settings.useDhcp = useDhcp != 0;
    bool valid = normalizeIpAddress(address, settings.ipAddress) == 0
                 && normalizeIpAddress(netmask, settings.netmask) == 0
                 && normalizeIpAddress(gateway, settings.gateway) == 0;
    // A static address reaches ifconfig and the ARP filter: both need four groups.
    if (valid && !settings.useDhcp)
        valid = isDottedQuad(settings.ipAddress) && isDottedQuad(settings.netmask) && isDottedQuad(settings.gateway);
    if (!valid) {
        replyKey(6152, "KEY_IP_INVALID", "decodeIpConfig()");
        return -1;
    }
    out = settings;
    return 0;
}

void commit(ApplicationState& state, const IpSettings& settings)
{
    state.ip.useDhcp = settings.useDhcp;
    state.ip.ipAddress = settings.ipAddress;
    state.ip.netmask = settings.netmask;
    state.ip.gateway = settings.gateway;
    state.ip.addressChanged = 1;
}

// The KEY_ message of tvSwitchTestIpConfigurationString's result, or none for 0.
int checkAddresses(const IpSettings& settings)
{
    struct Key {
        int result;
        int code;
        const char* key;
    };
    static constexpr Key keys[] = {
        {1, 6152, "KEY_IP_INVALID"},
        {2, 6207, "KEY_NETMASK_INVALID"},
        {3, 6208, "KEY_GATEWAY_INVALID"},
        {4, 6144, "KEY_GATEWAY_WRONG"},
    };
    int result = tvSwitchTestIpConfigurationString(settings.ipAddress.c_str(), settings.gateway.c_str(),
                                                   settings.netmask.c_str());
    for (const Key& key : keys)
        if (key.result == result) {
            replyKey(key.code, key.key, "setIpConfig()");
            return -1;
        }
    return 0;
}

// Starts the setter with a copy. Result: 0, or -1 when a setter still runs or no thread starts.
int writeIpConfig(const IpSettings& settings)
{
    switch (ipSetterSlot().start([copy = settings] { setIpAddressThread(copy); })) {
    case JobSlot::Start::started:
        return 0;
    case JobSlot::Start::noThread:
        writeEventLog(3, kLogPrivate, 6142, "Error creating Thread to set IP-Address", "writeIpConfig()");
        return -1;
    case JobSlot::Start::busy:
        break;
    }
    return -1;
}

bool run(const std::vector<std::string>& argv)
{
    return tvswitch::commandRunner().run(argv).exitStatus == 0;
}

void stopDhcpClient()
{
    if (!run({"pkill", "udhcpc"}))
        printConsole(6, "Info: system call failed in %s: Line %d. Seems no udhcpc app running-->No Issue\n",
                     "setIpAddressThread", __LINE__);
}

void applyStatic(const IpSettings& copy)
{
    stopDhcpClient();
    // The client's release and deconfiguration first.
    tvswitch::clockSource().sleepFor(std::chrono::seconds(3));
    bool noAddress = isNoAddress(copy.ipAddress);
    std::vector<std::string> ifconfig = {"ifconfig", kInterface, copy.ipAddress};
    if (!noAddress) {
        ifconfig.push_back("netmask");
        ifconfig.push_back(copy.netmask);
    }
    if (!run(ifconfig))
        printConsole(1, "Info: system call for ifconfig failed in %s: Line %d\n", "setIpAddressThread", __LINE__);
    if (!run({"route", "del", "default"}))
        printConsole(6,
                     "Info: system call failed in %s: Line %d: Maybe no default gateway set that could be deleted-->No Issue\n",
                     "setIpAddressThread", __LINE__);
    if (!noAddress && !isNoAddress(copy.gateway) && !run({"route", "add", "default", "gw", copy.gateway}))
        printConsole(1, "Info: Gateway adding not successfull: system call failed in %s: Line %d\n",
                     "setIpAddressThread", __LINE__);
}

void filterFailed()
{
    writeEventLog(3, kLogPublic, 6202, "Can't enable Packetfilter in Kernel!", "setIpAddressThread()");
}

// The address the ARP filter passes ("" while it is off), set by the setter thread and the
// DHCP check: the check compares the lease with it, not with the state, which a get request
// may already have refreshed.
struct ArpFilterAddress {
    std::mutex mutex;
    std::string address;
};

ArpFilterAddress& arpFilter()
{
    static ArpFilterAddress* filter = new ArpFilterAddress;
    return *filter;
}

void rememberArpFilter(const std::string& address)
{
    std::lock_guard lock(arpFilter().mutex);
    arpFilter().address = address;
}

std::string arpFilterAddress()
{
    std::lock_guard lock(arpFilter().mutex);
    return arpFilter().address;
}

} // namespace

JobSlot& ipSetterSlot()
{
    static JobSlot* slot = new JobSlot;
    return *slot;
}

void setIpAddressThread(const IpSettings& copy)
{
    QdDev* device = &switchDevice();
    if (copy.useDhcp) {
        stopDhcpClient();
        if (!run({"udhcpc", "-R", "-b", "-p", "/var/run/udhcpc.eth0.pid", "-i", kInterface}))
            printConsole(1, "Info: system call failed in %s: Line %d: udhcpc start not successfull\n",
                         "setIpAddressThread", __LINE__);
        // The lease's address is not known yet: the DHCP check sets the ARP filter.
        for (int (*disable)(QdDev*) : {disableArpIpFilter, disableUnknownBroadcastFilter, disableIpIdFilter})
            if (disable(device) < 0)
                filterFailed();
        rememberArpFilter({});
        return;
    }
    applyStatic(copy);
    auto bytes = dottedQuadBytes(copy.ipAddress);
    if (!bytes) {
        writeEventLog(3, kLogPrivate, 6203, "Error determining IP-Address!", "setIpAddressThread()");
        return;
    }
    if (enableArpIpFilter(device, bytes->data()) < 0)
        filterFailed();
    else
        rememberArpFilter(copy.ipAddress);
    if (enableUnknownBroadcastFilter(device) < 0)
        filterFailed();
    if (enableIpIdFilter(device) < 0)
        filterFailed();
}

int startupIpConfig(ApplicationState& state, int row)
{
    state.ip.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.ip.document || decodeIpConfig(state, state.ip.document.get()) != 0)
        return -1;
    int result = setIpConfig(state.ip.document.get(), state, row);
    writeManagementShm(state);
    return result;
}

int setIpConfig(json_t* request, ApplicationState& state, int)
{
    IpSettings settings;
    if (decodeIpSettings(request, settings) != 0 || checkAddresses(settings) != 0)
        return -1;
    if (writeIpConfig(settings) != 0) {
        writeEventLog(3, kLogPrivate, 6070, "Error setting IP-configuration", "setIpConfig()");
        replyKey(6153, "KEY_SETTING_IP_FAILED", "setIpConfig()");
        return -1;
    }
    commit(state, settings);
    writeSnmpIpSettings(settings.ipAddress, settings.netmask, settings.gateway);
    if (settings.useDhcp) {
        // The stored file of a DHCP configuration keeps no lease: get reports the live address.
        state.ip.ipAddress = state.ip.netmask = state.ip.gateway = kNoAddress;
        if (JsonPtr value(encodeIpConfig(state, 0)); value)
            saveConfigurationToJsonFile(state, value.get(), kIpConfigRow, kFolderConfig);
    }
    setConfiguredByWebinterface();
    return 0;
}

int getIpConfig(ApplicationState& state, int)
{
    std::string address;
    std::string mask;
    int read = getIpAddress(kInterface, address, mask);
    std::string gateway = readDefaultGateway();
    if (read != 0 && !(state.profinet.profinetEnabled && !state.ip.ipSetByDcp)) {
        writeEventLog(3, kLogPrivate, 6056, "Error reading IP-configuration!", "getIpConfig()");
        return -1;
    }
    // A lease that changed reaches PROFINET with the next publish and the SNMP agent now.
    if (state.ip.useDhcp
        && (address != state.ip.ipAddress || mask != state.ip.netmask || gateway != state.ip.gateway)) {
        state.ip.addressChanged = 1;
        writeSnmpIpSettings(address, mask, gateway);
    }
    state.ip.ipAddress = address;
    state.ip.netmask = mask;
    state.ip.gateway = gateway;
    return 0;
}

int decodeIpConfig(ApplicationState& state, json_t* value)
{
    IpSettings settings;
    if (decodeIpSettings(value, settings) != 0)
        return -1;
    commit(state, settings);
    return 0;
}

json_t* encodeIpConfig(ApplicationState& state, int)
{
    json_t* value = json_pack("{s:b, s:s, s:s, s:s, s:b, s:b}", "useDhcp", state.ip.useDhcp != 0, "ipAddress",
                              state.ip.ipAddress.c_str(), "subnetMask", state.ip.netmask.c_str(), "gateway",
                              state.ip.gateway.c_str(), "useProfinet", state.profinet.profinetEnabled != 0,
                              "useDcp", state.profinet.arStatus.rfind("On", 0) == 0);
    if (!value)
        writeEventLog(3, kLogPrivate, 6029, "Error packing data to JSON!", "encodeIpConfig()");
    return value;
}

int freeIpConfig(ApplicationState& state)
{
    state.ip.document.reset();
    return 0;
}

json_t* dhcpUpdate(json_t*, ApplicationState& state)
{
    // The lease moves the ARP filter as the 25 s check would.
    if (state.ip.useDhcp)
        CheckDhcpIpAddress(state);
    getIpConfig(state, kIpConfigRow);
    writeManagementShm(state);
    return json_object();
}

int CheckDhcpIpAddress(ApplicationState& state)
{
    std::string address;
    // A running setter sets the filters itself when it ends.
    if (ipSetterSlot().busy() || readInterfaceAddress(kInterface, address) == 0 || isNoAddress(address)
        || (address == arpFilterAddress() && address == state.ip.ipAddress))
        return 1;
    auto bytes = dottedQuadBytes(address);
    if (!bytes) {
        writeEventLog(3, kLogPrivate, 6203, "Error determining IP-Address!", "CheckDhcpIpAddress()");
        return 0;
    }
    if (enableArpIpFilter(&switchDevice(), bytes->data()) < 0) {
        writeEventLog(3, kLogPublic, 6202, "Can't enable Packetfilter in Kernel!", "CheckDhcpIpAddress()");
        return 0;
    }
    rememberArpFilter(address);
    getIpConfig(state, kIpConfigRow);
    return 1;
}

namespace {

// One address ioctl on the socket. Result: the dotted text, or none.
bool interfaceAddress(int fd, const std::string& interface, unsigned long request, std::string& out)
{
    ifreq query{};
    std::strncpy(query.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    query.ifr_addr.sa_family = AF_INET;
    if (::ioctl(fd, request, &query) != 0)
        return false;
    sockaddr_in address{};
    std::memcpy(&address, &query.ifr_addr, sizeof address);
    out = dottedText(address.sin_addr.s_addr);
    return true;
}

} // namespace

int getIpAddress(const std::string& interface, std::string& address, std::string& mask)
{
    address = mask = kNoAddress;
    tvswitch::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        writeEventLog(3, kLogPrivate, 6061, "Can't open socket!", "getIpAddress()");
        return -1;
    }
    if (!interfaceAddress(fd.get(), interface, SIOCGIFADDR, address))
        address = kNoAddress;
    if (!interfaceAddress(fd.get(), interface, SIOCGIFNETMASK, mask))
        mask = kNoAddress;
    return 0;
}

int readInterfaceAddress(const std::string& interface, std::string& address)
{
    address = kNoAddress;
    tvswitch::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd || !interfaceAddress(fd.get(), interface, SIOCGIFADDR, address)) {
        address = kNoAddress;
        return 0;
    }
    return 1;
}
