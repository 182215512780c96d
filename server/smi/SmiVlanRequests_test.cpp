// VLAN members over a socketpair standing in for the NSM daemon: the range table, the bytes
// that go out, the entry accessors, and the list read over several replies (order, ownership,
// failures, the reply cap), with the mutex free after every path.
#include "SmiErrors.h"
#include "SmiVlanRequests.h"
#include "testing/SmiPair.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace smitest;

// Each list test queues its replies on the peer socket before it calls the client, because the
// call waits for them on the same thread; only the endless list needs a writer thread. entry and
// listReply lay out the reply bytes here, independently of the decoder they exercise. A reply that
// a call leaves unread is what the next call meets, so the number and order of queued replies
// matter. Entries that reach a list belong to the test, which releases them and compares
// allocation counts.
class VlanPair : public SmiPair {
protected:
    VlanPair() : SmiPair(kSlotNsm) {}
};

const std::string kLength = "\n\tError: Length of the string exceeds the limit\n";

std::string range(int value, int low, int high)
{
    return "\n\tError: Value [" + std::to_string(value) + "] is out of range: <" + std::to_string(low) + " - " +
           std::to_string(high) + ">\n";
}

size_t entriesAllocated()
{
    return kit::allocatedCount(kit::MemType::SmiList) + kit::allocatedCount(kit::MemType::SmiListEntry);
}

// A daemon entry: name at 0, id at 52 (little-endian), members at 64 + 16 i, count at 240.
Bytes entry(uint16_t id, const std::string& name, const std::vector<std::string>& members, int count = -1)
{
    // The entry starts zeroed, so a name under 52 bytes or a member under 16 ends in NUL, while
    // one that fills its field has none. Copies are cut to the field: member 10, the last, takes
    // 224..239 and stops just before the count.
    Bytes e(kVlanEntrySize, 0);
    std::memcpy(e.data(), name.data(), std::min<size_t>(name.size(), 52));
    e[52] = uint8_t(id);
    e[53] = uint8_t(id >> 8);
    for (size_t i = 0; i < members.size() && i < 11; ++i)
        std::memcpy(e.data() + 64 + 16 * i, members[i].data(), std::min<size_t>(members[i].size(), 16));
    e[240] = uint8_t(count >= 0 ? count : int(members.size()));
    return e;
}

// more is the continuation word: nonzero announces another reply, 0 ends the list. statedCount
// replaces the real number of entries, so a reply can announce 5 while its body holds one.
Bytes listReply(uint32_t more, const std::vector<Bytes>& entries, int statedCount = -1)
{
    Bytes value = cat({u32(more), u32(1), u32(4095), u32(statedCount >= 0 ? uint32_t(statedCount) : uint32_t(entries.size()))});
    for (const Bytes& e : entries)
        value.insert(value.end(), e.begin(), e.end());
    return message(84, tlv(25, value));
}

std::vector<uint16_t> idsOf(const smi::SmiList& list)
{
    std::vector<uint16_t> ids;
    for (const smi::SmiListEntry* e : list) {
        SmiVlanEntry v;
        std::memcpy(v.bytes, e->bytes.data(), sizeof v.bytes);
        ids.push_back(smiVlanEntryId(v));
    }
    return ids;
}

