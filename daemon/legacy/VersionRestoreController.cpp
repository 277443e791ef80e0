/*
 * Runs the storage utility once to bring back a stored version of a file and reports its course to
 * a delegate. versionRestore prepares the work folder, the list, the cancel file and the secret
 * files, then starts the engine; the engine calls back with output lines, error text and its end.
 * The flag restoring_ marks a run whose end is still to be reported, and cancelled_ decides how
 * that end is told. Error text gathers during the run and is judged only at the end.
 */
#include "daemon/legacy/VersionRestoreController.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/apphelpers/StoredVersionName.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/FileTransferData.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace version_restore_detail {

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of non-ASCII names can have.
std::string lowerText(std::string value) {
  for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return value;
}

// Splits seconds into hours, minutes and seconds, with negative input taken as 0: 3725 gives 1, 2
// and 5.
std::string clockText(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(0, seconds);
  return DKUtility::timeDisplayFormatHour(static_cast<int>(seconds / 3600), static_cast<int>((seconds % 3600) / 60),
                                          static_cast<int>(seconds % 60));
}

}  // namespace version_restore_detail

using namespace version_restore_detail;

VersionRestoreController::VersionRestoreController(Setup setup, std::weak_ptr<VersionRestoreProtocol> delegate,
                                                   std::shared_ptr<platform::DispatchQueue> mainQueue,
                                                   std::shared_ptr<platform::Clock> clock)
    : setup_(std::move(setup)),
      delegate_(std::move(delegate)),
      main_(mainQueue ? std::move(mainQueue) : platform::DispatchQueue::main()),
      clock_(clock ? std::move(clock) : platform::Clock::real()) {}

// The engine is detached before it is stopped, so that it cannot call back into an object being
// destroyed.
VersionRestoreController::~VersionRestoreController() {
  if (engine_) {
    engine_->setController(nullptr);
    engine_->stopProcess();
  }
}

// A filled localStore selects the local-drive form. The dedup flag is independent of it, except
// that "--trash" is passed only for an online run.
std::vector<std::string> VersionRestoreController::arguments(const Setup& s, const Files& f) {
  const bool local = !s.localStore.empty();
  std::vector<std::string> a = {"--no-relative"};
  if (s.isDedupServer && s.dedupTrash && !local) a.push_back("--trash");
  for (const char* fixed : {"--add-progress", "--xml-output", "--encode"}) a.push_back(fixed);
  if (local) {
    a.push_back("--enc-opt");
    a.push_back("--mask-name");
    if (s.defaultKeyChecked) a.push_back(platform::format("--def-local=%d", s.user.isDefaultKey() ? 1 : 0));
  }
  a.push_back("--errlog-from=" + f.errorLog);
  a.push_back("--temp=" + f.workFolder);
  a.push_back(s.user.Port());
  a.push_back("--timeout=900");
  if (!s.proxyArgument.empty()) a.push_back(s.proxyArgument);
  // The secrets go by file, never on the command line.
  a.push_back("--password-file=" + f.passwordFile);
  a.push_back("--pvt-key=" + f.keyFile);
  a.push_back("--o=" + f.outputFile);
  a.push_back("--e=" + f.errorFile);
  if (local) a.push_back("--portable");
  if (s.isDedupServer) a.push_back("--device-id=" + s.deviceId);
  if (local) a.push_back("--portable-dest=" + s.localStore);
  a.push_back("--chk-cancel=" + f.cancelFile);
  a.push_back("--files-from=" + f.sourceFile);
  // The source is the lower-cased user name and the server, with the local store added after
  // "home/" for a local run; user "Ann" and store "/d/m" end in "::home//d/m/".
  a.push_back(lowerText(s.user.UserName()) + "@" + s.user.ZTSServerIP() + "::home/" +
              (local ? s.localStore + "/" : std::string()));
  // A dedup restore goes into a subfolder named after the device: "/r" and "Mac" give "/r/Mac/".
  a.push_back(s.isDedupServer ? s.destination + "/" + s.nickName + "/" : s.destination);
  return a;
}

// Matches by prefix, so text after the type does no harm; anything else, an empty type included,
// is shown as a file sync.
std::string VersionRestoreController::transferMode(std::string_view type) {
  if (type.starts_with("FULL") || type.starts_with("Full Restore")) return "[Full Restore]";
  if (type.starts_with("INCREMENTAL") || type.starts_with("Incremental Restore")) return "[Incremental Restore]";
  return "[Sync File]";
}

