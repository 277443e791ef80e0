// The machine's batteries as the power-supply folder shows them.
#include <gtest/gtest.h>

#include "platform/PowerSources.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

TEST(PowerSources, OnlyTheMachinesBatteriesCountWithTheirCapacityAndFullState) {
  testsupport::TempDir dir;
  // An empty scope or capacity leaves that file out, so BAT1 stands for a battery whose driver
  // gives no scope; it must still count.
  auto supply = [&](const std::string& name, const std::string& type, const std::string& scope,
                    const std::string& capacity, const std::string& status) {
    dir.write(name + "/type", type + "\n");
    if (!scope.empty()) dir.write(name + "/scope", scope + "\n");
    if (!capacity.empty()) dir.write(name + "/capacity", capacity + "\n");
    dir.write(name + "/status", status + "\n");
  };
  supply("AC", "Mains", "", "", "");
  supply("BAT1", "Battery", "", "19", "Discharging");
  supply("BAT2", "Battery", "System", "100", "Full");
  supply("hid-mouse", "Battery", "Device", "5", "Discharging");
  supply("BAT3", "Battery", "", "many", "Charging");
  const auto batteries = PowerSources(dir.path()).powerSources();
  // AC drops out by its type and hid-mouse by its "Device" scope, which leaves BAT1, BAT2 and BAT3
  // in the order of their names.
  ASSERT_EQ(batteries.size(), 3u);
  EXPECT_EQ(batteries[0], (PlistDict{{"Current Capacity", std::int64_t{19}}}));
  EXPECT_EQ(batteries[1], (PlistDict{{"Current Capacity", std::int64_t{100}}, {"Is Charged", true}}));
  // "many" is no number, so BAT3 stays in the list but without a capacity.
  EXPECT_EQ(batteries[2], PlistDict{});
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(PowerSources(dir.file("none")).powerSources().empty());
}

}  // namespace
}  // namespace platform
