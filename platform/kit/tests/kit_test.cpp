// Kit stand-in: event loop dispatch, readn/writen, and the message server's framing, type
// filter, reply id, queued partial writes and connection records. Its sockets live in the
// sandbox's private /tmp.
#include <kit/KitIo.h>
#include <kit/KitLib.h>
#include <kit/KitMessage.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The order follows from the rounds: pending runs first, then only pair[1] is ready, so write
// comes next; its byte makes pair[0] readable in a later round, and the timer waits for its 20 ms.
TEST(KitEventLoop, DispatchesPendingTimerReadAndWriteEvents)
{
    kit::EventLoop loop;
    std::vector<std::string> ran;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    loop.addPending([&] { ran.push_back("pending"); });
    const kit::EventId cancelled = loop.addPending([&] { ran.push_back("cancelled"); });
    loop.cancel(cancelled);
    loop.addTimer(std::chrono::milliseconds(20), [&] { ran.push_back("timer"); });
    kit::EventId read = 0;
    read = loop.addRead(pair[0], [&] {
        char c;
        ASSERT_EQ(::read(pair[0], &c, 1), 1);
        ran.push_back(std::string("read ") + c);
        // Read events stay armed, so without this cancel run() would not end. The id is captured
        // by reference because addRead returns it only after the lambda is built.
        loop.cancel(read);
    });
    kit::EventId write = 0;
    write = loop.addWrite(pair[1], [&] {
        ASSERT_EQ(::write(pair[1], "x", 1), 1);
        ran.push_back("write");
        loop.cancel(write);
    });
    loop.run(); // ends when nothing is left
    EXPECT_EQ(ran, (std::vector<std::string>{"pending", "write", "read x", "timer"}));
    close(pair[0]);
    close(pair[1]);
}

TEST(KitIo, WholeCountsShortOnCloseAndBoundedRead)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const Bytes data(3000, 7);
    EXPECT_EQ(kit::writen(pair[1], data.data(), data.size()), 3000);
    Bytes in(4000);
    // This call takes the first 3000 bytes off the socket before it expires, which is why the
    // readn below finds 3000 and not 4000.
    EXPECT_EQ(kit::readnWithin(pair[0], in.data(), 4000, 50), -1); // not all came in time
    ASSERT_EQ(kit::writen(pair[1], data.data(), data.size()), 3000);
    // Ends the stream after the second 3000 bytes, so readn returns a short count instead of
    // blocking for the rest.
    shutdown(pair[1], SHUT_WR);
    EXPECT_EQ(kit::readn(pair[0], in.data(), 4000), 3000);
    EXPECT_EQ(kit::readn(pair[0], in.data(), 10), 0);
    close(pair[0]);
    close(pair[1]);
}

// The connection completes in the listen backlog, before the server accepts it, so test and server
// can share one thread.
int connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The length field is independent of bodyBytes, which lets a test send a header that does not
// match its body.
Bytes message(uint16_t type, uint16_t length, uint32_t id, size_t bodyBytes)
{
    Bytes out = {uint8_t(type >> 8), uint8_t(type), uint8_t(length >> 8), uint8_t(length),
                 uint8_t(id >> 24), uint8_t(id >> 16), uint8_t(id >> 8), uint8_t(id)};
    for (size_t i = 0; i < bodyBytes; ++i)
        out.push_back(uint8_t(i));
    return out;
}

// Server and client share one thread, so nothing is accepted, read or flushed until a test calls
// pump. The type 570 handler records what it got and replies with three bytes. Without the sandbox
// marker the tests are skipped, since the socket path is fixed.
class KitServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/run/tvSandbox"))
            GTEST_SKIP() << "needs the sandbox's private /tmp";
        server = std::make_unique<kit::MessageServer>(loop, path);
        server->registerType(570, [this](kit::MessageServer::Connection& c, uint16_t type, uint32_t id,
                                         const uint8_t* body, size_t length) {
            seen.push_back({type, id, Bytes(body, body + length)});
            const uint8_t reply[3] = {1, 2, 3};
            return server->reply(c, type, reply, sizeof reply);
        });
        ASSERT_EQ(server->start(), 0);
    }
    // A round handles one accept and one message per connection. An accept followed by three
    // messages therefore takes four rounds, within the default five.
    void pump(int rounds = 5)
    {
        for (int i = 0; i < rounds; ++i)
            loop.runOnce(20);
    }

    struct Seen {
        uint16_t type;
        uint32_t id;
        Bytes body;
    };
    const std::string path = "/tmp/.kitServerTest";
    // Declared before server so that it is destroyed after it; the server's destructor cancels
    // events on this loop.
    kit::EventLoop loop;
    std::unique_ptr<kit::MessageServer> server;
    std::vector<Seen> seen;
};

