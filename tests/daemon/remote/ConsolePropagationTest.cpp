#include <gtest/gtest.h>

#include "common/foundation/ScheduleArchive.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsolePropagation.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"

namespace velmor::daemon {
namespace propagation_test {

using Json = nlohmann::json;
using platform::PlistDict;

std::string item(const std::string& type, const std::string& key, const std::string& id, const std::string& value,
                 const std::string& set = {}) {
  ConsoleItemRecord::Attributes attributes = {{"type", type}, {"key", key}, {"id", id}, {"value", value}};
  if (!set.empty()) attributes.emplace_back("bksetname", set);
  return ConsoleItemRecord::write(attributes);
}

// The propagation over the rig's files, with every apply recorded instead of made.
class ConsolePropagationTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  ConsolePropagationTest() {
    otherHome = tempPath("home-q");
    std::filesystem::create_directories(otherHome);
    host->addProfile("q", {otherHome, ::getuid(), ::getgid()});
    ConsolePropagation::Appliers appliers;
    appliers.settings = [this](const std::string& profile, const std::string&, const Json& values) {
      applied.push_back({"settings", profile, values});
    };
    appliers.scheduler = [this](const std::string& profile, const std::string&, const Json& item) {
      applied.push_back({"scheduler", profile, item});
    };
    appliers.backupSet = [this](const std::string& text, const std::string& type, const std::string& profile,
                                const std::string&) {
      applied.push_back({"backupSet", profile, Json{{"text", text}, {"type", type}}});
    };
    appliers.periodicCleanup = [this](const std::string& profile, const std::string&, const Json& values) {
      applied.push_back({"cleanup", profile, values});
    };
    appliers.requeue = [this](const std::vector<std::string>& profiles) {
      applied.push_back({"requeue", "", Json(profiles)});
    };
    propagation = std::make_unique<ConsolePropagation>(*host, locks, mutex, std::move(appliers));
  }

  struct Applied {
    std::string what, profile;
    Json details;
  };
  std::vector<std::string> appliedNames() const {
    std::vector<std::string> names;
    for (const auto& a : applied) names.push_back(a.what + ":" + a.profile);
    return names;
  }
  PlistDict details(const std::string& forHome) const {
    const auto all = readPlist(forHome + "/.config/velmor/PropagationDetails.plist");
    const auto it = all.find("acct");
    return it != all.end() && it->second.asDict() ? *it->second.asDict() : PlistDict{};
  }
  // Messages to the application: their data.
  std::vector<Json> messages() const {
    std::vector<Json> out;
    for (const auto& call : host->calls())
      if (call.what == "sendForUser") out.push_back(call.details["message"]["data"]);
    return out;
  }
  void accept(const std::string& key, std::int64_t id, const std::string& profile = "p") {
    ASSERT_TRUE(propagation->shouldAcceptPropagationChanges(key, id, "acct", std::nullopt, profile, false));
  }

