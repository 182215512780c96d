// Heap allocations counted by the bench programs' own operator new (CountingNew.cpp, linked into
// each bench that reports them). Any thread.
#pragma once

namespace pn::bench {

long heapAllocations();

} // namespace pn::bench
