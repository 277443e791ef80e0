/*
 * Carries a click on the menu item through its checks to a change the daemon stores, and pulls the
 * item back in step with the files afterwards. A click has to pass the plan, the internal-support
 * question and the login before the person is asked; a yes then reads the stored settings, sends
 * the change if one is needed and flips the check mark. The class keeps no copy of the state: the
 * new state is the opposite of the check mark, so the item has to show the state before the click
 * until the flip.
 */
#include "monitor/commands/ContinuousProtectionSwitch.h"

#include <sys/stat.h>

#include <utility>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {
namespace protection_detail {

std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

// "Enabled" as the settings keep it: a text "1" or "0", or a number.
bool enabledIn(const platform::PlistDict& settings) {
  auto it = settings.find("Enabled");
  if (it == settings.end()) return false;
  // Text goes through atoll, so a word such as "yes" reads as 0 and counts as off, just as a
  // missing key does.
  if (it->second.isString()) return std::atoll(it->second.stringValue().c_str()) != 0;
  return it->second.intValue() != 0;
}

bool flagIn(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it != dict.end() && it->second.boolValue(false);
}

}  // namespace protection_detail

using namespace protection_detail;

ContinuousProtectionSwitch::ContinuousProtectionSwitch(Files files, Ui ui, Account account, QAction& item,
                                                       std::function<bool(const nlohmann::json&, int)> send)
    : files_(std::move(files)), ui_(std::move(ui)), account_(std::move(account)), item_(item), send_(std::move(send)) {}

std::string ContinuousProtectionSwitch::fileOf(const std::string& format, const std::string& name) const {
  // An empty path tells the callers there is no file to read; formatting an empty name would give
  // a path that belongs to no account.
  if (format.empty() || name.empty()) return {};
  return platform::Paths::standardize(platform::format(format, name));
}

void ContinuousProtectionSwitch::trace(const std::string& line) const {
  if (ui_.trace) ui_.trace(line);
}

void ContinuousProtectionSwitch::ContinuousDataProtectionSelected() {
  const auto details = account_.loginDetails ? account_.loginDetails() : std::nullopt;
  const std::string full = account_.applicationFullName;
  if (details) {
    const std::string info = fileOf(files_.accountInfo, textOf(*details, "Username"));
    // The click is refused only when both values match; a missing or unreadable plan file lets it
    // go on.
    if (const auto plan = info.empty() ? std::nullopt : platform::PropertyList::readDictionary(info);
        plan && textOf(*plan, "plan_type") == "Unlimited" && textOf(*plan, "access_type") == "ReadOnly") {
      if (ui_.panel)
        ui_.panel(DKLocalizedString("Your current plan does not allow data backup for this computer. Contact Dunmeer "
                                    "support for details."),
                  "OK", std::nullopt);
      item_.setChecked(false);
      return;
    }
  }
  const bool on = item_.isChecked();
  struct stat info {};
  // Asked only on the way from off to on, and only where the magic file exists; an answer other
  // than 1 leaves the item off.
  if (!on && !files_.magicFile.empty() && ::stat(files_.magicFile.c_str(), &info) == 0 && ui_.panel &&
      ui_.panel(DKLocalizedString("THIS APPLICATION HAS BEEN CONFIGURED FOR INTERNAL SUPPORT USE.\nWould you like to "
                                  "enable CDP in this machine?"),
                "OK", std::string("Cancel")) != 1) {
    item_.setChecked(false);
    return;
  }
  const std::string user = account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string();
  if (user.empty()) {
    if (ui_.displayWindowWithAlertMsg)
      ui_.displayWindowWithAlertMsg(
          platform::format(DKLocalizedString("Login to the %@ application and enable Continuous backup feature."), full));
    return;
  }
  // The item still shows the old state, so a checked item gets the question for disabling. Without
  // a question callback the answer counts as no.
  const bool yes = ui_.question && ui_.question(full, DKLocalizedString(on ? kDisableQuestion : kEnableQuestion));
  if (yes)
    onCDPYesButton();
  else
    onCDPNoButton();
}

void ContinuousProtectionSwitch::onCDPYesButton() {
  const std::string user = account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string();
  const std::string path = fileOf(files_.settings, user);
  const auto stored = path.empty() ? std::nullopt : platform::LockedPlist::read(path);
  // Without the account's settings nothing changed: no flip, no message.
  if (!stored) {
    trace("Continuous protection not switched: no settings file for " + user + "\n");
    return;
  }
  // An unchecked item gives true here. If the file already says "1", because the item lagged
  // behind it, the block below is skipped and the item is simply checked.
  const bool now = !item_.isChecked();
  const std::string profile = account_.consoleUserName ? account_.consoleUserName() : std::string();
  // The file is root's: the daemon stores a change (the frequency kept) and then sets protection up again,
  // as a "CDPTimer" would; a file that already holds the new state needs nothing stored.
  if (enabledIn(*stored) != now) {
    std::string frequency = textOf(*stored, "Frequency");
    if (frequency.empty()) frequency = "1";
    if (!send_ || !send_(AccountSettingChange::continuousProtection(profile, user, now, frequency).message(), 0)) {
      trace("Continuous protection not switched: the change could not be sent to the backup service\n");
      // The person is told: the item stays as it was, and nothing else would say why.
      if (ui_.displayWindowWithAlertMsg)
        ui_.displayWindowWithAlertMsg(DKLocalizedString("Your change to the settings was not saved.") + " " +
                                      DKLocalizedString("The backup service could not be reached."));
      return;
    }
  }
  // Reached only once the change was sent or none was needed, so a failed send of the change
  // leaves the item as it was.
  item_.setChecked(now);
  if (send_) send_({{"type", "RemoteManage"}, {"data", {{"Profile", profile}, {"ChannelType", "Settings"}}}}, 0);
  if (ui_.postLoadPreferences) ui_.postLoadPreferences();
}

void ContinuousProtectionSwitch::checkAndUpdateCDPState() {
  const std::string user = account_.previouslyLoggedInUser ? account_.previouslyLoggedInUser() : std::string();
  // A file that can't be read leaves the check mark alone rather than showing protection as off.
  if (const std::string path = fileOf(files_.settings, user); !path.empty())
    if (const auto settings = platform::LockedPlist::read(path)) item_.setChecked(enabledIn(*settings));
  // A lock file without "chk_cdp" enables the item again, while an unreadable one keeps its last
  // state.
  if (const std::string path = fileOf(files_.consoleLock, user); !path.empty())
    if (const auto lock = platform::PropertyList::readDictionary(path)) item_.setEnabled(!flagIn(*lock, "chk_cdp"));
}

}  // namespace velmor::monitor
