#include "daemon/legacy/OlderBandwidthThrottle.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/BandwidthThrottleSetting.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/JobProgressMessage.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

constexpr std::size_t kMaxThrottleBytes = 4096;

void daemonTrace(const std::string& line) {
  DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
}

bool writeRootFile(const std::string& path, const std::string& text) {
  std::error_code ignored;
  std::filesystem::create_directories(platform::Paths::parent(path), ignored);
  return platform::SecureFile::writeAtomically(path, text, 0644, platform::SecureFile::Owner{0, 0}).ok();
}

// A regular file's text, not through a link, with a bound; nullopt when there is none.
std::optional<std::string> readBounded(const std::string& path) {
  const platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > kMaxThrottleBytes)
    return std::nullopt;
  auto bytes = platform::SecureFile::readAll(fd.get(), kMaxThrottleBytes);
  if (!bytes || bytes->size() > kMaxThrottleBytes) return std::nullopt;
  return bytes;
}

std::optional<OlderBandwidthThrottle::CutoffSetting> readCutoffFile(const std::string& account, bool local) {
  if (!isValidAccountName(account)) return std::nullopt;
  const auto path = ConfiguredPath::forKey("NotificationDetailsRootFilePath", {account});
  if (!path) return std::nullopt;
  const auto file = platform::PropertyList::readDictionary(*path);
  if (!file) return std::nullopt;
  OlderBandwidthThrottle::CutoffSetting setting;
  const auto enabled = file->find(local ? "LocalEnableCutoffTimeKey" : "EnableCutoffTimeKey");
  setting.enabled = enabled != file->end() && enabled->second.boolValue();
  const auto at = file->find(local ? "LocalCutoffTimeKey" : "CutoffTimeKey");
  if (at != file->end())
    if (const auto* date = at->second.asDate()) setting.at = date->time;
  return setting;
}

}  // namespace

OlderBandwidthThrottle::Choice OlderBandwidthThrottle::choiceFor(const platform::PlistDict& entry,
                                                                 bool idle) {
  Choice choice;
  choice.key = BandwidthThrottleSetting::getCurrentBandwidthThrottleValeKey(entry, idle);
  const auto found = entry.find(choice.key);
  choice.value = std::to_string(found == entry.end() ? 0 : found->second.intValue(0));
  return choice;
}

std::optional<OlderBandwidthThrottle::Time> OlderBandwidthThrottle::cutoffInstant(Time now, Time cutoffDate,
                                                                                  Time started) {
  const std::time_t cutoffSeconds = std::chrono::system_clock::to_time_t(cutoffDate);
  const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
  std::tm cutoff{}, today{};
  if (!::localtime_r(&cutoffSeconds, &cutoff) || !::localtime_r(&nowSeconds, &today)) return std::nullopt;
  today.tm_hour = cutoff.tm_hour;
  today.tm_min = cutoff.tm_min;
  today.tm_sec = cutoff.tm_sec;
  today.tm_isdst = -1;
  const std::time_t instant = std::mktime(&today);
  if (instant == static_cast<std::time_t>(-1)) return std::nullopt;
  const Time at = std::chrono::system_clock::from_time_t(instant) - kCutoffLead;
  if (started >= at) return std::nullopt;
  return at;
}

std::optional<std::string> OlderBandwidthThrottle::schedulerThrottleFile(const std::string& account) {
  if (!isValidAccountName(account)) return std::nullopt;
  return ConfiguredPath::forKey("SchedulerBandwidthThrottleFilePath", {account});
}

OlderBandwidthThrottle::OlderBandwidthThrottle(LegacyJobState& state, LegacyHost& host, Sources sources)
    : state_(state), host_(host), sources_(std::move(sources)) {
  if (!sources_.preferences) sources_.preferences = [] { return LegacyFlagFiles::readDaemonPreferences(); };
  if (!sources_.idle)
    sources_.idle = [] {
      const auto path = ConfiguredPath::forKey("SystemIdleStateFilePath");
      std::error_code ignored;
      return path && std::filesystem::exists(*path, ignored);
    };
  if (!sources_.cutoff) sources_.cutoff = readCutoffFile;
  if (!sources_.stopBackupDueToCutoff) sources_.stopBackupDueToCutoff = [] {};
}

void OlderBandwidthThrottle::beginJob(Job job) {
  job_ = std::move(job);
  cutoffFired_ = false;
  tracedMissingDate_ = false;
}

platform::PlistDict OlderBandwidthThrottle::entry(const platform::PlistDict& file) const {
  return BandwidthThrottleSetting::preferencesForUser(file, state_.gVelmorUserName);
}

