// Why records could not be written to a profile's file databases, as the operation that lost them tells
// the person: the disk that holds them is full, it cannot be written (mounted read-only, say), or another
// failure; and how many files' records an operation lost so. Plain values.
#pragma once

#include <cstddef>

namespace velmor {

enum class RecordsWriteProblem { diskFull, readOnly, other };

struct UnrecordedFiles {
  // Why the first refused batch was refused.
  RecordsWriteProblem problem = RecordsWriteProblem::other;
  std::size_t files = 0;
};

}  // namespace velmor
