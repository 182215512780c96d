// QoS and rate-limit members over a socketpair standing in for the NSM daemon: the range and
// check-order table (printed message, code, nothing sent), the bytes that go out, and what a
// reply or a failure leaves in the outs.
#include "SmiErrors.h"
#include "SmiQosRequests.h"
#include "testing/SmiPair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace smitest;

// Drives the QoS and rate-limit calls against a scripted peer on the NSM slot, following a call
// from its arguments to its outs. The first test compares the code and printed text of calls that
// must be refused. The second compares the request type and body bytes of calls that pass. The
// third queues replies before it calls, since the call waits for its answer in the same thread,
// and then looks at the outs. Most outs there start from values the reply does not contain, so one
// that was not written shows up.
class QosPair : public SmiPair {
protected:
    QosPair() : SmiPair(kSlotNsm) {}
};

const std::string kLength = "\n\tError: Length of the string exceeds the limit\n";
// The lengths sit on either side of the limits: 16 characters are one too many for a bridge name,
// 19 still fit a 20-byte port field with its terminator, and 20 do not.
const std::string k16(16, 'b'), k19(19, 'p'), k20(20, 'p');

// Builds the text of a failed range check, so a row states numbers instead of a whole string:
// range(63, 64, 4000000) holds "Value [63] is out of range: <64 - 4000000>". The rows expect this
// exact text, so a change of the printed format has to be made here too.
std::string range(int value, int low, int high)
{
    return "\n\tError: Value [" + std::to_string(value) + "] is out of range: <" + std::to_string(low) + " - " +
           std::to_string(high) + ">\n";
}

// The short form names no lower bound and has no opening bracket, but it keeps the closing one:
// shortRange(8, 7) ends in "0 - 7>". This is the format that checkNumber prints for
// RangeMessage::Short.
std::string shortRange(int value, int high)
{
    return "\n\tError: Value [" + std::to_string(value) + "] is out of range: 0 - " + std::to_string(high) + ">\n";
}

