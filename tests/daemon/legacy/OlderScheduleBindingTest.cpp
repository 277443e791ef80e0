// The daemon's binding of the older runner: the quota refresh of the job state's account, now or in the
// background, sends its requests with the signed-in account's script password in the form body only, and
// nothing for a job state without an account; the scheduled account's own credentials (the profile's login
// details, its keychain item first) reach the account check and the account-status question; a refused
// item's report reaches the profile's monitor once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/OlderAccountStatus.h"
#include "daemon/legacy/OlderQuotaRefresh.h"
#include "daemon/legacy/OlderScheduleBinding.h"
#include "daemon/legacy/OlderScheduleRunner.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

class OlderScheduleBindingTest : public ::testing::Test {
 protected:
  OlderScheduleBinding::Calls calls() {
    OlderScheduleBinding::Calls c;
    c.scriptPassword = [](const std::string& account) -> std::optional<std::string> {
      if (account != "acct") return std::nullopt;
      return std::string("s&cret pw");
    };
    c.proxyGate = [] { return true; };
    c.send = [this](const HttpRequest& request) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      return std::string();
    };
    return c;
  }
  std::vector<HttpRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void signIn(const std::string& account) {
    path_.withState([&](LegacyJobState& s) {
      s.gVelmorUserName = account;
      s.guserName = account.empty() ? "" : account + "@older";
      s.gQuotaServerName = "quota.example.com";
    });
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  testsupport::RecordingLegacyHost legacyHost_;
  LegacyJobPath path_{legacyHost_, true, clock_};
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
};

