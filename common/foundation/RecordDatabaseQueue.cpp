#include "common/foundation/RecordDatabaseQueue.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/LockedPlist.h"

namespace velmor {

std::vector<std::string> RecordDatabaseQueue::usersOf(const platform::PlistDict& root) {
  std::vector<std::string> users;
  const auto it = root.find("Users");
  if (it == root.end() || !it->second.isArray()) return users;
  for (const auto& value : *it->second.asArray())
    if (value.isString()) users.push_back(value.stringValue());
  return users;
}

bool RecordDatabaseQueue::queueAccount(platform::PlistDict& root, std::string_view account, std::string_view opCode,
                                       const std::vector<std::string>& backupSet) {
  if (account.empty()) return false;
  const auto users = usersOf(root);
  if (std::find(users.begin(), users.end(), account) != users.end()) return false;
  platform::PlistValue& list = root["Users"];
  if (!list.isArray()) list = platform::PlistArray{};
  list.asArray()->push_back(std::string(account));
  // An account named like the list key keeps only its place in the list.
  if ((opCode == "bckp" || opCode == "dscn") && account != "Users") {
    platform::PlistArray paths(backupSet.begin(), backupSet.end());
    root[std::string(account)] = platform::PlistDict{{"OpCode", std::string(opCode)}, {"backupset", std::move(paths)}};
  }
  return true;
}

bool RecordDatabaseQueue::queueAccountInFile(const std::string& path, std::string_view account,
                                             std::string_view opCode, const std::vector<std::string>& backupSet,
                                             bool createWhenMissing) {
  struct stat st {};
  if (!createWhenMissing && ::lstat(path.c_str(), &st) != 0) return false;
  const platform::LockedPlist::Options shared{.mode = 0660, .sharedGroup = true, .createWhenMissing = createWhenMissing};
  return platform::LockedPlist::update(
      path, [&](platform::PlistDict& root) { queueAccount(root, account, opCode, backupSet); }, shared);
}

}  // namespace velmor
