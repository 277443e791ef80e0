#include "daemon/remote/ConsoleSchedulerRecord.h"

#include <algorithm>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/User.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace scheduler_record_detail {

using Set = ConsoleSchedulerRecord::Set;

struct Keys {
  const char* notify;
  const char* emailEnable;
  const char* emailIds;
  const char* desktop;
  const char* missed;
  const char* cutoffEnable;
  const char* cutoffTime;
};
constexpr Keys kOnline{"notifyMe",          "emailEnableState",    "emailIDs",
                       "desktopNotfnState", "startMissedJobState", "EnableCutoffTimeKey",
                       "CutoffTimeKey"};
constexpr Keys kLocal{"notifyMeOfLocal",          "emailEnableStateOfLocal",  "emailIDsOfLocal",
                      "desktopNotfnStateOfLocal", "localStartMissedJobState", "LocalEnableCutoffTimeKey",
                      "LocalCutoffTimeKey"};
const Keys& keysOf(Set set) { return set == Set::Local ? kLocal : kOnline; }

std::optional<std::string> attribute(const nlohmann::json& record, const char* name) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find(name);
  if (it == record.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  return std::nullopt;
}

bool emptyOrAbsent(const nlohmann::json& record, const char* name) {
  const auto value = attribute(record, name);
  return !value || value->empty();
}

// A stored value by its text form.
std::string textOf(const platform::PlistDict& dict, const char* key, const std::string& fallback = {}) {
  const auto it = dict.find(key);
  if (it == dict.end()) return fallback;
  if (const auto* text = it->second.asString()) return *text;
  if (it->second.isBool() || it->second.isInteger() || it->second.isReal())
    return std::to_string(it->second.intValue());
  return fallback;
}

std::string accountPart(const std::string& account) {
  const auto cut = account.find(": ");
  return cut == std::string::npos ? account : account.substr(0, cut);
}

std::optional<std::string> archivePath() { return ConfiguredPath::forKey("SchedulerSettingsFile"); }

std::string freqOf(const velmor::VelmorScheduleItem& item) {
  const auto& days = item.selectedDaysForSchedule();
  if (days && !days->empty()) {
    std::string text;
    for (const auto day : *days) text += std::to_string(day + 1);
    return text;
  }
  if (item.frequency() == ConsoleTimeTexts::Immediate) return "Immediate";
  if (item.frequency() == ConsoleTimeTexts::Daily) return "1234567";
  return {};
}

// The date's standard text form: local date and time with the zone's offset.
std::string standardText(std::chrono::system_clock::time_point time) {
  return velmor::DKUtility::formatDate(time, "yyyy-MM-dd HH:mm:ss ZZZ");
}

const std::initializer_list<std::string_view> kApplyPatterns = {"yyyy-MM-dd HH:mm:ss", "dd-MM-yyyy HH:mm:ss",
                                                                "yyyy-MM-dd HH:mm:ss ZZZ",
                                                                "MM-dd-yyyy HH:mm:ss", "HH:mm:ss"};
const std::initializer_list<std::string_view> kCreatePatterns = {
    "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss ZZZ", "dd-MM-yyyy HH:mm:ss", "MM-dd-yyyy HH:mm:ss",
    "HH:mm:ss"};

}  // namespace scheduler_record_detail

namespace srd = scheduler_record_detail;

ConsoleSchedulerRecord::ConsoleSchedulerRecord(ConsoleStoreHost& host, std::recursive_mutex& lock,
                                               ConsoleTimeTexts times)
    : host_(host), lock_(lock), times_(std::move(times)) {}

ConsoleSchedulerRecord::Set ConsoleSchedulerRecord::setOf(const std::string& bksetname,
                                                          const std::string& profile) const {
  if (bksetname == platform::format("Default BackupSet_%@", profile)) return Set::Online;
  if (bksetname == platform::format("LocalBackupSet_%@", profile)) return Set::Local;
  return Set::None;
}

std::optional<platform::PlistDict> ConsoleSchedulerRecord::notificationDetailsForUser(
    const std::string& account, const std::string& profile) const {
  const auto user = host_.profileFor(profile);
  const auto path =
      user ? ConsoleStoreFiles::homePath("NotificationDetailsFilePath", *user, srd::accountPart(account))
           : std::nullopt;
  return path ? ConsoleStoreFiles::readHome(*user, *path) : std::nullopt;
}

