// Interface, bridge and flow-control requests and the reply wait over a socketpair standing in
// for the NSM connection: argument checks that send nothing, golden request bytes, reply
// handling (status codes, queued alarms, broken lengths, cut TLVs, hangs) and the mutex.
#include "SmiClient.h"
#include "SmiErrors.h"
#include "SmiIfRequests.h"
#include "testing/SmiPair.h"

#include <tvSwitch/fakes/FakeClock.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace smitest;

// Runs interface and bridge calls against a scripted peer and checks what the caller and the
// connection are left with. A test that needs an answer queues the daemon's bytes first; the call
// then sends its request and reads until its reply, an error or the timeout. Other messages met on
// the way go to a pending queue, which the event loop later hands to the alarm callback. The later
// tests follow the connection itself: local alarms on connect and loss, the reconnect timer, and
// the hook that replaces it. The callbacks there write to file-level variables, which a test
// resets before use.
class NsmPair : public SmiPair {
protected:
    NsmPair() : SmiPair(kSlotNsm) {}
};

const char* kLength = "\n\tError: Length of the string exceeds the limit\n";
// Pairs around the three text limits: 19 and 20 for a port, 15 and 16 for a bridge, 31 and 32 for
// a speed text. The shorter one fits its field with a terminator, and the longer one must be
// refused.
const std::string k19(19, 'p'), k20(20, 'p'), k15(15, 'b'), k16(16, 'b'), k31(31, 's'), k32(32, 's');
const uint8_t kMac[6] = {2, 0, 0, 0, 0, 1};