// Returns a JSON null for a line that does not parse as a transfer, which updateProgress skips.
nlohmann::json VersionRestoreController::recordOfLine(std::string_view line, double elapsedSeconds) const {
  FileTransferData data;
  if (DKSYNCParser::ParseLineStr(line, data, 0) != DKSYNCParser::kParsed) return nullptr;
  const double transferred = std::strtod(data.tottrf_sz().value_or("0").c_str(), nullptr);
  const double per = std::strtod(data.per().value_or("0").c_str(), nullptr);
  const auto total = static_cast<std::uint64_t>(std::max(0.0, setup_.version.SizeinBytes));
  // Measured against the version's full size: 500 of 2000 bytes gives 25, and 2500 is capped at
  // 100. A total of 0 gives 0 instead of a division by zero.
  double percent = total != 0 ? std::max(0.0, transferred) / static_cast<double>(total) * 100.0 : 0.0;
  percent = std::min(100.0, percent);
  // Kept between 0 and total, so the unsigned total - shown below cannot wrap around.
  const std::uint64_t shown =
      percent >= 100.0 ? total : static_cast<std::uint64_t>(std::max(0.0, std::min(transferred, static_cast<double>(total))));
  // The status follows the line's own percentage, while "percentage" comes from the byte counts
  // above, so the two can differ.
  nlohmann::json record = {
      {"fileTransferedStatus", per == 100.0 ? "Done" : "Inprogress"},
      {"filename", setup_.localStore.empty() ? setup_.versionFilePath : data.fname().value_or(setup_.versionFilePath)},
      {"filesize", setup_.version.size},
      {"tansferMode", transferMode(data.trf_type().value_or(""))},
      {"percentage", platform::format("%.0f", percent)},
      {"cumulativetransfersize", DKUtility::formatedFileSizeAsString(shown)},
      {"totalsize", DKUtility::formatedFileSizeAsString(total)},
      {"FileVersionRestore", true},
  };
  if (const auto& rate = data.rate_trf(); rate && !rate->empty() && total != 0) {
    // The rate as the utility printed it, "0.00kB/s" included.
    record["speed"] = *rate;
    record["transferSpeed"] = DKUtility::formatedFileSizeAsString(shown) + " out of " +
                              DKUtility::formatedFileSizeAsString(total);
  }
  // At least one second, then cut to whole seconds: 0.2 becomes 1 and 12.9 becomes 12.
  const auto elapsed = static_cast<std::int32_t>(std::max(1.0, elapsedSeconds));
  const std::int32_t estimate = ZTSOperationManager::calculateEstimatedTime(
      static_cast<double>(total - shown), static_cast<double>(shown), elapsed);
  record["estimatedTime"] = clockText(estimate);
  record["elapsedtime"] = clockText(elapsed);
  return record;
}

std::string VersionRestoreController::sessionLogLine() const {
  const auto bytes = static_cast<std::uint64_t>(std::max(0.0, setup_.version.SizeinBytes));
  return "Version Restore File Name: " + setup_.displayFilePath + "  | File Version: " + setup_.version.version +
         " | File Size: " + DKUtility::formatedFileSizeAsString(bytes) + " ";
}

// Every failure returns before restoring_ is set, so a later call can try again. A call during a
// run changes nothing and also returns nullopt.
std::optional<std::string> VersionRestoreController::versionRestore() {
  if (restoring_.load()) return std::nullopt;
  const auto name = StoredVersionName::nameForVersion(setup_.versionFilePath, setup_.version.version);
  // The list holds one name per line, so a line break inside the name would turn it into two
  // entries. The explicit length 3 keeps the NUL in the searched set.
  if (setup_.versionFilePath.empty() || setup_.versionFilePath.front() != '/' || !name ||
      name->find_first_of(std::string_view("\n\r\0", 3)) != std::string::npos)
    return std::string("The version to restore is not named.");
  // Only root has to hand the files to the profile's user; the same owner also decides below
  // whether the engine switches to that user.
  std::optional<platform::SecureFile::Owner> owner;
  if (::geteuid() == 0 && !setup_.profile.name.empty())
    owner = platform::SecureFile::Owner{setup_.profile.uid, setup_.profile.gid};
  const std::string folder = setup_.userFolder + "/Operation/version";
  if (setup_.userFolder.empty() || !OperationWorkFolder::createDirectoryForTempFiles(folder, owner).ok())
    return std::string("The version restore's work folder cannot be made.");
  files_.workFolder = folder + "/";
  files_.outputFile = folder + "/OutData.txt";
  files_.errorFile = folder + "/ErrorData.txt";
  files_.errorLog = folder + "/ErrorA";
  files_.cancelFile = folder + "/cancel";
  files_.sourceFile = folder + "/SourceA";
  const std::string list = *name + "\n";
  // The cancel file must hold "0" before the utility starts; cancelRestore later replaces it with
  // "3".
  for (const auto& [path, bytes] : {std::pair<std::string, std::string>{files_.cancelFile, "0"},
                                    {folder + "/version", list},
                                    {files_.sourceFile, list}})
    if (!platform::SecureFile::writeAtomically(path, bytes, 0600, owner).ok())
      return std::string("The version restore's list cannot be written.");
  // Kept in a member because the secret files must last as long as the run;
  // processFinishedOfEngine lets them go.
  secrets_ = std::make_unique<UtilitySecretFiles>(files_.workFolder, owner);
  std::string error;
  const auto password = secrets_->write("password", setup_.user.EncodedPwd(), error);
  // The key is written only after the password succeeded, so the one test of key below covers
  // both.
  const auto key = password ? secrets_->write("key", setup_.user.EncodedPvtKey(), error) : std::nullopt;
  if (!key) return "The version restore cannot start: " + error;
  files_.passwordFile = *password;
  files_.keyFile = *key;

  lastArguments_ = arguments(setup_, files_);
  std::vector<std::string> argv = {setup_.executor};
  argv.insert(argv.end(), lastArguments_.begin(), lastArguments_.end());
  engine_ = std::make_unique<VelmorProcessLib>(this, main_, clock_);
  engine_->setOutDataText(files_.outputFile);
  engine_->setErrorDataText(files_.errorFile);
  if (owner) engine_->setUser(setup_.profile.name);
  engine_->setArguments(std::move(argv));
  // The flags, the error text and the start time are set before the engine starts, because its
  // callbacks read them; an end that found restoring_ false would be dropped.
  restoring_.store(true);
  cancelled_.store(false);
  errorText_.clear();
  started_ = clock_->now();
  // Told before the process starts, so the delegate hears of the start ahead of any data or end.
  if (const auto delegate = delegate_.lock()) delegate->versionRestoreDidStart();
  engine_->startProcess();
  return std::nullopt;
}

