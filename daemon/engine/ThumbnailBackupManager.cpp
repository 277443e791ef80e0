/*
 * Uploads the thumbnails gathered in a work folder and sweeps away work folders left behind. An
 * upload lists the folder's files, writes that list into the folder and hands it to an uploader,
 * trying again after a failure. The outcome is kept in mBackupStatus_, which is set before the
 * delegate hears that the upload is over. The sweeps are separate and work only inside the
 * account's root folder.
 */
#include "daemon/engine/ThumbnailBackupManager.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/foundation/DaemonServices.h"
#include "daemon/engine/EngineTimings.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace detail_thumbnail_backup {

namespace fs = std::filesystem;

// The sizes are compared first because the subtraction would otherwise wrap and substr would
// throw.
bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// lstat makes a link to a folder fail this test, unlike isDirectory below, which follows links.
bool isRealFolder(const std::string& path, struct stat* info = nullptr) {
  struct stat local {};
  struct stat* st = info ? info : &local;
  return ::lstat(path.c_str(), st) == 0 && S_ISDIR(st->st_mode);
}

// Each entry of the folder (links not followed) that the test names, when the folder is the account's
// RootUserFolder or lies in it.
template <typename Test>
void removeWorkFolders(const std::string& folder, const std::string& rootUserFolder, Test shouldRemove) {
  const std::string where = platform::Paths::standardize(folder);
  const std::string root = platform::Paths::standardize(rootUserFolder);
  // An empty or relative root, a folder outside the root, or a link in the folder's place ends the
  // sweep with nothing removed.
  if (root.empty() || root.front() != '/' || !platform::Paths::isInside(where, root) || !isRealFolder(where))
    return;
  std::error_code error;
  // Paths are gathered first and removed afterwards, because it is unspecified whether a directory
  // iterator notices entries removed during the listing. If the listing fails midway, the entries
  // already gathered are still removed.
  std::vector<std::string> doomed;
  for (fs::directory_iterator it(where, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const std::string path = it->path().string();
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && shouldRemove(name, path, info)) doomed.push_back(path);
  }
  for (const auto& path : doomed) platform::SecureFile::remove(path);
}

}  // namespace detail_thumbnail_backup

namespace tb = detail_thumbnail_backup;

ThumbnailBackupManager::ThumbnailBackupManager(std::shared_ptr<platform::Clock> clock, UploadRunner runner)
    : clock_(clock ? std::move(clock) : platform::Clock::real()), runner_(std::move(runner)) {
  if (!runner_)
    runner_ = [](Backup& uploader, const std::string& listFile, const std::string& serverPath) {
      return uploader.BackupData(listFile, serverPath);
    };
}

bool ThumbnailBackupManager::isDirectory(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  return fs::is_directory(path, error);
}

std::vector<std::string> ThumbnailBackupManager::uploadPaths(const std::string& workFolder,
                                                             std::string_view syncFolderPath) {
  namespace fs = std::filesystem;
  std::vector<std::string> taken;
  std::error_code error;
  const fs::path root(workFolder);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The status of a link itself is neither folder nor regular file, so links are never listed.
    // An error ends the walk, and the paths found so far are still returned.
    const auto status = it->symlink_status(error);
    if (error) break;
    if (fs::is_directory(status)) {
      // Nothing below these folders is listed. "zts_temp" may stand anywhere in the name, the
      // other text only at its start.
      if (name.find("zts_temp") != std::string::npos || name.rfind(".velmor-secrets-", 0) == 0)
        it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status)) continue;
    // The leading "/" lets the caller append the result directly to the work folder's path.
    const std::string relative = "/" + it->path().lexically_relative(root).string();
    // Only names directly in the work folder count as its own lists; a deeper file of the same
    // name is listed as a thumbnail.
    const bool topLevel = it.depth() == 0;
    if (relative.size() <= syncFolderPath.size() || tb::endsWith(relative, "chk") ||
        tb::endsWith(relative, ".rtf") || name == kProgressMarker)
      continue;
    // The folder's own lists are not thumbnails.
    if (topLevel && (name == kUploadListName || name == "source.dkthmtxt")) continue;
    taken.push_back(relative);
  }
  // Directory order is unspecified; sorting gives the same list for the same files.
  std::sort(taken.begin(), taken.end());
  return taken;
}

