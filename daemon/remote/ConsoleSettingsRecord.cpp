#include "daemon/remote/ConsoleSettingsRecord.h"

#include <algorithm>
#include <cstdlib>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Bundle.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace settings_record_detail {

using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;

// A stored value as the record shows it: texts as they are, numbers and booleans in decimal.
std::string shown(const PlistDict& dict, const std::string& key, const std::string& fallback) {
  const auto it = dict.find(key);
  if (it == dict.end()) return fallback;
  const PlistValue& value = it->second;
  if (const auto* text = value.asString()) return *text;
  if (value.isBool() || value.isInteger() || value.isReal()) return std::to_string(value.intValue());
  return fallback;
}

// The number a received text starts with, 0 when it starts with none.
std::int64_t numberOf(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

std::optional<std::string> attribute(const Json& record, const char* name) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(name);
  if (it == record.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_boolean()) return std::string(it->get<bool>() ? "1" : "0");
  return std::nullopt;
}

// The first of the names present.
std::optional<std::string> firstAttribute(const Json& record, const char* preferred, const char* other) {
  if (auto value = attribute(record, preferred)) return value;
  return attribute(record, other);
}

const PlistDict& dictAt(const PlistDict& dict, const std::string& key) {
  static const PlistDict kEmpty;
  const auto it = dict.find(key);
  return it != dict.end() && it->second.asDict() ? *it->second.asDict() : kEmpty;
}

std::optional<std::string> appSettingsFile(const platform::ProfileFiles::Profile& profile) {
  return ConsoleStoreFiles::settingsFile(profile);
}

std::string cdpFrequencyText(const std::string& stored) {
  if (stored == "10") return "10 Minutes";
  if (stored == "30") return "30 Minutes";
  if (stored == "60") return "60 Minutes";
  return "Real-time";
}

std::optional<std::string> cdpFrequencyValue(const std::string& received) {
  if (received == "10 Minutes") return "10";
  if (received == "30 Minutes") return "30";
  if (received == "60 Minutes") return "60";
  if (received == "Real-time") return "1";
  return std::nullopt;
}

// The folders whose exclusion is a default one when the account has none of its own listed: the resource's
// per-user defaults ("%@" the home).
std::vector<std::string> fallbackDefaults(const std::string& home) {
  std::vector<std::string> paths;
  if (const auto listed = platform::Bundle::main().localizedStrings("UserProfileDefaultExclusions"))
    for (const auto& entry : *listed)
      paths.push_back(entry.find("%@") == std::string::npos ? entry : platform::format(entry, home));
  return paths;
}

}  // namespace settings_record_detail

ConsoleSettingsRecord::ConsoleSettingsRecord(ConsoleStoreHost& host, ComputerName& name,
                                             std::recursive_mutex& lock, Runner background)
    : host_(host), name_(name), lock_(lock), background_(std::move(background)) {
  if (!background_)
    background_ = [](std::function<void()> work) {
      platform::DispatchQueue::global()->async(std::move(work));
    };
}

std::string ConsoleSettingsRecord::exclusionText(const platform::ProfileFiles::Profile& profile,
                                                 const platform::PlistDict& entries, bool partial) const {
  std::vector<std::string> plain;
  if (partial) {
    const std::string app = velmor::DKLocalizedString("ApplicationName");
    for (const char* form : {"%@Local", "%@forMac", "%@-Sync", "%@ Ruderazid"})
      plain.push_back(platform::format(form, app));
  }
  std::string text;
  for (const auto& [path, value] : entries) {
    if (path.empty()) continue;
    const bool isPlain = std::find(plain.begin(), plain.end(), path) != plain.end();
    text += path;
    if (!isPlain && ConsoleStoreFiles::isDirectory(profile, path)) text += "/";
    text += value.intValue() != 0 ? "1" : "0";
    text += "\r\n";
  }
  return text;
}

