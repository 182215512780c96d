// MRP members as rows, the fill of a record from the caller's settings, the group send helper
// and the reply decoder.
#include "SmiMrpRequests.h"

#include "SmiErrors.h"
#include "SmiRequestCommon.h"

#include <cstring>

using namespace smi;

namespace {

// Runs the MRP requests through one routine steered by a table of rows. A public function picks
// its row by type and packs its arguments into an MrpCall; runMrpMember checks them, fills a
// record, sends it, waits, and stores the reply as the row's MrpOut says. A successful send leaves
// smiApiMutex held, so the wait has to follow it. During that wait smi_mrp_decode_reply decodes
// the answer and hands the record back for the types that return data.
constexpr uint32_t bits(std::initializer_list<uint32_t> fields)
{
    uint32_t mask = 0;
    // Field n becomes bit n, as in the record's presence word: fields 6 and 9 give 0x40 | 0x200 =
    // 0x240. Numbers must stay below 32.
    for (uint32_t f : fields)
        mask |= 1u << f;
    return mask;
}

// Order matters: rowOf takes the type minus 568 as the index, so 573 must be the sixth row. Keep
// the types ascending and without gaps.
constexpr MrpRow kRows[] = {
    {"smi_mrp_set_enable", 568, MrpArgs::Enable, bits({kMrpEnable}), MrpOut::None},
    {"smi_mrp_get_enable", 569, MrpArgs::EnableInOut, bits({kMrpEnable}), MrpOut::Enable},
    {"smi_mrp_get_next_domain", 570, MrpArgs::Settings, bits({kMrpDomainId}), MrpOut::NextDomain},
    {"smi_mrp_set_domain_instance", 571, MrpArgs::Settings, bits({kMrpDomainId, kMrpCreate}), MrpOut::None},
    {"smi_mrp_set_domain_config", 572, MrpArgs::Settings,
     bits({kMrpReactOnLinkChange, kMrpManagerPriority, kMrpRole, kMrpDomainId, kMrpDomainBlock, kMrpRing1Interface,
           kMrpRing2Interface, kMrpProfinetOwned}),
     MrpOut::None},
    {"smi_mrp_get_domain_state", 573, MrpArgs::Settings, bits({kMrpDomainId}), MrpOut::DomainState},
    {"smi_mrp_set_domain_enable", 574, MrpArgs::Settings, bits({kMrpDomainId, kMrpStart}), MrpOut::None},
    {"smi_mrp_reset_round_trip_delay", 575, MrpArgs::Uuid, bits({kMrpDomainId}), MrpOut::None},
};

template <size_t N, size_t M>
void copyRingName(char (&member)[N], const char (&name)[M])
{
    // Bounded by both arrays: with 21 bytes here and 20 in the record the limit is 19, so a name
    // without a NUL is not read past its end and the memset below has at least one byte to zero.
    const size_t n = strnlen(name, std::min(M, N - 1));
    std::memcpy(member, name, n);
    std::memset(member + n, 0, N - n);
}

void fill(SmiMrpRecord& r, const MrpRow& row, const MrpCall& call)
{
    const MrpDomainSettings* s = call.settings;
    // The row alone decides which fields are sent. The settings are copied in full below for
    // whichever request carries them, and what lies outside the mask stays out of the message.
    r.presence = row.fields;
    r.enable = call.enableInOut ? uint8_t(*call.enableInOut) : call.enable;
    if (call.domainId)
        std::memcpy(r.domainId, call.domainId, sizeof r.domainId);
    // Types 568, 569 and 575 pass no settings and stop here; their other fields keep the zeros the
    // record started with.
    if (!s)
        return;
    r.reactOnLinkChange = s->reactOnLinkChange;
    r.managerPriority = s->managerPriority;
    r.role = s->role;
    std::memcpy(r.domainId, s->domainId, sizeof r.domainId);
    smiMrpSetBlockName(r, s->domainName, sizeof s->domainName);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkDownInterval, s->linkDownInterval);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkUpInterval, s->linkUpInterval);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkChangeCount, s->linkChangeCount);
    r.start = uint8_t(s->start);
    r.create = uint8_t(s->create);
    copyRingName(r.ring1Interface, s->ring1Interface);
    copyRingName(r.ring2Interface, s->ring2Interface);
    r.profinetOwned = s->profinetOwned;
}

void copyBlockValues(MrpDomainSettings& s, const SmiMrpRecord& reply)
{
    s.linkDownInterval = smiMrpBlockValue(reply, MrpBlockValue::LinkDownInterval);
    s.linkUpInterval = smiMrpBlockValue(reply, MrpBlockValue::LinkUpInterval);
    s.linkChangeCount = smiMrpBlockValue(reply, MrpBlockValue::LinkChangeCount);
}