void OlderBandwidthThrottle::announce(const std::string& key, const std::string& value) {
  JobProgressMessage message;
  message.data = nlohmann::json::array({key, value});
  message.operation = job_.operation;
  message.State = "BandwidthChanged";
  message.UserName = state_.CurrentSchedulerUser;
  const nlohmann::json json = message.toJson();
  host_.sendToApplicationsOfAccount(json, kChangeTag, state_.gVelmorUserName);
  host_.sendToAllMonitors(json, kChangeTag);
  state_.mBandwidthThrottingValue = value + " %";
}

bool OlderBandwidthThrottle::writeFiles(const std::string& value) {
  if (state_.mIsZTSUser) {
    const auto first = LegacyFlagFiles::throttleFile(state_.gVelmorUserName);
    if (!first) return false;
    std::error_code ignored;
    std::filesystem::create_directories(platform::Paths::parent(*first), ignored);
    return LegacyFlagFiles::writeThrottleFiles(state_.gVelmorUserName, value);
  }
  const auto file = schedulerThrottleFile(state_.gVelmorUserName);
  return file && writeRootFile(*file, value);
}

std::optional<std::string> OlderBandwidthThrottle::readCurrent() const {
  if (state_.mIsZTSUser) return LegacyFlagFiles::readThrottleFile(state_.gVelmorUserName);
  const auto file = schedulerThrottleFile(state_.gVelmorUserName);
  return file ? readBounded(*file) : std::nullopt;
}

void OlderBandwidthThrottle::bandwidthThrottingValueWriteToFile() {
  if (state_.isPause) return;
  try {
    const Choice choice =
        choiceFor(entry(sources_.preferences().value_or(platform::PlistDict{})), sources_.idle());
    state_.mCurrentBandWidthKey = choice.key;
    if (readCurrent() == choice.value) return;
    announce(choice.key, choice.value);
    if (!writeFiles(choice.value))
      daemonTrace("BandwidthThrottingValueWriteToFile: the throttle file of " + state_.gVelmorUserName +
                  " cannot be written");
  } catch (const std::exception& error) {
    daemonTrace(std::string("BandwidthThrottingValueWriteToFile Exception rasied ") + error.what());
  }
}

void OlderBandwidthThrottle::updateBandwidthThrottleInfo(Time now, bool backupRunning) {
  if (job_.restore) return;
  if (state_.isPause) {
    checkCutoff(now, backupRunning);
    return;
  }
  try {
    refresh();
  } catch (const std::exception& error) {
    daemonTrace(std::string("UpdateBandwidthThrottle  Exception rasied") + error.what());
  }
}

void OlderBandwidthThrottle::refresh() {
  const auto file = sources_.preferences();
  if (!file) return;
  // A missing throttle file stops the refresh: the job's first write makes it.
  const auto current = readCurrent();
  if (!current) return;
  const Choice choice = choiceFor(entry(*file), sources_.idle());
  if (*current == choice.value && choice.key == state_.mCurrentBandWidthKey) return;
  if (state_.mIsZTSUser) {
    state_.mCurrentBandWidthKey = choice.key;
    announce(choice.key, choice.value);
  } else {
    // The message names the key applied so far; the key is then taken as applied, so a key change is
    // told once, not on every tick.
    announce(state_.mCurrentBandWidthKey, choice.value);
    state_.mCurrentBandWidthKey = choice.key;
  }
  if (state_.gVelmorUserName.empty()) return;
  if (!writeFiles(choice.value))
    daemonTrace("UpdateBandwidthThrottle: the throttle file of " + state_.gVelmorUserName +
                " cannot be written");
}

void OlderBandwidthThrottle::checkCutoff(Time now, bool backupRunning) {
  if (cutoffFired_) return;
  const auto setting = sources_.cutoff(state_.gVelmorUserName, job_.localBackup);
  if (!setting || !setting->enabled) return;
  if (!setting->at) {
    if (!tracedMissingDate_)
      daemonTrace("The cut-off of " + state_.gVelmorUserName + " is on but has no time");
    tracedMissingDate_ = true;
    return;
  }
  if (!backupRunning) return;
  const auto at = cutoffInstant(now, *setting->at, job_.started);
  if (!at || now < *at) return;
  cutoffFired_ = true;
  daemonTrace("<<<< In Update Bandwidth throttle INFO  >>>");
  state_.mIsCutoffBackup = true;
  host_.sendToAllMonitors({{"type", "SetResumeState"}, {"data", {{"message", ""}}}}, kResumeStateTag);
  sources_.stopBackupDueToCutoff();
}

}  // namespace velmor::daemon
