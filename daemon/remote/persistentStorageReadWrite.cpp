#include "daemon/remote/persistentStorageReadWrite.h"

#include <utility>

#include "daemon/core/DaemonTrace.h"

namespace velmor::daemon {
namespace store_detail {

// The connection the store installs later, behind the one its transport was given.
class LateConnector : public ConsoleDatabaseConnector {
 public:
  void set(std::shared_ptr<ConsoleDatabaseConnector> connector) {
    std::lock_guard lock(mutex_);
    connector_ = std::move(connector);
  }
  ConsoleDatabaseReply send(const std::string& url, const velmor::ServerTimeToken& token,
                            ConsoleDatabaseOperation operation, const std::string& table,
                            nlohmann::json request, const nlohmann::json& headers) override {
    std::shared_ptr<ConsoleDatabaseConnector> connector;
    {
      std::lock_guard lock(mutex_);
      connector = connector_;
    }
    if (!connector) {
      ConsoleDatabaseReply none;
      none.error = "no console-database connection";
      return none;
    }
    return connector->send(url, token, operation, table, std::move(request), headers);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<ConsoleDatabaseConnector> connector_;
};

// Every call goes to the host installed at the time of the call.
class HostProxy : public ConsoleStoreHost {
 public:
  explicit HostProxy(const persistentStorageReadWrite& store) : store_(store) {}
  std::optional<platform::ProfileFiles::Profile> profileFor(const std::string& profile) override {
    return host()->profileFor(profile);
  }
  int typeOfUser(const std::string& account) override { return host()->typeOfUser(account); }
  std::string getZTSSrvPort(const std::string& profile) override { return host()->getZTSSrvPort(profile); }
  std::optional<velmor::ServerTimeToken> resetServerTimeForUser(const std::string& account,
                                                                const std::string& profile) override {
    return host()->resetServerTimeForUser(account, profile);
  }
  void sendData(const nlohmann::json& message, int tag, const std::string& profile) override {
    host()->sendData(message, tag, profile);
  }
  void sendDataForUser(const nlohmann::json& message, int tag, const std::string& profile,
                       const std::string& account) override {
    host()->sendDataForUser(message, tag, profile, account);
  }
  void receivedCDPUpdateMessageWithDetails(const nlohmann::json& details) override {
    host()->receivedCDPUpdateMessageWithDetails(details);
  }
  void cdpExcludeChanged(const std::string& account) override { host()->cdpExcludeChanged(account); }
  void excludeSettingsChangesObservedForDedupUserFromRemote(const nlohmann::json& details) override {
    host()->excludeSettingsChangesObservedForDedupUserFromRemote(details);
  }
  void onlineBackupSetChangedFromRemote(const nlohmann::json& details) override {
    host()->onlineBackupSetChangedFromRemote(details);
  }
  void initializePersistence(const std::string& profile) override { host()->initializePersistence(profile); }
  void receivedBandwidthThrottleChangedMessageWithDetails(const nlohmann::json& details) override {
    host()->receivedBandwidthThrottleChangedMessageWithDetails(details);
  }
  void enumerationNowFromSetting(const std::string& account, const std::string& profile) override {
    host()->enumerationNowFromSetting(account, profile);
  }
  void initiateBackupTimer(const nlohmann::json& details) override { host()->initiateBackupTimer(details); }
  void disableAllNotificationswithDetails(const std::string& value, const std::string& profile,
                                          const std::string& account) override {
    host()->disableAllNotificationswithDetails(value, profile, account);
  }
  std::string fetchAndCreateVerifyBackupsetSettingForProfile(const std::string& profile,
                                                             const std::string& account) override {
    return host()->fetchAndCreateVerifyBackupsetSettingForProfile(profile, account);
  }
  void parseAndWriteVerifyBackupsetSettingWithData(const std::string& data, const std::string& profile,
                                                   const std::string& account) override {
    host()->parseAndWriteVerifyBackupsetSettingWithData(data, profile, account);
  }