ConsoleSettingsRecord::Attributes ConsoleSettingsRecord::render(const std::string& profileName,
                                                                const std::string& account) const {
  const auto profile = host_.profileFor(profileName);
  const bool validAccount = velmor::isValidAccountName(account);
  Attributes out;

  platform::PlistDict cdp;
  if (const auto path = ConsoleStoreFiles::machinePath("CDPFilePath", account))
    cdp = ConsoleStoreFiles::readMachine(*path).value_or(platform::PlistDict{});
  const bool cdpOn = settings_record_detail::shown(cdp, "Enabled", "") == "1" &&
                     settings_record_detail::shown(cdp, "Username", "") == account;
  out.emplace_back("chk_cdp", cdpOn ? "1" : "0");
  out.emplace_back("cmb_cdp", cdpOn ? settings_record_detail::cdpFrequencyText(
                                          settings_record_detail::shown(cdp, "Frequency", ""))
                                    : "Real-time");

  platform::PlistDict entry;
  if (profile && validAccount)
    if (const auto path = settings_record_detail::appSettingsFile(*profile))
      if (const auto settings = ConsoleStoreFiles::readHome(*profile, *path))
        entry = settings_record_detail::dictAt(*settings, account);
  // No default is given for the alert's days: the empty text in both forms.
  out.emplace_back("cmb_7dayalert", settings_record_detail::shown(entry, "BackupFailTextFieldValue", ""));
  out.emplace_back("chk_7dayalert", settings_record_detail::shown(entry, "ScheduleBackupFailAlert", "0"));
  out.emplace_back("chk_pwroff", settings_record_detail::shown(entry, "PowerAfterScheduledJob ", "0"));
  out.emplace_back("chk_wake", settings_record_detail::shown(entry, "SleepWakeupModeKey", "0"));
  out.emplace_back("chk_asksave", "0");
  out.emplace_back("chk_blockprf", "");
  std::string full, partial;
  if (profile) {
    full = exclusionText(*profile, settings_record_detail::dictAt(entry, "User specified Exclusion"), false) +
           exclusionText(*profile, settings_record_detail::dictAt(entry, "User Profile Default Exclusion"),
                         false);
    partial = exclusionText(*profile, settings_record_detail::dictAt(entry, "Partial File Exclusion"), true);
  }
  out.emplace_back("lst_fullexclude", full);
  out.emplace_back("lst_partexclude", partial);
  out.emplace_back("chk_update", settings_record_detail::shown(entry, "AutoUpdate", "0"));

  platform::PlistDict preferences;
  if (const auto path = ConsoleStoreFiles::machinePath("DeamonPreferencePath"))
    preferences = ConsoleStoreFiles::readMachine(*path).value_or(platform::PlistDict{});
  const platform::PlistDict& bandwidth = preferences.count(account) && preferences.at(account).asDict()
                                             ? *preferences.at(account).asDict()
                                             : preferences;
  const auto autoPause = bandwidth.find("EnableBandwidthThrottleKey");
  out.emplace_back("chk_autopause",
                   autoPause != bandwidth.end() && autoPause->second.intValue() != 0 ? "1" : "0");
  out.emplace_back("slide_pcuse",
                   settings_record_detail::shown(bandwidth, "BandwidthThrottleAutoPauseKey", "25"));
  out.emplace_back("slide_pcnotuse",
                   settings_record_detail::shown(bandwidth, "BandwidthThrottleForIdleKey", "100"));
  out.emplace_back("slide_throttle", settings_record_detail::shown(bandwidth, "BandwidthThrottleKey", "100"));
  out.emplace_back("txt_mpc", validAccount ? name_.mpcName(account) : std::string());
  out.emplace_back("fail_val", settings_record_detail::shown(entry, "NotifyFaiulreValue", "5"));
  if (host_.typeOfUser(account) != 0)
    out.emplace_back("verify_bkset",
                     host_.fetchAndCreateVerifyBackupsetSettingForProfile(profileName, account));
  out.emplace_back("stop_schedule_backup", settings_record_detail::shown(entry, "batteryButtonStatus", "0"));
  out.emplace_back("stop_schedule_backup_val", settings_record_detail::shown(entry, "batteryPercent", "20"));
  out.emplace_back("notify_missing", settings_record_detail::shown(entry, "NotifySpecialFailureState", "1"));
  out.emplace_back("missing_val", settings_record_detail::shown(entry, "NotifySpecialFailureValue", "5"));
  out.emplace_back("chk_multiupld", settings_record_detail::shown(entry, "UploadMultipleFileChunksKey", "1"));
  out.emplace_back("show_hidden", settings_record_detail::shown(entry, "ShowHiddenFilesKey ", "0"));
  out.emplace_back("start_monitor", settings_record_detail::shown(entry, "launchOnStartup", "1"));
  out.emplace_back("exclude_hidden",
                   settings_record_detail::shown(entry, "enableExcludeHiddenFilesKey", "1"));
  out.emplace_back("use_menuicons", settings_record_detail::shown(entry, "MonochromeMenuIcon", "0"));
  return out;
}

