/*
 * Shows the account's bandwidth limits and sends changed ones to the daemon. Each save reads the
 * file again and compares it with the sliders, so only differences go out and no copy of the
 * limits is held here. The one thing remembered from a load is the file's modification time, by
 * which updateBandwidthTrottle decides whether to load again.
 */
#include "monitor/prefs/NetworkViewController.h"

#include <sys/stat.h>

#include "common/foundation/BandwidthPreference.h"

namespace velmor::monitor {

NetworkViewController::NetworkViewController(std::string daemonPreferences, PrefsTabHost& host, NetworkView& view)
    : path_(std::move(daemonPreferences)), host_(host), view_(view) {}

// No value stands for an empty path or a file that cannot be examined.
std::optional<timespec> NetworkViewController::modificationDate() const {
  struct stat st {};
  if (path_.empty() || ::stat(path_.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

void NetworkViewController::loadPrefrences() {
  const BandwidthPreference limits = BandwidthPreference::read(path_, host_.accountUserName());
  seen_ = modificationDate();
  view_.setAutoPause(limits.throttleOn);
  view_.showAutoPauseMode(limits.throttleOn);
  if (limits.throttleOn) {
    view_.setIdleValue(limits.idle);
    view_.setMainValue(limits.inUse);
  } else {
    view_.setIdleValue(view_.mainValue());
    view_.setMainValue(limits.limit);
  }
}

// False means only that there is no account; true also covers the case where nothing differed and
// nothing was sent.
bool NetworkViewController::savePreferences() {
  const std::string account = host_.accountUserName();
  if (account.empty()) return false;
  // Only the daemon writes its preference file: the changed limits go to it.
  const BandwidthPreference stored = BandwidthPreference::read(path_, account);
  BandwidthPreference wanted = stored;
  wanted.throttleOn = view_.autoPause();
  // Only the current mode's limits are taken from the sliders; the other mode's keep their stored
  // values.
  if (wanted.throttleOn) {
    wanted.idle = view_.idleValue();
    wanted.inUse = view_.mainValue();
  } else {
    wanted.limit = view_.mainValue();
  }
  AccountSettingChange change = wanted.changeFrom(&stored, host_.profileName(), account);
  if (change.values.empty()) return true;
  change.requestId = ++requests_;
  host_.sendData(change.message());
  return true;
}

// The new mode's stored limits go into the sliders before the save. With a limit of 80 and an
// in-use value of 50, ticking the box shows 50, so the save does not store 80 as the in-use limit.
void NetworkViewController::autoPause() {
  BandwidthPreference limits = BandwidthPreference::read(path_, host_.accountUserName());
  limits.throttleOn = view_.autoPause();
  if (limits.throttleOn) view_.setIdleValue(limits.idle);
  view_.setMainValue(limits.throttleOn ? limits.inUse : limits.limit);
  view_.showAutoPauseMode(limits.throttleOn);
  savePreferences();
}

void NetworkViewController::mainValueChanged() {
  if (!view_.autoPause()) view_.setIdleValue(view_.mainValue());
  savePreferences();
}

void NetworkViewController::idleValueChanged() { savePreferences(); }

bool NetworkViewController::updateBandwidthTrottle() {
  const auto now = modificationDate();
  // Two missing times count as unchanged; a file that has appeared or vanished since the last load
  // counts as changed.
  const bool same = now && seen_ ? now->tv_sec == seen_->tv_sec && now->tv_nsec == seen_->tv_nsec
                                 : now.has_value() == seen_.has_value();
  if (same) return false;
  loadPrefrences();
  return true;
}

}  // namespace velmor::monitor
