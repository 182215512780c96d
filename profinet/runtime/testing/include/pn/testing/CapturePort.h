// A frame port under the hardware layer for unit suites: every frame sent is kept with its
// monotonic time (the clock seam, so a fake clock stamps it) and can be written as pcap for
// tshark; frames a test queues are received in order, then receives report nothing. Any thread.
#pragma once

#include "pn/Hardware.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace pn::testing {

struct CapturedFrame {
    uint64_t timeUs;
    std::vector<uint8_t> bytes;     // as sent: padding and trailer included
};

class CapturePort final : public FramePort {
public:
    // Installs itself under the hardware layer; the destructor puts the eth0 socket back.
    CapturePort();
    ~CapturePort() override;

    int open(const sock_filter* filter, size_t length) override;
    int descriptor() const override { return 99; }
    ssize_t send(const uint8_t* frame, size_t length) override;
    ssize_t receive(uint8_t* buffer, size_t size) override;

    std::vector<CapturedFrame> sent();
    void clear();
    // Sends after this many more succeed fail (-1); negative: never.
    void failSendsAfter(int n);
    // A frame to receive (trailer included).
    void queue(std::vector<uint8_t> frame);
    // Frames queued and not yet received.
    size_t queued();
    std::vector<sock_filter> filter();
    // Frames sent, trailers cut off, as pcap. Result: true when written.
    bool writePcap(const std::string& path, bool withTrailer = false);

private:
    std::mutex lock_;
    std::vector<CapturedFrame> sent_;
    std::deque<std::vector<uint8_t>> inbound_;
    std::vector<sock_filter> filter_;
    int sendsLeft_ = -1;
};

} // namespace pn::testing
