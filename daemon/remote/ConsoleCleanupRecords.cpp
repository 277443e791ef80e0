#include "daemon/remote/ConsoleCleanupRecords.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <ctime>
#include <thread>

#include "common/foundation/AccountNames.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleStoreFiles.h"
#include "daemon/remote/RemoteText.h"
#include "platform/Format.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {
namespace cleanup_records_detail {

using platform::PlistDict;

// On for a non-zero number, or a text that after blanks, zeros and a sign begins with Y, T or 1-9.
bool isOn(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (!value.is_string()) return false;
  return remote_text::isTrueText(value.get<std::string>());
}

std::optional<std::int64_t> integerOf(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
  if (!value.is_string()) return std::nullopt;
  const std::string text = value.get<std::string>();
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str()) return std::nullopt;
  return n;
}

// A field of the verify text: one or two digits.
std::optional<int> fieldOf(const std::string& text) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoi(text);
}

std::tm localParts(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  ::localtime_r(&t, &parts);
  return parts;
}

std::string twoDigits(long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%02ld", value);
  return text;
}

bool caseInsensitiveLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

const PlistDict& dictAt(const PlistDict& dict, const std::string& key) {
  static const PlistDict kEmpty;
  const auto it = dict.find(key);
  return it != dict.end() && it->second.asDict() ? *it->second.asDict() : kEmpty;
}

std::string sizeTextOf(const PlistDict& sizes, const std::string& path, const char* fallback) {
  const auto it = sizes.find(path);
  if (it == sizes.end()) return fallback;
  if (const auto* text = it->second.asString()) return *text;
  if (it->second.isInteger() || it->second.isReal()) return std::to_string(it->second.intValue());
  return fallback;
}

}  // namespace cleanup_records_detail

namespace crd = cleanup_records_detail;

ConsoleCleanupRecords::ConsoleCleanupRecords(ConsoleStoreHost& host, std::recursive_mutex& lock, Hooks hooks)
    : host_(host), lock_(lock), hooks_(std::move(hooks)) {
  if (!hooks_.clock) hooks_.clock = platform::Clock::real();
  if (!hooks_.usedSpace)
    hooks_.usedSpace = [](const std::string& folder) -> std::optional<std::uint64_t> {
      const auto space = platform::VolumeMonitor::space(folder);
      if (!space) return std::nullopt;
      return space->totalBytes == 0 ? 0 : space->usedBytes();
    };
}

std::optional<std::string> ConsoleCleanupRecords::settingsFile(const platform::ProfileFiles::Profile& user) const {
  return ConsoleStoreFiles::settingsFile(user);
}

std::optional<std::string> ConsoleCleanupRecords::verifyFile(const platform::ProfileFiles::Profile& user) const {
  return ConfiguredPath::forKey("EnumerationVerifySelectionSettings", {user.home});
}

void ConsoleCleanupRecords::updatePeriodicCleanupDetailsInClient(const std::string& profile,
                                                                 const std::string& account,
                                                                 const nlohmann::json& values) {
  if (!velmor::isValidAccountName(account) || !values.is_object()) return;
  const auto user = host_.profileFor(profile);
  const auto path = user ? settingsFile(*user) : std::nullopt;
  if (!path) return;
  std::lock_guard guard(lock_);
  platform::PlistDict settings = ConsoleStoreFiles::readHome(*user, *path).value_or(platform::PlistDict{});
  platform::PlistValue& entryValue = settings[account];
  if (!entryValue.asDict()) entryValue = platform::PlistDict{};
  platform::PlistDict& entry = *entryValue.asDict();
  if (values.contains("arch_cleanup_checked")) entry["AutomaticSync"] = crd::isOn(values["arch_cleanup_checked"]);
  for (const auto& [attribute, key] : {std::pair{"freq_days", "mNumberOfDays"}, {"freq_percent", "mPercentageOfFiles"}}) {
    if (!values.contains(attribute)) continue;
    const auto number = crd::integerOf(values[attribute]);
    if (number && *number != -1) entry[key] = *number;
  }
  if (!ConsoleStoreFiles::writeHome(*user, *path, settings))
    DaemonTrace::remote(platform::format("Failed to write the cleanup settings of user %@ in profile %@", account,
                                         profile));
}

