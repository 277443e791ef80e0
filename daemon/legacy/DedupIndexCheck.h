// Keeps LastCreateTime.txt of every dedup account: the time at which the storage server last re-created the
// account's file index, which a later backup compares with the server's fresh answer. When the file is
// missing (or empty), the storage utility is asked for the account's file index once ("--search
// --app-index64") and the answer's last "last_recreate_time" is stored. Start-up asks for every dedup
// profile, a sign-in 2 seconds after its message.
//
// The utility runs as the profile's user; the password and key reach it as paths of that user's 0600
// files. Its work files and LastCreateTime.txt live in the account's folder in the profile's home: read
// without following a link and only when owned by that user (or root), written as that user's 0600 file,
// removed without following a link. One check per account runs at a time; a check asked for while one
// runs is dropped. Safe to call from any thread; the checks run on the object's queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class DedupIndexCheck : public std::enable_shared_from_this<DedupIndexCheck> {
 public:
  static constexpr std::string_view kLastCreateTimeFile = "LastCreateTime.txt";
  static constexpr std::string_view kWorkName = "indexCheckDaemonStart";
  // Shorter answer lines hold no record.
  static constexpr std::size_t kShortestLine = 31;
  // Only the end of a long answer is read: the record looked for is the one nearest the end.
  static constexpr std::size_t kAnswerTailBytes = 1u << 20;
  static constexpr std::chrono::seconds kLoginDelay{2};

  struct Environment {
    std::function<std::optional<OperationProfile>(std::string_view)> profileFor = OperationProfile::forName;
    // The storage-server port of the profile at hand ("443" when none is set).
    std::function<std::string(std::string_view profile)> portOf = [](std::string_view) { return "443"; };
    std::function<void(std::string_view)> trace = [](std::string_view) {};
    // Where the checks run (the global queue when empty).
    std::shared_ptr<platform::DispatchQueue> queue;
  };

  explicit DedupIndexCheck(Environment environment);

  // Start-up: the check of the profile's last-login details, on the queue.
  void dispatchPerformSyncCheck(platform::PlistDict details, std::string profile);
  // A sign-in of the account in the profile: the check kLoginDelay later, on the queue.
  void dispatchCallForPerformSyncCheck(std::string account, std::string profile);

  // The blocking forms. callForPerformSyncCheck reads the profile's last-login details and goes on only
  // when they name the account.
  void callForPerformSyncCheck(const std::string& account, const std::string& profile);
  void performSyncCheck(const platform::PlistDict& details, const std::string& profile);

  // The "last_recreate_time" of the answer's last line of at least kShortestLine characters that carries
  // one; nullopt when none does.
  static std::optional<std::string> lastRecreateTime(std::string_view answer);
  // LastCreateTime.txt of the account in that home folder; nullopt without the account-folder key.
  static std::optional<std::string> lastCreateTimePath(const std::string& home, const std::string& account);
  // The last-login details of the profile (nullopt when missing or refused).
  static std::optional<platform::PlistDict> lastLoginDetails(const OperationProfile& profile);

 private:
  void check(const platform::PlistDict& details, const OperationProfile& profile);
  void runUtility(const OperationProfile& profile, const std::string& account, const platform::PlistDict& details,
                  const std::string& deviceId, const std::string& folder, const std::string& target);
  std::shared_ptr<platform::DispatchQueue> queue() const;

  const Environment env_;
  std::mutex mutex_;
  std::set<std::string> running_;  // accounts whose check runs
};

}  // namespace velmor::daemon
