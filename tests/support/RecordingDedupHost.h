// A dedup enumeration's host for tests: records every send, scanning state, timer request and size push,
// answers the account kind, the file database and the backup slot it is given, and lets a test act at the
// moment a message goes out (stop the enumeration at its 500th file, say). Safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/dedup/DedupEnumerationHost.h"

namespace testsupport {

class RecordingDedupHost : public velmor::daemon::DedupEnumerationHost {
 public:
  using Json = nlohmann::json;

  void sendToProfile(const Json& message, std::string_view, std::string_view) override {
    std::function<void(const Json&)> hook;
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
      hook = onSend_;
    }
    if (hook) hook(message);
  }
  void sendScanningStatus(std::string_view, std::string_view, std::string_view, bool shouldStop,
                          bool isDBUpdate) override {
    sendToProfile({{"type", "scanningStatus"},
                   {"data", {{"state", isDBUpdate ? "dbCleaning" : shouldStop ? "stop" : "start"}}}},
                  "", "");
  }
  bool validateBackupTimer(std::string_view) override { return false; }
  void initiateBackupTimer(const Json& details) override {
    std::lock_guard lock(mutex_);
    timerRequests_.push_back(details);
  }
  void updateBackupSetSizeDetails(int, std::string_view, std::string_view, const Json& details) override {
    std::lock_guard lock(mutex_);
    sizePushes_.push_back(details);
  }
  std::optional<Json> currentBackupDetails(std::string_view, std::string_view) override {
    std::lock_guard lock(mutex_);
    return backup_;
  }
  int typeOfUser(std::string_view) override { return type_; }
  std::shared_ptr<velmor::DataBaseController> fileDatabase(std::string_view, std::string_view) override {
    std::lock_guard lock(mutex_);
    return db_;
  }
  void dedupTrace(std::string_view line) override {
    std::lock_guard lock(mutex_);
    traces_.emplace_back(line);
  }

  void setType(int type) { type_ = type; }
  void setDatabase(std::shared_ptr<velmor::DataBaseController> db) {
    std::lock_guard lock(mutex_);
    db_ = std::move(db);
  }
  // {"detailedType": n} makes a backup of that kind hold the slot; nullopt frees it.
  void setBackup(std::optional<Json> details) {
    std::lock_guard lock(mutex_);
    backup_ = std::move(details);
  }
  void setOnSend(std::function<void(const Json&)> hook) {
    std::lock_guard lock(mutex_);
    onSend_ = std::move(hook);
  }

  std::vector<Json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // "type" or "scanningStatus:<state>" of each message, in order.
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& message : messages()) {
      std::string kind = message.value("type", "");
      if (kind == "scanningStatus") kind += ":" + message["data"].value("state", "");
      out.push_back(kind);
    }
    return out;
  }
  // The "fileCount" of each "UpdateFileCount", in order.
  std::vector<long long> fileCounts() const {
    std::vector<long long> out;
    for (const auto& message : messages())
      if (message.value("type", "") == "UpdateFileCount" && message["data"].contains("fileCount"))
        out.push_back(message["data"]["fileCount"].get<long long>());
    return out;
  }
  std::vector<Json> timerRequests() const {
    std::lock_guard lock(mutex_);
    return timerRequests_;
  }
  std::vector<Json> sizePushes() const {
    std::lock_guard lock(mutex_);
    return sizePushes_;
  }
  std::vector<std::string> traces() const {
    std::lock_guard lock(mutex_);
    return traces_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
    timerRequests_.clear();
  }

 private:
  mutable std::mutex mutex_;
  int type_ = 2;
  std::shared_ptr<velmor::DataBaseController> db_;
  std::optional<Json> backup_;
  std::function<void(const Json&)> onSend_;
  std::vector<Json> messages_;
  std::vector<Json> timerRequests_;
  std::vector<Json> sizePushes_;
  std::vector<std::string> traces_;
};

}  // namespace testsupport
