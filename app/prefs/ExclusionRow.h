// One row of the exclusion lists: a path (or a partial name), its state (1 excluded, 0 listed but not
// excluded) and whether it is a file (a missing path counts as one). A plain value.
#pragma once

#include <string>

namespace velmor::app {

struct ExclusionRow {
  std::string name;
  int state = 1;
  bool isAFile = true;

  bool operator==(const ExclusionRow&) const = default;
};

}  // namespace velmor::app