// Several rows hold two bad arguments, and the code shows which check ran first. CoS 9 with queue
// 8 gives -624, so the queue is checked before the CoS. A policer with action 2 and fc mode 3
// gives -615, so the fc mode is checked before the action. Reordering such checks changes the code
// and text that a caller sees.
TEST_F(QosPair, RangeAndCheckOrderSendNothing)
{
    // The refused reads need real addresses for the outs they do pass, so that the one null out is
    // what they fail on. The test does not look at the values.
    uint32_t a, b, c, d, e, g;
    uint8_t byte;
    // With a null handle the ingress call also gets rate 1 and flags of 9, which are out of range,
    // and still gives -1959 with no message: the handle comes before the ranges. In the same way,
    // the traffic-shape read with a null name and a null out gives -1959, not the -1954 of a
    // missing name.
    expectRefusals({
        {"ingress 63", [](SmiClient* h) { return smi_ratelimit_set_ingress(h, "eth1", 63, 0, 0, 0); }, -630,
         range(63, 64, 4000000)},
        {"ingress 4000001", [](SmiClient* h) { return smi_ratelimit_set_ingress(h, "eth1", 4000001, 0, 0, 0); }, -630,
         range(4000001, 64, 4000000)},
        {"ingress flags checked in order", [](SmiClient* h) { return smi_ratelimit_set_ingress(h, "eth1", 64, 0, 2, 2); },
         -621, range(2, 0, 1)},
        {"ingress third flag", [](SmiClient* h) { return smi_ratelimit_set_ingress(h, "eth1", 64, 1, 1, 5); }, -620,
         range(5, 0, 1)},
        {"egress 5000001", [](SmiClient* h) { return smi_ratelimit_set_egress(h, "eth1", 5000001); }, -629,
         range(5000001, 64, 5000000)},
        {"egress 63", [](SmiClient* h) { return smi_ratelimit_set_egress(h, "eth1", 63); }, -629, range(63, 64, 5000000)},
        {"egress: a missing name before the rate", [](SmiClient* h) { return smi_ratelimit_set_egress(h, nullptr, 63); },
         -1954, ""},
        {"queue 8 before the CoS: the short message", [](SmiClient* h) { return smi_qos_set_cos_queue(h, 9, 8); }, -624,
         shortRange(8, 7)},
        {"CoS 8", [](SmiClient* h) { return smi_qos_set_cos_queue(h, 8, 7); }, -625, range(8, 0, 7)},
        {"DSCP 64", [](SmiClient* h) { return smi_qos_set_dscp_queue(h, 64, 0); }, -623, range(64, 0, 63)},
        {"DSCP unset 64", [](SmiClient* h) { return smi_qos_unset_dscp_queue(h, 64); }, -623, range(64, 0, 63)},
        {"VLAN id 0 before the bridge", [](SmiClient* h) { return smi_qos_set_vlan_prio(h, nullptr, 0, 1); }, -610,
         range(0, 1, 4094)},
        {"VLAN id 4095", [](SmiClient* h) { return smi_qos_unset_vlan_prio(h, "br0", 4095); }, -610,
         range(4095, 1, 4094)},
        {"VLAN priority 8: the short message", [](SmiClient* h) { return smi_qos_set_vlan_prio(h, k16.c_str(), 1, 8); },
         -626, shortRange(8, 7)},
        {"bridge of 16", [](SmiClient* h) { return smi_qos_set_vlan_prio(h, k16.c_str(), 1, 7); }, -1953, kLength},
        {"weight 0", [](SmiClient* h) { return smi_qos_set_queue_weight(h, 0, 0); }, -607, range(0, 1, 32)},
        {"weight 33", [](SmiClient* h) { return smi_qos_set_queue_weight(h, 7, 33); }, -607, range(33, 1, 32)},
        {"exceed action 2: no message", [](SmiClient* h) { return smi_qos_set_police(h, "c", "p", 1, 0, 1, 1, 2, 0); },
         -614, ""},
        {"commit burst before the rate", [](SmiClient* h) { return smi_qos_set_police(h, "c", "p", 0, 0, 0, 1, 1, 0); },
         -618, range(0, 1, 2000000)},
        {"fc mode 3", [](SmiClient* h) { return smi_qos_set_police(h, "c", "p", 1, 0, 1, 1, 2, 3); }, -615,
         range(3, 0, 2)},
        {"port of 20 where checked", [](SmiClient* h) { return smi_qos_set_port_mode(h, k20.c_str(), 0); }, -1953,
         kLength},
        {"port mode 2", [](SmiClient* h) { return smi_qos_set_port_mode(h, "eth1", 2); }, -628, range(2, 0, 1)},
        {"trust 4", [](SmiClient* h) { return smi_qos_set_port_trust(h, "eth1", 4); }, -627, range(4, 0, 3)},
        {"match mode 3 on set", [](SmiClient* h) { return smi_qos_class_map_match_set(h, "c", 0, 3); }, -619,
         range(3, 0, 2)},
        {"rate-limit mode 4", [](SmiClient* h) { return smi_ratelimit_set_mode(h, "eth1", 4); }, -606, range(4, 0, 3)},
        {"DA mode 4", [](SmiClient* h) { return smi_qos_set_port_da_mode(h, "eth1", 4); }, -608, range(4, 0, 3)},
        {"404 without a name: -1959", [&](SmiClient* h) { return smi_qos_get_policy_map_names(h, &byte, 0, nullptr); },
         -1959, ""},
        {"453 without names: -1959", [](SmiClient* h) { return smi_qos_delete_class_from_policy_map(h, nullptr, "p"); },
         -1959, ""},
        {"403 without a name: -1954", [](SmiClient* h) { return smi_qos_set_policy_map(h, nullptr); }, -1954, ""},
        {"police read without an out", [&](SmiClient* h) { return smi_qos_get_police(h, "c", "p", &a, &b, &c, &d, &e, nullptr); },
         -1959, ""},
        {"outs before the names", [&](SmiClient* h) { return smi_qos_get_traffic_shape(h, nullptr, &a, nullptr); }, -1959,
         ""},
        {"no module", [&](SmiClient*) { return smi_qos_get_status(nullptr, &byte); }, -1959, ""},
        {"ingress without module", [](SmiClient*) { return smi_ratelimit_set_ingress(nullptr, "eth1", 1, 9, 9, 9); },
         -1959, ""},
        {"a read without out", [](SmiClient* h) { return smi_qos_get_port_trust(h, "eth1", nullptr); }, -1959, ""},
    });
    (void)g;
}

