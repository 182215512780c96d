// One engine on a recording platform with a captured trace, for unit tests: ports 0 to 10,
// CPU port 10, front-panel numbers 1 to 10, base MAC 02:00:00:00:00:00. For one test
// thread: the trace log is appended from inside engine calls without a lock of its own.
#pragma once

#include "MrpApi.h"
#include "MrpStack.h"
#include "RecordingPlatform.h"

#include "tvSwitch/fakes/FakeClock.h"

#include <memory>
#include <string>
#include <vector>

// Tests drive the engine through EngineFixture, whose sink copies each trace line into this log,
// where it can be searched by substring. The fixture builds the stack on a recording platform with
// the facts from testFacts; startEnabled comes before the create helpers, and testUuid supplies
// distinct domain names.
struct TraceLog {
    std::vector<std::pair<int, std::string>> lines;
    // Counts matching lines, not occurrences: a line holding the text twice adds 1.
    int count(const std::string& part) const
    {
        int n = 0;
        for (auto& l : lines)
            n += l.second.find(part) != std::string::npos;
        return n;
    }
    // Priority of the first matching line, or -1 when none matches.
    int priorityOf(const std::string& part) const
    {
        for (auto& l : lines)
            if (l.second.find(part) != std::string::npos)
                return l.first;
        return -1;
    }
    std::string all() const
    {
        std::string s;
        for (auto& l : lines)
            s += l.second;
        return s;
    }
};

inline MrpDeviceFacts testFacts(int externalPorts = 8)
{
    MrpDeviceFacts f;
    f.maxPortIndex = 10;
    f.cpuPort = 10;
    f.numberOfExternalPorts = externalPorts;
    // Ports 0 to 9 map to 1 to 10; CPU port 10 keeps 0.
    for (int p = 0; p < 10; ++p)
        f.portMapping[p] = p + 1;
    const uint8_t base[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::copy(base, base + 6, f.baseMac);
    return f;
}

inline Uuid testUuid(uint8_t n) { return Uuid{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, n}}; }

struct EngineFixture {
    explicit EngineFixture(int externalPorts = 8) : stack(std::make_unique<MrpStack>(platform, testFacts(externalPorts)))
    {
        // The sink captures this, so the fixture must stay at its address while the engine can
        // trace.
        stack->trace.sink = [this](int priority, const char* text) { log.lines.emplace_back(priority, text); };
    }
    void startEnabled()
    {
        MRP_Api_T_start(*stack);
        MRP_Api_T_setEnabled(*stack, 1);
    }
    int createManager(Uuid u, uint16_t p1 = 0, uint16_t p2 = 1, uint16_t vlan = 0, const MrpManagerParams& m = {},
                      uint8_t ringEvents = 1)
    {
        return MRP_Api_T_createManager(*stack, u, p1, p2, vlan, 0x8000, m.topChgT, m.topNRmax, m.tstShortT,
                                       m.tstDefaultT, m.tstNRmax, m.tstExtNRmax, m.reactOnLinkChange, ringEvents);
    }
    int createClient(Uuid u, uint16_t p1 = 0, uint16_t p2 = 1, uint16_t vlan = 0, const MrpClientParams& c = {})
    {
        return MRP_Api_T_createClient(*stack, u, p1, p2, vlan, c.lnkDownT, c.lnkUpT, c.lnkNRmax, c.blocked);
    }
    // The domain must exist, since the lookup result is dereferenced unchecked.
    MrpInstance& instance(Uuid u) { return *MRP_Stack_T_find(*stack, u); }

    tvswitch::fakes::FakeClock clock;
    RecordingPlatform platform;
    TraceLog log;
    // Declared last because it refers to platform and its sink writes to log: it is built after
    // both and destroyed before them.
    std::unique_ptr<MrpStack> stack;
};
