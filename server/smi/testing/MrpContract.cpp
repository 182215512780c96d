// The MRP contract table, its runner over the real client, and the settings sequence.
#include "MrpContract.h"

#include "SmiErrors.h"

#include <cstdio>
#include <cstring>

namespace smitest {

namespace {

using Op = MrpOp;

// Holds the expected behaviour of an MRP daemon as data and replays it through the real client.
// The small builders fill MrpStep fields that an initializer list would reach only past several
// defaults. runMrpCase starts a daemon and a client for one case, perform turns each step into one
// request, and checkReply looks at the returned data once the result code matches. Domain state is
// carried from step to step by the daemon alone, since the settings are rebuilt for every step.
// runMrpSettingsSequence stands apart and works on a client that the caller has already set up.
MrpStep state(const char* what, int domain, int expected, int role = -1, int ring1 = -1, int ring2 = -1)
{
    MrpStep step{what, Op::State, domain, expected};
    step.role = role;
    step.ring1State = ring1;
    step.ring2State = ring2;
    return step;
}

// from is the domain whose id the request carries, answer the domain expected back; with answer
// left at -1 the returned id is not compared.
MrpStep next(const char* what, int from, int expected, int answer = -1)
{
    MrpStep step{what, Op::Next, from, expected};
    step.replyDomain = answer;
    return step;
}

MrpStep configure(const char* what, int domain, int expected, int role, const char* ring2 = nullptr)
{
    MrpStep step{what, Op::Configure, domain, expected, role};
    step.ring2 = ring2;
    return step;
}

const MrpStep kOn{"568 switches MRP on", Op::SetEnable, 0, 0, 1};

std::string describe(const MrpStep& step, const std::string& problem)
{
    return std::string(step.what) + ": " + problem;
}

// One request of a step. Result: its result; settings and enable receive what the member gives.
int perform(SmiClient* client, MrpSocketOwner& owner, const MrpStep& step, MrpDomainSettings& s, int& enabled)
{
    switch (step.op) {
    case Op::Script: return 0;
    case Op::SetEnable: return smi_mrp_set_enable(client, uint8_t(step.value));
    case Op::GetEnable: return smi_mrp_get_enable(client, &enabled);
    case Op::Next: return smi_mrp_get_next_domain(client, &s);
    case Op::Create:
    case Op::Delete:
        // Create and delete are the same request 571; only this flag tells them apart.
        s.create = step.op == Op::Create;
        return smi_mrp_set_domain_instance(client, &s);
    case Op::Configure:
        s.role = uint8_t(step.value);
        s.managerPriority = 0x8000;
        std::snprintf(s.ring1Interface, sizeof s.ring1Interface, "%s", owner.ringPort(1));
        std::snprintf(s.ring2Interface, sizeof s.ring2Interface, "%s", step.ring2 ? step.ring2 : owner.ringPort(2));
        std::snprintf(s.domainName, sizeof s.domainName, "contract-%d", step.domain);
        s.linkDownInterval = 20;
        s.linkUpInterval = 20;
        s.linkChangeCount = 4;
        return smi_mrp_set_domain_config(client, &s);
    case Op::Start:
    case Op::Stop:
        s.start = step.op == Op::Start;
        return smi_mrp_set_domain_enable(client, &s);
    case Op::State: return smi_mrp_get_domain_state(client, &s);
    case Op::TakeOver: {
        // No member sends the ownership flag with 575; the PROFINET side's request is built here.
        SmiConnection* connection = smiSlotConnection(client, kSlotMrp);
        // Starts zeroed, so the reset field is announced in presence but carries 0. The three
        // presence bits name the fields that count: the domain id, the reset field and the
        // ownership flag.
        SmiMrpRecord record{};
        record.presence = (1u << kMrpDomainId) | (1u << kMrpResetRoundTripDelay) | (1u << kMrpProfinetOwned);
        std::memcpy(record.domainId, s.domainId, sizeof record.domainId);
        record.profinetOwned = 1;
        if (const int e = smi_mrp_send(connection, record, 575))
            return e;
        return smi_client_wait_reply(connection, 575, nullptr);
    }
    }
    return smi::kSmiError;
}

void checkReply(const MrpStep& step, const MrpDomainSettings& before, const MrpDomainSettings& s, int enabled,
                std::vector<std::string>& failures)
{
    char line[160];
    // The runner presets enabled to 7, so a member that returns 0 without writing its output is
    // caught here.
    if (step.op == Op::GetEnable && enabled != step.value) {
        std::snprintf(line, sizeof line, "enable %d, expected %d", enabled, step.value);
        failures.push_back(describe(step, line));
    }
    if (step.op == Op::Next && step.expected == 0 && step.replyDomain >= 0 &&
        std::memcmp(s.domainId, mrpTestDomain(step.replyDomain).domainId, sizeof s.domainId) != 0) {
        std::snprintf(line, sizeof line, "answered id %02x.., expected domain %d", s.domainId[0], step.replyDomain);
        failures.push_back(describe(step, line));
    }
    if (step.op == Op::Next && step.expected != 0 && std::memcmp(&s, &before, sizeof s) != 0)
        failures.push_back(describe(step, "the settings changed after a refusal"));
    if (step.op == Op::State && step.expected == 0) {
        const int got[] = {s.role, s.ring1State, s.ring2State};
        const int want[] = {step.role, step.ring1State, step.ring2State};
        // A wanted value of -1 is not compared. The line shows all three values, so the first
        // mismatch is enough and the loop stops there.
        for (int i = 0; i < 3; ++i)
            if (want[i] >= 0 && got[i] != want[i]) {
                std::snprintf(line, sizeof line, "role, ring 1 state, ring 2 state %d %d %d, expected %d %d %d",
                              got[0], got[1], got[2], want[0], want[1], want[2]);
                failures.push_back(describe(step, line));
                break;
            }
    }
}

} // namespace

MrpDomainSettings mrpTestDomain(int n)
{
    MrpDomainSettings s{};
    // Fills the id with 16 consecutive bytes: domain 1 is 0x10..0x1F, domain 9 is 0x90..0x9F. The
    // bytes wrap at 256, so domain 17 would repeat the id of domain 1.
    if (n > 0)
        for (int i = 0; i < 16; ++i)
            s.domainId[i] = uint8_t(n * 16 + i);
    return s;
}

MrpDomainSettings mrpTestManager(int n, const char* name)
{
    MrpDomainSettings s = mrpTestDomain(n);
    s.role = 2;
    s.managerPriority = 0x8000;
    std::snprintf(s.ring1Interface, sizeof s.ring1Interface, "eth1");
    std::snprintf(s.ring2Interface, sizeof s.ring2Interface, "eth2");
    std::snprintf(s.domainName, sizeof s.domainName, "%s", name);
    s.linkDownInterval = s.linkUpInterval = 20;
    s.linkChangeCount = 4;
    return s;
}

const std::vector<MrpCase>& mrpContract()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // Each case meets a fresh daemon with MRP off, so it must switch MRP on and create its own
    // domains.
    static const std::vector<MrpCase> table = {
        {"MRP off",
         {{"569 while off gives enable 0", Op::GetEnable, 0, 0, 0},
          next("570 while off", 0, -6988),
          {"571 while off", Op::Create, 1, -6988}}},
        {"create twice",
         {kOn, {"571 creates", Op::Create, 1, 0}, {"571 creates the same id again", Op::Create, 1, -6991}}},
        {"walk the domains",
         {kOn, {"create 1", Op::Create, 1, 0}, {"create 2", Op::Create, 2, 0}, {"create 3", Op::Create, 3, 0},
          next("570 from the zero id", 0, 0, 1), next("570 from 1", 1, 0, 2), next("570 from 2", 2, 0, 3),
          next("570 after the last", 3, -6990), next("570 from an unknown id gives the first", 9, 0, 1)}},
        {"configure",
         {kOn, configure("572 for an unknown domain", 1, -6990, 2), {"create 1", Op::Create, 1, 0},
          configure("572 with an unknown ring-2 name", 1, -6998, 2, "eth99"),
          configure("572 as manager", 1, 0, 2), {"574 starts the manager", Op::Start, 1, 0},
          configure("572 on a started manager", 1, -6995, 2), {"574 starts it again", Op::Start, 1, -6995}}},
        {"client state",
         {kOn, {"create 1", Op::Create, 1, 0}, configure("572 as client", 1, 0, 1),
          state("573 before the start", 1, -6990), {"574 starts the client", Op::Start, 1, 0},
          state("573 of a started client", 1, 0, 1, 2, 2), configure("572 on a started client stores", 1, 0, 1),
          {"574 stops the client", Op::Stop, 1, 0}, state("573 after the stop", 1, -6990)}},
        {"PROFINET ownership",
         {kOn, {"create 1", Op::Create, 1, 0}, {"575 with the PROFINET flag", Op::TakeOver, 1, 0},
          configure("572 without the flag", 1, -6989, 2), {"571 still deletes", Op::Delete, 1, 0},
          next("no domain is left", 0, -6990)}},
        {"569 answered by a status reply",
         [] {
             // type is the last field of MrpStep, so it is set by name in a lambda. Here expected
             // is the code the daemon is told to answer with; the step after it wants 0 in the
             // int, so the client has to replace the 7 even when only a status comes back.
             MrpStep script{"569 is scripted to status 0", Op::Script, 0, 0};
             script.type = 569;
             return std::vector<MrpStep>{script, {"569 gives 0 and the int 0", Op::GetEnable, 0, 0, 0}};
         }()},
    };
    return table;
}

