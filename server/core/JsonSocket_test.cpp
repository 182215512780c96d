// JSON socket on a private path: request splitting, whole-request reading, one request at a
// time, silent and vanishing clients, large bodies, the socket's mode and the peer check.
#include "JsonSocket.h"

#include "Application.h"
#include "ApplicationState.h"
#include "RequestEngine.h"
#include "ServerMain.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Request splitting and completeness are checked on plain strings first, then the whole path over
// a real socket below a test folder. The fixture plays the server's main loop: a thread calls
// dispatchJsonRequest about every 5 ms while the test body acts as the client. A request goes from
// the client through the receiver thread to that loop, and the client reads until the server
// closes the connection. The loop thread has to end before the socket is closed, because both use
// the same receiver state.
TEST(SplitRequestTest, NameAndJsonText)
{
    struct Case {
        std::string text;
        std::string name;
        std::optional<std::string> json;
    };
    const std::string sixty(60, 'g');
    // 49 letters put the blank at index 49, the last one scanned, where the JSON text is dropped.
    // With 48 letters it is kept.
    const std::string blankAt50 = std::string(49, 'n') + " {\"a\":1}";
    const std::string blankAt49 = std::string(48, 'n') + " {\"a\":1}";
    const Case cases[] = {
        {"getProgress", "getProgress", std::nullopt},
        {"getProgress ", "getProgress", std::nullopt},
        {"setBasicSettings {\"a\":1}", "setBasicSettings", "{\"a\":1}"},
        {"logEntry {\"x\": \"a b\"}", "logEntry", "{\"x\": \"a b\"}"},
        {sixty, sixty, std::nullopt},
        {sixty + " {}", sixty + " {}", std::nullopt},
        {blankAt50, std::string(49, 'n'), std::nullopt},
        {blankAt49, std::string(48, 'n'), "{\"a\":1}"},
    };
    for (const auto& c : cases) {
        SplitRequest split = splitRequest(c.text);
        EXPECT_EQ(split.name, c.name) << c.text;
        EXPECT_EQ(split.jsonText, c.json) << c.text;
    }
}

TEST(SplitRequestTest, CompleteRequests)
{
    EXPECT_TRUE(requestComplete("getProgress"));
    EXPECT_TRUE(requestComplete("getProgress "));
    // The line feed at the end is skipped before the last character is examined.
    EXPECT_TRUE(requestComplete("setX {\"a\":[1,2]}\n"));
    EXPECT_FALSE(requestComplete("setX {\"a\":[1,2]"));
    // The brace belongs to a string, and the text ends in a quote, so the object is still open.
    EXPECT_FALSE(requestComplete("setX {\"a\":\"}\""));
    EXPECT_FALSE(requestComplete("setX {"));
}

class JsonSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplication();
        folder.makeFolder("/tmp");
        resetReplyHeader();
        JsonSocketSettings settings;
        // Below the default of 3000, to shorten the test with the silent client.
        settings.receiveTimeoutMs = 2000;
        // Replaces the default SIGUSR1 to this process. The receiver thread calls it, so the
        // counter is atomic.
        settings.wake = [this] { ++wakes; };
        ASSERT_EQ(initJsonSocket(settings), 0);
        socketPath = folder.path("/tmp/jsonSocket");
        // Set before the thread starts, or its loop could end at once.
        running = true;
        mainLoop = std::thread([this] {
            while (running) {
                dispatchJsonRequest(state);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void TearDown() override
    {
        running = false;
        // Joined before the close, which deletes the receiver that dispatchJsonRequest works on.
        mainLoop.join();
        closeJsonSocket();
        EXPECT_FALSE(folder.exists("/tmp/jsonSocket"));
    }

    int connectClient() const
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    }

    // Collects everything up to the end of the stream, the closing NUL included, then closes fd; a
    // descriptor can be read this way only once.
    static std::string readReply(int fd)
    {
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        return reply;
    }

    static int errorNumber(const std::string& reply)
    {
        auto at = reply.find("\"errorNumber\":");
        // 14 is the length of "errorNumber": with its quotes and colon. A reply without that
        // member gives -1.
        return at == std::string::npos ? -1 : std::atoi(reply.c_str() + at + 14);
    }

    TestFolder folder;
    ApplicationState state;
    std::string socketPath;
    std::atomic<int> wakes{0};
    std::atomic<bool> running{false};
    std::thread mainLoop;
};

TEST_F(JsonSocketTest, SocketIsGroupReadableOnly)
{
    struct stat status {};
    ASSERT_EQ(::stat(socketPath.c_str(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 0777, 0660u);
}

TEST_F(JsonSocketTest, OneReplyWithItsNulPerConnection)
{
    int fd = connectClient();
    // Sent without a NUL and with the client still connected, so only the completeness check can
    // end the read before the time-out.
    std::string request = "getProgress ";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply = readReply(fd);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.front(), '\'');
    EXPECT_EQ(reply.back(), '\0');
    EXPECT_EQ(reply[reply.size() - 2], '\'');
    EXPECT_EQ(errorNumber(reply), 0);
    EXPECT_GE(wakes.load(), 1);
}

TEST_F(JsonSocketTest, ClientsAreServedInOrderPastSilentAndVanishingOnes)
{
    // connect succeeds as soon as a client is in the backlog, so the four are accepted in this
    // order. The silent one holds the receiver for its 2 s; the vanished one ends its stream at
    // once and costs no wait.
    int silent = connectClient();
    int vanishing = connectClient();
    int first = connectClient();
    int second = connectClient();
    ::close(vanishing);
    ::send(first, "getProgress", 11, 0);
    ::send(second, "getX", 4, 0);
    std::string secondReply;
    std::thread secondReader([&] { secondReply = readReply(second); });
    std::string firstReply = readReply(first);
    secondReader.join();
    EXPECT_EQ(errorNumber(firstReply), 0);
    EXPECT_EQ(errorNumber(secondReply), 13);
    // The silent client was dropped after its time-out without a reply.
    EXPECT_EQ(readReply(silent), "");
}

TEST_F(JsonSocketTest, LargeBodyInSmallPiecesArrivesWhole)
{
    // With its name the request has 900,032 bytes, below the receiver's limit of 999,999. It goes
    // out in 110 pieces, and none but the last ends in a bracket.
    std::string body = "{\"logEntry\":\"" + std::string(900'000, 'x') + "\"}";
    std::string request = "setBasicSettings " + body;
    int fd = connectClient();
    std::thread writer([&] {
        for (size_t at = 0; at < request.size(); at += 8192) {
            ::send(fd, request.data() + at, std::min<size_t>(8192, request.size() - at), MSG_NOSIGNAL);
            // The pause lets the receiver see the body in many separate reads.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::string reply = readReply(fd);
    writer.join();
    // The whole text parsed: the stub row answers, not a parse error.
    EXPECT_EQ(errorNumber(reply), 203);
}

TEST_F(JsonSocketTest, ForwardedRequestGetsItsReply)
{
    std::string reply;
    ASSERT_EQ(forwardRequest(socketPath, "logEntry",
                             std::string(R"j({"public":false,"eventCode":7,"message":"m","message2":"r()","color":6})j"),
                             reply, 1000, 5000),
              0);
    EXPECT_EQ(errorNumber(reply), 0);
    // The forwarding side delivers the reply without the NUL that ends it on the socket.
    EXPECT_EQ(reply.find('\0'), std::string::npos);
    EXPECT_EQ(forwardRequest(folder.path("/tmp/none"), "getProgress", std::nullopt, reply, 200, 200), -1);
}

TEST_F(JsonSocketTest, OtherUsersAreRefusedWithoutReply)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Open the mode so that only the credential check stands in the way.
    ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
    // The other user also needs search permission on the test folder to reach the socket.
    ASSERT_EQ(::chmod(folder.root().c_str(), 0755), 0);
    // The child has only the forking thread; receiver and main loop go on in the parent. It leaves
    // through _exit to skip the test program's cleanup. Its code tells how far it got: 3 no change
    // of user, 2 no connection, 1 a reply came, 0 closed without one.
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because a process that has given up root may no longer change it.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(2);
        ::send(fd, "getProgress", 11, MSG_NOSIGNAL);
        char c;
        // A refusal can show as end of stream or as a reset, since the server closes without
        // reading what was sent; both count.
        _exit(::recv(fd, &c, 1, 0) <= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // and the socket still serves root
    int fd = connectClient();
    ::send(fd, "getProgress", 11, 0);
    EXPECT_EQ(errorNumber(readReply(fd)), 0);
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find("Refused JSON client with uid 65534"),
              std::string::npos);
}

} // namespace
