// The console settings store's operations that remote management calls: applying propagated and pulled
// settings, schedules and backup sets, saving them for the profiles, and reads of the console database on
// the WebSocket route. The store comes with the console records; this base, in force until then, applies
// nothing, answers nothing and traces "console records" once as not available. Implementations are safe to call from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"

namespace velmor::daemon {

class ConsoleRecords {
 public:
  using NotAvailable = std::function<void(std::string_view subsystem)>;
  explicit ConsoleRecords(NotAvailable notAvailable = {}) : notAvailable_(std::move(notAvailable)) {}
  virtual ~ConsoleRecords() = default;

  // Applies the account's propagated settings (unscrambled text) to the profile.
  virtual void parseTotalPropagationData(const std::string& text, const std::string& account,
                                         const std::string& profile, bool isAdmin) {
    (void)text, (void)account, (void)profile, (void)isAdmin;
    unavailable();
  }
  // The same for a console-database answer of the WebSocket route.
  virtual void parseWebsockPropagationData(const nlohmann::json& answer, const std::string& parentName,
                                           const std::string& account, const std::string& profile, bool isSubAcc) {
    (void)answer, (void)parentName, (void)account, (void)profile, (void)isSubAcc;
    unavailable();
  }
  // Saves what the pulls applied, for these profiles.
  virtual void updatePropagationDataToPersistentforProfiles(const std::vector<std::string>& profiles) {
    (void)profiles;
    unavailable();
  }
  // A synchronous read of a console-database table; nullopt when nothing came.
  virtual std::optional<nlohmann::json> readFromDB(const std::string& url, const nlohmann::json& content,
                                                   const std::string& table, const velmor::ServerTimeToken& token) {
    (void)url, (void)content, (void)table, (void)token;
    unavailable();
    return std::nullopt;
  }

  // The records of a profile's state that the session writes to the console, as record text
  // (inXmlFormat) or the WebSocket route's form; nullopt when the producer has none.
  virtual std::optional<std::string> updatePeriodicCleanupSettingsInPresesistance(const std::string& profile,
                                                                                   const std::string& account,
                                                                                   bool inXmlFormat) {
    (void)profile, (void)account, (void)inXmlFormat;
    unavailable();
    return std::nullopt;
  }
  // typeOfBackupSet: "OnlineBackupSet" or "LocalBackupSet".
  virtual std::optional<std::string> getBackupsetChanges(const std::string& typeOfBackupSet, const std::string& profile,
                                                         const std::string& account) {
    (void)typeOfBackupSet, (void)profile, (void)account;
    unavailable();
    return std::nullopt;
  }
  // The size records of a set's entries ([{"path", "size", "count"}]), which the WebSocket route writes for
  // the set; typeOfBackupSet as above. An empty array when there are none.
  virtual nlohmann::json getBackupSetSizeDetailsForBackupType(const std::string& typeOfBackupSet,
                                                              const std::string& profile, const std::string& account,
                                                              bool shouldHandleCurrentVolumePath) {
    (void)typeOfBackupSet, (void)profile, (void)account, (void)shouldHandleCurrentVolumePath;
    unavailable();
    return nlohmann::json::array();
  }
  virtual std::optional<std::string> updateSchedulerInPresesistance(const std::string& profile, const std::string& account,
                                                                    const std::string& backupType, bool inXmlFormat) {
    (void)profile, (void)account, (void)backupType, (void)inXmlFormat;
    unavailable();
    return std::nullopt;
  }
  virtual std::optional<std::string> updateSettingsInPresesistance(const std::string& profile, const std::string& account,
                                                                   bool inXmlFormat) {
    (void)profile, (void)account, (void)inXmlFormat;
    unavailable();
    return std::nullopt;
  }

  // Pulled settings attributes (name → value texts) applied to the profile's settings.
  virtual void updateSettingsInClient(const std::string& profile, const std::string& account,
                                      const nlohmann::json& settings) {
    (void)profile, (void)account, (void)settings;
    unavailable();
  }
  // One pulled schedule item (name → value texts, "bksetname" naming the profile's set) applied.
  virtual void updateSchedulerDetailsInClient(const std::string& profile, const std::string& account,
                                              const nlohmann::json& item) {
    (void)profile, (void)account, (void)item;
    unavailable();
  }
  // The periodic-cleanup record a browser changed (name → value texts) applied to the profile.
  virtual void updatePeriodicCleanupDetailsInClient(const std::string& profile, const std::string& account,
                                                    const nlohmann::json& record) {
    (void)profile, (void)account, (void)record;
    unavailable();
  }
  // A backup set a browser changed, as the list of its (confined) paths, for "OnlineBackupSet" or
  // "LocalBackupSet"; an empty list empties the set.
  virtual void updateBackupset(const std::vector<std::string>& paths, const std::string& typeOfBackupSet,
                               const std::string& profile, const std::string& account) {
    (void)paths, (void)typeOfBackupSet, (void)profile, (void)account;
    unavailable();
  }
  // One record of the account's propagation channel (unscrambled text) for the profiles whose sessions run.
  virtual void parsePropagationData(const std::string& text, const std::string& account,
                                    const std::vector<std::string>& profiles, bool firstTime, bool isAdmin) {
    (void)text, (void)account, (void)profiles, (void)firstTime, (void)isAdmin;
    unavailable();
  }
  // Held by whoever applies a schedule record, so a schedule is never applied half-way beside another.
  std::recursive_mutex& persistentLock() { return persistentLock_; }

  // A dedup account's online backup set as it was written, for its size records.
  virtual void saveDedupBackupsetData(const std::vector<std::string>& paths, const std::string& profile,
                                      const std::string& account) {
    (void)paths, (void)profile, (void)account;
    unavailable();
  }

 protected:
  void unavailable() {
    if (notAvailable_) notAvailable_("console records");
  }

 private:
  NotAvailable notAvailable_;
  std::recursive_mutex persistentLock_;
};

}  // namespace velmor::daemon
