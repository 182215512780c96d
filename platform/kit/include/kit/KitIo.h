// Whole-count reads and writes on blocking descriptors, retrying interrupted or not-ready
// calls after a short delay (routed to waitUs). A read of 0 bytes ends a read early.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace kit {

// Result: the count transferred (less than n when the peer closed), or -1 on an error.
ssize_t readn(int fd, void* buffer, size_t n);
ssize_t writen(int fd, const void* buffer, size_t n);

// readn that gives up when the whole count has not arrived within timeoutMs (monotonic; a
// negative timeoutMs waits without limit, as readn does).
// Result: n, the short count when the peer closed, or -1 on an error or expiry.
ssize_t readnWithin(int fd, void* buffer, size_t n, int timeoutMs);

// The kit's delay: 0 waits one microsecond.
void delayUs(unsigned microseconds);

} // namespace kit
