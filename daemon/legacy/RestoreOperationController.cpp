#include "daemon/legacy/RestoreOperationController.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "common/apphelpers/StoredVersionName.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/http/ProxyController.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/RestoreDestination.h"
#include "daemon/engine/RestoredTreePermissions.h"
#include "daemon/legacy/LegacyRecordText.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/RsyncRestoreRun.h"
#include "daemon/legacy/ZTSLocalOperationController.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/AsUser.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/SecureFile.h"
#include "platform/PropertyList.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

namespace legacy_restore_detail {

using namespace legacy_text;

std::string plistText(const platform::PlistDict& record, const char* key) {
  const auto found = record.find(key);
  return found == record.end() ? std::string() : found->second.stringValue();
}

// The JSON form of a restore list (as a drag and drop hands it) in the form the list files have.
platform::PlistArray listOfJson(const nlohmann::json& list) {
  platform::PlistArray out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    platform::PlistDict record;
    for (const char* key : {"FileName", "FileType", "fileSize", "fileVersion"})
      if (const auto found = item.find(key); found != item.end() && !found->is_null())
        record[key] = found->is_string() ? found->get<std::string>() : found->dump();
    out.emplace_back(std::move(record));
  }
  return out;
}

const std::string kDashes(50, '-');

}  // namespace legacy_restore_detail

using namespace legacy_restore_detail;

RestoreOperationController::SetFiles RestoreOperationController::setFilesFor(bool localDisk, bool searchRestore,
                                                                              bool dedupTrash, bool snapshot) {
  if (localDisk) return {"LocalRestoresetPath", "LocalRestoreSetSizePath"};
  if (searchRestore || dedupTrash) return {"RestoresetPathTS", "RestoreSetSizePathTS"};
  if (snapshot) return {"RestoresetPathSnapShot", "RestoresetSizePathSnapShot"};
  return {"RestoresetPath", "RestoreSetSizePath"};
}

RestoreOperationController::DestinationChoice RestoreOperationController::chooseDestination(
    const std::string& given, const OperationProfile& profile, const std::string& restorePathFile) {
  DestinationChoice choice;
  if (!given.empty()) {
    choice.location = given;
    choice.dragDrop = true;
    return choice;
  }
  int error = 0;
  std::optional<std::string> text;
  if (!restorePathFile.empty()) text = platform::ProfileFiles::readText(profileFiles(profile), restorePathFile, &error);
  else error = ENOENT;
  if (text) {
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    if (!text->empty()) {
      choice.location = *text;
      return choice;
    }
  }
  // The default lies in the profile's own home, never in root's.
  choice.location = ConfiguredPath::forKey("DefaultRestoreLocation", {platform::Paths::standardize(profile.home)})
                        .value_or("");
  choice.recordInRestorePath = !text && error == ENOENT && !restorePathFile.empty();
  return choice;
}

std::string RestoreOperationController::withDeviceId(const std::string& device, const std::string& name) {
  if (name.starts_with(device + "/")) return name;
  return device + "/" + name;
}

std::vector<LegacyRestoreEntry> RestoreOperationController::entriesOfList(const platform::PlistArray& list,
                                                                          std::vector<std::string>* dropped,
                                                                          const std::string& dedupDevice) {
  std::vector<LegacyRestoreEntry> entries;
  const auto drop = [dropped](const std::string& name, const char* why) {
    if (dropped) dropped->push_back("Skipped restore item '" + name + "': " + why);
  };
  for (const auto& item : list) {
    const platform::PlistDict* record = item.asDict();
    if (!record) continue;
    std::string name = plistText(*record, "FileName");
    if (!dedupDevice.empty()) {
      // "<device>//a/b" and "<device>/a/b" both name "/a/b" of that device.
      if (!name.starts_with(dedupDevice + "/")) {
        drop(name, "the name does not begin with the device");
        continue;
      }
      std::string path = name.substr(dedupDevice.size());
      // path begins with "/": one of its leading slashes is kept.
      const auto first = path.find_first_not_of('/');
      path = first == std::string::npos ? std::string() : path.substr(first - 1);
      if (!ZTSRestoreRun::isListablePath(path)) {
        drop(name, "the name is not a plain absolute path");
        continue;
      }
      name = "/" + dedupDevice + path;
    }
    if (!ZTSRestoreRun::isListablePath(name)) {
      drop(name, "the name is not a plain absolute path");
      continue;
    }
    if (const auto version = record->find("fileVersion"); version != record->end()) {
      const auto named = StoredVersionName::nameForVersion(name, version->second.stringValue());
      if (!named) {
        drop(name, "the version has no stored name");
        continue;
      }
      name = *named;
    }
    LegacyRestoreEntry entry;
    entry.path = std::move(name);
    entry.isFolder = plistText(*record, "FileType") == "Folder";
    entry.size = std::strtoull(plistText(*record, "fileSize").c_str(), nullptr, 10);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<LegacyFileGroup> RestoreOperationController::localFileGroups(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::vector<LegacyFileGroup> groups;
  for (const auto& path : paths) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == path.size()) continue;
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (groups.empty() || groups.back().parent != parent) groups.push_back({std::move(parent), {}});
    groups.back().names.push_back(path.substr(slash + 1));
  }
  return groups;
}

