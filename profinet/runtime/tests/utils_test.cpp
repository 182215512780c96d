// Log book, PNIO status, lists and UUIDs; UUID texts and versions are checked against Debian's
// Python uuid module.
#include "pn/Arep.h"
#include "pn/CriticalSections.h"
#include "pn/List.h"
#include "pn/LogBook.h"
#include "pn/StackMessage.h"
#include "pn/Uuid.h"
#include "pn/testing/StackFixture.h"
#include "tvSwitch/fakes/FakeClock.h"
#include "tvSwitch/seams/CommandRunner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace pn::testing;

namespace {

class LogBookTest : public StackTest {};

TEST_F(LogBookTest, FortyOneEntriesLeaveFortyNewestFirst)
{
    // Starts at 5000 ms and moves on 1 ms after each entry, so entry 41 is stamped 5000 + 40 =
    // 5040.
    tvswitch::fakes::FakeClock clock(std::chrono::milliseconds(5000));
    for (uint32_t i = 1; i <= 41; ++i) {
        TRACE_Line(i);
        clock.advance(std::chrono::milliseconds(1));
    }
    // Five places more than the log book holds, so a read that returned too many entries would be
    // noticed. With 41 written and 40 kept, index 0 holds number 41 and index 39 holds number 2.
    LogBookEntry e[kLogBookEntries + 5];
    ASSERT_EQ(LOGBOOK_Read(e, kLogBookEntries + 5), kLogBookEntries);
    EXPECT_EQ(e[0].detail, 41u);
    EXPECT_EQ(e[39].detail, 2u) << "the first entry was overwritten";
    EXPECT_EQ(e[0].timeLow, 5040u);
    EXPECT_EQ(e[0].timeHigh, 0u);
    EXPECT_EQ(e[0].errorCode, 0x81);
    EXPECT_EQ(e[0].errorDecode, 0x81);
    EXPECT_EQ(e[0].errorCode1, 0xFF);
    EXPECT_EQ(e[0].errorCode2, 1);
    EXPECT_TRUE(UUID_IsNil(&e[0].arUuid));
    EXPECT_EQ(LOGBOOK_Read(e, 3), 3);
    EXPECT_EQ(e[2].detail, 39u);

    TRACE_Code(7);
    TRACE_Event(8);
    LOGBOOK_Read(e, 2);
    // errorCode2 tells the kinds of trace apart: 1 for a line, 2 for a code, 3 for an event. The
    // event was written last and therefore comes first.
    EXPECT_EQ(e[0].errorCode2, 3);
    EXPECT_EQ(e[1].errorCode2, 2);
}

TEST_F(LogBookTest, TracesOnlyWhileInitialisedAndSection5StaysBalanced)
{
    // While not initialised, TRACE_Line drops its entry but LOGBOOK_Add still stores one, so only
    // detail 6 remains. The semaphore must be back at 1: a release without an entry would leave 2,
    // an entry without a release 0.
    STACK_SetInitialised(false);
    TRACE_Line(5);
    // Entered without the section: it must not be left either.
    LOGBOOK_Add(nullptr, 1, 2, 3, 4, 6);
    STACK_SetInitialised(true);
    auto details = traceDetails();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0], 6u);
    int value = -1;
    sem_getvalue(CRIT_Semaphore(kCritLogBook), &value);
    EXPECT_EQ(value, 1);
}

TEST_F(LogBookTest, PnioStatusWordsAndEntry)
{
    StackMessage* m = nullptr;
    ASSERT_EQ(MSG_Alloc(&m), 1);
    // The status is four 32-bit words, 16 bytes, written even when it is all zero. Only a nonzero
    // status also goes to the log book, with the AR's UUID, so a null AR is accepted here.
    PNIO_SetStatus(m, nullptr, 0, 0, 0, 0, 900);
    EXPECT_EQ(m->dataLength, 16);
    EXPECT_TRUE(traceDetails().empty()) << "a zero status adds no entry";

    ArParams params{};
    UUID_FromString("DEA00001-6C97-11D1-8271-00A02442DF7D", &params.arUuid);
    Arep ar{};
    ar.arParams = &params;
    PNIO_SetStatus(m, &ar, 0xDB, 0x81, 0x40, 0x05, 901);
    const auto& st = msgData<PnioStatusData>(m);
    EXPECT_EQ(st.errorCode, 0xDBu);
    EXPECT_EQ(st.errorDecode, 0x81u);
    EXPECT_EQ(st.errorCode1, 0x40u);
    EXPECT_EQ(st.errorCode2, 0x05u);
    LogBookEntry e[1];
    ASSERT_EQ(LOGBOOK_Read(e, 1), 1);
    EXPECT_EQ(e[0].detail, 901u);
    EXPECT_TRUE(UUID_Equal(&e[0].arUuid, &params.arUuid));
    EXPECT_EQ(e[0].errorCode, 0xDB);
    MSG_Free(&m);
}

