// MSTP members over a socketpair standing in for the MSTP daemon: the range table (printed
// message, code, nothing sent), the bytes that go out, and what a reply leaves in the outs.
#include "SmiErrors.h"
#include "SmiMstpRequests.h"
#include "testing/SmiPair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace smitest;

// Fixture for the MSTP members, connected through the kSlotMstp slot. The client, the connection
// and the helpers that queue replies come from SmiPair, so a test here only names the call and the
// expected bytes or values.
class MstpPair : public SmiPair {
protected:
    MstpPair() : SmiPair(kSlotMstp) {}
};

// The same text and the same -1953 serve an overlong bridge and an overlong port, so a row that
// expects it must have only one name that is too long to show which check fired.
const std::string kLength = "\n\tError: Length of the string exceeds the limit\n";
// Longest accepted and shortest refused name of each kind: 15 and 16 characters for a bridge, 19
// and 20 for a port. The fields on the wire are 16 and 20 bytes, so an accepted name leaves one
// byte for its ending zero.
const std::string k15(15, 'b'), k16(16, 'b'), k19(19, 'p'), k20(20, 'p');

// Takes the value as int because the message prints it signed: a flag passed as uint32_t(-1) fails
// the unsigned comparison with 1, yet the text shows [-1].
std::string range(int value, int low, int high)
{
    return "\n\tError: Value [" + std::to_string(value) + "] is out of range: <" + std::to_string(low) + " - " +
           std::to_string(high) + ">\n";
}

// The form without a low bound, expected for the port BPDU guard and the revision number. The
// result code does not decide the form: the bridge BPDU guard also returns -3944 but prints both
// bounds through range().
std::string shortRange(int value, int high)
{
    return "\n\tError: Value [" + std::to_string(value) + "] is out of range: 0 - " + std::to_string(high) + ">\n";
}

