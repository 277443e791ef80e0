// Callbacks of VDCommandExcecuter's asynchronous modes; empty by default. The launch() mode calls the first
// three on the executer's own thread; the chunk-file mode calls the last two on the serial queue its owner
// gave (setCallbackQueue).
#pragma once

#include <string_view>

namespace velmor {

class VDCommandExcecuter;

class VDCommandDelegate {
 public:
  virtual ~VDCommandDelegate() = default;
  virtual void getOutput(std::string_view /*chunk*/) {}
  virtual void getError(std::string_view /*chunk*/) {}
  // The program has ended.
  virtual void onTaskCompletion() {}
  // The chunk-file run ended 1.0 s ago; outStr() and errorStr() hold what it left. Once per run.
  virtual void ztsTaskFinished(VDCommandExcecuter& /*executer*/) {}
  // A chunk file was written into the listing folder.
  virtual void readOutPut(VDCommandExcecuter& /*executer*/) {}
};

}  // namespace velmor