  std::string otherHome;
  std::recursive_mutex mutex;
  ConsoleLocks locks{*host};
  std::unique_ptr<ConsolePropagation> propagation;
  std::vector<Applied> applied;
};

TEST_F(ConsolePropagationTest, AnItemIsAcceptedOnlyWithAHigherIdThanTheLastOfItsKey) {
  struct Step {
    const char* key;
    std::int64_t id;
    std::optional<std::string> set;
    bool accepted;
  };
  const std::vector<Step> steps = {
      {"freq", 5, std::nullopt, true},        {"freq", 5, std::nullopt, false},
      {"freq", 4, std::nullopt, false},       {"freq", 6, std::nullopt, true},
      {"freq", 1, "LocalBackupSet", true},    {"freq", 1, "LocalBackupSet", false},
      {"freq", 1, "Default BackupSet", true}, {"chk_wake", -3, std::nullopt, true},
  };
  for (const auto& step : steps)
    EXPECT_EQ(propagation->shouldAcceptPropagationChanges(step.key, step.id, "acct", step.set, "p", false),
              step.accepted)
        << step.key << " " << step.id << " " << step.set.value_or("");
  const auto ids = details(home);
  EXPECT_EQ(ids.at("freq").stringValue(), "6");
  EXPECT_EQ(ids.at("freqLB").stringValue(), "1");
  EXPECT_EQ(ids.at("freqDB").stringValue(), "1");
  // The administrator route keeps its own file.
  EXPECT_TRUE(propagation->shouldAcceptPropagationChanges("freq", 6, "acct", std::nullopt, "p", true));
}

TEST_F(ConsolePropagationTest, TheFirstPullRecordsIdsAndAppliesNothingLaterPullsApplyByType) {
  const std::string set = item("set", "chk_wake", "3", "1") + "\r\n" + item("set", "freq", "4", "Hourly") +
                          "\r\n" + item("bkpset", "x", "5", "y") + "\r\n" + item("sch", "freq", "7", "Daily") +
                          "\r\n" + item("noti", "desknoti", "2", "1");
  propagation->parseTotalPropagationData(set, "acct", "p", false);
  EXPECT_TRUE(applied.empty());
  EXPECT_TRUE(messages().empty());
  const auto ids = details(home);
  EXPECT_EQ(ids.at("chk_wake").stringValue(), "3");
  EXPECT_EQ(ids.at("freq").stringValue(), "7");  // the schedule item; "Hourly" was not recorded
  EXPECT_EQ(ids.count("x"), 0u);

  // The same set again applies nothing; a higher id applies its group, without a re-queue.
  propagation->parseTotalPropagationData(set, "acct", "p", false);
  EXPECT_TRUE(applied.empty());
  propagation->parseTotalPropagationData(set + "\r\n" + item("set", "chk_pwroff", "8", "1") + "\r\n" +
                                             item("noti", "desknoti", "9", "0"),
                                         "acct", "p", false);
  ASSERT_EQ(appliedNames(), (std::vector<std::string>{"settings:p"}));
  EXPECT_EQ(applied[0].details, (Json{{"chk_pwroff", "1"}}));
}

TEST_F(ConsolePropagationTest, RecordsOfEachTypeApplyPerProfileAndTellTheApplicationAboutThatProfile) {
  // "p" has seen the setting already; "q" has not and applies it (each profile on its own).
  accept("chk_wake", 3);
  propagation->parsePropagationData(item("set", "chk_wake", "3", "1"), "acct", {"p", "q"}, false, false);
  EXPECT_EQ(appliedNames(), (std::vector<std::string>{"settings:q", "requeue:"}));
  auto sent = messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Json{{"profile", "q"}, {"UserName", "acct"}, {"ChannelType", "Settings"}}));

  // A schedule item without a set belongs to the online (default) set, renamed and without its next time
  // when the frequency is empty; its key has no suffix.
  applied.clear();
  host->clearCalls();
  propagation->parsePropagationData(item("sch", "freq", "1", "") + "\r\n" + item("sch", "nxttrftime", "1", "10") +
                                        "\r\n" + item("sch", "misssch", "1", "1") + "\r\n" +
                                        item("sch", "cutoff", "1", "5", "LocalBackupSet"),
                                    "acct", {"p"}, true, false);
  ASSERT_EQ(appliedNames(), (std::vector<std::string>{"scheduler:p", "scheduler:p"}));
  EXPECT_EQ(applied[0].details,
            Json::array({{{"freq", ""}, {"misssch_mac", "1"}, {"bksetname", "Default BackupSet_p"}}}));
  EXPECT_EQ(applied[1].details, Json::array({{{"cutoff", "5"}, {"bksetname", "LocalBackupSet_p"}}}));
  EXPECT_EQ(details(home).count("freq"), 1u);
  EXPECT_EQ(details(home).count("cutoffLB"), 1u);
  EXPECT_EQ(messages().back()["ChannelType"], "Scheduler");

  // Backup sets: the value text of the raw line, one message per set; other names are ignored.
  applied.clear();
  host->clearCalls();
  propagation->parsePropagationData("<item type=\"bkpset_mac\" key=\"Default BackupSet\" id=\"2\" "
                                    "value=\"Documents\\\\1\\n/opt/a&amp;b\\\\0\"/>\r\n" +
                                        item("bkpset_mac", "Elsewhere", "2", "/x\\1"),
                                    "acct", {"p"}, true, false);
  ASSERT_EQ(appliedNames(), (std::vector<std::string>{"backupSet:p"}));
  EXPECT_EQ(applied[0].details["text"], "Documents\\\\1\\n/opt/a&amp;b\\\\0");
  EXPECT_EQ(applied[0].details["type"], "OnlineBackupSet");
  sent = messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["PropChannelType"], "OnlineBackupSet");
  // A record of none of the known sets applies nothing and sends one message without a channel type.
  applied.clear();
  host->clearCalls();
  propagation->parsePropagationData(item("bkpset_mac", "Elsewhere", "3", "/x\\1"), "acct", {"p"}, true, false);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(messages(), (std::vector<Json>{{{"profile", "p"}, {"UserName", "acct"}}}));

  // Periodic cleanup values go to their applier; the message carries no channel type.
  applied.clear();
  host->clearCalls();
  propagation->parsePropagationData(item("arch_cleanup", "freq_days", "4", "30"), "acct", {"p"}, true, false);
  ASSERT_EQ(appliedNames(), (std::vector<std::string>{"cleanup:p"}));
  EXPECT_EQ(messages(), (std::vector<Json>{{{"profile", "p"}, {"UserName", "acct"}}}));
}

