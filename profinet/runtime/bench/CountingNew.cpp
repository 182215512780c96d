// operator new and delete of a bench program, counting allocations. Kept out of line: inlined
// into a file's own new-expressions, gcc would pair malloc with operator delete (or operator new
// with free) and warn of a mismatch that does not exist.
#include "CountingNew.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
}

long pn::bench::heapAllocations() { return allocations.load(); }

[[gnu::noinline]] void* operator new(std::size_t n)
{
    ++allocations;
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
