/*
 * Does the work that follows an older job: words the transfer counts for the logs, powers the Mac
 * off when asked to, gives restored files to their owner and reads the end of a log.
 * logFileTransferCounts just builds text and corrected counts; writing them is left to the caller.
 * powerAfterScheduledJob reads a user's setting and checkForSystemShutdown acts on a flag it is
 * handed, and neither calls the other. The owner change walks through open folder descriptors
 * instead of full paths, so each step stays tied to the folder already opened.
 */
#include "daemon/legacy/LegacyAfterJob.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/LineLogWriter.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/PowerActions.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

LegacyTransferCountLines LegacyAfterJob::logFileTransferCounts(const LegacyTransferCounts& in) {
  LegacyTransferCountLines out;
  const std::int64_t total = std::max<std::int64_t>(in.total, 0);
  const std::int64_t inSync = std::max<std::int64_t>(in.inSync, 0);
  // Capped at total, so the log cannot claim more files than were considered: total 10 and
  // successes 12 give 10.
  std::int64_t successes = std::min(std::max<std::int64_t>(in.successes, 0), total);
  std::int64_t failures = std::max<std::int64_t>(in.failures, 0);
  // Files that failed verification do not count as backed up: 6 successes with 1 failed
  // verification give 5. The test keeps the result from going below zero.
  if (successes >= in.verificationFailed) successes -= in.verificationFailed;
  const auto both = [&](const std::string& log, const std::string& summary) {
    out.daemonLog.push_back(log);
    out.summary.push_back(summary);
  };
  // The throttle values go to the daemon log and the session file, not to the summary; the current
  // value goes to the session file alone.
  if (!in.restore && in.throttle) {
    const std::string values = "\nBandwidth throttle value - When Mac is in use: " + in.throttle->first +
                               "; When Mac is not in use: " + in.throttle->second + "\n";
    out.daemonLog.push_back(values);
    out.sessionFile.push_back(values);
    out.sessionFile.push_back("Current bandwidth throttle value: " + in.currentThrottle);
  }
  out.sessionFile.push_back("\n" + std::string(50, '-') + "\n");
  if (in.filesExcluded)
    both("Some of the files/folders selected for backup may have been excluded from the operation. To view excluded "
         "files / folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab in Velmor "
         "application.\n",
         "Some of the files/folders selected for backup may have been excluded from the operation. To view excluded "
         "files / folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab in Velmor "
         "application.\n");
  // An in-sync count above total contradicts the line before it, so it is left out, as it is
  // during maintenance.
  const bool inSyncShown = inSync <= total && !in.underMaintenance;
  if (!in.restore) {
    both("Files considered for backup: " + std::to_string(total) + " ",
         "Files considered for backup: " + std::to_string(total) + " ");
    if (inSyncShown) {
      out.daemonLog.push_back("Files already present in your account: " + std::to_string(inSync) + " ");
      // The star points to the footnote added to the summary further down. Both conditions must
      // stay in step, or a star would lack its note or a note its star. The daemon log gets
      // neither.
      const bool starred = in.onlineBackup && !in.continuous && inSync != 0 && in.userType == 0;
      out.summary.push_back(std::string(starred ? "Files already present* in your account: "
                                                : "Files already present in your account: ") +
                            std::to_string(inSync) + " ");
    }
    const std::string size = DKUtility::formatedFileSizeAsString(in.backedUpSize);
    both("Files backed up now: " + std::to_string(successes) + " Size: " + size,
         "Files backed up now: " + std::to_string(successes) + ", Size: " + size + " ");
    if (in.verificationFailed != 0) {
      const std::string note =
          "\nNote: Backup of one or more files has failed due to \"failed verification -- update retained\" error. "
          "This indicates that copies of these files are not present in your account.";
      both(note, note);
    }
  } else {
    both("Files considered for restore: " + std::to_string(total) + " ",
         "Files considered for restore: " + std::to_string(total) + " ");
    if (inSyncShown)
      both("Files already present in the restore location: " + std::to_string(inSync) + " ",
           "Files already present in the restore location: " + std::to_string(inSync) + " ");
    if (successes != 0)
      both("Files restored now: " + std::to_string(successes) + " ",
           "Files restored now: " + std::to_string(successes) + " ");
  }
  // The reported count decides whether a failure line is due; the number itself is then worked out
  // anew. With total 10, inSync 3, 6 successes less 1 failed verification and 1 reported failure,
  // 10 - 5 - 3 gives 2.
  if (failures != 0 && failures <= total && !in.underMaintenance) {
    // The failures are the files neither stored nor found in sync.
    failures = std::max<std::int64_t>(total - successes - inSync, 0);
    if (failures > 0) {
      const std::string what = in.restore ? "Files failed to restore: " : "Files failed to backup: ";
      both(what + std::to_string(failures) + " \n", what + std::to_string(failures) + " ");
    }
  }
  if (!in.restore && in.onlineBackup && in.userType == 0 && !in.continuous && !in.underMaintenance && inSync > 0 &&
      inSync <= total)
    out.summary.push_back(
        "\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup set "
        "items during backup. These files will be included in the 'Files already present' count.");
  if (!in.skippedFiles.empty()) {
    std::string text =
        "Some files inside the bundle/file package have not been considered for backup. It could be because the files "
        "are Mac OS X files or are hidden or the file names contain special characters. We recommend that you "
        "compress (zip) the entire bundle/file package and try backup. Refer below for details.\n";
    for (std::size_t i = 0; i < in.skippedFiles.size(); ++i) {
      // The names were skipped for their line breaks: written escaped, each stays one line of the log.
      std::string name;
      for (const char c : in.skippedFiles[i]) name += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
      text += (i ? "\n" : "") + name;
    }
    out.daemonLog.push_back(text);
    out.sessionFile.push_back(text);
  }
  out.successes = successes;
  out.failures = failures;
  return out;
}