// Each row holds a name, a call, the expected result and the expected printed text, which is empty
// for -1959 and -1954. Range rows sit just outside a limit, such as 5 and 41 for a max age of 6 to
// 40.
TEST_F(MstpPair, RangeTableSendsNothing)
{
    uint32_t out32 = 0;
    // One block stands in for the outs of several block reads. It only has to be non-null here,
    // since these calls are refused before any reply could be copied into it.
    uint8_t block[kMstpBridgeDetailsSize] = {};
    uint8_t bitmap[kMstpBitmapSize] = {};
    // Rows with two bad arguments fix the order of the checks: pointers, then names with the
    // bridge before the port, then the instance, then the value. Instance 64 gives -1959 with a
    // null out but -3959 with a real one, and instance 64 with priority 99999 reports the
    // instance. An instance port priority of -1 is compared as 65535, so it exceeds 240.
    // Reordering checks in a member changes the code its callers see.
    expectRefusals({
        {"max age 5", [](SmiClient* c) { return smi_xstp_set_max_age(c, "0", 5); }, -3956, range(5, 6, 40)},
        {"max age 41", [](SmiClient* c) { return smi_xstp_set_max_age(c, "0", 41); }, -3956, range(41, 6, 40)},
        {"a flag of -1 is compared unsigned, printed signed",
         [](SmiClient* c) { return smi_xstp_set_port_edge(c, "0", "eth1", uint32_t(-1)); }, -3955, range(-1, 0, 1)},
        {"BPDU guard 3: the short message", [](SmiClient* c) { return smi_xstp_set_port_bpdu_guard(c, "0", "eth1", 3); },
         -3944, shortRange(3, 2)},
        {"revision 256: the short message", [](SmiClient* c) { return smi_xstp_set_revision_number(c, "0", 256); },
         -3937, shortRange(256, 255)},
        {"bridge BPDU guard 2: both bounds", [](SmiClient* c) { return smi_xstp_set_bridge_bpdu_guard(c, "0", 2); },
         -3944, range(2, 0, 1)},
        {"bridge of 16", [](SmiClient* c) { return smi_xstp_set_hello_time(c, k16.c_str(), 2); }, -1953, kLength},
        {"port of 20", [](SmiClient* c) { return smi_xstp_set_port_p2p(c, "0", k20.c_str(), 1); }, -1953, kLength},
        {"bridge before port", [](SmiClient* c) { return smi_xstp_check(c, nullptr, k20.c_str()); }, -1954, ""},
        {"texts before numbers", [](SmiClient* c) { return smi_xstp_set_port_hello_time(c, "0", k20.c_str(), 99); },
         -1953, kLength},
        {"instance 0", [](SmiClient* c) { return smi_xstp_add_instance_port(c, "0", "eth1", 0); }, -3959,
         range(0, 1, 63)},
        {"instance 64", [](SmiClient* c) { return smi_xstp_get_mst_details(c, "0", 64, nullptr); }, -1959, ""},
        {"instance 64 with an out", [&](SmiClient* c) { return smi_xstp_get_mst_details(c, "0", 64, block); }, -3959,
         range(64, 1, 63)},
        {"instance before its value",
         [](SmiClient* c) { return smi_xstp_set_instance_bridge_priority(c, "0", 64, 99999); }, -3959,
         range(64, 1, 63)},
        {"port priority 241 as unsigned 16-bit",
         [](SmiClient* c) { return smi_xstp_set_port_priority(c, "0", "eth1", 241); }, -3953, range(241, 0, 240)},
        {"instance port priority -1: compared unsigned 16-bit, printed signed",
         [](SmiClient* c) { return smi_xstp_set_instance_port_priority(c, "0", "eth1", 1, -1); }, -3953,
         range(-1, 0, 240)},
        {"ageing time 9", [](SmiClient* c) { return smi_xstp_set_ageing_time(c, "0", 9); }, -3958, range(9, 10, 1000000)},
        {"max hops 41", [](SmiClient* c) { return smi_xstp_set_max_hops(c, "0", 41); }, -3940, range(41, 1, 40)},
        {"auto edge 2", [](SmiClient* c) { return smi_xstp_set_port_auto_edge(c, "0", "eth1", 2); }, -3939,
         range(2, 0, 1)},
        {"path cost 0", [](SmiClient* c) { return smi_xstp_set_port_path_cost(c, "0", "eth1", 0); }, -3951,
         range(0, 1, 200000000)},
        {"missing region", [](SmiClient* c) { return smi_xstp_set_region_name(c, "0", nullptr); }, -1954, ""},
        {"missing port", [&](SmiClient* c) { return smi_xstp_get_port_details(c, nullptr, block); }, -1954, ""},
        {"a read without out", [](SmiClient* c) { return smi_xstp_get_max_age(c, "0", nullptr); }, -1959, ""},
        {"out before the names", [](SmiClient* c) { return smi_xstp_get_port_edge(c, nullptr, nullptr, nullptr); },
         -1959, ""},
        {"an instance without its bitmap", [&](SmiClient* c) { return smi_xstp_add_instance(c, "0", 1, nullptr, bitmap); },
         -1959, ""},
        {"no module", [&](SmiClient*) { return smi_xstp_get_max_age(nullptr, "0", &out32); }, -1959, ""},
        // Both used to give 0 here, so stale data read as valid.
        {"port details without module", [&](SmiClient*) { return smi_xstp_get_port_details(nullptr, "eth1", block); },
         -1959, ""},
        {"port details without out", [](SmiClient* c) { return smi_xstp_get_port_details(c, "eth1", nullptr); }, -1959,
         ""},
        {"MST config without module", [&](SmiClient*) { return smi_xstp_get_mst_config(nullptr, "0", block); }, -1959, ""},
        {"MST config without out", [](SmiClient* c) { return smi_xstp_get_mst_config(c, "0", nullptr); }, -1959, ""},
        {"reset without module", [](SmiClient*) { return smi_xstp_reset_max_age(nullptr, "0"); }, -1959, ""},
        {"reset port priority of a 20-character port",
         [](SmiClient* c) { return smi_xstp_reset_port_priority(c, "0", k20.c_str()); }, -1953, kLength},
    });
}

