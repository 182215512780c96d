// IGMP snooping members over a socketpair standing in for the NSM daemon: the name and range
// table, the bytes that go out, the reads' outs, and the list reads over several replies
// (owning callbacks, failures), with the mutex free after every path.
#include "SmiErrors.h"
#include "SmiIgmpRequests.h"
#include "testing/SmiPair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace smitest;

// Runs the public members against one end of a socketpair, with the daemon's replies queued before
// the call that reads them. The tests move from refusals, through the exact bytes of a request, to
// single reads and reads over several replies. Result codes are checked together with what a
// failure leaves behind: cleared outs, entries already collected, a free mutex and an unchanged
// allocation count. The shared fixture binds the pair to the NSM slot, which the members look up.
class IgmpPair : public SmiPair {
protected:
    IgmpPair() : SmiPair(kSlotNsm) {}
};

// Lists and entries are summed, so comparing the count before and after a test shows a leak of
// either kind.
size_t entriesAllocated()
{
    return kit::allocatedCount(kit::MemType::SmiList) + kit::allocatedCount(kit::MemType::SmiListEntry);
}

// Builds one list reply: a head of continuation and entry count, then n entries. With statedCount
// at -1 the head tells the true count; a larger number makes a reply whose entries run out early.
Bytes listReply(uint16_t type, uint16_t field, uint32_t more, size_t entrySize, size_t n, int statedCount = -1)
{
    Bytes value = cat({u32(more), u32(statedCount >= 0 ? uint32_t(statedCount) : uint32_t(n))});
    for (size_t i = 0; i < n; ++i) {
        Bytes e(entrySize, 0);
        // Numbers the entries 1, 2, 3 so their order can be checked. For the three sizes used
        // (408, 1312 and 28) the index is 24; the remainder keeps it inside a smaller entry.
        e[24 % entrySize] = uint8_t(i + 1);
        value.insert(value.end(), e.begin(), e.end());
    }
    return message(type, tlv(field, value));
}

TEST_F(IgmpPair, NamesAndRangesSendNothing)
{
    uint32_t value = 7;
    char text[kIgmpTextSize];
    smi::SmiList list;
    std::vector<Refusal> table;
    // Each name breaks the six-character prefix differently: no dot, another digit, upper case,
    // and a wrong first letter.
    for (const char* bad : {"vlan0", "vlan1.2", "VLAN0.2", "x"}) {
        table.push_back({bad, [bad](SmiClient* h) { return smi_igmp_snoop_if_enable(h, bad); }, -1952, ""});
        table.push_back({bad, [bad, &list](SmiClient* h) { return smi_igmp_snoop_get_if_info(h, bad, &list, nullptr); },
                         -1952, ""});
        table.push_back({bad, [bad, &list](SmiClient* h) { return smi_igmp_snoop_get_entries_499(h, bad, &list, nullptr); },
                         -1952, ""});
    }
    table.push_back({"483 refuses all", [](SmiClient* h) { return smi_igmp_snoop_if_enable(h, "all"); }, -1952, ""});
    table.push_back({"498 refuses all", [&](SmiClient* h) { return smi_igmp_snoop_get_static_ports(h, "all", &list, nullptr); },
                     -1952, ""});
    table.push_back({"missing name", [](SmiClient* h) { return smi_igmp_snoop_if_querier_enable(h, nullptr); }, -1954, ""});
    table.push_back({"490 with 0", [](SmiClient* h) { return smi_igmp_snoop_if_set_value_490(h, "vlan0.2", 0); }, -526,
                     "\n\tError: Value [0] is out of range: <1 - 18000>\n"});
    table.push_back({"490 with 18001", [](SmiClient* h) { return smi_igmp_snoop_if_set_value_490(h, "vlan0.2", 18001); },
                     -526, "\n\tError: Value [18001] is out of range: <1 - 18000>\n"});
    // Name and value are both wrong, so the code returned shows which check runs first. The
    // null-handle rows below use the same method for the name and the module.
    table.push_back({"490: the name first", [](SmiClient* h) { return smi_igmp_snoop_if_set_value_490(h, "vlan1.2", 0); },
                     -1952, ""});
    table.push_back({"492 without out", [](SmiClient* h) { return smi_igmp_snoop_if_get_value_492(h, "vlan0.2", nullptr); },
                     -1959, ""});
    table.push_back({"487 without port", [](SmiClient* h) { return smi_igmp_snoop_if_add_static_port(h, "vlan0.2", nullptr); },
                     -1954, ""});
    table.push_back({"no module: the name first", [](SmiClient*) { return smi_igmp_snoop_if_enable(nullptr, "vlan1.1"); },
                     -1952, ""});
    table.push_back({"no module", [](SmiClient*) { return smi_igmp_snoop_if_enable(nullptr, "vlan0.1"); }, -1959, ""});
    table.push_back({"497: the module first", [&](SmiClient*) { return smi_igmp_snoop_get_if_info(nullptr, "x", &list, nullptr); },
                     -1959, ""});
    table.push_back({"499: the name first", [&](SmiClient*) { return smi_igmp_snoop_get_entries_499(nullptr, "x", &list, nullptr); },
                     -1952, ""});
    table.push_back({"493 without module", [&](SmiClient*) { return smi_igmp_snoop_if_get_text_493(nullptr, "vlan0.1", text); },
                     -1959, ""});
    expectRefusals(table);
    (void)value;
}

