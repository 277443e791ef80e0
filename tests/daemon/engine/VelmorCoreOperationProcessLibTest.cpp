#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/engine/VelmorCoreOperationProcessLib.h"
#include "platform/Clock.h"
#include "tests/daemon/engine/EngineRunFixture.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon::enginerun {
namespace {

using testsupport::TempDir;

// Everything the runner tells its delegate, on the thread that runs it.
class RecordingRunnerDelegate : public VelmorCoreOperationProcessLibProtocol {
 public:
  void taskDidReceiveData(std::string_view text, VelmorCoreOperationProcessLib&) override {
    std::lock_guard lock(mutex);
    data.emplace_back(text);
  }
  void taskDidReceiveError(std::string_view text, VelmorCoreOperationProcessLib& runner) override {
    if (onError) onError(runner);
    std::lock_guard lock(mutex);
    errors.emplace_back(text);
  }
  void taskDidFinishedForEngine(VelmorCoreOperationProcessLib& runner) override {
    std::lock_guard lock(mutex);
    ++finished;
    runningAtFinish = runner.isRunning();
  }

  std::string allData() const {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& piece : data) all += piece;
    return all;
  }

  mutable std::mutex mutex;
  std::vector<std::string> data;
  std::vector<std::string> errors;
  int finished = 0;
  bool runningAtFinish = true;
  std::function<void(VelmorCoreOperationProcessLib&)> onError;
};

class VelmorCoreOperationProcessLibTest : public EngineRunFixture {
 protected:
  VelmorCoreOperationProcessLibTest() {
    runner_.setTimings(quickTimings());
    runner_.setOutDataFilePath(outputFile());
    runner_.setErrorDataFilePath(errorFile());
  }

  // One upload run of the stand-in over the given files, to its end.
  void runUpload(const std::vector<std::string>& paths, bool xml = false) {
    inputList(paths);
    runner_.setArguments(uploadArguments(0, xml));
    runner_.startProcess();
  }

  RecordingRunnerDelegate delegate_;
  VelmorCoreOperationProcessLib runner_{&delegate_};
};

TEST_F(VelmorCoreOperationProcessLibTest, OutputWrittenInPiecesArrivesAsWholeLinesAndTheFilesGo) {
  const std::vector<std::string> files = {source("a.txt", "alpha"), source("b.txt", "bravo"),
                                          source("c.txt", "charlie")};
  struct Case {
    const char* name;
    std::string script;
    bool retain;
  };
  const Case cases[] = {
      {"pieces of 7 bytes, files deleted", "split 7 2\nprogress 2\n", false},
      {"pieces of 7 bytes, files retained", "split 7 2\nprogress 2\n", true},
      {"one write", "progress 1\n", true},
  };
  int starts = 0;
  for (const Case& c : cases) {
    retainRunFiles(c.retain);
    standIn_.setScript(c.script);
    runUpload(files);
    ++starts;
    EXPECT_EQ(delegate_.finished, starts) << c.name << ": one finish per start";
    EXPECT_FALSE(delegate_.runningAtFinish) << c.name;
    for (const auto& piece : delegate_.data)
      EXPECT_EQ(piece.back(), '\n') << c.name << ": only whole lines are handed on";
    if (c.retain) {
      EXPECT_EQ(delegate_.allData(), TempDir::read(outputFile())) << c.name << ": every line, once, in order";
      EXPECT_TRUE(TempDir::exists(errorFile())) << c.name;
    } else {
      const std::string all = delegate_.allData();
      EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 9) << c.name << ": three lines of each file";
      EXPECT_FALSE(TempDir::exists(outputFile())) << c.name;
      EXPECT_FALSE(TempDir::exists(errorFile())) << c.name;
    }
    EXPECT_TRUE(delegate_.errors.empty()) << c.name << ": an empty error file gives no call";
    delegate_.data.clear();
    std::filesystem::remove(outputFile());
    std::filesystem::remove(errorFile());
  }
}

TEST_F(VelmorCoreOperationProcessLibTest, LastLineWithoutItsLineFeedIsNotDelivered) {
  retainRunFiles(true);
  standIn_.setScript("nolf\n");
  runUpload({source("a.txt", "alpha"), source("b.txt", "bravo")});
  const std::string written = TempDir::read(outputFile());
  ASSERT_NE(written.back(), '\n');
  EXPECT_EQ(delegate_.allData(), written.substr(0, written.rfind('\n') + 1));
  EXPECT_EQ(delegate_.finished, 1);
}

TEST_F(VelmorCoreOperationProcessLibTest, BytesThatAreNotUtf8AreReadThroughTheFallback) {
  // "Caf" 0x8E: the 8-bit reading of 0x8E is "é"; the line after it is UTF-8 and stays as written.
  standIn_.setScript(
      "raw 4361668e0a\nraw 6e61c3af76650a\nerror IOERROR [/src/caf\x8E], : Input/output error\n");
  runUpload({source("a.txt", "alpha")});
  EXPECT_EQ(delegate_.allData(), "Caf\xC3\xA9\nna\xC3\xAFve\n");
  // Error text is decoded the same way, never dropped.
  EXPECT_EQ(delegate_.errors,
            (std::vector<std::string>{"IOERROR [/src/caf\xC3\xA9], : Input/output error\n"}));
}

TEST_F(VelmorCoreOperationProcessLibTest, ChildThatWritesNoFilesGivesNoCallsAndOneFinish) {
  std::filesystem::create_directories(dir_.file("work"));
  runner_.setArguments({"/bin/sh", "-c", "exit 0"});
  runner_.startProcess();
  EXPECT_TRUE(delegate_.data.empty());
  EXPECT_TRUE(delegate_.errors.empty());
  EXPECT_EQ(delegate_.finished, 1);
}

