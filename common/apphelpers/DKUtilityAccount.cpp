#include "common/apphelpers/DKUtilityAccount.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/apphelpers/DKUtilityTexts.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app::DKUtility {
namespace detail_account {

constexpr ApplicationFileId kLoginDetails = 35;
constexpr ApplicationFileId kMultiplePCState = 24;
constexpr ApplicationFileId kDedupStatus = 5;
constexpr ApplicationFileId kAppSettings = 112;
constexpr ApplicationFileId kSyncState = 53;

std::mutex osReleaseMutex;
std::string osReleasePath = "/etc/os-release";

std::optional<platform::PlistDict> dictionaryOfFile(ApplicationFileId id) {
  const std::string path = VDSupportFileManager::vdFileManager().pathForApplicationFile(id);
  if (path.empty()) return std::nullopt;
  return platform::PropertyList::readDictionary(path);
}

std::optional<platform::PlistDict> dictionaryOfKey(std::string_view key, bool normalised) {
  const std::string value = DKLocalizedString(key);
  return platform::PropertyList::readDictionary(normalised ? platform::Paths::standardize(value) : value);
}

const platform::PlistValue* find(const platform::PlistDict& dict, std::string_view key) {
  const auto found = dict.find(std::string(key));
  return found == dict.end() ? nullptr : &found->second;
}

std::string portFilePath() { return platform::Paths::standardize(DKLocalizedString("PortFilePath")); }

}  // namespace detail_account

using detail_account::find;

std::string machineName() { return getRemoteFolderName(currentMachineName()); }

std::string getValidMachineName() { return validateText(currentMachineName()); }

void setOSReleasePathForTesting(std::string path) {
  std::lock_guard lock(detail_account::osReleaseMutex);
  detail_account::osReleasePath = path.empty() ? "/etc/os-release" : std::move(path);
}

std::string getOSVersion() {
  std::string path;
  {
    std::lock_guard lock(detail_account::osReleaseMutex);
    path = detail_account::osReleasePath;
  }
  auto text = platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
  // The system's file is often a link into /usr/lib, which is never followed: read the file it names.
  if (!text && path == "/etc/os-release")
    text = platform::SecureFile::readAll("/usr/lib/os-release", platform::SecureFile::kSmallFileBytes);
  if (!text) return {};
  std::size_t at = 0;
  while (at < text->size()) {
    const std::size_t end = std::min(text->find('\n', at), text->size());
    std::string_view line(text->data() + at, end - at);
    at = end + 1;
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    line.remove_prefix(11);
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
      line = line.substr(1, line.size() - 2);
    return std::string(line);
  }
  return {};
}

bool isPrivateCloud() {
  const auto details = detail_account::dictionaryOfFile(detail_account::kLoginDetails);
  return details && find(*details, "ztssrvrport");
}

std::string getZTSSrvPort() {
  const auto details = detail_account::dictionaryOfFile(detail_account::kLoginDetails);
  const platform::PlistValue* port = details ? find(*details, "ztssrvrport") : nullptr;
  return port ? port->stringValue() : "443";
}

std::optional<std::string> getZTSWebSrvPort() {
  const auto details = detail_account::dictionaryOfFile(detail_account::kLoginDetails);
  const platform::PlistValue* port = details ? find(*details, "ztswebsrvrport") : nullptr;
  if (!port) return std::nullopt;
  return port->stringValue();
}

std::string getWebSvrIP(std::string_view key) {
  const auto details = detail_account::dictionaryOfFile(detail_account::kLoginDetails);
  const platform::PlistValue* value = details ? find(*details, key) : nullptr;
  return value ? value->stringValue() : std::string(key);
}

std::string mpcName() {
  if (const auto state = detail_account::dictionaryOfFile(detail_account::kMultiplePCState)) {
    if (const platform::PlistValue* account = find(*state, User::sharedUser().userName())) {
      if (const platform::PlistDict* entry = account->asDict()) {
        if (const platform::PlistValue* name = find(*entry, "MultipleMacFolderName")) {
          if (!name->stringValue().empty()) return "/" + name->stringValue();
        }
      }
    }
  }
  return "/" + machineName();
}

bool checkDedupStatusFromPlist() {
  const auto status = detail_account::dictionaryOfFile(detail_account::kDedupStatus);
  const platform::PlistValue* value = status ? find(*status, "EnumerationStatus") : nullptr;
  return !(value && value->stringValue() == "0");
}

std::string portParam() {
  if (const auto text = platform::SecureFile::readAll(detail_account::portFilePath(),
                                                      platform::SecureFile::kSmallFileBytes))
    return "--port=" + *text;
  return "--port=" + getZTSSrvPort();
}

bool writePort(std::string_view text) {
  return platform::SecureFile::writeAtomically(detail_account::portFilePath(), text, 0600).ok();
}

bool ShowHiddenFilesKey() {
  const auto settings = detail_account::dictionaryOfFile(detail_account::kAppSettings);
  const platform::PlistValue* account = settings ? find(*settings, User::sharedUser().userName()) : nullptr;
  const platform::PlistDict* entry = account ? account->asDict() : nullptr;
  const platform::PlistValue* flag = entry ? find(*entry, "ShowHiddenFilesKey ") : nullptr;
  return flag && flag->boolValue();
}

bool EnableExcludeHiddenFiles() {
  const auto prefs = detail_account::dictionaryOfKey("MonitorPreferenceFile", true);
  const platform::PlistValue* flag = prefs ? find(*prefs, "enableExcludeHiddenFilesKey") : nullptr;
  return flag && flag->boolValue();
}

bool shouldRunCLUCommand() {
  const auto list = detail_account::dictionaryOfKey("RunCLUCommand", false);
  const platform::PlistValue* flag = list ? find(*list, "shouldRunCLUCommand") : nullptr;
  return flag && flag->intValue() != 0;
}

bool isSyncActivatedForUser() {
  const auto state = detail_account::dictionaryOfFile(detail_account::kSyncState);
  if (!state) return false;
  std::string name = User::sharedUser().userName();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return find(*state, name) != nullptr;
}

}  // namespace velmor::app::DKUtility
