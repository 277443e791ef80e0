#include "common/logging/OperationSessionLog.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DaemonServices.h"
#include "common/logging/Backup.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/LogFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isFolder(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Folders the desktop programs read: owner root, group "velmor" when it exists, no access for others.
// Only the folder itself, through a descriptor that never follows a link.
void setSharedPermissions(const std::string& folder) {
  const platform::SecureFile::Fd fd = platform::SecureFile::openFolder(folder);
  if (!fd) return;
  if (::geteuid() == 0) {
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(4096);
    if (::getgrnam_r("velmor", &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
      (void)::fchown(fd.get(), static_cast<uid_t>(-1), found->gr_gid);
  }
  (void)::fchmod(fd.get(), 0750);
}

void makeFolder(const std::string& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
}

// A file moved into place inside a folder made for it; false when it could not be moved.
bool moveFile(const std::string& from, const std::string& to) {
  makeFolder(platform::Paths::parent(to));
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::remove(from, ec);
  return true;
}

// The name itself when nothing exists there, else the name with "_2", "_3", ... before its extension,
// so two logs made within one second never share a file.
std::string uniquePath(const std::string& path, std::string_view extension) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return path;
  const std::string stem = path.substr(0, path.size() - extension.size());
  for (int n = 2;; ++n) {
    const std::string candidate = platform::format("%@_%d%@", stem, n, std::string(extension));
    if (::lstat(candidate.c_str(), &info) != 0) return candidate;
  }
}

// Regular files below a folder, as paths relative to it, in name order.
std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::regular)
      files.push_back(it->path().lexically_relative(folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool containsIgnoringCase(std::string_view text, std::string_view key) {
  return std::search(text.begin(), text.end(), key.begin(), key.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// Records for uploads that run on the upload thread: what Backup reports of one run.
class UploadOutcome : public StateUpdater {
 public:
  void errorOccuredDuringOperation(const std::string& error) override { error_ = error; }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

}  // namespace

OperationSessionLog::OperationSessionLog(Flavor flavor, std::shared_ptr<platform::Clock> clock)
    : flavor_(flavor), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

OperationSessionLog::~OperationSessionLog() {
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  if (worker_.joinable()) worker_.join();
}

std::string OperationSessionLog::dayText() const { return velmor::DKUtility::localTimeText(clock_->systemNow(), "%m-%d-%Y"); }
std::string OperationSessionLog::compactDayText() const { return velmor::DKUtility::localTimeText(clock_->systemNow(), "%m%d%Y"); }
std::string OperationSessionLog::timeStamp() const { return velmor::DKUtility::localTimeText(clock_->systemNow(), "%m%d%Y%H%M%S"); }

int OperationSessionLog::AppendOperationMessage(std::string_view message) {
  const bool endsWithLineFeed = !message.empty() && message.back() == '\n';
  const std::string line = std::string(message) + (flavor_ == Flavor::perOperation && endsWithLineFeed ? "\r" : "\r\n");
  std::lock_guard lock(mutex_);
  if (operationSessionFile_) {
    // A log that has gone is not made again until it is closed.
    if (!isRegularFile(*operationSessionFile_)) return -1;
    return writeToFile(*operationSessionFile_, line) ? 0 : -1;
  }
  if (sessionPath_.empty()) return -1;
  if (!isFolder(sessionPath_)) {
    makeFolder(sessionPath_);
    setSharedPermissions(sessionPath_);
    setSharedPermissions(platform::Paths::parent(platform::Paths::standardize(sessionPath_)));
  }
  const std::string folder = platform::Paths::standardize(sessionPath_);
  // A continuous backup keeps one log a day and adds to it; other operations start a log of their own.
  const std::string path = isCDP_ ? platform::format("%@/%@_00-00-00.txt", folder, dayText())
                                  : uniquePath(platform::format("%@/%@_%@.txt", folder, dayText(), timeStamp()), ".txt");
  operationSessionFile_ = path;
  return writeToFile(path, line) ? 0 : -1;
}

std::string OperationSessionLog::SessionFile(const std::string& folder) {
  const std::string today = dayText();
  const std::string todaysCDPLog = compactDayText() + "_cdplogs.txt";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() == fs::file_type::regular) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::optional<std::string> found;
  for (const auto& name : names) {
    if (name.find(today) != std::string::npos) {
      found = name;
    } else if (name != "BackupTime.txt" && name != "FileCountInfo.plist" && name != todaysCDPLog) {
      ::unlink(platform::Paths::join(folder, name).c_str());
    }
  }
  return found ? *found : platform::format("%@_%@.xml", today, timeStamp());
}

int OperationSessionLog::AppendMessageSessionUpload(std::optional<std::string_view> record, const std::string& path,
                                                   const std::string& serverPath) {
  std::unique_lock lock(mutex_);
  int result = 0;
  const std::string folder = platform::Paths::standardize(path);
  if (!isFolder(folder)) makeFolder(folder);
  setSharedPermissions(folder);

  const std::string dayLogName = SessionFile(folder);
  const std::string dayLog = platform::Paths::join(folder, dayLogName);
  if (record && !writeToFile(dayLog, *record)) result = -1;
  if (!isRegularFile(dayLog)) return result;

  const std::string staging = uniquePath(platform::format("%@/TEMP%@", folder, timeStamp()), "");
  const std::string last = platform::Paths::lastComponent(serverPath);
  const std::string stagedFolder = platform::Paths::join(staging, last);
  makeFolder(stagedFolder);

  const auto dayText = platform::SecureFile::readAll(dayLog, platform::SecureFile::kListFileBytes);
  if (!dayText ||
      !platform::SecureFile::writeAtomically(platform::Paths::join(stagedFolder, dayLogName),
                                             std::string(kXmlDeclaration) + "<records>" + *dayText + "</records>",
                                             kLogFileMode)) {
    platform::SecureFile::remove(staging);
    return -1;
  }
  std::string head = platform::format("/%@/%@", last, dayLogName);

  // Day logs of earlier days whose upload failed go again; today's is superseded by the fresh copy.
  const std::string pendingFolder = platform::Paths::join(folder, kPendingDayLogsFolder);
  for (const auto& name : filesBelow(pendingFolder)) {
    const std::string pending = platform::Paths::join(pendingFolder, name);
    if (name == dayLogName || name.find('/') != std::string::npos) {
      ::unlink(pending.c_str());
    } else if (moveFile(pending, platform::Paths::join(stagedFolder, name))) {
      head += platform::format("\n/%@/%@", last, name);
    }
  }

  // Continuous backup: the day's combined log gets this session in front of the earlier ones.
  if (isCDP_ && operationSessionFile_ && isRegularFile(*operationSessionFile_)) {
    const std::string& session = *operationSessionFile_;
    writeToFile(session, cdpcompllog_);
    const std::string combined = platform::format("%@/%@_cdplogs.txt", folder, compactDayText());
    const std::string sessionText =
        platform::SecureFile::readAll(session, platform::SecureFile::kListFileBytes).value_or("");
    if (isRegularFile(combined)) {
      // Earlier sessions that cannot be read (grown past any log's size) are kept as they are, not dropped.
      if (const auto earlier =
              platform::SecureFile::readAll(combined, platform::SecureFile::kListFileBytes)) {
        const std::string text = sessionText + "\n" + *earlier;
        platform::SecureFile::writeAtomically(combined, text, kLogFileMode);
        platform::SecureFile::writeAtomically(session, text, kLogFileMode);
      }
    } else {
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (containsIgnoringCase(it->path().filename().string(), "_cdplogs.txt"))
          platform::SecureFile::remove(it->path().string());
      }
      platform::SecureFile::writeAtomically(combined, sessionText, kLogFileMode);
    }
  }

  // Session logs of earlier failed uploads are always listed, with or without a session log now.
  std::vector<std::string> failedLines;
  const std::string failedFolder = platform::Paths::join(folder, kFailedUploadsFolder);
  for (const auto& name : filesBelow(failedFolder)) {
    if (moveFile(platform::Paths::join(failedFolder, name), platform::Paths::join(stagedFolder, "log/" + name)))
      failedLines.push_back(platform::format("/%@/log/%@", last, name));
  }
  if (!failedLines.empty()) platform::SecureFile::remove(failedFolder);

  std::optional<std::string> sessionLine;
  if (operationSessionFile_) {
    const std::string name = platform::Paths::lastComponent(*operationSessionFile_);
    if (isRegularFile(*operationSessionFile_) &&
        moveFile(*operationSessionFile_, platform::Paths::join(stagedFolder, "log/" + name)))
      sessionLine = platform::format("/%@/log/%@", last, name);
    operationSessionFile_.reset();
  }

  std::string listText = head;
  if (flavor_ == Flavor::perOperation) {
    std::string failedText;
    for (const auto& line : failedLines) failedText += line + "\n";
    if (sessionLine) listText += "\n" + *sessionLine + "\n" + failedText;
    else if (!failedText.empty()) listText += "\n" + failedText;
  } else {
    if (sessionLine) listText += "\n" + *sessionLine;
    for (const auto& line : failedLines) listText += "\n" + line;
  }

  const std::string listFile = platform::Paths::join(staging, kListFileName);
  if (!platform::SecureFile::writeAtomically(listFile, listText, kLogFileMode)) {
    keepForNextUpload(staging);
    platform::SecureFile::remove(staging);
    return -1;
  }
  counter_ = 0;
  backupFileLocation_ = listFile;
  tempSessionFileLocation_ = staging + "/";
  serverPath_ = platform::Paths::parent(serverPath) + "/";
  setSharedPermissions(folder);

  UploadContext context = snapshotLocked({listFile, serverPath_, tempSessionFileLocation_});
  lock.unlock();
  {
    std::lock_guard queueLock(queueMutex_);
    queue_.push_back(std::move(context));
    if (!worker_.joinable()) worker_ = std::thread([this] { uploadLoop(); });
  }
  queueChanged_.notify_all();
  return result;
}

OperationSessionLog::UploadContext OperationSessionLog::snapshotLocked(SessionUploadDescription description) const {
  UploadContext context;
  context.description = std::move(description);
  context.userName = userName_;
  context.password = password_;
  context.serverIP = serverIP_;
  context.executerPath = executerPath_;
  context.privateKey = privateKeyPath_;
  context.profileName = profileName_;
  context.isZTS = isZTS_;
  context.isDefaultKey = isDefaultKey_;
  context.skip = skipsUpload();
  context.tunnel = tunnel_;
  return context;
}

void OperationSessionLog::uploadLoop() {
  for (;;) {
    UploadContext context;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping with nothing left
      context = std::move(queue_.front());
      queue_.pop_front();
      uploading_ = true;
    }
    try {
      runUpload(context);
    } catch (const std::exception& e) {
      DKBackupProgressLogger::progressLogger().logDaemonTrace(
          platform::format("Session log upload stopped: %@", e.what()), true);
    }
    {
      std::lock_guard lock(queueMutex_);
      uploading_ = false;
    }
    queueChanged_.notify_all();
  }
}

void OperationSessionLog::waitForUploads() {
  std::unique_lock lock(queueMutex_);
  queueChanged_.wait(lock, [this] { return queue_.empty() && !uploading_; });
}

bool OperationSessionLog::backupSessionFile(const SessionUploadDescription& description) {
  UploadContext context;
  {
    std::lock_guard lock(mutex_);
    context = snapshotLocked(description);
  }
  return runUpload(context);
}

bool OperationSessionLog::runUpload(const UploadContext& context) {
  std::lock_guard uploadLock(uploadMutex_);
  const std::string staging = platform::Paths::standardize(context.description.relativePath);
  if (context.skip) {
    platform::SecureFile::remove(staging);
    return true;
  }
  {
    std::lock_guard lock(mutex_);
    state_ = 1;
    counter_ = 1;
  }
  const std::string errorFile = platform::Paths::join(staging, "error.rtf");
  platform::SecureFile::writeAtomically(errorFile, "", 0600);
  const std::string port =
      platform::format("--port=%@", DaemonServices::shared()->getZTSSrvPort(context.profileName));

  UploadOutcome outcome;
  // An account of the older kind uploads only through a secure tunnel of this upload's own.
  std::optional<std::uint16_t> tunnelPort;
  std::string tunnelError;
  if (!context.isZTS && context.tunnel)
    tunnelPort = context.tunnel->open(context.serverIP, context.userName, tunnelError);
  bool succeeded = false;
  if (context.isZTS || !context.tunnel || tunnelPort) {
    auto run = Backup::initWith(context.executerPath, context.userName, context.password, port, context.serverIP,
                                errorFile, context.description.relativePath, context.description.serverPath,
                                tunnelPort.has_value(), context.isZTS, context.isDefaultKey, context.privateKey, false);
    if (tunnelPort) run->setTunnelPort(*tunnelPort);
    run->SetDelegate(&outcome);
    succeeded = run->BackupData(context.description.sessionFile, context.description.serverPath) != -1;
  } else {
    outcome.errorOccuredDuringOperation("The secure tunnel for the upload did not start: " + tunnelError);
  }
  if (tunnelPort) context.tunnel->close();

  if (!succeeded) {
    // Only a passing cause keeps the logs: a lasting one would fail every later upload as well, and what
    // is kept would grow with each of them. A tunnel that did not come up is a passing cause.
    const bool keep = isPassingUploadError(outcome.error()) || (!context.isZTS && context.tunnel && !tunnelPort);
    DKBackupProgressLogger::progressLogger().logDaemonTrace(
        platform::format(keep ? "Session log upload failed, kept for the next upload: %@"
                              : "Session log upload failed, not kept: %@",
                         outcome.error()),
        true);
    if (keep) keepForNextUpload(staging);
  }
  uploadFinished(succeeded ? std::string() : outcome.error());
  OperationState(succeeded ? 1 : 0);
  platform::SecureFile::remove(staging);
  return succeeded;
}

bool OperationSessionLog::isPassingUploadError(std::string_view error) {
  if (error.empty()) return false;
  if (DKUtility::isStringContainsKeyString(error, "password mismatch")) return true;
  for (const std::string_view cause : {"Network is unreachable", "io timeout after", "Operation timed out",
                                       "Network is down", "account is under maintenance"})
    if (DKUtility::isStringContainsKeyStringCaseInsesitive(error, cause)) return true;
  return false;
}

// What a failed upload staged goes back to the log folder: session logs to FailedUploads, day logs to
// PendingDayLogs, so the next upload sends them.
void OperationSessionLog::keepForNextUpload(const std::string& stagingFolder) {
  const std::string logFolder = platform::Paths::parent(stagingFolder);
  std::error_code ec;
  for (fs::directory_iterator it(stagingFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->symlink_status(typeError).type() != fs::file_type::directory) continue;
    const std::string staged = it->path().string();
    for (const auto& name : filesBelow(platform::Paths::join(staged, "log")))
      moveFile(platform::Paths::join(staged, "log/" + name),
               platform::Paths::join(logFolder, std::string(kFailedUploadsFolder) + "/" + name));
    std::error_code listError;
    for (fs::directory_iterator file(staged, listError), done; !listError && file != done; file.increment(listError)) {
      if (file->symlink_status(typeError).type() != fs::file_type::regular) continue;
      moveFile(file->path().string(), platform::Paths::join(logFolder, std::string(kPendingDayLogsFolder) + "/" +
                                                                           file->path().filename().string()));
    }
  }
}

void OperationSessionLog::OperationState(int state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

int OperationSessionLog::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

#define VELMOR_FIELD(Type, getter, setter, member) \
  void OperationSessionLog::setter(Type value) {   \
    std::lock_guard lock(mutex_);                  \
    member = std::move(value);                     \
  }                                                \
  Type OperationSessionLog::getter() const {       \
    std::lock_guard lock(mutex_);                  \
    return member;                                 \
  }

VELMOR_FIELD(std::string, UserName, SetUserName, userName_)
VELMOR_FIELD(std::string, Password, SetPassword, password_)
VELMOR_FIELD(std::string, ServerIP, SetServerIP, serverIP_)
VELMOR_FIELD(std::string, Port, SetPort, port_)
VELMOR_FIELD(std::string, executerPath, SetExecuterPath, executerPath_)
VELMOR_FIELD(bool, isZTSUser, SetZTSUser, isZTS_)
VELMOR_FIELD(bool, isDefaultKey, SetDefaultKeyFlag, isDefaultKey_)
VELMOR_FIELD(std::string, privateKeyPath, SetPrivateKeyPath, privateKeyPath_)
VELMOR_FIELD(std::string, SessionPath, SetSessionPath, sessionPath_)
VELMOR_FIELD(std::string, operationStartTime, setOperationStartTime, operationStartTime_)
VELMOR_FIELD(std::string, operationStatus, setOperationStatus, operationStatus_)
VELMOR_FIELD(bool, isSingleSessionFilePerDay, setSingleSessionFilePerDay, singleSessionLog_)
VELMOR_FIELD(std::optional<std::string>, OperationSessionFile, SetOperationSessionFile, operationSessionFile_)
VELMOR_FIELD(bool, isCDP, setIsCDP, isCDP_)
VELMOR_FIELD(std::string, cdpcompllog, setCdpcompllog, cdpcompllog_)
VELMOR_FIELD(std::string, profileName, setProfileName, profileName_)

#undef VELMOR_FIELD

void OperationSessionLog::setUploadTunnel(std::shared_ptr<UploadTunnel> tunnel) {
  std::lock_guard lock(mutex_);
  tunnel_ = std::move(tunnel);
}

std::string OperationSessionLog::TempSessionFilelocation() const {
  std::lock_guard lock(mutex_);
  return tempSessionFileLocation_;
}

std::string OperationSessionLog::BackupFileLocation() const {
  std::lock_guard lock(mutex_);
  return backupFileLocation_;
}

std::string OperationSessionLog::ServerPath() const {
  std::lock_guard lock(mutex_);
  return serverPath_;
}

}  // namespace velmor
