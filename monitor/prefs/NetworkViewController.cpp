#include "monitor/prefs/NetworkViewController.h"

#include <sys/stat.h>

#include "common/foundation/SettingsFiles.h"

namespace velmor::monitor {

using platform::PlistDict;
using platform::PlistValue;

NetworkViewController::NetworkViewController(std::string daemonPreferences, PrefsTabHost& host, NetworkView& view)
    : path_(std::move(daemonPreferences)), host_(host), view_(view) {}

std::optional<timespec> NetworkViewController::modificationDate() const {
  struct stat st {};
  if (path_.empty() || ::stat(path_.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

void NetworkViewController::loadPrefrences() {
  const std::string account = host_.accountUserName();
  const std::optional<PlistDict> root = SettingsFiles::read(path_);
  const bool missing = !root || !root->count(account);
  const PlistDict d = root ? SettingsFiles::entryOf(*root, account) : PlistDict{};
  seen_ = modificationDate();
  const int b = SettingsFiles::intOf(d, kMain, 100);
  const int c = SettingsFiles::intOf(d, kInUse, 25);
  const bool on = SettingsFiles::boolOf(d, kAutoPause, false);
  const int e = SettingsFiles::intOf(d, kIdle, 100);
  view_.setAutoPause(on);
  view_.showAutoPauseMode(on);
  if (on) {
    view_.setIdleValue(e);
    view_.setMainValue(c);
  } else {
    view_.setIdleValue(view_.mainValue());
    view_.setMainValue(b);
  }
  if (missing && !account.empty()) {
    SettingsFiles::updateEntry(path_, account, SettingsFiles::Kind::machine, [&](PlistDict& entry, PlistDict&) {
      entry[kMain] = PlistValue(std::int64_t{b});
      entry[kInUse] = PlistValue(std::int64_t{c});
      entry[kIdle] = PlistValue(std::int64_t{e});
      entry[kAutoPause] = PlistValue(on);
    });
    seen_ = modificationDate();
  }
}

bool NetworkViewController::savePreferences() {
  const std::string account = host_.accountUserName();
  if (account.empty()) return false;
  bool changed = false;
  bool switchChanged = false;
  const bool on = view_.autoPause();
  const bool written =
      SettingsFiles::updateEntry(path_, account, SettingsFiles::Kind::machine, [&](PlistDict& entry, PlistDict&) {
        const PlistDict before = entry;
        switchChanged = SettingsFiles::boolOf(before, kAutoPause, false) != on;
        entry[kAutoPause] = PlistValue(on);
        if (on) {
          entry[kIdle] = PlistValue(std::int64_t{view_.idleValue()});
          entry[kInUse] = PlistValue(std::int64_t{view_.mainValue()});
        } else {
          entry[kMain] = PlistValue(std::int64_t{view_.mainValue()});
        }
        changed = entry != before;
      });
  seen_ = modificationDate();
  if (!written || !changed) return written;
  nlohmann::json data{{"profileName", host_.profileName()}, {"userName", account}};
  if (switchChanged) data["IsBandwidthThrottleChanged"] = "Changed";
  host_.sendData({{"type", "bandwidthThrottleChanged"}, {"data", data}});
  return true;
}

void NetworkViewController::autoPause() {
  const bool on = view_.autoPause();
  const PlistDict d = SettingsFiles::readEntry(path_, host_.accountUserName());
  int main = 0;
  if (on) {
    view_.setIdleValue(SettingsFiles::intOf(d, kIdle, 100));
    main = SettingsFiles::intOf(d, kInUse, 25);
  } else {
    main = SettingsFiles::intOf(d, kMain, 100);
  }
  view_.setMainValue(main);
  view_.showAutoPauseMode(on);
  savePreferences();
}

void NetworkViewController::mainValueChanged() {
  if (!view_.autoPause()) view_.setIdleValue(view_.mainValue());
  savePreferences();
}

void NetworkViewController::idleValueChanged() { savePreferences(); }

bool NetworkViewController::updateBandwidthTrottle() {
  const auto now = modificationDate();
  const bool same = now && seen_ ? now->tv_sec == seen_->tv_sec && now->tv_nsec == seen_->tv_nsec
                                 : now.has_value() == seen_.has_value();
  if (same) return false;
  loadPrefrences();
  return true;
}

}  // namespace velmor::monitor
