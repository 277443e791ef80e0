/*
 * Uploads prepared backup files to a Wi-Fi disk over HTTP, one at a time and off the engine's
 * thread. Engine reports are counted and put on a serial queue, whose single detached thread sends
 * each file's checksum and then the file, and passes the outcome to the main manager. Considered,
 * completed and failed counts decide when the transfer has ended, and a stop flag makes queued
 * files fall through. initialize must succeed before files are reported, since it sets the
 * temporary folder that the paths and addresses are built from.
 */
#include "daemon/engine/VelmorWifiWebDavTransferManager.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/Settings.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/WifiDeviceSession.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace detail_webdav {

constexpr std::string_view kTemporaryFolderName = "TempWifrArididLocation";
constexpr std::string_view kChecksumSuffix = "_.chk";

// Accepts a name only if joining it to a folder stays directly inside that folder: "a1" passes,
// "..", "a/b" and an empty name do not. A NUL is refused because C file calls would end the path
// there.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void trace(const std::string& line) {
  DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, true);
}

}  // namespace detail_webdav

namespace wd = detail_webdav;

// One connection to the device; replaced after kUploadsPerSession completed uploads.
struct VelmorWifiWebDavTransferManager::Session {
  Session(const std::string& certificate, std::chrono::milliseconds timeout) : device(certificate, timeout) {}
  WifiDeviceSession device;
  // Counts files answered with 2xx; checksum uploads do not add to it.
  std::uint64_t completedUploads = 0;
};

// Shared ownership is required: enqueue takes weak_from_this, which is empty for an object no
// shared_ptr owns, and its work would then be skipped.
std::shared_ptr<VelmorWifiWebDavTransferManager> VelmorWifiWebDavTransferManager::create() {
  return std::shared_ptr<VelmorWifiWebDavTransferManager>(new VelmorWifiWebDavTransferManager());
}

VelmorWifiWebDavTransferManager::VelmorWifiWebDavTransferManager() {
  // The thread gets its own reference to the queue and not to the manager, so the queue outlives
  // the manager and the thread does not keep the manager alive.
  std::thread([queue = queue_] { runQueue(queue); }).detach();
}

// Does not wait for the thread. The last reference may be the one a work item holds, in which case
// this runs on the queue's own thread and waiting for it would never end.
VelmorWifiWebDavTransferManager::~VelmorWifiWebDavTransferManager() {
  // What is still queued is skipped; the thread ends once the queue is empty.
  shouldStopTransfer_ = true;
  std::lock_guard lock(queue_->mutex);
  queue_->quitting = true;
  queue_->changed.notify_all();
}

void VelmorWifiWebDavTransferManager::setMainManager(std::weak_ptr<WebDavTransferMainManager> manager) {
  std::lock_guard lock(managerMutex_);
  mainManager_ = std::move(manager);
}

// Returns a strong reference, so the manager stays alive for the length of the caller's call; null
// once it is gone, and callers then drop the report.
std::shared_ptr<WebDavTransferMainManager> VelmorWifiWebDavTransferManager::mainManager() const {
  std::lock_guard lock(managerMutex_);
  return mainManager_.lock();
}

// Gathers the values without judging them: a missing setting becomes empty text, and initialize
// decides whether the result can be used.
VelmorWifiWebDavTransferManager::Settings VelmorWifiWebDavTransferManager::settingsFor(
    std::string_view userName, std::string_view engineDestination, std::string_view profileName) {
  Settings settings;
  settings.urlTemplate = velmor::Settings::shared().text("VelmorWifiWebdavURL").value_or("");
  settings.pinnedCertificate = velmor::Settings::shared().text("WifiDiskCertificate").value_or("");
  settings.userName = std::string(userName);
  settings.engineDestination = std::string(engineDestination);
  settings.rootUserFolder = ConfiguredPath::forKey("RootUserFolder", {userName}).value_or("");
  settings.profileUser = platform::FileIdentity::User::forName(profileName);
  return settings;
}

bool VelmorWifiWebDavTransferManager::initialize(const Settings& settings, std::string& error) {
  // Files go only to the device that proves itself with its pinned certificate, never in clear.
  if (!WifiDeviceSession::acceptsAddress(settings.urlTemplate, settings.pinnedCertificate)) {
    error = kRefusedTemplate;
    return false;
  }
  // The destination's last component names the job's folder, so a destination ending in "/Job1"
  // gives "Job1" under the holder. It must be plain because that path is removed below.
  const std::string name =
      platform::Paths::lastComponent(platform::Paths::standardize(settings.engineDestination));
  const std::string root = platform::Paths::standardize(settings.rootUserFolder);
  // The holder is root's; the profile's user may pass through it to their own folder, not list it.
  const bool forUser = settings.profileUser && settings.profileUser->uid != 0;
  if (!wd::isPlainName(name) || root.empty() || root.front() != '/' ||
      !platform::SecureFile::createFolderInFolder(root, wd::kTemporaryFolderName, forUser ? 0711 : 0700)) {
    error = kTemporaryFolderError;
    return false;
  }
  const std::string holder = platform::Paths::join(root, wd::kTemporaryFolderName);
  const std::string folder = platform::Paths::join(holder, name);
  // Leftovers of an earlier run go first, so the folder starts empty and with the owner and mode
  // given here.
  platform::SecureFile::remove(folder);
  std::optional<platform::SecureFile::Owner> owner;
  if (forUser) owner = platform::SecureFile::Owner{settings.profileUser->uid, settings.profileUser->gid};
  if (!platform::SecureFile::createFolderInFolder(holder, name, 0700, owner)) {
    error = kTemporaryFolderError;
    return false;
  }
  // Stored only after every step has succeeded; until then temporaryFolder_ stays empty and each
  // reported file is failed instead of sent.
  settings_ = settings;
  temporaryFolder_ = folder;
  return true;
}

