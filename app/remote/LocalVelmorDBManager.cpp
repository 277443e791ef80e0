#include "app/remote/LocalVelmorDBManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "common/db/ListingDetails.h"
#include "common/db/LocalVDDatabaseWrapper.h"

namespace velmor::app {

namespace {

std::optional<std::string> textOf(const platform::PlistDict& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  if (found->second.isInteger()) return std::to_string(static_cast<long long>(found->second.doubleValue()));
  return found->second.stringValue();
}

std::string removeAll(std::string text, std::string_view part) {
  if (part.empty()) return text;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
  return text;
}

}  // namespace

LocalVelmorDBManager::LocalVelmorDBManager(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()), thread_(clock_, kTickInterval) {
  startDBOperation();
}

LocalVelmorDBManager::~LocalVelmorDBManager() {
  thread_.end();
  thread_.join();
  // Deletions queued after the last tick still reach the daemon.
  if (!stopDBOperationImmidietly_) tick(true);
  alive_->store(false);
  batches_->sync([] {});
}

LocalDestinationAccount LocalVelmorDBManager::account() const {
  std::lock_guard lock(accountLock_);
  return account_;
}

void LocalVelmorDBManager::setMainController(const LocalDestinationAccount& account) {
  {
    std::lock_guard lock(accountLock_);
    account_ = account;
  }
  setLDBDetailsPList();
}

bool LocalVelmorDBManager::setLDBDetailsPList() {
  const LocalDestinationAccount bound = account();
  return ListingDetails::setLDBDetailsPList(bound.detailsFile,
                                            {bound.userName, bound.userName, bound.serverAddress,
                                             bound.webServerAddress, bound.isZtsUser, bound.isDefaultKeyAccount},
                                            true);
}

void LocalVelmorDBManager::addBackedUpFile(const std::optional<platform::PlistDict>& record) {
  if (!record) return;
  const std::optional<std::string> name = textOf(*record, "filename");
  if (!name) return;
  std::lock_guard lock(mBLock_);
  mZTSInfo_[*name] = *record;
  if (!name->starts_with("/private/")) mFilesToBackup_[*name] = textOf(*record, "VersionNumber").value_or("");
}

void LocalVelmorDBManager::addFileToDelete(const std::optional<std::string>& path) {
  if (!path) return;
  std::lock_guard lock(mDLock_);
  mFilesToDelete_.insert(*path);
}

void LocalVelmorDBManager::startDBOperation() {
  stopDBOperation_ = false;
  stopDBOperationImmidietly_ = false;
  thread_.start([this] { updaterTimer(); },
                [this, alive = alive_] {
                  if (alive->load())
                    onMain([this](LocalVelmorDBManagerDelegate& d) { d.didDBOperationStoped(*this); });
                });
}

void LocalVelmorDBManager::stopDBOperation() {
  stopDBOperation_ = true;
  thread_.end();
  thread_.join();
  tick(true);
}

void LocalVelmorDBManager::stopDBOperationImmediately() {
  stopDBOperationImmidietly_ = true;
  thread_.end();
}

void LocalVelmorDBManager::waitForTicks() {
  thread_.sync();
  batches_->sync([] {});
}

void LocalVelmorDBManager::onMain(std::function<void(LocalVelmorDBManagerDelegate&)> call) {
  platform::DispatchQueue::main()->async([this, alive = alive_, call = std::move(call)] {
    if (!alive->load()) return;
    if (LocalVelmorDBManagerDelegate* delegate = delegate_.load()) call(*delegate);
  });
}

void LocalVelmorDBManager::updaterTimer() { tick(false); }

void LocalVelmorDBManager::tick(bool force) {
  std::lock_guard ticking(tickLock_);
  Batch batch;
  {
    std::lock_guard lock(mBLock_);
    // During a local backup the destination is written in large batches only; deletions wait too.
    if (!force && mIsLocalBackupRunning_ && mFilesToBackup_.size() < kBatchDuringBackup) return;
    batch.backupFileSet.swap(mFilesToBackup_);
    batch.ztsInfo.swap(mZTSInfo_);
  }
  const LocalDestinationAccount bound = account();
  const bool anyFile = !batch.backupFileSet.empty();
  if (anyFile) batches_->async([this, batch = std::move(batch), bound] { threadToUpDateBackupFiles(batch, bound); });
  std::set<std::string> deletions;
  {
    std::lock_guard lock(mDLock_);
    deletions.swap(mFilesToDelete_);
  }
  if (!deletions.empty()) {
    const nlohmann::json data{{"deleteArray", std::vector<std::string>(deletions.begin(), deletions.end())},
                              {"Profile", bound.consoleUserName},
                              {"mpcName", bound.mpcName},
                              {"UserName", bound.userName},
                              {"JobType", "IntBackup"},
                              {"State", "Start"},
                              {"isRemoteStart", "0"},
                              {"Location", "Local"}};
    const nlohmann::json message{{"type", "DeleteFilesFromDB"}, {"data", data}};
    // Sent also when the manager has gone meanwhile (its last flush): the delegate outlives it.
    if (LocalVelmorDBManagerDelegate* delegate = delegate_.load())
      platform::DispatchQueue::main()->async([delegate, message] { delegate->sendData(message, 0); });
  } else if (!anyFile && stopDBOperation_) {
    thread_.end();
  }
}

std::string LocalVelmorDBManager::ldbWindowsPathWithString(const std::optional<std::string_view>& path,
                                                           bool forBackup) const {
  std::string mpc = account().mpcName;
  if (path && forBackup && mIsWifiDevice_)
    std::transform(mpc.begin(), mpc.end(), mpc.begin(), [](unsigned char c) { return std::toupper(c); });
  return ListingDetails::localDestinationPath(path, forBackup, mpc);
}

void LocalVelmorDBManager::threadToUpDateBackupFiles(const Batch& batch, const LocalDestinationAccount& bound) {
  if (bound.pathToUpdate.empty()) return;
  if (pause_) commonDatabaseHandler_.setPause(pause_);
  if (!commonDatabaseHandler_.initializewithDatabase(bound.pathToUpdate, bound.userName)) return;
  std::size_t counted = 0;
  for (const auto& [path, version] : batch.backupFileSet) {
    if (stopDBOperationImmidietly_) break;
    struct stat facts {};
    if (::stat(path.c_str(), &facts) == 0 && !S_ISDIR(facts.st_mode)) {
      const auto info = batch.ztsInfo.find(path);
      const platform::PlistDict details = info == batch.ztsInfo.end() ? platform::PlistDict{} : info->second;
      const auto folderID = textOf(details, "folderID");
      const auto mpcName = textOf(details, "mpcName");
      const auto encName = textOf(details, "encFilename");
      if (folderID && mpcName && encName) {
        const std::string named = path.ends_with(".idxlist") ? removeAll(path, bound.currentBackupPath) : path;
        commonDatabaseHandler_.insert({ldbWindowsPathWithString(named, true),
                                       ListingDetails::localDateText(facts.st_mtim.tv_sec),
                                       static_cast<std::int64_t>(facts.st_size), "NA", "NA", 0, "NA", "NA", version,
                                       *folderID, *mpcName, *encName});
      }
    }
    if (++counted % 2 == 0) {
      if (pause_) {
        pause_(std::chrono::milliseconds(2));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  commonDatabaseHandler_.commitTransaction();
  commonDatabaseHandler_.unInitializeDatabase();
}

std::vector<std::string> LocalVelmorDBManager::getAllEntriesFromMainDBWithPathLike(const std::string& path) {
  const LocalDestinationAccount bound = account();
  LocalVDDatabaseWrapper device;
  if (pause_) device.setPause(pause_);
  if (!device.initializeDatabaseAtPath(bound.pathToUpdate, bound.userName, true)) return {};
  // The path names the computer first: the rest is where it lies on this computer.
  const std::size_t second = path.find('/', 1);
  const std::string local = second == std::string::npos ? std::string() : path.substr(second);
  std::error_code error;
  if (!local.empty() && std::filesystem::is_directory(local, error))
    return device.getAllFilesInside(path).value_or(std::vector<std::string>{});
  if (device.doesFileExistOnPortable(path)) return {path};
  return {};
}

}  // namespace velmor::app
