// The daemon controller's side of the dedup file databases: (re)starts a profile's enumeration on request,
// feeds it added files, takes removed ones out of the database, answers whether a walk or its checksum
// pass runs, tells the profile's application the count and the scanning state, and finds a profile's
// notification settings. Requests run on one serial queue per profile, never on the thread that handed
// them in; each walk runs on a named thread of its own. Made once by the controller; safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/dedup/DedupFileEnumeration.h"
#include "platform/PlistValue.h"

namespace platform {
class DispatchQueue;
}

namespace velmor::daemon {

class DedupEnumerationHost;
class UserDS;

class DedupEnumerationRequests {
 public:
  struct Options {
    // Given to every enumeration made here.
    DedupEnumerationOptions enumeration;
    // After the old enumeration of a restart is stopped, before the new one starts.
    std::chrono::milliseconds restartPause{3000};
    // After a removal, before the count goes out.
    std::chrono::milliseconds deletePause{1000};
    // The console user's name (the profile of the count message after a removal).
    std::function<std::string()> consoleUserName;
    // The clock of the two pauses; nullptr: the enumerations' clock.
    std::shared_ptr<platform::Clock> clock;
  };

  // Requires: the registry outlives this object.
  DedupEnumerationRequests(UserDS& registry, std::shared_ptr<DedupEnumerationHost> host, Options options);
  ~DedupEnumerationRequests();
  DedupEnumerationRequests(const DedupEnumerationRequests&) = delete;
  DedupEnumerationRequests& operator=(const DedupEnumerationRequests&) = delete;

  // Each queues the request on its profile's queue and returns at once. A restart already waiting for the
  // same profile and backup type takes the later request's place instead of queueing a second one, and a
  // file list that finds its profile's queue full becomes such a restart (it walks the whole set anyway):
  // a client's burst of requests never piles up work or memory.
  void startEnumeration(const nlohmann::json& request);
  void insertFilesDB(const nlohmann::json& request);
  void deleteFilesDB(const nlohmann::json& request);
  // Runs on the profile's queue, after the requests queued before it.
  void onProfileQueue(std::string_view profile, std::function<void()> block);
  // Waits until every request queued so far has run (tests, shutdown).
  void waitForQueuedRequests();

  // The request's work, on the caller's thread.
  void startEnumerationNow(const nlohmann::json& request);
  std::shared_ptr<DedupFileEnumeration> createFileEnumerationObject(const std::string& account,
                                                                    const std::string& profile,
                                                                    const std::string& backupType);
  void insertFilesDBNow(const nlohmann::json& request);
  void deleteFilesDBNow(const nlohmann::json& request);

  bool isEnumerationInProgressForUser(std::string_view account, std::string_view profile,
                                      std::string_view backupType) const;
  int isChecksumInsertionInProgressForUser(std::string_view account, std::string_view profile,
                                           std::string_view backupType) const;
  // "UpdateFileCount" with the zero count for the login request's "profileName", "velmorUserName",
  // "BackupsetType".
  void updateUI(const nlohmann::json& loginRequest);
  void updateFileDetailsClient(const std::string& profile, const std::string& account,
                               const std::string& backupType, bool isCDP);
  // The account part of the text (before ": ") and the profile: the console user's.
  std::optional<platform::PlistDict> notificationDetailsForUser(std::string_view accountText);
  // Dedup enumeration is on for the account of the profile (its status file does not say "0").
  bool checkDedupStatusFromPlist(const std::string& profile, const std::string& account) const;

  // Requests a profile's queue holds before file lists become a restart.
  static constexpr int kMaxQueuedPerProfile = 16;

  // Walk threads started and not yet ended (tests wait for 0).
  int runningWalks() const { return runningWalks_.load(); }
  void waitForWalks() const;

  struct Names {
    std::string profile;
    std::string account;
    std::string backupType;
  };
  // The profile, account and backup type a request names; nullopt when any is not a plain name.
  static std::optional<Names> namesOfRequest(const nlohmann::json& request);

 private:
  void startWalkThread(std::shared_ptr<DedupFileEnumeration> enumeration,
                       std::function<void(DedupFileEnumeration&)> work);
  // A walk thread of ours holds the enumeration (it may not have marked itself walking yet).
  bool hasWalkThread(const DedupFileEnumeration& enumeration) const;
  // Queues a file list, or a restart when the profile's queue is full.
  void queueFileList(const nlohmann::json& request, const std::string& profile,
                     void (DedupEnumerationRequests::*work)(const nlohmann::json&));
  void sleepFor(std::chrono::milliseconds duration) const;
  std::vector<std::string> savedBackupSet(const Names& names) const;

  UserDS& registry_;
  std::shared_ptr<DedupEnumerationHost> host_;
  Options options_;
  std::atomic<bool> isDeleteAction_{false};
  std::atomic<int> runningWalks_{0};
  mutable std::mutex walksMutex_;
  mutable std::condition_variable walksChanged_;
  std::map<const DedupFileEnumeration*, int> walkThreads_;  // under walksMutex_

  std::mutex pendingMutex_;
  std::map<std::string, int, std::less<>> queued_;                  // profile → requests on its queue
  std::map<std::string, nlohmann::json, std::less<>> pendingStarts_;  // profile_type → the restart's request

  std::mutex queuesMutex_;
  std::map<std::string, std::shared_ptr<platform::DispatchQueue>, std::less<>> queues_;
};

}  // namespace velmor::daemon
