// tshark's MRP dissector over a capture of ring runs (untagged and on VLAN 5) written
// with the virtual time stamps: every frame decodes cleanly with the values we meant.
#include "RingWire.h"
#include "tvSwitch/fakes/Pcap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Simulates two ring runs, writes their frames to one capture, lets tshark decode it and compares
// the decoded text with what the simulation recorded. ringRun supplies the frames and dissect
// returns a map of field texts for each line tshark prints. Row i is matched with frame i by index
// alone, so the counts must agree before anything else is compared. This list both builds the
// tshark command and names the columns, so a field the checks read must appear here.
const char* kFields[] = {"frame.len",        "pn_mrp.type",     "pn_mrp.length",     "pn_mrp.sequence_id",
                         "pn_mrp.domain_uuid", "pn_mrp.prio",    "pn_mrp.sa",         "pn_mrp.port_role",
                         "pn_mrp.ring_state", "pn_mrp.transition", "pn_mrp.time_stamp", "pn_mrp.interval",
                         "pn_mrp.blocked",   "vlan.priority",   "vlan.id",           "_ws.malformed",
                         "_ws.expert",       "eth.src",         "frame.time_relative"};

using Row = std::map<std::string, std::string>;

// One ring run: closed, a client link cut and restored; frames stamped from offsetUs.
std::vector<CapturedFrame> ringRun(uint16_t vlan, uint64_t offsetUs)
{
    tvswitch::fakes::FakeClock clock;
    RingWire wire(3, clock);
    wire.capture = true;
    EXPECT_EQ(wire.startManager(0, {}, vlan), 0);
    EXPECT_EQ(wire.startClient(1, {}, vlan), 0);
    EXPECT_EQ(wire.startClient(2, {}, vlan), 0);
    wire.runForMs(100);
    wire.cutLink(1);
    wire.runForMs(150);
    wire.restoreLink(1);
    wire.runForMs(250);
    // A run lasts 500 ms, far less than the 10 s offset of the second one, so the shifted times
    // keep the capture in order and still tell the runs apart.
    for (CapturedFrame& c : wire.captured)
        c.timeUs += offsetUs;
    return wire.captured;
}

std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep))
        out.push_back(item);
    // std::getline drops an empty last item: "a,b," would give two items, and this adds the third.
    // Without it a row ending in an empty column would come out one column short.
    if (!s.empty() && s.back() == sep)
        out.push_back("");
    return out;
}

// Values of a repeated field are joined with commas, so columns are separated by '|' instead. If
// tshark cannot be started the result is empty, which the caller's row count check catches.
std::vector<Row> dissect(const std::string& pcap)
{
    std::string cmd = "tshark -r '" + pcap + "' -T fields -E separator='|' -E occurrence=a -E aggregator=,";
    for (const char* f : kFields)
        cmd += std::string(" -e ") + f;
    cmd += " 2>/dev/null";
    std::vector<Row> rows;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return rows;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        auto cols = split(s, '|');
        Row r;
        // Columns tshark did not print stay out of the map, and reading one with at() throws
        // rather than passing as empty.
        for (size_t i = 0; i < std::size(kFields) && i < cols.size(); ++i)
            r[kFields[i]] = cols[i];
        rows.push_back(r);
    }
    pclose(p);
    return rows;
}

// tshark prints some fields in hex ("0x0010"), others in decimal.
unsigned long num(const std::string& s) { return std::strtoul(s.c_str(), nullptr, 0); }

// Each TLV type shows twice, in the header and in its subtree; keep one of each.
std::vector<std::string> tlvTypes(const Row& r)
{
    // "0x02,0x02,0x01,0x01,0x00,0x00" becomes 0x02, 0x01, 0x00.
    std::vector<std::string> all = split(r.at("pn_mrp.type"), ','), out;
    for (size_t i = 0; i < all.size(); i += 2)
        out.push_back(all[i]);
    return out;
}

// Splitting an empty text gives no items, so that case is tested before taking element 0.
std::string first(const Row& r, const std::string& key) { return split(r.at(key), ',').empty() ? "" : split(r.at(key), ',')[0]; }

