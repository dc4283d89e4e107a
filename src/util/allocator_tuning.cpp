#include "util/allocator_tuning.h"

#include <malloc.h>

namespace util {

void KeepFreedMemoryForReuse() {
  // Blocks up to 32 MiB come from the heap rather than from a mapping of their own, and the heap
  // keeps up to 64 MiB of free memory at its top.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace util
