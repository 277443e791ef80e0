// The daemon's binding of the older runner: the quota refresh of the job state's account, now or in the
// background, sends its requests with the signed-in account's script password in the form body only, and
// nothing for a job state without an account.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/legacy/LegacyJobPath.h"
#include "daemon/legacy/OlderQuotaRefresh.h"
#include "daemon/legacy/OlderScheduleBinding.h"
#include "platform/Clock.h"
#include "tests/support/RecordingLegacyHost.h"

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

}  // namespace
}  // namespace velmor::daemon
