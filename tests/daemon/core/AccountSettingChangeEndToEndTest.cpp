// The account settings whose files are root's, changed through the real VelmorDaemon over the client link:
// the daemon saves the bandwidth limits, the cut-off of scheduled backups, continuous protection and the
// computer's folder for a client of the profile that holds the account (a verified sign-in of its own
// made it the holder), keeps every other key of the file, leaves it readable for the desktop programs, and
// answers; another local user's client changes none of them, with or without login details of its own that
// name the account, nor does a change with values outside its setting. The machine's proxy is set only by
// the console user or root, stored whole as root's file that names the user whose keychain holds its
// password; another user's attempt changes nothing. The daemon runs on a temporary resource with the first
// user at the console (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/QuotaCache.h"
#include "common/http/ProxySettings.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::DaemonClient;
using testsupport::TempDir;
using testsupport::TestProfile;

// Seconds since 1970 of 2026-12-19 22:30:00 UTC.
constexpr std::int64_t kCutoffAt = 1797719400;

struct SettingCase {
  const char* setting;
  Json values;
  const char* file;  // below the state folder
  bool entryOfAccount;  // the values stand in the account's entry, not at the file's top
};

const std::vector<SettingCase>& settingCases() {
  static const std::vector<SettingCase> cases{
      {"bandwidth",
       {{"EnableBandwidthThrottleKey", true}, {"BandwidthThrottleAutoPauseKey", 80}, {"BandwidthThrottleForIdleKey", 60}},
       "DaemonPreferences.plist",
       true},
      {"cutoff", {{"LocalEnableCutoffTimeKey", true}, {"LocalCutoffTimeKey", kCutoffAt}}, "users/acct/NotificationDetails.plist",
       false},
      {"continuousProtection", {{"Enabled", "1"}, {"Frequency", "30"}}, "users/acct/CDP.plist", false},
      {"computerFolder", {{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "Studio 2"}},
       "MultiplePCState.plist", true},
      {"battery", {{"batteryButtonStatus", 1}, {"batteryStepper", 1}, {"batteryPercent", 25}}, "BatteryStatus.plist", true},
      {"quota", {{"TOTALQUOTASIZE", 2048.0}, {"USEDQUOTASIZE", 3.5}}, "users/acct/UserDetails.plist", false},
  };
  return cases;
}

class AccountSettingChangeEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    std::string whyNot;
    other_ = TestProfile::create(&whyNot);
    if (!other_) GTEST_SKIP() << "needs a second throwaway user: " << whyNot;
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "off"}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist", PlistDict{{"VelmorUsername", "acct"}});
    // Keys of others in each file, which a change keeps.
    writeRootFile("var/lib/velmor/DaemonPreferences.plist",
                  {{"ShowProgressForScheduledJob", true}, {"other", PlistDict{{"BandwidthThrottleKey", 40}}}});
    writeRootFile("var/lib/velmor/users/acct/NotificationDetails.plist", {{"EnableCutoffTimeKey", false}});
    writeRootFile("var/lib/velmor/users/acct/CDP.plist", {{"Enabled", "0"}, {"Username", "acct"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  {{"acct", PlistDict{{"LocalBackupPath", "Drive"}}}, {"other", PlistDict{{"MultipleMacFolderName", "Theirs"}}}});
    writeRootFile("var/lib/velmor/BatteryStatus.plist", {{"other", PlistDict{{"batteryPercent", 50}}}});
    // The owner's sign-in was verified before: its profile holds the account on this machine.
    recordVerifiedHolder(*profile_, "acct");
    port_ = start();
    ASSERT_NE(port_, 0);
    owner_ = clientOf(*profile_);
    ASSERT_TRUE(owner_);
    ASSERT_TRUE(owner_->sendMessage("NormalLogin", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  }

  std::unique_ptr<DaemonClient> clientOf(const TestProfile& user) const {
    return testsupport::connectAsUser(user.uid(), user.gid(), port_);
  }
  // Sends the change and answers the data of the daemon's answer (null, and a failure, when none came).
  static Json change(DaemonClient& client, const std::string& profile, const std::string& setting, const Json& values,
                     std::int64_t id = 7, const std::string& account = "acct") {
    EXPECT_TRUE(client.sendMessage(AccountSettingChange::kType, {{"requestId", id},
                                                                 {"profileName", profile},
                                                                 {"userName", account},
                                                                 {"setting", setting},
                                                                 {"values", values}}));
    while (const auto message = client.read(20s))
      if (message->value("type", "") == AccountSettingChange::kResultType) return (*message)["data"];
    ADD_FAILURE() << "no answer to the " << setting << " change";
    return nullptr;
  }
  std::string state(const std::string& rest) const { return dir_.file("var/lib/velmor/" + rest); }
  PlistDict stored(const SettingCase& row) const {
    const PlistDict file = platform::PropertyList::readDictionary(state(row.file)).value_or(PlistDict{});
    if (!row.entryOfAccount) return file;
    const auto entry = file.find("acct");
    return entry != file.end() && entry->second.asDict() ? *entry->second.asDict() : PlistDict{};
  }
  std::string daemonTrace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }

  std::unique_ptr<TestProfile> other_;
  std::unique_ptr<DaemonClient> owner_;
  std::uint16_t port_ = 0;
};

TEST_F(AccountSettingChangeEndToEndTest, TheDaemonSavesEachSettingForTheAccountsOwnProfileAndKeepsTheOtherKeys) {
  for (const SettingCase& row : settingCases()) {
    SCOPED_TRACE(row.setting);
    const Json answer = change(*owner_, profile_->name(), row.setting, row.values);
    EXPECT_EQ(answer.value("result", ""), "saved") << answer.dump() << daemonTrace();
    EXPECT_EQ(answer.value("requestId", 0), 7);
    EXPECT_EQ(answer.value("setting", ""), row.setting);
    const PlistDict values = stored(row);
    for (const auto& [key, value] : row.values.items()) {
      ASSERT_TRUE(values.count(key)) << key;
      const PlistValue& got = values.at(key);
      if (value.is_boolean()) {
        EXPECT_EQ(got, PlistValue(value.get<bool>())) << key;
      } else if (value.is_string()) {
        EXPECT_EQ(got, PlistValue(value.get<std::string>())) << key;
      } else if (std::string(row.setting) == "quota") {
        // In the cache's stored form, which every reader takes.
        EXPECT_TRUE(got.isString()) << key;
        EXPECT_EQ(velmor::QuotaCache::quotaNumber(&got), value.get<double>()) << key;
      } else if (std::string(row.setting) == "cutoff") {
        ASSERT_TRUE(got.asDate()) << key;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(got.asDate()->time.time_since_epoch()).count(),
                  kCutoffAt);
      } else {
        EXPECT_EQ(got.intValue(), value.get<std::int64_t>()) << key;
      }
    }
    // Root's file, written whole, which the account's desktop programs read.
    struct stat info {};
    ASSERT_EQ(::stat(state(row.file).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }
  const PlistDict preferences = platform::PropertyList::readDictionary(state("DaemonPreferences.plist")).value_or(PlistDict{});
  EXPECT_EQ(preferences.count("ShowProgressForScheduledJob"), 1u);
  EXPECT_EQ(preferences.at("other"), PlistValue(PlistDict{{"BandwidthThrottleKey", 40}}));
  const PlistDict cutoff = stored(settingCases()[1]);
  EXPECT_EQ(cutoff.at("EnableCutoffTimeKey"), PlistValue(false));
  EXPECT_EQ(stored(settingCases()[2]).at("Username"), PlistValue("acct"));
  EXPECT_EQ(stored(settingCases()[3]).at("LocalBackupPath"), PlistValue("Drive"));
  EXPECT_EQ(platform::PropertyList::readDictionary(state("MultiplePCState.plist"))->at("other"),
            PlistValue(PlistDict{{"MultipleMacFolderName", "Theirs"}}));
  EXPECT_EQ(platform::PropertyList::readDictionary(state("BatteryStatus.plist"))->at("other"),
            PlistValue(PlistDict{{"batteryPercent", 50}}));

  // Read back by the next change: a second save changes only what it names.
  const Json again = change(*owner_, profile_->name(), "bandwidth", {{"BandwidthThrottleForIdleKey", 90}}, 8);
  EXPECT_EQ(again.value("result", ""), "saved");
  const PlistDict limits = stored(settingCases()[0]);
  EXPECT_EQ(limits.at("BandwidthThrottleForIdleKey").intValue(), 90);
  EXPECT_EQ(limits.at("BandwidthThrottleAutoPauseKey").intValue(), 80);
}

TEST_F(AccountSettingChangeEndToEndTest, AnotherLocalUserChangesNoneOfTheAccountsSettings) {
  const std::string owner = profile_->name(), other = other_->name();
  const auto before = [this] {
    std::vector<std::string> texts;
    for (const SettingCase& row : settingCases()) texts.push_back(TempDir::read(state(row.file)));
    return texts;
  };
  const std::vector<std::string> untouched = before();
  auto others = clientOf(*other_);
  ASSERT_TRUE(others);
  std::vector<std::string> reasons;
  struct Attempt {
    const char* what;
    bool ownLoginDetails;
    bool namesOwnersProfile;
  };
  for (const Attempt attempt : {Attempt{"its own profile, no login details naming the account", false, false},
                                Attempt{"the owner's profile", false, true},
                                Attempt{"its own profile, with login details naming the account", true, false}}) {
    SCOPED_TRACE(attempt.what);
    if (attempt.ownLoginDetails) ASSERT_NO_FATAL_FAILURE(loginDetailsOf(*other_, "acct"));
    for (const SettingCase& row : settingCases()) {
      if (attempt.namesOwnersProfile) {
        // The link drops a message that names another user's profile before any handler sees it.
        ASSERT_TRUE(others->sendMessage(AccountSettingChange::kType, {{"requestId", 5},
                                                                      {"profileName", owner},
                                                                      {"userName", "acct"},
                                                                      {"setting", row.setting},
                                                                      {"values", row.values}}));
        continue;
      }
      const Json answer = change(*others, other, row.setting, row.values);
      ASSERT_TRUE(answer.is_object()) << row.setting;
      EXPECT_EQ(answer.value("result", ""), "refused") << row.setting << " " << answer.dump();
      EXPECT_FALSE(answer.value("reason", "").empty()) << row.setting;
      reasons.push_back(answer.value("reason", ""));
    }
    EXPECT_EQ(before(), untouched);
  }
  // Why, as the client hears it; the refusals past the first few of the interval are counted in the trace.
  const auto said = [&](const std::string& start) {
    return std::any_of(reasons.begin(), reasons.end(), [&](const std::string& reason) { return reason.starts_with(start); });
  };
  EXPECT_TRUE(said("This user is not signed in to that account")) << testing::PrintToString(reasons);
  EXPECT_TRUE(said("Another user of this computer holds that account")) << testing::PrintToString(reasons);
  EXPECT_NE(daemonTrace().find("Refused AccountSettingChange message: This user is not signed in to that account"),
            std::string::npos)
      << daemonTrace();
}

// The proxy carries root's connections and every user's: the console user or root sets it, never another
// user of the computer, and the file is root's alone to write.
TEST_F(AccountSettingChangeEndToEndTest, OnlyTheConsoleUserOrRootSetsTheMachinesProxyAsRootsFile) {
  const std::string file = state("Proxy-setting.plist");
  // An older file with its scrambled password, which the whole new file replaces.
  writeRootFile("var/lib/velmor/Proxy-setting.plist", {{"ProxyEnable", 1}, {"ProxyPassword", "scrambled"}});
  const Json proxy{{"ProxyEnable", 1},
                   {"ProxyAuthEnable", 1},
                   {"ProxyAddress", "127.0.0.1"},
                   {"ProxyPort", "3128"},
                   {"ProxyUserName", "pxuser"}};
  const auto rootsFile = [&] {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  };

  // Another user of the computer, signed in to no account, tries to route the machine through a proxy of
  // theirs, or to turn the proxy off: refused, and the file stays.
  auto others = clientOf(*other_);
  ASSERT_TRUE(others);
  const std::string older = TempDir::read(file);
  for (const Json& values : {proxy, Json{{"ProxyEnable", 0}, {"ProxyAuthEnable", 0}}}) {
    const Json refused = change(*others, other_->name(), "proxy", values, 9, "");
    EXPECT_EQ(refused.value("result", ""), "refused") << refused.dump();
    EXPECT_EQ(refused.value("reason", ""), "Only the user at this computer's screen can set its proxy.");
  }
  EXPECT_EQ(TempDir::read(file), older);

  // The console user sets it: root's file, naming that user, whose item is the password every reader gets.
  const Json answer = change(*owner_, profile_->name(), "proxy", proxy);
  EXPECT_EQ(answer.value("result", ""), "saved") << answer.dump() << daemonTrace();
  EXPECT_EQ(answer.value("setting", ""), "proxy");
  PlistDict stored = platform::PropertyList::readDictionary(file).value_or(PlistDict{});
  EXPECT_EQ(stored, (PlistDict{{"ProxyEnable", PlistValue(std::int64_t{1})},
                               {"ProxyAuthEnable", PlistValue(std::int64_t{1})},
                               {"ProxyAddress", PlistValue("127.0.0.1")},
                               {"ProxyPort", PlistValue("3128")},
                               {"ProxyUserName", PlistValue("pxuser")},
                               {ProxySettings::kKeychainOwnerKey, PlistValue(std::int64_t{profile_->uid()})}}));
  rootsFile();
  ASSERT_FALSE(platform::Keychain().setPassword(profile_->name(), ProxySettings::kKeychainService,
                                                ProxySettings::kKeychainAccount, "pxpass"));
  EXPECT_EQ(ProxySettings::load(file).password, "pxpass");
  EXPECT_EQ(TempDir::read(file).find("pxpass"), std::string::npos) << "never in the file";

  // A proxy the daemon cannot pass on as it stands is refused, and the file stays.
  const std::string before = TempDir::read(file);
  Json bad = proxy;
  bad["ProxyAddress"] = "evil@127.0.0.1";
  EXPECT_EQ(change(*owner_, profile_->name(), "proxy", bad, 8).value("result", ""), "refused");
  EXPECT_EQ(TempDir::read(file), before);

  // Root turns it off for the machine.
  DaemonClient root(port_);
  ASSERT_TRUE(root.connected());
  const Json off = change(root, profile_->name(), "proxy", {{"ProxyEnable", 0}, {"ProxyAuthEnable", 0}}, 10, "");
  EXPECT_EQ(off.value("result", ""), "saved") << off.dump() << daemonTrace();
  stored = platform::PropertyList::readDictionary(file).value_or(PlistDict{});
  EXPECT_EQ(stored.at("ProxyEnable").intValue(), 0);
  rootsFile();
}

TEST_F(AccountSettingChangeEndToEndTest, AChangeWithValuesOutsideItsSettingChangesNothing) {
  const std::string untouched = TempDir::read(state("users/acct/CDP.plist"));
  const Json answer = change(*owner_, profile_->name(), "continuousProtection", {{"Enabled", "1"}, {"Username", "other"}});
  EXPECT_EQ(answer.value("result", ""), "refused") << answer.dump();
  EXPECT_EQ(TempDir::read(state("users/acct/CDP.plist")), untouched);
  // A name that would leave the state folder reaches no path.
  const Json outside = change(*owner_, profile_->name(), "cutoff", {{"EnableCutoffTimeKey", true}}, 9, "..");
  EXPECT_EQ(outside.value("result", ""), "refused") << outside.dump();
  EXPECT_FALSE(fs::exists(state("NotificationDetails.plist")));
}

}  // namespace
}  // namespace velmor::daemon
