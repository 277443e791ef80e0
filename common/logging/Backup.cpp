/*
 * Turns an account's settings into a command line for the storage utility, or for rsync through
 * the local tunnel, runs it and reduces the outcome to 0 or -1. BackupData() takes the running
 * flag, prepares the secret files, gets an Invocation from the builder of the object's form and
 * hands it to RunVDZTSCommand(). The builders only fill an error text, so BackupData() reports
 * refusals, while RunVDZTSCommand() reports failures of the program itself. In a local daemon run
 * the builder also stores originPath_, which the output parser reads afterwards, so building has
 * to come before running.
 */
#include "common/logging/Backup.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/FileTransferData.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/http/ProxyController.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/LocalBackupRecorder.h"
#include "common/logging/UtilitySecretFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace {

// Empty pieces are dropped, so leading, trailing and doubled slashes make no difference: "/a//b/"
// gives "a" and "b", and "/" gives an empty list.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream stream(path);
  for (std::string part; std::getline(stream, part, '/');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Joins the half-open range [from, to). An empty range gives "" rather than "/", and the indexes
// are not checked, so "to" must not exceed parts.size().
std::string joinComponents(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string path;
  for (std::size_t i = from; i < to; ++i) path += "/" + parts[i];
  return path;
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char may hold for non-ASCII bytes.
std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Text of nothing but blanks and line breaks becomes empty, so an error file holding just a
// newline counts as no error.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Tells a key given as a path from one given as text: a value that does not begin with "/" is
// never opened, and one that does must also open for reading.
bool isExistingFile(const std::string& path) {
  return !path.empty() && path.front() == '/' && platform::SecureFile::openForReading(path).valid();
}

// Removes each argument equal to the whole text; a longer option that merely begins with it stays.
void removeArgument(std::vector<std::string>& arguments, std::string_view argument) {
  std::erase(arguments, std::string(argument));
}

}  // namespace

// The nick name, device ID, tunnel port and delegate are not passed here; they keep their defaults
// unless the caller sets them before BackupData().
std::unique_ptr<Backup> Backup::initWith(std::string program, std::string userName, std::string password,
                                         std::string port, std::string serverIP, std::string errorFiles,
                                         std::string backupSetPath, std::string serverPath, bool isSSL,
                                         bool isZTSUser, bool isDefaultKey,
                                         std::optional<std::string> privateKeyPath, bool backupType, Form form) {
  std::unique_ptr<Backup> run(new Backup());
  run->form_ = form;
  run->SetPort(std::move(port));
  run->SetServerIP(std::move(serverIP));
  run->SetUserName(std::move(userName));
  run->SetPassword(std::move(password));
  run->SetBackupSetPath(std::move(backupSetPath));
  run->SetErrorFiles(std::move(errorFiles));
  run->SetDunmeerExecutorPath(std::move(program));
  run->SetIsUseSSL(isSSL);
  run->SetServerPath(std::move(serverPath));
  run->SetZTSUser(isZTSUser);
  run->SetDefaultKeyFlag(isDefaultKey);
  run->SetPrivateKeyPath(std::move(privateKeyPath));
  run->setUploadLogFlag(true);
  run->setThumbnailUploadFlag(false);
  run->setMIsLocalBackup(backupType);
  return run;
}

// Searches from the front: for user "ann", "/home/ann/Mac1/Docs" gives "/Mac1/Docs". A path that
// ends in the user name gives an empty string, which is a found result and not nullopt.
std::optional<std::string> Backup::originPath(const std::string& serverPath, const std::string& userName) {
  const auto parts = components(serverPath);
  const auto it = std::find(parts.begin(), parts.end(), userName);
  if (it == parts.end()) return std::nullopt;
  return joinComponents(parts, static_cast<std::size_t>(it - parts.begin()) + 1, parts.size());
}

// Cuts the path one component after the last one equal to the user name. For "ann",
// "/Volumes/Disk/ann/Mac1/Docs" has five parts and the match lies two from the end, so index is 5
// - 1 - 2 = 2 and parts 0 to 3 give "/Volumes/Disk/ann/Mac1".
std::optional<std::string> Backup::portableDestination(const std::string& serverPath, const std::string& userName) {
  const auto parts = components(serverPath);
  if (parts.empty()) return std::nullopt;
  // No machine folder follows the user name here, so the name is appended once more:
  // "/Volumes/ann" leads to "/Volumes/ann/ann". This early return also keeps index + 2 below
  // within parts.size().
  if (parts.back() == userName) return platform::Paths::standardize(serverPath) + "/" + userName;
  const auto last = std::find(parts.rbegin(), parts.rend(), userName);
  if (last == parts.rend()) return std::nullopt;
  const std::size_t index = parts.size() - 1 - static_cast<std::size_t>(last - parts.rbegin());
  return joinComponents(parts, 0, index + 2);
}

// Without a delegate the text is dropped, and the caller learns of the failure only from the -1 of
// BackupData().
void Backup::reportError(const std::string& error) {
  if (delegate_ != nullptr) delegate_->errorOccuredDuringOperation(error);
}

// Not a pure builder: a local run may replace serverPath_ and sets originPath_. The secret files
// it writes belong to the caller's set, which must outlive the program's run.
std::optional<Backup::Invocation> Backup::buildInvocation(const std::string& listFile, const std::string& devicePath,
                                                          UtilitySecretFiles& secrets, std::string& error) {
  Invocation run;
  const std::string filesArgument = platform::format("--files-from=%@", listFile);
  const std::string tempArgument = platform::format("--temp=%@", platform::Paths::parent(listFile));
  const std::string errorArgument =
      platform::format("--errlog-from=%@", platform::Paths::standardize(errorFiles_));
  // The lower-case name goes into the remote operands only. Key lookups and the search for the
  // account's folder in a path use userName_ as given.
  const std::string user = lowerAscii(userName_);

  if (!isZTS_) {
    // The older accounts' plain rsync protocol carries file data and its login in clear: only the tunnel.
    if (!isSSL_) {
      error = kPlainRsyncRefused;
      return std::nullopt;
    }
    run.arguments = {"--relative", "-z", "--compress", "-v", "-t", "--inplace", "--bwlimit=32765",
                     "--timeout=900", tunnelPort_ != 0 ? "--port=" + std::to_string(tunnelPort_)
                                                     : platform::format("--port=%@", DKLocalizedString("NonSSLPort")),
                     // "--": the module's operand begins with the account's name, which may begin with "-".
                     "--progress", "--block-size=30720", filesArgument, "--", backupSetPath_,
                     SSLTunnelConfiguration::moduleThroughTunnel(user) + serverPath_};
    // The password travels beside the argument list, not in it; RunVDZTSCommand() hands it to the
    // executer.
    run.rsyncPassword = password_;
    // Returns before the flag removals at the end, which have nothing to do here: this list holds
    // neither "--backup-log" nor "--thumbnail".
    return run;
  }

  const ProxyController proxy =
      ProxyController::initWithProxyDetailsFilePath(platform::Paths::standardize(DKLocalizedString("ProxySetting")));
  const std::string proxyArgument = proxy.proxyArgument();
  // The proxy environment goes with both destinations, whereas the proxy argument is added to the
  // remote list alone.
  run.environment = proxy.proxyEnvironment();

  // User "ann", server "host1" and path "/Mac1" give "ann@host1::home/Mac1". It is built before a
  // local run may swap serverPath_, so it keeps the server path while "--portable-dest" follows
  // the device path.
  const std::string destination = platform::format("%@@%@::home%@", user, serverIP_, serverPath_);
  const auto keyFile = DKUtility::privateKeyFileForUser(userName_);
  // Decides whether a remote run gets "--encode" and a password file; a local run gets both in any
  // case.
  const bool encodedKey = keyFile && keyFile->encoded;

  // The private key, for accounts with a key of their own: a key file given by path, else the key text
  // (given, or the account's stored key) in a 0600 file of this run.
  std::string keyArgument;
  if (!isDefaultKey_) {
    std::string keyPath;
    if (isExistingFile(privateKey_)) {
      keyPath = privateKey_;
    } else {
      std::optional<std::string> key =
          privateKey_.empty() ? DKUtility::privateKeyEncodedStringForUser(userName_) : privateKey_;
      if (!key) {
        error = kMissingPrivateKey;
        return std::nullopt;
      }
      const auto written = secrets.write("key", *key, error);
      if (!written) return std::nullopt;
      keyPath = *written;
    }
    keyArgument = platform::format("--pvt-key=%@", keyPath);
  }
  // Called on demand, so the password reaches the disk only in runs whose arguments name the file.
  auto passwordArgument = [&]() -> std::optional<std::string> {
    const auto written = secrets.write("password", password_, error);
    if (!written) return std::nullopt;
    return platform::format("--password-file=%@", *written);
  };

  if (!isLocal_) {
    std::optional<std::string> passwordFile;
    if (encodedKey) {
      passwordFile = passwordArgument();
      if (!passwordFile) return std::nullopt;
    }
    run.arguments = {"--backup-log", "--relative", "--timeout=90", encodedKey ? "--encode" : ""};
    if (passwordFile) run.arguments.push_back(*passwordFile);
    run.arguments.push_back(port_);
    if (!isDefaultKey_) run.arguments.push_back(keyArgument);
    for (const std::string& argument : {errorArgument, std::string("--thumbnail"), proxyArgument, tempArgument,
                                        filesArgument, backupSetPath_, destination})
      run.arguments.push_back(argument);
    if (!nickName_.empty()) {
      run.arguments.push_back(platform::format("--nick-name=%@", nickName_));
      run.arguments.push_back(platform::format("--device-id=%@", deviceID_));
    }
    if (!encodedKey) std::erase(run.arguments, std::string());
  } else {
    // Has to precede the two searches below, which look for the account's folder in the device
    // path when a nick name is set. The new value stays in the object after the run.
    if (!nickName_.empty()) serverPath_ = devicePath;
    const auto origin = originPath(serverPath_, userName_);
    const auto portable = portableDestination(serverPath_, userName_);
    // Both searches look for the same component, so they fail together; testing both covers the
    // two dereferences that follow.
    if (!origin || !portable) {
      error = kNoPortableDestination;
      return std::nullopt;
    }
    originPath_ = *origin;
    const auto passwordFile = passwordArgument();
    if (!passwordFile) return std::nullopt;
    // "--def-local" states the key kind outright: 1 for the default key, 0 for an own key, whose
    // "--pvt-key" argument is then added below.
    run.arguments = {"--encode", "--no-versions", isDefaultKey_ ? "--def-local=1" : "--def-local=0", *passwordFile,
                     platform::format("--portable-dest=%@", *portable), "--portable", "--no-relative",
                     "--xml-output", "--enc-opt", "--add-progress", "--timeout=120", port_};
    if (!isDefaultKey_) run.arguments.push_back(keyArgument);
    for (const std::string& argument :
         {std::string("--thumbnail"), tempArgument, filesArgument, backupSetPath_, destination})
      run.arguments.push_back(argument);
  }
  // The lists name the optional options up front and the flags take them out again. The local list
  // has no "--backup-log", so this removal changes nothing there.
  if (!uploadFlag_) removeArgument(run.arguments, "--backup-log");
  if (!thumbnail_) removeArgument(run.arguments, "--thumbnail");
  return run;
}

int Backup::BackupData(const std::string& listFile, const std::string& devicePath) {
  // exchange() tests and sets in one atomic step, so of two threads only one gets past. The loser
  // returns before Done exists and therefore cannot clear the winner's flag.
  if (running_.exchange(true)) return -1;
  // Clears the flag on every way out. Declared before secrets, it is destroyed after it, so a new
  // run is let in only once this run's secret set is gone.
  struct Done {
    std::atomic<bool>& running;
    ~Done() { running = false; }
  } done{running_};
  const std::string workFolder = platform::Paths::parent(listFile);
  // Comes before this run's own secret set is made, so it cannot meet the files written below.
  UtilitySecretFiles::sweep(workFolder);
  UtilitySecretFiles secrets(workFolder);
  std::string error;
  if (form_ == Form::application) {
    // The files must exist first because the builder puts their paths into "--o=" and "--e=". On
    // failure makeRunFiles() has already cleaned up after itself.
    if (!makeRunFiles()) {
      reportError(kNoRunFiles);
      return -1;
    }
    const auto invocation = buildApplicationInvocation(listFile, secrets, error);
    const int result = invocation ? RunVDZTSCommand(*invocation) : -1;
    if (!invocation) reportError(error);
    // Must follow the run, since RunVDZTSCommand() reads the error file by this path. From here on
    // outFilePath() and errorFilePath() are empty.
    removeRunFiles();
    return result;
  }
  const auto invocation = buildInvocation(listFile, devicePath, secrets, error);
  if (!invocation) {
    DKBackupProgressLogger::progressLogger().logDaemonTrace(
        platform::format("Upload of %@ not started: %@", listFile, error), true);
    reportError(error);
    return -1;
  }
  return RunVDZTSCommand(*invocation);
}

int Backup::RunVDZTSCommand(const Invocation& invocation) {
  // Replaces the executer of an earlier run, so a pointer taken from Command() before this line no
  // longer holds.
  command_ = std::make_unique<VDCommandExcecuter>();
  command_->setCommandString(executorPath_);
  command_->setCommandArguments(invocation.arguments);
  command_->setPassword(invocation.rsyncPassword);
  command_->setEnvironment(invocation.environment);
  command_->shouldShowprogress(false);

  std::optional<std::string> standardError;
  pid_t pid = 0;
  const std::optional<std::string> output = command_->excecute(standardError, pid);
  const platform::ProcessResult result = command_->lastResult();

  // Done before the outcome is judged, so files stored before a later failure are still recorded.
  if (output && isLocal_) parseServerOutputAndUpdateDB(*output);

  // The outcome is the exit status and the error file; standard error is only a diagnostic.
  std::string error;
  // The application's runs report in their own "--e=" file; one that cannot be read is no success.
  const bool ownErrorFile = form_ == Form::application && isZTS_;
  platform::SecureFile::Status errorStatus;
  const auto errorText =
      platform::SecureFile::readAll(ownErrorFile ? errorFilePath_ : platform::Paths::standardize(errorFiles_),
                                    platform::SecureFile::kListFileBytes, &errorStatus);
  if (errorText) {
    error = trimmed(*errorText);
  } else if (ownErrorFile || errorStatus.error != ENOENT) {
    // A missing shared error file means no errors; one that is there but unreadable (too large, refused) does
    // not.
    error = "The storage utility's error file could not be read";
  }
  if (standardError && !standardError->empty())
    DKBackupProgressLogger::progressLogger().logDaemonTrace(
        platform::format("Storage utility diagnostics: %@", trimmed(*standardError)), false);
  if (!output) {
    if (error.empty()) error = standardError.value_or("the storage utility could not be started");
  } else if (!result.succeeded() && error.empty()) {
    // Reached only when the error file gave no text, which otherwise takes precedence. With status
    // 23 and blank standard error the text ends in "status 23".
    error = standardError && !trimmed(*standardError).empty()
                ? trimmed(*standardError)
                : platform::format("The storage utility ended with status %d", result.exitStatus);
  }
  // The text alone decides: status 0 with a line in the error file still answers -1, while
  // standard error of a successful run does not count.
  if (error.empty()) return 0;
  reportError(error);
  return -1;
}

bool Backup::parseServerOutputAndUpdateDB(const std::string& output) {
  std::vector<std::string> lines;
  std::stringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  const auto recorder = LocalBackupRecorder::forUser(userName_);
  // With no recorder for the user nothing is stored, and the answer is still true.
  if (!recorder) return true;
  recorder->setMIsLocalBackupRunning(true);

  // Recorded names start at the account's original path: the machine folder that leads the part after
  // the user name is dropped, as a whole component only.
  std::uint64_t total = 0;
  // Starts at 1 because the first line of output is not treated as a file; empty output skips the
  // loop altogether.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    FileTransferData data;
    if (DKSYNCParser::ParseLineStr(lines[i], data, 0) != DKSYNCParser::kParsed) continue;
    std::uint64_t size = 0;
    try {
      size = data.size() ? std::stoull(*data.size()) : 0;
    } catch (const std::exception&) {
      // A size that is no number or too large for the type counts as 0; the file is recorded all
      // the same.
      size = 0;
    }
    // A running sum, not the final one: files of 1000 and 500 bytes are recorded with totals of
    // 1000 and 1500.
    total += size;
    const std::string mpc = data.mpc().value_or("");
    auto parts = components(originPath_);
    // With originPath_ "/Mac1/Docs" and machine "Mac1" the base becomes "/Docs"; "/Mac10/Docs" is
    // left whole. If nothing remains, the name is joined to "/" instead.
    if (!parts.empty() && !mpc.empty() && parts.front() == mpc) parts.erase(parts.begin());
    const std::string base = joinComponents(parts, 0, parts.size());
    const std::string totalText = DKUtility::formatedFileSizeAsString(total);
    const std::string rate = data.rate_trf().value_or("");
    // Each record describes a finished file, hence the fixed percentage and times and the same
    // text for total and transferred size.
    platform::PlistDict record{
        {"totalFileCount", static_cast<std::int64_t>(lines.size()) - 1},
        {"fileTransferedStatus", "Done"},
        {"encFilename", data.enc_name().value_or("")},
        {"mpcName", mpc},
        {"folderID", data.folder_id().value_or("")},
        {"filename", platform::Paths::join(base.empty() ? "/" : base, data.fname().value_or(""))},
        {"filesize", DKUtility::formatedFileSizeAsString(size)},
        {"tansferMode", " "},
        {"percentage", "100.0"},
        {"totalsize", totalText},
        {"cumulativetransfersize", totalText},
        {"transferSpeed", platform::format("%@ out of %@ (%@/s)", totalText, totalText, rate)},
        {"speed", platform::format("%@/s", rate)},
        {"estimatedTime", "0"},
        {"VersionNumber", data.file_ver().value_or("1")},
        {"elapsedtime", "0"},
        {"showPercentage", "No"},
    };
    recorder->addBackedUpFile(record);
  }
  recorder->setMIsLocalBackupRunning(false);
  recorder->stopDBOperation();
  return true;
}

void Backup::onTaskCompletion() {
  platform::SecureFile::Status status;
  const auto text = platform::SecureFile::readAll(platform::Paths::standardize(errorFiles_),
                                                  platform::SecureFile::kListFileBytes, &status);
  // Passes 1 on for a missing or blank error file and 0 for one with text or one that cannot be
  // read, as RunVDZTSCommand() judges the shared file.
  const bool clean = text ? trimmed(*text).empty() : status.error == ENOENT;
  if (delegate_ != nullptr) delegate_->OperationState(clean ? 1 : 0);
}

}  // namespace velmor
