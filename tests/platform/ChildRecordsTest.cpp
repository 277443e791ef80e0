// Children tied to the life of the process that started them, and what a later run does with the ones an
// earlier run recorded: only a process that still matches its record is stopped.
#include "platform/ChildRecords.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for a child of this process (an adopted orphan too) to end; its wait status, or nullopt when it has
// not ended within the limit (a bound against a hanging test, not a measure of speed).
std::optional<int> waitForEnd(pid_t pid, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// A process started with plain fork and exec: no record, no tie.
pid_t untracked(const char* seconds) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", seconds, nullptr);
    ::_exit(127);
  }
  return pid;
}

// Starts a child from a thread that ends right after, and answers once the child has started.
std::shared_ptr<Process> startFromShortLivedThread(std::shared_ptr<Process> process,
                                                   std::function<void(const ProcessResult&)> onExit = {}) {
  std::thread([process, onExit] { process->start({}, {}, [onExit](const ProcessResult& r) {
                                    if (onExit) onExit(r);
                                  }); })
      .join();
  return process;
}

TEST(ChildRecordsTest, ChildrenDieWithTheProcessThatStartedThemEvenAsAnotherUserButOutliveTheirStartingThread) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  testsupport::TempDir dir;
  // Orphans come to this process, which can then see how they ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    // The earlier run: its children are tied to it; two wait, one ends by itself.
    ::close(report[0]);
    ChildRecords::enable(dir.file("children"));
    auto own = startFromShortLivedThread(std::make_shared<Process>("/bin/sleep", std::vector<std::string>{"300"}));
    auto asUser = std::make_shared<Process>("/bin/sleep", std::vector<std::string>{"300"});
    asUser->setUser(profile->name());
    startFromShortLivedThread(asUser);
    std::promise<ProcessResult> ended;
    const auto brief =
        startFromShortLivedThread(std::make_shared<Process>("/bin/sh", std::vector<std::string>{"-c", "sleep 0.3; exit 7"}),
                                  [&ended](const ProcessResult& r) { ended.set_value(r); });
    const ProcessResult briefResult = ended.get_future().get();
    const int facts[] = {own->pid(), asUser->pid(), briefResult.exitStatus, briefResult.terminationSignal};
    [[maybe_unused]] const auto written = ::write(report[1], facts, sizeof facts);
    for (;;) ::pause();
  }
  ::close(report[1]);
  int facts[4] = {};
  pollfd ready{report[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
  ASSERT_EQ(::read(report[0], facts, sizeof facts), static_cast<ssize_t>(sizeof facts));
  ::close(report[0]);
  // The child whose starting thread ended long before it did ran to its own end.
  EXPECT_EQ(facts[2], 7);
  EXPECT_EQ(facts[3], 0);
  ASSERT_GT(facts[0], 0);
  ASSERT_GT(facts[1], 0);

  ::kill(starter, SIGKILL);
  ASSERT_TRUE(waitForEnd(starter));
  const std::optional<int> ends[] = {waitForEnd(facts[0]), waitForEnd(facts[1])};
  for (int k = 0; k < 2; ++k) {
    if (ends[k]) {
      EXPECT_TRUE(WIFSIGNALED(*ends[k]) && WTERMSIG(*ends[k]) == SIGKILL) << *ends[k];
      continue;
    }
    ADD_FAILURE() << "child " << facts[k] << " outlived the process that started it";
    ::kill(facts[k], SIGKILL);
    ::waitpid(facts[k], nullptr, 0);
  }
}

TEST(ChildRecordsTest, ALaterRunStopsTheRecordedChildrenThatStillMatchAndNothingElse) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("children");
  ASSERT_TRUE(ChildRecords::enable(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  // A process the system gave a recorded pid to since: its record names another start time. Start times
  // count in ticks of 10 ms, so the two processes start some ticks apart.
  const pid_t stranger = untracked("300");
  ASSERT_GT(stranger, 0);
  std::this_thread::sleep_for(50ms);
  std::promise<ProcessResult> firstEnded;
  Process first("/bin/sleep", {"300"});
  ASSERT_TRUE(first.start({}, {}, [&](const ProcessResult& r) { firstEnded.set_value(r); }));
  const pid_t recorded = first.pid();
  ASSERT_TRUE(fs::exists(folder + "/" + std::to_string(recorded)));
  ASSERT_NE(ChildRecords::startTime(recorded), ChildRecords::startTime(stranger));
  fs::copy_file(folder + "/" + std::to_string(recorded), folder + "/" + std::to_string(stranger));
  // Records of no process, or of no use.
  dir.write("children/999999999", "not a record\n");
  dir.write("children/notes", "x");

  // A folder others could have written to is not trusted at all.
  fs::permissions(folder, fs::perms::all);
  EXPECT_TRUE(ChildRecords::stopLeftovers(folder).empty());
  EXPECT_EQ(::kill(recorded, 0), 0);
  fs::permissions(folder, fs::perms::owner_all);

  EXPECT_EQ(ChildRecords::stopLeftovers(folder), std::vector<pid_t>{recorded});
  auto ended = firstEnded.get_future();
  ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ended.get().terminationSignal, SIGKILL);
  EXPECT_EQ(::kill(stranger, 0), 0) << "a process that only reuses a recorded pid was stopped";
  EXPECT_TRUE(fs::is_empty(folder));

  ::kill(stranger, SIGKILL);
  ::waitpid(stranger, nullptr, 0);
  // A child that ends leaves no record.
  Process brief("/bin/true");
  EXPECT_TRUE(brief.run().succeeded());
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(ChildRecordsTest, StartTimesAreReadPastNamesHoldingBlanksAndParentheses) {
  testsupport::TempDir proc;
  std::string fields;
  for (int field = 3; field <= 52; ++field) fields += " " + std::to_string(field == 22 ? 123456 : field);
  proc.write("41/stat", "41 (a) (b) c)" + fields + "\n");
  proc.write("42/stat", "42 (cut");
  EXPECT_EQ(ChildRecords::startTime(41, proc.path()), 123456u);
  EXPECT_FALSE(ChildRecords::startTime(42, proc.path()));
  EXPECT_FALSE(ChildRecords::startTime(43, proc.path()));
  EXPECT_TRUE(ChildRecords::startTime(::getpid()));
  EXPECT_FALSE(ChildRecords::bootId().empty());
}

}  // namespace
}  // namespace platform
