// The orderly stop's ends that the daemon's own runs seldom reach, with a host that records: a second signal
// or the deadline ends it at once with status 1, the children stopped first, and nothing happens after.
#include "daemon/core/ServiceStop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

struct RecordingHost {
  std::size_t running = 0;
  std::size_t stopRequests = 0;
  std::size_t childStops = 0;
  std::vector<int> exits;
  std::vector<std::string> lines;
  std::deque<std::function<void()>> later;
  std::chrono::steady_clock::time_point now{};

  ServiceStop::Host host() {
    ServiceStop::Host h;
    h.stopOperations = [this] {
      ++stopRequests;
      return running;
    };
    h.operationsLeft = [this] { return running; };
    h.stopChildren = [this] { ++childStops; };
    h.exit = [this](int status) { exits.push_back(status); };
    h.trace = [this](std::string_view line) { lines.emplace_back(line); };
    h.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      later.push_back([this, delay, work = std::move(work)] {
        now += delay;
        work();
      });
    };
    h.now = [this] { return now; };
    return h;
  }
  // Runs the next check the stop asked for; false when it asked for none.
  bool step() {
    if (later.empty()) return false;
    auto work = std::move(later.front());
    later.pop_front();
    work();
    return true;
  }
};

TEST(ServiceStopTest, ASecondSignalOrTheDeadlineEndsItAtOnceWithStatusOne) {
  struct Case {
    const char* name;
    bool secondSignal;
  };
  for (const Case c : {Case{"second signal", true}, Case{"deadline", false}}) {
    RecordingHost recorder;
    recorder.running = 1;
    ServiceStop stop(recorder.host(), 2s);
    stop.signalReceived(SIGINT);
    if (c.secondSignal) {
      stop.signalReceived(SIGTERM);
    } else {
      while (recorder.exits.empty() && recorder.step()) {
      }
      EXPECT_GE(recorder.now - std::chrono::steady_clock::time_point{}, 2s) << c.name;
    }
    EXPECT_EQ(recorder.exits, std::vector<int>{1}) << c.name;
    EXPECT_EQ(recorder.childStops, 1u) << c.name;
    EXPECT_EQ(recorder.stopRequests, 1u) << c.name;
    // A signal after the end changes nothing.
    stop.signalReceived(SIGTERM);
    EXPECT_EQ(recorder.exits.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace velmor::daemon