std::optional<std::string> ConsoleCleanupRecords::updatePeriodicCleanupSettingsInPresesistance(
    const std::string& profile, const std::string& account, bool inXmlFormat) const {
  if (!velmor::isValidAccountName(account)) return std::nullopt;
  const auto user = host_.profileFor(profile);
  const auto path = user ? settingsFile(*user) : std::nullopt;
  platform::PlistDict settings;
  if (path) {
    std::lock_guard guard(lock_);
    settings = ConsoleStoreFiles::readHome(*user, *path).value_or(platform::PlistDict{});
  }
  const platform::PlistDict& entry = crd::dictAt(settings, account);
  static const std::vector<std::pair<const char*, const char*>> kFields = {
      {"arch_cleanup_checked", "AutomaticSync"}, {"freq_days", "mNumberOfDays"}, {"freq_percent", "mPercentageOfFiles"}};
  if (inXmlFormat) {
    ConsoleItemRecord::Attributes attributes;
    for (const auto& [attribute, key] : kFields) {
      const auto it = entry.find(key);
      attributes.emplace_back(attribute, std::to_string(it == entry.end() ? 0 : it->second.intValue()));
    }
    return ConsoleItemRecord::write(attributes);
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [attribute, key] : kFields) {
    const auto it = entry.find(key);
    if (it == entry.end()) break;
    object[attribute] = it->second.intValue();
  }
  return object.dump();
}

void ConsoleCleanupRecords::parseAndWriteVerifyBackupsetSettingWithData(const std::string& text,
                                                                        const std::string& profile,
                                                                        const std::string& account) {
  if (!velmor::isValidAccountName(account)) return;
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(':', start);
    fields.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (fields.size() != 3) return;
  const auto days = crd::fieldOf(fields[0]);
  const auto hours = crd::fieldOf(fields[1]);
  const auto minutes = crd::fieldOf(fields[2]);
  if (!days || !hours || !minutes || *hours > 23 || *minutes > 59) {
    DaemonTrace::remote(platform::format("Verify-selection text %@ refused for user %@", text, account));
    return;
  }
  const auto user = host_.profileFor(profile);
  const auto path = user ? verifyFile(*user) : std::nullopt;
  if (!path) return;

  const auto now = hooks_.clock->systemNow();
  std::tm parts = crd::localParts(now);
  parts.tm_hour = *hours;
  parts.tm_min = *minutes;
  parts.tm_sec = 0;
  parts.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&parts));
  const bool hourly = *days == 0;
  platform::PlistDict entry{{"EnumerationFrequency", hourly ? "Hours" : "Days"},
                            {"VerifySelection", std::to_string(hourly ? *hours : *days)},
                            {"EnumerationTime", platform::PlistDate{at}}};

  std::lock_guard guard(lock_);
  platform::PlistDict file = ConsoleStoreFiles::readHome(*user, *path).value_or(platform::PlistDict{});
  platform::PlistDict current = crd::dictAt(file, account);
  current.erase("LastEnumeratedTime");
  if (current == entry) return;
  entry["LastEnumeratedTime"] = platform::PlistDate{std::chrono::time_point_cast<std::chrono::seconds>(now)};
  file[account] = entry;
  if (!ConsoleStoreFiles::writeHome(*user, *path, file))
    DaemonTrace::remote(platform::format("Failed to write the verify setting of user %@", account));
}

std::string ConsoleCleanupRecords::fetchAndCreateVerifyBackupsetSettingForProfile(const std::string& profile,
                                                                                  const std::string& account) const {
  const auto user = host_.profileFor(profile);
  const auto path = user ? verifyFile(*user) : std::nullopt;
  platform::PlistDict file;
  if (path && velmor::isValidAccountName(account)) {
    std::lock_guard guard(lock_);
    file = ConsoleStoreFiles::readHome(*user, *path).value_or(platform::PlistDict{});
  }
  const platform::PlistDict& entry = crd::dictAt(file, account);
  const auto time = entry.find("EnumerationTime");
  if (entry.empty() || time == entry.end() || !time->second.asDate()) {
    const std::tm now = crd::localParts(hooks_.clock->systemNow());
    return "02:" + crd::twoDigits(now.tm_hour) + ":" + crd::twoDigits(now.tm_min);
  }
  const std::tm at = crd::localParts(time->second.asDate()->time);
  const auto count = entry.find("VerifySelection");
  const long interval = count == entry.end() ? 0 : static_cast<long>(count->second.intValue());
  const auto unit = entry.find("EnumerationFrequency");
  // Hourly as "00:<count>:<minutes>", so it reads back as the same interval.
  if (unit != entry.end() && unit->second.stringValue() == "Hours")
    return "00:" + crd::twoDigits(interval) + ":" + crd::twoDigits(at.tm_min);
  return crd::twoDigits(interval) + ":" + crd::twoDigits(at.tm_hour) + ":" + crd::twoDigits(at.tm_min);
}

bool ConsoleCleanupRecords::isVolumeLike(const std::string& path) const {
  return path == "/" || platform::VolumeMonitor(hooks_.volumes).isMountPoint(path);
}

