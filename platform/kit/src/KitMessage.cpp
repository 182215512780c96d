// Message client and server of the kit stand-in.
#include "kit/KitMessage.h"

#include "kit/KitIo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kit {
namespace {

// The path must leave room for its terminating null, which the copy of size() + 1 bytes includes.
// A longer path is refused rather than cut, as a cut one would name another socket.
bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Applied to the header and the body separately, so one slow message can hold the loop for about
// twice this long.
constexpr int kReadTimeoutMs = 2000;

} // namespace

// An open client returns 0 without running the callback again. fd_ is set only once the peer has
// passed verifyPeer, and before onConnect, so the callback can already use fd().
int MessageClient::connect()
{
    if (fd_ >= 0)
        return 0;
    sockaddr_un address;
    if (!fillAddress(path_, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    if (verifyPeer && !verifyPeer(fd)) {
        ::close(fd);
        return -1;
    }
    fd_ = fd;
    if (onConnect)
        onConnect(*this);
    return 0;
}

// Drops the current socket first, without onDisconnect. A refused fd is not closed here and stays
// with the caller, whereas connect closes the socket it opened itself.
int MessageClient::adopt(int fd)
{
    close();
    if (fd < 0 || (verifyPeer && !verifyPeer(fd)))
        return -1;
    fd_ = fd;
    if (onConnect)
        onConnect(*this);
    return 0;
}

void MessageClient::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Closes before the callback, so onDisconnect sees connected() false and may call connect() again.
void MessageClient::disconnect()
{
    close();
    if (onDisconnect)
        onDisconnect(*this);
}

void MessageServer::logf(const char* format, ...)
{
    if (!log_)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_(text);
}

// Entries are appended, not replaced; readOne scans them all, so the last one registered for a
// type wins.
void MessageServer::registerType(uint16_t type, Handler handler)
{
    handlers_.emplace_back(type, std::move(handler));
}

// A socket file left at the path would make bind fail, so it is unlinked first. The umask belongs
// to the whole process and is put back right after bind.
int MessageServer::start()
{
    sockaddr_un address;
    if (!fillAddress(path_, address))
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ::unlink(path_.c_str());
    // Bind under a tight umask so the socket never exists with a wider mode.
    const mode_t old = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    if (bound != 0 || ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    listenFd_ = fd;
    acceptEvent_ = loop_.addRead(listenFd_, [this] { acceptOne(); });
    return 0;
}

// Each close erases the front record, which ends the loop. The destructor comes here too, so the
// event loop must outlive the server; the listenFd_ check makes a second call do nothing.
void MessageServer::stop()
{
    while (!connections_.empty())
        close(connections_.front());
    if (listenFd_ >= 0) {
        loop_.cancel(acceptEvent_);
        ::close(listenFd_);
        ::unlink(path_.c_str());
        listenFd_ = -1;
    }
}

void MessageServer::acceptOne()
{
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ucred peer{};
    socklen_t size = sizeof peer;
    // The kernel supplies these credentials, so the check does not depend on anything the peer
    // sends.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != 0 && peer.uid != ::getuid())) {
        ++refusedPeers_;
        logf("SMI server refused peer uid %u", unsigned(peer.uid));
        ::close(fd);
        return;
    }
    Connection& connection = connections_.emplace_back();
    connection.fd = fd;
    connection.peerUid = peer.uid;
    // The read event keeps this pointer. Records live in a std::list, so it stays valid while
    // other connections come and go.
    Connection* record = &connection;
    connection.readEvent = loop_.addRead(fd, [this, record] { readOne(*record); });
}

void MessageServer::readOne(Connection& connection)
{
    // A peer that stops inside a message must not stall the daemon's loop.
    if (kit::readnWithin(connection.fd, connection.receive, 8, kReadTimeoutMs) != 8) {
        close(connection);
        return;
    }
    const uint16_t type = uint16_t(connection.receive[0] << 8 | connection.receive[1]);
    const uint16_t length = uint16_t(connection.receive[2] << 8 | connection.receive[3]);
    const uint32_t id = uint32_t(connection.receive[4]) << 24 | uint32_t(connection.receive[5]) << 16 |
                        uint32_t(connection.receive[6]) << 8 | connection.receive[7];
    // Length counts the header, so 9 to 4096 is accepted. This bounds the body to the 4088 bytes
    // left in receive and must come before the body is read.
    if (length <= 8 || length > kMessageBufferSize) {
        logf("SMI server: bad message length %u", length);
        close(connection);
        return;
    }
    const size_t bodyLength = length - 8u;
    if (kit::readnWithin(connection.fd, connection.receive + 8, bodyLength, kReadTimeoutMs) != ssize_t(bodyLength)) {
        close(connection);
        return;
    }
    // Tested only after the body has been read, so an ignored message is consumed whole and the
    // next read starts at a header.
    if (type > kMaxServedType)
        return;
    const Handler* handler = fallback_ ? &fallback_ : nullptr;
    for (const auto& [registered, h] : handlers_)
        if (registered == type)
            handler = &h;
    // The body points into receive and is overwritten by the next message. The connection is not
    // used after this call, so a handler may close it; a handler must not register types, as that
    // can move handlers_ while it runs.
    if (handler && *handler)
        (*handler)(connection, type, id, connection.receive + 8, bodyLength);
}

// The body may hold 4088 bytes at most. Type 570 with 3 bytes gives a total of 11, so the header
// starts 02 3a 00 0b. send can be reused at once, since queueWrite copies what the socket did not
// take.
int MessageServer::reply(Connection& connection, uint16_t type, const uint8_t* body, size_t length)
{
    if (length > kMessageBufferSize - 8)
        return -1;
    const size_t total = length + 8;
    uint8_t* out = connection.send;
    out[0] = uint8_t(type >> 8);
    out[1] = uint8_t(type);
    out[2] = uint8_t(total >> 8);
    out[3] = uint8_t(total);
    std::memset(out + 4, 0, 4);
    if (length)
        std::memcpy(out + 8, body, length);
    return queueWrite(connection, out, total);
}

int MessageServer::sendRaw(Connection& connection, const uint8_t* data, size_t length)
{
    return queueWrite(connection, data, length);
}

int MessageServer::queueWrite(Connection& connection, const uint8_t* data, size_t length)
{
    // Sending now would overtake bytes already waiting. The write event was armed when the queue
    // got its first entry.
    if (!connection.queued.empty()) {
        connection.queued.emplace_back(data, data + length);
        return 0;
    }
    const ssize_t put = ::send(connection.fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && errno != EAGAIN && errno != EINTR) {
        logf("SMI message send error socket %d %s", connection.fd, std::strerror(errno));
        return -1;
    }
    // A full socket counts as 0 bytes sent. If 1000 of 4008 bytes go out, the other 3008 are
    // queued and flush sends them when the socket is writable.
    const size_t done = put < 0 ? 0 : size_t(put);
    if (done < length) {
        connection.queued.emplace_back(data + done, data + length);
        Connection* record = &connection;
        connection.writeEvent = loop_.addWrite(connection.fd, [this, record] { flush(*record); });
    }
    return 0;
}

// Sends from the front and trims what was taken, so a message cut in the middle continues at its
// next byte. When the socket is full it returns with the event still armed.
void MessageServer::flush(Connection& connection)
{
    while (!connection.queued.empty()) {
        std::vector<uint8_t>& front = connection.queued.front();
        const ssize_t put = ::send(connection.fd, front.data(), front.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return;
            logf("SMI message send error socket %d %s", connection.fd, std::strerror(errno));
            connection.queued.clear();
            break;
        }
        front.erase(front.begin(), front.begin() + put);
        if (front.empty())
            connection.queued.pop_front();
    }
    // Left armed, the event would fire in every round, because an idle socket is nearly always
    // writable.
    loop_.cancel(connection.writeEvent);
    connection.writeEvent = 0;
}

// Events are cancelled before the descriptor closes, so the loop cannot poll a number the system
// has handed out again. A write event of 0 matches no id. The caller's reference is dead
// afterwards, so readOne returns at once.
void MessageServer::close(Connection& connection)
{
    loop_.cancel(connection.readEvent);
    loop_.cancel(connection.writeEvent);
    ::close(connection.fd);
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
        if (&*it == &connection) {
            connections_.erase(it);
            break;
        }
}

} // namespace kit
