// Another local user against one user's account, through the real VelmorDaemon: a second throwaway user
// whose own client names the first user's account (with and without login details of its own that name it)
// hears nothing of that user's backup and learns no row of that user's profile; its sign-in changes none of
// the account's machine-wide files and gets no use of the account's machine-wide private key; and one
// user's logins for invented account names leave no file databases and stop at the accounts a profile may
// use. The daemon runs on a temporary resource with the first user at the console (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/StringExtensions.h"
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
using testsupport::DaemonClient;
using testsupport::TempDir;
using testsupport::TestProfile;

class OtherUsersAccountEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    std::string whyNot;
    other_ = TestProfile::create(&whyNot);
    if (!other_) GTEST_SKIP() << "needs a second throwaway user: " << whyNot;
    // The first user's own storage account "acct".
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "off"}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist", platform::PlistDict{{"VelmorUsername", "acct"}});
  }

  // Login details in the other user's home, the user's own as its programs leave them.
  void otherUsersLoginDetails(const std::string& account) const { loginDetailsOf(*other_, account); }
  std::unique_ptr<DaemonClient> clientOf(const TestProfile& user) const {
    return testsupport::connectAsUser(user.uid(), user.gid(), port_);
  }
  // The messages that arrive until none has for the quiet time.
  static std::vector<Json> drain(DaemonClient& client, std::chrono::milliseconds quiet = 500ms) {
    std::vector<Json> got;
    while (auto message = client.read(quiet)) got.push_back(*message);
    return got;
  }
  // Reads up to the first message of the type; nullopt when none comes.
  static std::optional<Json> next(DaemonClient& client, const std::string& type, std::vector<Json>* before = nullptr) {
    while (auto message = client.read(20s)) {
      if (message->value("type", "") == type) return message;
      if (before) before->push_back(*message);
    }
    return std::nullopt;
  }
  // A ping on the connection (with the account it registered with), answered once the daemon has handled
  // everything sent on it before.
  static void settle(DaemonClient& client, const std::string& profile, const std::string& account = "") {
    ASSERT_TRUE(client.sendMessage("PingFromMonitor", {{"velmorUserName", account}, {"profileName", profile}}));
    ASSERT_TRUE(next(client, "ResetProfileUser"));
  }
  static Json backupOf(const std::string& profile) {
    return {{"userName", "acct"},         {"profileName", profile}, {"operationType", 0},
            {"operationDetailedType", 0}, {"operationStartType", 0}, {"serverType", 0},
            {"actionType", 0}};
  }
  // The completion message of a backup the client asked for, once the account's slot is free again.
  std::optional<Json> backUp(DaemonClient& client, const std::string& profile) {
    const std::string freed = "Completed and removed from controller for user: acct";
    const auto count = [&] {
      const std::string trace = interactiveTrace();
      std::size_t n = 0;
      for (auto at = trace.find(freed); at != std::string::npos; at = trace.find(freed, at + 1)) ++n;
      return n;
    };
    const std::size_t before = count();
    if (!client.sendMessage("clientCoreOperation", backupOf(profile))) return std::nullopt;
    std::optional<Json> completed;
    while (!completed) {
      const auto message = client.read(20s);
      if (!message) return std::nullopt;
      if (message->value("type", "") == "operationProgress" && (*message)["progressType"] == 6) completed = message;
    }
    // The coordinator lets the slot go right after the message, on the operation's thread.
    for (int i = 0; i < 800 && count() == before; ++i) std::this_thread::sleep_for(25ms);
    return completed;
  }
  std::string daemonTrace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }
  std::string state(const std::string& rest) const { return dir_.file("var/lib/velmor/" + rest); }

  std::unique_ptr<TestProfile> other_;
  std::uint16_t port_ = 0;
};

