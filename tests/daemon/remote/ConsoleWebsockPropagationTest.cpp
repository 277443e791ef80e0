#include <gtest/gtest.h>

#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleWebsockPropagation.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"

namespace velmor::daemon {
namespace websock_propagation_test {

using Json = nlohmann::json;
using platform::PlistDict;

std::string stamped(std::int64_t time, const Json& value) { return Json{{"time", time}, {"value", value}}.dump(); }

class ConsoleWebsockPropagationTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  ConsoleWebsockPropagationTest() {
    ConsolePropagation::Appliers appliers;
    appliers.settings = [this](const std::string&, const std::string&, const Json& values) {
      applied.push_back({"settings", values});
    };
    appliers.scheduler = [this](const std::string&, const std::string&, const Json& item) {
      applied.push_back({"scheduler", item});
    };
    appliers.periodicCleanup = [this](const std::string&, const std::string&, const Json& values) {
      applied.push_back({"cleanup", values});
    };
    websock = std::make_unique<ConsoleWebsockPropagation>(*host, store->locks(), store->propagation(),
                                                          store->consoleBackupSets(), mutex, std::move(appliers));
  }
  void receive(const Json& content, bool isSubAcc = false) {
    websock->parseWebsockPropagationData(Json{{"content", content}}, "acct", "p", isSubAcc);
  }
  std::vector<std::string> appliedNames() const {
    std::vector<std::string> names;
    for (const auto& [what, details] : applied) names.push_back(what);
    return names;
  }
  Json content(std::int64_t time) const {
    return Json{{"settings", Json::array({{{"chk_wake", stamped(time, "1")}, {"bad", "not json"}}})},
                {"config", Json::array({{{"lock", stamped(time, "1")}},
                                        {{"chk_noti", stamped(time, "0")}},
                                        {{"freq_days", stamped(time, "30")}}})}};
  }

  std::recursive_mutex mutex;
  std::unique_ptr<ConsoleWebsockPropagation> websock;
  std::vector<std::pair<std::string, Json>> applied;
};

TEST_F(ConsoleWebsockPropagationTest, TheFirstReceiptAppliesOnlyLocksAndNotificationsThenTimeStampsDecide) {
  receive(content(100));
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(readPlist(state("users/acct/LockDetails.plist")).at("chk_cdp").intValue(), 1);
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"sendForUser", "notifications"}));

  // The same time stamps again: refused; the present settings list still calls the update, with nothing.
  host->clearCalls();
  std::filesystem::remove(state("users/acct/LockDetails.plist"));
  receive(content(100));
  EXPECT_EQ(appliedNames(), (std::vector<std::string>{"settings", "cleanup"}));
  EXPECT_EQ(applied[0].second, Json::object());
  EXPECT_FALSE(std::filesystem::exists(state("users/acct/LockDetails.plist")));
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"sendForUser"}));

  // Later ones apply.
  applied.clear();
  receive(content(101));
  ASSERT_EQ(appliedNames(), (std::vector<std::string>{"settings", "cleanup"}));
  EXPECT_EQ(applied[0].second, (Json{{"chk_wake", "1"}}));
  EXPECT_EQ(applied[1].second, (Json{{"lock", "1"}, {"chk_noti", "0"}, {"freq_days", "30"}}));
}

TEST_F(ConsoleWebsockPropagationTest, ASubAccountAppliesItsFirstReceiptAndSchedulesNeverTakeTheConsolesOwnKeys) {
  receive(Json{{"scheduler", Json::array({{{"bksetname", "LocalBackupSet"},
                                           {"freq", stamped(5, "")},
                                           {"nxttrftime", stamped(5, "10:00")},
                                           {"cutoff", stamped(5, "4")},
                                           {"misssch_mac", stamped(5, "1")},
                                           {"desknoti_mac", stamped(5, "1")}}})}},
          true);
  ASSERT_EQ(appliedNames(), (std::vector<std::string>{"scheduler"}));
  EXPECT_EQ(applied[0].second, Json::array({{{"freq", ""}, {"cutoff", "4"}, {"bksetname", "LocalBackupSet_p"}}}));
  const auto stamps = readPlist(home + "/.config/velmor/WebsockPropagationDetails.plist");
  EXPECT_EQ(stamps.at("acct").asDict()->count("cutoffLB"), 1u);
  EXPECT_EQ(stamps.at("acct").asDict()->count("misssch_macLB"), 0u);
}

TEST_F(ConsoleWebsockPropagationTest, OnlyTheComputersOwnBackupSetsReplaceTheSet) {
  const std::string paths =
      stamped(7, Json::array({{{"path", "Documents"}, {"chk", "1"}},
                              {{"path", "opt/x\\"}, {"chk", "1"}},
                              {{"path", "/y"}, {"chk", "0"}},
                              {{"path", "/a/../etc"}, {"chk", "1"}}}));
  receive(Json{{"backupset", Json::array({{{"bkpsetname", "Default BackupSet_MAC"}, {"bkpcontent", paths}},
                                          {{"bkpsetname", "Other_MAC"}, {"bkpcontent", paths}}})}},
          true);
  const auto list = platform::PropertyList::readFile(support() + "/acct/BackupSet.plist");
  ASSERT_TRUE(list && list->asArray());
  EXPECT_EQ(*list->asArray(), (platform::PlistArray{home + "/Documents", "/opt/x"}));
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"sendForUser"}));
  EXPECT_FALSE(std::filesystem::exists(support() + "/acct/LocalBackupSet.plist"));
}

// A hostile console: values nested past the bounds (the 400 KB crash input among them), stamps that are no
// 64-bit number, and a key the size of a message. Each such element is refused, the refusals past the bounds
// with a trace line, and the well-formed values beside them still apply.
TEST_F(ConsoleWebsockPropagationTest, ValuesPastTheBoundsAreRefusedAndTheRestApplies) {
  std::vector<std::string> traced;
  DaemonTrace::setSink([&traced](TraceKind, std::string_view line) { traced.emplace_back(line); });
  const std::string deep = R"({"time":200,"value":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  ASSERT_GT(deep.size(), 400'000u);
  const std::string manyLevels = R"({"time":200,"value":)" + std::string(40, '[') + std::string(40, ']') + "}";
  receive(content(100));  // the first receipt only records the stamps
  applied.clear();
  receive(Json{{"settings", Json::array({{{"chk_wake", stamped(101, "0")},
                                          {"deep", deep},
                                          {"fortyLevels", manyLevels},
                                          {"hugeStamp", R"({"time":1e300,"value":"1"})"},
                                          {"hugeNegativeStamp", R"({"time":-1e300,"value":"1"})"},
                                          {"wrappingStamp", R"({"time":18446744073709551615,"value":"1"})"},
                                          {std::string(100'000, 'k'), deep}}})}});
  DaemonTrace::setSink({});
  ASSERT_EQ(appliedNames(), (std::vector<std::string>{"settings"}));
  EXPECT_EQ(applied[0].second, (Json{{"chk_wake", "0"}}));
  std::size_t refusals = 0;
  for (const std::string& line : traced) {
    if (line.find("refused (nested too deeply)") == std::string::npos) continue;
    ++refusals;
    EXPECT_LT(line.size(), 2000u) << "the console's key is cut in the trace";
  }
  EXPECT_EQ(refusals, 3u);
}

}  // namespace websock_propagation_test
}  // namespace velmor::daemon