RestoreOperationController::RestoreOperationController(LegacyStart start, LegacyHost& host,
                                                       std::shared_ptr<platform::Clock> clock,
                                                       std::shared_ptr<platform::DispatchQueue> mainQueue)
    : LegacyOperationController(std::move(start), host, std::move(clock)),
      main_(mainQueue ? std::move(mainQueue) : platform::DispatchQueue::main()) {}

RestoreOperationController::~RestoreOperationController() {
  if (manager_) manager_->cancleAllperformSelector();
  if (rsync_) rsync_->cancleAllperformSelector();
}

void RestoreOperationController::onMain(std::function<void(RestoreOperationController&)> step) {
  onQueue<RestoreOperationController>(*main_, [step = std::move(step)](RestoreOperationController& controller) {
    step(controller);
    controller.files_.flush();
  });
}

bool RestoreOperationController::isDedupTrashRestore() const {
  return startValues().message.is_object() && startValues().message.contains("isDedupTrashRestore");
}

void RestoreOperationController::start() {
  const auto& start = startValues();
  const nlohmann::json& message = start.message.is_object() ? start.message : nlohmann::json::object();
  const bool local = start.kind.localRestore;
  const bool dedup = userType() == 1 || userType() == 2;
  const bool known =
      start.jobType == "IntRestore" || start.jobType == "LocalIntRestore" || start.jobType == "VersionRestore";
  if (!known || (!isZTSUser() && start.jobType == "VersionRestore") || (local && !isZTSUser())) {
    beginRun();
    host().notAvailable("older restores from a local disk of rsync accounts and version restores of rsync accounts");
    endWithFailure(kNotAvailableText);
    return;
  }
  const std::string userFolder = ConfiguredPath::forKey("UserFolder", {start.profile.home, user().UserName()}).value_or("");
  const std::string restorePathFile = userFolder.empty() ? std::string() : userFolder + "/RestorePath";

  // A local restore reads the account's folder on a drive that is mounted now below the volumes root.
  std::string localStore, localDrive;
  if (local) {
    std::string why;
    const platform::VolumeMonitor volumes;
    const auto volume =
        ZTSLocalOperationController::volumeForDrive(recordText(message, "destDrive"), volumes, knownDestination_, &why);
    if (!volume) {
      EngineTrace::interactive("The local restore's drive was refused: " + why, true);
      beginRun();
      endWithFailure(kDriveRefusedText);
      return;
    }
    localStore = localStoreFolder(*volume, user().UserName());
    localDrive = *volume;
  }
  if (start.jobType == "VersionRestore")
    return performVersionRestore(local && !start.mpcName.empty() ? localStore + "/" + start.mpcName : localStore);

  // A dedup account's local restore finds its files below its device's name: without one nothing is made.
  if (local && dedup && !isSinglePathComponent(start.deviceId)) {
    EngineTrace::interactive("The local restore names no plain device id", true);
    beginRun();
    endWithFailure(kNoDeviceText);
    return;
  }

  std::string given;
  const nlohmann::json* dragDrop = nullptr;
  if (const auto found = message.find("dragDrop"); found != message.end() && found->is_object()) {
    dragDrop = &*found;
    given = recordText(*dragDrop, "restoreLocation");
  }
  const DestinationChoice choice = chooseDestination(given, start.profile, restorePathFile);
  int error = 0;
  const auto prepared = RestoreDestination::prepare(choice.location, start.profile, &error);
  if (!prepared) {
    EngineTrace::interactive(platform::format("The restore location was refused (errno %d)", error), true);
    beginRun();
    endWithFailure(RestoreDestination::kCannotBeWritten);
    return;
  }
  destination_ = *prepared;
  if (choice.recordInRestorePath)
    if (platform::ProfileFiles::writeAtomically(profileFiles(start.profile), restorePathFile, destination_) != 0)
      EngineTrace::interactive("The restore location could not be recorded in the RestorePath file", true);

  const SetFiles files = setFilesFor(local, flagOf(message, "isSearchTrash"), isDedupTrashRestore(),
                                     message.contains("isSnapShotForDedup"));
  platform::PlistArray list;
  const auto profile = profileFiles(start.profile);
  if (const auto path = ConfiguredPath::forKey(files.listKey, {start.profile.home, user().UserName()}))
    if (const auto bytes = platform::ProfileFiles::readText(profile, *path))
      if (const auto value = platform::PropertyList::parse(*bytes); value && value->asArray()) list = *value->asArray();
  if (const auto path = ConfiguredPath::forKey(files.setKey, {start.profile.home, user().UserName()}))
    if (const auto set = platform::ProfileFiles::readDictionary(profile, *path))
      for (const auto& [key, value] : *set) setKeys_.push_back(key);
  if (dragDrop) {
    if (const auto set = dragDrop->find("restoreFiles"); set != dragDrop->end() && set->is_object()) {
      setKeys_.clear();
      for (const auto& [key, value] : set->items()) setKeys_.push_back(key);
    }
    if (const auto given = dragDrop->find("restoreFilesSize"); given != dragDrop->end() && given->is_array())
      list = listOfJson(*given);
  }
  // An rsync account's run refuses and reports an unsafe name itself.
  if (!isZTSUser()) return startRsyncRestore(list);
  // A dedup account's local backups keep each device's files below the device's name.
  const bool deviceNames = local && dedup;
  if (deviceNames) {
    for (auto& key : setKeys_) key = withDeviceId(start.deviceId, key);
    for (auto& item : list)
      if (platform::PlistDict* record = item.asDict())
        if (const auto name = record->find("FileName"); name != record->end())
          name->second = platform::PlistValue(withDeviceId(start.deviceId, name->second.stringValue()));
  }
  std::vector<std::string> dropped;
  auto entries = entriesOfList(list, &dropped, deviceNames ? start.deviceId : std::string());
  // A local restore's files are found by their parent folders' groups in the drive's index.
  std::vector<LegacyFileGroup> groups;
  if (local) {
    std::vector<std::string> files;
    std::erase_if(entries, [&files](const LegacyRestoreEntry& entry) {
      if (entry.isFolder) return false;
      files.push_back(entry.path);
      return true;
    });
    groups = localFileGroups(std::move(files));
  }

  manager_ = std::make_shared<ZTSOperationManager>(sharedClock(), main_);
  manager_->setUserType(userType());
  manager_->setUserobject(user());
  manager_->setProfile(start.profile);
  manager_->setDelegate(std::shared_ptr<LegacyEngineManagerDelegate>(shared_from_this(), this));
  manager_->setRelativeOperation(true);
  manager_->setApplicationSupportFolder(userFolder);
  manager_->setRestore(true);
  manager_->setDestinationPath(local ? localStore : "/");
  manager_->setBackupSourceFolder(destination_);
  manager_->setThrottleSources(ConfiguredPath::forKey("DeamonPreferencePath").value_or(""),
                               ConfiguredPath::forKey("SystemIdleStateFilePath").value_or(""));
  manager_->deleteTempFilePaths();
  if (!manager_->createTempFilePaths()) {
    beginRun();
    endWithFailure("Unexpected error");
    return;
  }
  manager_->setForOB(true);
  manager_->setCancel(false);
  manager_->setProxyObjectWithSettingsFile(proxySettingsFile());
  manager_->setExecutorPath(executorPath());
  manager_->setMIsLocalRestore(local);
  // A local restore's folders are looked up in that drive's index.
  if (local) manager_->setLocalRestoreDrive(localDrive, start.mpcName);
  if (dedup)
    manager_->setRestoreDevice(start.deviceId, start.nickName, flagOf(message, "isSearchTrash") || isDedupTrashRestore());
  // A dedup snapshot's folders are searched as they were at its end.
  if (dedup && !local && message.contains("isSnapShotForDedup") &&
      !manager_->setSnapshotRestore(recordText(message, "snapShotEndDate"))) {
    beginRun();
    endWithFailure(kSnapshotDateText);
    return;
  }
  manager_->setMIsWifiDevice(false);
  manager_->setRestoreEntries(std::move(entries));
  manager_->setLocalFileGroups(std::move(groups));
  if (flagOf(message, "isFolderVersionRestore"))
    manager_->setFolderVersionRestore(true, std::strtoll(recordText(message, "folderVersion").c_str(), nullptr, 10));
  beginRestore();
  for (const auto& line : dropped) files_.sessionLine(line);
  files_.flush();
  manager_->startRestore();
}