TEST_F(OlderScheduleBindingTest, TheQuotaRefreshOfTheJobsAccountSendsItsPasswordInTheFormBodyOnly) {
  OlderScheduleBinding binding(path_, calls());
  signIn("acct");
  binding.refreshQuota(true);
  const auto now = requests();
  ASSERT_FALSE(now.empty());
  EXPECT_NE(now[0].url.find("quota.example.com"), std::string::npos) << now[0].url;
  EXPECT_NE(now[0].url.find(OlderQuotaRefresh::kRecalculatePath), std::string::npos) << now[0].url;
  EXPECT_EQ(now[0].method, "POST");
  EXPECT_NE(now[0].body.find("USER=acct%40older&PASSWD=s%26cret%20pw"), std::string::npos) << now[0].body;
  for (const auto& request : now) EXPECT_EQ(request.url.find("cret"), std::string::npos) << request.url;

  // In the background the same requests go, after the caller has returned.
  binding.refreshQuota(false);
  for (int i = 0; i < 400 && requests().size() < 2 * now.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(requests().size(), 2 * now.size());

  // No account in the job state: nothing is asked.
  signIn("");
  binding.refreshQuota(true);
  EXPECT_EQ(requests().size(), 2 * now.size());
}

// The scheduled item's account as its profile keeps it.
class OlderScheduleBindingProfileTest : public OlderScheduleBindingTest {
 protected:
  void SetUp() override {
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << whyNot;
    ::chmod(dir_.path().c_str(), 0755);
    resource_ = std::make_unique<testsupport::TestResource>(resourceValues());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir_.file("settings.plist"), platform::PlistValue(platform::PlistDict{{"OlderAccountStatusHost", "status.example.com"}})));
    Settings::shared().reloadForTesting();
    const std::string keys = dir_.file("keys");
    std::filesystem::create_directories(keys);
    keychain_ = std::make_shared<platform::Keychain>([keys](std::string_view) { return std::optional<std::string>(keys); });
  }
  platform::PlistDict resourceValues() const {
    return {
        {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
        {"SchedulerSettingsFile", dir_.file("Schedules.plist")},
        {"NotificationDetailsRootFilePath", dir_.file("users/%@/NotificationDetails.plist")},
        {"NotificationDetailsFilePath", "%@/.config/velmor/%@/NotificationDetails.plist"},
        {"VelmorSettingsFile", dir_.file("settings.plist")},
        {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
        {"RootUserFolder", dir_.file("users/%@")},
    };
  }
  void loginDetails(const std::string& account, const platform::PlistDict& details) const {
    const std::string folder = profile_->home() + "/.config/velmor/" + account;
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/LoginDetails.plist";
    ASSERT_TRUE(platform::PropertyList::writeFile(file, platform::PlistValue(details), 0600));
    for (std::filesystem::path p = file; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
  }
  OlderScheduleBinding::Calls calls() {
    OlderScheduleBinding::Calls c = OlderScheduleBindingTest::calls();
    c.keychain = keychain_;
    return c;
  }
  void scheduled(const std::string& account) {
    path_.withState([&](LegacyJobState& s) {
      s.scheduleAccount = account;
      s.jobProfile = profile_->name();
      s.gQuotaServerName = "quota.example.com";
      s.mIsZTSUser = false;
    });
  }

  void TearDown() override {
    resource_.reset();
    Settings::shared().reloadForTesting();
  }

  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  std::unique_ptr<testsupport::TestResource> resource_;
  std::shared_ptr<platform::Keychain> keychain_;
};

TEST_F(OlderScheduleBindingProfileTest, TheAccountCheckGetsTheProfilesOwnCredentialsOfTheScheduledAccount) {
  loginDetails("acct", {{"VelmorUsername", "acct"},
                        {"VelmorPassword", encryptedString("from details")},
                        {"UserAtServer", "acct@store.example.com"},
                        {"serverName", "store.example.com"}});
  // Details that name another account than the one they are kept under give nothing.
  loginDetails("other", {{"VelmorUsername", "acct"}, {"VelmorPassword", encryptedString("x")}});
  std::vector<OlderAccountFields> checked;
  std::vector<std::string> profiles;
  OlderScheduleBinding::Calls c = calls();
  bool answer = false;
  c.validateAccount = [&](OlderAccountFields& fields, const std::string& account, const std::string& profile) {
    EXPECT_EQ(account, fields.guserName);
    checked.push_back(fields);
    profiles.push_back(profile);
    return answer;
  };
  OlderScheduleBinding binding(path_, std::move(c));

  scheduled("acct");
  EXPECT_FALSE(binding.isValidUser("acct"));
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(profiles[0], profile_->name());
  EXPECT_EQ(checked[0].gVelmorUserName, "acct");
  EXPECT_EQ(checked[0].scriptPassword, "from details");
  EXPECT_EQ(checked[0].gServerName, "store.example.com");
  EXPECT_EQ(checked[0].gUserAtServer, "acct@store.example.com");
  EXPECT_EQ(checked[0].gQuotaServerName, "quota.example.com");

  // The profile's keychain item comes before the details' older value.
  ASSERT_FALSE(LoginSecrets(keychain_).store(profile_->name(), "acct", "VelmorPassword", "from keychain"));
  answer = true;
  EXPECT_TRUE(binding.isValidUser("acct"));
  EXPECT_EQ(checked.back().scriptPassword, "from keychain");

  scheduled("other");
  binding.isValidUser("other");
  EXPECT_TRUE(checked.back().scriptPassword.empty());
  EXPECT_TRUE(checked.back().gServerName.empty());

  // Without an account check the login is accepted, as before the checks existed.
  OlderScheduleBinding unchecked(path_, calls());
  EXPECT_TRUE(unchecked.isValidUser("acct"));
}

TEST_F(OlderScheduleBindingProfileTest, TheAccountStatusIsAskedWithTheScheduledAccountsPasswordInTheBody) {
  loginDetails("acct", {{"VelmorUsername", "acct"}, {"VelmorPassword", encryptedString("p&ss=1")}});
  std::string reply = "Status: Expired";
  OlderScheduleBinding::Calls c = calls();
  c.send = [&](const HttpRequest& request) -> std::optional<std::string> {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return reply;
  };
  OlderScheduleBinding binding(path_, std::move(c));
  scheduled("acct");
  EXPECT_EQ(binding.isAccountExpiredForUser("acct"), OlderAccountStatus::expired);
  ASSERT_EQ(requests().size(), 1u);
  const HttpRequest request = requests()[0];
  EXPECT_EQ(request.url, std::string("https://status.example.com") + OlderAccountStatus::kPath);
  EXPECT_EQ(request.body, "user=acct&password=p%26ss%3D1");

  // No password known for the account: nothing is asked and the answer is neither.
  scheduled("nobody");
  EXPECT_EQ(binding.isAccountExpiredForUser("nobody"), OlderAccountStatus::neither);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(OlderScheduleBindingProfileTest, ARefusedItemsReportReachesItsProfilesMonitorOnceARefusal) {
  OlderScheduleBinding binding(path_, calls());
  VelmorScheduleItem item(clock_->systemNow());
  item.setVelmorUserName("acct");
  item.setUsername("acct: " + profile_->name());
  item.setProfileName(profile_->name());
  item.setBackupType(1);
  item.setDisplayDesktopNotification(true);
  const std::string text = "Unable to perform scheduled local backup as database re-indexing is in progress.";
  binding.sendNotificationReports(text, item);
  binding.sendNotificationReports(text, item);
  std::vector<nlohmann::json> notices;
  for (const auto& sent : legacyHost_.sent())
    if (sent.to == "monitor:" + profile_->name()) notices.push_back(sent.message);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].value("type", ""), "ShowDesktopNotification");
  EXPECT_EQ(notices[0]["data"].value("ErrorMessage", ""), text);
  EXPECT_EQ(notices[0]["data"].value("isLocalBackup", false), true);

  // The item's desktop switch off: no notice.
  item.setDisplayDesktopNotification(false);
  binding.sendNotificationReports(text, item);
  std::size_t after = 0;
  for (const auto& sent : legacyHost_.sent()) after += sent.to == "monitor:" + profile_->name();
  EXPECT_EQ(after, 2u);
}

// A refusal's record joins the profile's day index with its reason, and an online item's session log is
// staged for its upload with the account's own credentials; a local item's stays on the machine, and two
// blanks upload nothing.
TEST_F(OlderScheduleBindingProfileTest, ARefusedItemsSessionLogGoesUpWithItsRecord) {
  // A storage-service account with the default key, whose uploads run the storage-utility stand-in.
  loginDetails("acct", {{"VelmorUsername", "acct"},
                        {"Username", "acct"},
                        {"serverName", "127.0.0.1"},
                        {"EncType", "DEFAULT"},
                        {"EPassword", velmor::encryptedString("encoded")}});
  testsupport::StandInUtility utility;
  auto values = resourceValues();
  values["ZtsUserDetails"] = dir_.file("users/%@/ZtsUserDetails.plist");
  dir_.write("users/acct/ZtsUserDetails.plist", "");
  for (const char* key : {"ExecuterPath", "ExecuterPathZTS", "ExecuterPathDedupZTS"})
    values[key] = testsupport::StandInUtility::program();
  resource_.reset();
  resource_ = std::make_unique<testsupport::TestResource>(values);
  const std::string logs = profile_->home() + "/.local/share/velmor/SessionLogs";
  const std::string staging = dir_.file("users/acct/SessionUpload");
  OlderScheduleBinding binding(path_, calls());
  VelmorScheduleItem item(clock_->systemNow());
  item.setVelmorUserName("acct");
  item.setUsername("acct: " + profile_->name());
  item.setProfileName(profile_->name());
  const auto indexText = [&] {
    std::string all;
    if (std::filesystem::exists(logs + "/LOGXML"))
      for (const auto& entry : std::filesystem::directory_iterator(logs + "/LOGXML"))
        all += testsupport::TempDir::read(entry.path().string());
    return all;
  };
  // A session log the start path made for the refusal, as the profile's user.
  const std::string session = logs + "/Backup/03-10-2026-10-00-00";
  std::filesystem::create_directories(logs + "/Backup");
  { std::ofstream(session) << "Scheduled Backup\n"; }
  for (std::filesystem::path p = session; p.string().size() > profile_->home().size(); p = p.parent_path())
    ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
  binding.runner().withFields([&](OlderScheduleRunner::Fields& f) { f.mSessionFilePath = session; });

  const std::string text = "Failed to login to 'acct' account. Possible reason: Ensure that you do not have an "
                           "intermittent internet connection.";
  binding.sendNotificationReports(text, item);
  EXPECT_NE(indexText().find("intermittent internet connection"), std::string::npos) << indexText();
  EXPECT_NE(testsupport::TempDir::read(session).find("End Time: "), std::string::npos);
  // A copy of the session log goes up with the record.
  binding.waitForRefusalUploads();
  ASSERT_EQ(utility.callCount(), 1);
  EXPECT_NE(utility.call(1)->inputList.find("/log/03-10-2026-10-00-00"), std::string::npos)
      << utility.call(1)->inputList;
  const auto copied = [&] {
    bool found = false;
    if (std::filesystem::exists(staging))
      for (const auto& entry : std::filesystem::recursive_directory_iterator(staging))
        found = found || entry.path().filename() == "03-10-2026-10-00-00";
    return found;
  };

  // A local backup's refusal: the day index only.
  std::filesystem::remove_all(staging);
  item.setBackupType(1);
  const std::string reindexing = "Unable to perform scheduled local backup as database re-indexing is in progress.";
  binding.sendNotificationReports(reindexing, item);
  EXPECT_NE(indexText().find("re-indexing is in progress"), std::string::npos);
  EXPECT_FALSE(copied());

  // Two blanks: no record.
  const std::string before = indexText();
  binding.sendNotificationReports("  ", item);
  EXPECT_EQ(indexText(), before);
}

TEST_F(OlderScheduleBindingProfileTest, APassedItemTakesItsAccountsLogoutSessionsAwayUnlessItsProfileStartsMissedJobs) {
  loginDetails("acct", {{"VelmorUsername", "acct"}});
  VelmorScheduleItem item(clock_->systemNow());
  item.setFrequency(VelmorScheduleItem::kDaily);
  // Too late to be due unless missed jobs start.
  item.setScheduleTime(clock_->systemNow() - std::chrono::hours(2));
  item.setVelmorUserName("acct");
  item.setUsername("acct: " + profile_->name());
  item.setProfileName(profile_->name());
  item.setProcessReferenceFile(profile_->home() + "/ref");
  for (const bool startMissed : {false, true}) {
    // The account's notification settings, the profile's own file.
    const std::string folder = profile_->home() + "/.config/velmor/acct";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(platform::PropertyList::writeFile(
        folder + "/NotificationDetails.plist",
        platform::PlistValue(platform::PlistDict{{"startMissedJobState", std::int64_t{startMissed ? 1 : 0}}}), 0600));
    ASSERT_EQ(::lchown((folder + "/NotificationDetails.plist").c_str(), profile_->uid(), profile_->gid()), 0);
    ASSERT_TRUE(ScheduleArchive::write(dir_.file("Schedules.plist"), {ScheduleArchive::Entry::of(item)}));
    std::vector<std::string> removed;
    OlderScheduleBinding::Calls c = calls();
    c.removeSessionsOfVelmorUser = [&](std::string_view user) { removed.emplace_back(user); };
    OlderScheduleBinding binding(path_, std::move(c));
    binding.runner().readReferenceFile();
    // Passed, it moves on and its logout sessions go; due, it goes to the start path instead.
    EXPECT_EQ(removed, startMissed ? std::vector<std::string>{} : std::vector<std::string>{"acct"}) << startMissed;
    path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
  }
}

}  // namespace
}  // namespace velmor::daemon
