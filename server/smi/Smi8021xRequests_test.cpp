// 802.1X members over a socketpair standing in for the 802.1X daemon: the range table, the
// bytes that go out, the family's own reply wait with its lists, and the key kept out of every
// output the client has.
#include "Smi8021xRequests.h"
#include "SmiErrors.h"
#include "testing/SmiPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace smitest;

// Ties the pair to the 802.1X slot, so client, connection and the queued replies concern this
// family.
class Dot1xPair : public SmiPair {
protected:
    Dot1xPair() : SmiPair(kSlot8021x) {}
};

// Builds the range message a refused number should print. The parameters are signed, which lets
// the reauth bound 0xFFFFFFFF be written as -1, the way the message shows it.
std::string range(int value, int low, int high)
{
    return "\n\tError: Value [" + std::to_string(value) + "] is out of range: <" + std::to_string(low) + " - " +
           std::to_string(high) + ">\n";
}

// Counts list heads and entries together, so a leaked empty list shows up as well as a leaked
// entry.
size_t listAllocations()
{
    return kit::allocatedCount(kit::MemType::SmiList) + kit::allocatedCount(kit::MemType::SmiListEntry);
}

// Each row gives a call, its result and the exact text printed. The numbers sit just outside the
// bounds, such as 4 for 1 to 3 or 1441 for 0 to 1440. Rows with two wrong arguments pin the order
// of the checks, and an empty text pins the refusals that must stay silent.
TEST_F(Dot1xPair, RangeTableSendsNothing)
{
    int out = 0;
    // One character over the limit of 546, which accepts 64.
    const std::string key65(65, 'k');
    expectRefusals({
        {"port control 0", [](SmiClient* c) { return smi_8021x_set_port_control(c, "eth1", 0); }, -2985, range(0, 1, 3)},
        {"port control 4", [](SmiClient* c) { return smi_8021x_set_port_control(c, "eth1", 4); }, -2985, range(4, 1, 3)},
        {"protocol version 3", [](SmiClient* c) { return smi_8021x_set_port_protocol_version(c, "eth1", 3); }, -2986,
         range(3, 1, 2)},
        {"quiet period 0", [](SmiClient* c) { return smi_8021x_set_quiet_period(c, "eth1", 0); }, -2984,
         range(0, 1, 65535)},
        {"max requests 11", [](SmiClient* c) { return smi_8021x_set_max_requests(c, "eth1", 11); }, -2983,
         range(11, 1, 10)},
        {"tx period 65536", [](SmiClient* c) { return smi_8021x_set_tx_period(c, "eth1", 65536); }, -2982,
         range(65536, 1, 65535)},
        {"supplicant timeout 0", [](SmiClient* c) { return smi_8021x_set_supplicant_timeout(c, "eth1", 0); }, -2981,
         range(0, 1, 65535)},
        {"reauth period 0: the bounds 1 and -1", [](SmiClient* c) { return smi_8021x_set_reauth_period(c, "eth1", 0); },
         -2980, range(0, 1, -1)},
        {"544 retries 0 before the timeout",
         [](SmiClient* c) { return smi_8021x_add_radius_server(c, "192.0.2.1", 1812, "key", 0, 5000); }, -2979,
         range(0, 1, 100)},
        {"544 retries 5 with timeout 1001",
         [](SmiClient* c) { return smi_8021x_add_radius_server(c, "192.0.2.1", 1812, "key", 5, 1001); }, -2978,
         range(1001, 1, 1000)},
        {"544 without a key", [](SmiClient* c) { return smi_8021x_add_radius_server(c, "192.0.2.1", 1812, nullptr, 0, 0); },
         -1954, ""},
        {"544 without a server", [](SmiClient* c) { return smi_8021x_add_radius_server(c, nullptr, 1812, "key", 5, 5); },
         -1954, ""},
        {"546 with 65 characters: silent", [&](SmiClient* c) { return smi_8021x_set_radius_key(c, key65.c_str()); },
         -2988, ""},
        {"546 without a key", [](SmiClient* c) { return smi_8021x_set_radius_key(c, nullptr); }, -1954, ""},
        {"549 retransmit 101", [](SmiClient* c) { return smi_8021x_set_radius_retransmit(c, 101); }, -2979,
         range(101, 1, 100)},
        {"552 timeout 0", [](SmiClient* c) { return smi_8021x_set_radius_timeout(c, 0); }, -2978, range(0, 1, 1000)},
        {"555 dead time 1441", [](SmiClient* c) { return smi_8021x_set_radius_deadtime(c, 1441); }, -2977,
         range(1441, 0, 1440)},
        {"missing port", [](SmiClient* c) { return smi_8021x_unset_port_control(c, nullptr); }, -1954, ""},
        {"a read without out", [](SmiClient* c) { return smi_8021x_get_port_control(c, "eth1", nullptr); }, -1959, ""},
        {"558 without out", [](SmiClient* c) { return smi_8021x_get_radius_servers(c, nullptr); }, -1959, ""},
        {"no module", [](SmiClient*) { return smi_8021x_enable_system_auth(nullptr); }, -1959, ""},
        {"no module, a read", [&](SmiClient*) { return smi_8021x_get_radius_timeout(nullptr, &out); }, -1959, ""},
    });
}

