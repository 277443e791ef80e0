// What the application's storage-utility runner tells its owner. Every call comes on the queue that started
// the run (the main queue in the application); the bodies are empty by default.
#pragma once

#include <string>
#include <string_view>

namespace velmor::app {

class VDCommandExcecuter;

class VDCommandDelegate {
 public:
  virtual ~VDCommandDelegate() = default;
  // The asynchronous run has ended; outStr() and errorStr() hold everything that was not spooled, and
  // lastResult() how the child ended. Exactly once per started run, after the last chunk.
  virtual void ztsTaskFinished(VDCommandExcecuter& /*runner*/) {}
  // A spool file has just been written into spoolFolder() (delete and search runs).
  virtual void readOutPut(VDCommandExcecuter& /*runner*/) {}
  // The wait-for-exit run's error file, read after the child ended, and its output file; both are removed.
  virtual std::string errorFilePath() { return {}; }
  virtual std::string outFilePath() { return {}; }
};

}  // namespace velmor::app
