/*
 * Turns a key of the configured paths, and for most calls an account name, into a file or folder
 * path. Per-account lookups go through forAccount, the machine-wide ones straight to
 * ConfiguredPath. Apart from privateKeyFile, no call here tests whether the resulting path exists.
 */
#include "daemon/console/RecordDatabasePaths.h"

#include <sys/stat.h>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Paths.h"

namespace velmor::daemon {

std::optional<std::string> RecordDatabasePaths::forAccount(std::string_view key, std::string_view account) {
  // The name becomes part of a path, so it is checked before it is filled in; callers pass the
  // nullopt on, or an empty string in privateKeyFile.
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey(key, {account});
}

std::string RecordDatabasePaths::privateKeyFile(std::string_view account) {
  const auto path = forAccount("EncryptionKeyPath", account);
  struct stat st {};
  if (!path || ::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return *path;
}

std::optional<std::string> RecordDatabasePaths::folder(std::string_view account) {
  return forAccount("LDBFolder", account);
}

std::optional<std::string> RecordDatabasePaths::recordDatabase(std::string_view account) {
  const auto f = folder(account);
  if (!f) return std::nullopt;
  // The name can be joined unchanged because folder has already refused an invalid one; account
  // "acct1" gives acct1.dk inside its folder.
  return platform::Paths::join(*f, std::string(account) + ".dk");
}

std::optional<std::string> RecordDatabasePaths::details(std::string_view account) {
  return forAccount("LDBDetailsFilePath", account);
}

std::optional<std::string> RecordDatabasePaths::pendingUpdate() { return ConfiguredPath::forKey("BGFilePath"); }

std::optional<std::string> RecordDatabasePaths::mergeFolder(std::string_view account) {
  return forAccount("LDBMergeFolderPath", account);
}

std::optional<std::string> RecordDatabasePaths::tempFolder(std::string_view account) {
  return forAccount("LDBTempFolderPath", account);
}

std::optional<std::string> RecordDatabasePaths::quotaFile(std::string_view account) {
  return forAccount("UserDetailsPath", account);
}

std::optional<std::string> RecordDatabasePaths::applicationRoot() {
  return ConfiguredPath::forKey("ApplicationRootFolderPath");
}

}  // namespace velmor::daemon