std::string ConsoleSettingsRecord::updateSettingsInPresesistance(const std::string& profile,
                                                                 const std::string& account,
                                                                 bool inXmlFormat) const {
  const Attributes attributes = render(profile, account);
  if (inXmlFormat) return ConsoleItemRecord::write(attributes);
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : attributes) object[name] = value;
  return object.dump();
}

bool ConsoleSettingsRecord::applyExclusions(const platform::ProfileFiles::Profile& profile,
                                            const nlohmann::json& record, platform::PlistDict* entry) const {
  // A list the settings file could not hold (files read back are bounded) is refused whole.
  auto usable = [](const std::optional<std::string>& text) {
    if (text && text->size() > kMaxExclusionText) {
      DaemonTrace::remote("Refused an exclusion list from the console: too long");
      return false;
    }
    return text && !text->empty() && *text != "0";
  };
  auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = text.find("\r\n", start);
      out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return out;
  };
  const platform::PlistDict stored = entry ? *entry : platform::PlistDict{};
  bool changed = false;
  bool fullChanged = false;
  if (const auto full = settings_record_detail::attribute(record, "lst_fullexclude"); usable(full)) {
    std::vector<std::string> defaults;
    if (entry) {
      for (const auto& [path, value] :
           settings_record_detail::dictAt(stored, "User Profile Default Exclusion"))
        defaults.push_back(path);
    } else {
      defaults = settings_record_detail::fallbackDefaults(profile.home);
    }
    platform::PlistDict userList, defaultList;
    for (const auto& line : lines(*full)) {
      if (line.size() < 2) continue;
      const std::int64_t flag = line.back() == '1' ? 1 : 0;
      std::string path = line.substr(0, line.size() - 1);
      if (!path.empty() && path.back() == '/') path.pop_back();
      const bool isDefault = std::find(defaults.begin(), defaults.end(), path) != defaults.end();
      (isDefault ? defaultList : userList)[path] = flag;
    }
    fullChanged = defaultList != settings_record_detail::dictAt(stored, "User Profile Default Exclusion") ||
                  userList != settings_record_detail::dictAt(stored, "User specified Exclusion");
    changed = fullChanged;
    if (entry) {
      (*entry)["User Profile Default Exclusion"] = defaultList;
      (*entry)["User specified Exclusion"] = userList;
    }
  }
  if (const auto part = settings_record_detail::attribute(record, "lst_partexclude"); usable(part)) {
    platform::PlistDict partial;
    for (const auto& line : lines(*part)) {
      if (line.size() < 2 || (line.back() != '1' && line.back() != '0')) continue;
      partial[line.substr(0, line.size() - 1)] = std::int64_t(line.back() == '1' ? 1 : 0);
    }
    if (!fullChanged) changed = partial != settings_record_detail::dictAt(stored, "Partial File Exclusion");
    if (entry) (*entry)["Partial File Exclusion"] = partial;
  }
  return changed;
}

