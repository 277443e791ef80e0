#include "platform/ProcessHeap.h"

#include <malloc.h>

namespace platform {

void ProcessHeap::setBounds(const Bounds& bounds) {
#if defined(__GLIBC__)
  if (bounds.arenas > 0) ::mallopt(M_ARENA_MAX, bounds.arenas);
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bounds.ownMappingFrom));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(bounds.keptAtEnd));
#else
  (void)bounds;
#endif
}

void ProcessHeap::giveBackFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace platform