TEST_F(VlanPair, RangeTableSendsNothing)
{
    const std::string k19(19, 'p'), k20(20, 'p'), k16(16, 'b'), k51(51, 'n');
    uint16_t vid;
    SmiVlanEntry e;
    std::vector<Refusal> table;
    // 0 and 4095 are the nearest ids outside 1..4094. The lambdas copy bad because they run in
    // expectRefusals, when the loop variable is gone; e lives until the end of the test and can be
    // captured by reference.
    for (uint16_t bad : {uint16_t(0), uint16_t(4095)}) {
        const std::string message = range(bad, 1, 4094);
        table.push_back({"62", [bad](SmiClient* h) { return smi_vlan_add(h, bad); }, -941, message});
        table.push_back({"63", [bad](SmiClient* h) { return smi_vlan_delete(h, bad); }, -941, message});
        table.push_back({"64", [bad](SmiClient* h) { return smi_vlan_set_name(h, "v", bad); }, -941, message});
        table.push_back({"71", [bad](SmiClient* h) { return smi_vlan_access_port_add(h, "eth1", bad); }, -941, message});
        table.push_back({"75", [bad](SmiClient* h) { return smi_vlan_port_set_pvid(h, "eth1", bad); }, -941, message});
        table.push_back({"79", [bad](SmiClient* h) { return smi_vlan_trunk_port_add(h, "eth1", bad); }, -941, message});
        // Bridge and id are both wrong here; -941 instead of -1954 shows that the id is checked
        // first.
        table.push_back({"83 before the bridge", [bad, &e](SmiClient* h) { return smi_vlan_get_entry(h, nullptr, bad, &e); },
                         -941, message});
    }
    table.push_back({"VLAN name of 51", [&](SmiClient* h) { return smi_vlan_set_name(h, k51.c_str(), 1); }, -1953, kLength});
    // Setting a name checks in the other order: 51 characters together with id 0 give -1953, not
    // -941.
    table.push_back({"name before the id", [&](SmiClient* h) { return smi_vlan_set_name(h, k51.c_str(), 0); }, -1953,
                     kLength});
    table.push_back({"bridge of 16", [&](SmiClient* h) { return smi_vlan_get_entry(h, k16.c_str(), 1, &e); }, -1953,
                     kLength});
    table.push_back({"port of 20", [&](SmiClient* h) { return smi_vlan_port_request_76(h, k20.c_str(), 1); }, -1953,
                     kLength});
    table.push_back({"port mode 0", [](SmiClient* h) { return smi_vlan_set_port_mode(h, "eth1", 0); }, -984,
                     range(0, 1, 2)});
    table.push_back({"port mode 3", [](SmiClient* h) { return smi_vlan_set_port_mode(h, "eth1", 3); }, -984,
                     range(3, 1, 2)});
    table.push_back({"missing port", [](SmiClient* h) { return smi_vlan_port_request_77(h, nullptr); }, -1954, ""});
    table.push_back({"a read without out", [](SmiClient* h) { return smi_vlan_get_port_value_72(h, "eth1", nullptr); },
                     -1959, ""});
    table.push_back({"no module", [&](SmiClient*) { return smi_vlan_get_port_value_81(nullptr, "eth1", &vid); }, -1959, ""});
    table.push_back({"a list without list or callback", [](SmiClient* h) { return smi_vlan_get_list(h, 1, 2, nullptr, nullptr); },
                     -1959, ""});
    expectRefusals(table);
}

TEST_F(VlanPair, RequestsGoOutAsTheDaemonExpects)
{
    const std::string k19(19, 'p'), k50(50, 'n');
    // The first row spells out its bytes: tag 2, length 8 including the four header bytes, then
    // the id big-endian. A VLAN name goes out at its own length, a port in a fixed field of 20.
    expectGolden({
        {"add 10", [](SmiClient* h) { return smi_vlan_add(h, 10); }, 62, {0, 2, 0, 8, 0, 0, 0, 10}},
        {"add 4094", [](SmiClient* h) { return smi_vlan_add(h, 4094); }, 62, tlv(2, u32(4094))},
        {"a name of 50 without NUL", [&](SmiClient* h) { return smi_vlan_set_name(h, k50.c_str(), 1); }, 64,
         cat({tlv(1, Bytes(k50.begin(), k50.end())), tlv(2, u32(1))})},
        {"76 sends id 0", [](SmiClient* h) { return smi_vlan_port_request_76(h, "eth1", 0); }, 76,
         cat({tlv(2, u32(0)), tlv(7, text("eth1", 20))})},
        {"78 sends id 4095", [](SmiClient* h) { return smi_vlan_port_request_78(h, "eth1", 4095); }, 78,
         cat({tlv(2, u32(4095)), tlv(7, text("eth1", 20))})},
        {"a port of 19 whole", [&](SmiClient* h) { return smi_vlan_set_port_mode(h, k19.c_str(), 2); }, 65,
         cat({tlv(5, {2}), tlv(7, text(k19, 20))})},
        {"pvid 4094", [](SmiClient* h) { return smi_vlan_port_set_pvid(h, "eth3", 4094); }, 75,
         cat({tlv(2, u32(4094)), tlv(7, text("eth3", 20))})},
    });
    queueStatus(0);
    smi::SmiList list;
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), 0);
    // The request has the same four words as a reply: continuation 0, first, last and count 0. The
    // expected message id is read from the connection after the call.
    EXPECT_EQ(sent(), message(84, tlv(25, cat({u32(0), u32(1), u32(4095), u32(0)})), 0, connection->lastId));
}