ConsoleSettingsRecord::EntryChanges ConsoleSettingsRecord::applyToEntry(const platform::ProfileFiles::Profile* profile,
                                                                        const nlohmann::json& record,
                                                                        const std::string& account,
                                                                        std::optional<platform::PlistDict>& settings) const {
  EntryChanges changes;
  std::optional<platform::PlistDict> entry;
  if (settings)
    if (const auto it = settings->find(account); it != settings->end() && it->second.asDict())
      entry = *it->second.asDict();
  platform::PlistDict scratch;
  platform::PlistDict& e = entry ? *entry : scratch;
  auto setInteger = [&](const char* name, const char* key) {
    if (const auto value = settings_record_detail::attribute(record, name))
      e[key] = settings_record_detail::numberOf(*value);
  };
  auto setBoolean = [&](const char* name, const char* key) {
    if (const auto value = settings_record_detail::attribute(record, name))
      e[key] = settings_record_detail::numberOf(*value) == 1;
  };
  auto setSwitch = [&](const char* name, const char* key) {
    const auto value = settings_record_detail::attribute(record, name);
    if (value && (*value == "0" || *value == "1")) e[key] = *value == "1";
  };
  setInteger("cmb_7dayalert", "BackupFailTextFieldValue");
  setBoolean("chk_7dayalert", "ScheduleBackupFailAlert");
  if (const auto block = settings_record_detail::attribute(record, "chk_blockprf"))
    e["blockProfile"] = *block;
  setSwitch("chk_pwroff", "PowerAfterScheduledJob ");
  setBoolean("chk_update", "AutoUpdate");
  setSwitch("chk_wake", "SleepWakeupModeKey");
  setInteger("fail_val", "NotifyFaiulreValue");

  // The start-backup timer.
  nlohmann::json& timer = changes.timer;
  bool& timerChanged = changes.timerChanged;
  if (const auto delay = settings_record_detail::attribute(record, "chk_cdpDelay")) {
    const std::int64_t on = settings_record_detail::numberOf(*delay);
    timerChanged = (e.count("StartBackupTimer") ? e.at("StartBackupTimer").intValue() : 0) != on;
    timer["StartBackupTimer"] = on;
    timer["StartBackupTimerTextFieldValue"] =
        e.count("StartBackupTimerTextFieldValue") ? e.at("StartBackupTimerTextFieldValue").intValue() : 0;
    e["StartBackupTimer"] = on == 1;
  }
  if (const auto minutes = settings_record_detail::attribute(record, "cmb_cdpDelay")) {
    const std::int64_t value = settings_record_detail::numberOf(*minutes);
    const std::int64_t stored =
        e.count("StartBackupTimerTextFieldValue") ? e.at("StartBackupTimerTextFieldValue").intValue() : 0;
    if (stored != value) timerChanged = true;
    timer["StartBackupTimerTextFieldValue"] = value;
    if (!timer.contains("StartBackupTimer"))
      timer["StartBackupTimer"] = e.count("StartBackupTimer") ? e.at("StartBackupTimer").intValue() : 0;
    e["StartBackupTimerTextFieldValue"] = value;
  }

  if (const auto icons = settings_record_detail::firstAttribute(record, "chk_menuBarIcon", "use_menuicons"))
    e["MonochromeMenuIcon"] = settings_record_detail::numberOf(*icons);
  if (const auto start = settings_record_detail::firstAttribute(record, "chk_startMonitor", "start_monitor"))
    e["launchOnStartup"] = settings_record_detail::numberOf(*start);
  if (const auto hidden = settings_record_detail::firstAttribute(record, "chk_hiddenFiles", "show_hidden"))
    e["ShowHiddenFilesKey "] = settings_record_detail::numberOf(*hidden);
  setInteger("chk_multiupld", "UploadMultipleFileChunksKey");
  setInteger("missing_val", "NotifySpecialFailureValue");
  setBoolean("notify_missing", "NotifySpecialFailureState");
  bool& excludeHiddenChanged = changes.excludeHidden;
  if (const auto exclude = settings_record_detail::attribute(record, "exclude_hidden")) {
    // No stored value means on, as the backups and the record take it.
    const auto stored = e.find("enableExcludeHiddenFilesKey");
    const std::int64_t current = stored == e.end() ? 1 : stored->second.intValue();
    if (current != settings_record_detail::numberOf(*exclude)) {
      e["enableExcludeHiddenFilesKey"] = settings_record_detail::numberOf(*exclude) == 1;
      excludeHiddenChanged = true;
    }
  }
  setInteger("stop_schedule_backup_val", "batteryPercent");
  setBoolean("stop_schedule_backup", "batteryButtonStatus");

  changes.exclusions = profile && applyExclusions(*profile, record, entry ? &*entry : nullptr);
  if (settings && entry) {
    (*settings)[account] = std::move(*entry);
    changes.write = true;
  }
  return changes;
}