// Each row holds a name, a call, the message type and the exact body. Fields go out in ascending
// number, not in argument order: the port is field 0 and so precedes the bridge, field 1, although
// callers pass the bridge first.
TEST_F(MstpPair, RequestsGoOutAsTheDaemonExpects)
{
    // Left uninitialised on purpose of the rows below: the zero blocks expected in the read
    // requests must come from the request record, not from the caller's out buffer.
    uint8_t block[kMstpInstanceDetailsSize];
    uint32_t out32;
    uint8_t bitmap[kMstpBitmapSize] = {};
    // Marking the first and the last of the 512 bytes makes a shifted or shortened copy show up in
    // the add instance row.
    bitmap[0] = 0x02;
    bitmap[511] = 0x80;
    // Separates the two field sets in a body. Numbers start again behind it: field 6 is the
    // four-byte max age before the marker and a 120-byte block after it. A request with fields of
    // the first set only carries no marker.
    const Bytes marker = {0, 31, 0, 5};
    // Port priority and transmit hold count travel as four value bytes although their getters
    // return 16 and 8 bits; the extra 6 and 5 passed to tlv belong to those narrow values. Reads
    // differ too: get max age sends a zero value, while get port edge sends the names alone. The
    // region of 40 characters is cut to 31, which keeps the last byte of its 32-byte field zero.
    expectGolden({
        {"max age 6", [](SmiClient* c) { return smi_xstp_set_max_age(c, "1", 6); }, 110,
         cat({tlv(1, text("1", 16)), tlv(6, u32(6))})},
        {"max age 40, a bridge of 15", [](SmiClient* c) { return smi_xstp_set_max_age(c, k15.c_str(), 40); }, 110,
         cat({tlv(1, text(k15, 16)), tlv(6, u32(40))})},
        {"port path cost: port first on the wire",
         [](SmiClient* c) { return smi_xstp_set_port_path_cost(c, "0", k19.c_str(), 200000000); }, 131,
         cat({tlv(0, text(k19, 20)), tlv(1, text("0", 16)), tlv(16, u32(200000000))})},
        {"get max age sends 0", [&](SmiClient* c) { return smi_xstp_get_max_age(c, "0", &out32); }, 111,
         cat({tlv(1, text("0", 16)), tlv(6, u32(0))})},
        {"get port edge sends no value", [&](SmiClient* c) { return smi_xstp_get_port_edge(c, "0", "eth2", &out32); },
         113, cat({tlv(0, text("eth2", 20)), tlv(1, text("0", 16))})},
        {"reset port priority sends 128", [](SmiClient* c) { return smi_xstp_reset_port_priority(c, "0", "eth1"); }, 142,
         cat({tlv(0, text("eth1", 20)), tlv(1, text("0", 16)), tlv(18, u32(128), 6)})},
        {"reset transmit hold count sends 3", [](SmiClient* c) { return smi_xstp_reset_transmit_hold_count(c, "0"); },
         156, cat({tlv(1, text("0", 16)), tlv(25, u32(3), 5)})},
        {"instance port priority 240 in instance 63",
         [](SmiClient* c) { return smi_xstp_set_instance_port_priority(c, "0", "eth1", 63, 240); }, 164,
         cat({tlv(0, text("eth1", 20)), tlv(1, text("0", 16)), tlv(4, u32(63)), tlv(29, u32(240), 6)})},
        {"disable bridge with any value", [](SmiClient* c) { return smi_xstp_disable_bridge(c, "0", 0xFFFFFFFF); }, 153,
         cat({tlv(1, text("0", 16)), tlv(23, u32(0xFFFFFFFF))})},
        {"restricted TCN: any value", [](SmiClient* c) { return smi_xstp_set_instance_port_restricted_tcn(c, "0", "eth1", 2, 77); },
         129, cat({tlv(0, text("eth1", 20)), tlv(1, text("0", 16)), tlv(4, u32(2)), tlv(14, u32(77))})},
        {"bridge details: marker and a zero block", [&](SmiClient* c) { return smi_xstp_get_bridge_details(c, "0", block); },
         168, cat({tlv(1, text("0", 16)), marker, tlv(3, Bytes(720, 0))})},
        {"instance details: any instance, no marker",
         [&](SmiClient* c) { return smi_xstp_get_instance_details(c, "0", 0, block); }, 170,
         cat({tlv(1, text("0", 16)), tlv(4, u32(0))})},
        {"region name cut to 31",
         [](SmiClient* c) { return smi_xstp_set_region_name(c, "0", std::string(40, 'r').c_str()); }, 174,
         cat({tlv(1, text("0", 16)), marker, tlv(2, text(std::string(31, 'r'), 32))})},
        {"add instance: the bitmap behind the marker", [&](SmiClient* c) { return smi_xstp_add_instance(c, "0", 5, bitmap, block); },
         101, cat({tlv(1, text("0", 16)), tlv(4, u32(5)), marker, tlv(11, Bytes(bitmap, bitmap + 512))})},
        {"port MST details without a bridge", [&](SmiClient* c) { return smi_xstp_get_port_mst_details(c, "eth4", 1, block); },
         177, cat({tlv(0, text("eth4", 20)), tlv(4, u32(1)), marker, tlv(6, Bytes(120, 0))})},
        {"bridge status: the bridge alone", [&](SmiClient* c) { return smi_xstp_get_bridge_status(c, "0", &out32); }, 180,
         tlv(1, text("0", 16))},
    });
}