// Through the store's own appliers: a propagated schedule without a set name, and one naming the online set
// without a space, change the profile's online schedule; a local one its local schedule.
TEST_F(ConsolePropagationTest, PropagatedSchedulesReachTheSchedulesOfTheirSets) {
  velmor::VelmorScheduleItem online(std::chrono::system_clock::now());
  online.setUsername("acct: p");
  online.setBackupType(0);
  online.setFrequency(velmor::VelmorScheduleItem::kDaily);
  velmor::VelmorScheduleItem local = online;
  local.setBackupType(1);
  const std::string archive = state("SchedulerSettings.plist");
  ASSERT_TRUE(velmor::ScheduleArchive::write(
      archive, {velmor::ScheduleArchive::Entry::of(online), velmor::ScheduleArchive::Entry::of(local)}));
  auto daysOf = [&](std::uint32_t backupType) {
    const auto entries = velmor::ScheduleArchive::read(archive);
    for (const auto& one : velmor::ScheduleArchive::items(entries.value_or(velmor::ScheduleArchive::Entries{})))
      if (one.backupType() == backupType) return one.selectedDaysForSchedule().value_or(std::vector<std::int64_t>{});
    return std::vector<std::int64_t>{99};
  };
  store->parsePropagationData(item("sch", "freq", "1", "35"), "acct", {"p"}, true, false);
  EXPECT_EQ(daysOf(0), (std::vector<std::int64_t>{2, 4}));
  store->parsePropagationData(item("sch", "freq", "2", "17", "DefaultBackupSet"), "acct", {"p"}, true, false);
  EXPECT_EQ(daysOf(0), (std::vector<std::int64_t>{0, 6}));
  store->parsePropagationData(item("sch", "freq", "1", "2", "LocalBackupSet"), "acct", {"p"}, true, false);
  EXPECT_EQ(daysOf(1), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(daysOf(0), (std::vector<std::int64_t>{0, 6}));
}

TEST_F(ConsolePropagationTest, NotificationsLocksAndRefusedItems) {
  // A refused notification item applies nothing but still tells the application.
  accept("desknoti", 5);
  propagation->parsePropagationData(item("noti", "desknoti", "5", "0"), "acct", {"p"}, true, false);
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"sendForUser"}));
  propagation->parsePropagationData(item("noti", "desknoti", "6", "0"), "acct", {"p"}, true, false);
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"sendForUser", "notifications", "sendForUser"}));

  // Another refused type ends the call without a message or a re-queue; "Hourly" is not even recorded.
  host->clearCalls();
  propagation->parsePropagationData(item("set", "freq", "50", "Hourly"), "acct", {"p"}, false, false);
  EXPECT_TRUE(host->calls().empty());
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(details(home).count("freq"), 0u);

  // A locked setting is refused but its id is recorded as seen.
  ASSERT_TRUE(locks.writeLockDetails(PlistDict{{"chk_autopause", 1}}, "acct"));
  propagation->parsePropagationData(item("set", "slide_throttle", "3", "40"), "acct", {"p"}, true, false);
  EXPECT_TRUE(applied.empty());
  EXPECT_EQ(details(home).at("slide_throttle").stringValue(), "3");
}

