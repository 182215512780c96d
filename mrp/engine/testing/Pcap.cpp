// pcap file writer for test captures, little-endian as the format's native order.
#include "Pcap.h"

#include <cstdio>

namespace {

// The bytes are shifted out by hand, so the file is little-endian on any host: 0xA1B2C3D4 goes out
// as D4 C3 B2 A1. Write errors stay in the stream's error flag, which writePcap reads once at the
// end.
void le32(std::FILE* f, uint32_t v)
{
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

void le16(std::FILE* f, uint16_t v)
{
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

} // namespace

bool writePcap(const std::string& path, const std::vector<CapturedFrame>& frames)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    le32(f, 0xA1B2C3D4);
    le16(f, 2);
    le16(f, 4);
    le32(f, 0);
    le32(f, 0);
    le32(f, 65535);
    le32(f, 1);
    for (const CapturedFrame& c : frames) {
        // Whole seconds, then the remaining microseconds: 2500000 gives 2 and 500000.
        le32(f, uint32_t(c.timeUs / 1000000));
        le32(f, uint32_t(c.timeUs % 1000000));
        le32(f, uint32_t(c.bytes.size()));
        le32(f, uint32_t(c.bytes.size()));
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    }
    bool ok = std::ferror(f) == 0;
    // fclose comes first so the file is closed even when ok is false; its own failure also counts.
    return std::fclose(f) == 0 && ok;
}
