/*
 * Sorts pages of upload records into in-sync, skipped and queued ones, writes the queued ones to
 * list files for two engines and builds the progress message of an in-sync file. A page goes
 * through writeBackupsetToOperationsFileForUpload, which fills two line vectors, adds the counts
 * and hands each filled vector to writeList. The counters are shared state under mutex_; hooks run
 * with that lock released, so a hook may ask for counters(). synchedFileProgress works from its
 * argument alone.
 */
#include "daemon/legacy/LegacyUploadLists.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/LegacyListFileWriter.h"
#include "daemon/legacy/LegacyOutputParser.h"
#include "daemon/managers/VelmorDBFetchBackupProcessFileCreator.h"
#include "platform/Format.h"

namespace velmor::daemon {

LegacyUploadLists::LegacyUploadLists(int userType, Hooks hooks) : userType_(userType), hooks_(std::move(hooks)) {}

bool LegacyUploadLists::isListable(std::string_view path) {
  return !path.empty() && !LegacyListFileWriter::holdsLineBreak(path);
}

std::string LegacyUploadLists::recordLine(const Record& record) {
  return VelmorDBFetchBackupProcessFileCreator::createFilePathWithChecksumValue(record);
}

// Types 1 and 2 both get the long line once a checksum is known; type 0 gets the bare path even
// with one.
std::string LegacyUploadLists::listLine(const Record& record, int userType) {
  if (userType == kUserTypeStorage || record.checksumValue.empty()) return record.filePath;
  return recordLine(record);
}

void LegacyUploadLists::countInSync(const Record& record) {
  {
    std::lock_guard lock(mutex_);
    ++counters_.listed;
    ++counters_.inSync;
    // A negative size counts as 0: cast directly, -1 would add 2^64 - 1 to the sum.
    counters_.syncedBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(record.fileSize, 0));
  }
  hooks_.synced(record);
}

// Lines alternate from engine one anew in each call: of five listable records, 1, 3 and 5 go to
// engine one, 2 and 4 to engine two. A page with one listable record leaves engine two without a
// list.
void LegacyUploadLists::writeBackupsetToOperationsFileForUpload(const std::vector<Record>& records) {
  std::vector<std::string> listA;
  std::vector<std::string> listB;
  listA.reserve(records.size() / 2 + 1);
  listB.reserve(records.size() / 2 + 1);
  // The listed records' counts, added under one lock when the call ends (or is cancelled).
  std::uint64_t listed = 0;
  std::uint64_t queuedBytes = 0;
  // The exchange resets listed, so a repeated call adds nothing twice. A page of in-sync or
  // skipped records alone leaves nothingQueued as it was.
  const auto addCounts = [&] {
    if (listed == 0) return;
    std::lock_guard lock(mutex_);
    if (userType_ == kUserTypeDedup) {
      counters_.nothingQueued = false;
      counters_.queuedBytes += queuedBytes;
    }
    counters_.listed += std::exchange(listed, 0);
    queuedBytes = 0;
  };
  for (const Record& record : records) {
    if (hooks_.cancelled()) return addCounts();
    // A record without a status is not taken as backed up and goes on to be listed. This test
    // comes before the name test, so a backed-up file with a line break in its name counts as in
    // sync, not as skipped.
    if (userType_ == kUserTypeDedup && record.backupStatus && *record.backupStatus == 0) {
      countInSync(record);
      continue;
    }
    if (!isListable(record.filePath)) {
      // Shown with its breaks escaped: the warning stays one line.
      std::string shown = record.filePath;
      for (std::size_t at = shown.find_first_of("\n\r"); at != std::string::npos; at = shown.find_first_of("\n\r", at))
        shown.replace(at, 1, shown[at] == '\n' ? "\\n" : "\\r");
      hooks_.warn(platform::format("A file name holding a line break cannot be listed for upload: %@", shown));
      std::lock_guard lock(mutex_);
      ++counters_.skipped;
      continue;
    }
    if (userType_ == kUserTypeDedup) queuedBytes += static_cast<std::uint64_t>(std::max<std::int64_t>(record.fileSize, 0));
    (listed++ % 2 == 0 ? listA : listB).push_back(listLine(record, userType_));
  }
  addCounts();
  // The counts are in place before writeList can start an engine. An empty vector uses up no list
  // number.
  if (!listA.empty()) writeList(listA, 1);
  if (!listB.empty()) writeList(listB, 2);
}

