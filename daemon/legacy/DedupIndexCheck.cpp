#include "daemon/legacy/DedupIndexCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/apphelpers/DedupFileIndexData.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/foundation/VelmorUserData.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/managers/DedupSyncCheck.h"
#include "platform/AsUser.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace index_check_detail {

std::string textOf(const platform::PlistDict& dict, const char* key) {
  const auto found = dict.find(key);
  return found == dict.end() ? std::string() : found->second.stringValue();
}

platform::ProfileFiles::Profile filesProfile(const OperationProfile& profile) {
  return {platform::Paths::standardize(profile.home), profile.uid, profile.gid};
}

// The tail of a file the profile's user (or root) owns, opened without following a link; nullopt when it
// is missing, refused or no regular file.
std::optional<std::string> readOwnedTail(const OperationProfile& profile, const std::string& path,
                                         std::size_t limit) {
  platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != profile.uid && st.st_uid != 0))
    return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  const std::size_t start = size > limit ? size - limit : 0;
  std::string text(size - start, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pread(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  // A cut answer begins inside a line: that line is not whole.
  if (start > 0) {
    const std::size_t lf = text.find('\n');
    text.erase(0, lf == std::string::npos ? text.size() : lf + 1);
  }
  return text;
}

// Makes the account's folder (and those above it) as the profile's user, mode 0700 where it is new.
bool makeFolderAsUser(const OperationProfile& profile, const std::string& folder) {
  std::vector<std::string> levels;
  for (std::string at = folder; at.size() > profile.home.size() && at != "/"; at = platform::Paths::parent(at))
    levels.insert(levels.begin(), at);
  const auto result = platform::AsUser::run(profile.name, [&levels] {
    for (const auto& level : levels) {
      if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return 1;
    }
    struct stat st {};
    return ::lstat(levels.empty() ? "/" : levels.back().c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : 1;
  });
  return result.succeeded();
}

}  // namespace index_check_detail

DedupIndexCheck::DedupIndexCheck(Environment environment) : env_(std::move(environment)) {}

std::shared_ptr<platform::DispatchQueue> DedupIndexCheck::queue() const {
  return env_.queue ? env_.queue : platform::DispatchQueue::global();
}

void DedupIndexCheck::dispatchPerformSyncCheck(platform::PlistDict details, std::string profile) {
  queue()->async([self = shared_from_this(), details = std::move(details), profile = std::move(profile)] {
    self->performSyncCheck(details, profile);
  });
}

void DedupIndexCheck::dispatchCallForPerformSyncCheck(std::string account, std::string profile) {
  queue()->asyncAfter(kLoginDelay, [self = shared_from_this(), account = std::move(account),
                                    profile = std::move(profile)] { self->callForPerformSyncCheck(account, profile); });
}

std::optional<platform::PlistDict> DedupIndexCheck::lastLoginDetails(const OperationProfile& profile) {
  const std::string relative = DKLocalizedString("LastUserLoginDetailsFilePath");
  if (relative.empty() || relative == "LastUserLoginDetailsFilePath" || relative.front() == '/') return std::nullopt;
  return ProfileFileReader::readDictionary(profile, platform::Paths::join(profile.home, relative));
}

std::optional<std::string> DedupIndexCheck::lastCreateTimePath(const std::string& home, const std::string& account) {
  if (!isValidAccountName(account)) return std::nullopt;
  // The account's folder, where the backup's index check reads the file too.
  const auto folder = ConfiguredPath::forKey("UserFolder", {home, account});
  if (!folder) return std::nullopt;
  return platform::Paths::join(*folder, std::string(kLastCreateTimeFile));
}

void DedupIndexCheck::callForPerformSyncCheck(const std::string& account, const std::string& profile) {
  const auto owner = env_.profileFor(profile);
  if (!owner) return;
  const auto details = lastLoginDetails(*owner);
  if (!details || index_check_detail::textOf(*details, "Username") != account) return;
  performSyncCheck(*details, profile);
}

void DedupIndexCheck::performSyncCheck(const platform::PlistDict& details, const std::string& profile) {
  const auto owner = env_.profileFor(profile);
  const std::string account = index_check_detail::textOf(details, "Username");
  env_.trace("call performSyncCheck for creating LastCreateTime.txt");
  if (!owner || !isValidAccountName(account)) return;
  {
    std::lock_guard lock(mutex_);
    if (!running_.insert(account).second) return;
  }
  check(details, *owner);
  std::lock_guard lock(mutex_);
  running_.erase(account);
}

void DedupIndexCheck::check(const platform::PlistDict& details, const OperationProfile& profile) {
  using namespace index_check_detail;
  const std::string account = textOf(details, "Username");
  const auto target = lastCreateTimePath(profile.home, account);
  if (!target) return;
  // An empty file holds no time: it counts as missing and is made again.
  const auto stored = platform::ProfileFiles::readText(filesProfile(profile), *target);
  if (stored && !stored->empty()) return;
  env_.trace(platform::format("LastCreateTime not exist for user : %@ profile %@", account, profile.name));

  VelmorUserData record;
  record.setUserName(account);
  OperationAccountRecord::setServerRootAndDeviceID(record);
  const std::string deviceId = record.deviceID();
  if (deviceId.empty()) return;
  runUtility(profile, account, details, deviceId, platform::Paths::parent(*target), *target);
}

void DedupIndexCheck::runUtility(const OperationProfile& profile, const std::string& account,
                                 const platform::PlistDict& details, const std::string& deviceId,
                                 const std::string& folder, const std::string& target) {
  using namespace index_check_detail;
  if (!makeFolderAsUser(profile, folder)) {
    env_.trace(platform::format("The folder %@ of the index check cannot be made", folder));
    return;
  }
  // Keychain first; the scrambled values of the details only when its items are missing.
  VelmorUserData record;
  const std::string port = env_.portOf(profile.name);
  OperationAccountRecord::fillFromLoginDetails(record, details, port.empty() ? "443" : port, profile);
  OperationAccountRecord::applyKeychainSecrets(record, profile, account);

  const platform::SecureFile::Owner fileOwner{profile.uid, profile.gid};
  UtilitySecretFiles secrets(folder, fileOwner);
  std::string error;
  DedupSyncCheck::Input input;
  const auto password = secrets.write("password", record.encodedPwd(), error);
  std::optional<std::string> keyFile;
  const std::string key = record.encodedPrivKey();
  struct stat st {};
  if (!key.empty() && key.front() == '/' && ::stat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    keyFile = key;  // a key kept as a file: the utility reads it with the user's rights
  else
    keyFile = secrets.write("key", key, error);
  if (!password || !keyFile) {
    env_.trace(platform::format("The index check's secret files cannot be written: %@", error));
    return;
  }
  input.executable = ConfiguredPath::forKey("ExecuterPathDedupZTS").value_or("");
  input.port = record.port();
  input.fileIndex = DKUtility::getFileIndexForDedupUser(account).value_or("0");
  input.deviceId = deviceId;
  input.outputPath = platform::format("%@/%@_OutData.txt", folder, std::string(kWorkName));
  input.errorPath = platform::format("%@/%@_ErrorData.txt", folder, std::string(kWorkName));
  const auto proxy = ProxyController::initWithProxyDetailsFilePath(ConfiguredPath::forKey("ProxySetting"));
  if (const std::string argument = proxy.proxyArgument(); argument != "--proxy=") input.proxy = argument;
  input.proxyEnvironment = proxy.proxyEnvironmentFor(profile.name);
  input.userName = account;
  input.server = textOf(details, "serverName");
  input.passwordFile = *password;
  input.keyFile = *keyFile;
  // An answer left by an earlier check must not be read as this one's.
  platform::SecureFile::remove(input.outputPath);
  platform::SecureFile::remove(input.errorPath);

  VDCommandExcecuter command;
  command.setCommandString(input.executable);
  command.setCommandArguments(DedupSyncCheck::checksumArgumentsForOutPutFilePath(input));
  command.setEnvironment(input.proxyEnvironment);
  command.setUser(profile.name);
  command.shouldShowprogress(false);
  std::optional<std::string> standardError;
  pid_t pid = 0;
  command.excecute(standardError, pid);

  // Whatever the error file holds, the answer is read once the file is there.
  if (readOwnedTail(profile, input.errorPath, 0)) {
    const auto answer = readOwnedTail(profile, input.outputPath, kAnswerTailBytes);
    if (const auto time = answer ? lastRecreateTime(*answer) : std::nullopt) {
      const auto now = platform::ProfileFiles::readText(filesProfile(profile), target);
      if (!now || now->empty()) {
        env_.trace("parseIndexResponse creating LastCreateTime.txt");
        if (const int failed = platform::ProfileFiles::writeAtomically(filesProfile(profile), target, *time))
          env_.trace(platform::format("LastCreateTime.txt cannot be written (errno %d)", failed));
      }
    }
  }
  platform::SecureFile::remove(input.outputPath);
  platform::SecureFile::remove(input.errorPath);
}

std::optional<std::string> DedupIndexCheck::lastRecreateTime(std::string_view answer) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= answer.size();) {
    const std::size_t lf = answer.find('\n', at);
    const std::size_t stop = lf == std::string_view::npos ? answer.size() : lf;
    lines.push_back(answer.substr(at, stop - at));
    at = stop + 1;
  }
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->size() < kShortestLine) continue;
    DedupFileIndexData record;
    if (DKSYNCParser::ParseLineStr(*line, record, 0) == DKSYNCParser::kParsed && !record.last_recreate_time().empty())
      return record.last_recreate_time();
  }
  return std::nullopt;
}

}  // namespace velmor::daemon