MrpCaseResult runMrpCase(MrpSocketOwner& owner, const MrpCase& contractCase)
{
    MrpCaseResult result;
    if (!owner.start()) {
        result.failures.emplace_back("the daemon did not start");
        return result;
    }
    SmiClient* client = smi_client_create(1);
    smi_client_set_modules(client, kSlotMrp, nullptr);
    if (smi_client_start_modules(client) != 0) {
        result.failures.emplace_back("the client found no MRP daemon");
    } else {
        for (const MrpStep& step : contractCase.steps) {
            // Script steps go to the owner and never reach perform. When the owner cannot script,
            // the rest of the case is dropped, but the clean-up after the loop still runs.
            if (step.op == Op::Script) {
                if (!owner.scriptStatus(step.type, step.expected)) {
                    result.skipped = true;
                    break;
                }
                continue;
            }
            // Only the domain id is filled in; perform adds what its request needs. The copy in
            // before lets checkReply prove that a refused 570 changed nothing.
            MrpDomainSettings s = mrpTestDomain(step.domain);
            const MrpDomainSettings before = s;
            int enabled = 7;
            const int got = perform(client, owner, step, s, enabled);
            // A wrong result is noted and the case goes on, so one broken step can cause further
            // failures in the steps that build on it.
            if (got != step.expected) {
                char line[96];
                std::snprintf(line, sizeof line, "result %d, expected %d", got, step.expected);
                result.failures.push_back(describe(step, line));
            } else {
                checkReply(step, before, s, enabled, result.failures);
            }
        }
    }
    smi_client_stop(client, kSlotMrp);
    smi_client_free(client);
    owner.stop();
    return result;
}

