#include "daemon/core/LegacyLocalIndex.h"

#include <charconv>

#include "daemon/core/ListingFeed.h"

namespace velmor::daemon {

platform::PlistDict LegacyLocalIndex::indexRecord(const nlohmann::json& record) {
  platform::PlistDict out = ListingFeed::localRecord(record);
  // The older engine's record shows "filesize" as the user reads it; its bytes are "Remotefilesize".
  const auto bytes = record.is_object() ? record.find("Remotefilesize") : record.end();
  if (bytes != record.end() && bytes->is_string()) {
    const std::string& text = bytes->get_ref<const std::string&>();
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (!text.empty() && error == std::errc() && end == text.data() + text.size()) out["filesize"] = text;
  }
  return out;
}

bool LegacyLocalIndex::bind(const ZTSLocalOperationController::IndexRun& run) {
  const ClientUser& account = run.account;
  const LDBDetailsValues details{account.UserName(), account.LoggedUserName(), account.ZTSServerIP(),
                                 account.WebServerIP(), run.isZTSUser, account.isDefaultKey()};
  auto bound = ListingFeed::localBinding(run.volume, account.UserName(), run.mpcName, details);
  if (!bound) return false;
  // The run copies as the profile's user; the index tells only of files that user can see.
  bound->sourceReader = platform::FileIdentity::User::forName(run.profile);
  if (!bound->sourceReader || !manager_->setCoreOperationUserObject(*bound)) return false;
  return true;
}

void LegacyLocalIndex::addBackedUpFile(const nlohmann::json& record) { manager_->addBackedUpFile(indexRecord(record)); }

void LegacyLocalIndex::backupOperationFinished() {
  manager_->setMIsLocalBackupRunning(false);
  // What the run sent and no batch took yet is written now.
  manager_->addFilesToDB();
}

}  // namespace velmor::daemon