void VersionRestoreController::cancelRestore() {
  // The exchange lets only the first cancel of a run through. Setting the flag before the stop
  // makes the coming end count as a cancel, not as a failure.
  if (!restoring_.load() || cancelled_.exchange(true)) return;
  std::optional<platform::SecureFile::Owner> owner;
  if (::geteuid() == 0 && !setup_.profile.name.empty())
    owner = platform::SecureFile::Owner{setup_.profile.uid, setup_.profile.gid};
  // A failed write is only traced, since the process is stopped in any case.
  if (!platform::SecureFile::writeAtomically(files_.cancelFile, "3", 0600, owner).ok())
    EngineTrace::interactive("The version restore's cancel file could not be written", true);
  if (engine_) engine_->stopProcess();
}

// Also true while the engine's process is still up after the end was reported.
bool VersionRestoreController::isRunning() const { return restoring_.load() || (engine_ && engine_->isRunning()); }

void VersionRestoreController::updateProgress(std::string_view lines, VelmorProcessLib& OfEngine) {
  // Output of an earlier engine, or any that arrives after a cancel, is dropped.
  if (&OfEngine != engine_.get() || cancelled_.load()) return;
  const double elapsed = std::chrono::duration<double>(clock_->now() - started_).count();
  std::size_t start = 0;
  while (start < lines.size()) {
    std::size_t end = lines.find('\n', start);
    // A last piece without a newline is still read as a line.
    if (end == std::string_view::npos) end = lines.size();
    const std::string_view line = lines.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const auto record = recordOfLine(line, elapsed);
    if (record.is_null()) continue;
    if (const auto delegate = delegate_.lock()) delegate->versionRestoreDidReceiveData(record);
  }
}

void VersionRestoreController::getError(std::string_view text, VelmorProcessLib& OfEngine) {
  // Error text can come in several pieces, so it is appended and judged at the end.
  if (&OfEngine == engine_.get() && !text.empty()) errorText_.append(text);
}

void VersionRestoreController::processFinishedOfEngine(VelmorProcessLib& runner) {
  // The exchange makes the end count once, and an engine other than the current one is ignored.
  if (&runner != engine_.get() || !restoring_.exchange(false)) return;
  // Released before the delegate is looked at, so the secret files do not outlive the run when the
  // delegate is gone.
  secrets_.reset();
  const auto delegate = delegate_.lock();
  if (!delegate) return;
  // Checked before the status and the error text, because a stopped utility may well leave either
  // behind.
  if (cancelled_.load()) return delegate->versionRestoreDidCancel();
  const int status = runner.terminationStatus();
  // Error text alone makes a failure, even with status 0.
  if (!errorText_.empty() || status != 0) {
    std::string text = errorText_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Used when the utility wrote nothing but line ends or nothing at all; status 23 gives "The
    // version restore ended with status 23."
    if (text.empty()) text = platform::format("The version restore ended with status %d.", status);
    return delegate->versionRestoreDidFinish(text);
  }
  delegate->versionRestoreDidFinish(std::nullopt);
}

}  // namespace velmor::daemon
