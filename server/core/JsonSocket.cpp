// JSON socket receiver. Peers other than root and the web front end's group are refused; a
// request is read until its NUL, the end of the stream, a complete JSON text or a full buffer,
// within a time-out, so a silent or slow client cannot hold the socket.
#include "JsonSocket.h"

#include "EventLog.h"
#include "Format.h"
#include "RequestEngine.h"
#include "ServerPaths.h"
#include "tvSwitch/seams/Clock.h"

#include <grp.h>
#include <jansson.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// A background thread accepts connections on a Unix stream socket and hands each request to the
// main loop through one Receiver guarded by its mutex. The thread holds the mutex from accept
// until the request is stored or dropped, and clears ready when it stores one. dispatchJsonRequest
// then takes the text, and sendJsonAnswer writes the reply, closes the connection and sets ready
// again. Until then nothing more is accepted, so further clients wait in the listen backlog.
// closeJsonSocket joins the thread before it deletes the shared state.
constexpr size_t kRequestBuffer = 1'000'000;
constexpr size_t kNameScan = 50;
constexpr auto kReadyPoll = std::chrono::milliseconds(100);

struct Receiver {
    JsonSocketSettings settings;
    std::string socketPath;
    int listenFd = -1;
    gid_t webGid = 0;
    bool webGroupKnown = false;
    std::mutex mutex;          // ready flag, request, connection
    bool ready = true;
    std::string request;       // empty: nothing pending
    JsonPtr document;          // the request's JSON text, when reading it took a parse
    // Stays open from the stored request until its answer; -1 while no client waits for one.
    int connection = -1;
    // Atomic because closeJsonSocket sets it without the mutex, which the receiver may hold while
    // it blocks in accept.
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Null before initJsonSocket succeeds and after closeJsonSocket. The mutex guards the fields, not
// this pointer, so init and close must not overlap the other calls.
Receiver* receiver = nullptr;

// The kernel supplies the credentials, so a client cannot claim others. Only the peer's gid is
// compared, not its supplementary groups. uid is left as it was when the query fails.
bool peerAllowed(const Receiver& r, int fd, uid_t& uid)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    uid = credentials.uid;
    return credentials.uid == 0 || (r.webGroupKnown && credentials.gid == r.webGid);
}

// Reads one request within the time-out. Result: the text, empty when nothing arrived; the
// document when the text was found complete by parsing it.
std::string readRequest(const Receiver& r, int fd, JsonPtr& document)
{
    std::string text;
    auto complete = [&document](std::string_view received) { return requestComplete(received, &document); };
    readUntilNul(fd, tvswitch::monotonicMs() + r.settings.receiveTimeoutMs, kRequestBuffer - 1, text, complete);
    return text;
}

void receiveLoop(Receiver* r)
{
    while (!r->stopping) {
        bool ready;
        {
            std::lock_guard lock(r->mutex);
            ready = r->ready;
        }
        // The lock is already released here, so sendJsonAnswer can set ready during the sleep.
        if (!ready) {
            tvswitch::clockSource().sleepFor(kReadyPoll);
            continue;
        }
        // Held through the blocking accept and the read, which is why dispatchJsonRequest only
        // tries the lock: an idle socket must not stall the main loop.
        std::unique_lock lock(r->mutex);
        int fd = ::accept4(r->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            lock.unlock();
            // closeJsonSocket shuts the listening socket down to make accept fail; the flag tells
            // that apart from a real error.
            if (r->stopping)
                break;
            // An error that persists, such as a lack of descriptors, would otherwise make this
            // loop spin.
            if (errno != EINTR && errno != ECONNABORTED)
                tvswitch::clockSource().sleepFor(kReadyPoll);
            continue;
        }
        uid_t uid = 0;
        if (!peerAllowed(*r, fd, uid)) {
            ::close(fd);
            lock.unlock();
            writeEventLog(3, kLogPrivate, 2134, formatText("Refused JSON client with uid %u", static_cast<unsigned>(uid)),
                          "jsonReceiveThread()");
        } else {
            // Limits a blocked send to 5 s, so a client that does not read cannot hold
            // sendJsonAnswer for good.
            timeval sendLimit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
            JsonPtr document;
            std::string text = readRequest(*r, fd, document);
            if (text.empty()) {
                ::close(fd);
            } else {
                r->request = std::move(text);
                r->document = std::move(document);
                r->connection = fd;
                r->ready = false;
            }
            lock.unlock();
        }
        // Called after the unlock, so a main loop that reacts at once can get the mutex. Refused
        // and empty connections call it too.
        if (r->settings.wake)
            r->settings.wake();
    }
}

void socketFailure(int code, const std::string& message)
{
    writeEventLog(3, kLogPrivate, code, message, "initJsonSocket()");
}

} // namespace

SplitRequest splitRequest(std::string_view text)
{
    SplitRequest split;
    // Sixty letters followed by " {}" have no blank within the scanned 50 characters, so the whole
    // text becomes the name.
    size_t blank = text.substr(0, kNameScan).find(' ');
    if (blank == std::string_view::npos) {
        split.name = std::string(text);
        return split;
    }
    split.name = std::string(text.substr(0, blank));
    std::string_view json = text.substr(blank + 1);
    // Index 49 is the 50th character: 49 letters, a blank and {"a":1} give the name but no JSON
    // text.
    if (!json.empty() && blank != kNameScan - 1)
        split.jsonText = std::string(json);
    return split;
}

