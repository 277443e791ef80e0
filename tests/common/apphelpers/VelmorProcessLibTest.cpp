#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "common/apphelpers/VelmorProcessLib.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

using velmor::ProcessLibBuild;
using velmor::VelmorProcessLib;
using velmor::VelmorProcessLibController;
using namespace std::chrono_literals;

namespace process_lib_test {

void appendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// Records every call; all arrive on the runner's queue.
class RecordingController : public VelmorProcessLibController {
 public:
  void updateProgress(std::string_view lines, VelmorProcessLib&) override { progress.emplace_back(lines); }
  void getError(std::string_view text, VelmorProcessLib&) override { errors.emplace_back(text); }
  void processFinishedOfEngine(VelmorProcessLib& runner) override {
    ++finished;
    runningAtFinish = runner.isRunning();
    errorFileAtFinish = runner.errorFileText();
  }
  void cleanUpSection() override { ++cleanUps; }

  std::vector<std::string> progress;
  std::vector<std::string> errors;
  int finished = 0;
  int cleanUps = 0;
  bool runningAtFinish = true;
  std::string errorFileAtFinish;
};

class VelmorProcessLibTest : public ::testing::Test {
 protected:
  VelmorProcessLibTest() {
    runner.setOutDataText(out);
    runner.setErrorDataText(err);
  }

  // Lets the queue run everything posted so far.
  void flush() {
    queue->sync([] {});
  }
  // One second of the runner's clock, and what it set off.
  void second() {
    clock->advance(1s);
    flush();
  }
  // A child that runs until it is stopped, so the test writes the files itself.
  void startSleeper() {
    runner.setArguments({"/bin/sh", "-c", "exec sleep 60"});
    runner.startProcess();
    ASSERT_TRUE(runner.isRunning());
    ASSERT_GT(runner.processId(), 0);
  }
  // After the child's end: the clean-up, then the finish in a block of its own.
  void endRun() {
    runner.waitUntilExit();
    flush();
    second();
    second();
  }
  void stopAndEnd() {
    runner.stopProcess();
    endRun();
  }
  std::string script(const std::string& body) { return dir.write("child.sh", "#!/bin/sh\n" + body + "\n"); }

