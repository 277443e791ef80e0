#include "daemon/remote/ZTSListingController.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/DriveIndexFolder.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationModelSetup.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/RemoteProfileFiles.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace listing_detail {

// The last component of a stored path, one leading and one trailing "/" removed.
std::string entryName(std::string name) {
  if (name.ends_with("/")) name.pop_back();
  if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

}  // namespace listing_detail

ZTSListingController::ZTSListingController(PageCommandContext context, LocalVDDatabaseWrapper::Pause pause)
    : context_(std::move(context)), pause_(std::move(pause)) {}

std::string ZTSListingController::removeLeadTrailSlash(std::string path) {
  std::string single;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') {
      single += '/';
      ++i;
    } else {
      single += path[i];
    }
  }
  if (single.starts_with("/")) single.erase(0, 1);
  if (single.ends_with("/")) single.pop_back();
  return single;
}

std::string ZTSListingController::accountName() const {
  if (context_.profile)
    if (const auto details = RemoteProfileFiles::loginDetails(*context_.profile))
      if (const std::string name = RemoteProfileFiles::text(*details, "Username"); velmor::isValidAccountName(name))
        return name;
  return context_.account;
}

std::string ZTSListingController::listing() {
  const std::string account = accountName();
  if (!context_.profile || !velmor::isValidAccountName(account)) return kFailed;
  const std::string drive = OperationModelSetup::getLocalBackupDrivePath(*context_.profile, context_.account);
  // The index is read only from a drive mounted now: never from a folder a user left in its place.
  const auto folder = drive.empty() || !context_.onMountedVolume(drive)
                          ? std::nullopt
                          : ConfiguredPath::forKey("LDBLocalFolder", {drive, account});
  if (!folder) {
    DaemonTrace::remote("Remote queryFailedWithError no local backup drive mounted " + context_.traceTail());
    return kFailed;
  }
  // Root reads the index only as the profile's user reaches it on that drive: no link planted on the way
  // leads it elsewhere, and a missing index is an empty listing, never a file root makes on the drive.
  std::string why;
  const auto index = DriveIndexFolder::open(context_.profile->fileUser(), drive, *folder,
                                            account + ".dkenc", why);
  if (!index) {
    DaemonTrace::remote("Remote listing: the local index is not read: " + why + " " + context_.traceTail());
    return std::string();
  }
  LocalVDDatabaseWrapper wrapper;
  if (pause_) wrapper.setPause(pause_);
  wrapper.setFileSystemPath(index->where());
  wrapper.initializeDatabaseAtPath(index->path(), account, true);
  const std::string path = rootPath_ == "root" ? std::string() : removeLeadTrailSlash(rootPath_);
  std::string answer;
  bool failed = false;
  wrapper.fetchChildrenForPath(path, [&](std::vector<LocalIndexResultRecord> records, std::optional<std::string> error) {
    if (error) {
      DaemonTrace::remote("Remote queryFailedWithError " + *error);
      failed = true;
      return;
    }
    for (const LocalIndexResultRecord& record : records) {
      const bool isFolder = record.value("FileType").value_or("") == "D";
      answer += ConsoleItemRecord::write({{"type", isFolder ? "d" : "f"},
                                          {"name", listing_detail::entryName(record.value("FileName").value_or(""))}}) +
                "\r\n";
    }
  });
  wrapper.closeDatabase();
  return failed ? std::string(kFailed) : answer;
}

void ZTSListingController::startListing(std::function<void(const std::string&)> answer) {
  std::thread([self = shared_from_this(), answer = std::move(answer)] {
    std::string text;
    try {
      text = self->listing();
    } catch (const std::exception& error) {
      DaemonTrace::remote(platform::format("Remote listing exception: %@", error.what()));
      text = kFailed;
    }
    answer(text);
  }).detach();
}

std::string ZTSListingController::listingWithin(PageCommandContext context, const std::string& root,
                                                std::chrono::milliseconds deadline, LocalVDDatabaseWrapper::Pause pause) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::string> answer;
  };
  auto wait = std::make_shared<Wait>();
  auto controller = std::make_shared<ZTSListingController>(std::move(context), std::move(pause));
  controller->setPathRoot(root);
  controller->startListing([wait](const std::string& text) {
    std::lock_guard lock(wait->mutex);
    wait->answer = text;
    wait->done.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  if (!wait->done.wait_for(lock, deadline, [&] { return wait->answer.has_value(); })) return kError;
  return *wait->answer == kFailed ? std::string(kError) : *wait->answer;
}

}  // namespace velmor::daemon
