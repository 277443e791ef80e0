/*
 * Tests the channel that carries an account's propagation records, using scripted console answers
 * and a manual clock. A new record goes to the store together with the profiles of the account's
 * running sessions. The channel keeps its own server-time token, which a separate thread moves
 * forward with the clock and which a refused poll can replace. Tests that check the advancing
 * token must therefore wait for that thread before reading it.
 */
#include "daemon/remote/PropagationChannel.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/daemon/remote/ChannelTestRig.h"

namespace velmor::daemon::channel_test {
namespace {

using namespace std::chrono_literals;

class PropagationChannelTest : public ::testing::Test, public ChannelRig {
 protected:
  PropagationChannelTest() {
    // The channel serves an account and not one session, so it has to manage with the Account
    // callbacks alone.
    host.session.reset();
    host.clock = clock;
    // Stopped sessions and those of other accounts are left out, and the order of the sessions
    // list is kept.
    account.runningProfiles = [this](const std::string& name) {
      std::vector<std::string> profiles;
      for (const auto& session : sessions)
        if (!session->stopped && session->userName() == name) profiles.push_back(session->profileName());
      return profiles;
    };
    // The renewed token lies far from the starting 1700000000, so a test can tell the two apart.
    account.renewToken = [this](const std::string& name, const std::string& profile) {
      renewals.push_back(name + "/" + profile);
      return std::optional<velmor::ServerTimeToken>(velmor::ServerTimeToken::fromSeconds(1800000000));
    };
  }
  std::shared_ptr<PropagationChannel> channel() {
    auto made = std::make_shared<PropagationChannel>(params(""), host, account);
    // Gives the channel its starting token, the base from which the expected times are reckoned.
    made->propagationServerTime(velmor::ServerTimeToken::fromSeconds(1700000000));
    return made;
  }
  // Waits until the token thread has applied the ticks the clock handed it.
  static void settle(PropagationChannel& propagation) {
    std::promise<void> done;
    // The callback runs once the ticks already handed over are applied, and the future blocks the
    // test until then.
    propagation.performAfterPendingTicks([&done] { done.set_value(); });
    done.get_future().wait();
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  PropagationChannel::Account account;
  std::vector<std::shared_ptr<testsupport::FakeConsoleSession>> sessions = {
      std::make_shared<testsupport::FakeConsoleSession>("acct", "alice"),
      std::make_shared<testsupport::FakeConsoleSession>("acct", "bob"),
      std::make_shared<testsupport::FakeConsoleSession>("acct", "carol"),
      std::make_shared<testsupport::FakeConsoleSession>("other", "dave")};
  std::vector<std::string> renewals;
};

TEST_F(PropagationChannelTest, ANewRecordReachesTheStoreOnceForTheAccountsRunningSessions) {
  sessions[2]->stopped = true;
  const auto propagation = channel();
  console.answer(dataAnswer(5, "<item a=\"1\"/>"));
  console.answer(dataAnswer(5, "<item a=\"1\"/>"));
  console.answer(R"({"type":"noop","seq":6})");
  console.answer(dataAnswer(6, "<item a=\"2\"/>"));
  for (int cycle = 0; cycle < 4; ++cycle) propagation->pollOnce();
  // One of three data answers is new: the second repeats sequence 5, and the quiet answer has
  // already moved the sequence to 6 when the last record arrives with 6.
  ASSERT_EQ(store->propagations.size(), 1u);
  EXPECT_EQ(store->propagations[0]["text"], "<item a=\"1\"/>");
  EXPECT_EQ(store->propagations[0]["account"], "acct");
  // carol's session is stopped and dave belongs to another account, which leaves alice and bob.
  EXPECT_EQ(store->propagations[0]["profiles"], Json({"alice", "bob"}));
  EXPECT_EQ(propagation->sequence(), 6);

  const auto requests = console.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].cname, velmor::DKUtility::modifyDunmeerUserName("acct") + "_prop");
  EXPECT_EQ(requests[0].api, "sub");
  propagation->setStopOperation();
}

TEST_F(PropagationChannelTest, ItsOwnTokenFollowsTheConsolesClock) {
  const auto propagation = channel();
  // One tick at a time: the token thread sets its next wake-up after each one.
  for (int i = 0; i < 6; ++i) {
    settle(*propagation);
    clock->advance(10s);
  }
  // The last advance still has to be applied. Six steps of 10 s then give 1700000000 + 60.
  settle(*propagation);
  EXPECT_EQ(propagation->serverTime().seconds(), 1700000060);
  console.answer(R"({"type":"noop","seq":1})");
  propagation->pollOnce();
  EXPECT_EQ(ScriptedConsole::field(console.requests().back().body, "st"),
            velmor::ServerTimeToken::fromSeconds(1700000060).encoded());
  propagation->setStopOperation();
}

TEST_F(PropagationChannelTest, ARefusalBringsOneFreshTokenPer900Seconds) {
  const auto propagation = channel();
  for (int i = 0; i < 4; ++i) console.answer(R"({"type":"user authentication failed"})");
  for (int i = 0; i < 2; ++i) propagation->pollOnce();
  // Two refusals at the same clock time bring one renewal, asked for with the first running
  // profile.
  EXPECT_EQ(renewals, std::vector<std::string>{"acct/alice"});
  EXPECT_EQ(propagation->serverTime().seconds(), 1800000000);

  // One second short of the spacing a refusal still brings no renewal; the next second completes
  // the spacing and the following refusal does.
  clock->advance(PropagationChannel::kRenewalSpacing - 1s);
  propagation->pollOnce();
  EXPECT_EQ(renewals.size(), 1u);
  clock->advance(1s);
  propagation->pollOnce();
  EXPECT_EQ(renewals.size(), 2u);
  EXPECT_TRUE(store->propagations.empty());
  propagation->setStopOperation();
}

}  // namespace
}  // namespace velmor::daemon::channel_test
