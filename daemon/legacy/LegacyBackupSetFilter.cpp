/*
 * Splits each batch of paths into those kept for the backup and those left out. load() condenses
 * the account's rule tables into three flags and one list of keys; filter() answers from these
 * first and asks considered() only about a path they do not settle. The skipped paths are those of
 * the last filter() call, while the unlistable paths and the excluded count grow over the object's
 * life.
 */
#include "daemon/legacy/LegacyBackupSetFilter.h"

#include <algorithm>
#include <unordered_set>

#include "common/foundation/StringExtensions.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace {

std::vector<std::string> selectedKeys(const platform::PlistDict& dict) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dict)
    if (value.boolValue(false)) keys.push_back(key);
  return keys;
}

}  // namespace

LegacyBackupSetFilter::LegacyBackupSetFilter(std::string userName, std::string profileName, Options options)
    : options_(options) {
  // Only names the account; until load() runs, noRules_ is true and filter() keeps every path
  // without a line break.
  rules_.setUserName(userName);
  rules_.setProfileName(profileName);
}

void LegacyBackupSetFilter::load() {
  rules_.initializeExcludeDictionary();
  const auto defaults = selectedKeys(rules_.mDefaultDict());
  const auto users = selectedKeys(rules_.mUserDict());
  tableKeys_ = defaults;
  tableKeys_.insert(tableKeys_.end(), users.begin(), users.end());
  for (const auto& [key, value] : rules_.mUserPartialFilenameDict()) tableKeys_.push_back(key);
  // Unselected default rules still count here, unselected user rules do not: one default entry,
  // even switched off, sends each batch past the shortcut for no rules.
  noRules_ = rules_.mDefaultDict().empty() && users.empty() && rules_.mUserPartialFilenameDict().empty();
  coversAll_ = rules_.hasRootStarInExcludeList();
  defaultRoot_ = std::find_if(defaults.begin(), defaults.end(),
                              [](const std::string& k) { return k == "/" || k == "*"; }) != defaults.end();
}

bool LegacyBackupSetFilter::hasLineBreak(std::string_view path) {
  return path.find('\n') != std::string_view::npos || path.find('\r') != std::string_view::npos;
}

bool LegacyBackupSetFilter::considered(const std::string& path, const LinkOf& linkOf) {
  if (rules_.shouldExcludeUserFile(path)) return false;
  if (options_.excludeHidden && isChildOfHiddenFolder(path)) return false;
  if (rules_.shouldExcludeDefaultFile(path)) return false;
  if (options_.skipLinks && path.find("Backups.backupdb") == std::string::npos) {
    // A true or false from the caller settles it; only nullopt, or no callback, goes to the
    // controller's own test.
    const std::optional<bool> seen = linkOf ? linkOf(path) : std::nullopt;
    if (seen ? *seen : VelmorOperationFileExcludeController::shouldExcludeSymbolicLink(path)) return false;
  }
  return true;
}

std::vector<std::string> LegacyBackupSetFilter::filter(const std::vector<std::string>& batch, const LinkOf& linkOf) {
  skipped_.clear();
  std::vector<std::string> kept;
  kept.reserve(batch.size());
  // Whatever the rules say, a line break would split a list line in two.
  const auto listable = [this](const std::string& path) {
    if (!hasLineBreak(path)) return true;
    unlistable_.push_back(path);
    return false;
  };
  // Tested before the increment, so with traceEveryTenth the 1st, 11th and 21st filtrations are
  // traced.
  if (!rules_.mUserPartialFilenameDict().empty() && trace_ &&
      (!options_.traceEveryTenth || filtrations_ % 10 == 0)) {
    trace_("Files/Folders exclusion based on full/partial name:");
    for (const auto& key : tableKeys_) trace_(key);
    trace_("");
  }
  if (!rules_.mUserPartialFilenameDict().empty()) ++filtrations_;

  if (noRules_) {
    for (const auto& path : batch)
      if (listable(path)) kept.push_back(path);
    return kept;
  }
  if (coversAll_) {
    // The count follows the skipped entries, not the paths: a covered batch of 500 adds 1 here and
    // 500 in the other branch.
    if (options_.rootStarAsOneEntry) {
      if (!batch.empty()) skipped_.push_back(batch.front());
    } else {
      skipped_ = batch;
    }
    excludedCount_ += skipped_.size();
    return kept;
  }
  const std::unordered_set<std::string> keys(tableKeys_.begin(), tableKeys_.end());
  std::unordered_set<std::string> seen;
  const std::string volumes = platform::Paths::volumesRoot();
  for (const auto& path : batch) {
    const bool inVolumes = path.starts_with(volumes);
    // Keys match only as whole paths here. A path already kept from this batch counts as skipped
    // when it comes again.
    if ((defaultRoot_ && !inVolumes) || keys.count(path) || seen.count(path)) {
      skipped_.push_back(path);
      continue;
    }
    if (!listable(path)) {
      skipped_.push_back(path);
      continue;
    }
    if (!considered(path, linkOf)) {
      skipped_.push_back(path);
      continue;
    }
    seen.insert(path);
    kept.push_back(path);
  }
  excludedCount_ += skipped_.size();
  return kept;
}

}  // namespace velmor::daemon
