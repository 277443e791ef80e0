#include "daemon/console/AccountFacts.h"

#include <sys/stat.h>

#include <cctype>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Keychain.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace account_facts_detail {

// A key file holds one short entry.
constexpr off_t kMaxKeyFileBytes = 64 * 1024;

}  // namespace account_facts_detail

bool AccountFacts::isDefaultKeySetForUser(std::string_view account) {
  using account_facts_detail::kMaxKeyFileBytes;
  const auto path = RecordDatabasePaths::forAccount("DefaultKeyPath", account);
  if (!path) return false;
  struct stat folder {};
  if (::stat(platform::Paths::parent(*path).c_str(), &folder) != 0) return false;
  const platform::SecureFile::Fd fd = platform::SecureFile::openForReading(*path);
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != folder.st_uid ||
      st.st_size > kMaxKeyFileBytes)
    return false;
  const auto bytes = platform::SecureFile::readAll(fd.get(), static_cast<std::size_t>(kMaxKeyFileBytes));
  if (!bytes) return false;
  const auto root = platform::PropertyList::parse(*bytes);
  const platform::PlistDict* entries = root ? root->asDict() : nullptr;
  if (!entries) return false;
  const auto it = entries->find(std::string(account));
  return it != entries->end() && it->second.isString() && it->second.stringValue() == "DEFAULT";
}

bool AccountFacts::isW2Account(std::string_view account, std::string_view consoleUser) {
  if (account.empty() || !velmor::isValidAccountName(consoleUser)) return false;
  const auto profile = platform::ProfileFiles::forUser(consoleUser);
  if (!profile) return false;
  const std::string relative = DKLocalizedString("LastUserLoginDetailsFilePath");
  if (relative.empty() || relative == "LastUserLoginDetailsFilePath") return false;
  const std::string path = platform::Paths::standardize(
      relative.front() == '/' ? relative : platform::Paths::join(profile->home, relative));
  const auto details = platform::ProfileFiles::readDictionary(*profile, path);
  if (!details) return false;
  const auto it = details->find(std::string(account));
  return it != details->end() && it->second.isString() && it->second.stringValue().starts_with("www.");
}

bool AccountFacts::isMagicFileExists() {
  const auto path = ConfiguredPath::forKey("MagicFile");
  struct stat st {};
  return path && ::lstat(path->c_str(), &st) == 0;
}

std::optional<std::string> AccountFacts::passwordForAccount(std::string_view account, std::string_view consoleUser) {
  if (!consoleUser.empty())
    if (auto secret = platform::Keychain().password(consoleUser, kPasswordService, account); secret && !secret->empty())
      return secret;
  const auto stored = RecordDatabaseDetails::valueForKey(account, "Password");
  if (!stored || !stored->isString() || stored->stringValue().empty()) return std::nullopt;
  std::string clear = velmor::decryptedString(stored->stringValue());
  if (clear.empty()) return std::nullopt;
  return clear;
}

}  // namespace velmor::daemon
