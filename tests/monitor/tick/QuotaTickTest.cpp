#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "monitor/tick/QuotaTick.h"

namespace {

using velmor::monitor::QuotaTick;

TEST(QuotaTickTest, TheComputerNameControlFollowsTheRunningBackupThenTheUnlimitedPlan) {
  const platform::PlistDict unlimited{{"plan_type", platform::PlistValue(std::string("Unlimited"))}};
  const platform::PlistDict personal{{"plan_type", platform::PlistValue(std::string("Personal"))}};
  struct Case {
    const char* name;
    bool running;
    std::optional<platform::PlistDict> information;
    QuotaTick::Control expected;
  };
  const Case cases[] = {
      {"a running backup outranks the plan", true, unlimited, {std::nullopt, false}},
      {"unlimited", false, unlimited, {false, false}},
      {"another plan", false, personal, {std::nullopt, true}},
      {"no account information", false, std::nullopt, {std::nullopt, true}},
      {"no plan type", false, platform::PlistDict{}, {std::nullopt, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotaTick::computerNameControl(c.running, c.information), c.expected) << c.name;
}

TEST(QuotaTickTest, ATickRunsTheGivenStepsInTheirOrderAndSkipsTheMissingOnes) {
  std::vector<std::string> ran;
  auto step = [&](const char* name) { return [&ran, name] { ran.push_back(name); }; };
  QuotaTick::Steps steps;
  // Given out of order on purpose; the quota image is not given.
  steps.checkAndUpdateCDPState = step("protection");
  steps.webManagement = step("web");
  steps.checkToDisableMpc = step("mpc");
  steps.displayScheduleDetails = step("schedule details");
  steps.manageBackupLocationEditableProperty = step("computer name");
  steps.enableDisableManageSubMenus = step("submenu");
  QuotaTick(steps).checkForTotalQuota();
  EXPECT_EQ(ran, (std::vector<std::string>{"mpc", "submenu", "computer name", "schedule details", "web",
                                           "protection"}));
}

}  // namespace
