/*
 * Runs one restore of an older account: it settles where the items go and which items they are,
 * hands them to an engine, and turns that engine's calls into session log lines and client
 * messages. start() refuses what it cannot run, then branches: a version restore goes to
 * VersionRestoreController, an rsync account to RsyncOperationManager, the rest to
 * ZTSOperationManager. The engines' calls for start, data, errors and end are posted to main_
 * through onMain, where claimed_ and lastProgress_ hold back late or repeated ones. beginRestore
 * opens the session log once, and beginRun comes with the engine's start or just before a failure
 * is reported.
 */
#include "daemon/legacy/RestoreOperationController.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/VolumeMonitor.h"

namespace velmor::daemon {

namespace legacy_restore_detail {

using namespace legacy_text;

// A missing key reads as empty text, so callers cannot tell it from an empty value; entriesOfList
// therefore looks up "fileVersion" itself.
std::string plistText(const platform::PlistDict& record, const char* key) {
  const auto found = record.find(key);
  return found == record.end() ? std::string() : found->second.stringValue();
}

// The JSON form of a restore list (as a drag and drop hands it) in the form the list files have.
platform::PlistArray listOfJson(const nlohmann::json& list) {
  // Anything but an array gives an empty list, and elements that are not objects are skipped.
  platform::PlistArray out;
  if (!list.is_array()) return out;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    platform::PlistDict record;
    // Values become text, as the list files' readers expect: the number 1024 is stored as "1024".
    // A null value is left out altogether, so a null "fileVersion" does not make entriesOfList
    // look for a stored version.
    for (const char* key : {"FileName", "FileType", "fileSize", "fileVersion"})
      if (const auto found = item.find(key); found != item.end() && !found->is_null())
        record[key] = found->is_string() ? found->get<std::string>() : found->dump();
    out.emplace_back(std::move(record));
  }
  return out;
}

}  // namespace legacy_restore_detail

using namespace legacy_restore_detail;

// The first match wins, so a local restore reads the local files even when it is also marked as a
// trash or snapshot restore, and the trash marks go before the snapshot mark.
RestoreOperationController::SetFiles RestoreOperationController::setFilesFor(bool localDisk, bool searchRestore,
                                                                              bool dedupTrash, bool snapshot) {
  if (localDisk) return {"LocalRestoresetPath", "LocalRestoreSetSizePath"};
  if (searchRestore || dedupTrash) return {"RestoresetPathTS", "RestoreSetSizePathTS"};
  if (snapshot) return {"RestoresetPathSnapShot", "RestoresetSizePathSnapShot"};
  return {"RestoresetPath", "RestoreSetSizePath"};
}

// Takes the first of three places that has text: the location given by a drag and drop, the
// RestorePath file, the configured default. A given location is used for this restore alone and is
// never marked for recording.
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
  // Line ends at the end of the file's text are cut before the test, so a file holding just a
  // newline counts as empty and falls through to the default.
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
  // The default is recorded only when the file does not exist. A file that is there but empty, or
  // that failed to read for another reason than ENOENT, is left as it is.
  choice.recordInRestorePath = !text && error == ENOENT && !restorePathFile.empty();
  return choice;
}

// The slash belongs to the test, so "dev10/a" is not taken as being below "dev1" and becomes
// "dev1/dev10/a". A name with a leading slash gets two in a row: "/a/b" becomes "dev1//a/b", a
// form that entriesOfList accepts.
std::string RestoreOperationController::withDeviceId(const std::string& device, const std::string& name) {
  if (name.starts_with(device + "/")) return name;
  return device + "/" + name;
}

