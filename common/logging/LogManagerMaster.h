// The receiver of the records a LogManager reads (the log view controller). Called on the main thread only.
#pragma once

#include <vector>

#include "common/logging/LogNode.h"

namespace velmor {

class LogManagerMaster {
 public:
  virtual ~LogManagerMaster() = default;
  // The records of one index file, in document order. The receiver lists them and, for a fresh parse,
  // stores them with LogManager::addToLogCache under the `logname` of the first.
  virtual void xmlParsed(std::vector<LogNode> /*records*/) {}
};

}  // namespace velmor