std::string RestoreOperationController::localStoreFolder(const std::string& volume, const std::string& account) {
  return platform::Paths::standardize(volume + "/" + DKLocalizedString("ApplicationName") + "Local/" + account);
}

std::vector<std::string> RestoreOperationController::restoredItemPaths(const std::string& destination,
                                                                     const std::vector<std::string>& items) {
  std::vector<std::string> paths;
  if (destination.empty() || destination.front() != '/') return paths;
  for (const auto& item : items)
    if (isSinglePathComponent(item)) paths.push_back(platform::Paths::join(destination, item));
  return paths;
}

void RestoreOperationController::startRsyncRestore(const platform::PlistArray& list) {
  std::vector<RsyncRestoreItem> items;
  for (const auto& item : list)
    if (const platform::PlistDict* record = item.asDict())
      items.push_back({plistText(*record, "FileType") == "Folder" ? "Folder" : "File", plistText(*record, "FileName"),
                       std::strtoull(plistText(*record, "fileSize").c_str(), nullptr, 10)});
  rsync_ = std::make_shared<RsyncOperationManager>(sharedClock(), main_);
  // The restore writes into the destination; the list names are the server's.
  if (!setUpEngineManager(*rsync_, std::shared_ptr<LegacyEngineManagerDelegate>(shared_from_this(), this), "/",
                          true)) {
    beginRun();
    endWithFailure("Unexpected error");
    return;
  }
  rsync_->setBackupSourceFolder(destination_);
  rsync_->initBandwidthThrottle();
  rsync_->setRestoreItems(std::move(items));
  beginRestore();
  files_.flush();
  rsync_->startRestore();
}