// --- The serial queue ---

void VelmorWifiWebDavTransferManager::enqueue(std::function<void()> work) {
  std::lock_guard lock(queue_->mutex);
  // The weak reference lets queued work be dropped once the manager is gone, while the locked one
  // keeps it alive during the call. That is what makes capturing a bare this in the work items
  // valid.
  queue_->work.push_back([weak = weak_from_this(), work = std::move(work)] {
    if (const auto self = weak.lock()) work();
  });
  queue_->changed.notify_all();
}

void VelmorWifiWebDavTransferManager::runQueue(const std::shared_ptr<WorkQueue>& queue) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    queue->changed.wait(lock, [&queue] { return queue->quitting || !queue->work.empty(); });
    // Reached with an empty queue only when quitting, so items still queued at that point are
    // taken off first.
    if (queue->work.empty()) return;
    auto work = std::move(queue->work.front());
    queue->work.pop_front();
    queue->busy = true;
    // Work runs unlocked so that it can enqueue more, as the completion step does, and so that the
    // manager's destructor can take this mutex if it runs here.
    lock.unlock();
    try {
      work();
    } catch (const std::exception& failure) {
      wd::trace(std::string("Wifi webdav backup : ") + failure.what());
    }
    // Frees what the item captured before the lock is retaken and before the queue is reported
    // idle.
    work = nullptr;
    lock.lock();
    queue->busy = false;
    queue->changed.notify_all();
  }
}

// Waits for the running item too, since it has already left the list. Must not be called from a
// work item: busy stays true until that item returns.
void VelmorWifiWebDavTransferManager::waitUntilQueueIsEmpty() {
  std::unique_lock lock(queue_->mutex);
  queue_->changed.wait(lock, [this] { return queue_->work.empty() && !queue_->busy; });
}

// --- Engine reports ---

void VelmorWifiWebDavTransferManager::engineDidRecieveProgressForFileData(
    const VelmorCoreOperationProgressModel& progress, const EngineDetails& details) {
  // Counted before queueing; otherwise the thread could finish the file first and compare its
  // counts with a total that lacks it.
  ++considered_;
  enqueue([this, progress, details] { transferFileToWifiDisk(progress, details); });
}

void VelmorWifiWebDavTransferManager::engineDidReceiveErrorForFileData(
    const VelmorOperationErrorDataModel& error, const EngineDetails& details) {
  // Shared with reportFailure, so errors from the engine's thread and from the queue reach the
  // manager one at a time.
  std::lock_guard lock(errorMutex_);
  if (const auto manager = mainManager()) manager->engineDidReceiveErrorForFileData(error, details);
}

void VelmorWifiWebDavTransferManager::engineDidCompleteProcessingwithEngineDetails(
    const EngineDetails& details) {
  // Queued so that it follows the files reported before it; after a stop it is not passed on.
  enqueue([this, details] {
    if (shouldStopTransfer_) return;
    if (const auto manager = mainManager()) manager->engineDidCompleteProcessingwithEngineDetails(details);
  });
}

void VelmorWifiWebDavTransferManager::reAdjustConsideredFilesCount(std::uint64_t consideredFileCount,
                                                                   std::uint64_t failureFileCount) {
  if (const auto manager = mainManager())
    manager->reAdjustConsideredFilesCount(consideredFileCount, failureFileCount);
}

// --- Control ---

bool VelmorWifiWebDavTransferManager::didCompleteTransfer() const {
  // With 3 files considered, 2 completed and 1 failed end the transfer. Files skipped by a stop
  // enter neither count.
  return considered_.load() == completed_.load() + failed_.load();
}

void VelmorWifiWebDavTransferManager::stopTransferOperation() {
  // Set before queueing the completion, so the files ahead of it return at once. An upload already
  // under way is not interrupted; the flag is read only between steps. The completion is queued
  // here because skipped files leave the counts unbalanced.
  shouldStopTransfer_ = true;
  completeTransferProcess();
}