 private:
  std::shared_ptr<ConsoleStoreHost> host() const { return store_.daemonControllerInstance(); }
  const persistentStorageReadWrite& store_;
};

}  // namespace store_detail

persistentStorageReadWrite::persistentStorageReadWrite(std::shared_ptr<ConsoleStoreHost> host,
                                                       ConsoleStoreTransport::Services transport,
                                                       ConsoleTimeTexts times)
    : host_(host ? std::move(host) : std::make_shared<ConsoleStoreHost>()) {
  transport_ = std::make_unique<ConsoleStoreTransport>(transportServices(std::move(transport)));
  hostProxy_ = std::make_unique<store_detail::HostProxy>(*this);
  computerName_ = std::make_unique<ComputerName>(*hostProxy_);
  settings_ = std::make_unique<ConsoleSettingsRecord>(*hostProxy_, *computerName_, lock_);
  scheduler_ = std::make_unique<ConsoleSchedulerRecord>(*hostProxy_, lock_, std::move(times));
  backupSets_ = std::make_unique<BackupSetRecords>(*hostProxy_);
  locks_ = std::make_unique<ConsoleLocks>(*hostProxy_);
  cleanup_ = std::make_unique<ConsoleCleanupRecords>(*hostProxy_, lock_);
  ConsoleBackupSets::Hooks setHooks;
  setHooks.saveLocalSizes = [this](const std::vector<std::string>& paths, const std::string& profile,
                                   const std::string& account) { cleanup_->saveLocalBackup(paths, profile, account); };
  setHooks.saveOnlineSizes = [this](const std::vector<std::string>& paths, const std::string& profile,
                                    const std::string& account) { saveDedupBackupsetData(paths, profile, account); };
  consoleSets_ = std::make_unique<ConsoleBackupSets>(*hostProxy_, lock_, std::move(setHooks));
  ConsolePropagation::Appliers appliers;
  appliers.settings = [this](const std::string& profile, const std::string& account, const Json& values) {
    updateSettingsInClient(profile, account, values);
  };
  appliers.scheduler = [this](const std::string& profile, const std::string& account, const Json& item) {
    updateSchedulerDetailsInClient(profile, account, item);
  };
  appliers.backupSet = [this](const std::string& text, const std::string& type, const std::string& profile,
                              const std::string& account) {
    consoleSets_->updateBackupsetFromPropagation(text, type, profile, account);
  };
  appliers.periodicCleanup = [this](const std::string& profile, const std::string& account, const Json& values) {
    updatePeriodicCleanupDetailsInClient(profile, account, values);
  };
  appliers.requeue = [this](const std::vector<std::string>& profiles) {
    updatePropagationDataToPersistentforProfiles(profiles);
  };
  propagation_ = std::make_unique<ConsolePropagation>(*hostProxy_, *locks_, lock_, appliers);
  websock_ = std::make_unique<ConsoleWebsockPropagation>(*hostProxy_, *locks_, *propagation_, *consoleSets_, lock_,
                                                         std::move(appliers));
}

ConsoleStoreTransport::Services persistentStorageReadWrite::transportServices(
    ConsoleStoreTransport::Services services) {
  if (!services.connector) {
    auto late = std::make_shared<store_detail::LateConnector>();
    connector_ = late;
    services.connector = late;
  }
  if (!services.renew)
    services.renew = [this](const std::string& account, const std::string& profile) {
      return host().resetServerTimeForUser(account, profile);
    };
  return services;
}

persistentStorageReadWrite& persistentStorageReadWrite::persistenceInstance() {
  // Never destroyed: asynchronous pushes may still run while the process ends.
  static persistentStorageReadWrite* instance = new persistentStorageReadWrite(nullptr, {});
  return *instance;
}

void persistentStorageReadWrite::setDaemonControllerInstance(std::shared_ptr<ConsoleStoreHost> host) {
  std::lock_guard lock(hostMutex_);
  host_ = host ? std::move(host) : std::make_shared<ConsoleStoreHost>();
}

std::shared_ptr<ConsoleStoreHost> persistentStorageReadWrite::daemonControllerInstance() const {
  std::lock_guard lock(hostMutex_);
  return host_;
}

ConsoleStoreHost& persistentStorageReadWrite::host() const { return *hostProxy_; }

void persistentStorageReadWrite::setDatabaseConnector(std::shared_ptr<ConsoleDatabaseConnector> connector) {
  if (auto late = std::dynamic_pointer_cast<store_detail::LateConnector>(connector_))
    late->set(std::move(connector));
}

void persistentStorageReadWrite::sendErrorReportClient(const Json& data, const std::string& profileName) {
  host().sendData(
      Json{{"type", "RemoteManage"},
           {"data",
            {{"profile", profileName}, {"ChannelType", "SendErrorReport"}, {"SendErrorReportData", data}}}},
      1, profileName);
}

std::optional<nlohmann::json> persistentStorageReadWrite::readFromDB(const std::string& url,
                                                                     const Json& content,
                                                                     const std::string& table,
                                                                     const velmor::ServerTimeToken& token) {
  return transport_->readFromDBwithURLIsSynchronous(url, content, table, token, true);
}

}  // namespace velmor::daemon

namespace velmor::daemon {

std::optional<std::string> persistentStorageReadWrite::updateSettingsInPresesistance(
    const std::string& profile, const std::string& account, bool inXmlFormat) {
  return settings_->updateSettingsInPresesistance(profile, account, inXmlFormat);
}

void persistentStorageReadWrite::updateSettingsInClient(const std::string& profile,
                                                        const std::string& account, const Json& settings) {
  settings_->updateSettingsInClient(profile, account, settings);
}

std::optional<std::string> persistentStorageReadWrite::updateSchedulerInPresesistance(
    const std::string& profile, const std::string& account, const std::string& backupType, bool inXmlFormat) {
  return scheduler_->updateSchedulerInPresesistance(profile, account, backupType, inXmlFormat);
}

void persistentStorageReadWrite::updateSchedulerDetailsInClient(const std::string& profile,
                                                                const std::string& account,
                                                                const Json& item) {
  // Callers that apply scheduler records may hold the same lock already.
  std::lock_guard guard(persistentLock());
  scheduler_->updateSchedulerDetailsInClient(profile, account, item);
}

std::optional<std::string> persistentStorageReadWrite::getBackupsetChanges(const std::string& typeOfBackupSet,
                                                                           const std::string& profile,
                                                                           const std::string& account) {
  return backupSets_->getBackupsetChanges(typeOfBackupSet, profile, account);
}

nlohmann::json persistentStorageReadWrite::getBackupSetSizeDetailsForBackupType(
    const std::string& typeOfBackupSet, const std::string& profile, const std::string& account,
    bool shouldHandleCurrentVolumePath) {
  return backupSets_->getBackupSetSizeDetailsForBackupType(typeOfBackupSet, profile, account,
                                                           shouldHandleCurrentVolumePath);
}

}  // namespace velmor::daemon

namespace velmor::daemon {

void persistentStorageReadWrite::parsePropagationData(const std::string& text, const std::string& account,
                                                      const std::vector<std::string>& profiles, bool firstTime,
                                                      bool isAdmin) {
  propagation_->parsePropagationData(text, account, profiles, firstTime, isAdmin);
}

void persistentStorageReadWrite::parseTotalPropagationData(const std::string& text, const std::string& account,
                                                           const std::string& profile, bool isAdmin) {
  propagation_->parseTotalPropagationData(text, account, profile, isAdmin);
}

void persistentStorageReadWrite::parseWebsockPropagationData(const Json& answer, const std::string&,
                                                             const std::string& account, const std::string& profile,
                                                             bool isSubAcc) {
  websock_->parseWebsockPropagationData(answer, account, profile, isSubAcc);
}

void persistentStorageReadWrite::updatePropagationDataToPersistentforProfiles(
    const std::vector<std::string>& profiles) {
  for (const auto& profile : profiles) host().initializePersistence(profile);
}

void persistentStorageReadWrite::updateBackupset(const std::vector<std::string>& paths,
                                                 const std::string& typeOfBackupSet, const std::string& profile,
                                                 const std::string& account) {
  consoleSets_->updateBackupset(paths, typeOfBackupSet, profile, account);
}

}  // namespace velmor::daemon

namespace velmor::daemon {

void persistentStorageReadWrite::updatePeriodicCleanupDetailsInClient(const std::string& profile,
                                                                      const std::string& account, const Json& record) {
  cleanup_->updatePeriodicCleanupDetailsInClient(profile, account, record);
}

std::optional<std::string> persistentStorageReadWrite::updatePeriodicCleanupSettingsInPresesistance(
    const std::string& profile, const std::string& account, bool inXmlFormat) {
  return cleanup_->updatePeriodicCleanupSettingsInPresesistance(profile, account, inXmlFormat);
}

void persistentStorageReadWrite::saveDedupBackupsetData(const std::vector<std::string>& paths,
                                                        const std::string& profile, const std::string& account) {
  cleanup_->saveDedupBackupsetData(paths, profile, account);
}

}  // namespace velmor::daemon