void ConsoleSettingsRecord::updateSettingsInClient(const std::string& profileName, const std::string& account,
                                                   const nlohmann::json& record) {
  if (!velmor::isValidAccountName(account)) return;
  std::lock_guard guard(lock_);
  const nlohmann::json names{{"profileName", profileName}, {"userName", account}};

  // Continuous protection.
  if (const auto chkNoti = settings_record_detail::attribute(record, "chk_noti"))
    host_.disableAllNotificationswithDetails(*chkNoti, profileName, account);
  bool cdpChanged = false;
  if (const auto path = ConsoleStoreFiles::machinePath("CDPFilePath", account)) {
    ConsoleStoreFiles::updateMachine(*path, [&](platform::PlistDict& cdp) {
      const platform::PlistDict old = cdp;
      const auto chk = settings_record_detail::attribute(record, "chk_cdp");
      if (const auto cmb = settings_record_detail::attribute(record, "cmb_cdp")) {
        if (const auto frequency = settings_record_detail::cdpFrequencyValue(*cmb))
          cdp["Frequency"] = *frequency;
      } else if (chk && *chk == "1") {
        cdp["Frequency"] = "1";
      }
      if (chk) cdp["Enabled"] = *chk;
      cdpChanged = settings_record_detail::shown(cdp, "Frequency", "") !=
                       settings_record_detail::shown(old, "Frequency", "") ||
                   settings_record_detail::shown(cdp, "Enabled", "") !=
                       settings_record_detail::shown(old, "Enabled", "") ||
                   cdp.count("Frequency") != old.count("Frequency") ||
                   cdp.count("Enabled") != old.count("Enabled");
      cdp["Username"] = account;
    });
  }
  if (cdpChanged) host_.receivedCDPUpdateMessageWithDetails(names);

  // The account's entry of the application settings, changed under the lock the application and the monitor
  // take on the file; without the file or the entry the values are dropped, and the reactions still follow
  // their tests.
  const auto profile = host_.profileFor(profileName);
  const std::optional<std::string> appPath =
      profile ? settings_record_detail::appSettingsFile(*profile) : std::nullopt;
  EntryChanges changes;
  auto apply = [&](std::optional<platform::PlistDict>& settings) {
    changes = applyToEntry(profile ? &*profile : nullptr, record, account, settings);
    return changes.write;
  };
  if (appPath) {
    const auto outcome = ConsoleStoreFiles::updateHome(*profile, *appPath, apply);
    if (outcome == ConsoleStoreFiles::HomeUpdate::busy) {
      DaemonTrace::remote(platform::format(
          "The settings of user %@ in profile %@ stayed locked by another program; not written", account,
          profileName));
      changes = EntryChanges{};
    } else if (outcome == ConsoleStoreFiles::HomeUpdate::failed) {
      DaemonTrace::remote(
          platform::format("Failed to write the settings of user %@ in profile %@", account, profileName));
    }
  } else {
    std::optional<platform::PlistDict> none;
    apply(none);
  }
  if (const auto verify = settings_record_detail::attribute(record, "verify_bkset"))
    host_.parseAndWriteVerifyBackupsetSettingWithData(*verify, profileName, account);
  const bool exclusionsChanged = changes.exclusions, excludeHiddenChanged = changes.excludeHidden;
  const bool timerChanged = changes.timerChanged;
  nlohmann::json& timer = changes.timer;

  if (exclusionsChanged || excludeHiddenChanged) {
    host_.cdpExcludeChanged(account);
    const int type = host_.typeOfUser(account);
    if (type == 2 || type == 1) {
      DaemonTrace::remote(platform::format(
          "Exclude change observed from remote, Restarting enumeration/backup for user:  %@ in profile: %@",
          account, profileName));
      host_.excludeSettingsChangesObservedForDedupUserFromRemote(
          nlohmann::json{{"Profile", profileName}, {"UserName", account}});
    }
  }

  // Bandwidth: both at the top and in the account's own dictionary; a missing file drops the values.
  static const std::vector<std::pair<const char*, const char*>> kBandwidth = {
      {"slide_pcnotuse", "BandwidthThrottleForIdleKey"},
      {"slide_pcuse", "BandwidthThrottleAutoPauseKey"},
      {"slide_throttle", "BandwidthThrottleKey"},
      {"chk_autopause", "EnableBandwidthThrottleKey"}};
  bool bandwidthGiven = false;
  for (const auto& [name, key] : kBandwidth)
    bandwidthGiven = bandwidthGiven || settings_record_detail::attribute(record, name).has_value();
  if (bandwidthGiven) {
    if (const auto path = ConsoleStoreFiles::machinePath("DeamonPreferencePath"))
      ConsoleStoreFiles::updateMachine(
          *path,
          [&](platform::PlistDict& preferences) {
            platform::PlistDict own = settings_record_detail::dictAt(preferences, account);
            for (const auto& [name, key] : kBandwidth)
              if (const auto value = settings_record_detail::attribute(record, name)) {
                preferences[key] = *value;
                own[key] = *value;
              }
            preferences[account] = own;
          },
          false);
    host_.receivedBandwidthThrottleChangedMessageWithDetails(names);
  }

  if (const auto mpc = settings_record_detail::attribute(record, "txt_mpc"); mpc && !mpc->empty()) {
    if (!ComputerName::isValidName(*mpc)) {
      DaemonTrace::remote(platform::format(
          "Refused computer name from the console for user %@: not one folder name", account));
    } else {
      name_.updateMPClient(*mpc, account);
      // Every time for a dedup account, also when the stored name did not change.
      if (host_.typeOfUser(account) == 2) {
        ComputerName& name = name_;
        background_([&name, nick = *mpc, account, profileName] {
          name.invokeMPCNameUpdateCommand(nick, account, profileName);
        });
      }
    }
  }

  if (const auto now = settings_record_detail::attribute(record, "verify_now");
      now && settings_record_detail::numberOf(*now) != 0)
    host_.enumerationNowFromSetting(account, profileName);

  if (timerChanged) {
    timer["profileName"] = profileName;
    timer["userName"] = account;
    host_.initiateBackupTimer(timer);
    // Off as the entry now stores it: anything but 1.
    if (timer.value("StartBackupTimer", std::int64_t(0)) != 1)
      host_.sendDataForUser(nlohmann::json{{"type", "RemoteManage"},
                                           {"data",
                                            {{"ChannelType", "Settings"},
                                             {"settingType", "newCDP"},
                                             {"profile", profileName},
                                             {"UserName", account}}}},
                            100, profileName, account);
  }
}

std::optional<std::string> ConsoleSettingsRecord::getContent(const std::string& record) {
  const auto attributes = ConsoleItemRecord::firstItem(record);
  if (!attributes) return std::nullopt;
  for (const auto& [name, value] : *attributes)
    if (remote_text::lowerAscii(name) == "lst_partexclude" && !value.empty()) return value;
  return std::nullopt;
}

}  // namespace velmor::daemon