  testsupport::TempDir dir;
  const std::string out = dir.file("out.txt");
  const std::string err = dir.file("err.txt");
  std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("runner-test");
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  RecordingController controller;
  VelmorProcessLib runner{&controller, queue, clock};
};

TEST_F(VelmorProcessLibTest, PollsDeliverWholeLinesOnceASecond) {
  const struct {
    const char* name;
    std::vector<std::string> polls;  // bytes appended before each poll
    std::vector<std::string> progress;
  } cases[] = {
      {"a LF b, then c LF", {"a\nb", "c\n"}, {"a\n", "bc\n"}},
      {"no LF yet", {"abc", "def"}, {}},
      {"a lone LF ends the fragment", {"abc", "\n"}, {"abc\n"}},
      {"UTF-8 character split over polls", {"x\xC3", "\xA9y\n"}, {"x\xC3\xA9y\n"}},
      {"the 8-bit fallback", {"Caf\x8E\n"}, {"Caf\xC3\xA9\n"}},
  };
  for (const auto& c : cases) {
    RecordingController local;
    runner.setController(&local);
    startSleeper();
    for (const std::string& bytes : c.polls) {
      appendBytes(out, bytes);
      second();
    }
    EXPECT_EQ(local.progress, c.progress) << c.name;
    runner.stopProcess();
    runner.waitUntilExit();
    flush();
    second();
    second();
    EXPECT_EQ(local.finished, 1) << c.name;
    runner.setController(&controller);
    runner.setOutDataText(out);
    runner.setErrorDataText(err);
  }
}

TEST_F(VelmorProcessLibTest, ErrorTextArrivesWholeAndAMissingErrorFileGivesNoCall) {
  startSleeper();
  second();
  second();
  EXPECT_TRUE(controller.errors.empty()) << "never created";
  appendBytes(err, "");
  second();
  EXPECT_TRUE(controller.errors.empty()) << "created empty";
  appendBytes(err, "IOERROR [/a], : x\nIOERROR [/b], : y\nbad \x8E");
  second();
  EXPECT_EQ(controller.errors,
            (std::vector<std::string>{"IOERROR [/a], : x\nIOERROR [/b], : y\nbad \xC3\xA9"}));
  stopAndEnd();
}

TEST_F(VelmorProcessLibTest, RealChildOutputIsReadToTheEndAndTheFilesGo) {
  runner.setArguments({"/bin/sh",
                       script("printf 'first\\nlast without LF' > \"$1\"; printf 'oops\\n' > \"$2\"; exit 3"),
                       out, err});
  runner.startProcess();
  runner.waitUntilExit();
  // The child's end alone ends the run: no time passes on the runner's clock.
  flush();
  flush();
  EXPECT_EQ(runner.terminationStatus(), 3);
  EXPECT_EQ(controller.progress, (std::vector<std::string>{"first\n", "last without LF\n"}));
  EXPECT_EQ(controller.errors, (std::vector<std::string>{"oops\n"}));
  EXPECT_FALSE(testsupport::TempDir::exists(out));
  EXPECT_FALSE(testsupport::TempDir::exists(err));
  EXPECT_FALSE(runner.isRunning());
  EXPECT_EQ(controller.finished, 1);
  EXPECT_FALSE(controller.runningAtFinish);
  clock->advance(10s);
  flush();
  EXPECT_EQ(controller.finished, 1);
  EXPECT_EQ(clock->pendingCount(), 0u) << "no poll timer left behind";
}

// The error file is gone when the end is told, yet its whole text (the pieces of every poll and the last
// read) is still there for the one who parses it; no more than the limit, and a new run starts empty.
TEST_F(VelmorProcessLibTest, TheErrorFilesTextOutlivesTheFileUntilTheNextStart) {
  startSleeper();
  appendBytes(err, "IOERROR [/a], : x\n");
  second();
  appendBytes(err, "last without LF");
  stopAndEnd();
  ASSERT_EQ(controller.finished, 1);
  EXPECT_FALSE(testsupport::TempDir::exists(err));
  EXPECT_EQ(controller.errorFileAtFinish, "IOERROR [/a], : x\nlast without LF");

  // A child writing more than the limit: what is kept is the limit's first bytes, all of it still told.
  const std::size_t limit = VelmorProcessLib::kErrorFileTextLimit;
  runner.setArguments({"/bin/sh", script("head -c " + std::to_string(limit + 4096) + " /dev/zero | tr '\\0' e > \"$1\""), err});
  controller.errors.clear();
  runner.startProcess();
  endRun();
  ASSERT_EQ(controller.finished, 2);
  EXPECT_EQ(controller.errorFileAtFinish, std::string(limit, 'e'));
  std::size_t told = 0;
  for (const std::string& text : controller.errors) told += text.size();
  EXPECT_EQ(told, limit + 4096);

  // A failed launch's message is told, but it is no text of the error file; nor is a planted link's target.
  const std::string secret = dir.write("secret.txt", "not yours\n");
  ASSERT_EQ(::symlink(secret.c_str(), err.c_str()), 0);
  runner.setArguments({dir.file("no-such-program")});
  runner.startProcess();
  endRun();
  ASSERT_EQ(controller.finished, 3);
  EXPECT_EQ(controller.errorFileAtFinish, "");
  EXPECT_EQ(runner.errorFileText(), "");
}

TEST_F(VelmorProcessLibTest, ArgumentsEnvironmentAndWorkingFolderReachTheChild) {
  const std::string work = dir.file("work");
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  runner.setOutDataText(work + "/o.txt");
  runner.setErrorDataText(work + "/e.txt");
  runner.setWorkingDirectory(work);
  runner.setEnvironment(std::map<std::string, std::string>{{"ONLY", "this"}});
  runner.setArguments({"/bin/sh", "-c",
                       "printf '%s|%s|%s|%s\\n' \"$ONLY\" \"$HOME\" \"$(pwd)\" \"$1\" > o.txt", "sh",
                       "arg with space"});
  runner.startProcess();
  endRun();
  EXPECT_EQ(controller.progress, (std::vector<std::string>{"this||" + work + "|arg with space\n"}));
}

TEST_F(VelmorProcessLibTest, FinishCallClearedAfterStartIsNotSent) {
  // Cleared while the child still runs: a child that ends at once may be handled before this thread goes on.
  startSleeper();
  runner.setFinishCall(false);
  runner.stopProcess();
  endRun();
  second();
  EXPECT_EQ(controller.finished, 0);
  EXPECT_FALSE(runner.isRunning());
  // The next start sets it again.
  runner.setArguments({"/bin/sh", "-c", "exit 0"});
  runner.startProcess();
  endRun();
  EXPECT_EQ(controller.finished, 1);
}

TEST_F(VelmorProcessLibTest, StopKillsTheRunningChildAndTheRunStillFinishes) {
  startSleeper();
  appendBytes(out, "done\n");
  runner.stopProcess();
  runner.waitUntilExit();
  EXPECT_EQ(runner.terminationStatus(), 9);
  flush();
  second();
  second();
  EXPECT_EQ(controller.progress, (std::vector<std::string>{"done\n"}));
  EXPECT_EQ(controller.finished, 1);
  EXPECT_EQ(controller.cleanUps, 0);
}

TEST_F(VelmorProcessLibTest, StopAfterTheChildsEndSignalsNothing) {
  const std::string gate = dir.file("gate");
  runner.setArguments({"/bin/sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done; exit 5", gate});
  runner.startProcess();
  // The queue is held while the child ends, so its end is not handled yet.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  queue->async([released] { released.wait(); });
  dir.write("gate", "");
  runner.waitUntilExit();
  // Exited, not yet cleaned up: the run ends by itself, with the child's own status.
  runner.stopProcess();
  release.set_value();
  flush();
  flush();
  EXPECT_EQ(runner.terminationStatus(), 5);
  EXPECT_EQ(controller.finished, 1);
  EXPECT_EQ(controller.cleanUps, 0);
  // After the clean-up no child is left: the controller is asked to clean up, nothing is signalled.
  runner.stopProcess();
  flush();
  EXPECT_EQ(controller.cleanUps, 1);
  EXPECT_EQ(runner.terminationStatus(), 5);
  runner.stopProcessForDedup();
  flush();
  EXPECT_EQ(controller.cleanUps, 1);
  second();
  EXPECT_EQ(controller.finished, 1);
}

TEST_F(VelmorProcessLibTest, ApplicationBuildNeverAsksForCleanUp) {
  RecordingController appController;
  VelmorProcessLib appRunner(&appController, queue, clock, ProcessLibBuild::application);
  appRunner.stopProcess();
  flush();
  EXPECT_EQ(appController.cleanUps, 0);
}

TEST_F(VelmorProcessLibTest, FailedLaunchReportsOnceAndFinishesOnce) {
  const std::string plain = dir.write("plain.txt", "not a program\n");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string reason;
  } cases[] = {
      {"missing executable",
       {"/nonexistent/velmor-utility", "--o=x"},
       "Unable to start /nonexistent/velmor-utility"},
      {"not executable", {plain}, "Unable to start " + plain},
      {"no executable at all", {}, "Unable to start the process"},
  };
  for (const auto& c : cases) {
    RecordingController local;
    runner.setController(&local);
    runner.setArguments(c.arguments);
    runner.startProcess();
    runner.waitUntilExit();
    EXPECT_EQ(runner.terminationStatus(), -1) << c.name;
    flush();
    second();
    ASSERT_EQ(local.errors.size(), 1u) << c.name;
    EXPECT_EQ(local.errors[0].rfind(c.reason, 0), 0u) << local.errors[0];
    EXPECT_TRUE(local.progress.empty()) << c.name;
    second();
    EXPECT_EQ(local.finished, 1) << c.name;
    clock->advance(5s);
    flush();
    EXPECT_EQ(local.finished, 1) << c.name;
    EXPECT_EQ(local.errors.size(), 1u) << c.name;
    EXPECT_EQ(clock->pendingCount(), 0u) << c.name << ": the poll timer is stopped";
    EXPECT_FALSE(runner.isRunning()) << c.name;
  }
  runner.setController(&controller);
}

