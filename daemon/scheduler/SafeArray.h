// A locked queue of paths: the event side pushes, the timer side takes everything at once.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmor::daemon {

class SafeArray {
 public:
  void pushDataAtEnd(std::string path);
  std::optional<std::string> popDataFromFront();
  // Takes the whole list, leaving it empty; each distinct path once, in first-pushed order.
  std::vector<std::string> dataArray();

  static std::vector<std::string> CreateUniqueArray(const std::vector<std::string>& paths);
  // -1 when an element equals path, 0 otherwise.
  static int CheckArray(const std::vector<std::string>& paths, const std::string& path);

 private:
  std::mutex lock_;
  std::vector<std::string> list_;
};

}  // namespace velmor::daemon