std::optional<platform::PlistDict> ConsoleSchedulerRecord::cutoffDetailsForUser(const std::string& account,
                                                                                const std::string&) const {
  const auto path =
      ConsoleStoreFiles::machinePath("NotificationDetailsRootFilePath", srd::accountPart(account));
  return path ? ConsoleStoreFiles::readMachine(*path) : std::nullopt;
}

nlohmann::json ConsoleSchedulerRecord::recordOf(Set set, const std::string& profile,
                                                const std::string& account,
                                                const std::optional<velmor::VelmorScheduleItem>& item) const {
  const srd::Keys& keys = srd::keysOf(set);
  const platform::PlistDict notes =
      notificationDetailsForUser(account, profile).value_or(platform::PlistDict{});
  const bool online = set == Set::Online;
  std::string next, freq, cutoff, email;
  if (item) {
    freq = srd::freqOf(*item);
    next = srd::standardText(item->scheduleTime());
    if (online)
      if (const auto local = ConsoleTimeTexts::dateFormatterIgnoreTimeZone(next))
        next = velmor::DKUtility::formatDate(*local, "MM-dd-yyyy HH:mm:ss");
    const platform::PlistDict cut = cutoffDetailsForUser(account, profile).value_or(platform::PlistDict{});
    if (const auto enable = cut.find(keys.cutoffEnable);
        enable != cut.end() && enable->second.intValue() != 0)
      if (const auto time = cut.find(keys.cutoffTime); time != cut.end() && time->second.asDate())
        cutoff = velmor::DKUtility::formatDate(time->second.asDate()->time, "hh:mm:ss a");
    email = srd::textOf(notes, keys.emailEnable) == "1" ? srd::textOf(notes, keys.emailIds) : std::string();
  } else {
    email = srd::textOf(notes, keys.emailEnable) != "0" ? srd::textOf(notes, keys.emailIds) : std::string();
  }
  nlohmann::json record = nlohmann::json::array();
  auto add = [&](const char* name, const std::string& value) { record.push_back({name, value}); };
  add("recno", online ? "1" : "2");
  add("bksetname", platform::format(online ? "Default BackupSet_%@" : "LocalBackupSet_%@", profile));
  add("nxttrftime", next);
  add("schtime", next);
  add("mailnoti", srd::textOf(notes, keys.notify) == "0" ? "3" : "2");
  add("email", email);
  add("uname", account);
  add("freq", freq);
  add("cutoff", cutoff);
  add("desknoti", srd::textOf(notes, keys.desktop, "0"));
  add("misssch", srd::textOf(notes, keys.missed, "0"));
  return record;
}

std::string ConsoleSchedulerRecord::updateSchedulerInPresesistance(const std::string& profile,
                                                                   const std::string& account,
                                                                   const std::string& backupType,
                                                                   bool inXmlFormat) const {
  auto text = [](const nlohmann::json& pairs) {
    ConsoleItemRecord::Attributes attributes;
    for (const auto& pair : pairs) {
      std::string name = pair[0].get<std::string>();
      if (name == "desknoti" || name == "misssch") name += "_mac";
      attributes.emplace_back(name, pair[1].get<std::string>());
    }
    return ConsoleItemRecord::write(attributes);
  };
  auto object = [](const nlohmann::json& pairs) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& pair : pairs) out[pair[0].get<std::string>()] = pair[1];
    return out;
  };
  const std::string key = platform::format("%@: %@", account, profile);
  const auto path = srd::archivePath();
  const auto entries = path ? velmor::ScheduleArchive::read(*path) : std::nullopt;
  bool found = false;
  std::string onlineText, localText;
  nlohmann::json array = nlohmann::json::array();
  for (const auto& item :
       entries ? velmor::ScheduleArchive::items(*entries) : std::vector<velmor::VelmorScheduleItem>()) {
    // A restore schedule is no set's backup schedule: shown as one, its time would pass for the backup's, and
    // a record the console sent back would move the backup to it.
    if (item.username() != key || item.scheduleType() == 1) continue;
    found = true;
    if (item.backupType() > 1) continue;
    const Set set = item.backupType() == 0 ? Set::Online : Set::Local;
    const auto pairs = recordOf(set, profile, account, item);
    (set == Set::Online ? onlineText : localText) = text(pairs);
    array.push_back(object(pairs));
  }
  if (found) return inXmlFormat ? onlineText + localText : array.dump();
  if (backupType != "online" && backupType != "local") return inXmlFormat ? std::string() : std::string("[]");
  const auto pairs =
      recordOf(backupType == "online" ? Set::Online : Set::Local, profile, account, std::nullopt);
  return inXmlFormat ? text(pairs) : nlohmann::json::array({object(pairs)}).dump();
}