struct Rec {
    // Has to stay the first member: the casts below turn a ListNode pointer straight into a Rec
    // pointer, which holds only while both have the same address.
    ListNode node;
    int value;
};

TEST(ListTest, AppendRemoveMove)
{
    ListHead a, b;
    LIST_Init(&a);
    LIST_Init(&b);
    EXPECT_TRUE(LIST_IsEmpty(&a));
    EXPECT_EQ(LIST_RemoveFirst(&a), nullptr);
    Rec r[3];
    for (int i = 0; i < 3; ++i) {
        // Gives the node a defined "in no list" state. The removal below relies on it to return
        // nullptr; later, removal returns the list the node was in and clears its owner.
        LIST_InitNode(&r[i].node);
        r[i].value = i;
    }
    EXPECT_EQ(LIST_Remove(&r[0].node), nullptr) << "in no list";
    EXPECT_EQ(LIST_Remove(nullptr), nullptr);
    for (auto& x : r)
        LIST_Append(&a, &x.node);
    EXPECT_EQ(a.count, 3);
    EXPECT_TRUE(LIST_IsLast(&r[2].node));
    EXPECT_EQ(LIST_Remove(&r[1].node), &a);
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(r[1].node.owner, nullptr);
    EXPECT_EQ(LIST_Next(LIST_First(&a)), &r[2].node);
    LIST_MoveAll(&a, &b);
    EXPECT_TRUE(LIST_IsEmpty(&a));
    EXPECT_EQ(a.count, 0);
    EXPECT_EQ(b.count, 2);
    EXPECT_EQ(reinterpret_cast<Rec*>(LIST_RemoveFirst(&b))->value, 0);
    EXPECT_EQ(reinterpret_cast<Rec*>(LIST_First(&b))->value, 2);
    // The list is circular through its head: after the last record comes the head's own node, not
    // nullptr. A loop over a list must therefore stop at the head.
    EXPECT_EQ(LIST_Next(LIST_First(&b)), &b.node);
}

// Runs Debian's Python on a snippet; the result is what it printed, without the newline.
std::string python(const std::string& code)
{
    auto r = tvswitch::commandRunner().run({"/usr/bin/python3", "-c", code});
    std::string out = r.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    // The prefix keeps a failed Python run from ever matching a UUID text and puts its output into
    // the test's failure message.
    return r.exitStatus == 0 ? out : "error: " + out;
}

class UuidTest : public StackTest {};

TEST_F(UuidTest, TextRoundTripBothCases)
{
    const char* upper = "DEA00001-6C97-11D1-8271-00A02442DF7D";
    Uuid u{}, l{};
    ASSERT_EQ(UUID_FromString(upper, &u), 1);
    EXPECT_EQ(u.timeLow, 0xDEA00001u);
    EXPECT_EQ(u.timeMid, 0x6C97);
    EXPECT_EQ(u.timeHiAndVersion, 0x11D1);
    EXPECT_EQ(u.clockSeqHiAndReserved, 0x82);
    char text[kUuidTextLength + 1];
    UUID_ToString(&u, text);
    // The input is upper case while Python prints lower case, so this also fixes the case that
    // UUID_ToString writes.
    EXPECT_EQ(std::string(text), python(std::string("import uuid;print(uuid.UUID('") + upper + "'))"));
    ASSERT_EQ(UUID_FromString(text, &l), 1);
    EXPECT_TRUE(UUID_Equal(&u, &l));

    // Network order is what Python calls bytes.
    Uuid be{};
    UUID_ToBigEndian(&be, &u);
    uint8_t wire[16];
    std::memcpy(wire, &be, 16);
    std::string hex;
    for (uint8_t b : wire) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        hex += h;
    }
    EXPECT_EQ(hex, python(std::string("import uuid;print(uuid.UUID('") + upper + "').bytes.hex())"));
    Uuid back{};
    // The conversion is its own inverse: swapping the swapped fields again gives back the host
    // form. UUID_ToWire must produce the same 16 bytes in one step.
    UUID_ToBigEndian(&back, &be);
    EXPECT_TRUE(UUID_Equal(&back, &u));
    uint8_t wire2[16];
    UUID_ToWire(wire2, &u);
    EXPECT_EQ(std::memcmp(wire, wire2, 16), 0);
}

