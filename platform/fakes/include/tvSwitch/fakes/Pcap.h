// Writes captured frames as a classic pcap file (Ethernet link type) with their time stamps, for
// tshark to dissect what a test captured in-process. No shared state: any thread, one file per
// writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tvswitch::fakes {

class PcapWriter {
public:
    // Creates the file and writes the header; ok() tells whether that worked.
    explicit PcapWriter(const std::string& path);
    ~PcapWriter();
    PcapWriter(const PcapWriter&) = delete;
    PcapWriter& operator=(const PcapWriter&) = delete;

    void add(uint64_t timeUs, const uint8_t* bytes, size_t length);
    // Result: true when every write and the close succeeded.
    bool close();
    bool ok() const { return file_ != nullptr && ok_; }

private:
    std::FILE* file_;
    bool ok_ = true;
};

// Any range of frames with members timeUs and bytes (a byte vector). Result: true when the
// whole file was written.
template <class Frames> bool writePcap(const std::string& path, const Frames& frames)
{
    PcapWriter w(path);
    for (const auto& f : frames)
        w.add(f.timeUs, f.bytes.data(), f.bytes.size());
    return w.close();
}

} // namespace tvswitch::fakes
