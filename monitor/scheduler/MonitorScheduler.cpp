#include "monitor/scheduler/MonitorScheduler.h"

#include <algorithm>
#include <utility>

#include "common/foundation/NextRunCalculator.h"
#include "common/foundation/ScheduleArchive.h"

namespace velmor::monitor {

MonitorScheduler::MonitorScheduler(Options options) : options_(std::move(options)) {}

std::vector<VelmorScheduleItem> MonitorScheduler::velmorSchedulerDetailsForAllUsers() const {
  const auto entries = ScheduleArchive::read(options_.archivePath);
  return entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
}

std::vector<VelmorScheduleItem> MonitorScheduler::profileItems() const {
  std::vector<VelmorScheduleItem> items = velmorSchedulerDetailsForAllUsers();
  std::erase_if(items, [this](const VelmorScheduleItem& item) { return item.profileName() != options_.profileName; });
  return items;
}

std::optional<VelmorScheduleItem> MonitorScheduler::getRunningSchedule() const {
  for (auto& item : profileItems())
    if (item.status() == VelmorScheduleItem::kInProgress) return item;
  return std::nullopt;
}

bool MonitorScheduler::isScheduleBackupInProgress() {
  // An empty archive has no job left to follow; items that wait keep the last one followed.
  if (velmorSchedulerDetailsForAllUsers().empty()) {
    currentUser_.clear();
    return false;
  }
  const auto running = getRunningSchedule();
  if (!running) return false;
  currentUser_ = running->accountName();
  currentType_ = running->scheduleType() == 1 ? 1 : 0;
  return true;
}

bool MonitorScheduler::isScheduleBackupInProgressForUser(const std::string& userAndProfile) const {
  // The label is an item's owner label (`username`); its account name alone never holds ": ".
  for (const auto& item : velmorSchedulerDetailsForAllUsers())
    if (item.status() == VelmorScheduleItem::kInProgress && item.username() == userAndProfile) return true;
  return false;
}

std::optional<VelmorScheduleItem> MonitorScheduler::getNextScheduleForUser(const std::string& account) const {
  const auto entries = ScheduleArchive::read(options_.archivePath);
  if (!entries) return std::nullopt;
  // The application's next event of a user with the owner label as its key: the items labelled
  // "account: profile", the earliest, among equal times the later one in the archive.
  return NextRunCalculator::getNextScheduleForUser(*entries, account + ": " + options_.profileName,
                                                   options_.profileName);
}

bool MonitorScheduler::setStatus(const VelmorScheduleItem& /*item*/, std::uint32_t /*status*/) { return false; }

bool MonitorScheduler::stopRunningSchedule() {
  return options_.sendCoreOperation && options_.sendCoreOperation(3);
}

bool MonitorScheduler::stopSchedulerSubmenu() {
  return options_.sendCoreOperation && options_.sendCoreOperation(3);
}

void MonitorScheduler::showErrorReport() {
  if (options_.showErrorReport) options_.showErrorReport();
}

void MonitorScheduler::sendErrorReportServer(const nlohmann::json& request) {
  if (options_.sendErrorReportServer) options_.sendErrorReportServer(request);
}

}  // namespace velmor::monitor
