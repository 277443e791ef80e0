/*
 * Runs real child processes through a process runner and checks the exact order of text and finish
 * calls that reach its controller. The recording controller keeps each call as one prefixed string
 * behind a lock, because calls are delivered through the dispatch queue while the test thread
 * reads. A test sets the arguments, starts the child and waits until the newest recorded call is a
 * finish before it compares. An empty sync on the serial queue lets calls queued earlier land
 * first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/engine/VDRProcessLib.h"
#include "platform/DispatchQueue.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace rprocess_test {

using namespace std::chrono_literals;

// Every call in order, as "out:<text>", "err:<text>" or "finish:<terminationStatus>".
class RecordingController final : public VDRProcessLibController {
 public:
  void updateProgress(std::string_view text, VDRProcessLib& /*OfEngine*/) override {
    add("out:" + std::string(text));
  }
  void getError(std::string_view text, VDRProcessLib& /*OfEngine*/) override {
    add("err:" + std::string(text));
  }
  void processFinishedOfEngine(VDRProcessLib& engine) override {
    add("finish:" + std::to_string(engine.terminationStatus()));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& c : calls())
      if (c.rfind("out:", 0) == 0) out.push_back(c.substr(4));
    return out;
  }

 private:
  void add(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class VDRProcessLibTest : public ::testing::Test {
 protected:
  // The prelude's put flushes and then sleeps 0.3 s, so that two puts normally reach the runner as
  // two reads. Without the flush Python would buffer the writes and could send them as one.
  void start(const std::string& script) {
    runner_->setArguments({"/usr/bin/python3", "-c",
                           "import sys, time, os\n"
                           "out = sys.stdout.buffer\n"
                           "def put(b): out.write(b); out.flush(); time.sleep(0.3)\n" +
                               script});
    runner_->startProcess();
  }
  // Waits until the controller has heard of the run's end.
  void waitForEnd() {
    const auto finished = [this] {
      queue_->sync([] {});
      const auto calls = controller_->calls();
      return !calls.empty() && calls.back().rfind("finish:", 0) == 0;
    };
    for (int i = 0; i < 3000 && !finished(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(finished()) << "the run did not end";
  }

  std::shared_ptr<RecordingController> controller_ = std::make_shared<RecordingController>();
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("rprocess-test");
  // Built from the controller and the queue, so it must be declared after both.
  std::shared_ptr<VDRProcessLib> runner_ = VDRProcessLib::initWithController(controller_, queue_);
};

TEST_F(VDRProcessLibTest, OutputArrivesAsCompleteLinesWhateverTheReadsCut) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> progress;
  };
  // In the first case the first read ends in thr, so the two complete lines go out in one call and
  // thr is held until ee and the line end make it three.
  const Case cases[] = {
      {"three lines in one chunk", "put(b'one\\ntwo\\nthr'); put(b'ee\\n')", {"one\ntwo\n", "three\n"}},
      {"a chunk without a line end", "put(b'abc'); put(b'def'); put(b'\\n')", {"abcdef\n"}},
      {"a character split over chunks", "put(b'caf\\xc3'); put(b'\\xa9\\n')", {"caf\xc3\xa9\n"}},
      {"a last line without a line feed", "put(b'x\\ny')", {"x\n", "y"}},
  };
  for (const Case& c : cases) {
    // A new controller for each case, since the finish of the case before would end waitForEnd at
    // once.
    controller_ = std::make_shared<RecordingController>();
    runner_ = VDRProcessLib::initWithController(controller_, queue_);
    start(c.script);
    waitForEnd();
    EXPECT_EQ(controller_->progress(), c.progress) << c.name;
    EXPECT_EQ(controller_->calls().back(), "finish:0") << c.name;
  }
}

TEST_F(VDRProcessLibTest, OneFinishComesAfterTheLastTextOnceTheChildHasEnded) {
  start("sys.stderr.write('warn\\n'); sys.stderr.flush(); time.sleep(0.3); put(b'done\\n')");
  waitForEnd();
  EXPECT_EQ(controller_->calls(), (std::vector<std::string>{"err:warn\n", "out:done\n", "finish:0"}));
  EXPECT_FALSE(runner_->IsOperationIsRunning());
  // A second finish still waiting on the queue would be recorded by this sync.
  queue_->sync([] {});
  EXPECT_EQ(controller_->calls().size(), 3u) << "one finish only";
}

TEST_F(VDRProcessLibTest, AStopKillsTheChildAndTheRunStillFinishes) {
  start("put(b'started\\n'); time.sleep(60)");
  // Output shows that the child is at its 60 s sleep, or about to be, so the stop meets a live
  // process.
  for (int i = 0; i < 3000 && controller_->calls().empty(); ++i) {
    queue_->sync([] {});
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(runner_->isRunning());
  runner_->stopProcess();
  waitForEnd();
  // A killed child is reported with status 0 here, just as a normal end is.
  EXPECT_EQ(controller_->calls(), (std::vector<std::string>{"out:started\n", "finish:0"}));
  EXPECT_FALSE(runner_->isRunning());
  runner_->stopProcess();  // after the end: nothing to signal
}

TEST_F(VDRProcessLibTest, AGivenEnvironmentIsTheChildsWholeEnvironment) {
  runner_->setEnvironment(std::map<std::string, std::string>{{"RSYNC_PASSWORD", "pw"}, {"SHELL", "/bin/sh"}});
  runner_->setArguments({"/usr/bin/env"});
  runner_->startProcess();
  waitForEnd();
  // A variable inherited from the test process would add a line here and break the match.
  EXPECT_EQ(controller_->progress(), (std::vector<std::string>{"RSYNC_PASSWORD=pw\nSHELL=/bin/sh\n"}));
}

TEST_F(VDRProcessLibTest, AStartThatFailsTellsWhyAndFinishesOnce) {
  testsupport::TempDir dir;
  runner_->setArguments({dir.file("no-such-program")});
  runner_->startProcess();
  waitForEnd();
  const auto calls = controller_->calls();
  ASSERT_EQ(calls.size(), 2u);
  // Searching back from position 0 can match only at the start, so the system's reason may follow
  // freely.
  EXPECT_EQ(calls[0].rfind("err:could not start " + dir.file("no-such-program"), 0), 0u) << calls[0];
  EXPECT_EQ(calls[1], "finish:0");
  EXPECT_FALSE(runner_->IsOperationIsRunning());
}

}  // namespace rprocess_test
}  // namespace velmor::daemon
