/*
 * Collects what is known about an account, lets StatusWindowPlan decide from it, and shows the
 * resulting plan in one lazily made window. showStatusWindow builds the details for the signed-in
 * account and passes them to displayDesktopNotfn, which other callers enter with details of their
 * own. The quota results arrive separately and change only a window that already exists. Host
 * callbacks are tested before each call, so an unset one counts as no data or no action.
 */
#include "monitor/display/StatusWindowCommands.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace status_commands_detail {

// A missing key and an empty text look the same to the callers, which test only for empty or for
// one exact value.
std::string textOf(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

// Only the presence of the marker counts; its content is not read.
bool exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

}  // namespace status_commands_detail

using namespace status_commands_detail;

// facts_ is built from files_, not from the moved-from parameter, which relies on files_ being
// declared before facts_.
StatusWindowCommands::StatusWindowCommands(Files files, Host host)
    : files_(std::move(files)), host_(std::move(host)), facts_(files_.account) {}

// Puts the account into the path pattern. An empty result means there is no such file: exists()
// then says false and the reading callers skip the read.
std::string StatusWindowCommands::fileOf(const std::string& format, const std::string& account) const {
  if (format.empty() || account.empty()) return {};
  return platform::Paths::standardize(platform::format(format, account));
}

void StatusWindowCommands::displayDesktopNotfn(bool fromMenu, const nlohmann::json& details) {
  if (!details.is_object()) return;
  StatusWindowPlan::Inputs in;
  in.details = details;
  in.fromMenu = fromMenu;
  in.businessUser = host_.businessUser && host_.businessUser();
  // Without a text under "Username" the name stays empty, so both markers count as absent and the
  // account type is not read.
  const std::string user = details.contains("Username") && details["Username"].is_string()
                               ? details["Username"].get<std::string>()
                               : std::string();
  in.cancelledMarker = exists(fileOf(files_.cancelledMarker, user));
  in.storageServiceAccount = exists(fileOf(files_.storageMarker, user));
  in.schedulesState =
      platform::SecureFile::readAll(files_.schedulesState, platform::SecureFile::kSmallFileBytes)
          .value_or(std::string());
  if (const auto login = host_.loginDetails ? host_.loginDetails() : std::nullopt) {
    in.loginDetailsExist = true;
    in.accountPlanType = textOf(*login, "AccountPlanType");
  }
  if (const std::string path = fileOf(files_.account.accountType, user); !path.empty())
    in.accountTypeText =
        platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes).value_or(std::string());
  in.accountWebHost = host_.accountWebHost;
  const StatusWindowPlan plan = StatusWindowPlan::make(in);
  // Returns before the window is made, so a plan that shows nothing leaves window() as it was,
  // null included.
  if (!plan.shown) return;
  if (!window_) {
    window_ = std::make_unique<DesktopStatusWindow>(host_.actions);
    // Applies a request for the plain button that came before there was a window to change.
    if (plainUpgradeButton_) window_->resetUpgradeButtonChangesForNonBusinessUser();
  }
  window_->display(plan);
  // The result in its box, or at the head of the error message that takes the counts' place.
  if (host_.trace && !plan.resultLine.empty())
    host_.trace("The status window shows the job's result: " +
                (plan.jobResultShown ? plan.resultLine : plan.nextJobLine));
  if (host_.windowShown) host_.windowShown();
}

void StatusWindowCommands::showStatusWindow() {
  const auto login = host_.loginDetails ? host_.loginDetails() : std::nullopt;
  const std::string account = login ? textOf(*login, "VelmorUsername") : std::string();
  // Covers both no login at all and a login without a name; the user gets the alert instead of the
  // window.
  if (account.empty()) {
    if (host_.displayWindowWithAlertMsg)
      host_.displayWindowWithAlertMsg(
          platform::format(DKLocalizedString("Login to the %@ application."), host_.applicationFullName));
    return;
  }
  nlohmann::json details = facts_.constructDetails(account);
  std::optional<platform::PlistDict> info;
  if (const std::string path = fileOf(files_.account.accountInfo, account); !path.empty())
    info = platform::PropertyList::readDictionary(path);
  // An expired account gets the error and no schedule lookup, so neither the next job nor a
  // running one is reported for it.
  if (info && textOf(*info, "accstat") == "E") {
    details["ErrorMessage"] = "Your account has expired.";
    details["shouldDisplayUpgrade"] = 0;
    details["IsExpiredAccount"] = 1;
  } else {
    // The scheduler knows storage-service accounts by their own name, the others by the service's.
    const bool storage = exists(fileOf(files_.storageMarker, account));
    const std::string scheduled = storage ? account : textOf(*login, "DunmeerUserName");
    const auto next = host_.nextScheduleTime ? host_.nextScheduleTime(scheduled) : std::nullopt;
    // With no next job the key is still set, to an empty text.
    details["NextScheduledItem"] = next.value_or(std::string());
    if (host_.scheduledJobRuns && host_.scheduledJobRuns(scheduled))
      details["StatusMessage"] = DKLocalizedString("Scheduled job is in progress");
  }
  displayDesktopNotfn(true, details);
}

void StatusWindowCommands::quotaCalculationFailed() {
  if (window_) window_->quotaCalculationFailed();
}

void StatusWindowCommands::quotaCalculationFinished(const std::string& usedBytes, const std::string& totalBytes) {
  if (!window_) return;
  const double used = std::strtod(usedBytes.c_str(), nullptr), total = std::strtod(totalBytes.c_str(), nullptr);
  // strtod gives 0 for text that is no number, so an empty or unreadable size ends here too; the
  // negated test also catches NaN.
  if (!(used > 0)) {
    window_->quotaCalculationFailed();
    return;
  }
  auto sizeText = [](double bytes) {
    // Converting a negative double to an unsigned integer is undefined, so the size is held at 0
    // first.
    return DKUtility::quotaUsedFormatedSizeAsString(static_cast<std::uint64_t>(std::max(0.0, bytes)));
  };
  const std::string text = platform::format(DKLocalizedString("%@ of %@ used"), sizeText(used), sizeText(total));
  // The name comes from the window, not from the login, so the figures are filed under the account
  // on display.
  const std::string shown = window_->usernameLabel()->text().toStdString();
  const std::string typePath = fileOf(files_.account.accountType, shown);
  const bool business =
      !typePath.empty() && platform::SecureFile::readAll(typePath, platform::SecureFile::kSmallFileBytes)
                                   .value_or(std::string()) == "true";
  std::optional<int> percentage;
  // Rounded up, so the smallest use shows as 1: 1 byte of 3 gives 34, and 1 MiB of 10 GiB gives 1
  // instead of 0. A business account or a total of 0 leaves the percentage unset, which also
  // avoids dividing by zero.
  if (!business && total > 0) percentage = static_cast<int>(std::ceil(100 * used / total));
  window_->quotaCalculated(text, percentage);
  // Total goes first, then used, both turned from bytes into units of 1048576: 1073741824 bytes
  // become 1024.
  facts_.updateQuotaDetails(shown, {total / 1048576, used / 1048576});
}

void StatusWindowCommands::resetUpgradeButtonChangesForNonBusinessUser() {
  // Remembered even when a window exists; displayDesktopNotfn reads the flag when it makes one.
  plainUpgradeButton_ = true;
  if (window_) window_->resetUpgradeButtonChangesForNonBusinessUser();
}

}  // namespace velmor::monitor
