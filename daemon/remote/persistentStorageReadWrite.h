// The daemon's console settings store: turns a profile's settings, schedules and backup sets into web-console
// records, applies the records the console sends back to the client's files with the daemon's reactions,
// and carries records to the console (ConsoleStoreTransport). One instance serves the daemon
// (persistenceInstance()); its host is set once at start-up, before any console session starts. The store
// keeps no state of its own: each operation reads the files it needs and writes them back before it
// returns. Safe to call from any thread; files are changed under the store's lock (and, for files shared
// with other programs, under their flock).
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "daemon/remote/BackupSetRecords.h"
#include "daemon/remote/ComputerName.h"
#include "daemon/remote/ConsoleBackupSets.h"
#include "daemon/remote/ConsoleCleanupRecords.h"
#include "daemon/remote/ConsoleLocks.h"
#include "daemon/remote/ConsolePropagation.h"
#include "daemon/remote/ConsoleWebsockPropagation.h"
#include "daemon/remote/ConsoleRecords.h"
#include "daemon/remote/ConsoleSchedulerRecord.h"
#include "daemon/remote/ConsoleSettingsRecord.h"
#include "daemon/remote/ConsoleStoreHost.h"
#include "daemon/remote/ConsoleStoreTransport.h"

namespace velmor::daemon {

class persistentStorageReadWrite : public ConsoleRecords {
 public:
  using Json = nlohmann::json;

  // Tests make their own; the daemon uses persistenceInstance().
  persistentStorageReadWrite(std::shared_ptr<ConsoleStoreHost> host,
                             ConsoleStoreTransport::Services transport,
                             ConsoleTimeTexts times = ConsoleTimeTexts());

  // The daemon's store, made on first use with a host that does nothing until setDaemonControllerInstance.
  static persistentStorageReadWrite& persistenceInstance();
  // Installs the host (and the renewal it offers) once at start-up.
  void setDaemonControllerInstance(std::shared_ptr<ConsoleStoreHost> host);
  std::shared_ptr<ConsoleStoreHost> daemonControllerInstance() const;
  // The console-database connection of the WebSocket route.
  void setDatabaseConnector(std::shared_ptr<ConsoleDatabaseConnector> connector);

  ConsoleStoreTransport& transport() { return *transport_; }

  // Relays the console's error-report request to the profile's monitor (tag 1).
  void sendErrorReportClient(const Json& data, const std::string& profileName);

  // --- ConsoleRecords ---
  std::optional<Json> readFromDB(const std::string& url, const Json& content, const std::string& table,
                                 const velmor::ServerTimeToken& token) override;
  std::optional<std::string> updateSettingsInPresesistance(const std::string& profile,
                                                           const std::string& account,
                                                           bool inXmlFormat) override;
  void updateSettingsInClient(const std::string& profile, const std::string& account,
                              const Json& settings) override;

  std::optional<std::string> updateSchedulerInPresesistance(const std::string& profile,
                                                            const std::string& account,
                                                            const std::string& backupType,
                                                            bool inXmlFormat) override;
  void updateSchedulerDetailsInClient(const std::string& profile, const std::string& account,
                                      const Json& item) override;

  std::optional<std::string> getBackupsetChanges(const std::string& typeOfBackupSet,
                                                 const std::string& profile,
                                                 const std::string& account) override;
  // [{"path", "size", "count"}] of the set's entries.
  Json getBackupSetSizeDetailsForBackupType(const std::string& typeOfBackupSet, const std::string& profile,
                                            const std::string& account, bool shouldHandleCurrentVolumePath) override;

  // Propagated records.
  void parsePropagationData(const std::string& text, const std::string& account,
                            const std::vector<std::string>& profiles, bool firstTime, bool isAdmin) override;
  void parseTotalPropagationData(const std::string& text, const std::string& account, const std::string& profile,
                                 bool isAdmin) override;
  void updatePropagationDataToPersistentforProfiles(const std::vector<std::string>& profiles) override;
  // The WebSocket route's form (parentName is not used).
  void parseWebsockPropagationData(const Json& answer, const std::string& parentName, const std::string& account,
                                   const std::string& profile, bool isSubAcc) override;
  // Periodic-cleanup values and record; the online set's order and size records.
  void updatePeriodicCleanupDetailsInClient(const std::string& profile, const std::string& account,
                                            const Json& record) override;
  std::optional<std::string> updatePeriodicCleanupSettingsInPresesistance(const std::string& profile,
                                                                           const std::string& account,
                                                                           bool inXmlFormat) override;
  void saveDedupBackupsetData(const std::vector<std::string>& paths, const std::string& profile,
                              const std::string& account) override;
  // Backup sets from the console: a whole list replaces the set.
  void updateBackupset(const std::vector<std::string>& paths, const std::string& typeOfBackupSet,
                       const std::string& profile, const std::string& account) override;

  ConsoleSettingsRecord& settingsRecord() { return *settings_; }
  ConsolePropagation& propagation() { return *propagation_; }
  ConsoleLocks& locks() { return *locks_; }
  ConsoleCleanupRecords& cleanupRecords() { return *cleanup_; }
  ConsoleBackupSets& consoleBackupSets() { return *consoleSets_; }
  BackupSetRecords& backupSets() { return *backupSets_; }
  ConsoleSchedulerRecord& schedulerRecord() { return *scheduler_; }
  ComputerName& computerName() { return *computerName_; }

 protected:
  ConsoleStoreHost& host() const;
  // The store's own lock: every read-modify-write of a file runs under it.
  std::recursive_mutex& storeLock() const { return lock_; }

 private:
  ConsoleStoreTransport::Services transportServices(ConsoleStoreTransport::Services services);

  mutable std::mutex hostMutex_;
  std::shared_ptr<ConsoleStoreHost> host_;
  std::shared_ptr<ConsoleDatabaseConnector> connector_;
  std::unique_ptr<ConsoleStoreTransport> transport_;
  mutable std::recursive_mutex lock_;
  // The host the record helpers call: forwards to the installed one.
  std::unique_ptr<ConsoleStoreHost> hostProxy_;
  std::unique_ptr<ComputerName> computerName_;
  std::unique_ptr<ConsoleSettingsRecord> settings_;
  std::unique_ptr<ConsoleSchedulerRecord> scheduler_;
  std::unique_ptr<BackupSetRecords> backupSets_;
  std::unique_ptr<ConsoleLocks> locks_;
  std::unique_ptr<ConsoleCleanupRecords> cleanup_;
  std::unique_ptr<ConsoleBackupSets> consoleSets_;
  std::unique_ptr<ConsolePropagation> propagation_;
  std::unique_ptr<ConsoleWebsockPropagation> websock_;
};

}  // namespace velmor::daemon
