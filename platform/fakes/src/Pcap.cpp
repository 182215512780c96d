// pcap file writer for test captures, little-endian as the format's native order.
#include "tvSwitch/fakes/Pcap.h"

namespace tvswitch::fakes {
namespace {

// Shifting out the bytes makes the file the same on any host: 0xA1B2C3D4 is stored as D4 C3 B2 A1.
void le32(std::FILE* f, uint32_t v)
{
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

void le16(std::FILE* f, uint16_t v)
{
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

} // namespace

PcapWriter::PcapWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb"))
{
    if (!file_)
        return;
    le32(file_, 0xA1B2C3D4);
    le16(file_, 2);
    le16(file_, 4);
    le32(file_, 0);
    le32(file_, 0);
    le32(file_, 65535);
    le32(file_, 1);     // Ethernet
}

PcapWriter::~PcapWriter() { close(); }

void PcapWriter::add(uint64_t timeUs, const uint8_t* bytes, size_t length)
{
    if (!file_)
        return;
    // 1500000 us becomes 1 s and 500000 us. The stored and original lengths are equal because
    // frames are not cut.
    le32(file_, uint32_t(timeUs / 1000000));
    le32(file_, uint32_t(timeUs % 1000000));
    le32(file_, uint32_t(length));
    le32(file_, uint32_t(length));
    std::fwrite(bytes, 1, length, file_);
}

bool PcapWriter::close()
{
    if (!file_)
        return false;
    // The error flag must be read before fclose ends the stream. fclose comes first in the next
    // line so that it runs even after a failed write.
    ok_ = ok_ && std::ferror(file_) == 0;
    ok_ = std::fclose(file_) == 0 && ok_;
    file_ = nullptr;
    return ok_;
}

} // namespace tvswitch::fakes
