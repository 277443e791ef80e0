// Callbacks of VDCommandExcecuter's asynchronous mode, on the executer's own thread; empty by default.
#pragma once

#include <string_view>

namespace velmor {

class VDCommandDelegate {
 public:
  virtual ~VDCommandDelegate() = default;
  virtual void getOutput(std::string_view /*chunk*/) {}
  virtual void getError(std::string_view /*chunk*/) {}
  // The program has ended.
  virtual void onTaskCompletion() {}
};

}  // namespace velmor
