/*
 * Reads and changes the shared list of accounts waiting for a record-database update. Each method
 * asks for the file's path anew and keeps nothing between calls; without a path the readers return
 * empty results and the writers do nothing. Writers make the parent folder first and then leave
 * the change to a locked update, so no caller has to hold a lock.
 */
#include "daemon/console/BackupSetOpCodeEntry.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "common/foundation/RecordDatabaseQueue.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace pending_update_detail {

constexpr platform::LockedPlist::Options kShared{.mode = 0660, .sharedGroup = true, .createWhenMissing = true};

// The file lies in the daemon's own state folder, which may not have been made yet.
void makeParent(const std::string& path) {
  // With the error code the call does not throw, and the result is dropped; a folder that already
  // exists is no error.
  std::error_code ec;
  std::filesystem::create_directories(platform::Paths::parent(path), ec);
}

}  // namespace pending_update_detail

using namespace pending_update_detail;

bool BackupSetOpCodeEntry::exists() {
  const auto path = RecordDatabasePaths::pendingUpdate();
  // lstat() does not follow links, so a symbolic link at this path counts as existing even when
  // its target is gone.
  struct stat st {};
  return path && ::lstat(path->c_str(), &st) == 0;
}

void BackupSetOpCodeEntry::createWhenMissing() {
  const auto path = RecordDatabasePaths::pendingUpdate();
  if (!path || exists()) return;
  makeParent(*path);
  // The callback changes nothing; the call is made for the createWhenMissing option. Entries added
  // by another process since the test above are left alone.
  platform::LockedPlist::update(*path, [](platform::PlistDict&) {}, kShared);
}

std::vector<std::string> BackupSetOpCodeEntry::users() {
  const auto path = RecordDatabasePaths::pendingUpdate();
  if (!path) return {};
  const auto root = platform::LockedPlist::read(*path);
  return root ? RecordDatabaseQueue::usersOf(*root) : std::vector<std::string>{};
}

std::optional<platform::PlistDict> BackupSetOpCodeEntry::entryForAccount(std::string_view account) {
  const auto path = RecordDatabasePaths::pendingUpdate();
  if (!path) return std::nullopt;
  const auto root = platform::LockedPlist::read(*path);
  if (!root) return std::nullopt;
  // Account dictionaries sit beside "Users" at the top level, so the type test matters: the name
  // "Users" finds an array and gives nullopt.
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
        // Collected in a new array because the old one is still being read. Removing "a" from "a",
        // "b", "a" leaves "b"; values that are not strings are kept, and a missing "Users" becomes
        // an empty array.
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
  RecordDatabaseQueue::queueAccountInFile(*path, account, opCode, backupSet, true);
}

}  // namespace velmor::daemon