// Compares the message of each call with bytes built by hand, so a change in field number, width
// or order is caught. The values lie on accepted bounds where there are some: 64 characters,
// retransmit 100, dead time 0.
TEST_F(Dot1xPair, RequestsGoOutAsTheDaemonExpects)
{
    int out = 0;
    char version = 0;
    Smi8021xServerList servers{};
    // The longest key 546 takes; it still goes out in a field of 255 bytes.
    const std::string key64(64, 'k');
    expectGolden({
        {"546 with 64 characters", [&](SmiClient* c) { return smi_8021x_set_radius_key(c, key64.c_str()); }, 546,
         tlv(17, text(key64, 255))},
        {"504 sends the port and 0", [&](SmiClient* c) { return smi_8021x_get_port_control(c, "eth2", &out); }, 504,
         cat({tlv(1, text("eth2", 255)), tlv(2, u32(0))})},
        {"514 sends the port alone", [&](SmiClient* c) { return smi_8021x_get_port_protocol_version(c, "eth2", &version); },
         514, tlv(1, text("eth2", 255))},
        {"513 protocol version in one byte", [](SmiClient* c) { return smi_8021x_set_port_protocol_version(c, "eth3", 2); },
         513, cat({tlv(1, text("eth3", 255)), tlv(9, {2})})},
        {"545 server and port", [](SmiClient* c) { return smi_8021x_delete_radius_server(c, "192.0.2.1", 1645); }, 545,
         cat({tlv(1, text("192.0.2.1", 255)), tlv(14, u32(1645))})},
        {"549 in two bytes", [](SmiClient* c) { return smi_8021x_set_radius_retransmit(c, 100); }, 549, tlv(18, u16(100))},
        {"555 dead time 0", [](SmiClient* c) { return smi_8021x_set_radius_deadtime(c, 0); }, 555, tlv(19, u32(0))},
        {"558 the system marker", [&](SmiClient* c) { return smi_8021x_get_radius_servers(c, &servers); }, 558,
         tlv(0, u32(0))},
    });
}

TEST_F(Dot1xPair, ReadsStoreTheirFieldOnlyFromData)
{
    // 77 is a marker: no reply below carries it, so finding it again proves that out was not
    // written.
    int out = 77;
    // The reply is queued before the call, because the member sends and waits in the same thread.
    queue(message(504, cat({tlv(1, text("eth1", 255)), tlv(2, u32(3))})));
    EXPECT_EQ(smi_8021x_get_port_control(client, "eth1", &out), 0);
    EXPECT_EQ(out, 3);
    // One refusal and two successes: -2990 comes back as it is, 0 and 4 both come back as 0, and
    // none of them may touch out.
    for (int code : {-2990, 0, 4}) {
        out = 77;
        queueStatus(code);
        EXPECT_EQ(smi_8021x_get_port_control(client, "eth1", &out), code < 0 ? code : 0) << code;
        EXPECT_EQ(out, 77) << code;
    }
    // Field 18 has two bytes, so this read covers the narrower copy into a 16-bit out.
    uint16_t retransmit = 0;
    queue(message(550, tlv(18, u16(42))));
    EXPECT_EQ(smi_8021x_get_radius_retransmit(client, &retransmit), 0);
    EXPECT_EQ(retransmit, 42);

    // 563 returns two blocks back to back. Filled with 1 and 2, they show the seam: index 63 is
    // the last byte of the first, index 64 the first of the second.
    uint8_t block[k8021xBlock26Size] = {};
    queue(message(563, tlv(26, cat({Bytes(64, 1), Bytes(36, 2)}))));
    EXPECT_EQ(smi_8021x_get_port_block_563(client, "eth1", block), 0);
    EXPECT_EQ(block[63], 1);
    EXPECT_EQ(block[64], 2);
    uint8_t small[k8021xBlock24Size];
    // The same marker idea for a block read, which writes to the caller's buffer without a local
    // record in between.
    std::memset(small, 7, sizeof small);
    queueStatus(0);
    EXPECT_EQ(smi_8021x_get_port_block_561(client, "eth1", small), 0);
    EXPECT_EQ(small[0], 7);

    // A cut reply: -1955, the out as it was, the mutex free, the connection kept.
    out = 77;
    // The body is field 10 with a stated length of 8, which means 4 bytes of header and 4 of
    // value, but only one value byte follows.
    queue(message(518, {0, 10, 0, 8, 0}));
    EXPECT_EQ(smi_8021x_get_quiet_period(client, "eth1", &out), -1955);
    EXPECT_EQ(out, 77);
    // The decode error path unlocks by itself, without smi_client_end_wait; a missed unlock there
    // would show here.
    EXPECT_TRUE(mutexFree());
    EXPECT_TRUE(connection->connected);
    sent();
}

