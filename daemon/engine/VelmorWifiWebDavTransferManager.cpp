#include "daemon/engine/VelmorWifiWebDavTransferManager.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/Settings.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace detail_webdav {

constexpr std::string_view kTemporaryFolderName = "TempWifrArididLocation";
constexpr std::string_view kChecksumSuffix = "_.chk";

bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The PEM form of a base64 DER certificate; empty when it is none.
std::string pemOf(const std::string& base64) {
  const auto der = DKUtility::base64Decode(base64);
  if (!der || der->empty()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())),
                                                   X509_free);
  if (!cert || p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) return {};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

size_t readBody(char* buffer, size_t size, size_t count, void* user) {
  const int fd = *static_cast<int*>(user);
  const ssize_t n = ::read(fd, buffer, size * count);
  return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

size_t dropBody(char*, size_t size, size_t count, void*) { return size * count; }

void trace(const std::string& line) {
  DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, true);
}

}  // namespace detail_webdav

namespace wd = detail_webdav;

// One easy handle and its trust anchor; replaced after kUploadsPerSession completed uploads.
struct VelmorWifiWebDavTransferManager::Session {
  CURL* handle = nullptr;
  std::string anchorPem;
  std::uint64_t completedUploads = 0;
  ~Session() {
    if (handle) curl_easy_cleanup(handle);
  }
};

std::shared_ptr<VelmorWifiWebDavTransferManager> VelmorWifiWebDavTransferManager::create() {
  return std::shared_ptr<VelmorWifiWebDavTransferManager>(new VelmorWifiWebDavTransferManager());
}

VelmorWifiWebDavTransferManager::VelmorWifiWebDavTransferManager() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::thread([queue = queue_] { runQueue(queue); }).detach();
}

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

std::shared_ptr<WebDavTransferMainManager> VelmorWifiWebDavTransferManager::mainManager() const {
  std::lock_guard lock(managerMutex_);
  return mainManager_.lock();
}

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
  if (settings.urlTemplate.size() < 8 || strncasecmp(settings.urlTemplate.c_str(), "https://", 8) != 0 ||
      wd::pemOf(settings.pinnedCertificate).empty()) {
    error = kRefusedTemplate;
    return false;
  }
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
  platform::SecureFile::remove(folder);
  std::optional<platform::SecureFile::Owner> owner;
  if (forUser) owner = platform::SecureFile::Owner{settings.profileUser->uid, settings.profileUser->gid};
  if (!platform::SecureFile::createFolderInFolder(holder, name, 0700, owner)) {
    error = kTemporaryFolderError;
    return false;
  }
  settings_ = settings;
  temporaryFolder_ = folder;
  return true;
}

// --- The serial queue ---

void VelmorWifiWebDavTransferManager::enqueue(std::function<void()> work) {
  std::lock_guard lock(queue_->mutex);
  queue_->work.push_back([weak = weak_from_this(), work = std::move(work)] {
    if (const auto self = weak.lock()) work();
  });
  queue_->changed.notify_all();
}

void VelmorWifiWebDavTransferManager::runQueue(const std::shared_ptr<WorkQueue>& queue) {
  std::unique_lock lock(queue->mutex);
  for (;;) {
    queue->changed.wait(lock, [&queue] { return queue->quitting || !queue->work.empty(); });
    if (queue->work.empty()) return;
    auto work = std::move(queue->work.front());
    queue->work.pop_front();
    queue->busy = true;
    lock.unlock();
    try {
      work();
    } catch (const std::exception& failure) {
      wd::trace(std::string("Wifi webdav backup : ") + failure.what());
    }
    work = nullptr;
    lock.lock();
    queue->busy = false;
    queue->changed.notify_all();
  }
}

void VelmorWifiWebDavTransferManager::waitUntilQueueIsEmpty() {
  std::unique_lock lock(queue_->mutex);
  queue_->changed.wait(lock, [this] { return queue_->work.empty() && !queue_->busy; });
}

// --- Engine reports ---

void VelmorWifiWebDavTransferManager::engineDidRecieveProgressForFileData(
    const VelmorCoreOperationProgressModel& progress, const EngineDetails& details) {
  ++considered_;
  enqueue([this, progress, details] { transferFileToWifiDisk(progress, details); });
}

void VelmorWifiWebDavTransferManager::engineDidReceiveErrorForFileData(
    const VelmorOperationErrorDataModel& error, const EngineDetails& details) {
  std::lock_guard lock(errorMutex_);
  if (const auto manager = mainManager()) manager->engineDidReceiveErrorForFileData(error, details);
}

void VelmorWifiWebDavTransferManager::engineDidCompleteProcessingwithEngineDetails(
    const EngineDetails& details) {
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
  return considered_.load() == completed_.load() + failed_.load();
}

void VelmorWifiWebDavTransferManager::stopTransferOperation() {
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
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string VelmorWifiWebDavTransferManager::urlFor(std::string_view folderId,
                                                    std::string_view fileName) const {
  const std::string texts[] = {encodedSegment(settings_.userName),
                               encodedSegment(platform::Paths::lastComponent(temporaryFolder_)),
                               encodedSegment(folderId), encodedSegment(fileName)};
  std::string url;
  std::size_t next = 0;
  const std::string& pattern = settings_.urlTemplate;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '@') {
      if (next < std::size(texts)) url += texts[next++];
      ++i;
    } else {
      url.push_back(pattern[i]);
    }
  }
  return url;
}

void VelmorWifiWebDavTransferManager::resetSessionAfter500Transfers() {
  if (session_ && session_->completedUploads < kUploadsPerSession) return;
  session_ = std::make_unique<Session>();
  session_->handle = curl_easy_init();
  session_->anchorPem = wd::pemOf(settings_.pinnedCertificate);
  ++sessions_;
}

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
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      (asUser && info.st_uid != user->uid)) {
    error = "the prepared file cannot be read";
    return 0;
  }
  CURL* c = session_ ? session_->handle : nullptr;
  if (c == nullptr) {
    error = "no upload session";
    return 0;
  }
  curl_easy_reset(c);
  int descriptor = fd.get();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
  headers = curl_slist_append(headers, "Expect:");
  curl_blob anchors{session_->anchorPem.data(), session_->anchorPem.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, wd::readBody);
  curl_easy_setopt(c, CURLOPT_READDATA, &descriptor);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(info.st_size));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, wd::dropBody);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // The device's own certificate is the only anchor: no system bundle, no CA folder.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &anchors);
  const CURLcode result = curl_easy_perform(c);
  curl_slist_free_all(headers);
  if (result != CURLE_OK) {
    error = curl_easy_strerror(result);
    return 0;
  }
  long code = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  return code;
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
    if (shouldStopTransfer_) return;
    std::string error;
    const long status = put(path, urlFor(folderId, name), error);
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
  if (didCompleteTransfer()) {
    wd::trace("Wifi webdav backup : No more files left for tranfer : completeTransferProcess");
    completeTransferProcess();
  }
}

}  // namespace velmor::daemon
