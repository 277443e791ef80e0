#include "daemon/console/AccountFacts.h"

#include <sys/stat.h>

#include <cctype>

#include "common/foundation/StringExtensions.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Keychain.h"
#include "platform/LockedPlist.h"

namespace velmor::daemon {

namespace account_facts_detail {

bool isRemovedCharacter(unsigned char c) {
  static constexpr std::string_view kRemoved = "$%^`~!#&*()[]?;<>'\" \t\r\n";
  return kRemoved.find(static_cast<char>(c)) != std::string_view::npos;
}

// ASCII characters kept at the ends: letters, digits and the symbols (non-ASCII bytes count as letters).
bool isKeptAtEnd(unsigned char c) {
  if (c >= 0x80) return true;
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kSymbols = "+<=>|$^`~";
  return kSymbols.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace account_facts_detail

std::string AccountFacts::getRemoteFolderName(std::string_view computerName) {
  using namespace account_facts_detail;
  std::string name(computerName);
  // A trailing "(word)", with the blanks before it.
  std::size_t end = name.find_last_not_of(" \t");
  if (end != std::string::npos && name[end] == ')') {
    const std::size_t open = name.rfind('(', end);
    if (open != std::string::npos && name.find(')', open) == end) name.erase(open);
  }
  std::string kept;
  for (const char c : name)
    if (!isRemovedCharacter(static_cast<unsigned char>(c))) kept += c;
  std::size_t first = 0;
  while (first < kept.size() && !isKeptAtEnd(static_cast<unsigned char>(kept[first]))) ++first;
  std::size_t last = kept.size();
  while (last > first && !isKeptAtEnd(static_cast<unsigned char>(kept[last - 1]))) --last;
  return kept.substr(first, last - first);
}

bool AccountFacts::isDefaultKeySetForUser(std::string_view account) {
  const auto path = RecordDatabasePaths::forAccount("DefaultKeyPath", account);
  if (!path) return false;
  const auto root = platform::LockedPlist::read(*path);
  if (!root) return false;
  const auto it = root->find(std::string(account));
  return it != root->end() && it->second.isString() && it->second.stringValue() == "DEFAULT";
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
