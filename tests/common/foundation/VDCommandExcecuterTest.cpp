#include "common/foundation/VDCommandExcecuter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::VDCommandExcecuter;

TEST(VDCommandExcecuter, SynchronousRunGivesOutputErrorAndProcessId) {
  VDCommandExcecuter command;
  command.setCommandString("/usr/bin/env");
  command.setPassword("secret value");
  command.setEnvironment({{"EXTRA_ENTRY", "x"}});
  std::optional<std::string> error;
  pid_t pid = 0;
  const auto output = command.excecute(error, pid);
  ASSERT_TRUE(output);
  EXPECT_NE(output->find("RSYNC_PASSWORD=secret value\n"), std::string::npos);
  EXPECT_NE(output->find("EXTRA_ENTRY=x\n"), std::string::npos);
  EXPECT_FALSE(error);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(std::getenv("RSYNC_PASSWORD"), nullptr) << "the parent's environment must not carry it";

  VDCommandExcecuter failing;
  failing.setCommandString("/bin/ls");
  failing.setCommandArguments({"/no/such/path/at/all"});
  const auto none = failing.excecute(error, pid);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("/no/such/path/at/all"), std::string::npos);
  EXPECT_NE(failing.lastResult().exitStatus, 0);
}

TEST(VDCommandExcecuter, ProgramThatCannotStartGivesNothing) {
  VDCommandExcecuter command;
  command.setCommandString("/no/such/program");
  std::optional<std::string> error;
  pid_t pid = 0;
  EXPECT_FALSE(command.excecute(error, pid));
  EXPECT_TRUE(error);
  EXPECT_FALSE(command.isRunning());
}

TEST(VDCommandExcecuter, ChildRunsAsTheGivenUser) {
  const auto nobody = platform::Paths::idsForUser("nobody");
  if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  VDCommandExcecuter command;
  command.setCommandString("/usr/bin/id");
  command.setCommandArguments({"-u"});
  command.setUser("nobody");
  std::optional<std::string> error;
  pid_t pid = 0;
  const auto output = command.excecute(error, pid);
  ASSERT_TRUE(output) << error.value_or("");
  EXPECT_EQ(*output, std::to_string(nobody->first) + "\n");

  command.setUser(std::nullopt);
  EXPECT_EQ(command.excecute(error, pid).value_or(""), std::to_string(::geteuid()) + "\n");
}

class Collecting : public velmor::VDCommandDelegate {
 public:
  void getOutput(std::string_view chunk) override {
    std::lock_guard lock(mutex);
    output += chunk;
  }
  void onTaskCompletion() override {
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  bool done = false;
};

TEST(VDCommandExcecuter, AsynchronousModeReportsChunksThenCompletion) {
  auto delegate = std::make_shared<Collecting>();
  VDCommandExcecuter command;
  command.setCommandString("/bin/echo");
  command.setCommandArguments({"hello", "; not a shell"});
  command.setDelegate(delegate);
  ASSERT_TRUE(command.launch());
  command.waitUntilExit();
  std::unique_lock lock(delegate->mutex);
  delegate->changed.wait_for(lock, std::chrono::seconds(5), [&] { return delegate->done; });
  EXPECT_TRUE(delegate->done);
  EXPECT_EQ(delegate->output, "hello ; not a shell\n");
}

}  // namespace