// Each way through tells the delegate once that the upload finished, but that it started only when
// there is something to upload. With nothing to upload the work folder is removed before the
// finish call, so the delegate cannot count on it still being there.
void ThumbnailBackupManager::backupFolder(const std::string& workFolder, const std::string& serverPath) {
  if (workFolder.empty() || serverPath.empty() || !isDirectory(workFolder)) {
    mBackupStatus_ = false;
    if (thumbnailBackupDelegate_) thumbnailBackupDelegate_->didThumbnailBackupFinished(*this);
    return;
  }
  const auto paths = uploadPaths(workFolder, mSyncFolderPath_);
  // Null times set both access and modification time to now; the flag keeps a link's target
  // untouched.
  for (const auto& relative : paths)
    ::utimensat(AT_FDCWD, (workFolder + relative).c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  if (paths.empty()) {
    mBackupStatus_ = false;
    platform::SecureFile::remove(workFolder);
  } else {
    std::string list;
    // Newlines stand between paths, with none after the last: "/a.jpg", newline, "/b.jpg".
    for (std::size_t i = 0; i < paths.size(); ++i) list += (i ? "\n" : "") + paths[i];
    const std::string listFile = platform::Paths::join(workFolder, kUploadListName);
    platform::SecureFile::writeAtomically(listFile, list, 0600);
    if (thumbnailBackupDelegate_) thumbnailBackupDelegate_->didThumbnailBackupStarted(*this);
    backupImageList({listFile, serverPath, platform::Paths::standardize(workFolder + mSyncFolderPath_)});
  }
  if (thumbnailBackupDelegate_) thumbnailBackupDelegate_->didThumbnailBackupFinished(*this);
}

void ThumbnailBackupManager::backupImageList(const ImageList& list) {
  mBackupStatus_ = false;
  if (list.relativePath.empty()) return;
  // For user type 2 the uploader's server path is "/" and the destination's last component travels
  // as the nickname: "/Vault/PC1" gives "PC1". The runner still receives the full destination.
  const bool dedup = DaemonServices::shared()->typeOfUser(mUserName_) == 2;
  const std::string serverPath = dedup ? std::string("/") : list.destinationPath;
  const std::string nickName = dedup ? platform::Paths::lastComponent(list.destinationPath) : std::string();
  const std::string errorFile =
      platform::Paths::standardize(platform::Paths::join(list.relativePath, kErrorFileName));
  const EngineTimings waits{.clock = clock_};
  // Cancelling is noticed only between attempts; this flag does not interrupt a running attempt or
  // the wait after it.
  for (int attempt = 0; attempt < kAttempts && !isUploadCanceled_; ++attempt) {
    // Emptied before each attempt, so messages of an earlier one are not taken for the current
    // one's.
    platform::SecureFile::writeAtomically(errorFile, "", 0600);
    auto uploader = Backup::initWith(mExecutorPath_, mUserName_, mPassword_, mPortStr_, mServerIP_, errorFile,
                                     list.relativePath + "/", serverPath, false, mIsZTSuser_, mIsDefaultKey_,
                                     mPrivateKeyPath_, false);
    uploader->setUploadLogFlag(false);
    uploader->setThumbnailUploadFlag(true);
    uploader->setNickName(nickName);
    uploader->setDeviceID(deviceID_);
    if (runner_(*uploader, list.backupSourceFile, list.destinationPath) == 0) {
      mBackupStatus_ = true;
      break;
    }
    waits.sleepFor(kRetryWait);
  }
  // A cancel holds for one upload; left set, it would make the next one skip all its attempts.
  isUploadCanceled_ = false;
}

void ThumbnailBackupManager::removeLeftoverWorkFolders(const std::string& folder,
                                                       const std::string& rootUserFolder,
                                                       platform::Clock::SystemTime now) {
  const auto cutoff = std::chrono::system_clock::to_time_t(now - kLeftoverAge);
  // A folder goes only if its name starts with the prefix, it was last modified at or before the
  // cutoff, and no progress marker is found in it. A folder with a marker stays, however old it
  // is.
  tb::removeWorkFolders(folder, rootUserFolder,
                        [cutoff](const std::string& name, const std::string& path, const struct stat& info) {
                          struct stat marker {};
                          return S_ISDIR(info.st_mode) && name.rfind(kWorkFolderPrefix, 0) == 0 &&
                                 info.st_mtime <= cutoff &&
                                 ::lstat(platform::Paths::join(path, kProgressMarker).c_str(), &marker) != 0;
                        });
}

void ThumbnailBackupManager::removeAllWorkFolders(const std::string& folder,
                                                  const std::string& rootUserFolder) {
  // Here the prefix may stand anywhere in the name, and type, age and progress marker are not
  // looked at. A folder still being uploaded would go too, so call this only when no upload is
  // using one.
  tb::removeWorkFolders(folder, rootUserFolder,
                        [](const std::string& name, const std::string&, const struct stat&) {
                          return name.find(kWorkFolderPrefix) != std::string::npos;
                        });
}

}  // namespace velmor::daemon