// The order of checks differs between calls, and the rows fix it. With neither port nor out, the
// MTU read gives -1959 (out first) but the autoneg read gives -1954 (port first). Calls that look
// alike can therefore not be moved to one common order without changing their codes.
TEST_F(NsmPair, RefusedArgumentsSendNothing)
{
    // Valid outs for the rows that test something else. The protocol read gets one real out and
    // one null, which shows that both are required.
    uint32_t out32 = 0;
    uint8_t out8 = 0;
    // A row gives a name, the call, the expected code and the exact printed text. A null bridge
    // with a 20-character port gives -1954 and no text; had the port been checked first, the
    // length message would appear.
    const std::vector<Refusal> table = {
        {"duplex 2", [](SmiClient* c) { return smi_if_set_duplex(c, "eth1", 2); }, -535,
         "\n\tError: Value [2] is out of range: <0 - 1>\n"},
        {"bridge type 0", [](SmiClient* c) { return smi_bridge_set_mode(c, "0", 0, 0); }, -530,
         "\n\tError: Value [0] is out of range: <1 - 7>\n"},
        {"topology 2", [](SmiClient* c) { return smi_bridge_set_mode(c, "0", 4, 2); }, -529,
         "\n\tError: Value [2] is out of range: <0 - 1>\n"},
        {"request 35 type 8", [](SmiClient* c) { return smi_bridge_request_35(c, "0", 8, 0); }, -530,
         "\n\tError: Value [8] is out of range: <1 - 7>\n"},
        {"priority 8", [](SmiClient* c) { return smi_bridge_add_mac_priority_override(c, "0", "eth1", kMac, 1, 0, 8); },
         -531, "\n\tError: Value [8] is out of range: 0 - 7>\n"},
        {"override without address",
         [](SmiClient* c) { return smi_bridge_add_mac_priority_override(c, "0", "eth1", nullptr, 1, 0, 1); }, -1959, ""},
        {"override delete without bridge",
         [](SmiClient* c) { return smi_bridge_delete_mac_priority_override(c, nullptr, "eth1", kMac, 1); }, -1959, ""},
        {"speed text 32", [](SmiClient* c) { return smi_if_set_speed(c, "eth1", k32.c_str()); }, -1953, kLength},
        {"speed text missing", [](SmiClient* c) { return smi_if_set_speed(c, "eth1", nullptr); }, -1954, ""},
        {"port 20", [](SmiClient* c) { return smi_if_set_up(c, k20.c_str()); }, -1953, kLength},
        {"port missing", [](SmiClient* c) { return smi_if_set_down(c, nullptr); }, -1954, ""},
        {"bridge 16", [](SmiClient* c) { return smi_bridge_flush_dynamic(c, k16.c_str()); }, -1953, kLength},
        {"bridge before port", [](SmiClient* c) { return smi_xstp_enable_bridge_port(c, nullptr, k20.c_str()); }, -1954, ""},
        {"direction 2", [](SmiClient* c) { return smi_if_set_flow_control(c, "eth1", 2); }, -536,
         "\n\tError: Value [2] is out of range: <0 - 1>\n"},
        {"unset direction 2", [](SmiClient* c) { return smi_if_unset_flow_control(c, "eth1", 2); }, -536,
         "\n\tError: Value [2] is out of range: <0 - 1>\n"},
        {"lacp mode 2", [](SmiClient* c) { return smi_if_set_lacp(c, "eth1", 2, 1); }, -534,
         "\n\tError: Value [2] is out of range: <0 - 1>\n"},
        {"lacp key 0", [](SmiClient* c) { return smi_if_set_lacp(c, "eth1", 1, 0); }, -533,
         "\n\tError: Value [0] is out of range: <1 - 65535>\n"},
        {"lacp key 65536", [](SmiClient* c) { return smi_if_set_lacp(c, "eth1", 1, 65536); }, -533,
         "\n\tError: Value [65536] is out of range: <1 - 65535>\n"},
        {"get mtu without out", [](SmiClient* c) { return smi_if_get_mtu(c, nullptr, nullptr); }, -1959, ""},
        {"get autoneg: port before out", [](SmiClient* c) { return smi_if_get_autoneg(c, nullptr, nullptr); }, -1954, ""},
        {"get autoneg without out", [](SmiClient* c) { return smi_if_get_autoneg(c, "eth1", nullptr); }, -1959, ""},
        {"get mcast: port before out", [](SmiClient* c) { return smi_if_get_mcast(c, k20.c_str(), nullptr); }, -1953, kLength},
        {"get change without out", [](SmiClient* c) { return smi_if_get_change(c, "eth1", nullptr); }, -1959, ""},
        {"get statistics without out", [](SmiClient* c) { return smi_if_get_statistics(c, "eth1", nullptr); }, -1959, ""},
        {"get mdix without out", [](SmiClient* c) { return smi_if_get_mdix(c, "eth1", nullptr); }, -1959, ""},
        {"get protocol one out", [&](SmiClient* c) { return smi_bridge_get_protocol(c, "0", &out32, nullptr); }, -1959, ""},
        {"get port info without out", [](SmiClient* c) { return smi_bridge_get_port_info(c, "0", "eth1", nullptr); }, -1959, ""},
        {"flow stats without outs",
         [&](SmiClient* c) { return smi_if_get_flow_control_stats(c, "eth1", &out32, nullptr, &out32); }, -1959, ""},
        {"flow get without out", [](SmiClient* c) { return smi_if_get_flow_control(c, "eth1", nullptr); }, -1959, ""},
        {"request 8 port 20", [](SmiClient* c) { return smi_if_request_8(c, k20.c_str()); }, -1953, kLength},
        {"request 13 port missing", [](SmiClient* c) { return smi_if_request_13(c, nullptr); }, -1954, ""},
        {"request 49 port 20", [](SmiClient* c) { return smi_if_request_49(c, k20.c_str()); }, -1953, kLength},
        {"add mac bridge 16", [](SmiClient* c) { return smi_bridge_add_mac(c, k16.c_str(), "eth1", kMac, 1, 1); }, -1953, kLength},
        {"delete mac: bridge before port", [](SmiClient* c) { return smi_bridge_delete_mac(c, nullptr, k20.c_str(), kMac, 1, 1); },
         -1954, ""},
        {"request 38 bridge missing", [](SmiClient* c) { return smi_bridge_request_38(c, nullptr); }, -1954, ""},
        {"request 39 port 20", [](SmiClient* c) { return smi_bridge_port_request_39(c, "0", k20.c_str()); }, -1953, kLength},
        {"no handle", [](SmiClient*) { return smi_if_set_up(nullptr, "eth1"); }, -1959, ""},
        {"no handle, request 49", [](SmiClient*) { return smi_if_request_49(nullptr, "eth1"); }, -1959, ""},
        {"no handle, add mac", [](SmiClient*) { return smi_bridge_add_mac(nullptr, "0", "eth1", kMac, 1, 1); }, -1959, ""},
        {"no handle, clear statistics", [](SmiClient*) { return smi_if_clear_statistics(nullptr, "eth1"); }, -1959, ""},
        {"no handle, mdix", [](SmiClient*) { return smi_if_set_mdix(nullptr, "eth1", 1); }, -1959, ""},
        {"no handle, get change", [&](SmiClient*) { return smi_if_get_change(nullptr, "eth1", &out32); }, -1959, ""},
        {"no handle, port info", [&](SmiClient*) { return smi_bridge_get_port_info(nullptr, "0", "eth1", &out8); }, -1959, ""},
    };
    expectRefusals(table);
}

