/*
 * Decides what the tray and its menus show from values the caller has already gathered. The
 * functions keep no state and touch no widget or file, so equal inputs give equal results. Some
 * results feed later calls through the widgets: the title chosen for an item comes back as the
 * argument when that item is picked, so the title texts are part of the logic.
 */
#include "monitor/status/StatusMenuRules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace velmor::monitor {
namespace status_detail {

// Monochrome images follow the appearance: the "_alt" variants are the light ones for a dark bar.
std::string monochrome(const std::string& base, bool dark) { return dark ? base + "_alt" : base; }

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace status_detail

// States 1, 2 and 3 return before the pause is looked at; every other state, 0 included, follows
// in.paused. State 1 returns all keys empty, which changes nothing.
StatusMenuRules::Icon StatusMenuRules::iconForState(int state, const IconInputs& in) {
  using status_detail::monochrome;
  Icon icon;
  switch (state) {
    case 1:
      return icon;
    case 3:
      icon.image = in.monochrome ? monochrome("BlackAndWhiteUpgradeMenuIcon", in.dark) : "UpgradeMenuIcon";
      return icon;
    case 2:
      icon.image = in.monochrome ? monochrome("BlackAndWhitePauseMenuIcon", in.dark) : "PauseMenuIcon";
      return icon;
    default:
      break;
  }
  if (!in.paused) {
    icon.image = in.monochrome ? monochrome("BlackAndWhiteAppIcon", in.dark) : "ApplicationIcon";
    icon.alternateImage = in.monochrome ? "BlackAndWhiteClickedMenuAppIcon" : "ApplicationAlternateIcon";
    return icon;
  }
  // When paused in colour with syncState set, no image is chosen, so the one already shown stays
  // while the tooltip still changes.
  if (in.monochrome)
    icon.image = monochrome("BlackAndWhitePauseMenuIcon", in.dark);
  else if (!in.syncState)
    icon.image = "PauseMenuIcon";
  icon.tooltip = "Your Scheduled job is paused.";
  return icon;
}

// After blanks, a first letter y or t in either case is enough. Otherwise one sign and the leading
// zeros are skipped and a digit 1 to 9 must follow: " +007" and "-1" are true, "0", "0.5" and "no"
// are false.
bool StatusMenuRules::readsAsTrue(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t\n");
  if (at == std::string::npos) return false;
  const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
  if (first == 'y' || first == 't') return true;
  if (text[at] == '+' || text[at] == '-') ++at;
  while (at < text.size() && text[at] == '0') ++at;
  return at < text.size() && text[at] >= '1' && text[at] <= '9';
}

bool StatusMenuRules::isAnyOperationRunningForUser(const platform::PlistDict* currentJobs, const std::string& account) {
  if (!currentJobs || account.empty()) return false;
  auto entry = currentJobs->find(account);
  if (entry == currentJobs->end()) return false;
  const platform::PlistArray* jobs = entry->second.asArray();
  if (!jobs) return false;
  for (const auto& job : *jobs) {
    const platform::PlistDict* fields = job.asDict();
    if (!fields) continue;
    auto type = fields->find("operationStartType");
    if (type == fields->end() || !type->second.isInteger()) continue;
    const auto start = type->second.intValue();
    // Other start types, such as 2, do not count, and the search goes on to the next job.
    if (start == 0 || start == 1 || start == 3) return true;
  }
  return false;
}

StatusMenuRules::OpenState StatusMenuRules::menuWillOpen(const OpenInputs& in) {
  OpenState state;
  state.progressEnabled = in.operationRunning && !in.applicationRunning;
  // Replaces the line above for a followed job: the item is then enabled exactly while the
  // progress window is hidden, even if operationRunning is false. With the application running,
  // both rules leave it disabled.
  if (in.followingScheduledJob && !in.applicationRunning) state.progressEnabled = !in.progressWindowVisible;
  // An unreadable account type hides the upgrade items, the same outcome as in upgradeButtonShown.
  state.upgradeItemsShown = !(in.unlimitedPlan || !in.accountType || *in.accountType == "true");
  return state;
}

StatusMenuRules::SignInItems StatusMenuRules::signIn(const SignInInputs& in) {
  SignInItems items;
  items.progressEnabled = in.operationRunning && !in.applicationRunning;
  items.upgradeItemsShown = !in.anyPlanFlag && in.storageServiceAccount;
  items.webAccessShown = in.storageServiceAccount;
  items.protectionShown = in.storageServiceAccount;
  return items;
}

bool StatusMenuRules::upgradeButtonShown(const std::optional<std::string>& accountType, bool unlimitedPlan) {
  return accountType && *accountType != "true" && !unlimitedPlan;
}

StatusMenuRules::SchedulerSubmenu StatusMenuRules::schedulerSubmenu(const std::string& schedulesState,
                                                                    std::optional<int> runningJobType) {
  SchedulerSubmenu menu;
  // Only the exact text "0" means all off; an empty or other text counts as on. The title names
  // what a click will do, not the present state.
  const bool allOff = schedulesState == "0";
  menu.enableAllTitle = allOff ? "Enable all scheduled jobs" : "Disable all scheduled jobs";
  menu.needsSchedulesEnabled = !allOff;
  // A running restore, type 1, can be stopped but not paused.
  menu.pauseResumeEnabled = runningJobType && *runningJobType == 0;
  menu.needsRunningJobEnabled = runningJobType.has_value();
  menu.enableAllEnabled = !runningJobType;
  return menu;
}

int StatusMenuRules::pauseResumeAction(const std::string& itemTitle) {
  // The case is ignored, so "Pause the scheduled job" gives 1; a title without the word, even an
  // empty one, gives 2.
  return status_detail::lower(itemTitle).find("pause") != std::string::npos ? 1 : 2;
}

StatusMenuRules::AllSchedules StatusMenuRules::removeAllSchedules(const std::string& itemTitle) {
  // The match is exact, so this text must stay equal to the one in schedulerSubmenu and to the
  // item's first title in StatusItem. With a differing text, a click meant to disable would return
  // "1".
  if (itemTitle == "Disable all scheduled jobs") return {"Enable all scheduled jobs", "0"};
  return {"Disable all scheduled jobs", "1"};
}

}  // namespace velmor::monitor
