// readn/writen with retry through the kit's delay; the bounded read polls before each read.
#include "kit/KitIo.h"

#include <tvSwitch/services.h>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kit {
namespace {

// Errors after which the same call is repeated; the callers keep their progress in done.
bool retryable(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

} // namespace

void delayUs(unsigned microseconds)
{
    waitUs(microseconds == 0 ? 1 : microseconds);
}

ssize_t readn(int fd, void* buffer, size_t n) { return readnWithin(fd, buffer, n, -1); }

// A partial send goes on from p + done: if 1000 of 3000 bytes are taken, the next pass offers
// 2000. fd must be a socket, and MSG_NOSIGNAL makes a closed peer return -1 instead of raising
// SIGPIPE.
ssize_t writen(int fd, const void* buffer, size_t n)
{
    const auto* p = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
        if (put < 0) {
            if (retryable(errno)) {
                delayUs(0);
                continue;
            }
            return -1;
        }
        done += size_t(put);
    }
    return ssize_t(done);
}

// One deadline covers the whole count, so a slow trickle of bytes cannot extend it. Expiry hides
// progress: with 3000 of 4000 bytes read the result is -1, and those 3000 are gone from the
// socket.
ssize_t readnWithin(int fd, void* buffer, size_t n, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < n) {
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return -1;
            // Polling first keeps the blocking read from waiting past the deadline.
            pollfd pfd{fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, int(left));
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return -1;
            }
            if (ready == 0)
                return -1;
        }
        const ssize_t got = ::read(fd, p + done, n - done);
        if (got == 0)
            break;
        if (got < 0) {
            if (retryable(errno)) {
                delayUs(0);
                continue;
            }
            return -1;
        }
        done += size_t(got);
    }
    return ssize_t(done);
}

} // namespace kit