void ConsoleSchedulerRecord::applyNotifications(platform::PlistDict& details, Set set,
                                                const nlohmann::json& record) {
  if (set == Set::None) return;
  const srd::Keys& keys = srd::keysOf(set);
  auto onOff = [](const std::string& value) { return std::int64_t(value == "0" ? 0 : 1); };
  if (auto missed = srd::attribute(record, "misssch_mac") ? srd::attribute(record, "misssch_mac")
                                                          : srd::attribute(record, "misssch"))
    details[keys.missed] = onOff(*missed);
  if (auto desktop = srd::attribute(record, "desknoti_mac") ? srd::attribute(record, "desknoti_mac")
                                                            : srd::attribute(record, "desknoti"))
    details[keys.desktop] = onOff(*desktop);
  const auto mail = srd::attribute(record, "mailnoti");
  if (mail) details[keys.notify] = std::int64_t(*mail == "3" || *mail == "0" ? 0 : 1);
  const auto email = srd::attribute(record, "email");
  if (email || mail) {
    const std::string ids = email.value_or("");
    details[keys.emailIds] = ids;
    details[keys.emailEnable] = std::int64_t(ids.empty() ? 0 : 1);
  }
}

void ConsoleSchedulerRecord::writeNotifications(const std::string& profile, const std::string& account,
                                                Set set, const nlohmann::json& record) {
  const auto user = host_.profileFor(profile);
  const auto path =
      user ? ConsoleStoreFiles::homePath("NotificationDetailsFilePath", *user, srd::accountPart(account))
           : std::nullopt;
  if (!path) return;
  // The application and the monitor change the file under its lock as well: each keeps the others' keys.
  const auto outcome = ConsoleStoreFiles::updateHome(*user, *path, [&](std::optional<platform::PlistDict>& details) {
    // Values meant for a missing file are dropped.
    if (!details) return false;
    applyNotifications(*details, set, record);
    return true;
  });
  if (outcome == ConsoleStoreFiles::HomeUpdate::busy)
    DaemonTrace::remote(platform::format(
        "The notification settings of user %@ in profile %@ stayed locked by another program; not written",
        account, profile));
  else if (outcome == ConsoleStoreFiles::HomeUpdate::failed)
    DaemonTrace::remote(platform::format("Failed to write the notification settings of user %@ in profile %@",
                                         account, profile));
}

void ConsoleSchedulerRecord::updateNotificationDetails(const std::string& profile, const std::string& account,
                                                       const nlohmann::json& record) {
  std::lock_guard guard(lock_);
  writeNotifications(profile, account, setOf(srd::attribute(record, "bksetname").value_or(""), profile),
                     record);
}

void ConsoleSchedulerRecord::writeCutoff(const std::string& account, Set set,
                                         const nlohmann::json& record) const {
  const auto cutoff = srd::attribute(record, "cutoff");
  if (!cutoff || set == Set::None) return;
  const auto path =
      ConsoleStoreFiles::machinePath("NotificationDetailsRootFilePath", srd::accountPart(account));
  if (!path) return;
  const srd::Keys& keys = srd::keysOf(set);
  std::optional<std::chrono::system_clock::time_point> time;
  if (!cutoff->empty()) {
    if (set == Set::Online)
      time = ConsoleTimeTexts::readTimeText(
          *cutoff,
          {"HH:mm:ss", "dd-MM-yyyy HH:mm:ss", "yyyy-MM-dd HH:mm:ss ZZZ", "hh:mm:ss a", "MM-dd-yyyy HH:mm:ss"},
          false);
    else
      time =
          ConsoleTimeTexts::readTimeText(*cutoff, {"HH:mm:ss", "dd-MM-yyyy HH:mm:ss", "hh:mm:ss a"}, false);
    if (!time) time = velmor::DKUtility::parseDate("00:00:00", "HH:mm:ss");
  }
  ConsoleStoreFiles::updateMachine(*path, [&](platform::PlistDict& details) {
    if (cutoff->empty()) {
      details[keys.cutoffEnable] = std::int64_t(0);
      return;
    }
    details[keys.cutoffTime] = platform::PlistDate{times_.todayAtTime(*time)};
    details[keys.cutoffEnable] = std::int64_t(1);
  });
}