// The domain's state and settings from a reply (a zeroed one after a status reply or a failure).
// The daemon's answer names no domain id: the caller's key stays unless the reply carries one.
void copyDomainState(MrpDomainSettings& s, const SmiMrpRecord& reply)
{
    s.role = reply.role;
    s.ring1State = reply.ring1State;
    s.managerPriority = reply.managerPriority;
    s.reactOnLinkChange = reply.reactOnLinkChange;
    // These arrays have 21 bytes and the record's have 20, so after the clear and the copy the
    // last byte is zero whatever the reply holds.
    std::memset(s.ring1Interface, 0, sizeof s.ring1Interface);
    std::memset(s.ring2Interface, 0, sizeof s.ring2Interface);
    std::memcpy(s.ring1Interface, reply.ring1Interface, sizeof reply.ring1Interface);
    std::memcpy(s.ring2Interface, reply.ring2Interface, sizeof reply.ring2Interface);
    // A zeroed reply has no presence bits, so this test also keeps the caller's key after a
    // failure, while the fields around it become zero.
    if (reply.presence & (1u << kMrpDomainId))
        std::memcpy(s.domainId, reply.domainId, sizeof s.domainId);
    copyBlockValues(s, reply);
    // smiMrpBlockName writes no NUL, so the clear is what ends a shorter name.
    std::memset(s.domainName, 0, sizeof s.domainName);
    smiMrpBlockName(reply, s.domainName, sizeof s.domainName);
    s.ring2State = reply.ring2State;
}

bool argumentsGiven(const MrpRow& row, const MrpCall& call)
{
    switch (row.args) {
    case MrpArgs::Enable: return true;
    case MrpArgs::EnableInOut: return call.enableInOut;
    // A read needs both pointers: settings supplies the key that is sent, settingsOut takes the
    // answer.
    case MrpArgs::Settings: return call.settings && (row.out == MrpOut::None || call.settingsOut);
    case MrpArgs::Uuid: return call.domainId;
    }
    return false;
}

const MrpRow& rowOf(uint16_t type)
{
    return kRows[type - kMrpTypeFirst];
}

} // namespace

namespace smi {

std::span<const MrpRow> mrpMembers()
{
    return kRows;
}

int runMrpMember(SmiClient* handle, const MrpRow& row, const MrpCall& call)
{
    SmiConnection* connection = smiSlotConnection(handle, kSlotMrp);
    if (!connection || !argumentsGiven(row, call))
        return kSmiError;
    SmiMrpRecord record{};
    fill(record, row, call);
    // On failure the send has already released the mutex, so there is nothing to undo here.
    if (const int e = smi_mrp_send(connection, record, row.type))
        return e;
    if (row.out == MrpOut::None)
        return smi_client_wait_reply(connection, row.type, nullptr);
    // Starts at zero because a status reply or a failed wait copies no record into it; the cases
    // below then store zeros.
    SmiMrpRecord reply{};
    const int result = smi_client_wait_reply(connection, row.type, &reply);
    switch (row.out) {
    case MrpOut::Enable: *call.enableInOut = reply.enable; break;
    case MrpOut::NextDomain:
        // Unlike the other two reads this one stores only on success, so the caller keeps its last
        // key when the walk ends with -6990.
        if (result == 0) {
            std::memcpy(call.settingsOut->domainId, reply.domainId, sizeof reply.domainId);
            copyBlockValues(*call.settingsOut, reply);
        }
        break;
    case MrpOut::DomainState: copyDomainState(*call.settingsOut, reply); break;
    case MrpOut::None: break;
    }
    return result;
}

} // namespace smi

int smi_mrp_send(SmiConnection* connection, const SmiMrpRecord& record, uint16_t type)
{
    return lockedSend<SmiMrpRecord, smi_encode_mrp_msg>(connection, record, type);
}

int smi_mrp_decode_reply(SmiConnection* connection, uint16_t type, void* out)
{
    SmiMrpRecord reply;
    const int decoded = decodeReceived<SmiMrpRecord, smi_decode_mrp_msg>(connection, reply);
    if (decoded < 0)
        return decoded;
    // These are the types whose rows have an MrpOut other than None; a new read must be added in
    // both places. out must have room for a whole SmiMrpRecord.
    if (out && (type == 569 || type == 570 || type == 573))
        std::memcpy(out, &reply, sizeof reply);
    return decoded;
}

int smi_mrp_set_enable(SmiClient* h, uint8_t enable)
{
    return runMrpMember(h, rowOf(568), {.enable = enable});
}

int smi_mrp_get_enable(SmiClient* h, int* inOut)
{
    return runMrpMember(h, rowOf(569), {.enableInOut = inOut});
}

int smi_mrp_get_next_domain(SmiClient* h, MrpDomainSettings* s)
{
    // One record can be both key and target because fill copies the id out before the reply is
    // stored.
    return runMrpMember(h, rowOf(570), {.settings = s, .settingsOut = s});
}

int smi_mrp_set_domain_instance(SmiClient* h, const MrpDomainSettings* s)
{
    return runMrpMember(h, rowOf(571), {.settings = s});
}

int smi_mrp_set_domain_config(SmiClient* h, const MrpDomainSettings* s)
{
    return runMrpMember(h, rowOf(572), {.settings = s});
}

int smi_mrp_get_domain_state(SmiClient* h, MrpDomainSettings* s)
{
    return runMrpMember(h, rowOf(573), {.settings = s, .settingsOut = s});
}

int smi_mrp_set_domain_enable(SmiClient* h, const MrpDomainSettings* s)
{
    return runMrpMember(h, rowOf(574), {.settings = s});
}

int smi_mrp_reset_round_trip_delay(SmiClient* h, const uint8_t* domainId)
{
    return runMrpMember(h, rowOf(575), {.domainId = domainId});
}