TEST_F(VelmorProcessLibTest, StartDuringARunIsIgnored) {
  std::vector<std::string> traces;
  std::mutex tracesMutex;
  runner.setTrace([&](std::string_view line) {
    std::lock_guard lock(tracesMutex);
    traces.emplace_back(line);
  });
  startSleeper();
  const pid_t first = runner.processId();
  runner.startProcess();
  EXPECT_EQ(runner.processId(), first);
  stopAndEnd();
  EXPECT_EQ(controller.finished, 1);
  std::lock_guard lock(tracesMutex);
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(traces[0].find("ignored"), std::string::npos);
}

TEST_F(VelmorProcessLibTest, LinkPlantedAtTheOutputPathIsNotFollowed) {
  const std::string secret = dir.write("secret.txt", "not yours\n");
  ASSERT_EQ(::symlink(secret.c_str(), out.c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), err.c_str()), 0);
  runner.setArguments({"/bin/sh", "-c", "exit 0"});
  runner.startProcess();
  endRun();
  EXPECT_TRUE(controller.progress.empty());
  EXPECT_TRUE(controller.errors.empty());
  EXPECT_EQ(controller.finished, 1);
  EXPECT_EQ(testsupport::TempDir::read(secret), "not yours\n");
  // The links themselves are the run's to remove; what they pointed at stays.
  EXPECT_FALSE(testsupport::TempDir::exists(out));
}

TEST_F(VelmorProcessLibTest, ChildRunsAsItsUserAndOnlyThatUsersFilesAreRead) {
  if (::geteuid() != 0 || !platform::Paths::idsForUser("nobody")) {
    GTEST_SKIP() << "needs root and the user nobody to run a child as another user";
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  // The error file is root's, as if planted: not read, not deleted.
  appendBytes(err, "root's own text\n");
  runner.setUser("nobody");
  runner.setArguments({"/bin/sh", "-c", "id -u > \"$1\"", "sh", out});
  runner.startProcess();
  endRun();
  const auto nobody = platform::Paths::idsForUser("nobody");
  ASSERT_TRUE(nobody);
  EXPECT_EQ(controller.progress, (std::vector<std::string>{std::to_string(nobody->first) + "\n"}));
  EXPECT_TRUE(controller.errors.empty());
  EXPECT_FALSE(testsupport::TempDir::exists(out));
  EXPECT_EQ(testsupport::TempDir::read(err), "root's own text\n");
}

}  // namespace process_lib_test