TEST_F(KitServer, FramesFiltersAndRepliesWithIdZero)
{
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    // All three messages go out in one write, so the server has to split them by length: 12, 9 and
    // 14 are the 8-byte header plus 4, 1 and 6.
    Bytes out = message(700, 12, 1, 4);                 // above 618: read and ignored
    for (const Bytes& m : {message(569, 9, 2, 1),       // no handler: ignored
                           message(570, 14, 0xAABBCCDD, 6)})
        out.insert(out.end(), m.begin(), m.end());
    ASSERT_EQ(write(fd, out.data(), out.size()), ssize_t(out.size()));
    pump();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 0xAABBCCDDu);
    EXPECT_EQ(seen[0].body, (Bytes{0, 1, 2, 3, 4, 5}));
    uint8_t reply[11];
    ASSERT_EQ(kit::readnWithin(fd, reply, sizeof reply, 1000), 11);
    // 0x023a is type 570 and 11 is the header plus three bytes. The id is 0, not the request's
    // 0xAABBCCDD.
    EXPECT_EQ(Bytes(reply, reply + 11), (Bytes{0x02, 0x3a, 0, 11, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(server->connectionCount(), 1u);

    const int second = connectTo(path);
    pump();
    ASSERT_EQ(server->connectionCount(), 2u);
    EXPECT_EQ(server->latest()->fd >= 0, true);
    // The server then reads 0 of the 8 header bytes, which makes it drop the record.
    close(fd);
    pump();
    EXPECT_EQ(server->connectionCount(), 1u); // a closed peer frees its record

    // An empty body or a length above the buffer drops the connection.
    for (uint16_t length : {uint16_t(8), uint16_t(5000)}) {
        const int bad = connectTo(path);
        pump();
        // Only the header is sent, so the server must decide from the length alone. The client
        // then reads 0, the end of the stream, not a timeout's -1.
        const Bytes m = message(570, length, 1, 0);
        ASSERT_EQ(write(bad, m.data(), m.size()), 8);
        pump();
        char c;
        EXPECT_EQ(kit::readnWithin(bad, &c, 1, 500), 0) << length;
        close(bad);
    }
    // Still the one message from before, so neither bad header reached the handler.
    EXPECT_EQ(seen.size(), 1u);
    close(second);
}

// The client does not read at first, so replies fill the socket until one has to be queued. The
// bound of 10000 ends the loop if that does not happen.
TEST_F(KitServer, RepliesTheSocketCannotTakeAreQueuedInOrder)
{
    const int fd = connectTo(path);
    pump();
    kit::MessageServer::Connection* connection = server->latest();
    ASSERT_NE(connection, nullptr);
    const Bytes body(4000, 0x5a);
    int sent = 0;
    while (connection->queued.empty() && sent < 10000) {
        ASSERT_EQ(server->reply(*connection, 570, body.data(), body.size()), 0);
        ++sent;
    }
    ASSERT_FALSE(connection->queued.empty());
    // Queuing counts as success, so this returns 0 although nothing is sent yet.
    ASSERT_EQ(server->reply(*connection, 571, body.data(), 10), 0); // behind the queue
    size_t total = 0;
    uint8_t buffer[65536];
    // Each large reply is 4000 + 8 bytes and the last one 10 + 8.
    const size_t expected = size_t(sent) * 4008 + 18;
    while (total < expected) {
        // Each recv frees room in the socket, and the next round's flush fills it again.
        pump(1);
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            total += size_t(n);
            if (total == expected) {
                // The stream must end with the 18-byte message; its first 8 bytes are the header,
                // with 0x023b for type 571.
                EXPECT_EQ(Bytes(buffer + n - 18, buffer + n - 10), (Bytes{0x02, 0x3b, 0, 18, 0, 0, 0, 0}));
            }
        }
    }
    EXPECT_EQ(total, expected);
    EXPECT_TRUE(connection->queued.empty());
    close(fd);
}

// The ids are written as plain numbers, so changing the constants in the header makes this test
// fail.
TEST(KitTables, SystemEntries)
{
    const kit::ProtocolName* mrp = kit::protocolById(38);
    ASSERT_NE(mrp, nullptr);
    EXPECT_EQ(mrp->longName, "RINGVAULT");
    EXPECT_EQ(mrp->daemonName, "ringvaultd");
    EXPECT_EQ(mrp->showSocket, "/tmp/.ringvault_show");
    const kit::CliMode* mode = kit::cliModeById(177);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->name, "mrp domain configuration");
    EXPECT_EQ(mode->promptSuffix, "(mrp-domain)");
}

} // namespace
