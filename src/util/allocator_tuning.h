#pragma once

namespace util {

// Lets the allocator keep freed memory for reuse instead of handing it back to the system after
// every large scrape: a scrape of many resources builds a model and a body of several MiB, and
// fetching those pages fresh from the system each time costs more than building them.
void KeepFreedMemoryForReuse();

}  // namespace util