void RestoreOperationController::addToRestoreSet(const std::string& item) {
  onMain([item](RestoreOperationController& c) { c.finalRestoreSet_.push_back(item); });
}

void RestoreOperationController::changeRestoreLocationPermissionForFiles() {
  const auto paths = restoredItemPaths(destination_, finalRestoreSet_);
  if (paths.empty()) return;
  // As the profile's user, on a worker: nothing outside the destination, no link followed.
  platform::DispatchQueue::global()->async([profile = startValues().profile, paths] {
    for (const auto& path : paths) RestoredTreePermissions::changePermissionForFolderRecursively(profile, path);
  });
}

void RestoreOperationController::stop() {
  if (claimed_) return;
  if (manager_) manager_->CancelRestoreProcess();
  if (rsync_) rsync_->CancelRestoreProcess();
  if (version_) version_->cancelRestore();
}

// ---- one earlier version ----

void RestoreOperationController::performVersionRestore(const std::string& localStore) {
  const auto& start = startValues();
  const nlohmann::json& message = start.message;
  const std::string userFolder = ConfiguredPath::forKey("UserFolder", {start.profile.home, user().UserName()}).value_or("");
  const DestinationChoice choice =
      chooseDestination("", start.profile, userFolder.empty() ? std::string() : userFolder + "/RestorePath");
  const auto prepared = RestoreDestination::prepare(choice.location, start.profile);
  if (!prepared) {
    beginRun();
    endWithFailure(RestoreDestination::kCannotBeWritten);
    return;
  }
  destination_ = *prepared;
  if (choice.recordInRestorePath &&
      platform::ProfileFiles::writeAtomically(profileFiles(start.profile), userFolder + "/RestorePath", destination_) != 0)
    EngineTrace::interactive("The restore location could not be recorded in the RestorePath file", true);

  VersionRestoreController::Setup setup;
  setup.profile = start.profile;
  setup.user = user();
  setup.userFolder = userFolder;
  setup.executor = executorPath();
  if (const auto file = proxySettingsFile())
    setup.proxyArgument = ProxyController::initWithProxyDetailsFilePath(*file).proxyArgument();
  setup.destination = destination_;
  setup.versionFilePath = recordText(message, "versionFilePath");
  setup.displayFilePath = recordText(message, "displayFilePath");
  setup.isDedupServer = userType() == 1 || userType() == 2;
  setup.dedupTrash = isDedupTrashRestore();
  // No key-checksum service reaches this run, so the local run never claims the default-key mode.
  setup.localStore = localStore;
  setup.deviceId = start.deviceId;
  setup.nickName = start.nickName;
  setup.version.LMD = recordText(message, "modificationDate");
  setup.version.version = recordText(message, "versionSelected");
  setup.version.size = recordText(message, "fileSize");
  setup.version.SizeinBytes = std::strtod(recordText(message, "sizeInBytes").c_str(), nullptr);
  setup.version.versionID = std::strtoll(setup.version.version.c_str(), nullptr, 10);
  const double bytes = setup.version.SizeinBytes;
  setRunFacts([this, bytes] {
    const bool failed = versionFailed_.load();
    return Counts{1, 0, failed ? 0 : 1, failed ? 1 : 0, static_cast<std::uint64_t>(std::max(0.0, bytes))};
  });
  setKeys_ = {setup.displayFilePath};
  version_ = std::make_shared<VersionRestoreController>(
      std::move(setup), std::shared_ptr<VersionRestoreProtocol>(shared_from_this(), this), main_, sharedClock());
  if (const auto failure = version_->versionRestore()) {
    // Nothing runs: the restore fails at once, and the client hears the version restore's end.
    beginRestore();
    beginRun(nlohmann::json{{"isDedupTrashRestore", isDedupTrashRestore()}});
    versionRestoreDidFinish(*failure);
  }
}

