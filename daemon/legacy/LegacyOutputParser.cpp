/*
 * Turns the output text of one or two engines into counts, session-log lines and progress messages
 * for a job. start clears the state, parse cuts the text into lines, and parseLine reads each into
 * a record, updates the totals and reports through the Sink's callbacks, of which the ones left
 * empty are skipped. Byte totals and file lists are kept per engine in two slots, while the sync
 * list, success count and speed samples are shared by both. newList must be called when an engine
 * begins another list, because the run totals in its lines start again from zero.
 */
#include "daemon/legacy/LegacyOutputParser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/FileTransferData.h"

namespace velmor::daemon {

namespace {

// A field's number; nullopt when absent or no number.
std::optional<double> number(const std::optional<std::string>& field) {
  // strtod reads the leading number and ignores what follows, so "100%" gives 100. Text without a
  // number, infinity and NaN all give nullopt.
  if (!field || field->empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(field->c_str(), &end);
  if (end == field->c_str() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// 2^64: the first count of bytes a 64-bit number cannot hold.
constexpr double kBeyondBytes = 18446744073709551616.0;

// A count of bytes; 0 for none, and for one no file or transfer could have (past 64 bits).
std::uint64_t bytesOf(const std::optional<std::string>& field) {
  // The range is checked before the cast, because converting a double outside the target's range
  // is undefined. A fraction is cut off: "1536.7" gives 1536.
  const auto value = number(field);
  return value && *value > 0 && *value < kBeyondBytes ? static_cast<std::uint64_t>(*value) : 0;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Splits the seconds into hours, minutes and seconds: 3725 gives 1, 2 and 5. Negative values show
// as zero.
std::string hoursMinutesSeconds(std::int64_t seconds) {
  seconds = std::max<std::int64_t>(seconds, 0);
  return DKUtility::timeDisplayFormatHour(static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                                          static_cast<int>(seconds % 60));
}

std::string sizeText(double bytes) {
  // A sum of counts may pass what 64 bits hold.
  const std::uint64_t whole = bytes >= kBeyondBytes ? UINT64_MAX : static_cast<std::uint64_t>(std::max(bytes, 0.0));
  return DKUtility::formatedFileSizeAsString(whole);
}

}  // namespace

LegacyOutputParser::LegacyOutputParser(std::shared_ptr<platform::Clock> clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = platform::Clock::real();
  started_ = clock_->now();
}

// Assigning a fresh parser clears the counts, lists, samples and send times of the previous job at
// once and restarts the elapsed time; only the clock is carried over.
void LegacyOutputParser::start(const LegacyOutputJob& job) {
  const auto clock = clock_;
  *this = LegacyOutputParser(clock);
  job_ = job;
}

// Moves the finished list's bytes into the previous total, so progress does not fall back when the
// next list counts from zero. If a list ended at 300 bytes and the next reports 50, transferred_
// becomes 350. Engine 1 uses slot 0, any other number slot 1.
void LegacyOutputParser::newList(int engine) {
  const int e = engine == 1 ? 0 : 1;
  previousBytes_[e] += sessionBytes_[e];
  sessionBytes_[e] = 0;
  previousSkip_[e] += sessionSkip_[e];
  sessionSkip_[e] = 0;
  engineList_[e].clear();
}

bool LegacyOutputParser::inBackupLists(const std::string& path) const {
  return containsFileInBackupFileLists(path, 1) || containsFileInBackupFileLists(path, 2);
}

// Matches by prefix and by case, and only words that fit the job's direction: "Full Backup" during
// a restore gives an empty kind, whereas the bare "FULL" fits both directions. In-sync words count
// either way.
std::string LegacyOutputParser::transferKind(std::string_view type, bool restore) {
  const auto begins = [&](std::string_view prefix) { return type.starts_with(prefix); };
  if (restore && (begins("FULL") || begins("Full Restore"))) return "[Full Restore]";
  if (restore && (begins("INCREMENTAL") || begins("Incremental Restore"))) return "[Incremental Restore]";
  if (!restore && (begins("FULL") || begins("Full Backup"))) return "[Full Backup]";
  if (!restore && (begins("INCREMENTAL") || begins("Incremental Backup"))) return "[Incremental Backup]";
  if (begins("FILE IN SYNC") || begins("Sync File")) return "[Sync File]";
  return {};
}

// Scales the active time by the bytes left: 60 s for 100 bytes with 300 left gives 180 s. With
// nothing transferred, or under one second left, the answer is 5.
std::int64_t LegacyOutputParser::calculateEstimatedTime(double remaining, double transferred,
                                                        std::int64_t activeSeconds) {
  if (transferred <= 0) return 5;
  const double seconds = static_cast<double>(activeSeconds) * remaining / transferred;
  // Written as a negation so that NaN, which fails every comparison, also ends here and never
  // reaches the cast.
  if (!(seconds >= 1)) return 5;
  if (seconds > 9.0e18) return static_cast<std::int64_t>(9.0e18);
  return static_cast<std::int64_t>(seconds);
}

// The last four characters are the unit. A sample with no known unit repeats the value before it,
// or 0 if it comes first: "2.00MB/s" followed by "junk" averages 2097152 bytes per second. A sum
// of zero gives 51200, or 50 kB/s.
double LegacyOutputParser::averageTransferSpeed(const std::vector<std::string>& samples) {
  double sum = 0;
  double previous = 0;
  for (const std::string& sample : samples) {
    double value = previous;
    if (sample.size() > 4) {
      const std::string_view unit = std::string_view(sample).substr(sample.size() - 4);
      const double multiplier = unit == "kB/s" ? 1024.0 : unit == "MB/s" ? 1048576.0 : unit == "GB/s" ? 1073741824.0 : 0;
      if (multiplier > 0) value = std::strtod(sample.substr(0, sample.size() - 4).c_str(), nullptr) * multiplier;
    }
    sum += value;
    previous = value;
  }
  if (sum == 0 || samples.empty()) return 51200;
  // The average of the samples there are, not of ten.
  return sum / static_cast<double>(samples.size());
}

bool LegacyOutputParser::checkEstimatedTimeRange(double size, double time) {
  if (time <= 1.0) return true;
  // A time is rounded to n, and the size must reach n - 1 GiB: 3.2 falls in the range above 2.5 up
  // to 3.5, so n is 3 and 2 GiB are needed. Times above 12.5 are refused.
  for (int n = 2; n <= 12; ++n)
    if (time > n - 0.5 && time <= n + 0.5) return size >= (n - 1) * 1073741824.0;
  return false;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx; a two-byte
// "é" counts as one.
std::size_t LegacyOutputParser::characters(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// Expects whole lines: nothing of an unfinished last line is kept for the next call. When the text
// ends in a newline, the loop makes one last pass over an empty line.
void LegacyOutputParser::parse(std::string_view text, int engine, LegacyRetryFlags retry, bool cancelled,
                               bool paused, double pausedSeconds, const Sink& sink) {
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // A cancelled job parses nothing more.
    if (cancelled) return;
    if (characters(line) < kMinimumCharacters) continue;
    parseLine(line, engine, retry, cancelled, paused, pausedSeconds, sink);
  }
}

void LegacyOutputParser::finishDeviceLine(const std::string& path, std::uint64_t size, const std::string& kind,
                                          bool cancelled, const Sink& sink) {
  const bool listed = sink.inEngineOneLists && sink.inEngineOneLists(path);
  if (kind == "[Sync File]") {
    // A file in sync adds its size once per path, and not at all when engine one's lists already
    // hold it.
    if (!listed && !syncList_.contains(path)) {
      totalSyncSize_ += size;
      syncList_[path] = size;
    }
    return;
  }
  // A file finishes once, however many finished lines it gets: counted, logged and indexed once.
  shouldSendEmail_ = true;
  // The path is entered before the cancel check below, so a file that finishes after a cancel
  // still counts as a success but gets no session line.
  if (!deviceCounted_.insert(path).second) return;
  ++successCount_;
  const std::string sizeText = DKUtility::formatedFileSizeAsString(size);
  if (!listed && !syncList_.contains(path) && !cancelled && sink.sessionLine) {
    if (job_.restore) {
      sink.sessionLine(kind + " Restored file: " + path + " File Size: " + sizeText);
    } else {
      totalBackedUpSize_ += size;
      sink.sessionLine(kind + " Backed up file: " + path + " File Size: " + sizeText);
    }
  }
  if (!job_.restore && job_.wifiDeviceDestination && sink.deviceIndexRecord) sink.deviceIndexRecord(path, size);
}

void LegacyOutputParser::parseLine(std::string_view line, int engine, LegacyRetryFlags retry, bool cancelled,
                                   bool paused, double pausedSeconds, const Sink& sink) {
  const bool device = job_.deviceBackup;
  // A device backup keeps everything in slot 0, whatever engine number comes with the text.
  const int e = device || engine == 1 ? 0 : 1;
  FileTransferData record;
  if (DKSYNCParser::ParseLineStr(line, record, job_.restore ? 7 : 0) != DKSYNCParser::kParsed) return;
  // A line that names no file is no file's progress.
  if (!record.fname() || record.fname()->empty() || *record.fname() == "(null)") return;
  // The flags belong to the caller and are reached by pointer, so clearing one here is seen there.
  // It is dropped once this engine's retry is no longer in progress.
  if (retry.flag && retry.inProgress && !retry.inProgress[e]) retry.flag[e] = false;

  // Only restores and local backups name the file by its path as it stands; otherwise the slash is
  // put in front: "Users/a/x" becomes "/Users/a/x", the form used as key in the lists.
  const std::string path = job_.restore || job_.localBackup ? *record.fname() : "/" + *record.fname();
  const std::uint64_t size = bytesOf(record.size());
  const std::uint64_t offset = bytesOf(record.offset());
  const std::string kind = transferKind(record.trf_type().value_or(""), job_.restore);
  const double runBytes = static_cast<double>(bytesOf(record.tottrf_sz()));
  // A line for a file already in an engine's list does not change the session figures that newList
  // later adds up.
  if (!inBackupLists(path)) {
    sessionBytes_[e] = runBytes;
    sessionSkip_[e] = static_cast<double>(bytesOf(record.cum_size()));
  }
  const auto percent = number(record.per());
  const bool finished = percent && *percent == 100;
  const std::string fileSizeText = DKUtility::formatedFileSizeAsString(size);
  if (finished && device) {
    finishDeviceLine(path, size, kind, cancelled, sink);
  } else if (finished) {
    // Read before the path is entered below, since afterwards it would always be known. It keeps a
    // backed-up file with repeated finished lines, or one that both engines report, from being
    // counted twice.
    const bool known = inBackupLists(path) || syncList_.contains(path);
    if (kind == "[Sync File]") {
      if (!known) {
        totalSyncSize_ += size;
        if (job_.userType == 2) ++fileInSyncCount_;
        syncList_[path] = size;
      }
    } else if (!known) {
      ++successCount_;
      const std::string time = DKUtility::getSessionLogTime(clock_->systemNow());
      if (job_.restore) {
        if (!cancelled && sink.sessionLine)
          sink.sessionLine(kind + " [" + time + "] Restored file: " + path + " File Size: " + fileSizeText);
      } else {
        totalBackedUpSize_ += size;
        if (!cancelled && sink.sessionLine)
          sink.sessionLine(kind + " [" + time + "] Backed up file: " + path + " File Size: " + fileSizeText);
        engineList_[e][path] = size;
      }
    }
    // The offset is in bytes and the quota in units of 1048576: an offset of 5242880 adds 5.
    if (kind == "[Full Backup]") usedQuota_ = std::max(0.0, usedQuota_ + static_cast<double>(offset) / 1048576.0);
    // Stands outside the check for known files, so files in sync are reported here too.
    if (!job_.restore && !job_.localBackup && sink.backedUp) sink.backedUp(path);
    shouldSendEmail_ = true;
  }
  if (kind != "[Sync File]") {
    transferred_[e] = previousBytes_[e] + runBytes;
  } else {
    ++syncFilesOnTheFly_;
    if (retry.flag && retry.inProgress && !retry.inProgress[e]) retry.flag[e] = false;
  }

  nlohmann::json data = nlohmann::json::object();
  data["filename"] = path;
  data["filesize"] = fileSizeText;
  data["tansferMode"] = kind;
  data["Remotefilesize"] = size;

  // The job's share done: 0 % while the job's size is not known, never above 100 %.
  const double total = static_cast<double>(job_.totalSize);
  // Files in sync count as done. With a total of 1000, 200 in sync and 900 transferred, 1100 is
  // cut to 1000 and shows 100 %. A local backup of unknown size keeps its real figure, which the
  // speed text below shows.
  double done = static_cast<double>(totalSyncSize_) + transferredBytes();
  if (done > total && !(job_.localBackup && total == 0)) done = total;
  const double percentage = total == 0 ? 0 : std::min(100.0, done / total * 100.0);
  // Tests the exact percentage, not the rounded text: 99.6 is shown as "100" but leaves the retry
  // flags of both engines standing.
  if (percentage >= 100 && retry.flag && retry.inProgress)
    for (int i = 0; i < 2; ++i) retry.flag[i] = retry.inProgress[i] = false;
  char percentText[32];
  std::snprintf(percentText, sizeof percentText, "%.0f", percentage);
  char doneText[64];
  std::snprintf(doneText, sizeof doneText, "%.0f", done);
  data["percentage"] = percentText;
  data["RemotePercentage"] = percentText;
  data["cumulativetransfersize"] = sizeText(done);
  data["totalsize"] = sizeText(total);
  data["RemoteTotalSize"] = std::to_string(job_.totalSize);
  data["RemoteCumulativeSize"] = doneText;

  const auto now = clock_->now();
  // At least one second, so a line in the first second still has a time to reckon with. The
  // estimate uses this time less the pauses: 120 s with 30 s paused gives 90.
  const std::int64_t elapsed =
      std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(now - started_).count());
  const std::int64_t active = std::max<std::int64_t>(0, elapsed - static_cast<std::int64_t>(pausedSeconds));

  const std::string rate = trimmed(record.rate_trf().value_or(""));
  std::int64_t estimate = 5;
  if (total != 0) {
    if (!rate.empty()) {
      // The samples form a ring: the list grows until it holds kSpeedSamples entries, then the
      // oldest one is overwritten.
      const std::size_t slot = static_cast<std::size_t>(sampleCounter_ % static_cast<std::int64_t>(kSpeedSamples));
      if (slot < samples_.size())
        samples_[slot] = rate;
      else
        samples_.push_back(rate);
      ++sampleCounter_;
    }
    // A restore that is still searching does not state a total yet.
    data["transferSpeed"] = job_.restore && !job_.searchFinished ? std::string("Calculating ...")
                                                                 : sizeText(done) + " out of " + sizeText(total);
    estimate = calculateEstimatedTime(total - done, done, active);
  } else {
    data["transferSpeed"] = sizeText(done) + " out of " + sizeText(job_.localBackup ? done : total);
    // Without a total nothing can be scaled, so these arguments give the fixed 5 seconds.
    estimate = calculateEstimatedTime(0, 0, active);
  }
  data["RemoteTransferSpeed"] = rate;
  data["estimatedTime"] = hoursMinutesSeconds(estimate);
  data["elapsedtime"] = hoursMinutesSeconds(elapsed);
  data["UserName"] = job_.account;
  if (job_.userType == 2 && !device) {
    const std::int64_t completed = fileInSyncCount_ + successCount_;
    std::int64_t remaining = job_.totalFileCount - completed;
    // A count below 0 goes out as 0.
    if (remaining < 0) remaining = 0;
    data["dedupCompletedFiles"] = std::to_string(completed);
    data["dedupRemainingFiles"] = std::to_string(remaining);
  }

  // The console has its own interval, apart from the monitors' one below, and is served even while
  // the job is paused. The first line goes out at once.
  if (!job_.continuous && sink.consoleProgress && (!lastConsoleAt_ || now - *lastConsoleAt_ > kConsoleInterval)) {
    lastConsoleAt_ = now;
    sink.consoleProgress(data);
  }

  // Every third line qualifies, as does any finished file; the counter is set to 0 here and raised
  // at the end of each line. During a pause it only rises.
  if ((finished || blockCounts_ % 3 == 0) && !paused) {
    if (job_.continuous) {
      blockCounts_ = 0;
    } else {
      nlohmann::json message{{"type", "Progress"},
                             {"data", data},
                             {"operation", job_.operation},
                             {"State", "InProgress"},
                             {"UserName", job_.schedulerUser}};
      if (job_.batteryRule && sink.lowBattery && sink.lowBattery()) {
        // A low battery: the monitors hear nothing more, and the job stops once.
        if (!batteryStopped_) {
          batteryStopped_ = true;
          if (sink.batteryStop) sink.batteryStop();
        }
      } else if (!lastMessageAt_ || now - *lastMessageAt_ > kMessageInterval) {
        if (sink.progress) sink.progress(message, job_.sendScheduleProgress);
        lastMessageAt_ = now;
      }
      // Kept even when the interval or the battery held it back, so the latest state is not lost.
      // The move has to come after the sink has read the message.
      lastMessage_ = std::move(message);
      blockCounts_ = 0;
    }
  }
  ++blockCounts_;
}

}  // namespace velmor::daemon