// Turns list records into restore entries, leaving out each name that fails a check and giving the
// reason in dropped, which may be null. With a dedupDevice the names must begin with that device
// and come out as absolute paths below it; with an empty one they are taken as they stand.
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
      // Cutting off the device leaves text that begins with a slash, so first is at least 1 when
      // it is found. For "dev1//a/b" the rest is "//a/b", first is 2, and substr(1) gives "/a/b";
      // for "dev1/a/b" first is 1 and nothing is cut.
      std::string path = name.substr(dedupDevice.size());
      // path begins with "/": one of its leading slashes is kept.
      const auto first = path.find_first_not_of('/');
      path = first == std::string::npos ? std::string() : path.substr(first - 1);
      // The part below the device is tested by itself, before the device goes in front: "dev1//"
      // leaves an empty path, which would otherwise turn into "/dev1", the whole device.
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
    // An item with a version is fetched under the stored name of that version, which replaces the
    // plain name. This comes after the path checks, so the stored name is derived from a name that
    // passed them.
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
    // A size that is missing or not a number becomes 0; the item is still restored.
    entry.size = std::strtoull(plistText(*record, "fileSize").c_str(), nullptr, 10);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Splits each file path into parent and name and collects neighbours with the same parent, after
// sorting. "/a/x", "/a/y" and "/b" give the group "/a" with x and y, then the group "/" with b.
std::vector<LegacyFileGroup> RestoreOperationController::localFileGroups(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::vector<LegacyFileGroup> groups;
  for (const auto& path : paths) {
    const auto slash = path.find_last_of('/');
    // A path without a slash, or one that ends in a slash, has no file name to look up and is left
    // out.
    if (slash == std::string::npos || slash + 1 == path.size()) continue;
    // For a file directly below the root the slash is at 0, and substr(0, 0) would give an empty
    // parent instead of "/".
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

// Posts the step to main_ and flushes the session files after it, so lines written by a step are
// not left in the buffer. Steps get the controller as an argument; use that one inside them
// instead of capturing this.
void RestoreOperationController::onMain(std::function<void(RestoreOperationController&)> step) {
  onQueue<RestoreOperationController>(*main_, [step = std::move(step)](RestoreOperationController& controller) {
    step(controller);
    controller.files_.flush();
  });
}

bool RestoreOperationController::isDedupTrashRestore() const {
  // The presence of the key decides, not its value: a message with "isDedupTrashRestore" set to
  // false still counts as a dedup trash restore.
  return startValues().message.is_object() && startValues().message.contains("isDedupTrashRestore");
}

void RestoreOperationController::start() {
  const auto& start = startValues();
  // The conditional yields a temporary that the reference keeps alive to the end of the function,
  // so the dragDrop pointer taken from it below stays valid.
  const nlohmann::json& message = start.message.is_object() ? start.message : nlohmann::json::object();
  const bool local = start.kind.localRestore;
  const bool dedup = userType() == 1 || userType() == 2;
  const bool known =
      start.jobType == "IntRestore" || start.jobType == "LocalIntRestore" || start.jobType == "VersionRestore";
  // Rsync accounts can run only a plain "IntRestore" that is not local; version and local restores
  // need a ZTS account.
  if (!known || (!isZTSUser() && start.jobType == "VersionRestore") || (local && !isZTSUser())) {
    // Each refusal in start() calls beginRun before endWithFailure, since the engine whose start
    // would have begun the run is never started.
    beginRun();
    host().notAvailable("older restores from a local disk of rsync accounts and version restores of rsync accounts");
    endWithFailure(kNotAvailableText);
    return;
  }
  // Without a configured user folder both paths stay empty, and chooseDestination then neither
  // reads a RestorePath file nor asks for one to be written.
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
    // localStoreFolder gives the account's folder, while localDrive keeps the volume itself, which
    // the manager needs later to look up folders in the drive's index.
    localStore = localStoreFolder(*volume, user().UserName());
    localDrive = *volume;
  }
  // A version restore leaves here, before the drag and drop, the list files and the device check,
  // none of which it uses. On a local drive its store is narrowed to the folder named by mpcName;
  // for a server restore localStore is still empty.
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
  // From here on the prepared path counts, not the text that was chosen: it is recorded in the
  // RestorePath file, handed to the engine and shown in the log. Failing to record it is only
  // traced, and the restore goes on.
  destination_ = *prepared;
  if (choice.recordInRestorePath)
    if (platform::ProfileFiles::writeAtomically(profileFiles(start.profile), restorePathFile, destination_) != 0)
      EngineTrace::interactive("The restore location could not be recorded in the RestorePath file", true);

  const SetFiles files = setFilesFor(local, flagOf(message, "isSearchTrash"), isDedupTrashRestore(),
                                     message.contains("isSnapShotForDedup"));
  // A list file that is missing, unreadable or not an array leaves the list empty without an
  // error.
  platform::PlistArray list;
  const auto profile = profileFiles(start.profile);
  if (const auto path = ConfiguredPath::forKey(files.listKey, {start.profile.home, user().UserName()}))
    if (const auto bytes = platform::ProfileFiles::readText(profile, *path))
      if (const auto value = platform::PropertyList::parse(*bytes); value && value->asArray()) list = *value->asArray();
  // The set's keys serve the "Restore set content" text in the logs; what is restored comes from
  // the list.
  if (const auto path = ConfiguredPath::forKey(files.setKey, {start.profile.home, user().UserName()}))
    if (const auto set = platform::ProfileFiles::readDictionary(profile, *path))
      for (const auto& [key, value] : *set) setKeys_.push_back(key);
  // A drag and drop replaces the set and the list separately, each only when it has the expected
  // form; otherwise what was read from the file stays.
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
  // Keys and names get the device in front here, because entriesOfList drops names without it when
  // it is given a device.
  if (deviceNames) {
    for (auto& key : setKeys_) key = withDeviceId(start.deviceId, key);
    for (auto& item : list)
      if (platform::PlistDict* record = item.asDict())
        if (const auto name = record->find("FileName"); name != record->end())
          name->second = platform::PlistValue(withDeviceId(start.deviceId, name->second.stringValue()));
  }
  // The reasons are gathered now and written after beginRestore, because the session log does not
  // exist yet.
  std::vector<std::string> dropped;
  auto entries = entriesOfList(list, &dropped, deviceNames ? start.deviceId : std::string());
  // A local restore's files are found by their parent folders' groups in the drive's index.
  std::vector<LegacyFileGroup> groups;
  if (local) {
    std::vector<std::string> files;
    // Files are moved out of the entries into the groups, so that none is asked for twice; folders
    // stay behind as entries. Only a file's path goes along, not its size.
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
  // This shared_ptr points at the delegate interface but shares ownership with the controller.
  // shared_from_this needs a controller already held by a shared_ptr, so start() cannot be called
  // from the constructor.
  manager_->setDelegate(std::shared_ptr<LegacyEngineManagerDelegate>(shared_from_this(), this));
  manager_->setRelativeOperation(true);
  manager_->setApplicationSupportFolder(userFolder);
  manager_->setRestore(true);
  // The two folders trade places in a restore: the destination path is the store the names belong
  // to, "/" on the server or the account's folder on the drive, and the backup source folder is
  // where the restored items are written.
  manager_->setDestinationPath(local ? localStore : "/");
  manager_->setBackupSourceFolder(destination_);
  manager_->setThrottleSources(ConfiguredPath::forKey("DeamonPreferencePath").value_or(""),
                               ConfiguredPath::forKey("SystemIdleStateFilePath").value_or(""));
  // Old temporary paths are removed before new ones are made, and a failure to make them ends the
  // restore before the session log is opened.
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
    // Without a usable end date the restore is refused instead of going on without the snapshot's
    // time.
    beginRun();
    endWithFailure(kSnapshotDateText);
    return;
  }
  manager_->setMIsWifiDevice(false);
  manager_->setRestoreEntries(std::move(entries));
  manager_->setLocalFileGroups(std::move(groups));
  if (flagOf(message, "isFolderVersionRestore"))
    manager_->setFolderVersionRestore(true, std::strtoll(recordText(message, "folderVersion").c_str(), nullptr, 10));
  // The log has to be open before the dropped items are written to it, and they are flushed before
  // the engine starts. beginRun is not called here; operationDidStart does that when the manager
  // reports its start.
  beginRestore();
  for (const auto& line : dropped) files_.sessionLine(line);
  files_.flush();
  manager_->startRestore();
}

// With the volume "/Volumes/Disk", the application name "App" and the account "joe" this gives
// "/Volumes/Disk/AppLocal/joe".
std::string RestoreOperationController::localStoreFolder(const std::string& volume, const std::string& account) {
  return platform::Paths::standardize(volume + "/" + DKLocalizedString("ApplicationName") + "Local/" + account);
}

// Joins only plain names to an absolute destination: for "/r" and the items "x" and "a/b" the
// result is just "/r/x". A relative or empty destination gives no paths, so no permissions are
// changed.
std::vector<std::string> RestoreOperationController::restoredItemPaths(const std::string& destination,
                                                                     const std::vector<std::string>& items) {
  std::vector<std::string> paths;
  if (destination.empty() || destination.front() != '/') return paths;
  for (const auto& item : items)
    if (isSinglePathComponent(item)) paths.push_back(platform::Paths::join(destination, item));
  return paths;
}

void RestoreOperationController::startRsyncRestore(const platform::PlistArray& list) {
  // Records go over unfiltered, and each type other than "Folder" is passed on as "File".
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
  // As in start(), the log is opened and flushed before the engine runs, and beginRun waits for
  // operationDidStart.
  beginRestore();
  files_.flush();
  rsync_->startRestore();
}

void RestoreOperationController::addToRestoreSet(const std::string& item) {
  // Appending on the main queue keeps callers on other threads from changing the set at the same
  // time.
  onMain([item](RestoreOperationController& c) { c.finalRestoreSet_.push_back(item); });
}

void RestoreOperationController::changeRestoreLocationPermissionForFiles() {
  // The set is read directly, so the caller has to be on the main queue, where addToRestoreSet
  // fills it. The worker gets copies of the paths and the profile and does not touch the
  // controller.
  const auto paths = restoredItemPaths(destination_, finalRestoreSet_);
  if (paths.empty()) return;
  // As the profile's user, on a worker: nothing outside the destination, no link followed.
  platform::DispatchQueue::global()->async([profile = startValues().profile, paths] {
    for (const auto& path : paths) RestoredTreePermissions::changePermissionForFolderRecursively(profile, path);
  });
}

// Only asks the engine to cancel; for a version restore the end then arrives through
// versionRestoreDidCancel. start() makes just one of the three engines, and the other pointers
// stay null.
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
  // The empty first argument means that a drag and drop location is not considered, so the place
  // comes from the RestorePath file or the default.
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
  // Text that is missing or not a number gives 0 here, and likewise for versionID below: "3" gives
  // 3, an empty text 0.
  setup.version.SizeinBytes = std::strtod(recordText(message, "sizeInBytes").c_str(), nullptr);
  setup.version.versionID = std::strtoll(setup.version.version.c_str(), nullptr, 10);
  const double bytes = setup.version.SizeinBytes;
  // The counts are worked out when they are asked for, so they follow versionFailed_: {1, 0, 1, 0,
  // bytes} for a success and {1, 0, 0, 1, bytes} after a failure. The max turns a negative size
  // into 0, since converting a negative double to an unsigned integer is undefined.
  setRunFacts([this, bytes] {
    const bool failed = versionFailed_.load();
    return Counts{1, 0, failed ? 0 : 1, failed ? 1 : 0, static_cast<std::uint64_t>(std::max(0.0, bytes))};
  });
  // The logs then list the path shown to the user, not the versionFilePath used for the restore.
  setKeys_ = {setup.displayFilePath};
  version_ = std::make_shared<VersionRestoreController>(
      std::move(setup), std::shared_ptr<VersionRestoreProtocol>(shared_from_this(), this), main_, sharedClock());
  if (const auto failure = version_->versionRestore()) {
    // Nothing runs: the restore fails at once, and the client hears the version restore's end.
    beginRestore();
    // versionRestoreDidStart does not come in this case, so the log and the run are begun here,
    // with the same extra field that operationDidStart sends.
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

// Both steps go to the same queue in this order, so "versionWillStart" is sent before the run
// begins.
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
    // Set before the end is reported, because the run's counts read this flag.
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

// Returns a copy of the last progress message kept by operationDidReceiveData, or nullopt when
// there has been none. The mutex allows calls from threads other than the main queue.
std::optional<JobProgressMessage> RestoreOperationController::pauseStateMessage() const {
  std::lock_guard lock(mutex_);
  return pauseState_;
}

// ---- the manager's calls ----

void RestoreOperationController::beginRestore() {
  // Both the start functions and operationDidStart call this, so the flag keeps a second call from
  // creating another log. It is set before the attempt: a log that could not be created is not
  // tried again, and the restore runs without it.
  if (began_) return;
  began_ = true;
  const auto& start = startValues();
  if (!files_.create(start.profile, ConfiguredPath::forKey("SessionLogsFolderPath", {start.profile.home}).value_or(""),
                     clock(), "Restore"))
    EngineTrace::interactive("The restore's session log could not be created", true);
}

void RestoreOperationController::operationDidStart() {
  onMain([](RestoreOperationController& c) {
    // A repeated start is ignored: lastProgress_ is set below, so the run is begun and the header
    // written only once.
    if (c.claimed_ || c.lastProgress_) return;
    c.stopped_ = false;
    c.showPercentage_ = false;
    // Starting the clock here also holds back progress messages until kProgressInterval has passed
    // since the start.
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
      // The session file shows each key with a leading slash, the operation message as it is:
      // "a/b" is "/a/b" in the first and "a/b" in the second.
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
    // Set even when the message was not sent; operationDidReceiveData adds "showPercentage" to its
    // records from now on.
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
    // Any data means that the engine is working again, so the retry state ends here, even for a
    // record that is not an object.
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
    // Only the client message and the kept pause state are limited to one per kProgressInterval.
    // The file count and the log lines below are handled for each record, so a finished file is
    // not lost from the log because it came too soon.
    if (!c.lastProgress_ || std::chrono::duration<double>(now - *c.lastProgress_).count() > kProgressInterval) {
      const auto& start = c.startValues();
      JobProgressMessage message{data, start.kind.progressOperation(), "InProgress", start.account};
      {
        // The lock covers only the assignment and is released before the message is sent, so
        // pauseStateMessage does not wait for the sending.
        std::lock_guard lock(c.mutex_);
        c.pauseState_ = message;
      }
      // While stopped_ is set the client hears nothing, but the message kept above is still
      // renewed.
      if (!c.stopped_) c.host().sendToApplicationOfProfile(message.toJson(), kTagApplication, start.profile.name, start.account);
      c.lastProgress_ = now;
    }
    if (data.contains("filename") && data.contains("totalFileCount"))
      c.setMTotalFileCount(std::atoll(recordText(data, "totalFileCount").c_str()));
    const std::string mode = recordText(data, "tansferMode");
    // A line is written only for a finished file, and not for transfers marked "[Sync File]".
    if (recordText(data, "fileTransferedStatus") == "Done" && mode != "[Sync File]") {
      const std::string line = " " + mode + " [" + upperText(DKUtility::getSessionLogTime(c.clock().systemNow())) +
                               "] File: " + recordText(data, "filename") + " File size: " + recordText(data, "filesize");
      c.files_.sessionLine(line);
      c.sessionLog().AppendOperationMessage(line);
    }
  });
}

// Errors are only logged here: they do not end the run, and the second argument is not used.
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
    // Stays set until the next record reaches operationDidReceiveData.
    c.retrying_.store(true);
    c.sendProgress("Retry", {{"isDedupTrashRestore", c.isDedupTrashRestore()}});
  });
}

void RestoreOperationController::setEnginesStopped(bool stopped) {
  std::lock_guard lock(mutex_);
  enginesRunning_ += stopped ? 1 : -1;
}

void RestoreOperationController::setMTotalFileCount(std::int64_t count) {
  // This field holds the count narrowed to 32 bits, while setTotalFileCount gets the full value.
  totalFileCount_.store(static_cast<std::int32_t>(count));
  setTotalFileCount(count);
}

}  // namespace velmor::daemon