void LegacyUploadLists::writeList(const std::vector<std::string>& lines, int engine) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    // Taken before anything can fail, so a list that cannot be written leaves a gap and its number
    // is not used again.
    number = counters_.nextList++;
  }
  if (hooks_.writeList) return hooks_.writeList(lines, engine);
  const auto path = hooks_.listPath ? hooks_.listPath(number) : std::nullopt;
  if (!path) {
    hooks_.warn(platform::format("No list file can be named for list %llu", static_cast<unsigned long long>(number)));
    return;
  }
  // An engine's list lives as long as its run: written whole (never seen half-written), not synced.
  const auto written = LegacyListFileWriter::writeFile(*path, lines, std::nullopt, platform::SecureFile::Sync::unsynced);
  if (!written.ok) {
    hooks_.warn(platform::format("The list file %@ cannot be written", *path));
    return;
  }
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    // The flag is set after a successful write, so when an engine's first list fails, its next
    // written list starts it. The exchange under the lock lets just one thread see false;
    // fireEngine then runs unlocked.
    bool& started = engine == 1 ? counters_.engine1Started : counters_.engine2Started;
    start = !std::exchange(started, true);
  }
  if (start) hooks_.fireEngine(engine, *path);
}

LegacyUploadLists::Counters LegacyUploadLists::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

nlohmann::json LegacyUploadLists::synchedFileProgress(const ProgressFacts& f) {
  // A total of 0 gives 0 %, not a division by zero.
  const double divisor = f.total == 0 ? 2147483648.0 : static_cast<double>(f.total);
  // Capped so that f.total - cumulative below cannot wrap around: with 1,200 transferred of 1,000,
  // shown is 1,000 and nothing remains.
  const std::uint64_t shown = std::min(f.transferred, f.total);
  const double percentage = std::min(100.0, static_cast<double>(shown) / divisor * 100.0);
  const std::uint64_t cumulative = percentage < 100.0 ? shown : f.total;
  const std::int64_t elapsed = std::max<std::int64_t>(f.elapsedSeconds, 1);
  // Pauses do not count towards the estimate; 90 seconds elapsed with 100 paused give 0, not a
  // negative time.
  const std::int64_t active = std::max<std::int64_t>(elapsed - f.pausedSeconds, 0);
  const std::int64_t remaining = LegacyOutputParser::calculateEstimatedTime(
      static_cast<double>(f.total - cumulative), static_cast<double>(cumulative), active);
  const auto clock = [](std::int64_t seconds) {
    return DKUtility::timeDisplayFormatHour(static_cast<int>(seconds / 3600), static_cast<int>(seconds % 3600 / 60),
                                            static_cast<int>(seconds % 60));
  };
  char percentText[32];
  // Rounded to whole percent, so 99.6 shows as 100 while cumulative still holds the smaller sum.
  std::snprintf(percentText, sizeof percentText, "%.0f", percentage);
  nlohmann::json data{
      {"filename", f.path},
      {"filesize", DKUtility::formatedFileSizeAsString(f.size)},
      {"tansferMode", f.transferMode},
      {"Remotefilesize", f.size},
      {"percentage", percentText},
      {"RemotePercentage", percentText},
      {"cumulativetransfersize", DKUtility::formatedFileSizeAsString(f.transferred)},
      {"totalsize", DKUtility::formatedFileSizeAsString(f.total)},
      {"RemoteTotalSize", std::to_string(f.total)},
      {"RemoteCumulativeSize", std::to_string(cumulative)},
      {"estimatedTime", clock(remaining)},
      {"elapsedtime", clock(elapsed)},
      {"UserName", f.userName},
  };
  if (f.total != 0)
    data["transferSpeed"] = DKUtility::formatedFileSizeAsString(cumulative) + " out of " +
                            DKUtility::formatedFileSizeAsString(f.total);
  if (f.progressStarted) data["showPercentage"] = "Yes";
  // The listing may run ahead of the known total: 10 in total and 12 listed give 12 files.
  const std::int64_t files = f.totalFiles == 0 || f.totalFiles < f.listedFiles ? f.listedFiles : f.totalFiles;
  std::int64_t left = files - f.completedFiles;
  if (left < 0 && !f.localBackup) left = 0;
  // The controller takes the run's file count from every record that names a file.
  data["totalFileCount"] = std::to_string(files);
  data["currentFilePercent"] = "100";
  data["dedupCompletedFiles"] = std::to_string(f.completedFiles);
  data["dedupRemainingFiles"] = std::to_string(left);
  return data;
}

}  // namespace velmor::daemon