// Numbers are narrowed to the size of their field without a range check in some calls: mdix 258 is
// 0x102 and goes out as the single byte 2. Texts fill their whole field, so the four characters of
// "2,5G" still take 32 bytes.
TEST_F(NsmPair, RequestsGoOutAsTheDaemonExpects)
{
    // The bodies are spelled out by hand, independent of the encoder under test. In the mode
    // change the bytes 0, 0x11, 0, 5, 0 are field 17, length 5 (four header bytes and one value
    // byte) and value 0; field 18 then carries the mode, 4.
    const std::vector<GoldenRequest> table = {
        {"set_speed 3-character port 2,5G", [](SmiClient* c) { return smi_if_set_speed(c, "et1", "2,5G"); }, 6,
         [] { Bytes b = tlv(0, text("et1", 20)); Bytes t = tlv(2, text("2,5G", 32)); b.insert(b.end(), t.begin(), t.end()); return b; }()},
        {"mode change 4", [](SmiClient* c) { return smi_xstp_mode_change(c, "0", 4); }, 33,
         [] { Bytes b = tlv(12, text("0", 16)); for (uint8_t x : {0, 0x11, 0, 5, 0, 0, 0x12, 0, 5, 4}) b.push_back(x); return b; }()},
        {"mdix 258", [](SmiClient* c) { return smi_if_set_mdix(c, "eth1", 258); }, 25,
         [] { Bytes b = tlv(0, text("eth1", 20)); for (uint8_t x : {0, 0x0b, 0, 5, 2}) b.push_back(x); return b; }()},
        {"autoneg", [](SmiClient* c) { return smi_if_set_autoneg(c, "eth1"); }, 11,
         [] { Bytes b = tlv(0, text("eth1", 20)); Bytes t = tlv(4, u32(1)); b.insert(b.end(), t.begin(), t.end()); return b; }()},
        {"set up sends flags 0", [](SmiClient* c) { return smi_if_set_up(c, k19.c_str()); }, 9,
         [] { Bytes b = tlv(0, text(k19, 20)); Bytes t = tlv(3, u32(0)); b.insert(b.end(), t.begin(), t.end()); return b; }()},
        {"speed text of 31", [](SmiClient* c) { return smi_if_set_speed(c, "eth1", k31.c_str()); }, 6,
         [] { Bytes b = tlv(0, text("eth1", 20)); Bytes t = tlv(2, text(k31, 32)); b.insert(b.end(), t.begin(), t.end()); return b; }()},
        {"request 50 names fe1", [](SmiClient* c) { return smi_if_request_50(c); }, 50, tlv(0, text("fe1", 20))},
        {"delete override", [](SmiClient* c) { return smi_bridge_delete_mac_priority_override(c, k15.c_str(), "eth2", kMac, 7); }, 31,
         [] {
             // Fields go out by number, so the port (field 0) precedes the bridge (field 12)
             // although the call names the bridge first. Fields 29 and 30 carry 5 and 0, which the
             // caller does not pass: the delete call supplies them itself.
             Bytes b = tlv(0, text("eth2", 20));
             for (const Bytes& t : {tlv(12, text(k15, 16)), tlv(13, {0, 7}), tlv(29, {5}), tlv(30, {0})})
                 b.insert(b.end(), t.begin(), t.end());
             return b;
         }()},
        {"request 8", [](SmiClient* c) { return smi_if_request_8(c, "eth1"); }, 8, tlv(0, text("eth1", 20))},
        {"request 13", [](SmiClient* c) { return smi_if_request_13(c, "eth1"); }, 13, tlv(0, text("eth1", 20))},
        {"request 49", [](SmiClient* c) { return smi_if_request_49(c, k19.c_str()); }, 49, tlv(0, text(k19, 20))},
        // The address has no field: only port, bridge, database number (2 bytes) and forward go out.
        {"add mac", [](SmiClient* c) { return smi_bridge_add_mac(c, "0", "eth2", kMac, 0x0102, 7); }, 28,
         [] {
             // 0x0102 must appear as the bytes 1, 2, high byte first. Two different bytes are
             // needed here, since a swapped order would not show with a value such as 0xFFFF.
             Bytes b = tlv(0, text("eth2", 20));
             for (const Bytes& t : {tlv(12, text("0", 16)), tlv(13, {1, 2}), tlv(14, {7})})
                 b.insert(b.end(), t.begin(), t.end());
             return b;
         }()},
        {"delete mac without address", [](SmiClient* c) { return smi_bridge_delete_mac(c, k15.c_str(), "eth3", nullptr, 0xFFFF, 0); },
         29,
         [] {
             // A null address is accepted here, unlike in the call that adds a priority override,
             // which gives -1959 for it. 0xFFFF is the largest number the two-byte field can hold.
             Bytes b = tlv(0, text("eth3", 20));
             for (const Bytes& t : {tlv(12, text(k15, 16)), tlv(13, {0xFF, 0xFF}), tlv(14, {0})})
                 b.insert(b.end(), t.begin(), t.end());
             return b;
         }()},
        {"request 38", [](SmiClient* c) { return smi_bridge_request_38(c, "0"); }, 38, tlv(12, text("0", 16))},
        {"request 39", [](SmiClient* c) { return smi_bridge_port_request_39(c, "0", "eth4"); }, 39,
         [] { Bytes b = tlv(0, text("eth4", 20)); Bytes t = tlv(12, text("0", 16)); b.insert(b.end(), t.begin(), t.end()); return b; }()},
        {"flow control on", [](SmiClient* c) { return smi_if_set_flow_control(c, "eth3", 1); }, 475,
         [] { Bytes b = tlv(0, text("eth3", 20)); Bytes t = tlv(1, u32(1)); b.insert(b.end(), t.begin(), t.end()); return b; }()},
    };
    expectGolden(table);
}