TEST_F(VelmorCoreOperationProcessLibTest, StopWhileTheChildRunsKillsItAndTheRunCompletes) {
  standIn_.setScript("hang\n");
  inputList({source("a.txt", "alpha")});
  runner_.setArguments(uploadArguments());
  std::thread engine([this] { runner_.startProcess(); });
  ASSERT_TRUE(standIn_.waitForEvent(1, "hanging"));
  EXPECT_TRUE(runner_.isRunning());
  runner_.stopProcess();
  engine.join();
  const auto call = standIn_.call(1);
  ASSERT_TRUE(call);
  for (const auto& event : call->events) EXPECT_NE(event.rfind("exit", 0), 0u) << "killed, not exited";
  // The lines written before the kill were read at the end; the files went as usual.
  EXPECT_NE(delegate_.allData().find("a.txt"), std::string::npos);
  EXPECT_EQ(delegate_.finished, 1);
  EXPECT_FALSE(TempDir::exists(outputFile()));
  // A stopped runner launches nothing more.
  runner_.setArguments(uploadArguments());
  runner_.startProcess();
  EXPECT_EQ(standIn_.callCount(), 1);
  EXPECT_EQ(delegate_.finished, 2);
}

TEST_F(VelmorCoreOperationProcessLibTest, StopAfterTheChildsExitSendsNoSignal) {
  std::vector<int> statuses;
  delegate_.onError = [&](VelmorCoreOperationProcessLib& runner) {
    // The child has exited and its end is being read: a stop now signals nothing.
    runner.stopProcess();
    statuses.push_back(runner.terminationStatus());
  };
  // No tick: the error file is read only after the child's exit.
  EngineTimings timings = quickTimings();
  timings.clock = std::make_shared<platform::ManualClock>();
  runner_.setTimings(timings);
  standIn_.setScript("error late text\nexit 5\n");
  inputList({source("a.txt", "alpha")});
  runner_.setArguments(uploadArguments());
  runner_.startProcess();
  EXPECT_EQ(statuses, (std::vector<int>{5}));
  ASSERT_TRUE(standIn_.call(1));
  EXPECT_TRUE(standIn_.call(1)->hasEvent("exit 5"));
  EXPECT_EQ(delegate_.finished, 1);
  EXPECT_EQ(runner_.terminationStatus(), 0) << "0 once the run has completed";
}

TEST_F(VelmorCoreOperationProcessLibTest, ChildThatCannotStartEndsTheRunOnce) {
  const std::string plain = source("plain.txt", "not a program\n");
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  const struct {
    const char* name;
    std::vector<std::string> arguments;
  } cases[] = {
      {"missing executable", {dir_.file("no-such-utility"), "--o=" + outputFile()}},
      {"not executable", {plain}},
      {"no executable at all", {}},
  };
  int finished = 0;
  for (const auto& c : cases) {
    runner_.setArguments(c.arguments);
    runner_.startProcess();
    EXPECT_EQ(delegate_.finished, ++finished) << c.name;
    EXPECT_TRUE(runner_.launchFailure()) << c.name;
    EXPECT_FALSE(runner_.isRunning()) << c.name;
  }
  EXPECT_TRUE(delegate_.data.empty());
  EXPECT_TRUE(delegate_.errors.empty());
  runner_.setArguments({"/bin/sh", "-c", "exit 0"});
  runner_.startProcess();
  EXPECT_FALSE(runner_.launchFailure()) << "a later start that launches clears it";
}

TEST_F(VelmorCoreOperationProcessLibTest, LinkPlantedAtTheOutputPathIsNotFollowed) {
  const std::string secret = source("secret.txt", std::string(80, 'x') + "\n");
  std::filesystem::create_directories(dir_.file("work"));
  ASSERT_EQ(::symlink(secret.c_str(), outputFile().c_str()), 0);
  ASSERT_EQ(::symlink(secret.c_str(), errorFile().c_str()), 0);
  runner_.setArguments({"/bin/sh", "-c", "exit 0"});
  runner_.startProcess();
  EXPECT_TRUE(delegate_.data.empty());
  EXPECT_TRUE(delegate_.errors.empty());
  EXPECT_EQ(delegate_.finished, 1);
  EXPECT_EQ(TempDir::read(secret), std::string(80, 'x') + "\n");
  EXPECT_FALSE(TempDir::exists(outputFile())) << "the link itself is removed";
}

TEST_F(VelmorCoreOperationProcessLibTest, ChildRunsAsTheRunsUserAndOnlyThatUsersFilesAreRead) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  const std::string work = profile->home() + "/work";
  ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
  ASSERT_EQ(::chown(work.c_str(), profile->uid(), profile->gid()), 0);
  // A file root left at the error path, as if planted: neither read nor deleted.
  const std::string planted = work + "/err.txt";
  { std::ofstream(planted) << "root's own text\n"; }
  runner_.setOutDataFilePath(work + "/out.txt");
  runner_.setErrorDataFilePath(planted);
  runner_.setUser(profile->name());
  runner_.setArguments({"/bin/sh", "-c", "id -u > \"$1\"", "sh", work + "/out.txt"});
  runner_.startProcess();
  EXPECT_EQ(delegate_.data, (std::vector<std::string>{std::to_string(profile->uid()) + "\n"}));
  EXPECT_TRUE(delegate_.errors.empty());
  EXPECT_FALSE(TempDir::exists(work + "/out.txt"));
  EXPECT_EQ(TempDir::read(planted), "root's own text\n");
}

}  // namespace
}  // namespace velmor::daemon::enginerun