TEST_F(IgmpPair, RequestsGoOutAsTheDaemonExpects)
{
    // With the prefix this makes 306 characters; the field keeps 254 and a final NUL.
    const std::string long300(300, 'v');
    expectGolden({
        {"481: field 0 as 255 zero bytes", [](SmiClient* h) { return smi_igmp_snoop_enable(h); }, 481,
         tlv(0, Bytes(255, 0))},
        {"483 with any tail after vlan0.", [](SmiClient* h) { return smi_igmp_snoop_if_enable(h, "vlan0.x"); }, 483,
         tlv(0, text("vlan0.x", 255))},
        {"483 with the bare prefix", [](SmiClient* h) { return smi_igmp_snoop_if_enable(h, "vlan0."); }, 483,
         tlv(0, text("vlan0.", 255))},
        {"a long name kept to 254", [&](SmiClient* h) { return smi_igmp_snoop_if_enable(h, ("vlan0." + long300).c_str()); },
         483, tlv(0, text(("vlan0." + long300).substr(0, 254), 255))},
        {"487: interface and port", [](SmiClient* h) { return smi_igmp_snoop_if_add_static_port(h, "vlan0.5", "eth3"); },
         487, cat({tlv(0, text("vlan0.5", 255)), tlv(2, text("eth3", 255))})},
        {"490 with 18000", [](SmiClient* h) { return smi_igmp_snoop_if_set_value_490(h, "vlan0.5", 18000); }, 490,
         cat({tlv(0, text("vlan0.5", 255)), tlv(1, u32(18000))})},
    });
    // A status of 0 ends the list read at once, which leaves just the request to compare.
    queueStatus(0);
    smi::SmiList list;
    EXPECT_EQ(smi_igmp_snoop_get_if_info(client, "allx", &list, nullptr), 0);
    // The expected message takes its id from the connection, so it can be built only after the
    // request was sent.
    EXPECT_EQ(sent(), message(497, tlv(0, text("allx", 255)), 0, connection->lastId));
}