// Message ids count up by one per request, and 0 is skipped when the 32-bit counter wraps.
TEST_F(NsmPair, MessageIdsWrapToOne)
{
    // Starting two below the wrap makes the three requests use 0xFFFFFFFF, then 1 in place of 0,
    // then 2.
    connection->lastId = 0xFFFFFFFEu;
    for (uint32_t expected : {0xFFFFFFFFu, 1u, 2u}) {
        // The status must be waiting before the call, or the call would sit in its reply wait
        // until the timeout.
        queueStatus(0);
        ASSERT_EQ(smi_if_set_up(client, "eth1"), 0);
        const Bytes bytes = sent();
        // Stops the test before the next line indexes bytes 4 to 7 of a message that is too short.
        ASSERT_GE(bytes.size(), 8u);
        // The id fills the second half of the 8-byte header, high byte first, behind the type and
        // the length.
        EXPECT_EQ(uint32_t(bytes[4]) << 24 | uint32_t(bytes[5]) << 16 | uint32_t(bytes[6]) << 8 | bytes[7], expected);
    }
}

TEST_F(NsmPair, StatusCodesAndQueuedMessages)
{
    // A negative status from the daemon reaches the caller unchanged, even one far from the codes
    // used elsewhere here.
    queueStatus(-6990);
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -6990);
    // A positive status counts as success and is turned into 0, so callers can test for a non-zero
    // result.
    queueStatus(5);
    EXPECT_EQ(smi_if_set_up(client, "eth1"), 0);

    // An alarm and a message of another type before the reply are queued; the wait goes on.
    queue(message(480, tlv(1, u32(4))));
    // The third argument is the length stated in the header; 8 is the header alone, the smallest
    // length that is accepted.
    queue(message(16, {}, 8)); // an empty body is read as such
    // This is the reply the MTU read waits for, matched by its type 5. The two messages before it
    // have types 480 and 16, so they end up in the pending queue.
    queue(message(5, tlv(1, u32(9000))));
    uint32_t mtu = 0;
    EXPECT_EQ(smi_if_get_mtu(client, "eth1", &mtu), 0);
    EXPECT_EQ(mtu, 9000u);
    EXPECT_EQ(connection->pending.size(), 2u);

    // The queue is bounded: the oldest are dropped and counted.
    for (size_t i = 0; i < kSmiPendingLimit + 5; ++i)
        queue(message(480, tlv(1, u32(uint32_t(i)))));
    queueStatus(0);
    EXPECT_EQ(smi_if_set_down(client, "eth1"), 0);
    EXPECT_EQ(connection->pending.size(), kSmiPendingLimit);
    // Two messages were pending already and the loop added the limit plus 5, which makes the limit
    // plus 7. The queue keeps the limit, so 7 were dropped.
    EXPECT_EQ(connection->droppedPending, 7u);
    // Dropping queued messages is not a connection error, and later requests can go on.
    EXPECT_TRUE(connection->connected);
    sent();
}

