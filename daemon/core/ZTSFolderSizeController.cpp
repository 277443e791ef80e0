#include "daemon/core/ZTSFolderSizeController.h"

#include <utility>
#include <vector>

#include "common/db/LocalVDDatabaseWrapper.h"

namespace velmor::daemon {

ZTSFolderSizeController::~ZTSFolderSizeController() {
  if (query_.joinable()) {
    if (query_.get_id() == std::this_thread::get_id())
      query_.detach();
    else
      query_.join();
  }
}

void ZTSFolderSizeController::setUserName(std::string_view name) {
  std::lock_guard lock(mutex_);
  userName_ = name;
}

void ZTSFolderSizeController::setProfileName(std::string_view name) {
  std::lock_guard lock(mutex_);
  profileName_ = name;
}

std::string ZTSFolderSizeController::userName() const {
  std::lock_guard lock(mutex_);
  return userName_;
}

std::string ZTSFolderSizeController::profileName() const {
  std::lock_guard lock(mutex_);
  return profileName_;
}

void ZTSFolderSizeController::startLocalFolderSizeCalculation(std::shared_ptr<const DriveIndexFolder> folder,
                                                              const std::string& withDBName,
                                                              bool isDedupServer) {
  waitUntilFinished();
  // The thread keeps the object alive until it has called back.
  auto self = shared_from_this();
  const std::string path = filePath_;
  query_ = std::thread([self, folder = std::move(folder), withDBName, isDedupServer, path] {
    velmor::LocalVDDatabaseWrapper database;
    database.setIsDedupServer(isDedupServer);
    // A size is read from the index a local backup made; none is made where there is none.
    database.setMissingIndex(velmor::LocalVDDatabaseWrapper::MissingIndex::refuse);
    if (folder) database.setFileSystemPath(folder->where());
    std::vector<velmor::LocalIndexResultRecord> records;
    std::optional<std::string> error;
    if (!folder || !database.initializeDatabaseAtPath(folder->path(), withDBName, true)) {
      velmor::LocalIndexResultRecord failure;
      failure.set("Status", "Failure");
      failure.set("ErrorMssg", "LDB cannot be accessed");
      records.push_back(std::move(failure));
    } else {
      database.getProperties(
          path, false,
          [&](std::vector<velmor::LocalIndexResultRecord> found, std::optional<std::string> failed) {
            records = std::move(found);
            error = std::move(failed);
          });
    }
    database.closeDatabase();
    if (records.empty())
      self->queryFailedWithError(error.value_or("no answer"));
    else
      self->queryFinishedWithOutput(records.front().values);
  });
}

void ZTSFolderSizeController::waitUntilFinished() {
  if (query_.joinable() && query_.get_id() != std::this_thread::get_id()) query_.join();
}

void ZTSFolderSizeController::queryFinishedWithOutput(const Output& output) {
  const auto delegate = delegate_.lock();
  if (!delegate) return;
  const auto status = output.find("Status");
  if (status != output.end() && status->second == "Success") {
    delegate->FolderSizeCalculationDidFinishSuccessfully(*this, output);
  } else if (status != output.end() && status->second == "Failure") {
    const auto message = output.find("ErrorMssg");
    delegate->FolderSizeCalculationDidFailWithError(message != output.end() ? message->second : std::string(),
                                                    *this);
  }
}

void ZTSFolderSizeController::queryFailedWithError(std::string_view) {}

}  // namespace velmor::daemon
