// Sockets and loop of the data plane. Tags come back from PACKET_AUXDATA (the kernel strips
// them before a packet socket sees the frame); link comes from the veths' carrier events.
// Frames the kernel drops at a full socket queue are read back per port (PACKET_STATISTICS).
#include "tvDataplane/DataPlane.h"
#include "tvSwitch/UniqueFd.h"
#include "tvSwitch/board/BoardModel.h"

#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace tvdp {

namespace {

using tvswitch::UniqueFd;
// Moves frames between the interfaces' packet sockets and the chip model on one thread.
// Plane::setUp opens the sockets, builds the forwarder and reads the first link states, and has to
// succeed before run polls the sockets. Each readable socket goes to drain, which puts a stripped
// VLAN tag back and hands front-port frames to the forwarder and CPU frames to fromCpu. The
// resulting copies leave through send, which adds the trailer on the CPU link. Netlink events keep
// the forwarder's links and the chip's registers in step, and counters go to the statistics file.
constexpr unsigned kLowerUp = 0x10000;   // IFF_LOWER_UP: carrier; linux/if.h clashes with net/if.h
// Holds a burst of over 1,000 full-size frames while the loop is busy elsewhere (the kernel
// doubles the value and charges about 2.3 KiB per such frame).
constexpr int kReceiveBuffer = 4 << 20;
constexpr int kSendBuffer = 1 << 20;
constexpr int64_t kStatsIntervalMs = 50;

// The steady clock keeps a change of the system time from ageing entries or delaying statistics.
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One interface with its socket. A front port whose interface does not exist keeps ifindex 0 and
// an empty fd, so users of fd test it first.
struct Link {
    int port;             // switch port
    std::string name;
    int ifindex = 0;
    UniqueFd fd;
    uint64_t kernelDrops = 0;   // frames the kernel dropped at this socket's full queue
};

// Past net.core.rmem_max only with CAP_NET_ADMIN; without it the smaller queue is reported on
// stderr, so a lost burst can be traced to it.
void setReceiveBuffer(int fd, const std::string& name)
{
    int wanted = kReceiveBuffer;
    // The forced option may exceed the system limit but needs the privilege; the plain one is the
    // fallback and is capped by the kernel.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
    int got = 0;
    socklen_t length = sizeof got;
    // The kernel reports the doubled size, so a granted request for 4 MiB reads back as 8 MiB;
    // anything lower means it was capped.
    if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got, &length) == 0 && got < 2 * wanted)
        std::fprintf(stderr, "tv-dataplane: %s queues %d bytes, not %d (net.core.rmem_max): "
                             "bursts may be dropped, see drop.kernel.%s\n",
                     name.c_str(), got, 2 * wanted, name.c_str());
}

// Returns an empty descriptor when the socket, the bind or the auxiliary data fails.
UniqueFd openPacketSocket(int ifindex, const std::string& name)
{
    // Protocol 0 takes no frame until bind names the interface: an early one from another port
    // would be read as this port's.
    UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = ifindex;
    int one = 1;
    int sendBuffer = kSendBuffer;
    setReceiveBuffer(fd.get(), name);
    // Auxiliary data is required, not optional: without it drain could not learn the VLAN tag that
    // the kernel removed from the frame.
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        setsockopt(fd.get(), SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0)
        return UniqueFd();
    // The result is ignored because drain also skips outgoing frames itself; where the option
    // works, those copies never take up queue space.
    setsockopt(fd.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    return fd;
}

UniqueFd openLinkEvents()
{
    UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd)
        return fd;
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return UniqueFd();
    return fd;
}

// The kernel answers with one RTM_NEWLINK message per interface and a closing NLMSG_DONE, the same
// format as later events, so readLinkEvents handles both.
void requestLinkDump(int fd)
{
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.info.ifi_family = AF_UNSPEC;
    send(fd, &request, sizeof request, 0);
}

// Keeps a reference to the options, which must outlive it. After setUp links_ must not grow or
// shrink, because run holds pointers to its elements.
class Plane {
public:
    Plane(const DataPlaneOptions& o, tvchip::ChipState* chip)
        : options_(o), chip_(chip),
          registers_(chip, [this](int level) { setIrq(level); }), rmu_(registers_)
    {
    }

