/*
 * Works out how much quota an account uses from its record database and keeps the figure in the
 * account's quota file. updateLDBforSize drives this: doLocalMerge builds a merged copy in the
 * temp folder if change files are waiting, the wrapper measures that copy or the record folder
 * itself, the copy is removed, and the quota file is rewritten under its lock.
 * getQuotaDetailsForUser and updateQuotaDetails read and write the same file for other callers.
 */
#include "daemon/console/RecordDatabaseQuota.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/QuotaCache.h"
#include "common/foundation/StringExtensions.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace quota_detail {

namespace fs = std::filesystem;
constexpr const char* kTotal = "TOTALQUOTASIZE";
constexpr const char* kUsed = "USEDQUOTASIZE";
constexpr double kBytesPerMiB = 1048576.0;

// Uses lstat, so a link counts as present even when its target is gone.
bool quotaPathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string scrambledNumber(double value) { return velmor::QuotaCache::scrambled(value); }

// The change files waiting below F, never those of the merge folder itself.
std::vector<fs::path> waitingChangeFiles(const std::string& folder, const std::string& temp) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error_code overloads report a missing or unreadable folder without throwing; the walk then
  // ends and the files found so far are returned.
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code typeError;
    // The temp folder may lie below the record folder. Without this skip, copies left there by an
    // earlier merge would be collected as waiting changes. The path is standardized because temp
    // already is.
    if (it->is_directory(typeError) && platform::Paths::standardize(it->path().string()) == temp) {
      it.disable_recursion_pending();
      continue;
    }
    // is_regular_file follows links, so the separate is_symlink test is what keeps linked files
    // out.
    if (it->is_regular_file(typeError) && !it->is_symlink(typeError) && it->path().string().ends_with(".dkt"))
      found.push_back(it->path());
  }
  return found;
}

}  // namespace quota_detail

using namespace quota_detail;

double RecordDatabaseQuota::quotaNumber(const platform::PlistValue* value) { return QuotaCache::quotaNumber(value); }

platform::PlistDict RecordDatabaseQuota::getQuotaDetailsForUser(std::string_view account) {
  const auto path = RecordDatabasePaths::quotaFile(account);
  auto root = path ? platform::LockedPlist::read(*path) : std::nullopt;
  // Callers find both size keys even when the file cannot be read.
  if (!root) return {{kTotal, 0.0}, {kUsed, 0.0}};
  const double total = quotaNumber(root->count(kTotal) ? &root->at(kTotal) : nullptr);
  // The converted numbers go into the returned copy only, and the file's other keys come back
  // unchanged. A negative used size such as -3 is returned as 0; the total has no such floor.
  const double used = quotaNumber(root->count(kUsed) ? &root->at(kUsed) : nullptr);
  (*root)[kTotal] = total;
  (*root)[kUsed] = used > 0 ? used : 0.0;
  return *root;
}

void RecordDatabaseQuota::updateQuotaDetails(const platform::PlistDict& details, std::string_view account) {
  const auto path = RecordDatabasePaths::quotaFile(account);
  if (!path) return;
  const auto total = details.find(kTotal);
  const auto used = details.find(kUsed);
  // Details without a used size therefore write 0, whereas details without a total leave the
  // stored total alone.
  const double usedValue = used == details.end() ? 0 : quotaNumber(&used->second);
  platform::LockedPlist::update(
      *path,
      [&](platform::PlistDict& root) {
        // An empty dictionary means the file is new and takes over every entry of the details; an
        // existing file has only its two sizes changed.
        const bool isNew = root.empty();
        if (isNew) root = details;
        if (total != details.end() && !isNew)
          root[kTotal] = total->second.isString() ? total->second : platform::PlistValue(scrambledNumber(total->second.doubleValue()));
        root[kUsed] = scrambledNumber(usedValue > 0 ? usedValue : 0.0);
      },
      {.mode = 0660, .sharedGroup = true, .createWhenMissing = true});
}

