#include "daemon/remote/SessionToken.h"

#include <gtest/gtest.h>

#include <future>

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using velmor::ServerTimeToken;

TEST(SessionTokenTest, EachTickMovesTheConsoleTimeOnByTenSecondsAndARenewalTakesOverAtOnce) {
  SessionToken token(std::make_shared<platform::ManualClock>());
  token.tick();  // no token yet: stays empty
  EXPECT_TRUE(token.current().empty());
  EXPECT_FALSE(token.consoleSeconds());

  token.set(ServerTimeToken::fromSeconds(1'700'000'000));
  token.tick();
  token.tick();
  EXPECT_EQ(token.consoleSeconds(), 1'700'000'020);
  EXPECT_EQ(token.current(), ServerTimeToken::fromSeconds(1'700'000'020));

  // A renewed token is what the very next request carries, and the ticks go on from it.
  token.set(ServerTimeToken::fromSeconds(1'800'000'000));
  EXPECT_EQ(token.current(), ServerTimeToken::fromSeconds(1'800'000'000));
  token.tick();
  EXPECT_EQ(token.current(), ServerTimeToken::fromSeconds(1'800'000'010));
}

TEST(SessionTokenTest, RenewalsOnTheWebSocketRouteAreSpacedPerKeyWhileThePollingRouteRenewsEveryTime) {
  auto clock = std::make_shared<platform::ManualClock>();
  SessionToken token(clock);
  EXPECT_TRUE(token.admitRenewal("a_p", false));
  EXPECT_TRUE(token.admitRenewal("a_p", false));

  EXPECT_TRUE(token.admitRenewal("a_p", true));
  clock->advance(899s);
  EXPECT_FALSE(token.admitRenewal("a_p", true));
  EXPECT_TRUE(token.admitRenewal("a_q", true));  // another profile has its own spacing
  clock->advance(1s);
  EXPECT_TRUE(token.admitRenewal("a_p", true));
  EXPECT_FALSE(token.admitRenewal("a_p", true));  // the admitted one restarts the spacing
}

TEST(SessionTokenTest, TheTokenThreadTicksOnTheClockAndEndsWhenStopped) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto token = std::make_shared<SessionToken>(clock);
  token->set(ServerTimeToken::fromSeconds(1000));
  SessionTokenThread thread(token, clock);

  auto ticksApplied = [&] {
    std::promise<void> done;
    thread.performAfterPendingTicks([&] { done.set_value(); });
    done.get_future().wait();
  };
  clock->advance(9s);
  ticksApplied();
  EXPECT_EQ(token->consoleSeconds(), 1000);
  clock->advance(1s);
  ticksApplied();
  EXPECT_EQ(token->consoleSeconds(), 1010);
  for (int i = 0; i < 3; ++i) {
    clock->advance(10s);
    ticksApplied();
  }
  EXPECT_EQ(token->consoleSeconds(), 1040);

  thread.stop();
  thread.stop();  // a second stop is harmless
  clock->advance(60s);
  EXPECT_EQ(token->consoleSeconds(), 1040);
}

TEST(SessionTokenTest, ATokenReleasedElsewhereIsNoLongerTicked) {
  auto clock = std::make_shared<platform::ManualClock>();
  auto token = std::make_shared<SessionToken>(clock);
  std::weak_ptr<SessionToken> weak = token;
  SessionTokenThread thread(token, clock);
  token.reset();
  clock->advance(20s);
  std::promise<void> done;
  thread.performAfterPendingTicks([&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace velmor::daemon
