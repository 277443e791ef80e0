#include "daemon/legacy/LegacyJobDefaults.h"

#include <exception>
#include <utility>

#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/legacy/LegacyFlagFiles.h"

namespace velmor::daemon {

namespace {

// The account's own entry of the preference file, else the file's top level.
const platform::PlistDict& entryFor(const platform::PlistDict& preferences, const std::string& account) {
  if (!account.empty())
    if (const auto it = preferences.find(account); it != preferences.end() && it->second.asDict())
      return *it->second.asDict();
  return preferences;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> LegacyJobDefaults::throttleValuesFor(
    const platform::PlistDict& preferences, const std::string& account) {
  const platform::PlistDict& entry = entryFor(preferences, account);
  const auto text = [&](const char* key) {
    const auto it = entry.find(key);
    return it == entry.end() ? std::string() : it->second.stringValue();
  };
  const auto enabled = entry.find("EnableBandwidthThrottleKey");
  if (enabled == entry.end() || !enabled->second.boolValue(false)) return std::nullopt;
  return std::make_pair(text("BandwidthThrottleAutoPauseKey"), text("BandwidthThrottleForIdleKey"));
}

LegacyThrottleControls LegacyJobDefaults::controlsFor(const platform::PlistDict& preferences,
                                                      const std::string& account) {
  const platform::PlistDict* entry = &entryFor(preferences, account);
  const auto value = [&](const char* key) -> const platform::PlistValue* {
    const auto it = entry->find(key);
    return it == entry->end() ? nullptr : &it->second;
  };
  LegacyThrottleControls controls;
  if (const auto* enabled = value("EnableBandwidthThrottleKey")) controls.enabled = enabled->boolValue(false);
  if (const auto* v = value(controls.enabled ? "BandwidthThrottleForIdleKey" : "BandwidthThrottleKey"))
    controls.value = static_cast<long>(v->intValue(0));
  return controls;
}

LegacyJobDefaults::LegacyJobDefaults(std::shared_ptr<platform::DispatchQueue> queue,
                                     std::shared_ptr<platform::Clock> clock)
    : queue_(std::move(queue)), clock_(std::move(clock)) {}

LegacyJobDefaults::~LegacyJobDefaults() { stopRefresh(); }

void LegacyJobDefaults::loadBackupDefaults(LegacyJobPath& path, const Throttle& throttle,
                                           std::optional<std::optional<platform::PlistDict>> preferences) {
  std::string account;
  path.withState([&](LegacyJobState& s) {
    s.resetBackupCountVariables();
    account = s.gVelmorUserName;
  });
  try {
    const auto file = preferences ? *preferences : LegacyFlagFiles::readDaemonPreferences();
    const LegacyThrottleControls controls = file ? controlsFor(*file, account) : LegacyThrottleControls{};
    path.withState([&](LegacyJobState& s) { s.throttleControls = controls; });
  } catch (const std::exception& e) {
    DKBackupProgressLogger::progressLogger().logDaemonTrace(
        std::string("Exception Raised in loadbackups Exception rasied ") + e.what(), true);
  }
  if (!account.empty() && throttle.writeValueToFile) throttle.writeValueToFile();

  auto timer = std::make_unique<platform::DispatchTimer>(queue_, clock_);
  timer->setEventHandler([refresh = throttle.refresh] {
    if (refresh) refresh();
  });
  timer->setTimer(kRefreshInterval, kRefreshInterval);
  std::unique_ptr<platform::DispatchTimer> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(timer_, std::move(timer));
    timer_->resume();
  }
  if (previous) previous->cancel();
}

void LegacyJobDefaults::stopRefresh() {
  std::unique_ptr<platform::DispatchTimer> timer;
  {
    std::lock_guard lock(mutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->cancel();
}

bool LegacyJobDefaults::refreshRunning() const {
  std::lock_guard lock(mutex_);
  return timer_ && !timer_->isCancelled();
}

}  // namespace velmor::daemon