void RestoreOperationController::sendVersionMessage(const std::string& operation) {
  const auto& start = startValues();
  const nlohmann::json message = {{"type", "versionRestore"}, {"operation", operation}, {"data", ""},
                                  {"State", ""},            {"UserName", start.account}, {"destination", destination_},
                                  {"profile", start.profile.name}};
  host().sendToApplicationOfProfile(message, kTagApplication, start.profile.name, start.account);
}

void RestoreOperationController::versionRestoreDidStart() {
  onMain([](RestoreOperationController& c) { c.sendVersionMessage("versionWillStart"); });
  operationDidStart();
}

void RestoreOperationController::versionRestoreDidReceiveData(const nlohmann::json& record) {
  operationDidReceiveData(record);
}

void RestoreOperationController::versionRestoreDidFinish(const std::optional<std::string>& failure) {
  onMain([failure](RestoreOperationController& c) {
    if (c.claimed_) return;
    c.versionFailed_.store(failure.has_value());
    // The client knows no other end of a version restore than this one.
    c.sendVersionMessage("versionDidFinish");
    if (failure)
      c.operationDidFailWithError(*failure);
    else
      c.operationDidFinishSuccessfully();
  });
}

void RestoreOperationController::versionRestoreDidCancel() {
  onMain([](RestoreOperationController& c) {
    if (c.claimed_) return;
    c.sendVersionMessage("VersiondidCancel");
    c.operationDidCancel();
  });
}

std::optional<JobProgressMessage> RestoreOperationController::pauseStateMessage() const {
  std::lock_guard lock(mutex_);
  return pauseState_;
}

// ---- the manager's calls ----

void RestoreOperationController::beginRestore() {
  if (began_) return;
  began_ = true;
  const auto& start = startValues();
  if (!files_.create(start.profile, ConfiguredPath::forKey("SessionLogsFolderPath", {start.profile.home}).value_or(""),
                     clock(), "Restore"))
    EngineTrace::interactive("The restore's session log could not be created", true);
}