namespace velmor {
namespace command_executer_test {

using namespace std::chrono_literals;
using testsupport::TempDir;

// The synchronous forms: whole output, standard error apart, process id; large outputs complete.
TEST(VDCommandExcecuterForms, BothSynchronousFormsKeepOneContract) {
  struct Case {
    const char* name;
    std::string script;
    std::string output;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"nothing printed", "pass", "", std::nullopt},
      {"standard error only", "import sys; sys.stderr.write('bad thing\\n')", "", "bad thing\n"},
      {"several hundred KB", "import sys; sys.stdout.write('x' * 400000)", std::string(400000, 'x'), std::nullopt},
  };
  for (const bool forDelete : {false, true}) {
    for (const Case& c : cases) {
      VDCommandExcecuter command;
      command.setCommandString("/usr/bin/python3");
      command.setCommandArguments({"-c", c.script});
      std::optional<std::string> error;
      pid_t pid = 0;
      const auto output = forDelete ? command.excecuteForDelete(error, pid) : command.excecute(error, pid);
      ASSERT_TRUE(output) << c.name;
      EXPECT_EQ(*output, c.output) << c.name;
      EXPECT_EQ(error, c.error) << c.name;
      EXPECT_GT(pid, 0) << c.name;
    }
  }
}

// A delegate of the chunk-file mode: what each call saw.
class ChunkDelegate final : public VDCommandDelegate {
 public:
  struct Finish {
    std::string out;
    std::string error;
  };
  void ztsTaskFinished(VDCommandExcecuter& executer) override {
    std::lock_guard lock(mutex_);
    finishes_.push_back({executer.outStr(), executer.errorStr()});
  }
  void readOutPut(VDCommandExcecuter& /*executer*/) override {
    std::lock_guard lock(mutex_);
    ++reads_;
  }
  std::vector<Finish> finishes() const {
    std::lock_guard lock(mutex_);
    return finishes_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Finish> finishes_;
  int reads_ = 0;
};

class ChunkModeTest : public ::testing::Test {
 protected:
  ChunkModeTest() {
    command_.setCommandString("/usr/bin/python3");
    command_.setDelegate(delegate_);
    command_.setClock(clock_);
    command_.setCallbackQueue(queue_);
  }
  // Starts a child that runs the script; flush() and pause() are defined for it.
  void start(std::int32_t kind, const std::string& script, std::optional<std::string> folder) {
    command_.setCommandArguments(
        {"-c", "import sys, time, os\n"
               "def flush(): sys.stdout.flush()\n"
               "def pause(): time.sleep(0.3)\n" +
                   script});
    ASSERT_TRUE(command_.performAsynchronousExecutionFor(kind, std::move(folder)));
  }
  // Waits until the child has ended.
  void waitForExit() {
    for (int i = 0; i < 3000 && command_.isRunning(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(command_.isRunning()) << "the run did not end";
  }
  // Waits until the delegate has heard of the end; no time passes on the clock.
  void waitForEnd() {
    waitForExit();
    for (int i = 0; i < 3000 && delegate_->finishes().empty(); ++i) {
      queue_->sync([] {});
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(delegate_->finishes().empty()) << "no finish";
  }
  // Lets the queue deliver whatever is still on it.
  void settle() {
    queue_->sync([] {});
    queue_->sync([] {});
  }
  std::vector<std::string> chunkFiles(const std::string& folder) const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::shared_ptr<ChunkDelegate> delegate_ = std::make_shared<ChunkDelegate>();
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("chunk-test");
  VDCommandExcecuter command_;
};

// Lines of width characters with the line feed, to the given total.
const char* kLines = "def lines(total, width=100):\n"
                     "    sys.stdout.write(('y' * (width - 1) + '\\n') * (total // width))\n";

TEST_F(ChunkModeTest, ASearchSpillsCompleteLinesAndKeepsAnElementLineForTheNextFile) {
  const std::string folder = dir_.file("chunks");
  start(VDCommandExcecuter::kSearchKind,
        std::string(kLines) +
            "lines(51000); flush(); pause()\n"
            "sys.stdout.write('<item last=\"1\"' + ' ' * 284 + '/>'); flush(); pause()\n"
            "sys.stdout.write('<item tail=\"2\" />\\n')\n",
        folder);
  waitForEnd();
  const auto files = chunkFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  std::string expectedBody;
  for (int i = 0; i < 510; ++i) expectedBody += std::string(99, 'y') + (i + 1 < 510 ? "\n" : "");
  EXPECT_EQ(TempDir::read(files[0]), expectedBody);
  EXPECT_EQ(delegate_->reads(), 1);
  ASSERT_EQ(delegate_->finishes().size(), 1u);
  EXPECT_EQ(delegate_->finishes()[0].out,
            "<item last=\"1\"" + std::string(284, ' ') + "/>\n<item tail=\"2\" />\n");
  clock_->advance(10s);
  settle();
  EXPECT_EQ(delegate_->finishes().size(), 1u) << "once per run";
}

TEST_F(ChunkModeTest, OtherKindsKeepAllOutputInMemory) {
  const std::string folder = dir_.file("chunks");
  start(0, std::string(kLines) + "lines(120000)\n", folder);
  waitForEnd();
  ASSERT_EQ(delegate_->finishes().size(), 1u);
  EXPECT_EQ(delegate_->finishes()[0].out.size(), 120000u);
  EXPECT_TRUE(chunkFiles(folder).empty());
  EXPECT_EQ(delegate_->reads(), 0);
}

TEST_F(ChunkModeTest, TheEndWaitsForStandardErrorToEnd) {
  start(VDCommandExcecuter::kSearchKind,
        "sys.stdout.write('done\\n'); flush(); os.close(1); pause(); pause()\n"
        "sys.stderr.write('late words\\n')\n",
        dir_.file("chunks"));
  waitForEnd();
  ASSERT_EQ(delegate_->finishes().size(), 1u);
  EXPECT_EQ(delegate_->finishes()[0].out, "done\n");
  EXPECT_EQ(delegate_->finishes()[0].error, "late words\n");
}

TEST_F(ChunkModeTest, StopEndsWithoutAFinishAndTheRestoreStopWithOne) {
  for (const bool forRestore : {false, true}) {
    start(0, "sys.stdout.write('started\\n'); flush(); time.sleep(60)\n", std::nullopt);
    for (int i = 0; i < 3000 && command_.outStr().empty(); ++i) std::this_thread::sleep_for(10ms);
    if (forRestore) {
      command_.stopProcessForRestore();
    } else {
      command_.stopProcess();
    }
    if (forRestore) {
      waitForEnd();
    } else {
      waitForExit();
      settle();
    }
    EXPECT_EQ(delegate_->finishes().size(), forRestore ? 1u : 0u) << forRestore;
  }
}

TEST_F(ChunkModeTest, TheListingFolderStaysWhenNoneIsGiven) {
  command_.setListingPath(dir_.file("first"));
  command_.setListingPath(std::nullopt);
  EXPECT_EQ(command_.listingFolderPath(), dir_.file("first"));
  start(VDCommandExcecuter::kListingKind, std::string(kLines) + "lines(52000)\n", std::nullopt);
  waitForEnd();
  EXPECT_EQ(chunkFiles(dir_.file("first")).size(), 1u);
}

TEST_F(ChunkModeTest, TwoSpillsInOneMillisecondGetTwoFiles) {
  // The manual clock's wall time stands still: every spill falls in the same millisecond.
  const std::string folder = dir_.file("chunks");
  start(VDCommandExcecuter::kSearchKind,
        std::string(kLines) + "lines(52000); flush(); pause(); lines(52000)\n", folder);
  waitForEnd();
  const auto files = chunkFiles(folder);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(delegate_->reads(), 2);
  std::size_t total = 0;
  for (const auto& f : files) total += TempDir::read(f).size();
  ASSERT_EQ(delegate_->finishes().size(), 1u);
  // Every line is somewhere: in a file (without the line feed that separated it from the next file) or
  // still in memory.
  EXPECT_EQ(total + files.size() + delegate_->finishes()[0].out.size(), 104000u);
}

TEST_F(ChunkModeTest, AReaderThatFallsBehindReadsOnceForTheChunksWrittenMeanwhile) {
  // The first read holds the queue until the child has written four more chunks; those four need one read
  // more, which finds them all.
  class HeldReader final : public VDCommandDelegate {
   public:
    HeldReader(std::string folder, std::string gate) : folder_(std::move(folder)), gate_(std::move(gate)) {}
    void ztsTaskFinished(VDCommandExcecuter&) override {}
    void readOutPut(VDCommandExcecuter&) override {
      std::unique_lock lock(mutex_);
      std::size_t files = 0;
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
        files += entry.path().filename().string().starts_with('.') ? 0 : 1;
      seen_.push_back(files);
      if (seen_.size() != 1) return;
      std::ofstream(gate_) << "";
      released_.wait(lock, [this] { return release_; });
    }
    void release() {
      std::lock_guard lock(mutex_);
      release_ = true;
      released_.notify_all();
    }
    std::vector<std::size_t> seen() {
      std::lock_guard lock(mutex_);
      return seen_;
    }

   private:
    const std::string folder_, gate_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    std::vector<std::size_t> seen_;
  };
  const std::string folder = dir_.file("chunks");
  const std::string gate = dir_.file("first-read-began");
  const auto reader = std::make_shared<HeldReader>(folder, gate);
  command_.setDelegate(reader);
  start(VDCommandExcecuter::kSearchKind,
        std::string(kLines) + "lines(52000); flush()\n"
                              "while not os.path.exists('" + gate + "'): time.sleep(0.01)\n"
                              "for _ in range(4): lines(52000); flush(); time.sleep(0.05)\n",
        folder);
  waitForExit();
  reader->release();
  queue_->sync([] {});
  EXPECT_EQ(chunkFiles(folder).size(), 5u);
  EXPECT_EQ(reader->seen(), (std::vector<std::size_t>{1, 5}));
}

TEST_F(ChunkModeTest, AChunkThatCannotBeWrittenKeepsItsLinesAndTheEndSaysSo) {
  // A regular file where the folder should be.
  const std::string blocked = dir_.write("blocked", "");
  start(VDCommandExcecuter::kSearchKind, std::string(kLines) + "lines(60000)\n", blocked + "/chunks");
  waitForEnd();
  ASSERT_EQ(delegate_->finishes().size(), 1u);
  EXPECT_EQ(delegate_->finishes()[0].out.size(), 60000u) << "no line is lost";
  EXPECT_NE(delegate_->finishes()[0].error.find("Unable to write the listing file"), std::string::npos);
  EXPECT_EQ(delegate_->reads(), 0);
}

// What a run holds is bounded however the child writes: lines that cannot go to chunk files, one line
// without end, or a kind that keeps everything. The child is stopped, nothing of its output is handed on as
// if it were the whole, and the end says why.
TEST_F(ChunkModeTest, OutputPastTheBoundStopsTheRunAndEndsWithItsReason) {
  struct Case {
    const char* name;
    std::int32_t kind;
    bool blocked;  // a regular file where the chunk folder should be
    const char* script;
    const char* reason;
  };
  const Case cases[] = {
      {"chunks that cannot be written", VDCommandExcecuter::kSearchKind, true,
       "for _ in range(400): lines(100000); flush()\n", "that could not be written"},
      {"a line without end", VDCommandExcecuter::kListingKind, false,
       "for _ in range(400): sys.stdout.write('y' * 100000); flush()\n", "in one line"},
      {"a kind that keeps everything", 0, false, "for _ in range(400): lines(100000); flush()\n",
       "were held"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delegate_ = std::make_shared<ChunkDelegate>();
    command_.setDelegate(delegate_);
    const std::string folder = c.blocked ? dir_.write(std::string("blocked-") + c.name, "") + "/chunks"
                                         : dir_.file(std::string("chunks-") + c.name);
    start(c.kind, std::string(kLines) + c.script, folder);
    waitForEnd();
    ASSERT_EQ(delegate_->finishes().size(), 1u);
    EXPECT_TRUE(delegate_->finishes()[0].out.empty()) << delegate_->finishes()[0].out.size();
    const std::string error = delegate_->finishes()[0].error;
    EXPECT_NE(error.find("was stopped: more than"), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(command_.lastResult().terminationSignal, SIGKILL);
  }
}

TEST_F(ChunkModeTest, ErrorTextPastItsBoundIsDropped) {
  start(VDCommandExcecuter::kSearchKind,
        "sys.stderr.write('first words\\n' + 'e' * (4 << 20)); sys.stdout.write('done\\n')\n",
        dir_.file("chunks"));
  waitForEnd();
  ASSERT_EQ(delegate_->finishes().size(), 1u);
  EXPECT_EQ(delegate_->finishes()[0].out, "done\n");
  const std::string error = delegate_->finishes()[0].error;
  EXPECT_EQ(error.rfind("first words\n", 0), 0u);
  EXPECT_LE(error.size(), VDCommandExcecuter::kMaxErrorBytes + 65536) << "one read past the bound at most";
}

TEST_F(ChunkModeTest, AProgramThatCannotStartEndsOnceWithItsReason) {
  command_.setCommandString(dir_.file("no-such-program"));
  ASSERT_TRUE(command_.performAsynchronousExecutionFor(VDCommandExcecuter::kSearchKind, dir_.file("chunks")));
  waitForEnd();
  ASSERT_EQ(delegate_->finishes().size(), 1u);
  EXPECT_NE(delegate_->finishes()[0].error.find("could not start"), std::string::npos);
  EXPECT_TRUE(delegate_->finishes()[0].out.empty());
}

}  // namespace command_executer_test
}  // namespace velmor
