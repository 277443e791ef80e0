// Who holds an account follows the account service's answer to a sign-in: an accepted sign-in makes the
// profile the holder and writes the sign-in's machine-wide files, a refused or unanswered one changes
// nothing, a profile verified first keeps the account, a holder's later sign-ins are not asked about again,
// one claim of a profile is asked about at a time, and what waits for its verdict follows it. The service is a fake; the record and the files are
// real, in a temporary folder.
#include "daemon/core/SignInVerification.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/engine/MachineAccounts.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using Answer = SignInVerification::Answer;
using testsupport::TempDir;

std::optional<uid_t> uidOf(std::string_view user) {
  if (const auto ids = platform::Paths::idsForUser(user)) return ids->first;
  return std::nullopt;
}

class SignInVerificationTest : public ::testing::Test {
 protected:
  SignInVerificationTest()
      : resource_(platform::PlistDict{{"BackupFailCountFilePath", dir_.file("users/%@/BackupFailCount.plist")},
                                      {"PlanFilePath", dir_.file("users/%@/Plan.txt")}}) {}

  // A verification whose service answers with answer() and counts the asks.
  std::unique_ptr<SignInVerification> verification(std::function<Answer()> answer) {
    return std::make_unique<SignInVerification>(
        record_, std::make_shared<platform::ManualClock>(),
        [this, answer](const std::string&, const std::string&) {
          {
            std::lock_guard lock(mutex_);
            ++asks_;
          }
          return answer();
        },
        [this](const std::string& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
          changed_.notify_all();
        });
  }
  static std::optional<SignInAccountFiles::Request> plan(const std::string& name) {
    SignInAccountFiles::Request request;
    request.plan = name;
    return request;
  }
  // The trace lines once there are so many (the lines so far after 20 s).
  std::vector<std::string> linesOnce(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return lines_.size() >= count; });
    return lines_;
  }
  // The count-th trace line once it is there (empty, and a failure, when it is not after 20 s).
  std::string lineOnce(std::size_t count) {
    const auto lines = linesOnce(count);
    EXPECT_EQ(lines.size(), count);
    return lines.size() >= count ? lines[count - 1] : std::string();
  }
  int asks() {
    std::lock_guard lock(mutex_);
    return asks_;
  }
  std::string planOf(const std::string& account) const { return TempDir::read(dir_.file("users/" + account + "/Plan.txt")); }
  bool holds(const std::string& profile, const std::string& account) const {
    return record_.holds({profile, *uidOf(profile)}, account);
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  MachineAccounts record_{dir_.file("MachineAccounts.plist"), 16, uidOf};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  int asks_ = 0;
};

TEST_F(SignInVerificationTest, AnAcceptedSignInHoldsTheAccountAndItsLaterSignInsAreNotAskedAgain) {
  auto signIns = verification([] { return Answer::accepted; });
  signIns->signedIn("acct", "root", plan("Pro"));
  const std::string line = lineOnce(1);
  EXPECT_NE(line.find("was verified with the account service"), std::string::npos) << line;
  EXPECT_TRUE(holds("root", "acct"));
  EXPECT_EQ(planOf("acct"), "Pro");

  // The holder's next sign-in writes its files at once.
  signIns->signedIn("acct", "root", plan("Max"));
  EXPECT_EQ(planOf("acct"), "Max");
  EXPECT_EQ(asks(), 1);
}

TEST_F(SignInVerificationTest, ARefusedOrUnansweredSignInChangesNothing) {
  const struct {
    Answer answer;
    const char* told;
  } cases[] = {{Answer::refused, "did not accept"}, {Answer::unanswered, "could not be asked"}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    auto signIns = verification([&] { return c.answer; });
    signIns->signedIn("acct", "root", plan("Pro"));
    const std::string line = lineOnce(++seen);
    EXPECT_NE(line.find(c.told), std::string::npos) << line;
    EXPECT_FALSE(holds("root", "acct"));
    EXPECT_FALSE(TempDir::exists(dir_.file("users/acct/Plan.txt")));
  }
}

TEST_F(SignInVerificationTest, AProfileVerifiedFirstKeepsTheAccount) {
  if (!uidOf("nobody")) GTEST_SKIP() << "no user nobody";
  ASSERT_TRUE(record_.verified({"nobody", *uidOf("nobody")}, "acct"));
  auto signIns = verification([] { return Answer::accepted; });
  signIns->signedIn("acct", "root", plan("Pro"));
  const std::string line = lineOnce(1);
  EXPECT_NE(line.find("another profile holds the account"), std::string::npos) << line;
  EXPECT_TRUE(holds("nobody", "acct"));
  EXPECT_FALSE(TempDir::exists(dir_.file("users/acct/Plan.txt")));
}

// While the service is asked about a profile's claim (an account setting sent before the sign-in makes
// one, with no files), the sign-in itself and what else waits for the verdict are taken up once it came,
// on the main queue: the sign-in's files are written for the holder it made, with no second ask.
TEST_F(SignInVerificationTest, OneClaimOfAProfileIsAskedAboutAtATimeAndWhatWaitsForItFollowsTheVerdict) {
  testsupport::MainQueuePump mainQueue;
  std::mutex gate;
  std::condition_variable opened;
  bool open = false;
  auto signIns = verification([&] {
    std::unique_lock lock(gate);
    opened.wait(lock, [&] { return open; });
    return Answer::accepted;
  });
  signIns->signedIn("acct", "root", std::nullopt);
  signIns->signedIn("acct", "root", plan("Pro"));
  const std::string waited = lineOnce(1);
  EXPECT_NE(waited.find("waits: a sign-in of the profile is being verified"), std::string::npos) << waited;
  std::optional<bool> heldWhenRun;
  signIns->afterVerificationOf("root", [&] { heldWhenRun = holds("root", "acct"); });
  bool otherProfileRan = false;
  signIns->afterVerificationOf("nobody", [&] { otherProfileRan = true; });
  EXPECT_TRUE(otherProfileRan) << "nothing of that profile is being verified";
  EXPECT_FALSE(heldWhenRun);
  EXPECT_FALSE(TempDir::exists(dir_.file("users/acct/Plan.txt")));
  {
    std::lock_guard lock(gate);
    open = true;
  }
  opened.notify_all();
  ASSERT_TRUE(mainQueue.runUntil([&] { return heldWhenRun.has_value() && !planOf("acct").empty(); }));
  EXPECT_EQ(heldWhenRun, true);
  EXPECT_EQ(planOf("acct"), "Pro");
  EXPECT_NE(lineOnce(2).find("was verified"), std::string::npos);
  EXPECT_EQ(asks(), 1);
}

}  // namespace
}  // namespace velmor::daemon
