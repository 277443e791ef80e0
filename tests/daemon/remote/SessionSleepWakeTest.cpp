#include <gtest/gtest.h>

#include <atomic>

#include "daemon/remote/ConnectedChannels.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

namespace velmor::daemon {
namespace session_sleep_wake_test {

using Json = nlohmann::json;

struct Case {
  const char* what;
  bool polling;
  bool withToken;
  std::vector<const char*> notices;
  int restarts;
  bool awakeAfter;
};

// Sessions on both routes, with and without a token, meet the process's sleep and wake notices.
TEST(SessionSleepWakeTest, OnlyAWakeOfAWebSocketSessionThatNeverStartedAsksOnceForItsReplacement) {
  const std::vector<Case> cases = {
      {"polling route, no token", true, false, {"WillSleep", "DidWake"}, 0, true},
      {"WebSocket route, no token", false, false, {"WillSleep", "DidWake", "WillSleep", "DidWake"}, 1, true},
      {"WebSocket route, asleep", false, false, {"WillSleep"}, 0, false},
      {"WebSocket route, with a token", false, true, {"WillSleep", "DidWake"}, 0, true},
      {"other notices", false, false, {"Later", ""}, 0, true},
  };
  for (const auto& c : cases) {
    std::atomic<int> restarts{0};
    ConnectedChannels::Services services;
    services.clock = std::make_shared<platform::ManualClock>();
    services.restartAfterReachability = [&](const std::string& account, const std::string& profile) {
      EXPECT_EQ(account + "/" + profile, "acct/alice");
      ++restarts;
    };
    services.call = [](const std::string&, const std::string&) { return ConsoleAnswer::parse(R"({"type": "ok"})"); };
    auto session = std::make_shared<ConnectedChannels>(std::move(services));
    Json params = {{"userName", "acct"}, {"profileName", "alice"}, {"remote_manage_ip_https", "console.test"},
                   {"disableState", true}, {"shouldFollowPollingFlow", c.polling}};
    if (c.withToken) params["RemoteServerTime"] = velmor::ServerTimeToken::fromSeconds(1'700'000'000).encoded();
    session->setParams(params);
    for (const char* notice : c.notices)
      platform::NotificationCenter::defaultCenter().post("MachineSleepWakeNotificationForRemote", {{"Type", notice}});
    EXPECT_EQ(restarts.load(), c.restarts) << c.what;
    EXPECT_EQ(session->isMachineAwake(), c.awakeAfter) << c.what;
    session->setStopOperation();
    session->join();
  }
}

}  // namespace session_sleep_wake_test
}  // namespace velmor::daemon