    int setUp()
    {
        // Bit n stands for switch port n. With CPU port 0 and interfaces found for ports 1 and 2
        // the mask ends as 0x7.
        uint32_t present = 1u << options_.cpuPort;
        cpu_.port = options_.cpuPort;
        cpu_.name = options_.cpuInterface;
        links_.clear();
        // The index is the switch port and the value the front-panel number. With CPU port 0, the
        // prefix "p" and the mapping {0, 3, 1}, port 1 becomes "p3" and port 2 becomes "p1".
        for (size_t s = 0; s < options_.portMapping.size() && s < static_cast<size_t>(tvchip::kChipPorts); ++s) {
            int front = options_.portMapping[s];
            if (front <= 0 || static_cast<int>(s) == options_.cpuPort)
                continue;
            Link l;
            l.port = static_cast<int>(s);
            l.name = options_.portPrefix + std::to_string(front);
            links_.push_back(std::move(l));
        }
        for (Link* l : all()) {
            l->ifindex = static_cast<int>(if_nametoindex(l->name.c_str()));
            if (l->ifindex == 0) {
                // Only the CPU interface is indispensable; a front port without an interface is
                // left out of the mask and the plane runs without it.
                if (l == &cpu_) {
                    std::fprintf(stderr, "tv-dataplane: no interface %s\n", l->name.c_str());
                    return 1;
                }
                continue;
            }
            l->fd = openPacketSocket(l->ifindex, l->name);
            if (!l->fd) {
                std::fprintf(stderr, "tv-dataplane: packet socket on %s: %s\n", l->name.c_str(), std::strerror(errno));
                return 1;
            }
            present |= 1u << l->port;
        }
        // Needs the finished mask, and must exist before readLinkEvents reports the first link to
        // it.
        forwarder_ = std::make_unique<Forwarder>(chip_, options_.cpuPort, present);
        registers_.powerOn();
        netlink_ = openLinkEvents();
        if (!netlink_) {
            std::fprintf(stderr, "tv-dataplane: netlink: %s\n", std::strerror(errno));
            return 1;
        }
        // The socket already subscribes to link events at this point, so a change during the dump
        // is queued and not lost.
        requestLinkDump(netlink_.get());
        // While set, readLinkEvents applies states that look unchanged, raises no interrupt cause
        // and stops at the end of the dump.
        starting_ = true;
        readLinkEvents();
        starting_ = false;
        return 0;
    }

    void run(volatile std::sig_atomic_t* stop)
    {
        // fds and owners run in parallel; the null owner at index 0 marks the netlink socket.
        // Being first, it lets link changes take effect before the frames of the same round.
        std::vector<pollfd> fds;
        std::vector<Link*> owners;
        fds.push_back({netlink_.get(), POLLIN, 0});
        owners.push_back(nullptr);
        for (Link* l : all()) {
            if (l->fd) {
                fds.push_back({l->fd.get(), POLLIN, 0});
                owners.push_back(l);
            }
        }
        int64_t lastAge = nowMs();
        writeStats(true);
        while (!*stop) {
            // The 50 ms limit lets ageing, statistics and the stop flag be handled without
            // traffic. A signal ends the wait with EINTR, which leads back to the test of *stop.
            int n = poll(fds.data(), fds.size(), 50);
            if (n < 0 && errno != EINTR)
                break;
            // After an interrupted or timed-out poll there is nothing to read, hence the test of
            // n.
            for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                if (!owners[i])
                    readLinkEvents();
                else
                    drain(*owners[i]);
            }
            int64_t now = nowMs();
            if (now - lastAge >= 1000) {
                forwarder_->age(now);
                lastAge = now;
            }
            writeStats(false);
        }
        writeStats(true);
    }

