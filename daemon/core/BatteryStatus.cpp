/*
 * Keeps a snapshot of the battery charge and the per-account settings, replaced as a whole by each
 * update and read back under one mutex. The update does not query the battery itself: the caller
 * passes in a description, such as the one the details getter returns.
 */
#include "daemon/core/BatteryStatus.h"

#include "daemon/engine/ConfiguredPath.h"
#include "daemon/legacy/OlderScheduleStartPath.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/Paths.h"
#include "platform/PowerSources.h"

namespace velmor::daemon {

BatteryStatus::BatteryStatus(Host host, std::shared_ptr<const platform::PowerSources> sources,
                             std::shared_ptr<platform::Clock> clock)
    : host_(std::move(host)),
      sources_(sources ? std::move(sources) : std::make_shared<const platform::PowerSources>()),
      clock_(clock ? std::move(clock) : platform::Clock::real()) {}

std::optional<platform::PlistDict> BatteryStatus::getBatteryStatusDetails() const {
  auto batteries = sources_->powerSources();
  if (batteries.empty()) return std::nullopt;
  return std::move(batteries.front());
}

// A description that is missing, or whose capacity is absent or not an integer, clears the old
// charge rather than keeping it. Settings that cannot be read likewise become empty.
void BatteryStatus::updateBatteryStatusDetails(const std::optional<platform::PlistDict>& details) {
  std::optional<std::int64_t> capacity;
  if (details)
    if (const auto found = details->find("Current Capacity");
        found != details->end() && found->second.isInteger())
      capacity = found->second.intValue();
  // A machine-wide file the application writes: read without following a link at it.
  platform::PlistDict settings;
  if (const auto root = ConfiguredPath::forKey("ApplicationRootFolderPath"))
    if (auto read = SchedulerFiles::rootDictionary(platform::Paths::join(*root, "BatteryStatus.plist")))
      settings = std::move(*read);
  // Locked only after the file has been read, so readers never wait for the disk.
  std::lock_guard lock(mutex_);
  currentCapacity_ = capacity;
  settings_ = std::move(settings);
}

std::optional<std::int64_t> BatteryStatus::currentCapacity() const {
  std::lock_guard lock(mutex_);
  return currentCapacity_;
}

std::optional<platform::PlistDict> BatteryStatus::batterySettingsForUser(std::string_view account) const {
  std::lock_guard lock(mutex_);
  const auto entry = settings_.find(std::string(account));
  if (entry == settings_.end() || !entry->second.asDict()) return std::nullopt;
  // Returned as a copy made under the lock, since the next update replaces the dictionary it comes
  // from.
  return *entry->second.asDict();
}

// True means the block was handed to the writer, whose own outcome is not reported back.
bool BatteryStatus::writeSessionLogForBatteryStatus() {
  const std::string path = host_.sessionLogPath ? host_.sessionLogPath() : std::string();
  if (path.empty() || !host_.appendToSessionLog) return false;
  const std::string block = OlderScheduleStartPath::lowBatteryBlock(clock_->systemNow());
  host_.appendToSessionLog(path, block);
  return true;
}

}  // namespace velmor::daemon
