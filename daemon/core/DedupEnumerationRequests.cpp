#include "daemon/core/DedupEnumerationRequests.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <thread>
#include <unordered_set>

#include "common/db/DataBaseController.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/core/UserDS.h"
#include "daemon/dedup/DedupEnumerationHost.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace {

using Json = nlohmann::json;

std::string requestText(const Json& data, const char* key) {
  if (!data.is_object()) return {};
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool hasKey(const Json& data, const char* key) { return data.is_object() && data.contains(key); }

// The absolute paths of a request's "Delete" list; anything else in it is left out.
std::vector<std::string> requestPaths(const Json& data) {
  std::vector<std::string> paths;
  if (!data.is_object() || !data.contains("Delete") || !data.at("Delete").is_array()) return paths;
  for (const auto& item : data.at("Delete"))
    if (item.is_string()) {
      const auto& path = item.get_ref<const std::string&>();
      if (!path.empty() && path.front() == '/' && path.find('\0') == std::string::npos) paths.push_back(path);
    }
  return paths;
}

std::optional<platform::PlistDict> readProfileDictionary(const std::string& profile, const std::string& path) {
  const auto owner = OperationProfile::forName(profile);
  if (!owner || path.empty()) return std::nullopt;
  auto value = ProfileFileReader::readPropertyList(*owner, path);
  if (!value || !value->asDict()) return std::nullopt;
  return *value->asDict();
}

std::string profileKeyPath(const std::string& profile, const std::string& account, std::string_view key) {
  const auto home = platform::Paths::homeDirectoryForUser(profile);
  const std::string format = DKLocalizedString(key);
  if (!home || format.empty() || format == key) return {};
  return platform::Paths::standardize(platform::format(format, *home, account));
}

std::string plistText(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

}  // namespace

DedupEnumerationRequests::DedupEnumerationRequests(UserDS& registry, std::shared_ptr<DedupEnumerationHost> host,
                                                   Options options)
    : registry_(registry), host_(std::move(host)), options_(std::move(options)) {}

DedupEnumerationRequests::~DedupEnumerationRequests() {
  waitForQueuedRequests();
  for (const auto& enumeration : registry_.allEnumerationControllers()) enumeration->stopEnumeration();
  waitForWalks();
}

std::optional<DedupEnumerationRequests::Names> DedupEnumerationRequests::namesOfRequest(const Json& request) {
  if (!request.is_object()) return std::nullopt;
  Names names;
  names.profile = hasKey(request, "Profile") ? requestText(request, "Profile") : requestText(request, "profileName");
  names.account = requestText(request, "Username");
  if (names.account.empty())
    names.account = hasKey(request, "UserName") ? requestText(request, "UserName") : requestText(request, "velmorUserName");
  names.backupType = hasKey(request, "BackupsetType") ? requestText(request, "BackupsetType") : "Online";
  if (!UserDS::isValidName(names.profile)) return std::nullopt;
  if (!names.account.empty() && !UserDS::isValidName(names.account)) return std::nullopt;
  if (names.backupType != "Online" && names.backupType != "Local") return std::nullopt;
  return names;
}

void DedupEnumerationRequests::onProfileQueue(std::string_view profile, std::function<void()> block) {
  std::shared_ptr<platform::DispatchQueue> queue;
  {
    std::lock_guard lock(queuesMutex_);
    auto& slot = queues_[std::string(profile)];
    if (!slot) slot = platform::DispatchQueue::serial("enumerationRequests." + std::string(profile));
    queue = slot;
  }
  queue->async(std::move(block));
}

void DedupEnumerationRequests::waitForQueuedRequests() {
  std::vector<std::shared_ptr<platform::DispatchQueue>> queues;
  {
    std::lock_guard lock(queuesMutex_);
    for (const auto& [profile, queue] : queues_) queues.push_back(queue);
  }
  for (const auto& queue : queues)
    if (!queue->isCurrent()) queue->sync([] {});
}

void DedupEnumerationRequests::startEnumeration(const Json& request) {
  const auto names = namesOfRequest(request);
  if (!names) return;
  const std::string key = names->profile + "_" + names->backupType;
  {
    std::lock_guard lock(pendingMutex_);
    if (auto waiting = pendingStarts_.find(key); waiting != pendingStarts_.end()) {
      // The later request names the account; what either asks of the restart is kept: a restart of the set
      // is not lost to a later first sign-in, nor a new bucket's cleanup or a timer's step to a later plain one.
      Json merged = request;
      if (!hasKey(waiting->second, "FirstTimeLogin")) merged.erase("FirstTimeLogin");
      for (const char* flag : {"NewBucketOrAdoption", "IsCallFromTimer"})
        if (hasKey(waiting->second, flag) && !hasKey(merged, flag)) merged[flag] = waiting->second[flag];
      waiting->second = std::move(merged);
      return;
    }
    pendingStarts_.emplace(key, request);
    ++queued_[names->profile];
  }
  onProfileQueue(names->profile, [this, key, profile = names->profile] {
    Json taken;
    {
      std::lock_guard lock(pendingMutex_);
      auto waiting = pendingStarts_.find(key);
      if (waiting == pendingStarts_.end()) return;
      taken = std::move(waiting->second);
      pendingStarts_.erase(waiting);
      if (auto count = queued_.find(profile); count != queued_.end() && --count->second <= 0) queued_.erase(count);
    }
    startEnumerationNow(taken);
  });
}

void DedupEnumerationRequests::queueFileList(const Json& request, const std::string& profile,
                                             void (DedupEnumerationRequests::*work)(const Json&)) {
  {
    std::lock_guard lock(pendingMutex_);
    auto& count = queued_[profile];
    if (count < kMaxQueuedPerProfile) {
      ++count;
    } else {
      work = nullptr;
    }
  }
  if (!work) return startEnumeration(request);
  onProfileQueue(profile, [this, request, profile, work] {
    {
      std::lock_guard lock(pendingMutex_);
      if (auto count = queued_.find(profile); count != queued_.end() && --count->second <= 0) queued_.erase(count);
    }
    (this->*work)(request);
  });
}

void DedupEnumerationRequests::insertFilesDB(const Json& request) {
  const auto names = namesOfRequest(request);
  if (!names) return;
  queueFileList(request, names->profile, &DedupEnumerationRequests::insertFilesDBNow);
}

void DedupEnumerationRequests::deleteFilesDB(const Json& request) {
  const auto names = namesOfRequest(request);
  if (!names) return;
  queueFileList(request, names->profile, &DedupEnumerationRequests::deleteFilesDBNow);
}

void DedupEnumerationRequests::sleepFor(std::chrono::milliseconds duration) const {
  if (duration <= std::chrono::milliseconds::zero()) return;
  auto clock = options_.clock ? options_.clock : options_.enumeration.clock;
  if (!clock) clock = platform::Clock::real();
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto fired = std::make_shared<bool>(false);
  clock->callAt(clock->now() + duration, [done, fired] {
    std::lock_guard lock(done->first);
    *fired = true;
    done->second.notify_all();
  });
  std::unique_lock lock(done->first);
  done->second.wait(lock, [&] { return *fired; });
}

bool DedupEnumerationRequests::checkDedupStatusFromPlist(const std::string& profile, const std::string& account) const {
  const auto status = readProfileDictionary(profile, profileKeyPath(profile, account, "UserStatusForDedup"));
  return !status || plistText(*status, "EnumerationStatus") != "0";
}

void DedupEnumerationRequests::startEnumerationNow(const Json& request) {
  const auto names = namesOfRequest(request);
  if (!names) return;
  if (!names->account.empty() && !checkDedupStatusFromPlist(names->profile, names->account)) return;
  const std::string& profile = names->profile;
  const std::string& backupType = names->backupType;
  std::string account = names->account;
  const bool newBucket = hasKey(request, "NewBucketOrAdoption");

  auto existing = registry_.getEnumerationControllerForProfile(profile, backupType);
  if (existing) {
    if (hasKey(request, "FirstTimeLogin") && existing->isValidBackupSet()) return;
    if (hasKey(request, "IsCallFromTimer")) existing->performCDPOperationOnBackupOrEnumerationCompletion();
    if (account.empty()) account = existing->userName();
    existing->setIsScanningRun(true);
    existing->stopEnumeration();
    if (host_) host_->sendScanningStatus(backupType, profile, account, false, true);
    registry_.removeEnumerationControllerForProfile(profile, backupType);
  } else if (account.empty()) {
    return;
  }
  auto db = registry_.dbControllerForUser(account, profile);
  if (!db) return;
  if (host_) host_->sendScanningStatus(backupType, profile, account, false, true);
  // The table is kept and the walk reconciles it; only a new bucket or an adoption starts from nothing.
  const bool cleaned = db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(newBucket,
                                                                                                  !newBucket);
  if (existing) sleepFor(options_.restartPause);
  if (!cleaned) {
    if (host_)
      host_->dedupTrace(platform::format("%@Backup Failed DB cleanup for proile name loggineduser: %@ in profile:  %@",
                                         backupType, account, profile));
    return;
  }
  auto enumeration = createFileEnumerationObject(account, profile, backupType);
  if (existing) existing->setIsScanningRun(false);
  if (enumeration) startWalkThread(enumeration, [](DedupFileEnumeration& e) { e.startEnumeration(); });
  db->lifecycle().deleteOldTables();
}

std::shared_ptr<DedupFileEnumeration> DedupEnumerationRequests::createFileEnumerationObject(
    const std::string& account, const std::string& profile, const std::string& backupType) {
  // The storage details of the profile named, never those of whoever sits at the console.
  const auto home = platform::Paths::homeDirectoryForUser(profile);
  std::optional<platform::PlistDict> login;
  if (home) login = readProfileDictionary(profile, platform::Paths::join(*home, DKLocalizedString("LastUserLoginDetailsFilePath")));
  const platform::PlistDict details = login.value_or(platform::PlistDict{});

  // The profile user's keychain item first; the older scrambled value only when there is no item (a
  // refused item, a link or another owner's, gives no password at all).
  std::string password;
  std::error_code keychainError;
  if (auto secret = platform::Keychain().password(profile, kAccountPasswordService, account, &keychainError)) {
    password = std::move(*secret);
  } else if (keychainError == std::errc::no_such_file_or_directory && details.count("EPassword")) {
    password = decryptedString(plistText(details, "EPassword"));
  }
  std::string key;
  if (details.count("encpvtkey"))
    key = decryptedString(plistText(details, "encpvtkey"));
  else if (registry_.profileMaySpeakForAccount(profile, plistText(details, "Username")))
    // The account's machine-wide key, only for the profile that holds the account here.
    key = DKUtility::privateKeyEncodedStringForUser(plistText(details, "Username")).value_or("");
  std::string lowerAccount = plistText(details, "Username");
  std::transform(lowerAccount.begin(), lowerAccount.end(), lowerAccount.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

  auto enumeration = DedupFileEnumeration::create(options_.enumeration);
  enumeration->setBackupType(backupType);
  enumeration->setMainController(host_);
  enumeration->setUserName(account);
  enumeration->setProfileName(profile);
  enumeration->setPort(registry_.getZTSSrvPort(profile));
  enumeration->setEncodedPassword(password);
  enumeration->setEncodedPrivateKey(key);
  enumeration->setUserAtServer(platform::format("%@@%@::home/", lowerAccount, plistText(details, "serverName")));
  registry_.addEnumerationController(enumeration, profile, account, backupType);
  return enumeration;
}

void DedupEnumerationRequests::startWalkThread(std::shared_ptr<DedupFileEnumeration> enumeration,
                                               std::function<void(DedupFileEnumeration&)> work) {
  {
    std::lock_guard lock(walksMutex_);
    ++runningWalks_;
    ++walkThreads_[enumeration.get()];
  }
  std::thread([this, enumeration = std::move(enumeration), work = std::move(work)] {
    pthread_setname_np(pthread_self(), "dedupWalk");
    try {
      work(*enumeration);
    } catch (const std::exception& error) {
      if (host_) host_->dedupTrace(platform::format("Enumeration exception : %@", std::string(error.what())));
    }
    std::lock_guard lock(walksMutex_);
    if (auto held = walkThreads_.find(enumeration.get()); held != walkThreads_.end() && --held->second <= 0)
      walkThreads_.erase(held);
    --runningWalks_;
    walksChanged_.notify_all();
  }).detach();
}

bool DedupEnumerationRequests::hasWalkThread(const DedupFileEnumeration& enumeration) const {
  std::lock_guard lock(walksMutex_);
  return walkThreads_.count(&enumeration) != 0;
}

void DedupEnumerationRequests::waitForWalks() const {
  std::unique_lock lock(walksMutex_);
  walksChanged_.wait(lock, [this] { return runningWalks_.load() == 0; });
}

void DedupEnumerationRequests::insertFilesDBNow(const Json& request) {
  const auto names = namesOfRequest(request);
  if (!names) return;
  auto enumeration = registry_.getEnumerationControllerForProfile(names->profile, names->backupType);
  // A walk just handed to its thread has not marked itself walking yet: it counts as running, so two walks
  // never share one enumeration.
  if (enumeration && !enumeration->isEnumerationProgress() && !enumeration->stopEnum() &&
      !hasWalkThread(*enumeration)) {
    const auto paths = requestPaths(request);
    startWalkThread(enumeration,
                    [paths](DedupFileEnumeration& e) { e.startEnumerationForSelectedFoldersOrFiles(paths); });
    return;
  }
  startEnumerationNow(request);
}

std::vector<std::string> DedupEnumerationRequests::savedBackupSet(const Names& names) const {
  const auto owner = OperationProfile::forName(names.profile);
  const std::string path = profileKeyPath(names.profile, names.account,
                                          names.backupType == "Online" ? "BackupsetPath" : "LocalBackupsetPath");
  std::vector<std::string> set;
  if (!owner || path.empty()) return set;
  const auto value = ProfileFileReader::readPropertyList(*owner, path);
  std::unordered_set<std::string> seen;
  if (value && value->asArray())
    for (const auto& item : *value->asArray())
      if (const auto* text = item.asString(); text && !text->empty() && seen.insert(*text).second)
        set.push_back(*text);
  return set;
}

void DedupEnumerationRequests::deleteFilesDBNow(const Json& request) {
  const auto names = namesOfRequest(request);
  if (!names || names->account.empty()) return;
  const auto set = savedBackupSet(*names);
  auto enumeration = registry_.getEnumerationControllerForProfile(names->profile, names->backupType);
  if (enumeration && enumeration->userName() == names->account && !enumeration->isEnumerationProgress() &&
      !hasWalkThread(*enumeration) && !set.empty()) {
    const auto deleted = requestPaths(request);
    enumeration->resetFileFatcher(set, deleted);
    auto db = registry_.dbControllerForUser(names->account, names->profile);
    if (db && db->fileRecords().deleteRecordswithFilePaths(deleted, names->profile, names->backupType)) {
      isDeleteAction_.store(true);
      sleepFor(options_.deletePause);
      updateFileDetailsClient(names->profile, names->account, names->backupType, false);
    }
    return;
  }
  // The answer names the request's own backup type, local or online.
  if (host_)
    host_->sendToProfile({{"type", "UpdateFileCount"},
                          {"data",
                           {{"profile", names->profile}, {"UserName", names->account},
                            {"deleteAction", "deleteAction"}, {"backuptype", names->backupType}}}},
                         names->profile, names->account);
  startEnumerationNow(request);
}

bool DedupEnumerationRequests::isEnumerationInProgressForUser(std::string_view account, std::string_view profile,
                                                              std::string_view backupType) const {
  return registry_.isEnumerationInProgressForUser(account, profile, backupType);
}

int DedupEnumerationRequests::isChecksumInsertionInProgressForUser(std::string_view account,
                                                                   std::string_view profile,
                                                                   std::string_view backupType) const {
  return registry_.isChecksumInsertionInProgressForUser(account, profile, backupType);
}

void DedupEnumerationRequests::updateUI(const Json& loginRequest) {
  const std::string profile = requestText(loginRequest, "profileName");
  const std::string account = requestText(loginRequest, "velmorUserName");
  if (!host_ || !UserDS::isValidName(profile) || !UserDS::isValidName(account)) return;
  host_->sendToProfile({{"type", "UpdateFileCount"},
                        {"data",
                         {{"profile", profile}, {"UserName", account}, {"fileCount", 0},
                          {"fileSize", DKUtility::formatedFileSizeAsString(0)},
                          {"backuptype", requestText(loginRequest, "BackupsetType")}}}},
                       profile, account);
}

void DedupEnumerationRequests::updateFileDetailsClient(const std::string& profile, const std::string& account,
                                                       const std::string& backupType, bool isCDP) {
  if (isCDP || !host_ || !checkDedupStatusFromPlist(profile, account)) return;
  Json data = {{"profile", options_.consoleUserName ? options_.consoleUserName() : std::string()},
               {"UserName", account},
               {"fileCount", 0},
               {"fileSize", DKUtility::formatedFileSizeAsString(0)},
               {"backuptype", backupType}};
  if (isDeleteAction_.exchange(false)) data["deleteAction"] = "deleteAction";
  host_->sendToProfile({{"type", "UpdateFileCount"}, {"data", data}}, profile, account);
}

std::optional<platform::PlistDict> DedupEnumerationRequests::notificationDetailsForUser(std::string_view accountText) {
  const std::size_t separator = accountText.find(": ");
  const std::string account(accountText.substr(0, separator));
  const std::string profile = options_.consoleUserName ? options_.consoleUserName() : std::string();
  if (!UserDS::isValidName(account) || !UserDS::isValidName(profile)) return std::nullopt;
  return readProfileDictionary(profile, profileKeyPath(profile, account, "NotificationDetailsFilePath"));
}

}  // namespace velmor::daemon
