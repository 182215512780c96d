// The rules for list reads: what a VLAN range read of three replies is sent as under each list
// action, and the rule lines that name them.
#include "StandinAsk.h"

#include <tvSwitch/ByteCursor.h>

#include <gtest/gtest.h>

namespace standin {
namespace {

using testing::Bytes;
using tvswitch::ByteOrder;
using tvswitch::loadUint;

// A range read of 40 VLANs: three replies, 16, 16 and 8 entries.
Answer threeReplies()
{
    Daemon daemon(*roleByName("nsm"), 4);
    // Adds 39 VLANs, 2 to 40. The read still yields 16 + 16 + 8 = 40 entries, so one VLAN is there
    // without being added.
    for (uint32_t vid = 2; vid <= 40; ++vid) {
        const Bytes add = Builder{vlanFamily()}.number(2, vid).body();
        daemon.handle(62, add.data(), add.size());
    }
    // The three numbers are written ahead of the entry count, so the count sits at 4 + 3 * 4 = 16
    // bytes into the body, where headOf reads it.
    const Bytes range = Builder{vlanFamily()}.list(25, {}, {0, 1, 4095}).body();
    return daemon.handle(84, range.data(), range.size());
}

Rule rule(const std::string& line)
{
    auto parsed = parseRule(line);
    // EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. The
    // caller goes on with a default Rule after the failure is recorded.
    EXPECT_TRUE(parsed) << line;
    return parsed ? *parsed : Rule{};
}

// Continuation and entry count of a reply, and the entries it really carries.
struct Head {
    uint32_t continuation, count;
    bool parses;
};
Head headOf(const Bytes& body)
{
    const uint32_t continuation = uint32_t(loadUint(body.data() + 4, 4, ByteOrder::Network));
    const uint32_t count = uint32_t(loadUint(body.data() + 16, 4, ByteOrder::Network));
    // A count that promises more entries than the body holds makes the parse fail, which is how
    // the overcount case is recognised.
    return {continuation, count, Fields::parse(body.data(), body.size(), vlanFamily()).has_value()};
}

std::string kinds(const std::vector<Step>& plan)
{
    std::string out;
    for (const Step& step : plan)
        out += step.kind == Step::Reply ? 'R' : step.kind == Step::Alarm ? 'A' : 'C';
    return out;
}

TEST(ListRules, EachActionShapesTheReplies)
{
    const Answer answer = threeReplies();
    // The first reply is in body and the other two in more. ASSERT guards the indexing into the
    // plans below.
    ASSERT_EQ(answer.more.size(), 2u);
    const struct {
        const char* rule;
        const char* steps;
    } rows[] = {
        {"84 code 0", "R"},          {"84 closeafter 1", "RC"}, {"84 closeafter 3", "RRRC"}, {"84 closeafter 4", "RRR"},
        {"84 hangafter 1", "R"},     {"84 hangafter 2", "RR"},  {"84 alarms", "RARAR"},      {"84 overcount", "RRR"},
    };
    for (const auto& row : rows) {
        const Rule r = rule(row.rule);
        // A code rule is paired with a status answer, which gives one step. The other rules shape
        // the three replies: closeafter 3 closes behind the last one, while closeafter 4 is not
        // reached and adds no close.
        const Answer shaped = r.action == Action::Code ? status(0) : answer;
        EXPECT_EQ(kinds(replyPlan(shaped, &r)), row.steps) << row.rule;
    }
    EXPECT_EQ(kinds(replyPlan(answer, nullptr)), "RRR");

    const Rule over = rule("84 overcount");
    const std::vector<Step> counted = replyPlan(answer, &over);
    // The first reply really carries 16 entries and claims 16 + 1 = 17. The second is left intact.
    EXPECT_EQ(headOf(counted[0].body).count, 17u);
    EXPECT_FALSE(headOf(counted[0].body).parses) << "an entry count beyond the body";
    EXPECT_TRUE(headOf(counted[1].body).parses);

    const Rule endless = rule("84 endless");
    const std::vector<Step> forever = replyPlan(answer, &endless);
    ASSERT_EQ(forever.size(), 3 + kEndlessReplies);
    // Samples the first and last real replies, the first appended one and the final one. Even the
    // final one announces more to come, so a reader that trusts the continuation would not stop.
    for (size_t i : {size_t(0), size_t(2), size_t(3), forever.size() - 1}) {
        const Head head = headOf(forever[i].body);
        EXPECT_GE(head.continuation, 1u) << i;
        EXPECT_TRUE(head.parses) << i;
    }
    EXPECT_EQ(headOf(forever.back().body).count, 0u);
    EXPECT_EQ(headOf(forever[2].body).count, 8u);

    // The list actions leave a status answer alone.
    EXPECT_EQ(kinds(replyPlan(status(-5), &endless)), "R");
    EXPECT_EQ(kinds(replyPlan(status(-5), &over)), "R");
}

TEST(ListRules, RuleLines)
{
    // The port name is optional and stands between the request type and the action.
    const Rule r = rule("84 eth1 hangafter 2");
    EXPECT_EQ(r.port, "eth1");
    EXPECT_EQ(r.action, Action::HangAfter);
    EXPECT_EQ(r.value, 2);
    EXPECT_EQ(rule("497 alarms").action, Action::Alarms);
    for (const char* bad : {"84 closeafter", "84 hangafter -1", "84 closeafter 70000", "84 endles"})
        EXPECT_FALSE(parseRule(bad)) << bad;
}

} // namespace
} // namespace standin