void ConsoleSchedulerRecord::applyTiming(velmor::VelmorScheduleItem& item, const nlohmann::json& record,
                                         std::initializer_list<std::string_view> patterns) const {
  const auto freq = srd::attribute(record, "freq");
  std::vector<std::int64_t> days = item.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{});
  if (freq) {
    const auto repeat = ConsoleTimeTexts::repeatFromFreq(*freq);
    item.setFrequency(repeat.rule);
    if (repeat.setsDays) {
      days = repeat.days;
      item.setSelectedDaysForSchedule(days);
    }
  }
  const auto next = srd::attribute(record, "nxttrftime");
  if (!next || next->empty()) {
    if (freq) item.setScheduleTime(times_.nextTransferDate(item.scheduleTime(), item.frequency(), days));
    return;
  }
  // A text that no pattern reads counts as midnight.
  const auto read = ConsoleTimeTexts::readTimeText(*next, patterns, true);
  const auto midnight = velmor::DKUtility::parseDate("00:00:00", "HH:mm:ss");
  const auto today =
      times_.todayAtTime(read ? *read : midnight.value_or(std::chrono::system_clock::time_point{}));
  item.setScheduleTime(freq && *freq == "Immediate" ? times_.now()
                                                    : times_.nextTransferDate(today, item.frequency(), days));
}

void ConsoleSchedulerRecord::createNewScheduleFromUI(Set set, const std::string& account,
                                                     const std::string& profile, const nlohmann::json& record,
                                                     Entries& entries) {
  velmor::VelmorScheduleItem item(times_.now());
  const std::string key = platform::format("%@: %@", account, profile);
  item.setVelmorUserName(srd::accountPart(account));
  item.setProfileName(profile);
  item.setUsername(key);
  const auto user = host_.profileFor(profile);
  std::string serverName;
  if (user) {
    const std::string relative = velmor::DKLocalizedString("LastUserLoginDetailsFilePath");
    if (!relative.empty() && relative != "LastUserLoginDetailsFilePath" && relative.front() != '/')
      if (const auto details = ConsoleStoreFiles::readHome(
              *user, platform::Paths::standardize(platform::Paths::join(user->home, relative))))
        serverName = srd::textOf(*details, "serverName");
  }
  const std::string storageServer = velmor::User::sharedUser().zTSServerIP();
  item.setUserAtServer(
      platform::format("%@@%@", account, storageServer.empty() ? serverName : storageServer));
  item.setServerName(serverName);
  // No password in a shared item: the scheduled run takes it from the account's secret store.
  item.setPassword("");
  // The set file the backup of the item reads.
  const auto setFile = user ? ConsoleStoreFiles::backupSetFile(set == Set::Online ? ConsoleStoreFiles::SetFile::Online
                                                                                 : ConsoleStoreFiles::SetFile::Local,
                                                               *user, srd::accountPart(account))
                            : std::nullopt;
  item.setBackupType(set == Set::Online ? 0 : 1);
  if (setFile) item.setProcessReferenceFile(*setFile);
  item.setScheduleType(0);
  if (const std::string web = velmor::User::sharedUser().webServerIP(); !web.empty())
    item.setQuotaServerName(web);
  if (!srd::attribute(record, "freq")) item.setSelectedDaysForSchedule(std::nullopt);
  applyTiming(item, record, srd::kCreatePatterns);
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->item && it->item->username() == key && it->item->scheduleType() != 1 &&
        it->item->backupType() == item.backupType()) {
      entries.erase(it);
      break;
    }
  entries.push_back(velmor::ScheduleArchive::Entry::of(item));
}