// Follows the ownership of the list through four replies: three entries, none, a broken list, and
// a list in a reply that should not have one. The allocation counts show who still holds memory
// after each.
TEST_F(Dot1xPair, ServerListIsTheCallersOwnCopy)
{
    // 70 bytes with a 9-character address in front and zeros behind, so comparing whole entries
    // also covers the padding.
    Bytes entry(k8021xServerEntrySize, 0);
    std::memcpy(entry.data(), "192.0.2.7", 9);
    // Field 21 as the daemon sends it: one byte for head, then 68 bytes for block.
    const Bytes head = tlv(21, cat({{4}, Bytes(68, 0xEE)}));
    queue(message(558, cat({head, tlv(22, cat({u16(3), entry, entry, entry}))})));
    Smi8021xServerList servers{};
    EXPECT_EQ(smi_8021x_get_radius_servers(client, &servers), 0);
    EXPECT_EQ(servers.head, 4);
    // The last byte of the block; a copy that starts or ends one byte off would miss it.
    EXPECT_EQ(servers.block[67], 0xEE);
    EXPECT_EQ(servers.count, 3);
    ASSERT_NE(servers.list, nullptr);
    EXPECT_EQ(servers.list->size(), 3u);
    EXPECT_EQ(servers.list->front()->bytes, entry);
    // Three and not six: the reply's own entries were freed inside the wait, and only the caller's
    // copies remain.
    EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiListEntry), 3u); // the decoded ones are gone
    smi_8021x_free_server_list(servers);
    EXPECT_EQ(listAllocations(), 0u);

    // A count of 0 with no entries must give a null list, not an empty one the caller would have
    // to free.
    queue(message(558, cat({head, tlv(22, u16(0))})));
    EXPECT_EQ(smi_8021x_get_radius_servers(client, &servers), 0);
    EXPECT_EQ(servers.count, 0);
    EXPECT_EQ(servers.list, nullptr);

    // An entry past the body: nothing handed out, nothing kept.
    queue(message(558, cat({head, tlv(22, cat({u16(3), entry}))})));
    // Another marker: the decode fails before copyOut runs, so head has to stay 9.
    servers.head = 9;
    EXPECT_EQ(smi_8021x_get_radius_servers(client, &servers), -1955);
    EXPECT_EQ(servers.head, 9);
    EXPECT_EQ(servers.list, nullptr);
    // The count promised three entries and one was there. That one had been read before the
    // failure, so a count of 0 shows the decoder released it.
    EXPECT_EQ(listAllocations(), 0u);

    // Lists in a reply to a plain read are never handed over with the record.
    int out = 0;
    // The reply to 541 carries a server list beside its number. Only field 12 may reach the
    // caller, and the list must be freed with the reply.
    queue(message(541, cat({tlv(12, u32(6)), tlv(22, cat({u16(1), entry}))})));
    EXPECT_EQ(smi_8021x_get_system_value_541(client, &out), 0);
    EXPECT_EQ(out, 6);
    EXPECT_EQ(listAllocations(), 0u);
    sent();
}

// The key goes to the daemon and nowhere else the client writes: not to standard output or
// error, not to the debug dump of every message header.
TEST_F(Dot1xPair, TheKeyAppearsInNoOutput)
{
    // Collects the debug lines in one string, to be searched at the end.
    struct Lines : smi::SmiLog {
        std::string all;
        void line(const char* text) override { all += text; }
    } debug;
    // Attached before the first request, so the dump covers the four calls below.
    connection->module->debug = &debug;
    // Short enough for the 64-character limit of 546, so both members that carry a key really send
    // it.
    const char* key = "Secret-Key-4711";
    // Capturing starts before the calls, since a refusal may print its message at once.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    queueStatus(0);
    EXPECT_EQ(smi_8021x_add_radius_server(client, "192.0.2.1", 1812, key, 3, 5), 0);
    queueStatus(-2990);
    EXPECT_EQ(smi_8021x_set_radius_key(client, key), -2990);
    // The timeout 2000 is over 1000, so nothing is sent and no reply is queued for it. The key was
    // among the arguments of the refused call, which makes the range message worth searching too.
    EXPECT_EQ(smi_8021x_add_radius_server(client, "192.0.2.1", 1812, key, 3, 2000), -2978); // refused locally
    // Comes last because the connection is closed afterwards and a further request would fail.
    queue(message(2, {}, 7));
    EXPECT_EQ(smi_8021x_set_radius_key(client, key), -1959); // a broken reply closes the connection
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(key), std::string::npos) << out;
    EXPECT_EQ(debug.all.find(key), std::string::npos);
    // The counter-check: without it the searches above would also pass if the key had never been
    // used.
    const Bytes wire = sent();
    // The search takes the key's characters without the NUL, so it matches inside the larger
    // field.
    EXPECT_NE(std::search(wire.begin(), wire.end(), key, key + std::strlen(key)), wire.end()) << "the key must reach the daemon";
}

} // namespace
