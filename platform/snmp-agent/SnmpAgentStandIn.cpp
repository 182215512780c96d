// Stand-in for the SNMP agent extension on "/zulSnmpInterface": raises reset requests,
// dumps the device part as JSON, or holds the device mutex until it is killed.
//   tv-snmp-agent request BITS   OR BITS into the request word; both reset words become 1
//   tv-snmp-agent dump           one JSON line of the device part
//   tv-snmp-agent hold           lock the device mutex, print "held", wait for a signal
#include "tvSwitch/layouts/SnmpSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string text(const char* field, size_t size)
{
    std::string out;
    for (size_t i = 0; i < size && field[i]; ++i) {
        auto c = static_cast<unsigned char>(field[i]);
        if (c == '"' || c == '\\')
            out += '\\';
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    return "\"" + out + "\"";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: tv-snmp-agent request BITS | dump | hold\n");
        return 2;
    }
    auto* segment = static_cast<SnmpInterface*>(getSnmpInterfacePtr());
    if (!segment)
        return 1;
    std::string verb = argv[1];
    if (verb == "request" && argc == 3) {
        tvswitch::SharedMutexGuard lock(&segment->deviceMutex);
        segment->requestBits |= static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
        segment->shieldingResetWord = 1;
        segment->counterResetWord = 1;
        return 0;
    }
    if (verb == "dump") {
        tvswitch::SharedMutexGuard lock(&segment->deviceMutex);
        const SnmpInterface& s = *segment;
        std::printf("{\"requestBits\":%u,\"shieldingResetWord\":%d,\"counterResetWord\":%d,\"ipAddress\":%s,"
                    "\"netmask\":%s,\"gateway\":%s,\"deviceType\":%s,\"serialNumber\":%s,\"hardwareVersion\":%s,"
                    "\"softwareVersion\":%s,\"numberOfExternalPorts\":%d}\n",
                    s.requestBits, s.shieldingResetWord, s.counterResetWord, text(s.ipAddress, sizeof s.ipAddress).c_str(),
                    text(s.netmask, sizeof s.netmask).c_str(), text(s.gateway, sizeof s.gateway).c_str(),
                    text(s.deviceType, sizeof s.deviceType).c_str(), text(s.serialNumber, sizeof s.serialNumber).c_str(),
                    text(s.hardwareVersion, sizeof s.hardwareVersion).c_str(),
                    text(s.softwareVersion, sizeof s.softwareVersion).c_str(), s.numberOfExternalPorts);
        return 0;
    }
    if (verb == "hold") {
        if (tvswitch::lockSharedMutex(&segment->deviceMutex) != 0)
            return 1;
        std::printf("held\n");
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    std::fprintf(stderr, "tv-snmp-agent: unknown command %s\n", verb.c_str());
    return 2;
}
