// MRP members over a socketpair standing in for the MRP daemon: what each sends, what its
// settings receive from data replies, status replies, cut replies and failed waits.
#include "SmiErrors.h"
#include "SmiMrpRequests.h"
#include "testing/SmiPair.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace smitest;

// Exercises the public MRP functions against the far end of a socket pair bound to the MRP slot.
// The reply tests queue an answer first and then make the call, since the call itself sends and
// waits; after it they compare the result code and what the caller's variables hold. Requests are
// checked as expected field bytes for each type. Refused calls are checked for their code, and
// several paths also for a free mutex.
class MrpPair : public SmiPair {
protected:
    MrpPair() : SmiPair(kSlotMrp) {}
};

// Sixteen different non-zero bytes, so a shifted, cut or cleared id shows up in a comparison.
const Bytes kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

MrpDomainSettings settingsFor(const Bytes& id)
{
    MrpDomainSettings s{};
    std::memcpy(s.domainId, id.data(), 16);
    return s;
}

Bytes domainBlock(const std::string& name, uint16_t down, uint16_t up, uint16_t count)
{
    // 52 name bytes and three little-endian numbers make the 58 bytes of the block: a down value
    // of 200 becomes 200, 0 and a count of 0x0102 becomes 2, 1.
    return cat({text(name, 52), {uint8_t(down), uint8_t(down >> 8), uint8_t(up), uint8_t(up >> 8), uint8_t(count),
                                 uint8_t(count >> 8)}});
}

TEST_F(MrpPair, MissingPointersAndModulesSendNothing)
{
    const uint8_t* noId = nullptr;
    // The pointer cases use a client that has the module, so the refusal comes from the argument
    // check. smi_mrp_set_enable takes no pointer besides the handle and appears only with a null
    // one.
    expectRefusals({
        {"get enable without an int", [](SmiClient* c) { return smi_mrp_get_enable(c, nullptr); }, -1959, ""},
        {"next domain without settings", [](SmiClient* c) { return smi_mrp_get_next_domain(c, nullptr); }, -1959, ""},
        {"config without settings", [](SmiClient* c) { return smi_mrp_set_domain_config(c, nullptr); }, -1959, ""},
        {"state without settings", [](SmiClient* c) { return smi_mrp_get_domain_state(c, nullptr); }, -1959, ""},
        {"reset without an id", [&](SmiClient* c) { return smi_mrp_reset_round_trip_delay(c, noId); }, -1959, ""},
        {"no handle", [](SmiClient*) { return smi_mrp_set_enable(nullptr, 1); }, -1959, ""},
    });
    // A client without the MRP module (its daemon was not there at the start).
    SmiClient* other = smi_client_create(1);
    // Valid arguments throughout, so that -1959 can only come from the missing module.
    MrpDomainSettings s = settingsFor(kId);
    int enabled = 0;
    EXPECT_EQ(smi_mrp_set_enable(other, 1), -1959);
    EXPECT_EQ(smi_mrp_get_enable(other, &enabled), -1959);
    EXPECT_EQ(smi_mrp_get_next_domain(other, &s), -1959);
    EXPECT_EQ(smi_mrp_set_domain_instance(other, &s), -1959);
    EXPECT_EQ(smi_mrp_set_domain_config(other, &s), -1959);
    EXPECT_EQ(smi_mrp_get_domain_state(other, &s), -1959);
    EXPECT_EQ(smi_mrp_set_domain_enable(other, &s), -1959);
    EXPECT_EQ(smi_mrp_reset_round_trip_delay(other, kId.data()), -1959);
    // A refused call must not leave the mutex held, or the next request would block.
    EXPECT_TRUE(mutexFree());
    smi_client_free(other);
}

TEST_F(MrpPair, RequestsGoOutAsTheDaemonExpects)
{
    MrpDomainSettings s = settingsFor(kId);
    s.start = 0x101; // the low byte goes out
    s.create = 1;
    int enabled = 0x201;
    // The lambdas work on these variables by reference, so walking on s itself would clear the id
    // that the 571 and 574 cases expect to send.
    MrpDomainSettings walk = s; // a status reply to 570 zeroes what it copies
    // s has both start and create set, yet 571 is expected to send only create and 574 only start:
    // the row's mask picks the fields, not the values in the settings.
    expectGolden({
        {"569 sends the low byte of its int", [&](SmiClient* c) { return smi_mrp_get_enable(c, &enabled); }, 569,
         tlv(0, {1})},
        {"570 the id", [&](SmiClient* c) { return smi_mrp_get_next_domain(c, &walk); }, 570, tlv(6, kId)},
        {"571 creates", [&](SmiClient* c) { return smi_mrp_set_domain_instance(c, &s); }, 571,
         cat({tlv(6, kId), tlv(9, {1})})},
        {"574 starts", [&](SmiClient* c) { return smi_mrp_set_domain_enable(c, &s); }, 574,
         cat({tlv(6, kId), tlv(8, {1})})},
        {"575 the id alone", [&](SmiClient* c) { return smi_mrp_reset_round_trip_delay(c, kId.data()); }, 575,
         tlv(6, kId)},
    });
}

TEST_F(MrpPair, EnableReadTakesTheReplyOrZero)
{
    // 7 is neither of the values expected later, so a 0 or 1 proves that the call wrote the int.
    // It is set again before each step for the same reason.
    int enabled = 7;
    queue(message(569, tlv(0, {1})));
    EXPECT_EQ(smi_mrp_get_enable(client, &enabled), 0);
    EXPECT_EQ(enabled, 1);
    enabled = 7;
    // A status of 0 is a success without data: the result is 0 and the int still becomes 0, from
    // the zeroed reply record.
    queueStatus(0);
    EXPECT_EQ(smi_mrp_get_enable(client, &enabled), 0);
    EXPECT_EQ(enabled, 0);
    enabled = 7;
    queueStatus(-6988);
    EXPECT_EQ(smi_mrp_get_enable(client, &enabled), -6988);
    EXPECT_EQ(enabled, 0);
    sent();
}

