// What a VDRProcessLib tells its controller, on the runner's callback queue, in the order things happened:
// complete lines of standard output (and the text after the last line end at the end), chunks of standard
// error, and one finish 1.0 s after the run's end. Empty by default.
#pragma once

#include <string_view>

namespace velmor::daemon {

class VDRProcessLib;

class VDRProcessLibController {
 public:
  virtual ~VDRProcessLibController() = default;
  virtual void updateProgress(std::string_view /*text*/, VDRProcessLib& /*OfEngine*/) {}
  virtual void getError(std::string_view /*text*/, VDRProcessLib& /*OfEngine*/) {}
  // Never sent; kept for controllers written against the whole interface.
  virtual void processStartedOfEngine(VDRProcessLib& /*engine*/) {}
  virtual void processFinishedOfEngine(VDRProcessLib& /*engine*/) {}
};

}  // namespace velmor::daemon
