// Test tool: runs every frame of a pcap file through the engine's frame analyser and
// prints one line per frame: "<number> <1 accepted|0 dropped> <trace lines joined by |>".
#include "EngineFixture.h"
#include "MrpFrame.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s file.pcap\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    std::vector<uint8_t> data;
    uint8_t buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    if (data.size() < 24 || le32(data.data()) != 0xA1B2C3D4u) {
        std::fprintf(stderr, "%s: not a little-endian pcap file\n", argv[1]);
        return 2;
    }
    EngineFixture engine;
    std::string traces;
    engine.stack->trace.sink = [&](int, const char* text) {
        std::string t(text);
        while (!t.empty() && t.back() == '\n')
            t.pop_back();
        traces += (traces.empty() ? "" : "|") + t;
    };
    size_t at = 24;
    for (int number = 1; at + 16 <= data.size(); ++number) {
        uint32_t caplen = le32(&data[at + 8]);
        at += 16;
        if (caplen > data.size() - at || caplen > 0xFFFF) {
            std::fprintf(stderr, "record %d truncated\n", number);
            return 2;
        }
        // A block of exactly the frame's size, so a read beyond it is caught.
        std::vector<uint8_t> frame(data.begin() + long(at), data.begin() + long(at + caplen));
        at += caplen;
        traces.clear();
        MrpParsedPdu pdu;
        int accepted = MRP_FrameAnalyser_T_analyse(
            *engine.stack, MrpFrameDescriptor{frame.empty() ? buf : frame.data(), uint16_t(caplen), 0}, pdu);
        std::printf("%d %d %s\n", number, accepted, traces.c_str());
    }
    return 0;
}