TEST_F(NsmPair, DataRepliesReachTheOutsOnlyOnSuccess)
{
    Bytes stats(168);
    // Bytes 1 to 168 are all different and none is 0, so a shifted, shortened or untouched copy
    // would not compare equal.
    for (size_t i = 0; i < stats.size(); ++i)
        stats[i] = uint8_t(i + 1);
    queue(message(23, tlv(10, stats)));
    uint8_t gotStats[168] = {};
    EXPECT_EQ(smi_if_get_statistics(client, "eth1", gotStats), 0);
    EXPECT_EQ(Bytes(gotStats, gotStats + 168), stats);

    // 77 appears in neither reply, so it marks an out that was not written. Unlike the QoS reads
    // with several outs, this one leaves its outs as they were after a failure.
    uint32_t type = 77, topology = 77;
    queueStatus(-602);
    EXPECT_EQ(smi_bridge_get_protocol(client, "0", &type, &topology), -602);
    EXPECT_EQ(type, 77u);
    // Field 17 is the topology and field 18 the type, the reverse of the order of the outs. The
    // values 1 and 4 differ, so a swap would be seen.
    queue(message(36, [] { Bytes b = tlv(17, {1}); Bytes t = tlv(18, {4}); b.insert(b.end(), t.begin(), t.end()); return b; }()));
    EXPECT_EQ(smi_bridge_get_protocol(client, "0", &type, &topology), 0);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(topology, 1u);

    // No TLV carries the hardware address: the out stays as it was.
    uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
    queue(message(14, tlv(0, text("eth1", 20))));
    // The reply itself is well formed, so the failure comes from the absent address and not from
    // the decoder's -1955.
    EXPECT_EQ(smi_if_get_hw_addr(client, "eth1", mac), -1959);
    EXPECT_EQ(mac[0], 9);

    uint32_t direction = 7, rx = 7, tx = 7;
    // Direction is field 1, and the rx and tx counts are fields 3 and 4. Three different values
    // tell the outs apart.
    queue(message(477, [] { Bytes b = tlv(1, u32(1)); for (const Bytes& t : {tlv(3, u32(11)), tlv(4, u32(12))}) b.insert(b.end(), t.begin(), t.end()); return b; }()));
    EXPECT_EQ(smi_if_get_flow_control_stats(client, "eth1", &direction, &rx, &tx), 0);
    EXPECT_EQ(direction, 1u);
    EXPECT_EQ(rx, 11u);
    EXPECT_EQ(tx, 12u);
    sent();
}