TEST_F(OtherUsersAccountEndToEndTest, AnotherUsersClientNamingTheAccountHearsNothingOfItsBackup) {
  port_ = start();
  ASSERT_NE(port_, 0);
  const std::string owner = profile_->name(), other = other_->name();
  auto ownersApp = clientOf(*profile_), ownersMonitor = clientOf(*profile_);
  ASSERT_TRUE(ownersApp && ownersMonitor);
  ASSERT_TRUE(ownersApp->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", owner}}));
  ASSERT_TRUE(ownersMonitor->sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", owner}}));
  const auto ownersRow = next(*ownersMonitor, "ResetProfileUser");
  ASSERT_TRUE(ownersRow);
  EXPECT_EQ((*ownersRow)["data"], (Json{{owner, "acct"}}));

  // The other user names the account, first with no login details of its own that name it, then with them.
  // Each ping tells the other user's monitor its profile's row, and that row alone.
  auto othersMonitor = clientOf(*other_), withoutDetails = clientOf(*other_);
  ASSERT_TRUE(othersMonitor && withoutDetails);
  ASSERT_TRUE(othersMonitor->sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", other}}));
  auto row = next(*othersMonitor, "ResetProfileUser");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["data"], Json::object()) << "registered without the account, and no one else's row";
  ASSERT_TRUE(withoutDetails->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", other}}));
  row = next(*othersMonitor, "ResetProfileUser");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["data"], Json::object());
  otherUsersLoginDetails("acct");
  auto withDetails = clientOf(*other_);
  ASSERT_TRUE(withDetails);
  ASSERT_TRUE(withDetails->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", other}}));
  row = next(*othersMonitor, "ResetProfileUser");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["data"], (Json{{other, "acct"}})) << "its own row only";
  EXPECT_NE(daemonTrace().find("Refused PingFromMonitor message: the profile's login details do not name the "
                               "account; registered without it"),
            std::string::npos);

  // The owner's backup reaches the owner's application and monitor.
  const auto completed = backUp(*ownersApp, owner);
  ASSERT_TRUE(completed) << interactiveTrace();
  EXPECT_EQ((*completed)["profileName"], owner);
  std::vector<std::string> rows;
  while (rows.size() < 2) {
    const auto row = next(*ownersMonitor, "InProgressLog");
    ASSERT_TRUE(row) << daemonTrace();
    rows.push_back((*row)["data"]["Status"]);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Inprogress", "Failure"}));

  // The other user's clients heard nothing of it, and never a row of the owner's profile.
  for (DaemonClient* client : {othersMonitor.get(), withoutDetails.get(), withDetails.get()}) {
    for (const Json& message : drain(*client)) {
      const std::string type = message.value("type", "");
      EXPECT_NE(type, "operationProgress") << message.dump();
      EXPECT_NE(type, "InProgressLog") << message.dump();
      if (type == "ResetProfileUser") {
        EXPECT_FALSE(message["data"].contains(owner)) << message.dump();
      }
    }
  }
  for (const Json& message : drain(*ownersMonitor))
    if (message.value("type", "") == "ResetProfileUser") {
      EXPECT_FALSE(message["data"].contains(other)) << message.dump();
    }
}

TEST_F(OtherUsersAccountEndToEndTest, AnotherUsersSignInLeavesTheAccountsMachineFilesAndKeyAlone) {
  // The account's machine-wide state as the owner's sign-ins and the service left it.
  for (const char* marker : {"AccountCanceled", "EmailNotificationAccountCanceled"})
    dir_.write("var/lib/velmor/users/acct/" + std::string(marker), "");
  writeRootFile("var/lib/velmor/users/acct/MachineAdopted.plist", {{"adopted", true}});
  dir_.write("var/lib/velmor/users/acct/Plan.txt", "Basic");
  dir_.write("var/lib/velmor/users/acct/AccountType.txt", "false");
  dir_.write("var/lib/velmor/acct/VELMORPRIVATEKEY", velmor::encryptedString("the-owners-key"));
  port_ = start();
  ASSERT_NE(port_, 0);
  const std::string owner = profile_->name(), other = other_->name();

  // The owner uses the account here first: its backup goes past the key (and ends at its empty backup set).
  auto ownersApp = clientOf(*profile_);
  ASSERT_TRUE(ownersApp);
  ASSERT_TRUE(ownersApp->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", owner}}));
  const auto ownersEnd = backUp(*ownersApp, owner);
  ASSERT_TRUE(ownersEnd) << interactiveTrace();
  const std::string missingKey = "The private key of the account is missing.";
  EXPECT_EQ((*ownersEnd)["operationData"]["statsData"].value("errorString", "").find(missingKey), std::string::npos)
      << ownersEnd->dump();

  // The other user's own details name the account; its sign-in asks for every machine-wide change.
  otherUsersLoginDetails("acct");
  auto othersApp = clientOf(*other_);
  ASSERT_TRUE(othersApp);
  ASSERT_TRUE(othersApp->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", other}}));
  ASSERT_TRUE(othersApp->sendMessage(
      "NormalLogin", {{"velmorUserName", "acct"},
                      {"profileName", other},
                      {"signInFiles",
                       {{"plan", "Business"}, {"accountType", "true"}, {"storageService", true}, {"rsyncSwitch", true}}}}));
  settle(*othersApp, other, "acct");
  for (const char* kept : {"users/acct/AccountCanceled", "users/acct/EmailNotificationAccountCanceled",
                           "users/acct/MachineAdopted.plist"})
    EXPECT_TRUE(fs::exists(state(kept))) << kept;
  EXPECT_EQ(TempDir::read(state("users/acct/Plan.txt")), "Basic");
  EXPECT_EQ(TempDir::read(state("users/acct/AccountType.txt")), "false");
  EXPECT_FALSE(fs::exists(state("users/acct/ZtsUserDetails.plist")));
  EXPECT_FALSE(fs::exists(state("RsyncSwitch")));
  EXPECT_NE(daemonTrace().find("The sign-in of profile " + other + " leaves the machine-wide files of account acct"),
            std::string::npos)
      << daemonTrace();

  // Its own backup of the account gets no use of the owner's machine-wide key, and its end reaches it.
  const auto othersEnd = backUp(*othersApp, other);
  ASSERT_TRUE(othersEnd) << interactiveTrace();
  EXPECT_EQ((*othersEnd)["profileName"], other);
  EXPECT_NE((*othersEnd)["operationData"]["statsData"].value("errorString", "").find(missingKey), std::string::npos)
      << othersEnd->dump();

  // The owner's own sign-in still changes them.
  ASSERT_TRUE(ownersApp->sendMessage(
      "NormalLogin", {{"velmorUserName", "acct"}, {"profileName", owner}, {"signInFiles", {{"plan", "Pro"}}}}));
  settle(*ownersApp, owner, "acct");
  EXPECT_EQ(TempDir::read(state("users/acct/Plan.txt")), "Pro");
  EXPECT_FALSE(fs::exists(state("users/acct/AccountCanceled")));
}

TEST_F(OtherUsersAccountEndToEndTest, LoginsForInventedAccountsLeaveNoDatabasesAndStopAtTheProfilesAccounts) {
  constexpr int kCap = 3, kNames = 12;
  writeRootFile("etc/velmor/settings.plist", platform::PlistDict{{"MaxAccountsPerProfile", std::to_string(kCap)},
                                                                 {"ClientLinkTraceIntervalSeconds", 1}});
  for (int i = 0; i < kNames; ++i)
    ownedPlist(".config/velmor/made" + std::to_string(i) + "/LoginDetails.plist", platform::PlistDict{{"any", 1}});
  port_ = start();
  ASSERT_NE(port_, 0);
  const std::string user = profile_->name();
  auto client = clientOf(*profile_);
  ASSERT_TRUE(client);
  for (int i = 0; i < kNames; ++i) {
    const std::string account = "made" + std::to_string(i);
    ASSERT_TRUE(client->sendMessage("NormalLogin", {{"velmorUserName", account},
                                                    {"profileName", user},
                                                    {"signInFiles", {{"plan", "Basic"}}}}));
    ASSERT_TRUE(client->sendMessage("AutoLogin", {{"velmorUserName", account}, {"profileName", user}}));
  }
  settle(*client, user);

  // No account's file database, and only the accounts the profile may use have their files.
  std::size_t databases = 0;
  for (const auto& folder : fs::directory_iterator(state("")))
    if (folder.path().filename().string().rfind("filedb", 0) == 0)
      for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        databases += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(databases, 0u);
  std::size_t accountFolders = 0;
  for (int i = 0; i < kNames; ++i) accountFolders += fs::exists(state("users/made" + std::to_string(i))) ? 1 : 0;
  EXPECT_EQ(accountFolders, static_cast<std::size_t>(kCap));
  const auto record = platform::PropertyList::readDictionary(state("MachineAccounts.plist"));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->size(), static_cast<std::size_t>(kCap));
  // Each login past them refused, told one by one or counted in the sums of the profile's uid: the registry's
  // line and the login's, for both kinds of login.
  const auto refusals = refusalsInTrace(profile_->uid(),
                                        {"Refused NormalLogin message: the profile uses the most accounts it may",
                                         "Refused AutoLogin message: the profile uses the most accounts it may",
                                         "Refused account \"made"},
                                        4 * (kNames - kCap));
  EXPECT_EQ(refusals.total(), static_cast<std::size_t>(4 * (kNames - kCap))) << refusals.trace;
  EXPECT_GE(refusals.lines, 1u) << refusals.trace;

  // Work for an account past them is refused too, and makes nothing.
  Json backup = backupOf(user);
  backup["userName"] = "made" + std::to_string(kNames - 1);
  ASSERT_TRUE(client->sendMessage("clientCoreOperation", backup));
  ASSERT_TRUE(client->sendMessage("ResetBackupStatus", {{"UserName", backup["userName"]}, {"Profile", user}}));
  settle(*client, user);
  EXPECT_NE(interactiveTrace().find("Cannot start operation with details : " + backup.dump() +
                                    " , as the profile uses the most accounts it may on this machine"),
            std::string::npos)
      << interactiveTrace();
  EXPECT_FALSE(fs::exists(state("users/" + backup["userName"].get<std::string>())));
}

}  // namespace
}  // namespace velmor::daemon