// Fields leave in ascending field number, not in argument order: the DSCP call takes DSCP 63 first
// and queue 7 second, but queue field 19 goes out before DSCP field 27. Fields of the second set
// follow the marker, which is why field 4 comes after field 14 in the DA mode request.
TEST_F(QosPair, RequestsGoOutAsTheDaemonExpects)
{
    // The marker is field 31 and has four bytes in all, although its length reads 5. In other
    // fields the length counts the four header bytes plus the value, so 5 would mean one value
    // byte; here none follows, and the next field starts at once.
    const Bytes marker = {0, 31, 0, 5};
    // Serves as the out of both reads in the table. The 64 zero bytes expected in the DSCP map
    // request are a field of the request and do not come from this array, which is left without a
    // set value.
    uint8_t table[kQosDscpMapSize];
    // The three ingress flags travel as bits of field 5: flags 0, 1, 0 give 2, so the second flag
    // is bit 1. Rate 0 sends field 5 as 0 even with flags of 7, which the range 0 to 1 refuses at
    // rate 64; clearing ingress sends the same bytes.
    expectGolden({
        {"enable sends flag 0", [](SmiClient* h) { return smi_qos_enable(h); }, 400, tlv(29, u32(0))},
        {"disable sends flag 1", [](SmiClient* h) { return smi_qos_disable(h); }, 401, tlv(29, u32(1))},
        {"ingress 64", [](SmiClient* h) { return smi_ratelimit_set_ingress(h, "eth1", 64, 0, 0, 0); }, 456,
         cat({tlv(5, u32(0)), tlv(8, u32(64)), tlv(14, text("eth1", 20))})},
        {"ingress 4000000", [](SmiClient* h) { return smi_ratelimit_set_ingress(h, "eth1", 4000000, 0, 1, 0); }, 456,
         cat({tlv(5, u32(2)), tlv(8, u32(4000000)), tlv(14, text("eth1", 20))})},
        {"rate 0 skips the flags", [](SmiClient* h) { return smi_ratelimit_set_ingress(h, "eth1", 0, 7, 7, 7); }, 456,
         cat({tlv(5, u32(0)), tlv(8, u32(0)), tlv(14, text("eth1", 20))})},
        {"clear ingress", [](SmiClient* h) { return smi_ratelimit_clear_ingress(h, "eth1"); }, 456,
         cat({tlv(5, u32(0)), tlv(8, u32(0)), tlv(14, text("eth1", 20))})},
        {"egress 0", [](SmiClient* h) { return smi_ratelimit_set_egress(h, "eth1", 0); }, 458,
         cat({tlv(8, u32(0)), tlv(14, text("eth1", 20))})},
        {"egress 64", [](SmiClient* h) { return smi_ratelimit_set_egress(h, "eth1", 64); }, 458,
         cat({tlv(8, u32(64)), tlv(14, text("eth1", 20))})},
        {"egress 5000000", [](SmiClient* h) { return smi_ratelimit_set_egress(h, "eth1", 5000000); }, 458,
         cat({tlv(8, u32(5000000)), tlv(14, text("eth1", 20))})},
        {"a 20-character port cut where not checked", [](SmiClient* h) { return smi_ratelimit_set_mode(h, k20.c_str(), 3); },
         454, cat({tlv(5, u32(3)), tlv(14, text(k19, 20))})},
        {"clear mode sends 0", [](SmiClient* h) { return smi_ratelimit_clear_mode(h, "eth1"); }, 454,
         cat({tlv(5, u32(0)), tlv(14, text("eth1", 20))})},
        {"a 19-character port sent whole", [](SmiClient* h) { return smi_qos_set_port_mode(h, k19.c_str(), 1); }, 416,
         cat({tlv(13, {1}), tlv(14, text(k19, 20))})},
        {"DSCP 63, queue 7", [](SmiClient* h) { return smi_qos_set_dscp_queue(h, 63, 7); }, 430,
         cat({tlv(19, {7}), tlv(27, {63})})},
        {"CoS 7 to queue 0", [](SmiClient* h) { return smi_qos_set_cos_queue(h, 7, 0); }, 424,
         cat({tlv(18, {7}), tlv(19, {0})})},
        {"trust option on", [](SmiClient* h) { return smi_qos_port_trust_option_on(h, "eth1"); }, 435,
         cat({tlv(14, text("eth1", 20)), tlv(20, {1})})},
        {"trust state 3 by its wrapper", [](SmiClient* h) { return smi_qos_set_port_trust_3(h, "eth1"); }, 433,
         cat({tlv(14, text("eth1", 20)), tlv(28, {3})})},
        {"default user priority 0 by its wrapper", [](SmiClient* h) { return smi_qos_clear_default_user_prio(h, "eth1"); },
         420, cat({tlv(14, text("eth1", 20)), tlv(15, u32(0))})},
        {"DSCP map read: marker, 64 zero bytes", [&](SmiClient* h) { return smi_qos_get_dscp_queue_map(h, table); }, 432,
         cat({marker, tlv(2, Bytes(64, 0))})},
        {"DA mode behind the marker", [](SmiClient* h) { return smi_qos_set_port_da_mode(h, "eth1", 3); }, 451,
         cat({tlv(14, text("eth1", 20)), marker, tlv(4, {3})})},
        {"policy names: name, marker, index", [&](SmiClient* h) { return smi_qos_get_policy_map_names(h, table, 2, "pm"); },
         404, cat({tlv(1, text("pm", 20)), marker, tlv(3, u32(2))})},
    });
}