// Two kinds of damage are kept apart. A bad field inside a message with a sound length costs that
// one call, since the next message still starts at a known place. A bad message length loses that
// place, so the connection has to be closed.
TEST_F(NsmPair, BrokenRepliesNeverHangOrLeaveTheMutexHeld)
{
    // A TLV cut by the stated length: the decoder refuses it, the connection stays.
    queue(message(5, {0, 1, 0, 8, 0, 0}));
    uint32_t mtu = 0;
    EXPECT_EQ(smi_if_get_mtu(client, "eth1", &mtu), -1955);
    EXPECT_TRUE(connection->connected);
    EXPECT_TRUE(mutexFree());

    // A stated length below the header closes the connection; later requests fail at once.
    queue(message(2, {}, 7));
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_FALSE(connection->connected);
    EXPECT_TRUE(mutexFree());
    // Nothing is queued for this call. It fails on the closed connection and does not enter the
    // reply wait.
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_TRUE(mutexFree());
}

TEST_F(NsmPair, OversizedLengthClosesTheConnection)
{
    // One above the largest message, which is the 8-byte header plus a body of 4088 bytes. The
    // stated length alone must cause the refusal, as no body follows.
    queue(message(2, {}, 4097));
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_FALSE(connection->connected);
    EXPECT_EQ(connection->pending.size(), 0u);
}

TEST_F(NsmPair, PeerClosingMidWaitGives1959)
{
    // Shutting down just the peer's write side lets the request still go out, so the failure
    // arises in the reply wait, which reads the end of the stream.
    shutdown(peer, SHUT_WR);
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_FALSE(connection->connected);
}

TEST_F(NsmPair, SilentDaemonEndsTheWaitAfterTheTimeout)
{
    // Half a reply, then nothing: the bounded wait gives up.
    queue(Bytes{0, 2, 0x04, 0x0c, 0, 0, 0, 0, 0xff});
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    // The connection cannot be kept after a partial message, because a late remainder would be
    // taken for the start of the next one.
    EXPECT_FALSE(connection->connected);
    EXPECT_TRUE(mutexFree());
}

std::vector<uint32_t> forwardedAlarms;

TEST_F(NsmPair, QueuedAlarmsReachTheCallbackWhenTheLoopRuns)
{
    forwardedAlarms.clear();
    // The lambda captures nothing and so converts to a plain function pointer; this is why the
    // results go to a file-level vector.
    smi_client_register_alarm([](uint32_t type, uint32_t, const SmiAlarmRecord*) { forwardedAlarms.push_back(type); });
    // Builds a body of two 8-byte fields, 16 bytes in all, which is above the 12 that the short
    // message below fails to reach.
    auto alarm = [](uint32_t type) { Bytes b = tlv(0, u32(1)); Bytes t = tlv(1, u32(type)); b.insert(b.end(), t.begin(), t.end()); return message(480, b); };
    queue(alarm(7));
    // Placed between two good alarms to show that a message that cannot be parsed does not stop
    // the ones behind it.
    queue(message(480, tlv(1, u32(9)))); // under 12 bytes: a parse error, not forwarded
    queue(alarm(8));
    queueStatus(0);
    ASSERT_EQ(smi_if_set_up(client, "eth1"), 0);
    EXPECT_TRUE(forwardedAlarms.empty()); // nothing runs the loop in the server
    // Runs the loop without blocking until the queue is empty or no event is due, so the test does
    // not depend on how many messages one pass delivers.
    while (client->lib->loop().runOnce(0) > 0)
        if (connection->pending.empty())
            break;
    EXPECT_EQ(forwardedAlarms, (std::vector<uint32_t>{7, 8}));
    EXPECT_TRUE(connection->pending.empty());

    // A message the daemon sends on its own is read by the read event when the loop runs.
    queue(alarm(4));
    // No request is under way here, so the read event must fetch the alarm. The loop may wait up
    // to a second for it.
    client->lib->loop().runOnce(1000);
    EXPECT_EQ(forwardedAlarms.back(), 4u);
    // The registration names no client and so is not tied to this fixture. Removing it keeps
    // alarms of later tests out of this callback.
    smi_client_register_alarm(nullptr);
    sent();
}