private:
    // The CPU link comes first. The pointers lead into links_ and hold only until that vector
    // changes.
    std::vector<Link*> all()
    {
        std::vector<Link*> v{&cpu_};
        for (Link& l : links_)
            v.push_back(&l);
        return v;
    }

    void setIrq(int level)
    {
        // The board is opened at the first interrupt change and then kept; if that yields nothing,
        // the next change tries again.
        if (!board_)
            board_.reset(tvswitch::board::BoardModel::sandboxBoard());
        if (board_)
            board_->setLine("IRQ_SWITCH", level);
    }

    void readLinkEvents()
    {
        alignas(nlmsghdr) char buffer[16384];
        for (;;) {
            ssize_t n = recv(netlink_.get(), buffer, sizeof buffer, starting_ ? 0 : MSG_DONTWAIT);
            if (n <= 0)
                return;
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
                // The end marker finishes the start-up dump; in normal operation it carries no
                // link and is passed over.
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    if (starting_)
                        return;
                    continue;
                }
                if (h->nlmsg_type != RTM_NEWLINK && h->nlmsg_type != RTM_DELLINK)
                    continue;
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                    continue;
                auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
                // A link is up only when the interface is enabled and has carrier; a deleted
                // interface counts as down whatever its flags say.
                bool up = h->nlmsg_type == RTM_NEWLINK && (info->ifi_flags & IFF_UP) && (info->ifi_flags & kLowerUp);
                for (Link& l : links_) {
                    // The kernel also sends RTM_NEWLINK for changes unrelated to carrier, and
                    // without this test each would raise an interrupt cause. At start every state
                    // is applied, so that ports that are down get their status registers set too.
                    if (l.ifindex != info->ifi_index || (!starting_ && forwarder_->link(l.port) == up))
                        continue;
                    forwarder_->setLink(l.port, up);
                    registers_.linkChanged(l.port, up, !starting_);
                    dirty_ = true;
                }
            }
        }
    }

    void drain(Link& from)
    {
        // At most 256 frames per round keep a busy port from holding up the others; poll reports
        // the rest again at once.
        for (int budget = 0; budget < 256; ++budget) {
            // Leaves 4 free bytes in front of the frame, where a VLAN tag can be restored without
            // moving the payload.
            uint8_t* data = buffer_ + kTagLength;
            iovec iov{data, sizeof buffer_ - kTagLength};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
            sockaddr_ll from_addr{};
            msghdr msg{};
            msg.msg_name = &from_addr;
            msg.msg_namelen = sizeof from_addr;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            // MSG_TRUNC returns the frame's real length even when it exceeds the buffer. There is
            // room for 1526 + 64 - 4 = 1586 bytes, so a frame of 2000 returns 2000 and is counted
            // as oversize below.
            ssize_t n = recvmsg(from.fd.get(), &msg, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0)
                return;
            if (from_addr.sll_pkttype == PACKET_OUTGOING)
                continue;
            ++received_;
            dirty_ = true;
            if (static_cast<size_t>(n) > sizeof buffer_ - kTagLength) {
                forwarder_->countDrop(Drop::oversize);
                continue;
            }
            size_t length = static_cast<size_t>(n);
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA)
                    continue;
                tpacket_auxdata aux;
                std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
                // The two addresses take 12 bytes; a shorter frame has no place for a tag.
                if ((aux.tp_status & TP_STATUS_VLAN_VALID) && length >= 12) {
                    // Without the TPID flag the field holds no valid value, and the ordinary
                    // 802.1Q value 0x8100 is used.
                    uint16_t tpid = (aux.tp_status & TP_STATUS_VLAN_TPID_VALID) ? aux.tp_vlan_tpid : kTpid8021Q;
                    // Moves the addresses 4 bytes forward in memory and so opens bytes 12 to 15
                    // for the tag; a 60-byte frame becomes 64. Source and target overlap, which
                    // rules out memcpy.
                    std::memmove(buffer_, data, 12);
                    data = buffer_;
                    data[12] = static_cast<uint8_t>(tpid >> 8);
                    data[13] = static_cast<uint8_t>(tpid);
                    // The kernel gives the tag in host byte order and the wire wants the high byte
                    // first: 0x2005 is written as 0x20, 0x05.
                    data[14] = static_cast<uint8_t>(aux.tp_vlan_tci >> 8);
                    data[15] = static_cast<uint8_t>(aux.tp_vlan_tci);
                    length += kTagLength;
                }
            }
            std::span<const uint8_t> frame(data, length);
            if (&from == &cpu_)
                fromCpu(frame);
            else
                send(forwarder_->ingress(from.port, frame, nowMs()), from.port);
        }
    }

    void fromCpu(std::span<const uint8_t> frame)
    {
        CpuFrame f = decodeFromCpu(frame);
        switch (f.kind) {
        case CpuKind::drop:
            forwarder_->countDrop(f.reason);
            return;
        case CpuKind::rmuRequest: {
            Drop why = Drop::rmuBad;
            // The request goes in whole, whereas the other kinds pass on only the first f.length
            // bytes, without the trailer.
            auto answer = rmu_.answer(frame, &why);
            if (!answer) {
                forwarder_->countDrop(why);
                return;
            }
            ++rmuAnswered_;
            sendOn(cpu_, *answer);
            return;
        }
        case CpuKind::directed:
            send(forwarder_->directed(f.portVector, frame.first(f.length)), cpu_.port);
            return;
        case CpuKind::ingressCpu:
            send(forwarder_->ingress(cpu_.port, frame.first(f.length), nowMs()), cpu_.port);
            return;
        }
    }

    // ingressPort is the switch port the frame came in by. It matters only for copies to the CPU,
    // whose trailer names it; other ports get the frame as the forwarder built it.
    void send(const std::vector<Forwarder::Egress>& out, int ingressPort)
    {
        for (const auto& e : out) {
            if (e.port == cpu_.port) {
                uint8_t wire[kMaxFrame + kMinFrame];
                size_t n = encodeToCpu(e.frame, ingressPort, wire);
                if (n == 0) {
                    forwarder_->countDrop(Drop::runt);
                    continue;
                }
                sendOn(cpu_, {wire, n});
                continue;
            }
            for (Link& l : links_)
                if (l.port == e.port)
                    sendOn(l, e.frame);
        }
    }

    void sendOn(Link& l, std::span<const uint8_t> frame)
    {
        // Never waits: a full send queue costs this one frame and not the time of the whole loop.
        // A missing socket and a partial send count the same way.
        if (!l.fd || ::send(l.fd.get(), frame.data(), frame.size(), MSG_DONTWAIT) != static_cast<ssize_t>(frame.size()))
            forwarder_->countDrop(Drop::sendFailed);
    }

    // The kernel's counts restart at every read: they are added up here.
    void readKernelDrops()
    {
        for (Link* l : all()) {
            tpacket_stats s{};
            socklen_t length = sizeof s;
            if (!l->fd || getsockopt(l->fd.get(), SOL_PACKET, PACKET_STATISTICS, &s, &length) != 0 || s.tp_drops == 0)
                continue;
            l->kernelDrops += s.tp_drops;
            dirty_ = true;
        }
    }

    void writeStats(bool force)
    {
        if (options_.statsFile.empty())
            return;
        int64_t now = nowMs();
        // Limits writing to once every 50 ms; force skips this and the test for changes, for the
        // first and the last write.
        if (!force && now - lastStats_ < kStatsIntervalMs)
            return;
        lastStats_ = now;
        // Must come before the test of dirty_, which it sets when the kernel has dropped frames.
        readKernelDrops();
        if (!force && !dirty_)
            return;
        dirty_ = false;
        // Writing beside the real file and renaming it afterwards means a reader finds either the
        // old or the new counters, never half a file. The inner block closes the stream, and so
        // flushes it, before the rename.
        std::string tmp = options_.statsFile + ".tmp";
        {
            std::ofstream out(tmp, std::ios::trunc);
            out << "received " << received_ << "\nforwarded " << forwarder_->forwarded() << "\nrmuAnswered "
                << rmuAnswered_ << "\n";
            for (int d = 0; d < kDropKinds; ++d)
                out << "drop." << dropName(static_cast<Drop>(d)) << ' ' << forwarder_->drops()[static_cast<size_t>(d)] << '\n';
            uint64_t kernel = 0;
            for (const Link* l : all())
                kernel += l->kernelDrops;
            out << "drop.kernel " << kernel << '\n';
            for (const Link* l : all())
                out << "drop.kernel." << l->name << ' ' << l->kernelDrops << '\n';
            for (const Link& l : links_)
                out << "link." << l.name << ' ' << (forwarder_->link(l.port) ? 1 : 0) << '\n';
        }
        std::rename(tmp.c_str(), options_.statsFile.c_str());
    }

    const DataPlaneOptions& options_;
    tvchip::ChipState* chip_;
    ChipRegisters registers_;
    RmuServer rmu_;
    std::unique_ptr<Forwarder> forwarder_;
    std::unique_ptr<tvswitch::board::BoardModel> board_;
    Link cpu_;
    std::vector<Link> links_;
    UniqueFd netlink_;
    bool starting_ = false;
    // Set when a counter or link changes, cleared by writeStats.
    bool dirty_ = true;
    int64_t lastStats_ = 0;
    uint64_t received_ = 0;
    uint64_t rmuAnswered_ = 0;
    // Shared by all sockets: a frame's span is valid only until the next receive, so drain
    // finishes each frame before it reads another.
    uint8_t buffer_[kMaxFrame + 64];
};

} // namespace

int runDataPlane(const DataPlaneOptions& options, volatile std::sig_atomic_t* stop)
{
    // Uses the segment that exists and never creates one, so the chip has to be made before the
    // data plane starts.
    tvchip::ChipState* chip = tvchip::chip();
    if (!chip) {
        std::fprintf(stderr, "tv-dataplane: no chip segment %s\n", tvchip::chipSegmentName());
        return 1;
    }
    auto plane = std::make_unique<Plane>(options, chip);
    if (plane->setUp() != 0)
        return 1;
    plane->run(stop);
    return 0;
}

} // namespace tvdp