// Failures follow two rules here. The policer and ingress reads, with several outs, set them to
// zero, while the status read leaves its one out alone. A caller that reuses its variables may
// therefore see zeros or an old value, and has to go by the return code.
TEST_F(QosPair, RepliesAndFailuresInTheOuts)
{
    // 414 hands out the reply's rate unit (field 7), not a constant 0.
    uint32_t rate = 9, unit = 9, commit = 9, excess = 9, action = 9, fc = 9;
    // The outs take their fields in another order than the wire: rate is field 8, unit 7, commit
    // burst 11, excess burst 12, action 9 and fc mode 10. The six values differ, so two swapped
    // outs would be noticed.
    queue(message(414, cat({tlv(7, {2}), tlv(8, u32(500)), tlv(9, {3}), tlv(10, {1}), tlv(11, u32(10)),
                            tlv(12, u32(20))})));
    EXPECT_EQ(smi_qos_get_police(client, "c", "p", &rate, &unit, &commit, &excess, &action, &fc), 0);
    EXPECT_EQ(rate, 500u);
    EXPECT_EQ(unit, 2u);
    EXPECT_EQ(commit, 10u);
    EXPECT_EQ(excess, 20u);
    EXPECT_EQ(action, 3u);
    EXPECT_EQ(fc, 1u);

    // A failed multi-out read sets every out to 0.
    queueStatus(-600);
    EXPECT_EQ(smi_qos_get_police(client, "c", "p", &rate, &unit, &commit, &excess, &action, &fc), -600);
    // The outs still held 500, 2, 10, 20, 3 and 1 from the read before, so a sum of 0 shows that
    // none of them kept its value.
    EXPECT_EQ(rate + unit + commit + excess + action + fc, 0u);

    uint32_t flags[3] = {9, 9, 9};
    // 6 is binary 110: bit 0 is clear and bits 1 and 2 are set, so the flags must come back as 0,
    // 1, 1. This undoes the packing of the set request.
    queue(message(457, cat({tlv(5, u32(6)), tlv(8, u32(128))})));
    EXPECT_EQ(smi_ratelimit_get_ingress(client, "eth1", &rate, &flags[0], &flags[1], &flags[2]), 0);
    EXPECT_EQ(rate, 128u);
    EXPECT_EQ(flags[0], 0u);
    EXPECT_EQ(flags[1], 1u);
    EXPECT_EQ(flags[2], 1u);
    // An empty body is a complete message but lacks the fields the read needs, so the result is
    // -1955 and not success with zeros. The outs, last at 128, 0, 1 and 1, are cleared as well.
    queue(message(457, {}));
    EXPECT_EQ(smi_ratelimit_get_ingress(client, "eth1", &rate, &flags[0], &flags[1], &flags[2]), -1955);
    EXPECT_EQ(rate + flags[0] + flags[1] + flags[2], 0u);

    uint32_t mode = 1, traffic = 9;
    // Traffic comes from field 5, and the match mode from the single byte of field 6, widened to
    // 32 bits. Mode started at 1, so reading 2 proves that it was written.
    queue(message(411, cat({tlv(5, u32(77)), tlv(6, {2})})));
    EXPECT_EQ(smi_qos_class_map_match_get(client, "c", &mode, &traffic), 0);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(traffic, 77u);

    // A single-out read keeps its out after a failure; a table read clears its table first.
    uint8_t status = 5;
    queueStatus(-601);
    EXPECT_EQ(smi_qos_get_status(client, &status), -601);
    EXPECT_EQ(status, 5);
    queue(message(402, tlv(0, {1})));
    EXPECT_EQ(smi_qos_get_status(client, &status), 0);
    EXPECT_EQ(status, 1);
    uint8_t map[kQosCosMapSize];
    // The fill makes the clearing visible: map[0] can be 0 after the failed read only if the call
    // wrote it.
    std::memset(map, 0xEE, sizeof map);
    queueStatus(-602);
    EXPECT_EQ(smi_qos_get_cos_queue_map(client, map), -602);
    EXPECT_EQ(map[0], 0);
    // Field 1 stands behind the marker and so belongs to the second set. Its eight bytes give one
    // queue per CoS, and the last entry puts CoS 7 in queue 3.
    queue(message(429, cat({{0, 31, 0, 5}, tlv(1, {0, 0, 1, 1, 2, 2, 3, 3})})));
    EXPECT_EQ(smi_qos_get_cos_queue_map(client, map), 0);
    EXPECT_EQ(map[7], 3);

    uint32_t egress = 0;
    queue(message(459, tlv(8, u32(64000))));
    EXPECT_EQ(smi_ratelimit_get_egress(client, "eth1", &egress), 0);
    EXPECT_EQ(egress, 64000u);
    sent();
    // A successful send returns with smiApiMutex held for the reply wait. The calls above ended in
    // success, in a status code and in a missing field, so a free mutex shows that none of these
    // ways out kept it.
    EXPECT_TRUE(mutexFree());
}

} // namespace
