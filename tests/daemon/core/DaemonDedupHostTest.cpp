// The dedup enumeration's size notice as the daemon hands it on: only the profile's console session of the
// same account, on the WebSocket route with its channel open, pushes the set's record (without content).
#include "daemon/core/DaemonDedupHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/ConsoleSessionHandle.h"
#include "daemon/core/UserDS.h"

namespace velmor::daemon {
namespace {

struct PushLog {
  std::mutex mutex;
  std::vector<std::string> pushes;  // "profile channel content"
  std::vector<std::string> taken() {
    std::lock_guard guard(mutex);
    return pushes;
  }
};

class RecordingSession : public ConsoleSessionHandle {
 public:
  RecordingSession(PushLog& log, std::string account, std::string profile, bool polling, bool channel)
      : log_(log), account_(std::move(account)), profile_(std::move(profile)), polling_(polling), channel_(channel) {}
  std::string userName() const override { return account_; }
  std::string profileName() const override { return profile_; }
  void setStopOperation() override {}
  bool shouldFollowPollingFlow() const override { return polling_; }
  bool hasWebSocketChannel() const override { return channel_; }
  void pushDataForChannel(const std::string& channel, const nlohmann::json& content) override {
    std::lock_guard guard(log_.mutex);
    log_.pushes.push_back(profile_ + " " + channel + " " + content.dump());
  }

 private:
  PushLog& log_;
  std::string account_, profile_;
  bool polling_, channel_;
};

TEST(DaemonDedupHostTest, TheSizeNoticeReachesOnlyTheAccountsWebSocketSession) {
  UserDS registry(UserDS::systemEnvironment());
  PushLog log;
  struct {
    const char* profile;
    const char* sessionAccount;  // nullptr: the profile has no session
    bool polling, channel;
    int backupType;
  } cases[] = {
      {"nosession", nullptr, false, true, 1},
      {"otheracct", "other", false, true, 1},
      {"polling", "acct", true, true, 1},
      {"nochannel", "acct", false, false, 1},
      {"online", "acct", false, true, 1},
      {"local", "acct", false, true, 0},
  };
  for (const auto& c : cases)
    if (c.sessionAccount)
      registry.addConnChannel(std::make_shared<RecordingSession>(log, c.sessionAccount, c.profile, c.polling, c.channel),
                              c.profile);
  DaemonDedupHost host(registry, nullptr, nullptr);
  for (const auto& c : cases) host.updateBackupSetSizeDetails(c.backupType, "acct", c.profile, {{"x", {{"size", "1"}}}});

  // The notices go out in order: once the last has arrived, any earlier one would have too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (log.taken().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(log.taken(), (std::vector<std::string>{"online defaultbackupset null", "local localbackupset null"}));
}

}  // namespace
}  // namespace velmor::daemon