// With MRP on and one domain present, the types are 569, 568, 568, 570, 571, 570, 570, 571, 572,
// 574: the second 570 ends the deleting walk with -6990, the third ends the reading walk at once.
int runMrpSettingsSequence(SmiClient* client, bool useMrp, const MrpDomainSettings& domain, std::vector<uint16_t>* types)
{
    // The request is made while the arguments are evaluated, so its type is recorded after it
    // returns, and a failing request is recorded too.
    auto sent = [types](uint16_t type, int result) {
        if (types)
            types->push_back(type);
        return result;
    };
    int enabled = 0;
    if (const int e = sent(569, smi_mrp_get_enable(client, &enabled)); e < 0)
        return e;
    if (!useMrp)
        return sent(568, smi_mrp_set_enable(client, 0));
    if (enabled)
        if (const int e = sent(568, smi_mrp_set_enable(client, 0)); e < 0)
            return e;
    if (const int e = sent(568, smi_mrp_set_enable(client, 1)); e < 0)
        return e;
    // At most five 570 requests from the zero id, until -6990; removing deletes each answer.
    auto walk = [&](bool remove) {
        // Each answer overwrites next and so becomes the starting id of the following 570. This
        // also works while deleting: after domain 1 is removed its id is unknown, and an unknown
        // id is answered with the first domain left. Reaching five answers ends the walk with 0.
        MrpDomainSettings next{};
        for (int i = 0; i < 5; ++i) {
            const int r = sent(570, smi_mrp_get_next_domain(client, &next));
            if (r == -6990)
                return 0;
            if (r < 0)
                return r;
            next.create = 0;
            if (remove)
                if (const int e = sent(571, smi_mrp_set_domain_instance(client, &next)); e < 0)
                    return e;
        }
        return 0;
    };
    if (const int e = walk(true))
        return e;
    if (const int e = walk(false))
        return e;
    // A copy, because domain is const and the create and start flags are set along the way for 571
    // and 574.
    MrpDomainSettings s = domain;
    s.create = 1;
    if (const int e = sent(571, smi_mrp_set_domain_instance(client, &s)); e < 0)
        return e;
    // A domain the daemon refused to configure is never started half-configured.
    if (const int e = sent(572, smi_mrp_set_domain_config(client, &s)); e != 0)
        return e;
    s.start = 1;
    return sent(574, smi_mrp_set_domain_enable(client, &s));
}

} // namespace smitest
