// MRP requests (types 568..575) to the MRP daemon (ringvaultd) over the MRP slot. Each member
// checks its handle and pointers (-1959, nothing sent), sends one record built from its
// arguments and waits for the reply. Result: 0, a client code, or the daemon's negative status
// (-6990: no such domain, or no further one). With no MRP module (the daemon was not reachable
// at start, mrpFailed) every member gives -1959 and sends nothing.
// Threads: any, one request at a time across all daemons: smiApiMutex guards the MRP connection
// from the send to the decoded reply. Call without holding it; it is free again on return. The
// group helpers are the exception, as noted at each.
#pragma once

#include "SmiClient.h"
#include "SmiMrpMsg.h"

#include <cstdint>
#include <span>

// The caller's domain record (all fields zero unless set).
struct MrpDomainSettings {
    uint8_t domainId[16];
    uint32_t start;  // 1 start, 0 stop
    uint32_t create; // 1 create, 0 delete
    uint8_t role;    // 2 manager, 1 client
    uint8_t ring1State;
    uint16_t managerPriority;
    uint8_t reactOnLinkChange;
    char ring1Interface[21]; // sent cut to 19 characters
    char ring2Interface[21];
    char domainName[51]; // all 51 bytes travel: a name of 51 characters has no NUL here
    uint16_t linkDownInterval;
    uint16_t linkUpInterval;
    uint16_t linkChangeCount;
    uint8_t profinetOwned;
    uint8_t ring2State;
};

// Group helpers. send: called without smiApiMutex; takes it and keeps it when the message went
// out (0), releases it on failure (-1959, or the encoder's -1955). decode_reply: called by the
// reply wait with the mutex held; for 569, 570 and 573 copies the whole record to out.
int smi_mrp_send(SmiConnection* connection, const SmiMrpRecord& record, uint16_t type);
int smi_mrp_decode_reply(SmiConnection* connection, uint16_t type, void* out);

int smi_mrp_set_enable(SmiClient* handle, uint8_t enable);
// inOut: its low byte is sent; it receives enable of the reply, 0 after a status reply.
int smi_mrp_get_enable(SmiClient* handle, int* inOut);
// Sends domainId; on 0 the settings receive the next domain's id and the two intervals and the
// count of the reply (zero where it has none); on any other result they stay unchanged.
int smi_mrp_get_next_domain(SmiClient* handle, MrpDomainSettings* settings);
int smi_mrp_set_domain_instance(SmiClient* handle, const MrpDomainSettings* settings);
int smi_mrp_set_domain_config(SmiClient* handle, const MrpDomainSettings* settings);
// Sends domainId; the settings receive the domain's state and settings, all zero after a status
// reply or a failed wait; start, create and profinetOwned are not touched, nor domainId unless the
// reply carries one.
int smi_mrp_get_domain_state(SmiClient* handle, MrpDomainSettings* settings);
int smi_mrp_set_domain_enable(SmiClient* handle, const MrpDomainSettings* settings);
int smi_mrp_reset_round_trip_delay(SmiClient* handle, const uint8_t* domainId);

namespace smi {

// The members as rows, for the test tool: what a member takes, the fields it sends (bit per
// field) and what it does with the reply.
enum class MrpArgs : uint8_t { Enable, EnableInOut, Settings, Uuid };
enum class MrpOut : uint8_t { None, Enable, NextDomain, DomainState };
struct MrpRow {
    const char* name;
    uint16_t type;
    MrpArgs args;
    uint32_t fields;
    MrpOut out;
};
struct MrpCall {
    uint8_t enable = 0;
    int* enableInOut = nullptr;
    const MrpDomainSettings* settings = nullptr;
    MrpDomainSettings* settingsOut = nullptr; // the reads: the same record as settings
    const uint8_t* domainId = nullptr;
};
std::span<const MrpRow> mrpMembers();
int runMrpMember(SmiClient* handle, const MrpRow& row, const MrpCall& call);

} // namespace smi
