// Keeps the operation engine's trace lines for one test, and sends them back to standard error when it goes.
// Safe from any thread.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/EngineTrace.h"

namespace testsupport {

class EngineTraceCapture {
 public:
  EngineTraceCapture() {
    velmor::daemon::EngineTrace::setSink([this](std::string_view line, bool) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~EngineTraceCapture() { velmor::daemon::EngineTrace::setSink(nullptr); }
  EngineTraceCapture(const EngineTraceCapture&) = delete;
  EngineTraceCapture& operator=(const EngineTraceCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Whether a line holds the text.
  bool has(std::string_view text) const { return count(text) > 0; }
  std::size_t count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // All lines, one a line, for failure messages.
  std::string text() const {
    std::string out;
    for (const auto& line : lines()) out += line + "\n";
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
