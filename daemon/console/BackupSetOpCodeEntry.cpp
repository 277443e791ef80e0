#include "daemon/console/BackupSetOpCodeEntry.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "daemon/console/RecordDatabasePaths.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace pending_update_detail {

constexpr platform::LockedPlist::Options kShared{.mode = 0660, .sharedGroup = true, .createWhenMissing = true};

// The file lies in the daemon's own state folder, which may not have been made yet.
void makeParent(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(platform::Paths::parent(path), ec);
}

std::vector<std::string> usersOf(const platform::PlistDict& root) {
  std::vector<std::string> users;
  const auto it = root.find("Users");
  if (it == root.end() || !it->second.isArray()) return users;
  for (const auto& value : *it->second.asArray())
    if (value.isString()) users.push_back(value.stringValue());
  return users;
}

}  // namespace pending_update_detail

using namespace pending_update_detail;

bool BackupSetOpCodeEntry::exists() {
  const auto path = RecordDatabasePaths::pendingUpdate();
  struct stat st {};
  return path && ::lstat(path->c_str(), &st) == 0;
}

std::vector<std::string> BackupSetOpCodeEntry::users() {
  const auto path = RecordDatabasePaths::pendingUpdate();
  if (!path) return {};
  const auto root = platform::LockedPlist::read(*path);
  return root ? usersOf(*root) : std::vector<std::string>{};
}

std::optional<platform::PlistDict> BackupSetOpCodeEntry::entryForAccount(std::string_view account) {
  const auto path = RecordDatabasePaths::pendingUpdate();
  if (!path) return std::nullopt;
  const auto root = platform::LockedPlist::read(*path);
  if (!root) return std::nullopt;
  const auto it = root->find(std::string(account));
  if (it == root->end() || !it->second.isDict()) return std::nullopt;
  return *it->second.asDict();
}

void BackupSetOpCodeEntry::removeUser(std::string_view account) {
  const auto path = RecordDatabasePaths::pendingUpdate();
  if (!path) return;
  makeParent(*path);
  platform::LockedPlist::update(
      *path,
      [&](platform::PlistDict& root) {
        platform::PlistArray kept;
        if (const auto it = root.find("Users"); it != root.end() && it->second.isArray())
          for (const auto& value : *it->second.asArray())
            if (!(value.isString() && value.stringValue() == account)) kept.push_back(value);
        root["Users"] = std::move(kept);
      },
      kShared);
}

void BackupSetOpCodeEntry::addUser(std::string_view account, std::string_view opCode,
                                   const std::vector<std::string>& backupSet) {
  const auto path = RecordDatabasePaths::pendingUpdate();
  if (!path || account.empty()) return;
  makeParent(*path);
  platform::LockedPlist::update(
      *path,
      [&](platform::PlistDict& root) {
        const auto users = usersOf(root);
        if (std::find(users.begin(), users.end(), account) != users.end()) return;
        platform::PlistValue& list = root["Users"];
        if (!list.isArray()) list = platform::PlistArray{};
        list.asArray()->push_back(std::string(account));
        // An account named like the list key keeps only its place in the list.
        if ((opCode == "bckp" || opCode == "dscn") && account != "Users") {
          platform::PlistArray paths(backupSet.begin(), backupSet.end());
          root[std::string(account)] =
              platform::PlistDict{{"OpCode", std::string(opCode)}, {"backupset", std::move(paths)}};
        }
      },
      kShared);
}

}  // namespace velmor::daemon
