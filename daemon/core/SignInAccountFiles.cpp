#include "daemon/core/SignInAccountFiles.h"

#include <nlohmann/json.hpp>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::optional<SignInAccountFiles::Request> SignInAccountFiles::ofMessage(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto found = data.find("signInFiles");
  if (found == data.end() || !found->is_object()) return std::nullopt;
  auto flag = [&](const char* key) {
    const auto it = found->find(key);
    return it != found->end() && it->is_boolean() && it->get<bool>();
  };
  return Request{flag("offlineLogin"), flag("rsyncSwitch")};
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
  // The account is back on this computer after another one adopted it.
  for (const char* key : {"EmailNotificationAccountCanceledFilePath", "MachineAdoptStatus"}) {
    if (const auto marker = ConfiguredPath::forKey(key, {account})) platform::SecureFile::remove(*marker);
  }
  if (request.rsyncSwitch) {
    if (const auto marker = ConfiguredPath::forKey("RsyncSwitchFile"))
      platform::SecureFile::writeAtomically(*marker, "", 0644);
  }
}

}  // namespace velmor::daemon