TEST(MrpTshark, EveryBuiltFrameDissectsCleanly)
{
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark not installed";
    auto frames = ringRun(0, 0);
    auto tagged = ringRun(5, 10'000'000);
    frames.insert(frames.end(), tagged.begin(), tagged.end());
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/mrpTsharkXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string pcap = std::string(dir) + "/ring.pcap";
    ASSERT_TRUE(tvswitch::fakes::writePcap(pcap, frames));
    auto rows = dissect(pcap);
    // Cleans up before the first check on the rows, so a failure there leaves no files behind.
    // Setting MRP_KEEP_PCAP keeps the capture for inspection.
    if (!std::getenv("MRP_KEEP_PCAP")) {
        std::remove(pcap.c_str());
        rmdir(dir);
    }
    ASSERT_EQ(rows.size(), frames.size());

    std::map<std::string, int> kinds;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        const CapturedFrame& c = frames[i];
        // Offset times mark the tagged run. The time stamp check below takes the offset off again:
        // 10'020'000 us becomes 20'000 us, or 20 ms.
        bool isTagged = c.timeUs >= 10'000'000;
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        EXPECT_EQ(r.at("_ws.malformed"), "");
        EXPECT_EQ(r.at("_ws.expert"), "");
        // The VLAN tag adds four bytes.
        EXPECT_EQ(r.at("frame.len"), isTagged ? "64" : "60");
        EXPECT_EQ(r.at("pn_mrp.domain_uuid"), "11223344-5566-7788-0102-030405060708");
        // MRP_SA is the bridge address of the sender: base MAC 02:00:00:00:<n>:00 plus 0.
        char sa[32];
        std::snprintf(sa, sizeof sa, "02:00:00:00:%02x:00", c.sw);
        EXPECT_EQ(r.at("pn_mrp.sa"), sa);
        char src[32];
        // Port addresses start one above the bridge address, so port 0 ends in 01.
        std::snprintf(src, sizeof src, "02:00:00:00:%02x:%02x", c.sw, c.port + 1);
        EXPECT_EQ(r.at("eth.src"), src);
        EXPECT_EQ(r.at("vlan.id"), isTagged ? "5" : "");
        if (isTagged) {
            // The tag follows the two 6-byte addresses: 0x8100, then 0xE005, which is priority 7
            // in the top three bits (0xE000) plus VLAN 5.
            EXPECT_EQ(std::vector<uint8_t>(c.bytes.begin() + 12, c.bytes.begin() + 16),
                      (std::vector<uint8_t>{0x81, 0x00, 0xE0, 0x05}));
        }
        EXPECT_EQ(r.at("vlan.priority"), isTagged ? "7" : "");
        auto types = tlvTypes(r);
        ASSERT_EQ(types.size(), 3u) << r.at("pn_mrp.type");
        EXPECT_EQ(types[1], "0x01");  // Common TLV after the first, then End
        EXPECT_EQ(types[2], "0x00");
        std::string kind = types[0];
        ++kinds[kind + (isTagged ? " tagged" : "")];
        auto lengths = split(r.at("pn_mrp.length"), ',');
        if (kind == "0x02") {
            EXPECT_EQ(lengths[0], "18");
            EXPECT_EQ(r.at("pn_mrp.prio"), "0x8000");
            // Engines start at virtual time 0, so MRP_TimeStamp is the send time in ms.
            EXPECT_EQ(num(r.at("pn_mrp.time_stamp")), (c.timeUs % 10'000'000) / 1000);
        } else if (kind == "0x03") {
            EXPECT_EQ(lengths[0], "10");
            EXPECT_EQ(r.at("pn_mrp.prio"), "0x8000");
        } else {
            EXPECT_TRUE(kind == "0x04" || kind == "0x05") << kind;
            EXPECT_EQ(lengths[0], "14");
            EXPECT_EQ(num(r.at("pn_mrp.blocked")), 1u);
        }
    }
    // The loop above would also pass on a capture lacking some frame type, so each must have
    // occurred in both runs.
    for (const char* k : {"0x02", "0x03", "0x04", "0x05", "0x02 tagged", "0x03 tagged", "0x04 tagged", "0x05 tagged"})
        EXPECT_GT(kinds[k], 0) << k;

    // The Test pair of one interval: consecutive sequence numbers, one time stamp, roles 0 and 1.
    int pairs = 0;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const Row& a = rows[i];
        const Row& b = rows[i + 1];
        // Neighbouring rows form a pair when one switch sent both Tests at the same time, on port
        // 0 and then port 1.
        if (first(a, "pn_mrp.type") != "0x02" || first(b, "pn_mrp.type") != "0x02" || frames[i].sw != frames[i + 1].sw ||
            frames[i].timeUs != frames[i + 1].timeUs || frames[i].port != 0 || frames[i + 1].port != 1)
            continue;
        ++pairs;
        // The mask lets the sequence number wrap from 0xFFFF to 0.
        EXPECT_EQ(num(b.at("pn_mrp.sequence_id")), (num(a.at("pn_mrp.sequence_id")) + 1) & 0xFFFF);
        EXPECT_EQ(a.at("pn_mrp.time_stamp"), b.at("pn_mrp.time_stamp"));
        // A set, because either port may hold role 0 once the roles have been swapped.
        std::set<unsigned long> roles{num(a.at("pn_mrp.port_role")), num(b.at("pn_mrp.port_role"))};
        EXPECT_EQ(roles, (std::set<unsigned long>{0, 1}));
    }
    EXPECT_GT(pairs, 10);

    // A client's LinkUp repetitions count down the interval: 80, 60, 40, 20, 0 (TC may cut it short).
    std::vector<std::string> linkUp;
    for (const Row& r : rows)
        if (first(r, "pn_mrp.type") == "0x05" && linkUp.size() < 2)
            linkUp.push_back(std::to_string(num(r.at("pn_mrp.interval"))));
    // Stops here when no LinkUp was captured, since the next line reads the first element.
    ASSERT_FALSE(linkUp.empty());
    EXPECT_EQ(linkUp[0], "80");
}

} // namespace
