/*
 * Reads an account's login details into one record and hands out copies of it. Loading works on a
 * local record and uses only its arguments, so it needs no lock; the mutex guards just the swap
 * and the copy. A reader therefore sees either the old record or the new one, never a mix of two
 * accounts.
 */
#include "daemon/legacy/SignedInAccountData.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/scheduler/SchedulerFiles.h"

namespace velmor::daemon {

namespace {

std::optional<std::string> text(const platform::PlistDict& details, const char* key) {
  const auto found = details.find(key);
  if (found == details.end()) return std::nullopt;
  return found->second.stringValue();
}

}  // namespace

SignedInAccountData::SignedInAccountData() = default;
SignedInAccountData::SignedInAccountData(Sources sources) : sources_(std::move(sources)) {}

SignedInAccountData::Record SignedInAccountData::load(const std::optional<platform::PlistDict>& details,
                                                      const Sources& sources) {
  Record record;
  if (!details) return record;
  record.gVelmorUserName = text(*details, "VelmorUsername").value_or("");
  record.guserName = text(*details, "DunmeerUserName").value_or("");
  record.gUserAtServer = text(*details, "UserAtServer").value_or("");
  record.gServerName = text(*details, "serverName").value_or("");

  const std::string account = sources.isVelmorApplication ? record.gVelmorUserName : record.guserName;
  // The name is checked first because it becomes part of file paths below; an account that fails
  // stays a plain one, with mEncoded false.
  const bool storageService = isValidAccountName(account) &&
                              (sources.isZTSUser ? sources.isZTSUser(account) : [&] {
                                const auto file = ConfiguredPath::forKey("ZtsUserDetails", {account});
                                return file && SchedulerFiles::exists(*file);
                              }());
  if (storageService)
    if (const auto key = ConfiguredPath::forKey("EncKeyPath", {account}))
      record.mEncoded = SchedulerFiles::exists(*key + "ENCL");

  // The keychain items of the console user come first; the details' older values only without one.
  const LoginSecrets secrets(sources.keychain);
  const std::string user = sources.consoleUserName ? sources.consoleUserName() : std::string();
  const auto item = [&](std::string_view key) -> std::optional<std::string> {
    // With no console user or no valid name the keychain is not asked, and the values of the
    // details are used.
    if (user.empty() || !isValidAccountName(record.gVelmorUserName)) return std::nullopt;
    return secrets.secret(user, record.gVelmorUserName, key);
  };
  const auto scrambled = [&](const char* key) -> std::optional<std::string> {
    if (const auto value = text(*details, key)) return decryptedString(*value);
    return std::nullopt;
  };
  const auto accountPassword = [&]() -> std::optional<std::string> {
    if (auto kept = item("VelmorPassword")) return kept;
    return scrambled("VelmorPassword");
  };
  // Four sources are tried in turn: the encoded keychain item, the scrambled encoded value, the
  // plain keychain item, then the clear text of the details. The first one present wins, and an
  // empty string is the last resort.
  if (record.mEncoded) {
    if (auto encoded = item("EPassword")) record.gPasswordString = *encoded;
    else if (auto old = scrambled("EPassword")) record.gPasswordString = *old;
    else if (auto kept = item("Password")) record.gPasswordString = *kept;
    else record.gPasswordString = text(*details, "Password").value_or("");
  } else {
    record.gPasswordString = accountPassword().value_or("");
  }
  // The scripts get the account password even when mEncoded is set and gPasswordString holds
  // another form.
  record.scriptPassword = accountPassword().value_or("");
  return record;
}

void SignedInAccountData::setUserData(const std::optional<platform::PlistDict>& details) {
  // Loading may read the keychain and the disk, so it is done before the lock is taken and readers
  // wait only for the move.
  Record record = load(details, sources_);
  std::lock_guard lock(mutex_);
  record_ = std::move(record);
}

SignedInAccountData::Record SignedInAccountData::record() const {
  std::lock_guard lock(mutex_);
  return record_;
}

}  // namespace velmor::daemon