void RestoreOperationController::operationDidStart() {
  onMain([](RestoreOperationController& c) {
    if (c.claimed_ || c.lastProgress_) return;
    c.stopped_ = false;
    c.showPercentage_ = false;
    c.lastProgress_ = c.clock().now();
    c.beginRestore();
    c.beginRun(nlohmann::json{{"isDedupTrashRestore", c.isDedupTrashRestore()}});
    c.files_.sessionLine(DKLocalizedString("ApplicationName") + " Version: " +
                         platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
    c.files_.sessionLine("Username: " + c.user().UserName());
    c.files_.sessionLine("Start Time: " + c.sessionLog().operationStartTime());
    c.files_.sessionLine("Restore location: '" + c.destination_ + "'");
    std::string listing = "\nRestore set content:\n";
    std::string keys;
    for (const auto& key : c.setKeys_) {
      listing += (key.starts_with('/') ? "" : "/") + key + "\n";
      keys += (keys.empty() ? "" : "\n") + key;
    }
    c.files_.sessionLine(listing);
    c.sessionLog().AppendOperationMessage("Restore set content:\n" + keys + "\n" + std::string(71, '-') + "\n");
    // A version restore names the version it brings back.
    if (c.version_) c.files_.sessionLine(c.version_->sessionLogLine());
    if (c.version_) c.sessionLog().AppendOperationMessage(c.version_->sessionLogLine());
  });
}

void RestoreOperationController::operationDidFinishFileListGeneration(std::int64_t) {
  onMain([](RestoreOperationController& c) {
    if (!c.user().UserName().empty() && !c.claimed_)
      c.sendProgress("SizeCalculated", {{"isDedupTrashRestore", c.isDedupTrashRestore()}});
    c.showPercentage_ = true;
  });
}

void RestoreOperationController::backupsetSizeCalculationDidFinishSuccessfully() {
  onMain([](RestoreOperationController& c) {
    if (!c.claimed_) c.sendProgress("SizeCalculated", {{"isDedupTrashRestore", c.isDedupTrashRestore()}});
  });
}

void RestoreOperationController::operationDidReceiveData(const nlohmann::json& record) {
  onMain([record](RestoreOperationController& c) {
    c.retrying_.store(false);
    if (!record.is_object()) return;
    nlohmann::json data = record;
    data["isDedupTrashRestore"] = c.isDedupTrashRestore();
    if (c.showPercentage_) data["showPercentage"] = "Yes";
    if (const auto name = data.find("filename"); name != data.end() && name->is_string()) {
      const std::string text = name->get<std::string>();
      if (!text.starts_with('/')) *name = "/" + text;
    }
    const auto now = c.clock().now();
    if (!c.lastProgress_ || std::chrono::duration<double>(now - *c.lastProgress_).count() > kProgressInterval) {
      const auto& start = c.startValues();
      JobProgressMessage message{data, start.kind.progressOperation(), "InProgress", start.account};
      {
        std::lock_guard lock(c.mutex_);
        c.pauseState_ = message;
      }
      if (!c.stopped_) c.host().sendToApplicationOfProfile(message.toJson(), kTagApplication, start.profile.name, start.account);
      c.lastProgress_ = now;
    }
    if (data.contains("filename") && data.contains("totalFileCount"))
      c.setMTotalFileCount(std::atoll(recordText(data, "totalFileCount").c_str()));
    const std::string mode = recordText(data, "tansferMode");
    if (recordText(data, "fileTransferedStatus") == "Done" && mode != "[Sync File]") {
      const std::string line = " " + mode + " [" + upperText(DKUtility::getSessionLogTime(c.clock().systemNow())) +
                               "] File: " + recordText(data, "filename") + " File size: " + recordText(data, "filesize");
      c.files_.sessionLine(line);
      c.sessionLog().AppendOperationMessage(line);
    }
  });
}

void RestoreOperationController::operationDidReceiveErrors(const std::string& message,
                                                           const std::optional<std::string>&) {
  onMain([message](RestoreOperationController& c) {
    c.files_.sessionLine(message);
    c.sessionLog().AppendOperationMessage(message);
  });
}

void RestoreOperationController::operationStartedRetrying() {
  onMain([](RestoreOperationController& c) {
    if (c.claimed_) return;
    c.retrying_.store(true);
    c.sendProgress("Retry", {{"isDedupTrashRestore", c.isDedupTrashRestore()}});
  });
}

void RestoreOperationController::setEnginesStopped(bool stopped) {
  std::lock_guard lock(mutex_);
  enginesRunning_ += stopped ? 1 : -1;
}

void RestoreOperationController::setMTotalFileCount(std::int64_t count) {
  totalFileCount_.store(static_cast<std::int32_t>(count));
  setTotalFileCount(count);
}

// ---- the ends ----

void RestoreOperationController::operationDidFinishSuccessfully() { end(EndKind::success, {}); }
void RestoreOperationController::operationDidFailWithError(const std::string& message) {
  end(EndKind::failure, message);
}
void RestoreOperationController::operationDidFailWithOverQuota(const std::string& message) {
  end(EndKind::overQuota, message);
}
void RestoreOperationController::operationDidCancel() { end(EndKind::cancel, {}); }

void RestoreOperationController::end(EndKind kind, std::string message) {
  onMain([kind, message = std::move(message)](RestoreOperationController& c) {
    if (c.claimed_) return;
    c.claimed_ = true;
    c.stopped_ = true;
    if (c.manager_) c.manager_->setRunningState(false);
    if (c.rsync_) c.rsync_->setRunningState(false);
    const bool wifiCleanUp = c.startValues().kind.localRestore && (kind == EndKind::failure || kind == EndKind::cancel);
    c.permissionStep(wifiCleanUp, [kind, message](RestoreOperationController& after) {
      switch (kind) {
        case EndKind::success:
          return after.successEnd();
        case EndKind::failure:
          return after.failureEnd(message);
        case EndKind::cancel:
          return after.cancelEnd();
        case EndKind::overQuota:
          return after.overQuotaEnd(message);
      }
    });
  });
}

void RestoreOperationController::permissionStep(bool wifiCleanUp, std::function<void(RestoreOperationController&)> then) {
  const std::string wifiFolder = wifiCleanUp ? wifiRestoreFolder() : std::string();
  if (destination_.empty() && wifiFolder.empty()) return onMain(std::move(then));
  // The walk runs as the profile's user, never follows a link and never leaves the destination; it may take
  // long on a large tree, so it runs off the main loop and the end goes on once it is done.
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  const OperationProfile profile = startValues().profile;
  const std::string destination = destination_;
  platform::DispatchQueue::global()->async([weak, profile, destination, wifiFolder, then = std::move(then)] {
    if (!wifiFolder.empty()) removeAsUser(profile, wifiFolder);
    if (destination.empty()) {
      if (const auto self = weak.lock()) static_cast<RestoreOperationController&>(*self).onMain(then);
      return;
    }
    const auto result = RestoredTreePermissions::changePermissionForFolderRecursively(profile, destination);
    if (result.error != 0)
      EngineTrace::interactive(platform::format("The restored tree's owner bits: first error %d", result.error), true);
    const auto self = weak.lock();
    if (!self) return;
    static_cast<RestoreOperationController&>(*self).onMain(then);
  });
}

std::string RestoreOperationController::wifiRestoreFolder() const {
  const auto userFolder = ConfiguredPath::forKey("UserFolder", {startValues().profile.home, user().UserName()});
  if (!userFolder || userFolder->empty()) return {};
  return platform::Paths::standardize(*userFolder + "/TempWifiRestoreLocation");
}

int RestoreOperationController::removeAsUser(const OperationProfile& profile, const std::string& path) {
  // With the user's rights and without following a link: a planted link removes nothing of anyone else's.
  const auto removed = [&path] {
    const auto status = platform::SecureFile::remove(path);
    return status.ok() || status.error == ENOENT ? 0 : status.error;
  };
  if (::geteuid() != 0 || profile.uid == 0) return removed();
  const auto run = platform::AsUser::run(profile.name, removed);
  return run.error ? run.error.value() : run.status;
}

RestoreOperationController::Counts RestoreOperationController::counts() const {
  if (runFacts_) return runFacts_();
  Counts c;
  c.considered = totalFileCount_.load();
  if (rsync_) {
    c.present = rsync_->incSuccessFileCount();
    c.now = rsync_->mSuccessCount();
    c.failed = rsync_->mFailureCount();
    c.bytes = rsync_->mTotalBackedupSize();
    return c;
  }
  if (!manager_) return c;
  c.present = manager_->mFileInSyncCount();
  c.now = manager_->mSuccessCount();
  c.failed = manager_->mFailureCount();
  c.bytes = manager_->mTotalBackedupSize();
  return c;
}

nlohmann::json RestoreOperationController::endData(const Counts& c) const {
  return {{"restoreSize", std::to_string(c.bytes)},
          {"incSuccessFileCount", std::to_string(c.present)},
          {"succesFileCount", std::to_string(c.now)},
          {"failureFileCount", std::to_string(c.failed)},
          {"StartTime", const_cast<RestoreOperationController*>(this)->sessionLog().operationStartTime()},
          {"Profile", startValues().profile.name},
          {"isRemoteStart", startValues().isRemoteStart ? "1" : "0"},
          {"isDedupTrashRestore", isDedupTrashRestore()}};
}

std::string RestoreOperationController::presentLine() const {
  return startValues().kind.localRestore ? "Files already present in your device: %d"
                                         : "Files already present in the restore location: %d";
}

void RestoreOperationController::finishWithCounts(RunEnd end, const Counts& c) {
  end.info.totalFileCount = c.considered;
  // The session files are complete before the end reads and uploads them.
  files_.flush();
  finishRun(std::move(end), false);
  releaseWhenStopped();
}

void RestoreOperationController::successEnd() {
  const Counts c = counts();
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd Time: " + endTime + "\n");
  files_.sessionLine("Restored successfully");
  files_.sessionLine(kDashes + "\n");
  EngineTrace::interactive("Restored  successfully", true);
  files_.summaryLine(platform::format("Files considered for restore: %d", c.considered));
  files_.summaryLine(platform::format(presentLine().c_str(), c.present));
  files_.summaryLine(platform::format("Files restored now: %d", c.now));
  sessionLog().AppendOperationMessage(platform::format(
      "Restored successfully,\n--------------------------------------------------\nFiles considered for restore "
      ":%d\nFiles already present in the restore location :%d\nFiles restored now :%d",
      c.considered, c.present, c.now));
  RunEnd end;
  end.endText = endTime;
  end.status = "Success";
  end.progressState = "Success";
  end.progressData = endData(c);
  end.uploadDetails = {{"opType", startValues().kind.operationName()},
                       {"FileCount", std::to_string(c.considered)},
                       {"totalSize", DKUtility::formatedFileSizeAsString(c.bytes)}};
  end.info.syncFileCount = c.present;
  end.monitorStatus = "Success";
  end.noticeIsSuccess = true;
  finishWithCounts(std::move(end), c);
}

void RestoreOperationController::failureEnd(const std::string& error) {
  const Counts c = counts();
  const std::string text =
      error.find("Unexpected error") != std::string::npos ? std::string(kUnexpectedText) : error;
  files_.sessionLine(text);
  files_.summaryLine(platform::format("Files considered for restore: %d", c.considered));
  files_.summaryLine(platform::format(presentLine().c_str(), c.present));
  files_.summaryLine(platform::format("Files restored now: %d", c.now));
  if (c.failed != 0) files_.summaryLine(platform::format("Files failed to restore: %d", c.failed));
  files_.summaryLine(text);
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd Time: " + endTime + "\n");
  RunEnd end;
  end.endText = endTime;
  end.status = "Failure";
  end.progressState = "FailWithError";
  end.progressData = endData(c);
  end.progressData["ErrorString"] = error;
  end.progressData["filesConsideredForBackup"] = std::to_string(c.considered);
  end.uploadDetails = {{"opType", startValues().kind.operationName()},
                       {"FileCount", std::to_string(c.considered)},
                       {"totalSize", DKUtility::formatedFileSizeAsString(c.bytes)}};
  end.info.syncFileCount = c.present;
  end.monitorStatus = "Failed";
  end.noticeIsSuccess = false;
  end.noticeText = error;
  finishWithCounts(std::move(end), c);
}

void RestoreOperationController::cancelEnd() {
  const Counts c = counts();
  // The daemon-wide flag is taken whenever it is found set, so no later run reads a stale one.
  const bool ejected = host().isDiskEjectedWhileBackupIsInprogress();
  if (ejected) host().setDiskEjectedWhileBackupIsInprogress(false);
  sessionLog().AppendOperationMessage("Restore operation cancelled");
  files_.sessionLine("Restore operation cancelled by the user");
  files_.sessionLine(kDashes + "\n");
  files_.summaryLine(ejected && startValues().kind.localRestore ? std::string(kEjectedText)
                                                                : std::string("Restore operation cancelled by the user"));
  files_.summaryLine(platform::format("Files considered for restore: %d", c.considered));
  files_.summaryLine(platform::format(presentLine().c_str(), c.present));
  files_.summaryLine(platform::format("Files restored now: %d", c.now));
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("\nEnd time: " + endTime);
  RunEnd end;
  end.endText = endTime;
  end.status = ejected ? "Failure" : "Cancelled";
  end.progressState = "Cancel";
  end.progressData = endData(c);
  end.info.syncFileCount = c.present;
  end.monitorStatus = "Cancelled";
  end.statusNotices = false;
  end.upload = false;
  finishWithCounts(std::move(end), c);
}

void RestoreOperationController::overQuotaEnd(const std::string& error) {
  const Counts c = counts();
  files_.summaryLine(error);
  files_.summaryLine(platform::format("Files considered for restore: %d", c.considered));
  const std::string endTime = DKUtility::getSessionLogTime(clock().systemNow());
  files_.sessionLine("End time: " + endTime);
  RunEnd end;
  end.endText = endTime;
  end.status = "Failure";
  end.progressState = "FailWithOverQuota";
  end.progressData = {{"ErrorString", error},
                      {"Profile", startValues().profile.name},
                      {"isRemoteStart", startValues().isRemoteStart ? "1" : "0"},
                      {"isDedupTrashRestore", isDedupTrashRestore()}};
  end.info.syncFileCount = 0;
  end.monitorStatus = "Failed";
  end.statusNotices = false;
  end.upload = false;
  finishWithCounts(std::move(end), c);
}

void RestoreOperationController::releaseWhenStopped() {
  // Posted, so the manager's own closing steps after its end call have run before the job lets it go.
  std::weak_ptr<LegacyOperationController> weak = weak_from_this();
  main_->async([weak] {
    const auto self = weak.lock();
    if (!self) return;
    auto& c = static_cast<RestoreOperationController&>(*self);
    const bool engineBusy = (c.manager_ && (c.manager_->engine(1).isRunning() || c.manager_->engine(2).isRunning())) ||
                            (c.version_ && c.version_->isRunning()) || (c.rsync_ && c.rsync_->enginesRunning());
    if (!c.searchRunning_.load() && !engineBusy) {
      if (c.manager_) c.manager_->cancleAllperformSelector();
      if (c.rsync_) {
        c.rsync_->cancleAllperformSelector();
        c.changeRestoreLocationPermissionForFiles();
      }
      c.releaseJob();
      return;
    }
    c.main_->asyncAfter(std::chrono::seconds(1), [weak] {
      if (const auto again = weak.lock()) static_cast<RestoreOperationController&>(*again).releaseWhenStopped();
    });
  });
}

}  // namespace velmor::daemon
