// The dashboard row, its retry file and the alert store of a profile: the account state digit, what
// backup and alert notifications leave in the status file and in the row, the retry rules by progress
// value, and the notifications a session ignores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/foundation/urlEncode.h"
#include "daemon/remote/DashboardStatus.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::daemon::DashboardStatus;
using Json = nlohmann::json;
constexpr std::int64_t kTime = 1700000000;

class DashboardStatusTest : public ::testing::Test {
 protected:
  DashboardStatusTest() {
    std::filesystem::create_directories(home);
    make("boss");
  }

  void make(const std::string& parent) {
    DashboardStatus::Session s;
    s.userName = [] { return std::string("acct"); };
    s.profileName = [] { return std::string("prof"); };
    s.parentName = [parent] { return parent; };
    s.macID = [] { return std::string("MAC1"); };
    s.machineName = [] { return std::string("TestMac"); };
    s.nickName = [] { return std::string("Nick"); };
    s.token = [] { return velmor::ServerTimeToken::fromSeconds(kTime); };
    s.isReachable = [] { return true; };
    s.profileForName = [this](const std::string& name) -> std::optional<velmor::daemon::OperationProfile> {
      if (name != "prof") return std::nullopt;
      return velmor::daemon::OperationProfile{"prof", home, ::geteuid(), ::getegid()};
    };
    s.isProfileBlocked = [this](const std::string&) { return blocked; };
    s.lastBackupStatusPath = [this](const std::string&) { return retryPath; };
    s.alertCode = [](const std::string& alert) {
      if (alert.find("no files to backup") != std::string::npos) return 103;
      if (alert.find("no scheduled jobs") != std::string::npos) return 203;
      return 100;
    };
    s.write = [this](const Json& record) -> std::optional<Json> {
      written.push_back(record);
      if (!accept) return std::nullopt;
      return Json{{"content", Json::array()}};
    };
    board = std::make_unique<DashboardStatus>(std::move(s));
  }