// The result tells updateLDBforSize which folder to measure: true for the temp folder, false for
// the record folder.
bool RecordDatabaseQuota::doLocalMerge(std::string_view account) {
  const auto folder = RecordDatabasePaths::folder(account);
  const auto temp = RecordDatabasePaths::tempFolder(account);
  const auto record = RecordDatabasePaths::recordDatabase(account);
  if (!folder || !temp || !record) return false;
  const auto waiting = waitingChangeFiles(*folder, *temp);
  // With nothing waiting the record database is already the full picture, so no copy is made.
  if (waiting.empty()) return false;
  // Clears what an interrupted run may have left, since old change files would otherwise be merged
  // in again.
  platform::SecureFile::remove(*temp);
  std::error_code ec;
  fs::create_directories(*temp, ec);
  ::chmod(temp->c_str(), 0750);
  const std::string name = std::string(account) + ".dk";
  fs::copy_file(*record, platform::Paths::join(*temp, name), fs::copy_options::overwrite_existing, ec);
  for (const auto& file : waiting)
    fs::copy_file(file, platform::Paths::join(*temp, file.filename().string()), fs::copy_options::overwrite_existing,
                  ec);
  velmor::VDDatabaseWrapper wrapper;
  wrapper.setMergeTrace([](const std::string& line) {
    velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, false);
  });
  std::string error;
  // The merge runs on the copies, so the record database and the waiting change files themselves
  // stay as they were.
  wrapper.cleanupDatabaseAtPath(*temp, std::string(account), &error);
  if (!error.empty())
    velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(
        platform::format("doLocalMerge: cleanupDatabaseAtPath Error: %@", error), false);
  return true;
}

void RecordDatabaseQuota::removeLocalMergeFiles(std::string_view account) {
  const auto temp = RecordDatabasePaths::tempFolder(account);
  if (temp && quotaPathExists(*temp)) platform::SecureFile::remove(*temp);
}

void RecordDatabaseQuota::updateLDBforSize(std::string_view account) {
  const auto folder = RecordDatabasePaths::folder(account);
  const auto record = RecordDatabasePaths::recordDatabase(account);
  const auto temp = RecordDatabasePaths::tempFolder(account);
  // Without a record database there is nothing to measure, and the quota file is left alone.
  if (!folder || !record || !temp || !quotaPathExists(*record)) return;
  const bool merged = doLocalMerge(account);
  velmor::VDDatabaseWrapper wrapper;
  std::string error;
  const double bytes = wrapper.usedQuotaForUser(account, merged ? *temp : *folder, std::string(account), "", false, &error);
  // Removed before the error is looked at, so the failing path leaves no merge folder behind
  // either.
  removeLocalMergeFiles(account);
  // Leaving here keeps the number from a failed read from replacing the last good used size.
  if (!error.empty()) {
    velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(
        platform::format("The record database of %@ cannot be read (%@); the used quota stays as it was",
                         std::string(account), error),
        false);
    return;
  }
  // The file holds MiB: 5242880 bytes divided by 1048576 gives 5.0.
  const double used = bytes / kBytesPerMiB;
  const auto path = RecordDatabasePaths::quotaFile(account);
  if (!path) return;
  // One locked rewrite: the total is the file's own at this moment, whatever the application wrote last.
  platform::LockedPlist::update(
      *path,
      [&](platform::PlistDict& root) {
        // A new file starts with a total of 0.0. In an existing one the total is read and stored
        // again in scrambled form, which also converts a plain number.
        if (root.empty()) {
          root[kTotal] = 0.0;
        } else {
          const auto total = root.find(kTotal);
          root[kTotal] = scrambledNumber(quotaNumber(total == root.end() ? nullptr : &total->second));
        }
        root[kUsed] = scrambledNumber(used > 0 ? used : 0.0);
      },
      {.mode = 0660, .sharedGroup = true, .createWhenMissing = true});
}

}  // namespace velmor::daemon