// Calls the alarm callback directly with a record built by hand, without the socket, and checks
// the text it logs.
TEST_F(NsmPair, AlarmCallbackNamesEveryVlanOfThePort)
{
    std::vector<std::string> lines;
    client->lib->log().setSink([&](const char* line) { lines.emplace_back(line); });
    // The callback receives no client, so it has to find the log through this global. It is set
    // back to null after the call because the client belongs to the fixture.
    smiClient = client;
    SmiAlarmRecord alarm{};
    // 0x203 sets presence bits 0, 1 and 9.
    alarm.presence = 0x203;
    alarm.module = 1;
    alarm.alarmType = kAlarmVlanAdd;
    // The four characters are copied without a terminator; the zeroed record supplies it.
    std::memcpy(alarm.vlanPortAlarm, "eth2", 4);
    // The VLAN bitmap starts at byte 24 and is made of 32-bit words. VLAN 200 is word 6, bit 8 (6
    // * 32 + 8), at byte 48; VLAN 4094 is word 127, bit 30, at byte 532. The three ids cover the
    // first word, a middle one and the last.
    for (uint32_t vid : {5u, 200u, 4094u}) {
        uint32_t word;
        // The word is read, changed and written back through memcpy, since the bitmap lies in a
        // byte array. This also keeps bits that were set before.
        std::memcpy(&word, alarm.vlanPortAlarm + 24 + 4 * (vid / 32), 4);
        word |= 1u << (vid % 32);
        std::memcpy(alarm.vlanPortAlarm + 24 + 4 * (vid / 32), &word, 4);
    }
    smiAlarmCallback(kAlarmVlanAdd, 1, &alarm);
    smiClient = nullptr;
    // The pieces are joined first, so the check does not depend on how the text is split over the
    // calls of the log sink.
    std::string all;
    for (const std::string& l : lines)
        all += l;
    EXPECT_NE(all.find("\tInterface: eth2\n\tVLANs added:\n\t vlan 5\n\t vlan 200\n\t vlan 4094\n"), std::string::npos) << all;
}

// Holds copies of the values the callback saw, both its arguments and the record's fields, so that
// nothing points into the record after the callback returns. The defaulted comparison lets a test
// check a whole alarm at once.
struct LocalAlarm {
    uint32_t type, module, presence, recordModule, alarmType, client;
    bool operator==(const LocalAlarm&) const = default;
};
std::vector<LocalAlarm> localAlarms;
int hookCalls = 0;

void recordAlarm(uint32_t type, uint32_t module, const SmiAlarmRecord* r)
{
    localAlarms.push_back({type, module, r->presence, r->module, r->alarmType, r->client});
}

