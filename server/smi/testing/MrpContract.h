// Test support: what the configuration server relies on of the MRP daemon's request server,
// as a table of cases run through the real client against whoever owns the MRP socket (the
// protocol-daemon stand-in today, ringvaultd once its request server exists), and the MRP
// settings sequence of the MRP configuration object (also timed by the round-trip bench).
// Threads: the caller's; a run creates and frees a client of its own and uses smiApiMutex as
// every request does.
#pragma once

#include "SmiClient.h"
#include "SmiMrpRequests.h"

#include <cstdint>
#include <string>
#include <vector>

namespace smitest {

// Who serves "/tmp/.ringvaultapiserv" for a run.
class MrpSocketOwner {
public:
    virtual ~MrpSocketOwner() = default;
    // A fresh daemon (MRP off, no domain). Result: true once its socket accepts.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // From now on every request of type gets a status reply with code. Result: false when this
    // owner cannot script its daemon (the case is then skipped).
    virtual bool scriptStatus(uint16_t type, int32_t code) = 0;
    // An interface the daemon accepts as ring port 1 or 2.
    virtual const char* ringPort(int port) const { return port == 1 ? "eth1" : "eth2"; }
};

enum class MrpOp : uint8_t {
    Script,    // owner.scriptStatus(type, expected): a set-up step, not a request
    SetEnable, // 568 with value
    GetEnable, // 569, the int starting at 7; value: the enable it must give
    Next,      // 570 from domain; replyDomain: the answer on 0; other results leave the settings
    Create,    // 571 create
    Delete,    // 571 delete
    Configure, // 572: value the role, the owner's ring ports unless ring2 is given
    Start,     // 574 start
    Stop,      // 574 stop
    State,     // 573; role, ring1State, ring2State: what comes back on 0
    TakeOver,  // 575 with profinetOwned and no reset, as the PROFINET side sends it
};

struct MrpStep {
    const char* what;
    MrpOp op;
    int domain;   // 0: the all-zero id; n: test domain n (9 is never created)
    int expected; // the result (Script: the scripted code)
    int value = 0;
    const char* ring2 = nullptr;
    int replyDomain = -1;
    int role = -1, ring1State = -1, ring2State = -1;
    uint16_t type = 0; // Script: the request type
};

struct MrpCase {
    const char* name;
    std::vector<MrpStep> steps;
};

const std::vector<MrpCase>& mrpContract();

struct MrpCaseResult {
    bool skipped = false;                // the owner cannot script what the case needs
    std::vector<std::string> failures;   // one line per step that broke the contract
};

// Runs one case from a fresh start of the owner's daemon.
MrpCaseResult runMrpCase(MrpSocketOwner& owner, const MrpCase& contractCase);

// The test domain id n (0: all zero).
MrpDomainSettings mrpTestDomain(int n);
// Domain n as a manager on eth1 and eth2: priority 0x8000, intervals 20, count 4, named name.
MrpDomainSettings mrpTestManager(int n, const char* name);

// The MRP configuration object's sequence: read the state (569); MRP off: 568 with 0. MRP on:
// off first when it is on, then 568 with 1; delete every domain (570 from the zero id, 571
// delete, at most five), walk once more (570, at most five), create (571), configure (572)
// and, only when that gave 0, start (574). Result: 0 or the first failing request's code;
// types (when given) receives the type of every request sent.
int runMrpSettingsSequence(SmiClient* client, bool useMrp, const MrpDomainSettings& domain,
                           std::vector<uint16_t>* types = nullptr);

} // namespace smitest
