// Who may send the size-display messages (the console user's client or root) and
// "StopLocalBackupAndRestartOnlineBackup" (a client of that profile or root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/core/VelmorMessageDispatcher.h"
#include "platform/RunLoop.h"
#include "tests/support/FakeClientLinkConnection.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/FakeRegistryEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using testsupport::FakeClientLinkConnection;

// Passes messages through the real dispatcher and controller over fake connections with a chosen
// uid and user name, and reads the verdict from the trace, where a refusal leaves a line starting
// "Refused". The trace sink and the console user are process-wide settings: the constructor points
// them at this fixture, the destructor resets them. Lines pile up in one list, so a check that
// must concern a single message needs clearTrace() before it.
class SizeAndStopMessagesTest : public ::testing::Test {
 protected:
  SizeAndStopMessagesTest()
      : resource_(platform::PlistDict{{"CurrentJobs", dir_.file("CurrentJobs.plist")}}) {
    console_->setUser("alice", 1500);
    velmor::DKUtility::setConsoleUserForTesting(console_);
    // Each line is copied, as the view need not outlive the call, and the lock lets lines arrive
    // from other threads while a test reads.
    DaemonTrace::setSink([this](TraceKind, std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
  }
  ~SizeAndStopMessagesTest() override {
    // The sink captures this fixture, so it has to go before mutex_ and lines_ are destroyed; they
    // are the first members to go, being declared last.
    DaemonTrace::setSink({});
    velmor::DKUtility::setConsoleUserForTesting(nullptr);
  }

  bool traced(const std::string& text) {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  void clearTrace() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // The tests look at the trace as soon as this returns, so they count on the dispatcher tracing
  // its verdict within the call.
  void dispatch(std::string_view type, Json data, const std::shared_ptr<FakeClientLinkConnection>& from) {
    ClientLinkMessage message;
    message.type = type;
    message.data = std::move(data);
    dispatcher_.didReceiveIPCMessage(message, from);
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<testsupport::FakeConsoleUser> console_ = std::make_shared<testsupport::FakeConsoleUser>();
  // The order of these declarations matters: the controller is built on the loop and the registry,
  // the dispatcher on the controller, and they are destroyed the other way round.
  platform::RunLoop loop_;
  UserDS registry_{testsupport::fakeRegistryEnvironment()};
  VelmorDaemonController controller_{loop_, registry_};
  VelmorMessageDispatcher dispatcher_{controller_};
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(SizeAndStopMessagesTest, SizeMessagesComeOnlyFromTheConsoleUserOrRoot) {
  const auto consoleUsers = std::make_shared<FakeClientLinkConnection>(1500, "alice");
  const auto root = std::make_shared<FakeClientLinkConnection>(0, "root");
  const auto other = std::make_shared<FakeClientLinkConnection>(1501, "bob");
  // A peer whose uid and name could not be told; it must be refused like a known stranger.
  const auto unknown = std::make_shared<FakeClientLinkConnection>(std::nullopt, std::nullopt);
  const std::pair<const char*, Json> messages[] = {
      {"CalculateSize", {{"velmorUserName", "acct"}}},
      {"StopSizeCalculation", ""},
      {"BackupSetChanged", {{"ChangeType", "Local"}, {"UserName", "acct"}}},
  };
  for (const auto& [type, data] : messages) {
    for (const auto& [client, allowed] : {std::pair{consoleUsers, true}, std::pair{root, true},
                                          std::pair{other, false}, std::pair{unknown, false}}) {
      // Here "nobody" is just a label for the client without a name, not the system user.
      SCOPED_TRACE(std::string(type) + " from " + client->peerUserName().value_or("nobody"));
      // Without this, the refusal of an earlier client would still be found for the same message
      // type.
      clearTrace();
      dispatch(type, data, client);
      // For the allowed clients this shows only that no refusal was traced, not that the work was
      // done.
      EXPECT_EQ(traced(std::string("Refused ") + type), !allowed);
    }
  }
}

TEST_F(SizeAndStopMessagesTest, LocalBackupStopIsTakenOnlyForTheClientsOwnProfile) {
  const auto bob = std::make_shared<FakeClientLinkConnection>(1501, "bob");
  // Bob's client names Alice's profile. The second check makes sure that the refusal came instead
  // of the work and not merely along with it.
  dispatch("StopLocalBackupAndRestartOnlineBackup", {{"UserName", "acct"}, {"Profile", "alice"}}, bob);
  EXPECT_TRUE(traced("Refused StopLocalBackupAndRestartOnlineBackup"));
  EXPECT_FALSE(traced("stopLocalBackupAndStartOnlineBackup"));

  clearTrace();
  // Bob is accepted for his own profile although the console user is Alice: this message goes by
  // the profile it names, not by the console.
  dispatch("StopLocalBackupAndRestartOnlineBackup", {{"UserName", "acct"}, {"Profile", "bob"}}, bob);
  EXPECT_FALSE(traced("Refused"));
  EXPECT_TRUE(traced("stopLocalBackupAndStartOnlineBackup"));

  clearTrace();
  // The profile is Bob's own this time, so the refusal can only come from the account name, which
  // holds a path step.
  dispatch("StopLocalBackupAndRestartOnlineBackup", {{"UserName", "../x"}, {"Profile", "bob"}}, bob);
  EXPECT_TRUE(traced("Refused StopLocalBackupAndRestartOnlineBackup"));
}

}  // namespace
}  // namespace velmor::daemon
