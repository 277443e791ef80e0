/*
 * Keeps one property-list dictionary per account about how its scheduled backups went. Public
 * updates find the path, read the dictionary, change it and replace the file, so keys they do not
 * touch are carried through. The decision about a finished scheduled backup sits in a function
 * without file access, which takes the current time as an argument. A sign-in is different: it
 * writes a fresh dictionary where none can be read.
 */
#include "daemon/engine/ScheduledBackupFailureRecord.h"

#include <grp.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace failure_record_detail {

// These spellings are the file format, "BackuoFailCount" and "PoupNotifyTime" included. Other
// programs rewrite the same file, so a changed key would lose the values in existing records.
constexpr const char* kScheduleTime = "ScheduleTime";
constexpr const char* kFailCount = "BackuoFailCount";
constexpr const char* kFailUser = "BackupFailUser";
constexpr const char* kFailureMessage = "BackupFailureMsg";
constexpr const char* kFailTime = "BackupFailTime";
constexpr const char* kSuccessTime = "BackupSuccessTime";
constexpr const char* kNotifyTime = "PoupNotifyTime";
constexpr const char* kPopShown = "IsPopShown";
constexpr std::size_t kMaxRecordBytes = 1 << 20;
constexpr unsigned kSharedMode = 0660;

// ERANGE means the buffer is too small for the group's entry, so it doubles from 4096 up to 1 MiB.
// The entry's strings point into the buffer; only the numeric id leaves the function. A group that
// does not exist gives nullopt.
std::optional<gid_t> sharedGroup() {
  std::vector<char> buffer(4096);
  group entry{};
  group* found = nullptr;
  while (::getgrnam_r("velmor", &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (!found) return std::nullopt;
  return found->gr_gid;
}

platform::PlistValue dateValue(std::chrono::system_clock::time_point time) {
  return platform::PlistValue(platform::PlistDate{time});
}

}  // namespace failure_record_detail

ScheduledBackupFailureRecord::ScheduledBackupFailureRecord(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()) {}

std::optional<std::string> ScheduledBackupFailureRecord::pathForUser(std::string_view userName) {
  // The name becomes part of a path that is written and whose folder may be created, so it is
  // checked before the path is built.
  if (!isValidAccountName(userName)) return std::nullopt;
  return ConfiguredPath::forKey("BackupFailCountFilePath", {userName});
}

std::optional<platform::PlistDict> ScheduledBackupFailureRecord::read(const std::string& path) const {
  const auto fd = platform::SecureFile::openForReading(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  // The checks use the open descriptor, so they hold for the very file being read even if the path
  // is replaced meanwhile. Folders, devices and records above 1 MiB are refused.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(failure_record_detail::kMaxRecordBytes))
    return std::nullopt;
  const auto bytes = platform::SecureFile::readAll(fd.get(), failure_record_detail::kMaxRecordBytes);
  // The size is tested again because the file can grow between fstat and the read.
  if (!bytes || bytes->size() > failure_record_detail::kMaxRecordBytes) return std::nullopt;
  const auto value = platform::PropertyList::parse(*bytes);
  if (!value || !value->asDict()) return std::nullopt;
  return *value->asDict();
}

bool ScheduledBackupFailureRecord::write(const std::string& path, const platform::PlistDict& record) const {
  std::optional<platform::SecureFile::Owner> owner;
  // Only root can give a file away, so another user writes without naming an owner. Without the
  // "velmor" group the process's effective group is used.
  if (::geteuid() == 0)
    owner = platform::SecureFile::Owner{0, failure_record_detail::sharedGroup().value_or(::getegid())};
  return platform::SecureFile::writeAtomically(path,
                                               platform::PropertyList::toXml(platform::PlistValue(record)),
                                               failure_record_detail::kSharedMode, owner)
      .ok();
}

bool ScheduledBackupFailureRecord::updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification(
    std::string_view userName) const {
  const auto path = pathForUser(userName);
  if (!path) return false;
  auto record = read(*path);
  if (!record) return false;
  (*record)[failure_record_detail::kSuccessTime] = failure_record_detail::dateValue(clock_->systemNow());
  return write(*path, *record);
}

bool ScheduledBackupFailureRecord::recordOnlineBackupSuccessTime(std::string_view userName) const {
  const auto path = pathForUser(userName);
  if (!path) return false;
  auto record = read(*path);
  if (!record) {
    struct stat st {};
    // Only ENOENT proves that there is no record. A damaged or unreadable file, or a dangling
    // link, makes lstat succeed or fail otherwise, and nothing is overwritten.
    if (::lstat(path->c_str(), &st) == 0 || errno != ENOENT) return false;
    record.emplace();
  }
  (*record)[failure_record_detail::kSuccessTime] = failure_record_detail::dateValue(clock_->systemNow());
  return write(*path, *record);
}

bool ScheduledBackupFailureRecord::startRecordAtSignIn(std::string_view userName) const {
  using namespace failure_record_detail;
  const auto path = pathForUser(userName);
  if (!path || read(*path)) return false;
  // The account's folder, made without following a link where it should be.
  const std::filesystem::path folder = std::filesystem::path(*path).parent_path();
  std::error_code ec;
  // symlink_status does not follow the last component, so a link to a folder does not pass as the
  // account's folder.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) {
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (!platform::SecureFile::createFolderInFolder(folder.parent_path().string(), folder.filename().string(),
                                                    0755))
      return false;
  }
  // No "ScheduleTime" is stored, so the first scheduled backup afterwards takes the second half of
  // updatedRecord, which starts the following.
  return write(*path, {{kFailUser, platform::PlistValue(std::string(userName))},
                       {kSuccessTime, dateValue(clock_->systemNow())},
                       {kPopShown, platform::PlistValue(false)},
                       {kFailCount, platform::PlistValue(std::int64_t{0})}});
}

// Works on its own copy of the record. With a stored "ScheduleTime" the record is already being
// followed and changes only after a whole day; without one, the outcome starts it.
std::optional<platform::PlistDict> ScheduledBackupFailureRecord::updatedRecord(
    platform::PlistDict record, std::string_view userName, int status, std::string_view failureMessage,
    std::optional<std::chrono::system_clock::time_point> scheduleTime,
    std::chrono::system_clock::time_point now) {
  using namespace failure_record_detail;
  const bool failed = status != 0;
  const auto scheduled = record.find(kScheduleTime);
  if (scheduled != record.end()) {
    const auto* since = scheduled->second.asDate();
    if (!since) return std::nullopt;
    // Whole 24-hour days, rounded down: 23 hours after the stored time is 0, 25 hours is 1, and
    // one hour before it is -1. Zero or less leaves the record unchanged, as does a record of
    // another user.
    const auto days = std::chrono::floor<std::chrono::days>(now - since->time).count();
    const auto user = record.find(kFailUser);
    const bool sameUser = user != record.end() && user->second.stringValue() == userName;
    if (days <= 0 || !sameUser) return std::nullopt;
    if (failed) {
      const auto count = record.find(kFailCount);
      // A missing count starts at 1; a stored 2 becomes 3.
      const std::int64_t next = count == record.end() ? 1 : count->second.intValue() + 1;
      record[kFailCount] = platform::PlistValue(next);
      record[kFailUser] = platform::PlistValue(userName);
      record[kFailureMessage] = platform::PlistValue(failureMessage);
      record[kPopShown] = platform::PlistValue(false);
      // try_emplace keeps times that are already there, so these stay at the first failure while
      // the count and message move on.
      record.try_emplace(kNotifyTime, dateValue(now));
      record.try_emplace(kFailTime, dateValue(now));
    } else {
      record[kSuccessTime] = dateValue(now);
    }
    return record;
  }
  if (failed) {
    record[kFailCount] = platform::PlistValue(std::int64_t{1});
    record[kFailUser] = platform::PlistValue(userName);
    record[kFailureMessage] = platform::PlistValue(failureMessage);
    // Without a job time, now stands in as the time to follow. The failure and notice times are
    // not set here; a later counted failure adds them if they are absent.
    if (scheduleTime) {
      record[kScheduleTime] = dateValue(*scheduleTime);
      record[kFailTime] = dateValue(now);
      record[kNotifyTime] = dateValue(now);
    } else {
      record[kScheduleTime] = dateValue(now);
    }
    record[kPopShown] = platform::PlistValue(false);
    return record;
  }
  // Without a job time no "ScheduleTime" is stored, and the next outcome comes through this half
  // again.
  if (scheduleTime) record[kScheduleTime] = dateValue(*scheduleTime);
  record[kFailUser] = platform::PlistValue(userName);
  // Both times must go, or the try_emplace at the next failure would keep the old ones.
  record.erase(kFailTime);
  record.erase(kNotifyTime);
  record[kSuccessTime] = dateValue(now);
  record[kPopShown] = platform::PlistValue(false);
  record[kFailCount] = platform::PlistValue(std::int64_t{0});
  return record;
}

bool ScheduledBackupFailureRecord::
    updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
        std::string_view userName, int status, std::string_view failureMessage,
        std::optional<std::chrono::system_clock::time_point> scheduleTime) const {
  const auto path = pathForUser(userName);
  if (!path) return false;
  const auto record = read(*path);
  if (!record) return false;
  const auto updated =
      updatedRecord(*record, userName, status, failureMessage, scheduleTime, clock_->systemNow());
  // False covers both an update that changes nothing, such as one on the same day, and a failed
  // write.
  return updated && write(*path, *updated);
}

}  // namespace velmor::daemon
