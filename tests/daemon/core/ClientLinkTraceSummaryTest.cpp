// The client link's trace of a busy uid: the first connections and drops of an interval one by one, the rest
// counted and summed up once the interval has ended, with nothing lost from the count.
#include "daemon/core/ClientLinkTraceSummary.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = ClientLinkTraceSummary::Clock;

class ClientLinkTraceSummaryTest : public ::testing::Test {
 protected:
  std::size_t count(const std::string& what) const {
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(what) != std::string::npos;
    return n;
  }
  std::vector<std::string> sums() const {
    std::vector<std::string> out;
    for (const auto& line : lines_)
      if (line.rfind("Client link sum", 0) == 0) out.push_back(line);
    return out;
  }

  std::vector<std::string> lines_;
  ClientLinkTraceSummary summary_{10s, [this](std::string_view line) { lines_.emplace_back(line); }};
  const Clock::time_point t0_ = Clock::now();
};

TEST_F(ClientLinkTraceSummaryTest, ABurstIsTracedInPartAndSummedUpOnceWhenItsIntervalEnds) {
  constexpr std::size_t kBurst = 3000, kShown = ClientLinkTraceSummary::kLinesPerInterval;
  std::vector<bool> traced;
  for (std::size_t i = 0; i < kBurst; ++i) {
    const auto at = t0_ + std::chrono::microseconds(i * 60);
    traced.push_back(summary_.accepted(1003, static_cast<std::uint16_t>(40000 + i), at));
    summary_.removed(1003, static_cast<std::uint16_t>(40000 + i),
                     i % 1000 == 999 ? "a frame is longer than the limit" : "closed by the client", traced.back(), at);
  }
  // Another uid's own interval: its connection is traced, whatever the first one does.
  EXPECT_TRUE(summary_.accepted(1004, 50000, t0_ + 1s));
  for (int i = 0; i < 15; ++i) summary_.dropped(1003, "Dropped a client message of 3 bytes from uid 1003: x", t0_ + 2s);
  summary_.refused(std::nullopt, "Refused a client connection whose owner could not be found", t0_ + 2s);

  EXPECT_EQ(std::count(traced.begin(), traced.end(), true), static_cast<long>(kShown));
  EXPECT_EQ(count("Accepted new socket with port"), kShown + 1);
  EXPECT_EQ(count("Removed socket with port"), kShown);
  EXPECT_EQ(count("Dropped a client message"), kShown);
  EXPECT_TRUE(sums().empty()) << "nothing is summed up before the interval ends";

  // Not yet at its end: the next end is that of the first uid's interval.
  EXPECT_EQ(summary_.writeEnded(t0_ + 9s), t0_ + 10s);
  EXPECT_TRUE(sums().empty());
  EXPECT_FALSE(summary_.writeEnded(t0_ + 13s));
  ASSERT_EQ(sums().size(), 1u);
  EXPECT_EQ(sums()[0],
            "Client link sum for uid 1003 over 10000 ms, beside the lines above: 2990 more connections accepted, "
            "2990 more removed (a frame is longer than the limit 3, closed by the client 2987), 5 more messages "
            "dropped or refused, 0 more connections refused");
  // Uids with nothing counted and refusals within the lines traced add no sum.
  EXPECT_EQ(count("Client link sum"), 1u);
}

TEST_F(ClientLinkTraceSummaryTest, AConnectionKeepsItsWayOfTracingAcrossIntervals_AndANewIntervalTracesAgain) {
  for (int i = 0; i < 12; ++i) summary_.accepted(1003, static_cast<std::uint16_t>(100 + i), t0_);
  // The removal of a connection traced one by one is traced so, in whatever interval it comes; that of a
  // counted one is counted in the interval it comes in.
  summary_.removed(1003, 100, "closed by the client", true, t0_ + 11s);
  summary_.removed(1003, 111, "closed by the client", false, t0_ + 11s);
  EXPECT_EQ(count("Removed socket with port 100 of uid 1003 (closed by the client)"), 1u);
  // The first interval's sum was written when the uid's next line came after its end.
  ASSERT_EQ(sums().size(), 1u);
  EXPECT_NE(sums()[0].find(": 2 more connections accepted, 0 more removed, "), std::string::npos) << sums()[0];
  EXPECT_TRUE(summary_.accepted(1003, 200, t0_ + 12s));
  summary_.writeEnded(t0_ + 30s);
  ASSERT_EQ(sums().size(), 2u);
  EXPECT_NE(sums()[1].find(": 0 more connections accepted, 1 more removed (closed by the client 1), "),
            std::string::npos)
      << sums()[1];
}

TEST_F(ClientLinkTraceSummaryTest, ReasonsPastTheFewToldApartAreCountedTogether) {
  for (int i = 0; i < 10; ++i) summary_.accepted(1003, 1, t0_);
  for (int i = 0; i < 12; ++i) {
    summary_.accepted(1003, 2, t0_);
    summary_.removed(1003, 2, "reason " + std::to_string(i), false, t0_);
  }
  summary_.writeEnded(t0_ + 10s);
  ASSERT_EQ(sums().size(), 1u);
  EXPECT_TRUE(std::regex_search(sums()[0], std::regex(R"(12 more removed \((reason \d+ 1, ){8}other reasons 4\))")))
      << sums()[0];
}

}  // namespace
}  // namespace velmor::daemon
