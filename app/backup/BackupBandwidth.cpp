/*
 * Reads the bandwidth limit that applies to the account at this moment and sends slider changes
 * out through the host. Each call reads the preference file and the idle marker afresh, so nothing
 * is cached and the key can change between two calls.
 */
#include "app/backup/BackupBandwidth.h"

#include <sys/stat.h>

#include "common/foundation/BandwidthPreference.h"

namespace velmor::app {

namespace {

// Only the marker's existence counts, not its content. An empty path or any stat failure means the
// computer is in use.
bool computerIdle(const std::string& idleMarker) {
  struct stat info {};
  return !idleMarker.empty() && ::stat(idleMarker.c_str(), &info) == 0;
}

}  // namespace

std::string BackupBandwidth::getCurrentBandwidthThrottleValKey() const {
  const auto limits = BandwidthPreference::read(host_.daemonPreferencePath(), host_.accountUserName());
  return limits.currentKey(computerIdle(host_.systemIdleStateFilePath()));
}

std::string BackupBandwidth::getBandwidthThrottleVal() const {
  const auto limits = BandwidthPreference::read(host_.daemonPreferencePath(), host_.accountUserName());
  return std::to_string(limits.currentValue(computerIdle(host_.systemIdleStateFilePath())));
}

// Sends two messages: first a report of the change, then the request to store it.
void BackupBandwidth::sendBandwidthchaged(int value) {
  host_.sendData({{"type", "BackupRestore"},
                  {"data",
                   {{"Profile", host_.consoleUserName()},
                    {"mpcName", host_.mpcName()},
                    {"UserName", host_.accountUserName()},
                    {"JobType", "IntBackup"},
                    {"State", "BandwidthChanged"},
                    {"Bandwidthvalue", value}}}},
                 0);
  // The running engines read the limit from the daemon's preference file, which the daemon alone writes.
  const std::string account = host_.accountUserName();
  // Without an account there is no entry to change, so only the report goes out.
  if (account.empty()) return;
  // The key is chosen now: if the idle marker exists at this moment, the value goes under the idle
  // limit's key, even if the slider was drawn earlier.
  host_.sendData(BandwidthPreference::currentLimitChange(getCurrentBandwidthThrottleValKey().c_str(), value,
                                                         host_.consoleUserName(), account)
                     .message(),
                 0);
}

}  // namespace velmor::app
