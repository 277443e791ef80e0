// The process's heap as the allocator keeps it: how many arenas threads spread their allocations over, how
// much freed memory an arena may keep at its end, and giving freed memory back to the system. A daemon that
// parses a large message on one thread and frees it on another would otherwise keep the freed pages of every
// arena it ever touched. Stateless; safe from any thread (setBounds before the process starts threads).
#pragma once

#include <cstddef>

namespace platform {

class ProcessHeap {
 public:
  struct Bounds {
    // Arenas all threads share (the allocator's default is several per core).
    int arenas = 4;
    // Allocations of at least this size get memory of their own, given back when freed.
    std::size_t ownMappingFrom = 4u * 1024 * 1024;
    // Free memory at an arena's end past this is given back when memory is freed. Fixed values here also
    // stop the allocator from raising both limits after large allocations.
    std::size_t keptAtEnd = 16u * 1024 * 1024;
  };
  // Call at start, before other threads exist.
  static void setBounds(const Bounds& bounds);
  // Gives the free pages inside every arena back to the system; costs a walk of the free lists.
  static void giveBackFreeMemory();
};

}  // namespace platform