  std::string statusFile() const { return home + "/.config/velmor/lastOperationStatus.plist"; }
  platform::PlistDict file() const { return platform::PropertyList::readDictionary(statusFile()).value_or(platform::PlistDict{}); }
  std::set<std::int64_t> codes(const char* key) const {
    std::set<std::int64_t> out;
    const auto dict = file();
    const auto it = dict.find(key);
    if (it != dict.end() && it->second.asArray())
      for (const auto& v : *it->second.asArray()) out.insert(v.intValue());
    return out;
  }
  void backupStatus(const std::string& status, std::optional<std::string> alert = std::nullopt,
                    const std::string& account = "acct", const std::string& profile = "prof") {
    platform::PlistDict data{{"Status", status}};
    if (alert) data["AlertString"] = *alert;
    board->logOperationStatus(
        {{"UserName", account}, {"ProfileName", profile}, {"Type", "BackupStatus"}, {"Data", data}});
  }
  void registerAlert(const std::string& alert, bool raise) {
    board->logOperationStatus({{"UserName", "acct"},
                               {"ProfileName", "prof"},
                               {"Type", "RegisterAlerts"},
                               {"Data", platform::PlistArray{platform::PlistDict{{"AlertString", alert}, {"AlertOperation", raise}}}}});
  }
  std::optional<std::string> retryText() const {
    std::ifstream in(retryPath);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  testsupport::TempDir dir;
  testsupport::TestResource resource{platform::PlistDict{{"KeepAlive", "%@/.config/velmor/KeepAlive"},
                                                         {"lastOperationStatus", "%@/.config/velmor/lastOperationStatus.plist"}}};
  std::string home = dir.file("home");
  std::string retryPath = dir.file("state/acct/LastBackupStatus.txt");
  bool blocked = false;
  bool accept = true;
  std::vector<Json> written;
  std::unique_ptr<DashboardStatus> board;
};

TEST_F(DashboardStatusTest, AccountStateDigitFromWebAccessFlagAndBlock) {
  struct Case {
    bool flag, block;
    const char* digit;
  };
  for (const Case c : {Case{true, false, "0"}, Case{false, false, "1"}, Case{true, true, "2"}, Case{false, true, "3"}}) {
    std::filesystem::remove_all(home + "/.config/velmor/KeepAlive");
    if (c.flag) {
      std::filesystem::create_directories(home + "/.config/velmor");
      std::ofstream(home + "/.config/velmor/KeepAlive") << "";
    }
    blocked = c.block;
    EXPECT_EQ(board->getAccountStatusOfProfile("prof", kTime), std::to_string(kTime) + "_" + c.digit);
  }
}

TEST_F(DashboardStatusTest, BackupNotificationsKeepStatusAndBackupAlertBesideRegisteredAlerts) {
  registerAlert("There are no scheduled jobs", true);
  backupStatus("1", "There are no files to backup");
  EXPECT_EQ(codes("BackupAlerts"), (std::set<std::int64_t>{103}));
  EXPECT_EQ(codes("AlertsArray"), (std::set<std::int64_t>{203}));
  EXPECT_EQ(board->getLastBackupStatusForProfile("prof"), std::to_string(kTime) + "_1");
  // A failure without an alert text leaves the alerts as they are.
  backupStatus("3");
  EXPECT_EQ(codes("BackupAlerts"), (std::set<std::int64_t>{103}));

  for (const std::string success : {"0", "2"}) {
    backupStatus("1", "There are no files to backup");
    backupStatus(success);
    EXPECT_TRUE(codes("BackupAlerts").empty()) << success;
    EXPECT_EQ(codes("AlertsArray"), (std::set<std::int64_t>{203})) << success;
    const Json& row = written.back();
    EXPECT_EQ(row["la"], std::to_string(kTime)) << success;
    // The notification's write carries the stored status.
    EXPECT_EQ(row["lbs"], std::to_string(kTime) + "_" + success);
  }
  // Written as the profile's user's file, for that user alone.
  struct stat st {};
  ASSERT_EQ(::stat(statusFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(DashboardStatusTest, RegisteredAlertsRaiseAndClearAndMakeTheRowsAlertText) {
  EXPECT_EQ(board->getAlertsForProfile("prof"), "");
  registerAlert("There are no scheduled jobs", true);
  registerAlert("There are no scheduled jobs", true);
  EXPECT_EQ(codes("AlertsArray"), (std::set<std::int64_t>{203}));
  EXPECT_EQ(written.back()["la"], nullptr);
  registerAlert("There are no scheduled jobs", false);
  EXPECT_TRUE(codes("AlertsArray").empty());
  EXPECT_EQ(written.back()["alert"], " ");

  registerAlert("There are no scheduled jobs", true);
  backupStatus("1", "There are no files to backup");
  const auto text = velmor::urlEncode::base64DecodeString(board->getAlertsForProfile("prof"));
  ASSERT_TRUE(text);
  std::set<std::string> entries;
  for (const auto& entry : Json::parse(*text)) entries.insert(entry.dump());
  EXPECT_EQ(entries, (std::set<std::string>{R"({"errcode":103,"type":1})", R"({"errcode":203,"type":2})"}));
  EXPECT_EQ(written.back()["alert"], board->getAlertsForProfile("prof"));
}

TEST_F(DashboardStatusTest, TheDashboardRowCarriesTheSessionsIdentityAndState) {
  board->updateBackupStatusInDashboard("1700000000_3_0", DashboardStatus::kRunning, false);
  ASSERT_EQ(written.size(), 1u);
  const Json& row = written[0];
  EXPECT_EQ(row["pname"], "prof");
  EXPECT_EQ(row["mid"], "MAC1");
  EXPECT_EQ(row["ver"], "zts006");
  EXPECT_EQ(row["hname"], "TestMac");
  EXPECT_EQ(row["nname"], "Nick");
  EXPECT_EQ(row["os"], "mac");
  EXPECT_EQ(row["ct"], "0");
  EXPECT_EQ(row["at"], std::to_string(kTime) + "_1");
  EXPECT_EQ(row["lbs"], "1700000000_3_0");
  EXPECT_EQ(row["st"], velmor::ServerTimeToken::fromSeconds(kTime).encoded());
  EXPECT_EQ(row["alert"], " ");
  EXPECT_FALSE(row.contains("la"));
}

TEST_F(DashboardStatusTest, TheRetryFileByProgressValue) {
  struct Case {
    const char* name;
    bool accepted;
    int progress;
    std::optional<std::string> before, after;
  };
  const std::vector<Case> cases = {
      {"failed while running", false, 1, std::nullopt, std::nullopt},
      {"failed final write", false, 0, std::nullopt, "S_1_0"},
      {"failed resend keeps the file", false, 1001, "OLD", "OLD"},
      {"accepted resend removes the file", true, 1001, "OLD", std::nullopt},
      {"accepted final write", true, 0, "OLD", "OLD"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(retryPath);
    if (c.before) {
      std::filesystem::create_directories(std::filesystem::path(retryPath).parent_path());
      std::ofstream(retryPath) << *c.before;
    }
    accept = c.accepted;
    board->updateBackupStatusInDashboard("S_1_0", c.progress, false);
    EXPECT_EQ(retryText(), c.after) << c.name;
  }
  struct stat st {};
  std::filesystem::remove(retryPath);
  accept = false;
  board->updateBackupStatusInDashboard("S_1_0", 0, false);
  ASSERT_EQ(::stat(retryPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The resend sends the saved text once more and, accepted, removes it.
  accept = true;
  written.clear();
  board->updateLastBackupStatusInDashboard();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0]["lbs"], "S_1_0");
  EXPECT_FALSE(retryText());
}

TEST_F(DashboardStatusTest, NotificationsOfAnotherAccountOrProfileOrWithoutParentAreIgnored) {
  backupStatus("1", "There are no files to backup", "other", "prof");
  backupStatus("1", "There are no files to backup", "acct", "prof2");
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(std::filesystem::exists(statusFile()));

  make("");
  backupStatus("1", "There are no files to backup");
  registerAlert("There are no scheduled jobs", true);
  EXPECT_TRUE(written.empty());
  EXPECT_FALSE(std::filesystem::exists(statusFile()));
}

}  // namespace