void ConsoleCleanupRecords::saveDedupBackupsetData(const std::vector<std::string>& paths, const std::string& profile,
                                                   const std::string& account) {
  const auto user = host_.profileFor(profile);
  using SetFile = ConsoleStoreFiles::SetFile;
  const auto orderPath = user ? ConsoleStoreFiles::backupSetFile(SetFile::DedupOrder, *user, account) : std::nullopt;
  const auto entriesPath = user ? ConsoleStoreFiles::backupSetFile(SetFile::DedupEntries, *user, account) : std::nullopt;
  const auto sizePath = user ? ConsoleStoreFiles::homePath("BackupsetSizePath", *user, account) : std::nullopt;
  if (!orderPath || !entriesPath || !sizePath) return;
  std::vector<std::string> volumes, folders, others;
  for (const auto& path : paths) {
    if (ConsoleStoreFiles::isDirectory(*user, path))
      (isVolumeLike(path) ? volumes : folders).push_back(path);
    else
      others.push_back(path);
  }
  std::vector<std::string> ordered;
  for (auto* group : {&volumes, &folders, &others}) {
    std::sort(group->begin(), group->end(), crd::caseInsensitiveLess);
    ordered.insert(ordered.end(), group->begin(), group->end());
  }
  std::lock_guard guard(lock_);
  const auto oldEntries = ConsoleStoreFiles::readHome(*user, *entriesPath).value_or(platform::PlistDict{});
  const auto oldSizes = ConsoleStoreFiles::readHome(*user, *sizePath).value_or(platform::PlistDict{});
  platform::PlistDict order, entries, sizes;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const std::string& path = ordered[i];
    order[std::to_string(i)] = path;
    if (const auto it = oldEntries.find(path); it != oldEntries.end())
      entries[path] = it->second;
    else if (ConsoleStoreFiles::exists(*user, path))
      entries[path] = platform::PlistDict{{"IsFile", ConsoleStoreFiles::isDirectory(*user, path) ? "0" : "1"}};
    else
      entries[path] = platform::PlistDict{};
    const std::string old = crd::sizeTextOf(oldSizes, path, "0");
    sizes[path] = !old.empty() && old.find_first_not_of("0123456789") == std::string::npos ? old : "0";
  }
  ConsoleStoreFiles::writeHome(*user, *orderPath, order);
  ConsoleStoreFiles::writeHome(*user, *sizePath, sizes);
  ConsoleStoreFiles::writeHome(*user, *entriesPath, entries);
}

void ConsoleCleanupRecords::saveLocalBackup(const std::vector<std::string>& paths, const std::string& profile,
                                            const std::string& account) {
  const auto user = host_.profileFor(profile);
  const auto sizePath = user ? ConsoleStoreFiles::homePath("LocalBackupsetSizePath", *user, account) : std::nullopt;
  const auto newPath = user ? ConsoleStoreFiles::homePath("NewLocalBackupsetSizePath", *user, account) : std::nullopt;
  if (!sizePath || !newPath) return;
  if (hooks_.stopLocalBackgroundSizeCalculator) hooks_.stopLocalBackgroundSizeCalculator();
  std::lock_guard guard(lock_);
  const auto old = ConsoleStoreFiles::readHome(*user, *sizePath).value_or(platform::PlistDict{});
  platform::PlistDict sizes;
  for (const auto& path : paths) {
    if (ConsoleStoreFiles::isDirectory(*user, path) && isVolumeLike(path)) {
      const auto used = hooks_.usedSpace(path);
      sizes[path] = used ? std::to_string(*used) : crd::sizeTextOf(old, path, "--");
    } else {
      sizes[path] = crd::sizeTextOf(old, path, "--");
    }
  }
  // A try succeeds when its writes do; a failed one is tried again a second later, three tries in all.
  for (int attempt = 1; attempt <= kLocalSizeTries; ++attempt) {
    if (attempt > 1) {
      if (hooks_.pause)
        hooks_.pause(std::chrono::seconds(1));
      else
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (!ConsoleStoreFiles::writeHome(*user, *sizePath, sizes)) continue;
    platform::PlistDict fresh = ConsoleStoreFiles::readHome(*user, *newPath).value_or(platform::PlistDict{});
    bool changed = false;
    for (auto it = fresh.begin(); it != fresh.end();) {
      if (sizes.count(it->first)) {
        ++it;
      } else {
        it = fresh.erase(it);
        changed = true;
      }
    }
    for (const auto& [path, size] : sizes)
      if (fresh.emplace(path, size).second) changed = true;
    if (!changed || ConsoleStoreFiles::writeHome(*user, *newPath, fresh)) break;
  }
  if (const auto flag = ConfiguredPath::forKey("LocalBackupsetSizeFlagPath", {user->home}))
    platform::ProfileFiles::writeAtomically(*user, *flag, account);
}

}  // namespace velmor::daemon
