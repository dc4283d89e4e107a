#pragma once

namespace util {

// Lets the allocator keep freed memory for reuse instead of handing it back to the system after
// every large scrape: a scrape of many resources builds a model and a body of several MiB, and
// fetching those pages fresh from the system each time costs more than building them.
void KeepFreedMemoryForReuse();

// Hands the free memory that the allocator keeps back to the system: after a flood of connections
// it would otherwise stay with the process for good. Takes a while with a large heap, and holds
// up other threads' allocations meanwhile: for rare calls.
void ReturnFreedMemory();

}  // namespace util
