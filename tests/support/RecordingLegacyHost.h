// A LegacyHost that records what an older operation sends and releases and answers the account facts the
// test sets. Header-only; safe from any thread.
#pragma once

#include <atomic>

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/legacy/LegacyHost.h"

namespace testsupport {

// Stands in for the host that an older operation calls back into, so a test can run the operation
// and then look at what it did. Calls that send, release or notify are appended to vectors in the
// order they arrive, while questions about accounts, profiles and shared objects are answered from
// values the test sets beforehand. The getters return copies, so a test can walk a result while
// the operation goes on recording. The answers don't depend on the account or profile asked about:
// one set value serves them all.
class RecordingLegacyHost : public velmor::daemon::LegacyHost {
 public:
  struct Sent {
    std::string to;  // "app:<account>", "profile-app:<profile>:<account>" or "monitor:<profile>"
    nlohmann::json message;
  };
  struct Released {
    std::string account, job, profile;
  };

  // The unnamed int is dropped, so a test can't check it here. Account "a1" is recorded under
  // "app:a1".
  void sendToApplicationsOfAccount(const nlohmann::json& message, int, std::string_view account) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({"app:" + std::string(account), message});
  }
  void sendToMonitorOfProfile(const nlohmann::json& message, int, std::string_view profile) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({"monitor:" + std::string(profile), message});
  }
  // Returns nullopt until setProfiles is called, which differs from an empty set: the caller can
  // tell "no answer" from "no profiles".
  std::optional<std::set<std::string>> profilesForUser(std::string_view) const override {
    std::lock_guard lock(mutex_);
    return profiles_;
  }
  int accountTypeOfUser(std::string_view) override { return accountType_; }
  std::string getZTSSrvPort(std::string_view) override { return port_; }
  std::optional<std::string> privateKeyValueForUser(std::string_view) override { return daemonKey_; }
  // Reports success whatever the arguments. A repeated release of the same job is recorded again,
  // so a test can detect duplicates by counting entries.
  bool OperationFinishedForUser(std::string_view account, std::string_view job, std::string_view profile) override {
    std::lock_guard lock(mutex_);
    released_.push_back({std::string(account), std::string(job), std::string(profile)});
    return true;
  }
  std::optional<velmor::daemon::ConsoleDashboardLink> consoleDashboardLink(std::string_view) override { return link_; }
  void notAvailable(std::string_view subsystem) override {
    std::lock_guard lock(mutex_);
    missing_.emplace_back(subsystem);
  }

  // The profile comes before the account in the key, the reverse of what one might expect from
  // account-first calls: profile "p1" and account "a1" give "profile-app:p1:a1".
  void sendToApplicationOfProfile(const nlohmann::json& message, int, std::string_view profile,
                                  std::string_view account) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({"profile-app:" + std::string(profile) + ":" + std::string(account), message});
  }
  // Null until setThumbnails is called. The caller shares ownership, so a later replacement
  // doesn't destroy an object still in use.
  std::shared_ptr<velmor::daemon::ThumbnailOperationManager> thumbnailCtrlForUser(const velmor::VelmorUserData&,
                                                                                  std::string_view) override {
    std::lock_guard lock(mutex_);
    return thumbnails_;
  }
  std::shared_ptr<velmor::daemon::BackupListingFeed> listingFeedForBackup(
      const velmor::daemon::BackupListingContext&) override {
    std::lock_guard lock(mutex_);
    return listing_;
  }
  std::shared_ptr<velmor::DataBaseController> dbControllerForUser(std::string_view, std::string_view) override {
    std::lock_guard lock(mutex_);
    return database_;
  }
  // Only the size of the set is kept, not its entries: code "x", user "a1", profile "p1" and three
  // entries give "x a1 p1 3".
  void notifyDaemonWithOpCode(std::string_view opCode, const std::vector<std::string>& set, std::string_view user,
                              std::string_view profile) override {
    std::lock_guard lock(mutex_);
    notified_.push_back(std::string(opCode) + " " + std::string(user) + " " + std::string(profile) + " " +
                        std::to_string(set.size()));
  }

  // If the host held the last reference to the previous object, that object is destroyed while
  // mutex_ is held, so its destructor must not call a method here that locks.
  void setThumbnails(std::shared_ptr<velmor::daemon::ThumbnailOperationManager> thumbnails) {
    std::lock_guard lock(mutex_);
    thumbnails_ = std::move(thumbnails);
  }
  void setListing(std::shared_ptr<velmor::daemon::BackupListingFeed> listing) {
    std::lock_guard lock(mutex_);
    listing_ = std::move(listing);
  }
  void setDatabase(std::shared_ptr<velmor::DataBaseController> database) {
    std::lock_guard lock(mutex_);
    database_ = std::move(database);
  }
  // "<op code> <account> <profile> <entries of the set>" for each notice.
  std::vector<std::string> notified() const {
    std::lock_guard lock(mutex_);
    return notified_;
  }
  void setProfiles(std::set<std::string> profiles) { profiles_ = std::move(profiles); }
  void setAccountType(int type) { accountType_ = type; }
  void setPort(std::string port) { port_ = std::move(port); }
  void setDaemonKey(std::optional<std::string> key) { daemonKey_ = std::move(key); }
  void setLink(std::optional<velmor::daemon::ConsoleDashboardLink> link) { link_ = std::move(link); }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // The "State" of every progress message, or the "Status" of every monitor row, to one receiver.
  std::vector<std::string> statesTo(const std::string& to) const {
    std::vector<std::string> states;
    // Iterates over the copy from sent(), which does its own locking; holding mutex_ here as well
    // would deadlock, since the mutex isn't recursive.
    for (const auto& s : sent()) {
      if (s.to != to) continue;
      // "State" wins when a message has both fields. Messages with neither add nothing, so the
      // result can be shorter than the number of messages sent; a value that isn't a string makes
      // get throw.
      if (s.message.contains("State")) states.push_back(s.message["State"].get<std::string>());
      else if (s.message.contains("data") && s.message["data"].contains("Status"))
        states.push_back(s.message["data"]["Status"].get<std::string>());
    }
    return states;
  }
  std::vector<Released> released() const {
    std::lock_guard lock(mutex_);
    return released_;
  }
  std::vector<std::string> missing() const {
    std::lock_guard lock(mutex_);
    return missing_;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<Released> released_;
  std::vector<std::string> missing_;
  std::optional<std::set<std::string>> profiles_;
  int accountType_ = 0;
  std::string port_ = "443";
  std::optional<std::string> daemonKey_;
  std::optional<velmor::daemon::ConsoleDashboardLink> link_;
  std::shared_ptr<velmor::daemon::ThumbnailOperationManager> thumbnails_;
  std::shared_ptr<velmor::daemon::BackupListingFeed> listing_;
  std::shared_ptr<velmor::DataBaseController> database_;
  std::vector<std::string> notified_;
};

// A host that also keeps the route's disk-ejected flag.
class EjectingLegacyHost : public RecordingLegacyHost {
 public:
  // Reading doesn't reset the flag; it holds its value until the next set. Being atomic, it needs
  // no mutex_.
  bool isDiskEjectedWhileBackupIsInprogress() override { return ejected_.load(); }
  void setDiskEjectedWhileBackupIsInprogress(bool ejected) override { ejected_.store(ejected); }
  std::atomic<bool> ejected_{false};
};

}  // namespace testsupport
