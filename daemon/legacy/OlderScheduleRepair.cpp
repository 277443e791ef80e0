/*
 * Both archive passes change the items inside an update callback, so an item is read, altered and
 * written back in one step. Each first tries to read the archive and answers true without an
 * update when nothing can be read; after that the answer is whether the update was written. The
 * next-run question touches no archive: it handles the absent item itself and leaves the date to
 * the live scheduler's rule.
 */
#include "daemon/legacy/OlderScheduleRepair.h"

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/scheduler/ScheduleNextRun.h"

namespace velmor::daemon {

namespace {

void repairTrace(const std::string& line) { DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true); }

}  // namespace

bool OlderScheduleRepair::configureScheduledItems(const std::string& archivePath, Time now,
                                                  const std::string& consoleUser) {
  repairTrace("Start of configureScheduledItems  ");
  if (!ScheduleArchive::read(archivePath)) return true;
  const bool written = ScheduleArchive::update(archivePath, [&](ScheduleArchive::Entries& entries) {
    // The index moves on only when the element stays: after an erase the next element already sits
    // at i. Elements without an item are stepped over and stay in the archive.
    for (std::size_t i = 0; i < entries.size();) {
      if (!entries[i].item) {
        ++i;
        continue;
      }
      VelmorScheduleItem& item = *entries[i].item;
      repairTrace(" minutes since its time: " + std::to_string(ScheduleDates::wholeMinutes(item.scheduleTime(), now)));
      // This test comes first, so an interrupted Immediate item survives the pass: in progress
      // with a time of 09:00 and now 10:00, it becomes Scheduled and is kept. Had it already been
      // Scheduled or Completed, the branch below would erase it.
      if (item.status() == VelmorScheduleItem::kInProgress || item.status() == VelmorScheduleItem::kCanceled) {
        item.setStatus(VelmorScheduleItem::kScheduled);
      } else if (item.scheduleTime() < now && item.frequency() == VelmorScheduleItem::kImmediate &&
                 (item.status() == VelmorScheduleItem::kCompleted || item.status() == VelmorScheduleItem::kScheduled)) {
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
      if (item.profileName().empty()) {
        repairTrace("configureScheduledItems (scheduled Item Profile name is nil ..so assigning current console username)");
        item.setProfileName(consoleUser);
      }
      ++i;
    }
  });
  repairTrace("End of configureScheduledItems  ");
  return written;
}

bool OlderScheduleRepair::resettingOldSchedules(const std::string& archivePath, const std::string& consoleUser) {
  if (!ScheduleArchive::read(archivePath)) return true;
  return ScheduleArchive::update(archivePath, [&](ScheduleArchive::Entries& entries) {
    for (ScheduleArchive::Entry& entry : entries) {
      if (!entry.item) continue;
      // The same rules as the live scheduler's: a reference path is made absolute in the console user's home
      // only when a file is there, and Weekdays items become selected-days items on their own week day.
      VelmorScheduleItem item = ScheduleNextRun::setUserNameAndProcessReferenceFile(*entry.item, consoleUser);
      ScheduleNextRun::normaliseDays(item);
      entry.item = std::move(item);
    }
  });
}

std::optional<OlderScheduleRepair::Time> OlderScheduleRepair::nextScheduleDateForSelectedDays(
    const std::optional<VelmorScheduleItem>& item, Time now) {
  if (!item) return std::nullopt;
  return ScheduleNextRun::nextScheduleDateForSelectedDays(*item, now);
}

}  // namespace velmor::daemon
