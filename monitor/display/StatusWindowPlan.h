// What the desktop status window shows for a details dictionary, as a value: whether it shows at all, the
// user and quota line (bar, used space or the calculate button), the upgrade box and its texts, the
// next-job line and its box's height, the cancelled account's reactivation link, the finished job's result
// in words and its counts, and the continuous-protection line. The window lays these out; the rules live here. Stateless.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::monitor {

struct StatusWindowPlan {
  struct Inputs {
    nlohmann::json details;
    bool fromMenu = false;
    bool businessUser = false;
    // The account's cancelled-account marker exists (read, never made here).
    bool cancelledMarker = false;
    bool storageServiceAccount = false;
    // The schedules-state text ("0": all disabled).
    std::string schedulesState;
    // The signed-in login details exist, with their "AccountPlanType".
    bool loginDetailsExist = false;
    std::string accountPlanType;
    // The account-type text ("true" for a business account).
    std::string accountTypeText;
    // The account web service host of the reactivation link.
    std::string accountWebHost;
  };
  enum class QuotaForm { kBar, kUsedSpace, kCalculateButton };
  struct CountRow {
    std::string label;
    std::string value;
    bool shown = true;
  };

  bool shown = false;
  std::string userName;
  QuotaForm quotaForm = QuotaForm::kBar;
  std::string quotaText;
  int percentage = 0;
  bool upgradeShown = false;
  std::string quotaPercentText;
  std::string moreSpaceText;
  std::string nextJobLine;
  int nextJobLines = 1;
  int nextJobBoxHeight = 0;
  // The reactivation link's text and address, for a cancelled or expired account.
  std::optional<std::pair<std::string, std::string>> reactivation;
  bool jobResultShown = false;
  std::string statusTitle;
  // How the finished job ended, in words (the daemon's decided result and its reason); empty when the
  // notice carries none.
  std::string resultLine;
  std::array<CountRow, 4> counts;  // success, already present, failure, total
  std::optional<std::string> syncStatus;

  static constexpr int kLineHeight = 18;
  static StatusWindowPlan make(const Inputs& in);
  // `calculateTotalLinesFromText:`: each "\n"-separated part counts ceil(length / 70) lines, an empty one 1.
  static int calculateTotalLinesFromText(const std::string& text);
  // The reactivation page of the account: "https://<host>/rurodirize/viewjsp/vdReactivateAccount.jsp?user=<name>".
  static std::string reactivationAddress(const std::string& host, const std::string& userName);
};

}  // namespace velmor::monitor
