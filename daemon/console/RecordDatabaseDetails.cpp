/*
 * Each call resolves the account to its property-list path and then reads or rewrites that file
 * through LockedPlist. The lookups build on one another: boolForKey asks valueForKey, which loads
 * the whole dictionary through read. setValue wraps its single change for setValues, so both
 * setters share one write path. An account whose path cannot be resolved reads as absent, and
 * writes to it are dropped.
 */
#include "daemon/console/RecordDatabaseDetails.h"

#include <sys/stat.h>

#include "daemon/console/RecordDatabasePaths.h"
#include "platform/LockedPlist.h"

namespace velmor::daemon {

bool RecordDatabaseDetails::exists(std::string_view account) {
  const auto path = RecordDatabasePaths::details(account);
  struct stat st {};
  // lstat does not follow links, so a symbolic link or a directory at the path counts as no
  // details file.
  return path && ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<platform::PlistDict> RecordDatabaseDetails::read(std::string_view account) {
  const auto path = RecordDatabasePaths::details(account);
  if (!path) return std::nullopt;
  return platform::LockedPlist::read(*path);
}

std::optional<platform::PlistValue> RecordDatabaseDetails::valueForKey(std::string_view account,
                                                                       std::string_view key) {
  const auto details = read(account);
  if (!details) return std::nullopt;
  const auto it = details->find(std::string(key));
  if (it == details->end()) return std::nullopt;
  return it->second;
}

// Null stands for a missing file or key, so an absent detail and one switched off look the same.
bool RecordDatabaseDetails::isYes(const platform::PlistValue* value) { return value && value->boolValue(); }

bool RecordDatabaseDetails::boolForKey(std::string_view account, std::string_view key) {
  const auto value = valueForKey(account, key);
  return isYes(value ? &*value : nullptr);
}

void RecordDatabaseDetails::setValue(std::string_view account, std::string_view key,
                                     std::optional<platform::PlistValue> value) {
  setValues(account, {{std::string(key), std::move(value)}});
}

void RecordDatabaseDetails::setValues(
    std::string_view account, const std::vector<std::pair<std::string, std::optional<platform::PlistValue>>>& changes) {
  const auto path = RecordDatabasePaths::details(account);
  if (!path) return;
  platform::LockedPlist::update(
      *path,
      [&](platform::PlistDict& root) {
        // Changes apply in list order, so for a repeated key the last entry wins.
        for (const auto& [key, value] : changes) {
          if (value)
            root[key] = *value;
          else
            root.erase(key);
        }
      },
      {.mode = 0660, .sharedGroup = true, .createWhenMissing = false});
}

}  // namespace velmor::daemon
