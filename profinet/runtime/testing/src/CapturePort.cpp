// The capture fake under the hardware layer.
#include "pn/testing/CapturePort.h"

#include "tvSwitch/cpuTrailer.h"
#include "tvSwitch/fakes/Pcap.h"
#include "tvSwitch/seams/Clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace pn::testing {

// Takes the place of the hardware layer's frame port: construction registers the object with
// HW_SetFramePort() and destruction sets the port back to null. Frames the stack sends are kept
// with a timestamp for the test to read, and frames the test queues come back from receive() in
// the order they were queued. One lock guards both lists, the filter and the send budget, since
// test and stack threads may call in at the same time.
CapturePort::CapturePort() { HW_SetFramePort(this); }

CapturePort::~CapturePort() { HW_SetFramePort(nullptr); }

int CapturePort::open(const sock_filter* filter, size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    filter_.assign(filter, filter + length);
    return 0;
}

ssize_t CapturePort::send(const uint8_t* frame, size_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    // Zero refuses the send, a positive value counts down and a negative one sets no limit. After
    // failSendsAfter(2) two frames are recorded, and the third returns -1 and leaves no record.
    if (sendsLeft_ == 0)
        return -1;
    if (sendsLeft_ > 0)
        --sendsLeft_;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(tvswitch::clockSource().monotonic());
    sent_.push_back(CapturedFrame{static_cast<uint64_t>(now.count()), std::vector<uint8_t>(frame, frame + length)});
    return static_cast<ssize_t>(length);
}

ssize_t CapturePort::receive(uint8_t* buffer, size_t size)
{
    std::lock_guard<std::mutex> g(lock_);
    if (inbound_.empty())
        return -1;
    std::vector<uint8_t> f = std::move(inbound_.front());
    inbound_.pop_front();
    // The frame has already left the queue, so whatever does not fit the buffer is lost. An empty
    // frame gives 0, an empty queue -1.
    const size_t n = std::min(size, f.size());
    if (n)
        std::memcpy(buffer, f.data(), n);
    return static_cast<ssize_t>(n);
}

std::vector<CapturedFrame> CapturePort::sent()
{
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
}

void CapturePort::clear()
{
    std::lock_guard<std::mutex> g(lock_);
    sent_.clear();
    inbound_.clear();
}

void CapturePort::failSendsAfter(int n)
{
    std::lock_guard<std::mutex> g(lock_);
    sendsLeft_ = n;
}

void CapturePort::queue(std::vector<uint8_t> frame)
{
    std::lock_guard<std::mutex> g(lock_);
    inbound_.push_back(std::move(frame));
}

size_t CapturePort::queued()
{
    std::lock_guard<std::mutex> g(lock_);
    return inbound_.size();
}

std::vector<sock_filter> CapturePort::filter()
{
    std::lock_guard<std::mutex> g(lock_);
    return filter_;
}

bool CapturePort::writePcap(const std::string& path, bool withTrailer)
{
    // sent() returns a copy, so cutting trailers leaves the recorded frames whole and the lock is
    // free during the file write.
    std::vector<CapturedFrame> frames = sent();
    if (!withTrailer)
        for (CapturedFrame& f : frames)
            if (f.bytes.size() >= tvswitch::kCpuTrailerSize)
                f.bytes.resize(f.bytes.size() - tvswitch::kCpuTrailerSize);
    return tvswitch::fakes::writePcap(path, frames);
}

} // namespace pn::testing
