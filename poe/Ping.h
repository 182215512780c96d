// The ICMP echo a port guard pings its device with, behind a small interface so the guard's
// tests script the replies. pingHost needs a raw socket (root); any thread.
#pragma once

#include <cstdint>
#include <string>

namespace poe {

// The sequence number of every echo request (host byte order in the message).
inline constexpr uint16_t kPingSequence = 12345;

// One echo request to target (dotted IPv4, else the first IPv4 address of a name lookup),
// identifier the low 16 bits of the pid, answered from target within 1 s.
// Result: µs from request to reply (at least 1); 0 when none came in time; -1 on an error
// (no address, no socket, a failed wait or a short datagram).
int64_t pingHost(const std::string& target);

class Pinger {
public:
    virtual ~Pinger() = default;
    // As pingHost.
    virtual int64_t Ping(const std::string& target) = 0;
};

class IcmpPinger final : public Pinger {
public:
    int64_t Ping(const std::string& target) override { return pingHost(target); }
};

} // namespace poe