TEST(SmiVlanEntry, AccessorsStayInsideTheEntry)
{
    // entry cuts the 60 characters to 52, which fills the name field and leaves no NUL before the
    // id at 52. The first member fills its 16 bytes the same way, and the count claims 255
    // although two are present.
    Bytes bytes = entry(100, std::string(60, 'n'), {std::string(16, 'm'), "eth3(t)"}, 255);
    SmiVlanEntry e;
    std::memcpy(e.bytes, bytes.data(), sizeof e.bytes);
    EXPECT_EQ(smiVlanEntryName(e), std::string(51, 'n')); // a name without NUL ends at its field
    EXPECT_EQ(smiVlanEntryMemberCount(e), 11u);           // 255 capped
    e.bytes[240] = 12;
    EXPECT_EQ(smiVlanEntryMemberCount(e), 11u);
    EXPECT_EQ(smiVlanEntryMember(e, 0), std::string(16, 'm'));
    // Index 11 is one past the last slot; its bytes would start at 64 + 16 * 11 = 240, on the
    // count itself.
    EXPECT_EQ(smiVlanEntryMember(e, 11), "");
    uint32_t port = 0;
    bool tagged = false;
    ASSERT_TRUE(smiVlanEntryMemberPort(smiVlanEntryMember(e, 1), port, tagged));
    EXPECT_EQ(port, 3u);
    EXPECT_TRUE(tagged);
    EXPECT_FALSE(smiVlanEntryMemberPort("eth(u)", port, tagged));
    EXPECT_FALSE(smiVlanEntryMemberPort("eth4(x)", port, tagged));
    EXPECT_FALSE(smiVlanEntryMemberPort("eth4", port, tagged));
    EXPECT_EQ(smiVlanEntryId(e), 100);
}

TEST_F(VlanPair, ListRepliesArriveInOrderAndChangeOwner)
{
    const size_t before = entriesAllocated();
    // Continuation 2, then 1, then 0: any nonzero value keeps the read going, and the closing
    // reply may carry no entries.
    queue(listReply(2, {entry(1, "a", {}), entry(2, "b", {})}));
    queue(listReply(1, {entry(3, "c", {"eth1(u)"})}));
    queue(listReply(0, {}));
    smi::SmiList list;
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), 0);
    EXPECT_EQ(idsOf(list), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_TRUE(mutexFree());
    // Exactly three more than before: the reply lists that carried the entries are freed, or the
    // count would be higher.
    EXPECT_EQ(entriesAllocated(), before + 3); // the caller's now
    for (smi::SmiListEntry* e : list)
        kit::release(kit::MemType::SmiListEntry, e);
    list.clear();

    // With a callback: three calls, the entries borrowed and freed after.
    struct Seen {
        std::vector<size_t> sizes;
    } seen;
    queue(listReply(2, {entry(1, "a", {}), entry(2, "b", {})}));
    queue(listReply(1, {entry(3, "c", {})}));
    queue(listReply(0, {}));
    EXPECT_EQ(smi_vlan_get_list(
                  client, 1, 4095, nullptr,
                  [](const smi::SmiList* l, void* user) { static_cast<Seen*>(user)->sizes.push_back(l ? l->size() : 0); },
                  &seen),
              0);
    // The empty closing reply still causes a call, recorded as 0 whether the callback got null or
    // an empty list.
    EXPECT_EQ(seen.sizes, (std::vector<size_t>{2, 1, 0}));
    EXPECT_EQ(entriesAllocated(), before);

    // A first reply with continuation 0 ends the read: the next reply stays queued.
    queue(listReply(0, {entry(7, "x", {})}));
    queue(listReply(0, {entry(8, "y", {})}));
    seen.sizes.clear();
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, nullptr,
                                [](const smi::SmiList* l, void* user) { static_cast<Seen*>(user)->sizes.push_back(l->size()); },
                                &seen),
              0);
    EXPECT_EQ(seen.sizes, (std::vector<size_t>{1}));
    // Getting entry 8 now proves that the previous read stopped at its continuation 0 and took
    // nothing more from the socket.
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), 0);
    EXPECT_EQ(idsOf(list), (std::vector<uint16_t>{8}));
    for (smi::SmiListEntry* e : list)
        kit::release(kit::MemType::SmiListEntry, e);
    list.clear();
    EXPECT_EQ(entriesAllocated(), before);
    EXPECT_TRUE(mutexFree());
    sent();
}