bool LegacyAfterJob::powerAfterScheduledJob(const OperationProfile& profile, std::string_view account) {
  const auto path = ConfiguredPath::forKey("ApplicationUserDefault", {profile.home});
  if (!path) return false;
  const auto all = ProfileFileReader::readDictionary(profile, *path);
  if (!all) return false;
  const auto entry = all->find(std::string(account));
  // A missing account entry, or one that is no dictionary, means false, as do the missing path and
  // the unreadable file before it: without a clear setting the Mac stays on.
  if (entry == all->end() || !entry->second.asDict()) return false;
  // The key ends in a blank, and the lookup matches just an entry spelled the same way.
  const platform::PlistValue* flag = entry->second.find("PowerAfterScheduledJob ");
  return flag && flag->boolValue();
}

bool LegacyAfterJob::checkForSystemShutdown(bool powerAfter, bool continuous, platform::PowerActions* actions,
                                            uid_t jobUser, const std::function<void(const std::string& line)>& writeLine) {
  if (!powerAfter || continuous) return false;
  // Written before powerOff is called, since the machine may be going down afterwards.
  if (writeLine) writeLine(std::string(kShutdownLine));
  return actions && actions->powerOff(jobUser);
}

namespace legacy_after_job_detail {

// Gives the entry of the open folder to owner and, for a folder, everything below it; no link is followed.
std::size_t chownBelow(int folder, const char* name, uid_t owner, int depth) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  std::size_t changed = 0;
  // A group of -1 leaves the group alone. For a link, the link's own owner changes and its
  // target's does not. Entries that already belong to owner are not counted.
  if (st.st_uid != owner && ::fchownat(folder, name, owner, static_cast<gid_t>(-1), AT_SYMLINK_NOFOLLOW) == 0)
    ++changed;
  // Each level keeps a descriptor open during the walk, so the limit bounds both descriptors and
  // recursion. A folder at depth 257 can still change owner, but what lies in it is left as it is.
  if (!S_ISDIR(st.st_mode) || depth > 256) return changed;
  // O_NOFOLLOW makes the open fail if the folder was swapped for a link after fstatat looked at
  // it.
  const int child = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (child < 0) return changed;
  DIR* entries = ::fdopendir(child);
  // Once fdopendir succeeds, closedir closes child too; when it fails, child still belongs to this
  // function and must be closed here.
  if (!entries) {
    ::close(child);
    return changed;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") continue;
    changed += chownBelow(::dirfd(entries), entry->d_name, owner, depth + 1);
  }
  ::closedir(entries);
  return changed;
}

}  // namespace legacy_after_job_detail

std::size_t LegacyAfterJob::changeRestoreLocationPermission(const std::string& location,
                                                             const std::vector<std::string>& selectedNames,
                                                             uid_t owner) {
  // The location is the user's to name: no link on the whole way to it is followed unless root planted it,
  // so a folder swapped for a link after the restore cannot lead root's owner change elsewhere.
  const platform::SecureFile::Fd folder = platform::SecureFile::openFolder(location);
  // Zero also stands for a location that could not be opened, so the caller cannot tell that from
  // nothing to change.
  if (!folder) return 0;
  std::size_t changed = 0;
  for (const std::string& name : selectedNames) {
    // Accepts direct entries of the location: ".." would lead out of the opened folder, and "a/b"
    // would pass through a folder in which links are not checked.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) continue;
    changed += legacy_after_job_detail::chownBelow(folder.get(), name.c_str(), owner, 0);
  }
  return changed;
}

std::string LegacyAfterJob::getUTT8StringFromFile(const std::string& path) {
  return LineLogWriter::getUTT8StringFromFile(path, kLogTailLength);
}

}  // namespace velmor::daemon