TEST_F(UuidTest, BadTextsAreRefused)
{
    struct Case {
        const char* text;
        uint32_t trace;
    };
    // Trace 475 stands for a wrong length or a wrong separator, 488 for a character that is no hex
    // digit. The sign and space cases matter because library parsers such as strtoul accept both
    // in front of a number.
    const Case cases[] = {
        {"DEA00001-6C97-11D1-8271-00A02442DF7", 475},    // 35 characters
        {"DEA00001-6C97-11D1-8271-00A02442DF7DD", 475},  // 37
        {"DEA00001_6C97-11D1-8271-00A02442DF7D", 475},
        {"DEA0000G-6C97-11D1-8271-00A02442DF7D", 488},
        {"+EA00001-6C97-11D1-8271-00A02442DF7D", 488},
        {" EA00001-6C97-11D1-8271-00A02442DF7D", 488},
        {"DEA00001-6C97-11D1-8271-00A02442DF 7", 488},
    };
    for (const Case& c : cases) {
        LOGBOOK_Clear();
        Uuid u{};
        // A marker value: if it is still 7 after the refusal, the output was not touched, not even
        // by the fields parsed before the bad character.
        u.timeLow = 7;
        EXPECT_EQ(UUID_FromString(c.text, &u), 0) << c.text;
        EXPECT_EQ(u.timeLow, 7u) << "unchanged: " << c.text;
        EXPECT_TRUE(hasTrace(c.trace)) << c.text;
    }
    Uuid u{};
    u.timeLow = 7;
    EXPECT_EQ(UUID_FromString("", &u), 1);
    EXPECT_TRUE(UUID_IsNil(&u));
}

TEST_F(UuidTest, ObjectUuidBytes)
{
    Uuid t{}, o{};
    ASSERT_EQ(UUID_FromString("DEA00000-6C97-11D1-8271-000000000000", &t), 1);
    // The template's first ten bytes are kept and its node is replaced by 1, 0x0203 and 0x0405,
    // high byte first, which reads as 000102030405 in the text.
    UUID_MakeObjectUuid(&t, &o, 1, 0x0203, 0x0405);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&o);
    const uint8_t expect[8] = {0x82, 0x71, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
    EXPECT_EQ(std::memcmp(b + 8, expect, 8), 0);
    char text[kUuidTextLength + 1];
    UUID_ToString(&o, text);
    EXPECT_STREQ(text, "dea00000-6c97-11d1-8271-000102030405");
}

TEST_F(UuidTest, CreateGivesVersion1Rfc4122AndNoRepeats)
{
    const uint8_t mac[6] = {0x00, 0x0E, 0xCF, 0x01, 0x02, 0x03};
    Uuid a{}, b{};
    UUID_Create(&a, mac);
    UUID_Create(&b, mac);
    EXPECT_FALSE(UUID_Equal(&a, &b));
    char text[kUuidTextLength + 1];
    UUID_ToString(&a, text);
    // Python takes the text apart independently: version 1, the RFC 4122 variant, and a node equal
    // to the MAC passed in.
    EXPECT_EQ(python(std::string("import uuid;u=uuid.UUID('") + text +
                     "');print(u.version, u.variant == uuid.RFC_4122, '%012x' % u.node)"),
              "1 True 000ecf010203");
    // After a restart (counter anew) the wall clock has moved on, so the UUID differs.
    tvswitch::fakes::FakeClock clock;
    Uuid c{}, d{};
    UUID_Create(&c, mac);
    clock.advance(std::chrono::milliseconds(1));
    UUID_Create(&d, mac);
    EXPECT_FALSE(UUID_Equal(&c, &d));
    EXPECT_TRUE(MAC_Equal(c.node, mac));
    EXPECT_FALSE(MAC_Equal(c.node, reinterpret_cast<const uint8_t*>("\0\0\0\0\0\1")));
}

} // namespace
