#include "daemon/scheduler/SafeArray.h"

#include <algorithm>
#include <unordered_set>

namespace velmor::daemon {

void SafeArray::pushDataAtEnd(std::string path) {
  std::lock_guard guard(lock_);
  list_.push_back(std::move(path));
}

std::optional<std::string> SafeArray::popDataFromFront() {
  std::lock_guard guard(lock_);
  if (list_.empty()) return std::nullopt;
  std::string front = std::move(list_.front());
  list_.erase(list_.begin());
  return front;
}

std::vector<std::string> SafeArray::dataArray() {
  std::vector<std::string> taken;
  {
    std::lock_guard guard(lock_);
    taken.swap(list_);
  }
  return CreateUniqueArray(taken);
}

std::vector<std::string> SafeArray::CreateUniqueArray(const std::vector<std::string>& paths) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (seen.insert(p).second) out.push_back(p);
  }
  return out;
}

int SafeArray::CheckArray(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end() ? -1 : 0;
}

}  // namespace velmor::daemon
