// Another local user against one user's account, through the real VelmorDaemon: a second throwaway user
// whose own client names the first user's account (with and without login details of its own that name it)
// hears nothing of that user's backup and learns no row of that user's profile. Its claim to the account,
// made before the owner ever used it here, proves nothing: the account service refuses its password, so its
// sign-in changes none of the account's machine-wide files, sets no switch, changes no setting of the
// account and gets no use of the account's machine-wide private key; the owner's sign-in, which the service
// accepts, then holds the account as if the claim never happened. One user's logins for invented account
// names leave no file databases and no account files, and stop at the accounts a profile may use. The
// daemon runs on a temporary resource with the first user at the console and a stand-in of the account
// service (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/AccountNames.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/support/AccountServiceStandIn.h"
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
  // The account's password as the user's programs store it: the user's keychain item.
  static void storePassword(const TestProfile& user, const std::string& account, const std::string& secret) {
    const std::string home = user.home();
    const platform::Keychain keychain([home](std::string_view) { return std::optional<std::string>(home); });
    ASSERT_FALSE(keychain.setPassword(user.name(), velmor::kAccountPasswordService, account, secret));
  }
  // The daemon asks the account service stand-in, which it trusts as it trusts the service.
  void useAccountService() {
    writeRootFile("etc/velmor/settings.plist",
                  {{"PinnedRootCertificate", testsupport::HttpsStandIn::certificates().caCertificateDerBase64},
                   {"ServiceHosts", "127.0.0.1"},
                   {"AccountWebServiceHost", "127.0.0.1:" + std::to_string(service_.server().port())}});
  }
  // The answer to a change of the account's computer folder.
  static Json computerFolder(DaemonClient& client, const std::string& profile, const std::string& name) {
    EXPECT_TRUE(client.sendMessage(AccountSettingChange::kType,
                                   {{"requestId", 3},
                                    {"profileName", profile},
                                    {"userName", "acct"},
                                    {"setting", "computerFolder"},
                                    {"values", {{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", name}}}}));
    const auto answer = next(client, AccountSettingChange::kResultType);
    return answer ? (*answer)["data"] : Json();
  }
  // Waits for the trace line to be there so many times (true when it was within 30 s).
  bool traced(const std::string& line, int times = 1) const {
    for (int i = 0; i < 600; ++i) {
      if (occurrences(daemonTrace(), line) >= static_cast<std::size_t>(times)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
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
  testsupport::AccountServiceStandIn service_;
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

TEST_F(OtherUsersAccountEndToEndTest, APreClaimChangesNothingAndTheOwnersVerifiedSignInHoldsTheAccount) {
  // The account's machine-wide state as the owner's earlier sign-ins and the service left it.
  for (const char* marker : {"AccountCanceled", "EmailNotificationAccountCanceled"})
    dir_.write("var/lib/velmor/users/acct/" + std::string(marker), "");
  writeRootFile("var/lib/velmor/users/acct/MachineAdopted.plist", {{"adopted", true}});
  dir_.write("var/lib/velmor/users/acct/Plan.txt", "Basic");
  dir_.write("var/lib/velmor/users/acct/AccountType.txt", "false");
  dir_.write("var/lib/velmor/acct/VELMORPRIVATEKEY", velmor::encryptedString("the-owners-key"));
  writeRootFile("var/lib/velmor/MultiplePCState.plist", {{"acct", platform::PlistDict{{"MultipleMacFolderName", "Desk"}}}});
  testsupport::AccountServiceStandIn::Account account;
  account.password = "owners-secret";
  service_.addAccount("acct", account);
  useAccountService();
  ASSERT_NO_FATAL_FAILURE(storePassword(*profile_, "acct", "owners-secret"));
  // The other user's own details name the account, with a password of its own choosing.
  otherUsersLoginDetails("acct");
  ASSERT_NO_FATAL_FAILURE(storePassword(*other_, "acct", "a-guess"));
  port_ = start();
  ASSERT_NE(port_, 0);
  const std::string owner = profile_->name(), other = other_->name();
  const std::string missingKey = "The private key of the account is missing.";

  // Before the owner ever used the account here, the other user signs in to it asking for every
  // machine-wide change.
  auto othersApp = clientOf(*other_);
  ASSERT_TRUE(othersApp);
  ASSERT_TRUE(othersApp->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", other}}));
  ASSERT_TRUE(othersApp->sendMessage(
      "NormalLogin", {{"velmorUserName", "acct"},
                      {"profileName", other},
                      {"signInFiles",
                       {{"plan", "Business"}, {"accountType", "true"}, {"storageService", true}, {"rsyncSwitch", true}}}}));
  const std::string notAccepted = "The sign-in of profile " + other +
                                  " to account acct leaves the machine-wide files of the account as they are: the "
                                  "account service did not accept the profile's stored password";
  ASSERT_TRUE(traced(notAccepted)) << daemonTrace();
  const auto unchanged = [&] {
    for (const char* kept : {"users/acct/AccountCanceled", "users/acct/EmailNotificationAccountCanceled",
                             "users/acct/MachineAdopted.plist"})
      EXPECT_TRUE(fs::exists(state(kept))) << kept;
    EXPECT_EQ(TempDir::read(state("users/acct/AccountType.txt")), "false");
    EXPECT_FALSE(fs::exists(state("users/acct/ZtsUserDetails.plist")));
    EXPECT_FALSE(fs::exists(state("users/acct/RsyncSwitch")));
    EXPECT_FALSE(fs::exists(state("RsyncSwitch")));
  };
  unchanged();
  EXPECT_EQ(TempDir::read(state("users/acct/Plan.txt")), "Basic");
  // Nor does it change the account's computer folder, nor get the account's key for its own backup.
  const Json refused = computerFolder(*othersApp, other, "Theirs");
  EXPECT_EQ(refused.value("result", ""), "refused") << refused.dump();
  const auto othersEnd = backUp(*othersApp, other);
  ASSERT_TRUE(othersEnd) << interactiveTrace();
  EXPECT_NE((*othersEnd)["operationData"]["statsData"].value("errorString", "").find(missingKey), std::string::npos)
      << othersEnd->dump();

  // The owner's sign-in, which the service accepts, holds the account as if the claim never happened.
  auto ownersApp = clientOf(*profile_);
  ASSERT_TRUE(ownersApp);
  ASSERT_TRUE(ownersApp->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", owner}}));
  ASSERT_TRUE(ownersApp->sendMessage(
      "NormalLogin", {{"velmorUserName", "acct"}, {"profileName", owner}, {"signInFiles", {{"plan", "Pro"}}}}));
  ASSERT_TRUE(traced("The sign-in of profile " + owner + " to account acct was verified with the account service"))
      << daemonTrace();
  EXPECT_EQ(TempDir::read(state("users/acct/Plan.txt")), "Pro");
  EXPECT_FALSE(fs::exists(state("users/acct/AccountCanceled")));
  const Json saved = computerFolder(*ownersApp, owner, "Studio");
  EXPECT_EQ(saved.value("result", ""), "saved") << saved.dump() << daemonTrace();
  const auto ownersEnd = backUp(*ownersApp, owner);
  ASSERT_TRUE(ownersEnd) << interactiveTrace();
  EXPECT_EQ((*ownersEnd)["operationData"]["statsData"].value("errorString", "").find(missingKey), std::string::npos)
      << ownersEnd->dump();
  // Each claim (the other user's sign-in and setting, the owner's sign-in) was put to the service with the
  // password its own user stored; the holder's setting needed none.
  std::vector<std::string> asked;
  for (auto form : service_.loginForms()) asked.push_back(form["username"] + "/" + form["password"]);
  EXPECT_EQ(asked, (std::vector<std::string>{"acct/a-guess", "acct/a-guess", "acct/owners-secret"}));

  // The other user's later sign-in and change still move nothing.
  ASSERT_TRUE(othersApp->sendMessage(
      "NormalLogin", {{"velmorUserName", "acct"}, {"profileName", other}, {"signInFiles", {{"plan", "Business"}}}}));
  EXPECT_EQ(computerFolder(*othersApp, other, "Theirs").value("reason", ""),
            "Another user of this computer holds that account here.");
  ASSERT_TRUE(traced(notAccepted, 2)) << daemonTrace();
  EXPECT_EQ(TempDir::read(state("users/acct/Plan.txt")), "Pro");
  const auto folders = platform::PropertyList::readDictionary(state("MultiplePCState.plist"));
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->at("acct").asDict()->at("MultipleMacFolderName").stringValue(), "Studio");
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
  // Nor any account's files: no sign-in of them was verified.
  for (int i = 0; i < kNames; ++i) EXPECT_FALSE(fs::exists(state("users/made" + std::to_string(i)))) << i;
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