void ConsoleSchedulerRecord::updateSchedulerDetailsInClient(const std::string& profile,
                                                            const std::string& account,
                                                            const nlohmann::json& contentFromServer) {
  const nlohmann::json& record = contentFromServer.is_array() && !contentFromServer.empty()
                                     ? contentFromServer.front()
                                     : contentFromServer;
  if (!record.is_object() || !velmor::isValidAccountName(srd::accountPart(account))) return;
  const Set set = setOf(srd::attribute(record, "bksetname").value_or(""), profile);
  if (set == Set::None) {
    DaemonTrace::remote(platform::format("Schedule record for no backup set of user %@ profile %@ refused",
                                         account, profile));
    return;
  }
  const auto freq = srd::attribute(record, "freq");
  // A week-day string names at most seven days ("Immediate" is the longest text), each as a digit 1 to 7.
  if (freq && (freq->size() > kMaxFreqText || !isFreqText(*freq))) {
    DaemonTrace::remote(platform::format(
        "Schedule record with an unreadable freq for user %@ profile %@ refused", account, profile));
    return;
  }
  const auto path = srd::archivePath();
  if (!path) return;
  std::lock_guard guard(lock_);
  const std::string key = platform::format("%@: %@", account, profile);
  const bool timing = !srd::emptyOrAbsent(record, "freq") || !srd::emptyOrAbsent(record, "nxttrftime");
  const bool deleting = freq && freq->empty();
  // Every account but an older rsync one is a storage-service account, dedup accounts included.
  const bool storageService = host_.typeOfUser(account) != 3;
  bool notificationsOnly = false;
  bool touched = false;
  bool timedOut = false;
  const bool written = velmor::ScheduleArchive::updateWithin(
      *path,
      [&](Entries& entries) {
        bool hasSet = false;
        for (const auto& entry : entries)
          if (entry.item && entry.item->username() == key && entry.item->scheduleType() != 1)
            hasSet = hasSet || entry.item->backupType() == (set == Set::Online ? 0u : 1u);
        if (!hasSet) {
          // Nothing to schedule: the archive stays as it is (and is not made when missing).
          if (!timing) {
            notificationsOnly = true;
            return false;
          }
          createNewScheduleFromUI(set, account, profile, record, entries);
        }
        std::vector<bool> drop(entries.size(), false);
        std::vector<velmor::VelmorScheduleItem> changed;
        const std::size_t count = entries.size();
        for (std::size_t index = 0; index < count; ++index) {
          if (!entries[index].item) continue;
          velmor::VelmorScheduleItem item = *entries[index].item;
          if (item.username() != key || item.scheduleType() == 1) continue;
          const auto type = item.backupType();
          if (set == Set::Local && (type == 0 || (storageService && type == 2))) continue;
          if (set == Set::Online && (type == 1 || (storageService && type == 2))) continue;
          touched = true;
          item.setSSL("YES");
          item.setScheduleType(0);
          applyTiming(item, record, srd::kApplyPatterns);
          if (type == 2) {
            // A network-drive item is replaced where it stands, never added a second time, and an empty freq
            // (which deletes the set's own schedule) leaves it as it was.
            drop[index] = !deleting;
          } else {
            for (std::size_t other = 0; other < count; ++other)
              if (!drop[other] && entries[other].item && entries[other].item->username() == key &&
                  entries[other].item->scheduleType() != 1 && entries[other].item->backupType() == type) {
                drop[other] = true;
                break;
              }
          }
          changed.push_back(item);
        }
        Entries kept;
        for (std::size_t index = 0; index < entries.size(); ++index)
          if (!drop[index]) kept.push_back(std::move(entries[index]));
        if (!deleting)
          for (const auto& item : changed) kept.push_back(velmor::ScheduleArchive::Entry::of(item));
        entries = std::move(kept);
        return true;
      },
      platform::LockedPlist::kLockTimeout, &timedOut);
  if (timedOut) {
    DaemonTrace::remote(platform::format(
        "The schedule of user %@ profile %@ was not changed: the schedule archive stayed locked", account, profile));
    return;
  }
  // The set's notification and cut-off settings, once for the apply.
  if (notificationsOnly || touched) writeNotifications(profile, account, set, record);
  if (touched) writeCutoff(account, set, record);
  if (!written && !notificationsOnly)
    DaemonTrace::remote(
        platform::format("Failed to write the schedule of user %@ profile %@", account, profile));
}

bool ConsoleSchedulerRecord::isFreqText(const std::string& freq) {
  if (freq == "Immediate") return true;
  return std::all_of(freq.begin(), freq.end(), [](char c) { return c >= '1' && c <= '7'; });
}

}  // namespace velmor::daemon
