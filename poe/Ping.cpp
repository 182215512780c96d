// pingHost: one 64-byte echo request on a raw ICMP socket and the wait for its reply. The
// identifier and sequence number are stored in host byte order, as the guards' peers expect.
#include "Ping.h"

#include "PoeUtils.h"
#include "tvSwitch/UniqueFd.h"
#include "tvSwitch/seams/Clock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

namespace poe {
namespace {

constexpr size_t kRequestSize = 64;
constexpr size_t kReceiveSize = 192;
constexpr size_t kIpHeader = 20;
// 28 bytes: an IPv4 header without options and the 8-byte ICMP header. isReply reads up to this
// offset, so shorter datagrams must not reach it.
constexpr size_t kShortest = kIpHeader + 8;
constexpr auto kReplyWait = std::chrono::seconds(1);

// A dotted address is taken directly; only other text costs a name lookup, which may block.
std::optional<in_addr> addressOf(const std::string& target)
{
    in_addr address{};
    if (inet_pton(AF_INET, target.c_str(), &address) == 1)
        return address;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(target.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    // Copied out before freeaddrinfo releases the list it points into.
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

std::array<uint8_t, kRequestSize> echoRequest(uint16_t identifier)
{
    std::array<uint8_t, kRequestSize> request{};
    // Type 8 is the ICMP echo request; the code byte stays 0 from the initialisation.
    request[0] = 8;
    std::memcpy(&request[4], &identifier, sizeof identifier);
    std::memcpy(&request[6], &kPingSequence, sizeof kPingSequence);
    for (size_t i = 8; i < request.size(); ++i)
        request[i] = static_cast<uint8_t>(i);
    // Computed while the checksum field is still zero, as ICMP requires, and stored high byte
    // first: 0x1234 becomes 0x12, 0x34. Any change to the message has to come before this line.
    uint16_t checksum = icmpChecksum(request.data(), request.size());
    request[2] = static_cast<uint8_t>(checksum >> 8);
    request[3] = static_cast<uint8_t>(checksum);
    return request;
}

// A raw ICMP socket also receives datagrams meant for other pings, so all four properties must
// match. Type 0 is the echo reply. Identifier and sequence are the same for every request of this
// process, so the source address tells apart pings to different targets.
bool isReply(const uint8_t* datagram, const sockaddr_in& from, const in_addr& target, uint16_t identifier)
{
    uint16_t id = 0, sequence = 0;
    std::memcpy(&id, datagram + kIpHeader + 4, sizeof id);
    std::memcpy(&sequence, datagram + kIpHeader + 6, sizeof sequence);
    return from.sin_addr.s_addr == target.s_addr && datagram[kIpHeader] == 0 && sequence == kPingSequence &&
           id == identifier;
}

} // namespace

int64_t pingHost(const std::string& target)
{
    std::optional<in_addr> address = addressOf(target);
    if (!address)
        return -1;
    tvswitch::UniqueFd socket(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!socket)
        return -1;
    const uint16_t identifier = static_cast<uint16_t>(getpid() & 0xFFFF);
    const std::array<uint8_t, kRequestSize> request = echoRequest(identifier);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = *address;

    tvswitch::Clock& clock = tvswitch::clockSource();
    const auto sent = clock.monotonic();
    // A failed send is only printed: the wait still runs and, if no reply matches, ends in 0
    // rather than -1.
    if (sendto(socket.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        std::fprintf(stderr, "sendto error: %s\n", std::strerror(errno));

    std::array<uint8_t, kReceiveSize> buffer{};
    const auto deadline = sent + kReplyWait;
    for (;;) {
        // Recomputed on each turn, so foreign datagrams and interrupted waits cannot extend the
        // one second. Less than a whole millisecond left counts as over.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic()).count();
        if (left <= 0)
            return 0;
        pollfd wait{socket.get(), POLLIN, 0};
        int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready == 0)
            return 0;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(socket.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                             &fromLength);
        // The cast keeps the comparison signed, so the -1 of a failed recvfrom also ends here.
        if (n < static_cast<ssize_t>(kShortest))
            return -1;
        if (!isReply(buffer.data(), from, *address, identifier))
            continue;
        auto micros = std::chrono::duration_cast<std::chrono::microseconds>(clock.monotonic() - sent).count();
        // 0 already means that no reply came, so a reply faster than 1 µs is reported as 1.
        return micros < 1 ? 1 : micros;
    }
}

} // namespace poe
