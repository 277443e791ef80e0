// A legacy operation controller as an older engine manager sees it: it answers the main-controller calls
// and records every delegate call with the thread it came on, so a test can check the one outcome of a run
// and where it was told. Thread-safe; waits are bounded so a broken run cannot hang a test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/legacy/LegacyEngineManagerDelegate.h"

namespace testsupport {

class FakeLegacyController : public velmor::daemon::LegacyEngineManagerDelegate {
 public:
  struct Event {
    std::string name;
    std::string text;
    std::thread::id thread;
  };

  bool excludeHidden = false;
  std::string sessionFile;
  // The file database the run asks for (none unless a test sets one).
  std::shared_ptr<velmor::DataBaseController> database;

  void operationDidStart() override { record("start"); }
  void operationDidFinishFileListGeneration(std::int64_t bytes) override { record("fileList", std::to_string(bytes)); }
  void operationDidReceiveErrors(const std::string& message, const std::optional<std::string>&) override {
    record("error", message);
  }
  void operationStartedRetrying() override { record("retrying"); }
  void operationDidReceiveDataForWifrAridid(const nlohmann::json& record_) override { record("deviceData", record_.dump()); }
  void reduceSuccessCountWithCount(std::int64_t count) override { record("reduceSuccess", std::to_string(count)); }
  void renameDktFileWithIndex(const std::string& index) override { record("renameDkt", index); }
  void operationDidFinishSuccessfully() override { record("success"); }
  void operationDidFailWithError(const std::string& message) override { record("failure", message); }
  void operationDidFailWithOverQuota(const std::string& message) override { record("overQuota", message); }
  void operationDidCancel() override { record("cancel"); }
  void bandwidthThrottleValueDidChanged(const std::string& value, const std::string& key) override {
    record("throttle", key + "=" + value);
  }
  bool EnableExcludeHiddenFiles() override { return excludeHidden; }
  std::string sessionFilePath() override { return sessionFile; }
  std::shared_ptr<velmor::DataBaseController> fileDatabase() override { return database; }
  // The account's walk and its checksum pass, as a test sets them.
  std::atomic<bool> enumerating{false};
  std::atomic<int> checksumPass{0};
  bool isEnumerationInProgress() override { return enumerating.load(); }
  int checksumInsertionState() override { return checksumPass.load(); }
  std::atomic<int> walkRestarts{0};
  void restartBackupSetWalk() override { ++walkRestarts; }

  static bool isOutcome(const std::string& name) {
    return name == "success" || name == "failure" || name == "overQuota" || name == "cancel";
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> outcomes() const {
    std::vector<Event> found;
    for (const auto& e : events())
      if (isOutcome(e.name)) found.push_back(e);
    return found;
  }
  std::vector<std::string> named(const std::string& name) const {
    std::vector<std::string> texts;
    for (const auto& e : events())
      if (e.name == name) texts.push_back(e.text);
    return texts;
  }
  // Waits for the first outcome.
  bool waitForOutcome(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if (isOutcome(e.name)) return true;
      return false;
    });
  }

 private:
  void record(std::string name, std::string text = {}) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(name), std::move(text), std::this_thread::get_id()});
    changed_.notify_all();
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace testsupport