void VelmorWifiWebDavTransferManager::completeTransferProcess() {
  enqueue([this] {
    if (const auto manager = mainManager()) manager->webDavTransferCompleted();
  });
}

// --- One upload, on the queue ---

std::string VelmorWifiWebDavTransferManager::encodedSegment(std::string_view text) {
  return WifiDeviceSession::encodedSegment(text);
}

std::string VelmorWifiWebDavTransferManager::urlFor(std::string_view folderId,
                                                    std::string_view fileName) const {
  // Each part is encoded separately before the template is filled. The second is the job folder's
  // name, so the address mirrors the local folder.
  const std::string texts[] = {encodedSegment(settings_.userName),
                               encodedSegment(platform::Paths::lastComponent(temporaryFolder_)),
                               encodedSegment(folderId), encodedSegment(fileName)};
  return WifiDeviceSession::filledTemplate(settings_.urlTemplate, texts);
}

// Runs before each file, so a session is replaced between files and never between a checksum and
// its file.
void VelmorWifiWebDavTransferManager::resetSessionAfter500Transfers() {
  if (session_ && session_->completedUploads < kUploadsPerSession) return;
  session_ = std::make_unique<Session>(settings_.pinnedCertificate, settings_.timeout);
  ++sessions_;
}

// Returns the HTTP status, or 0 with error set when the file could not be read or no answer came.
long VelmorWifiWebDavTransferManager::put(const std::string& path, const std::string& url,
                                          std::string& error) {
  platform::SecureFile::Fd fd;
  const auto& user = settings_.profileUser;
  const bool asUser = user && user->uid != 0;
  if (asUser) {
    // The user's folder: opened with their rights alone, and only a file of theirs is sent.
    platform::FileIdentity identity(*user);
    if (identity.ok()) fd = platform::SecureFile::openForReading(path);
  } else {
    fd = platform::SecureFile::openForReading(path);
  }
  struct stat info {};
  // Checked on the open descriptor, not the path, so the file examined is the one sent even if the
  // path changes meanwhile.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (asUser && info.st_uid != user->uid)) {
    error = "the prepared file cannot be read";
    return 0;
  }
  if (!session_) {
    error = "no upload session";
    return 0;
  }
  auto answer = session_->device.put(fd.get(), info.st_size, url);
  if (answer.status == 0) error = answer.error;
  return answer.status;
}

void VelmorWifiWebDavTransferManager::reportFailure(const VelmorCoreOperationProgressModel& progress,
                                                    const EngineDetails& details, const std::string& reason) {
  ++failed_;
  VelmorOperationErrorDataModel error;
  error.setErrorFileName(progress.filename());
  error.setErrorDescription(platform::format("Error Info: %@ Reason: %@", progress.filename(), reason));
  error.setFailureType(OperationFailureType::failure);
  std::lock_guard lock(errorMutex_);
  if (const auto manager = mainManager()) manager->engineDidReceiveErrorForFileData(error, details);
}

void VelmorWifiWebDavTransferManager::transferFileToWifiDisk(const VelmorCoreOperationProgressModel& progress,
                                                             const EngineDetails& details) {
  if (shouldStopTransfer_) return;
  const std::string& folderId = progress.folderID();
  const std::string& name = progress.encFilename();
  if (!wd::isPlainName(folderId) || !wd::isPlainName(name) || temporaryFolder_.empty()) {
    reportFailure(progress, details, "the prepared file is not named by a plain folder id and name");
  } else {
    const std::string path = platform::Paths::join(platform::Paths::join(temporaryFolder_, folderId), name);
    resetSessionAfter500Transfers();
    const std::string checksum = path + std::string(wd::kChecksumSuffix);
    struct stat info {};
    if (::lstat(checksum.c_str(), &info) == 0) {
      // The checksum file goes first; its outcome is not looked at.
      std::string ignored;
      put(checksum, urlFor(folderId, name + std::string(wd::kChecksumSuffix)), ignored);
    }
    // Read again because the checksum upload may have taken a while; a stop in between saves
    // sending the file itself.
    if (shouldStopTransfer_) return;
    std::string error;
    const long status = put(path, urlFor(folderId, name), error);
    // A result that arrives after a stop is neither counted nor reported.
    if (shouldStopTransfer_) return;
    if (status == 0) {
      wd::trace(platform::format("updateFailureInFileTranferForFileData with error %@ ", error));
      reportFailure(progress, details, error);
    } else if (status < 200 || status > 299) {
      reportFailure(progress, details,
                    platform::format("the Wi-Fi disk answered %d", static_cast<int>(status)));
    } else {
      ++completed_;
      ++session_->completedUploads;
      if (const auto manager = mainManager()) manager->engineDidRecieveProgressForFileData(progress, details);
    }
  }
  // Checked after failures as well, so a transfer whose last file fails still ends.
  if (didCompleteTransfer()) {
    wd::trace("Wifi webdav backup : No more files left for tranfer : completeTransferProcess");
    completeTransferProcess();
  }
}

}  // namespace velmor::daemon
