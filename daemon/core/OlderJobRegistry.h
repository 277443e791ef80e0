// The older route's jobs: account → job kind ("IntBackup", "IntLocalBackup", "IntRestore",
// "LocalIntRestore") → controller. Only a "Start" of that route fills it; each job leaves it when it ends.
// Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/OlderJobController.h"

namespace velmor::daemon {

class OlderJobRegistry {
 public:
  std::shared_ptr<OlderJobController> find(std::string_view account, std::string_view kind) const;
  // Replaces a job of the same account and kind.
  void add(std::string_view account, std::string_view kind, std::shared_ptr<OlderJobController> controller);
  // The account goes with its last kind.
  void remove(std::string_view account, std::string_view kind);
  std::vector<std::string> kindsForAccount(std::string_view account) const;
  // Every job now.
  std::vector<std::shared_ptr<OlderJobController>> allJobs() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::shared_ptr<OlderJobController>, std::less<>>, std::less<>> jobs_;
};

}  // namespace velmor::daemon
