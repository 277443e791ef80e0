#include "daemon/core/SignInAccountFiles.h"

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace sign_in_files_detail {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder of an account file, made without following a link where it should be. An existing folder
// keeps its mode.
bool accountFolderMade(const std::string& file) {
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return true;
  std::filesystem::create_directories(folder.parent_path(), ec);
  return platform::SecureFile::createFolderInFolder(folder.parent_path().string(), folder.filename().string(), 0755)
      .ok();
}

}  // namespace sign_in_files_detail

std::optional<SignInAccountFiles::Request> SignInAccountFiles::ofMessage(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto found = data.find("signInFiles");
  if (found == data.end() || !found->is_object()) return std::nullopt;
  auto flag = [&](const char* key) {
    const auto it = found->find(key);
    return it != found->end() && it->is_boolean() && it->get<bool>();
  };
  auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = found->find(key);
    if (it == found->end() || !it->is_string()) return std::nullopt;
    std::string value = it->get<std::string>();
    if (value.size() > kMaxTextBytes) return std::nullopt;
    for (const unsigned char c : value)
      if (c < 0x20 || c == 0x7f) return std::nullopt;
    return value;
  };
  Request request;
  request.offlineLogin = flag("offlineLogin");
  request.rsyncSwitch = flag("rsyncSwitch");
  request.storageService = flag("storageService");
  request.plan = text("plan");
  request.accountType = text("accountType");
  return request;
}

void SignInAccountFiles::update(std::string_view account, const Request& request,
                                const std::shared_ptr<platform::Clock>& clock) {
  if (!isValidAccountName(account)) return;
  ScheduledBackupFailureRecord(clock).startRecordAtSignIn(account);
  // An offline sign-in has not asked the service, so the account may still be cancelled.
  if (!request.offlineLogin) {
    if (const auto marker = ConfiguredPath::forKey("AccountCanceledFilePath", {account}))
      platform::SecureFile::remove(*marker);
  }
  // The e-mail count of a cancelled account goes, and so does the mark of this computer's adoption by
  // another one: the account is signed in here again.
  for (const char* key : {"EmailNotificationAccountCanceledFilePath", "MachineAdoptStatus"}) {
    if (const auto marker = ConfiguredPath::forKey(key, {account})) platform::SecureFile::remove(*marker);
  }
  auto writeText = [](const char* key, std::string_view account, const std::string& value) {
    const auto path = ConfiguredPath::forKey(key, {account});
    if (path && sign_in_files_detail::accountFolderMade(*path))
      platform::SecureFile::writeAtomically(*path, value, 0644);
  };
  if (request.plan) writeText("PlanFilePath", account, *request.plan);
  if (request.accountType) writeText("AccountTypeFilePath", account, *request.accountType);
  // Written once, never changed.
  if (const auto mark = ConfiguredPath::forKey("ZtsUserDetails", {account});
      request.storageService && mark && !sign_in_files_detail::exists(*mark) &&
      sign_in_files_detail::accountFolderMade(*mark))
    platform::SecureFile::writeAtomically(
        *mark, platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{{"isZuzUser", "1"}})), 0644);
  // The account's own marker: no sign-in sets one for the machine.
  if (request.rsyncSwitch) writeText("RsyncSwitchFile", account, "");
}

}  // namespace velmor::daemon