// Replies are queued before each call because the member sends and waits within that one call.
TEST_F(MstpPair, RepliesReachTheOutsOnlyFromData)
{
    // 77 matches no value queued below, so an out that was left alone can be told from one that
    // was written.
    uint32_t out = 77;
    queueStatus(-3990);
    EXPECT_EQ(smi_xstp_get_max_age(client, "0", &out), -3990);
    EXPECT_EQ(out, 77u);
    // A positive status also yields 0 and leaves the out alone, so a result of 0 does not by
    // itself prove that a value arrived.
    queueStatus(5);
    EXPECT_EQ(smi_xstp_get_max_age(client, "0", &out), 0);
    EXPECT_EQ(out, 77u);
    // The reply carries the bridge ahead of the value, so the value has to be found by its field
    // number 6, not by its position.
    queue(message(111, cat({tlv(1, text("0", 16)), tlv(6, u32(21))})));
    EXPECT_EQ(smi_xstp_get_max_age(client, "0", &out), 0);
    EXPECT_EQ(out, 21u);

    uint16_t priority = 1;
    // The value arrives with its high byte first and only the low 16 bits are kept: FF FF 00 90
    // becomes 0x0090, which is 144.
    queue(message(143, tlv(18, {0xFF, 0xFF, 0x00, 0x90}, 6)));
    EXPECT_EQ(smi_xstp_get_port_priority(client, "0", "eth1", &priority), 0);
    EXPECT_EQ(priority, 0x90);
    uint8_t guard = 9;
    queue(message(155, tlv(24, u32(2), 5)));
    EXPECT_EQ(smi_xstp_get_port_bpdu_guard(client, "0", "eth1", &guard), 0);
    EXPECT_EQ(guard, 2);

    // An empty data reply is too short to decode.
    out = 77;
    queue(message(104, {}));
    EXPECT_EQ(smi_xstp_get_ageing_time(client, "0", &out), -1955);
    EXPECT_EQ(out, 77u);
    // A reply that cannot be decoded costs only this request. The connection stays up, unlike
    // after the failed wait in the next test.
    EXPECT_TRUE(connection->connected);

    uint8_t details[kMstpBridgeDetailsSize] = {};
    Bytes block(720, 0);
    // The root port accessor reads at offset 132 of the block with this byte as the lowest, so a 2
    // here must come back as 2.
    block[132] = 2;
    queue(message(168, cat({{0, 31, 0, 5}, tlv(3, block)})));
    EXPECT_EQ(smi_xstp_get_bridge_details(client, "0", details), 0);
    EXPECT_EQ(smiMstpBridgeDetailsRootPort(details), 2u);

    char region[kMstpRegionNameSize];
    // Filling the buffer with non-zero bytes means the string comparison can succeed only if the
    // copy also brings the ending zero.
    std::memset(region, 'x', sizeof region);
    queue(message(175, cat({{0, 31, 0, 5}, tlv(2, text("campus", 32))})));
    EXPECT_EQ(smi_xstp_get_region_name(client, "0", region), 0);
    EXPECT_STREQ(region, "campus");
    sent();
}

// Covers the one read whose out changes without data. The steps depend on their order: the failed
// wait drops the connection, and the last call relies on that to make its send fail.
TEST_F(MstpPair, BridgeStatusIsWrittenEvenAfterAFailedWait)
{
    uint32_t status = 9;
    queue(message(180, cat({{0, 31, 0, 5}, tlv(10, u32(1), 8)})));
    EXPECT_EQ(smi_xstp_get_bridge_status(client, "0", &status), 0);
    EXPECT_EQ(status, 1u);
    // Set back to 9 before each call, so that a 0 found afterwards was written by that call.
    status = 9;
    queueStatus(-3997);
    EXPECT_EQ(smi_xstp_get_bridge_status(client, "0", &status), -3997);
    EXPECT_EQ(status, 0u);
    status = 9;
    // This reply makes the wait itself fail: the result is -1959 and the connection is dropped,
    // yet the out still becomes 0.
    queue(message(2, {}, 4097));
    EXPECT_EQ(smi_xstp_get_bridge_status(client, "0", &status), -1959);
    EXPECT_EQ(status, 0u);
    EXPECT_FALSE(connection->connected);
    // The send fails now: -1959, the out as it was, the mutex free for the next request.
    status = 9;
    EXPECT_EQ(smi_xstp_get_bridge_status(client, "0", &status), -1959);
    // Both failures return -1959, and only the out tells them apart: 0 when the wait failed, still
    // 9 when nothing was sent.
    EXPECT_EQ(status, 9u);
    // The send helper keeps the mutex on success and must release it on failure. As the mutex is
    // not recursive, a forgotten release would block the next request to every daemon.
    EXPECT_TRUE(mutexFree());
}

} // namespace
