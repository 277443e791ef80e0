// Programs a window test runs on its private display beside the programs it tests: a window manager, an
// XEmbed tray. Each ends when it goes.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "platform/Process.h"
#include "tests/support/XvfbSession.h"

namespace testsupport {

// A program on the display (a tray, a window manager) that ends with the test.
class DisplayProgram {
 public:
  DisplayProgram(const XvfbSession& display, const std::string& program, std::vector<std::string> arguments)
      : process_(program, std::move(arguments)) {
    process_.setEnvironment(display.environment());
    started_ = process_.start([](std::string_view) {}, [](std::string_view) {}, [](const platform::ProcessResult&) {});
  }
  ~DisplayProgram() {
    if (!started_) return;
    process_.sendSignal(SIGTERM);
    process_.waitUntilExit();
  }
  bool started() const { return started_; }

 private:
  platform::Process process_;
  bool started_ = false;
};

class Tray : public DisplayProgram {
 public:
  explicit Tray(const XvfbSession& display)
      : DisplayProgram(display, XvfbSession::findProgram("trayer"),
                       {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"}) {}
};

}  // namespace testsupport