bool requestComplete(std::string_view text, JsonPtr* document)
{
    if (document)
        document->reset();
    SplitRequest split = splitRequest(text);
    if (!split.jsonText)
        return true;
    std::string_view json = *split.jsonText;
    while (!json.empty() && (json.back() == ' ' || json.back() == '\n' || json.back() == '\r' || json.back() == '\t'))
        json.remove_suffix(1);
    // Looking at the last character first saves a parse after most pieces of a long body. A text
    // such as {"a":"} passes this test, fails the parse below, and reading goes on.
    if (json.empty() || (json.back() != '}' && json.back() != ']'))
        return false;
    JsonPtr value(json_loadb(json.data(), json.size(), 0, nullptr));
    bool complete = value != nullptr;
    if (document)
        *document = std::move(value);
    return complete;
}

bool readUntilNul(int fd, long long deadlineMs, size_t maxBytes, std::string& text,
                  const std::function<bool(std::string_view)>& complete)
{
    char buffer[65536];
    while (text.size() < maxBytes) {
        // Computed anew in each round, so a client that sends byte by byte gets no more time than
        // a silent one.
        long long left = deadlineMs - tvswitch::monotonicMs();
        if (left <= 0)
            return false;
        pollfd waiting{fd, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, maxBytes - text.size()), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        // Bytes behind the NUL in the same piece are dropped.
        const char* end = static_cast<const char*>(std::memchr(buffer, '\0', static_cast<size_t>(n)));
        text.append(buffer, end ? static_cast<size_t>(end - buffer) : static_cast<size_t>(n));
        if (end)
            return true;
        if (complete && complete(text))
            return false;
    }
    return false;
}

std::string webGroup()
{
    return receiver ? receiver->settings.webGroup : JsonSocketSettings{}.webGroup;
}

int initJsonSocket(JsonSocketSettings settings)
{
    if (receiver)
        return -1;
    auto r = std::make_unique<Receiver>();
    r->settings = std::move(settings);
    if (!r->settings.wake)
        r->settings.wake = [] { ::kill(::getpid(), SIGUSR1); };
    r->socketPath = serverPath(r->settings.path);
    // Without this group only root passes peerAllowed.
    if (group* web = ::getgrnam(r->settings.webGroup.c_str())) {
        r->webGid = web->gr_gid;
        r->webGroupKnown = true;
    }
    r->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (r->listenFd < 0) {
        socketFailure(2131, formatText("Error in socket %i!", errno));
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating NUL must fit as well, since the copy below includes it.
    if (r->socketPath.size() >= sizeof address.sun_path) {
        ::close(r->listenFd);
        socketFailure(2133, formatText("Error in bind(): %i", ENAMETOOLONG));
        return -1;
    }
    std::memcpy(address.sun_path, r->socketPath.c_str(), r->socketPath.size() + 1);
    ::unlink(r->socketPath.c_str());
    // The mask makes bind create the socket with 0777 & ~0117 = 0660, so it never has a wider
    // mode. It applies to the whole process and is therefore restored at once.
    mode_t previous = ::umask(0117);
    int bound = ::bind(r->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        ::close(r->listenFd);
        socketFailure(2133, formatText("Error in bind(): %i", bindError));
        return -1;
    }
    if (r->webGroupKnown && ::chown(r->socketPath.c_str(), static_cast<uid_t>(-1), r->webGid) != 0)
        printConsole(3, "initJsonSocket(): socket group not set (%i)\n", errno);
    if (::listen(r->listenFd, 5) != 0) {
        ::close(r->listenFd);
        ::unlink(r->socketPath.c_str());
        socketFailure(2133, formatText("Error in bind(): %i", errno));
        return -1;
    }
    try {
        // The thread gets the bare pointer while r still owns the object; if the thread cannot be
        // created, r frees it on return.
        r->thread = std::thread(receiveLoop, r.get());
    } catch (const std::system_error&) {
        ::close(r->listenFd);
        ::unlink(r->socketPath.c_str());
        socketFailure(2154, "Error creating Thread to receive JSON-messages");
        return -1;
    }
    receiver = r.release();
    return 0;
}

int dispatchJsonRequest(ApplicationState& state)
{
    if (receiver == nullptr)
        return -1;
    std::unique_lock lock(receiver->mutex, std::try_to_lock);
    if (!lock.owns_lock() || receiver->request.empty())
        return -1;
    SplitRequest split = splitRequest(receiver->request);
    JsonPtr document = std::move(receiver->document);
    receiver->request.clear();
    // Released before the handling, because sendJsonAnswer locks the same mutex and a reply sent
    // from within the handler would deadlock.
    lock.unlock();
    handleJsonObject(state, split.name, split.jsonText, kReplySocket, document.get());
    return 0;
}

int sendJsonAnswer(const char* text, size_t length)
{
    if (receiver == nullptr)
        return 0;
    std::lock_guard lock(receiver->mutex);
    if (receiver->connection >= 0) {
        size_t sent = 0;
        while (sent < length) {
            // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE. One send
            // may take only part of the text, hence the loop.
            ssize_t n = ::send(receiver->connection, text + sent, length - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        if (sent < length)
            socketFailure(2135, formatText("Error in sendto(): %i", errno));
        ::close(receiver->connection);
        receiver->connection = -1;
    }
    // Set even when sending failed or no client was connected; otherwise the receiver would never
    // accept again.
    receiver->ready = true;
    return 0;
}

int closeJsonSocket()
{
    if (receiver == nullptr)
        return 0;
    // Set before the shutdown, so the receiver finds it when accept returns. The join may last
    // until a request being read reaches its time-out.
    receiver->stopping = true;
    ::shutdown(receiver->listenFd, SHUT_RDWR);
    if (receiver->thread.joinable())
        receiver->thread.join();
    ::unlink(receiver->socketPath.c_str());
    ::close(receiver->listenFd);
    // A client whose request was never answered is still connected here. The thread has ended, so
    // no lock is needed.
    if (receiver->connection >= 0)
        ::close(receiver->connection);
    delete receiver;
    receiver = nullptr;
    return 0;
}