TEST_F(MrpPair, NextDomainChangesTheSettingsOnlyOnSuccess)
{
    const Bytes next = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    MrpDomainSettings s = settingsFor(kId);
    // The role and the name are there to survive: this read takes the id and the three numbers, so
    // "ignored" in the reply's block must not replace "kept".
    s.role = 2;
    std::strcpy(s.domainName, "kept");
    queue(message(570, cat({tlv(6, next), tlv(7, domainBlock("ignored", 20, 30, 4))})));
    EXPECT_EQ(smi_mrp_get_next_domain(client, &s), 0);
    EXPECT_EQ(Bytes(s.domainId, s.domainId + 16), next);
    EXPECT_EQ(s.linkDownInterval, 20);
    EXPECT_EQ(s.linkUpInterval, 30);
    EXPECT_EQ(s.linkChangeCount, 4);
    EXPECT_EQ(s.role, 2);
    EXPECT_STREQ(s.domainName, "kept");

    // A copy of the whole struct, so that the comparisons below cover the fields this test does
    // not name as well.
    const MrpDomainSettings before = s;
    queueStatus(-6990);
    EXPECT_EQ(smi_mrp_get_next_domain(client, &s), -6990);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    // Cut inside the domain block: refused, nothing copied, the connection stays.
    queue(message(570, cat({tlv(6, kId), tlv(7, Bytes(30, 1), 62)})));
    // The block states a length of 62 but only 30 bytes follow. The id before it is complete, yet
    // it must not reach the settings either, because a failed decode hands back no record.
    EXPECT_EQ(smi_mrp_get_next_domain(client, &s), -1955);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
    EXPECT_TRUE(connection->connected);
    // A reply without the block: the numbers become zero.
    queue(message(570, tlv(6, kId)));
    EXPECT_EQ(smi_mrp_get_next_domain(client, &s), 0);
    // The interval was still 20 from the first reply, so the zero shows that it was overwritten
    // and not merely left alone.
    EXPECT_EQ(s.linkDownInterval, 0);
    sent();
}

TEST_F(MrpPair, DomainStateFillsOrZeroesTheSettings)
{
    MrpDomainSettings s = settingsFor(kId);
    s.start = 1;
    s.create = 1;
    s.profinetOwned = 1;
    const Bytes ring20(20, 'q');
    queue(message(573, cat({tlv(1, {1}), tlv(2, u16(0xA000)), tlv(3, {1}), tlv(4, {2}),
                            tlv(7, domainBlock(std::string(51, 'd'), 200, 100, 3)), tlv(10, text("eth3", 20)),
                            tlv(11, ring20), tlv(13, {2})})));
    EXPECT_EQ(smi_mrp_get_domain_state(client, &s), 0);
    EXPECT_EQ(s.role, 1);
    EXPECT_EQ(s.ring1State, 2);
    EXPECT_EQ(s.ring2State, 2);
    EXPECT_EQ(s.reactOnLinkChange, 1);
    // The two bytes differ, so a wrong byte order would give 0x00A0.
    EXPECT_EQ(s.managerPriority, 0xA000);
    EXPECT_STREQ(s.ring1Interface, "eth3");
    // The reply carries 20 characters without a NUL and 19 are expected. copyDomainState copies
    // all 20 bytes of the member, so the cut has to happen in the decode before it.
    EXPECT_EQ(std::string(s.ring2Interface), std::string(19, 'q'));
    // Built with an explicit size because 51 characters fill the array and leave no NUL; a plain
    // conversion would read past its end.
    EXPECT_EQ(std::string(s.domainName, sizeof s.domainName), std::string(51, 'd'));
    EXPECT_EQ(s.linkDownInterval, 200);
    EXPECT_EQ(s.linkUpInterval, 100);
    EXPECT_EQ(s.linkChangeCount, 3);
    // The reply names no domain id: the key asked for stays.
    EXPECT_EQ(Bytes(s.domainId, s.domainId + 16), kId);

    // A status reply or a failed wait zeroes what the read copies, never the key, start, create
    // or the flag.
    for (int round = 0; round < 2; ++round) {
        // Fresh settings in each round, so zeros found in the second cannot be left over from the
        // first.
        MrpDomainSettings t = settingsFor(kId);
        t.role = 2;
        t.start = t.create = t.profinetOwned = 1;
        std::strcpy(t.ring1Interface, "eth1");
        if (round == 0) {
            queueStatus(-6990);
            EXPECT_EQ(smi_mrp_get_domain_state(client, &t), -6990);
        } else {
            queue(message(2, {}, 7)); // a broken header: the wait fails
            // The wait fails without a decoded record, but runMrpMember still stores its zeroed
            // reply before it returns the code.
            EXPECT_EQ(smi_mrp_get_domain_state(client, &t), -1959);
        }
        EXPECT_EQ(t.role, 0) << round;
        EXPECT_EQ(t.ring1Interface[0], 0) << round;
        EXPECT_EQ(t.domainId[0], 1) << round;
        EXPECT_EQ(t.start, 1u) << round;
        EXPECT_EQ(t.create, 1u) << round;
        EXPECT_EQ(t.profinetOwned, 1) << round;
        EXPECT_TRUE(mutexFree());
    }
    sent();
}

} // namespace
