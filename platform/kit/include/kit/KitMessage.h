// Kit message client and server over Unix stream sockets. Sockets stay blocking. The server
// frames messages by their 8-byte header (type u16, length u16, id u32, big-endian), keeps a
// record per connection with 4096-byte buffers, and only accepts peers running as root or as
// its own user.
#pragma once

#include "kit/KitEvent.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <string>
#include <vector>

namespace kit {

class MessageClient {
public:
    using Callback = std::function<void(MessageClient&)>;
    using ReadCallback = std::function<int(MessageClient&)>;

    explicit MessageClient(std::string path) : path_(std::move(path)) {}
    ~MessageClient() { close(); }
    MessageClient(const MessageClient&) = delete;
    MessageClient& operator=(const MessageClient&) = delete;

    Callback onConnect;
    Callback onDisconnect;
    ReadCallback onRead;
    // Checked after connecting and before the connect callback; false refuses the peer.
    std::function<bool(int fd)> verifyPeer;

    // Opens and connects the socket; the connect callback runs inside. Result: 0 or -1.
    int connect();
    // Takes a socket connected elsewhere (a socketpair in tests) as if connect had opened it.
    int adopt(int fd);
    // Closes the socket; the disconnect callback is not run.
    void close();
    // Closes and runs the disconnect callback (a failed read).
    void disconnect();
    int fd() const { return fd_; }
    bool connected() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

inline constexpr size_t kMessageBufferSize = 4096;
inline constexpr uint16_t kMaxServedType = 618;

class MessageServer {
public:
    struct Connection {
        int fd = -1;
        uint32_t peerUid = 0;
        uint8_t receive[kMessageBufferSize];
        uint8_t send[kMessageBufferSize];
        std::deque<std::vector<uint8_t>> queued; // replies not yet written whole
        EventId writeEvent = 0;
        EventId readEvent = 0;
    };
    // Handler of one message type: body and header fields; negative: undecodable, no reply.
    using Handler = std::function<int(Connection&, uint16_t type, uint32_t id, const uint8_t* body, size_t length)>;
    using LogLine = std::function<void(const char*)>;

    MessageServer(EventLoop& loop, std::string path) : loop_(loop), path_(std::move(path)) {}
    ~MessageServer() { stop(); }
    MessageServer(const MessageServer&) = delete;
    MessageServer& operator=(const MessageServer&) = delete;

    void setLog(LogLine log) { log_ = std::move(log); }
    void registerType(uint16_t type, Handler handler);
    // Handler for every type without one of its own (stand-ins answer everything).
    void registerDefault(Handler handler) { fallback_ = std::move(handler); }

    // Listens on the path with mode 0600. Result: 0 or -1.
    int start();
    void stop();

    // Sends type and body with id 0; what the socket does not take now is queued.
    // Result: 0, or -1 when the message does not fit or the connection failed.
    int reply(Connection& connection, uint16_t type, const uint8_t* body, size_t length);
    // Writes bytes as they are (tests of broken peers).
    int sendRaw(Connection& connection, const uint8_t* data, size_t length);
    // Drops a connection and frees its record.
    void close(Connection& connection);

    // The most recent connection, or null.
    Connection* latest() { return connections_.empty() ? nullptr : &connections_.back(); }
    size_t connectionCount() const { return connections_.size(); }
    uint64_t refusedPeers() const { return refusedPeers_; }

private:
    void acceptOne();
    void readOne(Connection& connection);
    int queueWrite(Connection& connection, const uint8_t* data, size_t length);
    void flush(Connection& connection);
    void logf(const char* format, ...) __attribute__((format(printf, 2, 3)));

    EventLoop& loop_;
    std::string path_;
    int listenFd_ = -1;
    EventId acceptEvent_ = 0;
    std::list<Connection> connections_;
    std::vector<std::pair<uint16_t, Handler>> handlers_;
    Handler fallback_;
    LogLine log_;
    uint64_t refusedPeers_ = 0;
};

} // namespace kit