TEST_F(IgmpPair, ReadsHandOutTheirFieldOrNothing)
{
    uint32_t value = 9;
    queue(message(492, cat({tlv(0, text("vlan0.2", 255)), tlv(1, u32(125)), {0, 31, 0, 5}})));
    EXPECT_EQ(smi_igmp_snoop_if_get_value_492(client, "vlan0.2", &value), 0);
    EXPECT_EQ(value, 125u);
    // The out still holds 125 from the read before, so the 0 expected below proves that the member
    // clears it on a failure.
    queueStatus(-700);
    EXPECT_EQ(smi_igmp_snoop_if_get_value_492(client, "vlan0.2", &value), -700);
    EXPECT_EQ(value, 0u);
    char text493[kIgmpTextSize];
    // Fills the field without a NUL. The text read back has 254 characters, so the last byte was
    // given up for the terminator.
    queue(message(493, tlv(3, Bytes(255, 't'))));
    EXPECT_EQ(smi_igmp_snoop_if_get_text_493(client, "vlan0.2", text493), 0);
    EXPECT_EQ(std::string(text493), std::string(254, 't'));
    // An empty body is a decode error, not an empty text. The buffer still holds the earlier
    // letters, so the empty string shows it was cleared.
    queue(message(493, {}));
    EXPECT_EQ(smi_igmp_snoop_if_get_text_493(client, "vlan0.2", text493), -1955);
    EXPECT_STREQ(text493, "");
    EXPECT_TRUE(mutexFree());
    sent();
}

TEST_F(IgmpPair, ListReadsHandEachReplyToTheCallback)
{
    const size_t before = entriesAllocated();
    struct Seen {
        std::vector<size_t> sizes;
    } seen;
    // Captures nothing, so it converts to the plain function pointer the member takes; the results
    // travel through user.
    auto take = [](smi::SmiList* l, void* user) {
        static_cast<Seen*>(user)->sizes.push_back(l->size());
        smi::smiListFree(l); // the callback owns it
    };
    // The continuations 2, 1, 0 keep the read going for three replies. The last has no entries but
    // still reaches the callback, hence the sizes 2, 1, 0.
    queue(listReply(497, 6, 2, kIgmpIfEntrySize, 2));
    queue(listReply(497, 6, 1, kIgmpIfEntrySize, 1));
    queue(listReply(497, 6, 0, kIgmpIfEntrySize, 0));
    EXPECT_EQ(smi_igmp_snoop_get_if_info(client, "all", nullptr, take, &seen), 0);
    EXPECT_EQ(seen.sizes, (std::vector<size_t>{2, 1, 0}));
    EXPECT_EQ(entriesAllocated(), before);
    EXPECT_TRUE(mutexFree());

    // Without a callback the caller's list takes every entry, in order.
    smi::SmiList list;
    queue(listReply(498, 8, 1, kIgmpStaticPortEntrySize, 2));
    queue(listReply(498, 8, 0, kIgmpStaticPortEntrySize, 1));
    EXPECT_EQ(smi_igmp_snoop_get_static_ports(client, "vlan0.3", &list, nullptr), 0);
    ASSERT_EQ(list.size(), 3u);
    // The marks run 1, 2, 1 across the two replies. Had the second reply been put in front, the
    // last mark would be 2.
    EXPECT_EQ(list.back()->bytes[24], 1);

    // A negative status, a short entry list or a closed daemon: -1959, what came before kept.
    queue(listReply(499, 7, 1, kIgmpEntry1312Size, 1));
    queueStatus(-5);
    EXPECT_EQ(smi_igmp_snoop_get_entries_499(client, "all", &list, nullptr), -1959);
    // Three entries from the 498 read plus one that arrived before the status of -5.
    EXPECT_EQ(list.size(), 4u);
    EXPECT_TRUE(mutexFree());
    // States three entries but carries one, so the body fails to decode and none of it reaches the
    // list, which stays at 4. It is the last read of the test because such a failure closes the
    // connection.
    queue(listReply(497, 6, 0, kIgmpIfEntrySize, 1, 3));
    EXPECT_EQ(smi_igmp_snoop_get_if_info(client, "vlan0.3", &list, nullptr), -1959);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_TRUE(mutexFree());
    sent();
    // The list itself is a local, so only its entries are released. The count below then also
    // shows that the failed reply left nothing allocated.
    for (smi::SmiListEntry* e : list)
        kit::release(kit::MemType::SmiListEntry, e);
    EXPECT_EQ(entriesAllocated(), before);
}

} // namespace