TEST_F(VlanPair, ListFailuresKeepWhatArrivedAndFreeTheMutex)
{
    const size_t before = entriesAllocated();
    smi::SmiList list;
    // Entry 1 stays in the list for the later reads, so they must append, and a failing one must
    // leave it alone.
    queue(listReply(0, {entry(1, "a", {})}));
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), 0);

    // A status reply ends the read with its code.
    queue(listReply(1, {entry(3, "c", {})}));
    queueStatus(-900);
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), -900);
    EXPECT_EQ(idsOf(list), (std::vector<uint16_t>{1, 3}));
    EXPECT_TRUE(mutexFree());

    // An alarm between two replies is queued, the list completes.
    queue(listReply(1, {entry(4, "d", {})}));
    queue(message(480, {}));
    queue(listReply(0, {entry(5, "e", {})}));
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), 0);
    EXPECT_EQ(idsOf(list), (std::vector<uint16_t>{1, 3, 4, 5}));
    EXPECT_TRUE(mutexFree());

    // Entries announced past the body: -1955, nothing of that reply kept, and the connection
    // closed: the rest of the list must not become the next read's answer.
    queue(listReply(1, {entry(6, "f", {})}));
    // Five entries need 5 * 248 = 1240 bytes, but the body holds 248. The reply is refused as a
    // whole, so even the complete entry 7 stays out, while 6 from the reply before it is kept.
    queue(listReply(1, {entry(7, "g", {})}, 5));
    queue(listReply(0, {entry(8, "h", {})}));
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), -1955);
    EXPECT_EQ(idsOf(list), (std::vector<uint16_t>{1, 3, 4, 5, 6}));
    EXPECT_FALSE(connection->connected);
    EXPECT_TRUE(mutexFree());
    sent();
    for (smi::SmiListEntry* e : list)
        kit::release(kit::MemType::SmiListEntry, e);
    EXPECT_EQ(entriesAllocated(), before);
}

TEST_F(VlanPair, ADaemonThatClosesAfterOneReply)
{
    smi::SmiList list;
    // Only the peer's write side is shut below, so the client can still send its request. The
    // queued reply is delivered first; the end of the stream is met while waiting for the second,
    // hence -1959 with entry 6 kept.
    queue(listReply(1, {entry(6, "f", {})}));
    ::shutdown(peer, SHUT_WR);
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), -1959);
    EXPECT_EQ(idsOf(list), (std::vector<uint16_t>{6}));
    EXPECT_TRUE(mutexFree());
    for (smi::SmiListEntry* e : list)
        kit::release(kit::MemType::SmiListEntry, e);
    sent();
}

TEST_F(VlanPair, AListThatNeverEndsStopsAtTheCap)
{
    // Replies without entries, each announcing more, written by a daemon thread as the client
    // reads them; one past the cap stays unread.
    const Bytes reply = listReply(1, {});
    // The writer has its own thread because this many replies, queued beforehand, could fill the
    // socket buffer and block the test before the client reads.
    std::thread daemon([this, &reply] {
        // The <= gives 1024 + 1 writes, so the client stops because of its cap and not because the
        // replies ran out.
        for (size_t i = 0; i <= kVlanListRepliesMax; ++i)
            if (::write(peer, reply.data(), reply.size()) != ssize_t(reply.size()))
                return;
    });
    smi::SmiList list;
    EXPECT_EQ(smi_vlan_get_list(client, 1, 4095, &list, nullptr), -1959);
    daemon.join();
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(mutexFree());
    sent();
}

} // namespace
