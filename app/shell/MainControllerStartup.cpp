#include "app/shell/MainControllerStartup.h"

#include <filesystem>

#include "platform/PropertyList.h"

namespace velmor::app {
namespace startup_detail {

using platform::PlistDict;
using platform::PlistValue;

const PlistValue* stFind(const PlistDict& dict, const std::string& key) {
  auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

std::string stText(const PlistDict& dict, const std::string& key) {
  const PlistValue* value = stFind(dict, key);
  return value ? value->stringValue() : std::string();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// The battery options of the user's entry, or of the whole file when it has no entry for the user.
void addBatteryOptions(PlistDict& settings, const std::string& batteryPath,
                       const std::optional<std::string>& user) {
  PlistDict battery;
  if (auto file = batteryPath.empty() ? std::nullopt : platform::PropertyList::readDictionary(batteryPath)) {
    battery = *file;
    if (user) {
      if (const PlistValue* entry = stFind(*file, *user); entry && entry->isDict())
        battery = *entry->asDict();
    }
  }
  const PlistValue* percent = stFind(battery, "batteryPercent");
  const PlistValue* status = stFind(battery, "batteryButtonStatus");
  settings["batteryPercent"] = PlistValue(percent ? percent->intValue(20) : std::int64_t{20});
  settings["batteryButtonStatus"] = PlistValue(status ? status->intValue(0) : std::int64_t{0});
}

}  // namespace startup_detail

using startup_detail::stFind;
using startup_detail::stText;

using platform::PlistDict;
using platform::PlistValue;
using platform::PropertyList;

const std::vector<std::string>& MainControllerStartup::flatSettingKeys() {
  static const std::vector<std::string> keys = {"AutoUpdate",
                                                "BackupFailTextFieldValue",
                                                "MonochromeMenuIcon",
                                                "PowerAfterScheduledJob ",
                                                "ScheduleBackupFailAlert",
                                                "ShowHiddenFilesKey ",
                                                "SleepWakeupModeKey",
                                                "launchOnStartup"};
  return keys;
}

const std::map<std::string, std::string>& MainControllerStartup::operationTypeTable() {
  static const std::map<std::string, std::string> table = {{"Backup", "1"},
                                                           {"Scheduled Backup", "2"},
                                                           {"Restore", "3"},
                                                           {"Search", "4"},
                                                           {"Delete", "5"},
                                                           {"Rename", "6"},
                                                           {"Continuous Backup", "7"},
                                                           {"Archive Cleanup", "8"},
                                                           {"PutBack", "9"},
                                                           {"Periodic Cleanup", "10"},
                                                           {"Local Backup", "13"},
                                                           {"Local Scheduled Backup", "14"},
                                                           {"Local Restore", "15"},
                                                           {"Local Delete", "16"}};
  return table;
}

std::string MainControllerStartup::operationType(const std::string& name) {
  const auto& table = operationTypeTable();
  auto it = table.find(name);
  return it == table.end() ? std::string() : it->second;
}

std::string MainControllerStartup::withUser(const std::string& pattern, const std::string& user) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern.compare(i, 2, "%@") == 0) {
      out += user;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::optional<std::string> MainControllerStartup::lastSignedInUser(const std::string& lastLoginDetails) {
  if (lastLoginDetails.empty()) return std::nullopt;
  auto details = PropertyList::readDictionary(lastLoginDetails);
  if (!details) return std::nullopt;
  std::string user =
      stFind(*details, "VelmorUsername") ? stText(*details, "VelmorUsername") : stText(*details, "Username");
  if (user.empty()) return std::nullopt;
  return user;
}

bool MainControllerStartup::writeCLUCommandFile(const std::string& path) {
  if (path.empty() || startup_detail::exists(path)) return false;
  return PropertyList::writeFile(path, PlistValue(PlistDict{{"shouldRunCLUCommand", PlistValue(0)}}));
}

bool MainControllerStartup::checkOverInstalationForVerifySelection(const std::string& path,
                                                                   const std::string& user) {
  if (path.empty()) return false;
  auto file = PropertyList::readDictionary(path);
  if (!file) return false;
  PlistDict stored;
  if (const PlistValue* entry = stFind(*file, user); entry && entry->isDict()) stored = *entry->asDict();
  const PlistValue* selection = stFind(stored, "VerifySelection");
  const std::int64_t value = selection ? selection->intValue(0) : 0;
  const bool hourly = stText(stored, "EnumerationFrequency") == "Hours";
  PlistDict entry;
  if (value <= 0 || (value >= 3 && hourly))
    entry["VerifySelection"] = PlistValue("1");
  else
    entry["VerifySelection"] = *selection;
  entry["EnumerationFrequency"] = PlistValue("Days");
  for (const char* key : {"EnumerationTime", "LastEnumeratedTime"}) {
    if (const PlistValue* copied = stFind(stored, key)) entry[key] = *copied;
  }
  (*file)[user] = PlistValue(std::move(entry));
  return PropertyList::writeFile(path, PlistValue(std::move(*file)));
}

bool MainControllerStartup::migrateSettings(const Files& files, const std::optional<std::string>& user,
                                            const UserDefault& userDefault) {
  if (files.appDefaultSettings.empty()) return false;
  const auto monitor = files.monitorPreferences.empty()
                           ? std::nullopt
                           : PropertyList::readDictionary(files.monitorPreferences);
  if (startup_detail::exists(files.appDefaultSettings)) {
    auto settings = PropertyList::readDictionary(files.appDefaultSettings);
    if (!settings) return false;
    PlistDict account;
    if (user) {
      if (const PlistValue* entry = stFind(*settings, *user); entry && entry->isDict())
        account = *entry->asDict();
    }
    const bool flat = stFind(*settings, "MonochromeMenuIcon") && !stFind(account, "MonochromeMenuIcon");
    if (!flat) {
      if (!user || stFind(account, "batteryButtonStatus")) return false;
      startup_detail::addBatteryOptions(account, files.batteryStatus, user);
    } else {
      for (const auto& key : flatSettingKeys()) {
        if (const PlistValue* value = stFind(*settings, key)) account[key] = *value;
      }
      startup_detail::addBatteryOptions(account, files.batteryStatus, user);
      // Without a known account the flat file stays as it is.
      if (!user) return false;
    }
    (*settings)[*user] = PlistValue(std::move(account));
    return PropertyList::writeFile(files.appDefaultSettings, PlistValue(std::move(*settings)));
  }

  // No settings file yet: from the monitor's preferences when only they have the keys, else the defaults.
  const bool fromMonitor =
      !userDefault("MonochromeMenuIcon") && monitor && stFind(*monitor, "MonochromeMenuIcon");
  auto source = [&](const std::string& key) -> std::optional<PlistValue> {
    if (fromMonitor) {
      if (const PlistValue* value = stFind(*monitor, key)) return *value;
      return std::nullopt;
    }
    return userDefault(key);
  };
  PlistDict general;
  for (const auto& key : flatSettingKeys()) {
    if (auto value = source(key)) general[key] = *value;
  }
  PlistDict whole;
  if (user) {
    if (auto entry = source(*user)) general[*user] = *entry;
    whole[*user] = PlistValue(std::move(general));
  }
  return PropertyList::writeFile(files.appDefaultSettings, PlistValue(std::move(whole)));
}

void MainControllerStartup::migrateNotificationDetails(const Files& files,
                                                       const std::optional<std::string>& user,
                                                       std::chrono::system_clock::time_point now) {
  const std::string name = user.value_or("");
  PlistDict monitorEntry;
  if (!files.monitorPreferences.empty()) {
    if (auto monitor = PropertyList::readDictionary(files.monitorPreferences); monitor && user) {
      if (const PlistValue* entry = stFind(*monitor, *user); entry && entry->isDict())
        monitorEntry = *entry->asDict();
    }
  }
  if (!files.notificationDetails.empty()) {
    const std::string path = withUser(files.notificationDetails, name);
    if (auto details = PropertyList::readDictionary(path);
        details && !stFind(*details, "localStartMissedJobState")) {
      const PlistValue* missed = stFind(monitorEntry, "LocalstartMissedScheduleBackupKey");
      (*details)["localStartMissedJobState"] = missed ? *missed : PlistValue(true);
      PropertyList::writeFile(path, PlistValue(std::move(*details)));
    }
  }
  if (!user || files.notificationRootDetails.empty()) return;
  const std::string rootPath = withUser(files.notificationRootDetails, name);
  if (startup_detail::exists(rootPath)) return;
  const PlistValue nowValue(platform::PlistDate{now});
  auto flagOf = [&](const char* key) {
    const PlistValue* value = stFind(monitorEntry, key);
    return value ? *value : PlistValue(false);
  };
  auto timeOf = [&](const char* enable, const char* time) {
    const PlistValue* value = stFind(monitorEntry, time);
    return stFind(monitorEntry, enable) && value ? *value : nowValue;
  };
  PlistDict root;
  root["LocalEnableCutoffTimeKey"] = flagOf("LocalEnableCutoffTimeKey");
  root["LocalCutoffTimeKey"] = timeOf("LocalEnableCutoffTimeKey", "LocalCutoffTimeKey");
  root["EnableCutoffTimeKey"] = flagOf("EnableCutoffTimeKey");
  root["CutoffTimeKey"] = timeOf("EnableCutoffTimeKey", "CutoffTimeKey");
  PropertyList::writeFile(rootPath, PlistValue(std::move(root)));
}

std::vector<std::string> MainControllerStartup::languageListFor(const std::string& code) {
  if (code == "fr") return {"fr", "en", "es", "de"};
  if (code == "de") return {"de", "en", "fr", "es"};
  if (code == "es") return {"es", "en", "fr", "de"};
  return {"en", "fr", "de", "es"};
}

}  // namespace velmor::app