// Follows one connection through connect, loss and a failed reconnect. The order matters: the
// timer exists only after a loss, and the alarm list must hold just the connect alarm before the
// loss is caused.
TEST_F(NsmPair, ConnectAndDisconnectRaiseTheLocalAlarms)
{
    if (access("/tmp/.nsmapiserv", F_OK) == 0)
        GTEST_SKIP() << "a daemon socket exists on this host; the reconnect would reach it";
    // Stands in for the real clock, so the five seconds of the reconnect delay pass without
    // waiting.
    tvswitch::fakes::FakeClock clock;
    localAlarms.clear();
    smi_client_register_alarm(recordAlarm);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    adoptPeer(pair[0], pair[1]); // the old socket is closed without an alarm
    // Connecting raises alarm 10 for module 7 and client 1, with the same type and module in the
    // arguments and in the record. The list has one entry, so replacing the old socket added none.
    EXPECT_EQ(localAlarms, (std::vector<LocalAlarm>{{10, 7, 0x7, 7, 10, 1}}));

    // The daemon goes away: alarm 11, the queue dropped, one reconnect timer armed.
    queue(message(480, tlv(1, u32(4))));
    shutdown(peer, SHUT_WR);
    // The call first reads the queued alarm and then the end of the stream, so there is something
    // in the queue for the disconnect to drop.
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_EQ(localAlarms.back(), (LocalAlarm{11, 7, 0x7, 7, 11, 1}));
    EXPECT_FALSE(connection->connected);
    EXPECT_TRUE(connection->pending.empty());
    SmiModule* module = connection->module;
    kit::EventLoop& loop = client->lib->loop();
    EXPECT_TRUE(loop.armed(module->reconnectTimer));
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959); // no second timer from a closed connection
    // One event means that the failed second call did not arm another timer.
    EXPECT_EQ(loop.size(), 1u);

    // The timer runs once, 5 s later by the clock seam. Nothing listens here: the attempt
    // fails and arms nothing further.
    clock.advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(loop.runOnce(0), 0);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(loop.runOnce(0), 1);
    // An id of 0 stands for no timer. It has to be reset when the timer fires, or the module would
    // go on naming an event that is gone.
    EXPECT_EQ(module->reconnectTimer, 0u);
    EXPECT_EQ(loop.size(), 0u);
    EXPECT_FALSE(connection->connected);
    // The connect and loss alarms are still the only two, so a failed reconnect attempt raises
    // none.
    EXPECT_EQ(localAlarms.size(), 2u);
    smi_client_register_alarm(nullptr);
}

TEST_F(NsmPair, DisconnectHookReplacesTheReconnectTimer)
{
    hookCalls = 0;
    // The hook has no captures and counts in a file-level variable. With it set, a loss calls the
    // hook once and leaves the reconnect timer unarmed.
    smi_client_set_disconnect_hook(connection->module, [] { ++hookCalls; });
    shutdown(peer, SHUT_WR);
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_FALSE(client->lib->loop().armed(connection->module->reconnectTimer));
}

// Checks the limits of the slot and module arguments on a client created without the socket
// fixture, so none of these calls has a peer.
TEST(SmiClientSlots, RangeOfSlotsAndModules)
{
    SmiClient* client = smi_client_create(1);
    testing::internal::CaptureStdout();
    // 9 is the first value above the range 0 to 8. The refusal gives -1956 and must also leave the
    // mutex free, which is checked below.
    EXPECT_EQ(smi_client_disconnect(client, 9), -1956);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\tError: Value [9] is out of range: <0 - 8>\n");
    EXPECT_TRUE(mutexFree());
    // Stopping a slot on which this test never opened a connection counts as success, not as an
    // error.
    EXPECT_EQ(smi_client_stop(client, 7), 0);
    EXPECT_EQ(smi_client_stop(client, 3), 0);
    EXPECT_TRUE(mutexFree());
    testing::internal::CaptureStdout();
    // The output is captured to keep it out of the test log; this call is checked by its code
    // alone.
    EXPECT_EQ(smi_client_set_modules(client, 9, nullptr), -1956);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(smi_client_set_modules(client, 8, nullptr), 0);
    // The refused 9 is followed by an accepted 8, which leaves bits 0 to 6 set in the mask.
    EXPECT_EQ(client->moduleMask, 0x7Fu);
    smi_client_free(client);
}

} // namespace
