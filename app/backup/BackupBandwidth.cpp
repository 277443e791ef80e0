#include "app/backup/BackupBandwidth.h"

#include <sys/stat.h>

#include "platform/LockedPlist.h"

namespace velmor::app {

namespace {

const platform::PlistValue* field(const platform::PlistDict& dict, const std::string& key) {
  const auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

}  // namespace

std::string BackupBandwidth::getCurrentBandwidthThrottleValKey() const {
  const auto prefs = platform::LockedPlist::read(host_.daemonPreferencePath());
  const platform::PlistValue* account = prefs ? field(*prefs, host_.accountUserName()) : nullptr;
  const platform::PlistDict* entry = account ? account->asDict() : nullptr;
  const platform::PlistValue* enabled = entry ? field(*entry, "EnableBandwidthThrottleKey") : nullptr;
  if (!enabled || !enabled->boolValue()) return "BandwidthThrottleKey";
  struct stat info {};
  const std::string idle = host_.systemIdleStateFilePath();
  return !idle.empty() && ::stat(idle.c_str(), &info) == 0 ? "BandwidthThrottleForIdleKey" : "BandwidthThrottleAutoPauseKey";
}

std::string BackupBandwidth::getBandwidthThrottleVal() const {
  const auto prefs = platform::LockedPlist::read(host_.daemonPreferencePath());
  const platform::PlistValue* account = prefs ? field(*prefs, host_.accountUserName()) : nullptr;
  const platform::PlistDict* entry = account ? account->asDict() : nullptr;
  const platform::PlistValue* value = entry ? field(*entry, getCurrentBandwidthThrottleValKey()) : nullptr;
  return std::to_string(value ? value->intValue(100) : 100);
}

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
  // The daemon does not act on that message; the running engines read the limit from its preference file.
  const std::string file = host_.daemonPreferencePath();
  if (file.empty()) return;
  const std::string key = getCurrentBandwidthThrottleValKey();
  const std::string account = host_.accountUserName();
  platform::LockedPlist::Options options;
  options.createWhenMissing = false;
  const bool stored = platform::LockedPlist::update(
      file,
      [&](platform::PlistDict& prefs) {
        platform::PlistValue& entry = prefs[account];
        if (!entry.asDict()) entry = platform::PlistDict{};
        (*entry.asDict())[key] = value;
      },
      options);
  if (!stored) host_.trace("The bandwidth limit could not be stored in " + file);
}

}  // namespace velmor::app