TEST_F(ConsolePropagationTest, PartialExclusionKeepsTheDefaultNamesAndAMalformedLineLeavesTheTable) {
  const PlistDict before{{"Velmor", false}, {"old", true}, {"VelmorLocal", true}};
  writeAppEntry(PlistDict{{"Partial File Exclusion", before}, {"other", 1}});
  auto table = [this] { return *appEntry().at("Partial File Exclusion").asDict(); };

  // No value the pattern can read: the item is ignored, the table stays.
  propagation->parsePropagationData("<item type=\"set\" key=\"lst_partexclude\" id=\"1\" value=\"\"/>", "acct",
                                    {"p"}, true, false);
  EXPECT_EQ(table(), before);
  EXPECT_TRUE(host->callNames() == std::vector<std::string>{"sendForUser"});

  // Lines ending in neither flag, and a flag alone, are ignored; the defaults keep their flags.
  host->setTypeOfUser(2);
  propagation->parsePropagationData(
      "<item type=\"set\" key=\"lst_partexclude\" id=\"2\" value=\"a.tmp1\\nb\\\\.log0\\nbad2\\n1\\nVelmor1\"/>",
      "acct", {"p"}, true, false);
  EXPECT_EQ(table(), (PlistDict{{"a.tmp", true}, {"b.log", false}, {"Velmor", false}, {"VelmorLocal", true}}));
  EXPECT_EQ(appEntry().at("other").intValue(), 1);
  EXPECT_EQ(host->callNames(),
            (std::vector<std::string>{"sendForUser", "cdpExclude", "excludeRestart", "sendForUser"}));
  EXPECT_TRUE(applied.empty());  // nothing else to apply

  // The same table again changes nothing, so nothing restarts; nor does it when the settings records
  // stored the same flags as numbers.
  host->clearCalls();
  propagation->updatePartialExcludefromPropagation("a.tmp1\\nb.log0", "p", "acct");
  EXPECT_TRUE(host->calls().empty());
  writeAppEntry(PlistDict{{"Partial File Exclusion", PlistDict{{"a.tmp", 1}, {"b.log", 0}}}});
  propagation->updatePartialExcludefromPropagation("a.tmp1\\nb.log0", "p", "acct");
  EXPECT_TRUE(host->calls().empty());

  // The application saves meanwhile, holding the list's lock from its read to its write: both changes stay.
  whileTheApplicationSaves([&] { propagation->updatePartialExcludefromPropagation("c.bak1", "p", "acct"); });
  EXPECT_EQ(table(), (PlistDict{{"c.bak", true}}));
  EXPECT_EQ(appEntry().at("AutoUpdate"), platform::PlistValue(true));
}

}  // namespace propagation_test
}  // namespace velmor::daemon
